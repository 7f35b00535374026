// The scripts' application object, "Tavrel.Application": window creation, the file system,
// idle functions, desktop services, keys, chained archives, pictures and results; plus the
// diagnostic "Tavrel.GC_Canary".
#include "platform/ApplicationLua.h"

#include "app/log.h"
#include "cairo_binding/cairo_binding.h"
#include "platform/Application.h"
#include "platform/Buffer.h"
#include "platform/CustomFonts_linux.h"
#include "platform/Filesystem.h"
#include "platform/JsonLua.h"
#include "platform/LoadPicture.h"
#include "platform/LuaSupport.h"
#include "platform/Password.h"
#include "platform/PngWriter.h"
#include "platform/ResamplePicture.h"
#include "platform/Results.h"
#include "platform/SVGImage.h"
#include "platform/SVGLua.h"
#include "platform/TextLayoutLua.h"
#include "platform/VFS.h"
#include "platform/Window.h"
#include "platform/WindowLua.h"

#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* const APPLICATION_TYPE = "Tavrel.Application";
const char* const GC_CANARY_TYPE = "Tavrel.GC_Canary";
const char* const ENCRYPTION_KEY_TYPE = "Tavrel.EncryptionKey";

const int MAX_RESULT_PATHS = 10;

struct application_object_t {
    Application* application; // not owned
    int window_ref;           // registry reference to the current window object; 0 = none
    Window* bound_window;     // the Window that object stands for; null when window_ref is 0
};

struct gc_canary_t {
    char* name; // owned; null when the copy could not be made
};

application_object_t* check_application_object(lua_State* L)
{
    return static_cast<application_object_t*>(luaL_checkudata(L, 1, APPLICATION_TYPE));
}

EncryptionKey* check_encryption_key(lua_State* L, int index)
{
    return static_cast<EncryptionKey*>(luaL_checkudata(L, index, ENCRYPTION_KEY_TYPE));
}

// Leaves the metatable `name`, holding `methods` and looking names up in itself, on the stack.
void new_type_metatable(lua_State* L, const char* name, const luaL_Reg* methods)
{
    luaL_newmetatable(L, name);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index"); // metatable.__index = metatable
    if (methods) {
        luaL_setfuncs(L, methods, 0);
    }
}

// ---- Window -------------------------------------------------------------------------------

// Gives the application's current window, if it has one, a new object without handlers, held
// by `object` (whose window_ref is 0).
void bind_current_window(lua_State* L, application_object_t* object)
{
    Window* window = object->application->window();
    if (window) {
        wrap_window(L, window);
        object->window_ref = luaL_ref(L, LUA_REGISTRYINDEX);
        object->bound_window = window;
    }
}

// Called after every window replacement, whatever its outcome: the old window object is cut
// loose (its Window is gone, or retired until its running callback returns), and the window
// the application holds now, if any, gets a fresh object.
//
// Destroying the old window runs animation completion functions, which may replace the window
// again before this runs for the outer replacement. The inner call has then bound the current
// window already, and that object (with the handlers the script gave it) must stay.
void rebind_window_object(lua_State* L, application_object_t* object)
{
    if (object->window_ref != 0 && object->bound_window == object->application->window()) {
        return;
    }
    if (object->window_ref != 0) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, object->window_ref);
        invalidate_window_object(L, -1);
        lua_pop(L, 1);
        luaL_unref(L, LUA_REGISTRYINDEX, object->window_ref);
        object->window_ref = 0;
        object->bound_window = nullptr;
    }
    bind_current_window(L, object);
}

int application_gc(lua_State* L)
{
    check_application_object(L);
    log(LOG_TRACE, "Application:__gc");
    return 0;
}

// The sized create methods: replace the window, then rebind the window object.
int create_sized_window(lua_State* L, const char* method, bool (Application::*create)(int, int))
{
    application_object_t* object = check_application_object(L);
    int width = lua_check_int(L, 2);
    int height = lua_check_int(L, 3);
    log(LOG_TRACE, "Application:%s(%d, %d)", method, width, height);
    (object->application->*create)(width, height);
    rebind_window_object(L, object);
    return 0;
}

int application_create_window_size_border(lua_State* L)
{
    return create_sized_window(L, "create_window_size_border", &Application::create_window_size_border);
}

int application_create_window_size_border_resizable(lua_State* L)
{
    return create_sized_window(L, "create_window_size_border_resizable",
                               &Application::create_window_size_border_resizable);
}

int application_create_window_size(lua_State* L)
{
    return create_sized_window(L, "create_window_size", &Application::create_window_size);
}

int application_create_window_fullscreen(lua_State* L)
{
    application_object_t* object = check_application_object(L);
    log(LOG_TRACE, "Application:create_window_fullscreen()");
    object->application->create_window_fullscreen();
    rebind_window_object(L, object);
    return 0;
}

// The make methods keep the Window, so the window object and its handlers stay as they are.
// What the Window reports is not passed on: true means only that there was a window.
int make_sized_window(lua_State* L, const char* method, bool (Window::*make)(int, int))
{
    Application* app = check_application(L);
    int width = lua_check_int(L, 2);
    int height = lua_check_int(L, 3);
    log(LOG_TRACE, "Application:%s(%d, %d)", method, width, height);
    Window* window = app->window();
    if (window) {
        (window->*make)(width, height);
    }
    lua_pushboolean(L, window != nullptr);
    return 1;
}

int application_make_window_size_border(lua_State* L)
{
    return make_sized_window(L, "make_window_size_border", &Window::make_size_border);
}

int application_make_window_size_border_resizable(lua_State* L)
{
    return make_sized_window(L, "make_window_size_border_resizable", &Window::make_size_border_resizable);
}

int application_make_window_size(lua_State* L)
{
    return make_sized_window(L, "make_window_size", &Window::make_size);
}

int application_make_window_fullscreen(lua_State* L)
{
    Application* app = check_application(L);
    log(LOG_TRACE, "Application:make_window_fullscreen()");
    Window* window = app->window();
    if (window) {
        window->make_fullscreen();
    }
    lua_pushboolean(L, window != nullptr);
    return 1;
}

int application_get_window(lua_State* L)
{
    application_object_t* object = check_application_object(L);
    if (object->window_ref == 0) {
        lua_pushnil(L);
    } else {
        lua_rawgeti(L, LUA_REGISTRYINDEX, object->window_ref);
    }
    return 1;
}

// ---- Environment --------------------------------------------------------------------------

int application_get_os_name(lua_State* L)
{
    lua_pushstring(L, check_application(L)->os_name());
    return 1;
}

int application_get_args(lua_State* L)
{
    Application* app = check_application(L);
    int argc = app->argc();
    char** argv = app->argv();
    lua_createtable(L, argc, 0);
    for (int i = 0; i < argc; i++) {
        lua_pushstring(L, argv[i]);
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

// When the display mode cannot be read (logged by the application) the script sees 0, 0.
int application_get_screen_size(lua_State* L)
{
    Application* app = check_application(L);
    int width = 0;
    int height = 0;
    app->get_screen_size(&width, &height);
    lua_pushinteger(L, width);
    lua_pushinteger(L, height);
    return 2;
}

int application_get_dpi_scale(lua_State* L)
{
    lua_pushnumber(L, check_application(L)->get_dpi_scale());
    return 1;
}

int application_get_base_directory(lua_State* L)
{
    lua_pushstring(L, check_application(L)->base_directory());
    return 1;
}

int application_get_desktop_directory(lua_State* L)
{
    const char* directory = check_application(L)->desktop_directory();
    if (directory) {
        lua_pushstring(L, directory);
    } else {
        lua_pushnil(L);
    }
    return 1;
}

// ---- Main loop ----------------------------------------------------------------------------

int application_stop(lua_State* L)
{
    check_application(L)->stop();
    return 0;
}

int application_invoke_idle(lua_State* L)
{
    Application* app = check_application(L);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    luaL_argcheck(L, lua_gettop(L) == 2, 2, "Two args expected: application and function");
    // The reference first: should it run out of memory, nothing is held yet.
    LuaCallbackRef callback = {nullptr, 0};
    lua_callback_set(&callback, L); // pops the function
    LuaCallbackRef* record = static_cast<LuaCallbackRef*>(malloc(sizeof(LuaCallbackRef)));
    if (!record) {
        lua_callback_release(&callback);
        log(LOG_ERROR, "invoke_idle: out of memory");
        return 0;
    }
    *record = callback;
    if (!app->invoke_idle(application_invoke_idle_callback, record)) {
        lua_callback_release(record);
        free(record);
    }
    return 0;
}

int application_flush_event_stream(lua_State* L)
{
    check_application(L)->flush_event_stream();
    return 0;
}

int application_get_time(lua_State* L)
{
    lua_pushnumber(L, check_application(L)->seconds_since_start());
    return 1;
}

// ---- Scripts ------------------------------------------------------------------------------

struct vfs_file_request_t {
    VFS* vfs;
    const char* name; // a string held by the caller's stack
};

// Pushes copies of the file's bytes and of its stored name, or two nils when it is missing.
// Runs with the collector paused: every Lua allocation may otherwise run a finaliser that
// pops the chained store holding the file, freeing the bytes and the name being copied.
int push_vfs_file_copy(lua_State* L)
{
    const vfs_file_request_t* request = static_cast<const vfs_file_request_t*>(lua_touserdata(L, 1));
    VFS::FileView file = request->vfs->get_file_data(request->name);
    if (!file.is_valid()) {
        lua_pushnil(L);
        lua_pushnil(L);
        return 2;
    }
    lua_pushlstring(L, file.data, file.size);
    lua_pushstring(L, file.name);
    return 2;
}

// Compiles the file `name` of the file system and pushes the chunk, or raises.
void load_vfs_script(lua_State* L, Application* app, const char* name)
{
    vfs_file_request_t request = {app->vfs(), name};
    lua_call_without_finalisers(L, push_vfs_file_copy, &request, 2);
    // stack: text, chunk name (both nil when the file is missing)
    if (lua_isnil(L, -1)) {
        luaL_error(L, "Could not open file %s", name);
    }
    // The parser works on the Lua-owned copies, which no finaliser can move.
    size_t size = 0;
    const char* text = lua_tolstring(L, -2, &size);
    int status = luaL_loadbufferx(L, text, size, lua_tostring(L, -1), nullptr);
    // stack: text, chunk name, chunk or error message
    lua_replace(L, -3);
    lua_pop(L, 1);
    if (status != LUA_OK) {
        lua_error(L);
    }
}

int application_load_script_as_block(lua_State* L)
{
    Application* app = check_application(L);
    const char* name = luaL_checkstring(L, 2);
    load_vfs_script(L, app, name);
    return 1;
}

int application_load_script(lua_State* L)
{
    Application* app = check_application(L);
    const char* name = luaL_checkstring(L, 2);
    load_vfs_script(L, app, name);
    lua_call(L, 0, LUA_MULTRET);
    return 0;
}

// ---- File system and chained archives -----------------------------------------------------

int application_have_file(lua_State* L)
{
    Application* app = check_application(L);
    const char* name = luaL_checkstring(L, 2);
    lua_pushboolean(L, app->vfs()->have_file(name));
    return 1;
}

int application_is_data_file_available(lua_State* L)
{
    Application* app = check_application(L);
    const char* name = luaL_checkstring(L, 2);
    char* path = app->make_pathname(name);
    bool available = path && file_exists(path);
    free(path);
    lua_pushboolean(L, available);
    return 1;
}

enum chain_status_t {
    CHAIN_ADDED,
    CHAIN_UNREADABLE,
    CHAIN_REJECTED,
};

// All the C++ work of try_chain_vfs_encrypted, so that its Buffer is gone before the caller
// raises a script error.
chain_status_t chain_encrypted_archive(Application* app, const char* name, const EncryptionKey& key)
{
    Buffer buffer;
    char* path = app->make_pathname(name);
    bool read = path && buffer.read_from_file(path, Buffer::MAX_ARCHIVE_FILE_SIZE);
    free(path);
    if (!read) {
        return CHAIN_UNREADABLE;
    }
    // A wrong key still decrypts; it shows as an envelope or archive that does not check out.
    if (!buffer.decrypt(key) || !buffer.uncompress()) {
        return CHAIN_REJECTED;
    }
    VFS* store = new VFS(nullptr);
    if (!store->load_from_buffer(buffer)) {
        delete store;
        return CHAIN_REJECTED;
    }
    app->vfs()->add_chain(store);
    return CHAIN_ADDED;
}

int application_try_chain_vfs_encrypted(lua_State* L)
{
    Application* app = check_application(L);
    const char* name = luaL_checkstring(L, 2);
    const EncryptionKey* key = check_encryption_key(L, 3);
    chain_status_t status = chain_encrypted_archive(app, name, *key);
    if (status == CHAIN_UNREADABLE) {
        return luaL_error(L, "Could not read file %s", name);
    }
    lua_pushboolean(L, status == CHAIN_ADDED);
    return 1;
}

int application_pop_vfs_chain(lua_State* L)
{
    lua_pushboolean(L, check_application(L)->vfs()->pop_chain());
    return 1;
}

// ---- Pictures -----------------------------------------------------------------------------

// application:load_picture(file, [mode]): the picture as a new image surface object.
int push_surface(lua_State* L)
{
    return cairo_binding_wrap_surface(L, static_cast<cairo_surface_t*>(lua_touserdata(L, 1)));
}

// Pushes a surface object for `surface` and drops the caller's reference, also when memory
// runs out on the way (the error is raised after).
int push_surface_and_release(lua_State* L, cairo_surface_t* surface)
{
    int status = lua_protected_push(L, push_surface, surface);
    cairo_surface_destroy(surface);
    return status == LUA_OK ? 1 : lua_error(L);
}

int application_load_picture(lua_State* L)
{
    Application* app = check_application(L);
    const char* name = luaL_checkstring(L, 2);
    const char* mode_name = lua_gettop(L) >= 3 ? luaL_checkstring(L, 3) : nullptr;
    // Nothing that allocates from Lua runs while the view is held: a finaliser run by the
    // collector could change the file system under it.
    VFS::FileView file = app->vfs()->get_file_data(name);
    if (!file.is_valid()) {
        return luaL_error(L, "Could not open file %s", name);
    }
    LoadPictureMode mode = LOAD_PICTURE_DEFAULT;
    if (mode_name && strcmp(mode_name, "rgb24") == 0) {
        mode = LOAD_PICTURE_RGB24;
    } else if (mode_name && strcmp(mode_name, "argb32") == 0) {
        mode = LOAD_PICTURE_ARGB32;
    } else if (mode_name) {
        return luaL_error(L, "Unrecognized mode: %s, expected \"rgb24\" or \"argb32\"", mode_name);
    }
    load_picture_error_t error;
    cairo_surface_t* surface = load_picture(file, mode, &error);
    if (!surface) {
        return luaL_error(L, "Could not load picture %s: %s", name, error.text);
    }
    return push_surface_and_release(L, surface);
}

// application:resample_picture(surface, width, height, [filter]): a resized copy.
int application_resample_picture(lua_State* L)
{
    check_application(L);
    cairo_surface_t* source = cairo_binding_check_surface(L, 2);
    int width = lua_check_int(L, 3);
    int height = lua_check_int(L, 4);
    const char* filter_name = lua_gettop(L) >= 5 ? luaL_checkstring(L, 5) : "lanczos4";
    cairo_surface_t* result = resample_picture(source, width, height, filter_name);
    if (!result) {
        return luaL_error(L, "Could not resample image");
    }
    return push_surface_and_release(L, result);
}

// ---- Results ------------------------------------------------------------------------------

// The directories table (argument 3) and its raw length.
int check_result_path_count(lua_State* L)
{
    luaL_checktype(L, 3, LUA_TTABLE);
    size_t count = lua_rawlen(L, 3);
    if (count > static_cast<size_t>(MAX_RESULT_PATHS)) {
        luaL_error(L, "Too much paths: got %d, expected at most %d", static_cast<int>(count), MAX_RESULT_PATHS);
    }
    return static_cast<int>(count);
}

// Points `paths` at the table's elements 1 to `count`. They stay pushed, so that a number's
// text lives as long as the call; hence this runs after every positional argument is read.
// A directory with a zero byte is left out (logged), like one that cannot be written. Returns
// the number of directories kept.
int check_result_paths(lua_State* L, int count, const char* paths[MAX_RESULT_PATHS])
{
    luaL_checkstack(L, count, "too many directories");
    int kept = 0;
    for (int i = 0; i < count; i++) {
        lua_rawgeti(L, 3, i + 1);
        if (!lua_isstring(L, -1)) {
            luaL_argerror(L, 3, lua_pushfstring(L, "directory %d is not a string", i + 1));
        }
        // Converts a number on the pushed copy: the script's table keeps its value.
        size_t length = 0;
        const char* path = lua_tolstring(L, -1, &length);
        if (path_has_no_zero_byte(path, length)) {
            paths[kept++] = path;
        }
    }
    return kept;
}

int application_save_results(lua_State* L)
{
    Application* app = check_application(L);
    size_t data_size = 0;
    const char* data = luaL_checklstring(L, 2, &data_size);
    int count = check_result_path_count(L);
    size_t ident_size = 0;
    const char* ident = luaL_checklstring(L, 4, &ident_size);
    size_t label_length = 0;
    const char* label = luaL_checklstring(L, 5, &label_length);
    EncryptionKey* key = check_encryption_key(L, 6);
    // Passed on unchecked: the results writer refuses a name that is not two bytes long.
    const char* key_name = luaL_checkstring(L, 7);
    const char* paths[MAX_RESULT_PATHS];
    count = check_result_paths(L, count, paths);
    // Checked with its length here: past this point a zero byte would end the label quietly.
    if (!results_label_usable(label, label_length)) {
        return luaL_error(L, "Could not save results");
    }
    char* name = app->save_results(data, data_size, paths, count, ident, ident_size, label, key, key_name);
    if (!name) {
        return luaL_error(L, "Could not save results");
    }
    lua_push_owned_text(L, name, strlen(name));
    return 1;
}

// ---- Writing files ------------------------------------------------------------------------

int application_save_debug_file(lua_State* L)
{
    check_application(L);
    size_t path_length = 0;
    const char* path = luaL_checklstring(L, 2, &path_length);
    luaL_checktype(L, 3, LUA_TSTRING);
    size_t size = 0;
    const char* data = lua_tolstring(L, 3, &size);
    FILE* file = path_has_no_zero_byte(path, path_length) ? fopen_utf8(path, "wb") : nullptr;
    if (!file) {
        return luaL_error(L, "Could not open file %s for writing", path);
    }
    // A debug aid: a short write is not worth a script error.
    fwrite(data, 1, size, file);
    fclose(file);
    return 0;
}

int application_set_file_data(lua_State* L)
{
    Application* app = check_application(L);
    const char* name = luaL_checkstring(L, 2);
    luaL_checktype(L, 3, LUA_TSTRING);
    size_t size = 0;
    const char* data = lua_tolstring(L, 3, &size);
    const char* pattern = lua_gettop(L) >= 4 ? luaL_checkstring(L, 4) : nullptr;
    if (!app->vfs()->set_file_data(name, data, size, pattern)) {
        return luaL_error(L, "Could not set file data for %s", name);
    }
    return 0;
}

int application_save_file(lua_State* L)
{
    Application* app = check_application(L);
    size_t name_length = 0;
    const char* name = luaL_checklstring(L, 2, &name_length);
    if (!path_has_no_zero_byte(name, name_length) || !app->vfs()->save_file(name)) {
        return luaL_error(L, "Could not save file %s", name);
    }
    return 0;
}

// ---- SVG images ---------------------------------------------------------------------------

const int DEFAULT_SVG_DPI = 96;

int push_svg(lua_State* L)
{
    return wrap_svg(L, static_cast<SVGImage*>(lua_touserdata(L, 1)));
}

// Units are optional and, when present, must be a string; a dpi may follow them. A dpi that
// is missing, nil, 0 or negative means 96.
int application_load_svg(lua_State* L)
{
    Application* app = check_application(L);
    const char* name = luaL_checkstring(L, 2);
    const char* units = lua_gettop(L) >= 3 ? luaL_checkstring(L, 3) : nullptr;
    int dpi = lua_isnoneornil(L, 4) ? DEFAULT_SVG_DPI : lua_check_int(L, 4);
    if (dpi <= 0) {
        dpi = DEFAULT_SVG_DPI;
    }
    bool full = false;
    svg_check_load_options(L, 5, &full);
    VFS::FileView file = app->vfs()->get_file_data(name);
    if (!file.is_valid()) {
        return luaL_error(L, "Could not open file %s", name);
    }
    SVGImage* image = SVGImage::load_from_file(file, units, dpi, full, app->vfs());
    if (!image) {
        return luaL_error(L, "Could not load SVG image %s", name);
    }
    if (lua_protected_push(L, push_svg, image) != LUA_OK) {
        delete image;
        return lua_error(L);
    }
    return 1;
}

// ---- Desktop services ---------------------------------------------------------------------

int application_get_key_state(lua_State* L)
{
    Application* app = check_application(L);
    const char* name = luaL_checkstring(L, 2);
    lua_pushboolean(L, app->get_key_state(name));
    return 1;
}

int application_get_mouse_button_state(lua_State* L)
{
    Application* app = check_application(L);
    int index = lua_check_int(L, 2);
    lua_pushboolean(L, app->get_mouse_button_state(index));
    return 1;
}

int application_has_clipboard_text(lua_State* L)
{
    lua_pushboolean(L, check_application(L)->has_clipboard_text());
    return 1;
}

int application_get_clipboard_text(lua_State* L)
{
    char* text = check_application(L)->get_clipboard_text();
    if (text) {
        lua_push_owned_text(L, text, strlen(text));
    } else {
        lua_pushnil(L);
    }
    return 1;
}

int application_set_clipboard_text(lua_State* L)
{
    Application* app = check_application(L);
    const char* text = luaL_checkstring(L, 2);
    app->set_clipboard_text(text);
    return 0;
}

int application_set_cursor(lua_State* L)
{
    Application* app = check_application(L);
    const char* name = luaL_checkstring(L, 2);
    if (!app->set_cursor(name)) {
        return luaL_error(L, "application:set_cursor(): Invalid name %s", name);
    }
    return 0;
}

int application_reset_cursor(lua_State* L)
{
    check_application(L)->reset_cursor();
    return 0;
}

// ---- Keys ---------------------------------------------------------------------------------

int application_key_from_password(lua_State* L)
{
    check_application(L);
    const char* password = luaL_checkstring(L, 2);
    EncryptionKey* key = static_cast<EncryptionKey*>(lua_newuserdata(L, sizeof(EncryptionKey)));
    memset(key, 0, sizeof(EncryptionKey));
    luaL_setmetatable(L, ENCRYPTION_KEY_TYPE);
    if (!key_from_password(key, password)) {
        return luaL_error(L, "Could not generate key from password");
    }
    return 1;
}

// ---- Diagnostics --------------------------------------------------------------------------

int application_create_gc_canary(lua_State* L)
{
    check_application(L);
    const char* name = luaL_checkstring(L, 2);
    gc_canary_t* canary = static_cast<gc_canary_t*>(lua_newuserdata(L, sizeof(gc_canary_t)));
    canary->name = nullptr;
    luaL_setmetatable(L, GC_CANARY_TYPE);
    // Set only once the metatable is in place, so __gc is sure to release it.
    canary->name = strdup(name);
    log(LOG_TRACE, "GC Canary:create(%s)", name);
    return 1;
}

int gc_canary_gc(lua_State* L)
{
    gc_canary_t* canary = static_cast<gc_canary_t*>(luaL_checkudata(L, 1, GC_CANARY_TYPE));
    if (!canary->name) {
        log(LOG_TRACE, "GC Canary:__gc(?)");
        return 0;
    }
    log(LOG_TRACE, "GC Canary:__gc(%s)", canary->name);
    free(canary->name);
    canary->name = nullptr;
    return 0;
}

// ---- Registration -------------------------------------------------------------------------

const luaL_Reg application_methods[] = {
    {"__gc", application_gc},
    {"create_window_size_border", application_create_window_size_border},
    {"create_window_size_border_resizable", application_create_window_size_border_resizable},
    {"create_window_size", application_create_window_size},
    {"create_window_fullscreen", application_create_window_fullscreen},
    {"make_window_size_border", application_make_window_size_border},
    {"make_window_size_border_resizable", application_make_window_size_border_resizable},
    {"make_window_size", application_make_window_size},
    {"make_window_fullscreen", application_make_window_fullscreen},
    {"get_window", application_get_window},
    {"get_os_name", application_get_os_name},
    {"get_args", application_get_args},
    {"get_screen_size", application_get_screen_size},
    {"get_dpi_scale", application_get_dpi_scale},
    {"get_base_directory", application_get_base_directory},
    {"get_desktop_directory", application_get_desktop_directory},
    {"stop", application_stop},
    {"invoke_idle", application_invoke_idle},
    {"flush_event_stream", application_flush_event_stream},
    {"get_time", application_get_time},
    {"load_script_as_block", application_load_script_as_block},
    {"load_script", application_load_script},
    {"load_json", application_load_json},
    {"load_json_from_string", application_load_json_from_string},
    {"load_svg", application_load_svg},
    {"load_picture", application_load_picture},
    {"have_file", application_have_file},
    {"resample_picture", application_resample_picture},
    {"is_data_file_available", application_is_data_file_available},
    {"try_chain_vfs_encrypted", application_try_chain_vfs_encrypted},
    {"pop_vfs_chain", application_pop_vfs_chain},
    {"save_results", application_save_results},
    {"preregister_font_file", application_preregister_font_file},
    {"load_custom_font", application_load_custom_font},
    {"dump_as_json", application_dump_as_json},
    {"dump_as_json_pretty", application_dump_as_json_pretty},
    {"save_debug_file", application_save_debug_file},
    {"set_file_data", application_set_file_data},
    {"save_file", application_save_file},
    {"save_image_png", application_save_image_png},
    {"utf8_codepoint_byte_count", application_utf8_codepoint_byte_count},
    {"get_key_state", application_get_key_state},
    {"get_mouse_button_state", application_get_mouse_button_state},
    {"has_clipboard_text", application_has_clipboard_text},
    {"get_clipboard_text", application_get_clipboard_text},
    {"set_clipboard_text", application_set_clipboard_text},
    {"set_cursor", application_set_cursor},
    {"reset_cursor", application_reset_cursor},
    {"key_from_password", application_key_from_password},
    {"create_gc_canary", application_create_gc_canary},
    {"create_text_layout", application_create_text_layout},
    {nullptr, nullptr},
};

const luaL_Reg gc_canary_methods[] = {
    {"__gc", gc_canary_gc},
    {nullptr, nullptr},
};

} // namespace

Application* check_application(lua_State* L)
{
    return check_application_object(L)->application;
}

bool register_application_type(lua_State* L)
{
    new_type_metatable(L, ENCRYPTION_KEY_TYPE, nullptr);
    lua_pop(L, 1);
    new_type_metatable(L, APPLICATION_TYPE, application_methods);
    lua_pop(L, 1);
    new_type_metatable(L, GC_CANARY_TYPE, gc_canary_methods);
    lua_pop(L, 1);
    return true;
}

bool wrap_application(lua_State* L, Application* app)
{
    application_object_t* object =
        static_cast<application_object_t*>(lua_newuserdata(L, sizeof(application_object_t)));
    object->application = app;
    object->window_ref = 0;
    object->bound_window = nullptr;
    luaL_setmetatable(L, APPLICATION_TYPE);
    bind_current_window(L, object);
    return true;
}

void application_invoke_idle_callback(void* record)
{
    LuaCallbackRef callback = *static_cast<LuaCallbackRef*>(record);
    free(record);
    lua_State* L = lua_callback_push(&callback);
    // The function is on the stack now; the queue no longer needs to keep it alive.
    lua_callback_release(&callback);
    if (L) {
        lua_protected_call(L, 0, "invoke_idle_callback"); // no arguments to push
    }
}
