// Start-up and shutdown: options, log, SDL, the Lua state, the base archive, the init script.
#include "app/startup.h"

#include "app/log.h"
#include "app/log_lua.h"
#include "app/version.h"
#include "cairo_binding/cairo_binding.h"
#include "platform/Application.h"
#include "platform/ApplicationLua.h"
#include "platform/Buffer.h"
#include "platform/DevMode.h"
#include "platform/Filesystem.h"
#include "platform/LuaSupport.h"
#include "platform/LuaPatterns.h"
#include "platform/Results.h"
#include "platform/SVGLua.h"
#include "platform/ScriptHeap.h"
#include "platform/ScriptWatchdog.h"
#include "platform/TextFonts.h"
#include "platform/TextLayoutLua.h"
#include "platform/WindowLua.h"

#include <SDL.h>
#include <cairo.h>
#include <lua.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The application and the Lua state live until the process exits (they are never torn down on
// an error exit, and the state is never closed). Holding them in globals with external
// linkage keeps them reachable, so leak checkers do not report them.
Application* g_application = nullptr;
lua_State* g_script_state = nullptr;

namespace {

const char* const LOG_FILE_NAME = "Lumik-2023.log";

struct archive_choice_t {
    const char* file_name;
    const char* init_script;
};

const archive_choice_t FULL_ARCHIVE = {"data_base.bin", "Tavrel_main.lua"};
const archive_choice_t DEMO_ARCHIVE = {"data_demo.bin", "Tavrel_Demo_main.lua"};

struct options_t {
    bool log_to_file = false;
    bool show_usage = false;
    bool show_version = false;
};

// Substring tests on purpose: "--help" inside any word asks for the usage text. "--version"
// counts only as a whole argument, so a program path that contains it asks for nothing.
options_t scan_options(int argc, char** argv)
{
    options_t options;
    for (int i = 0; i < argc; ++i) {
        if (strstr(argv[i], "--log-to-file")) {
            options.log_to_file = true;
        } else if (strstr(argv[i], "--help")) {
            options.show_usage = true;
        } else if (i > 0 && strcmp(argv[i], "--version") == 0) {
            options.show_version = true;
        }
    }
    return options;
}

void open_log(bool log_to_file)
{
    char* base_path = get_base_path();
    char* log_path = path_join(base_path, LOG_FILE_NAME);
    logger_initialize(LOG_INFO, log_to_file ? log_path : nullptr);
    dev_mode_configure_log();
    free(log_path);
    SDL_free(base_path);
}

const archive_choice_t& choose_archive(const Application& app, int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "demo") == 0) {
        return DEMO_ARCHIVE;
    }
    char* full_path = app.make_pathname(FULL_ARCHIVE.file_name);
    bool have_full = full_path && file_exists(full_path);
    free(full_path);
    return have_full ? FULL_ARCHIVE : DEMO_ARCHIVE;
}

// Reads, unpacks and loads the archive into the application's file system; 0 or an exit code.
int load_base_archive(Application& app, const archive_choice_t& archive)
{
    Buffer buffer;
    char* path = app.make_pathname(archive.file_name);
    bool read = path && buffer.read_from_file(path, Buffer::MAX_ARCHIVE_FILE_SIZE);
    free(path);
    if (!read) {
        log(LOG_ERROR, "Could not read file %s", archive.file_name);
        return EXIT_ARCHIVE_READ_FAILED;
    }
    if (!buffer.uncompress()) {
        log(LOG_ERROR, "Could not decompress base VFS");
        return EXIT_ARCHIVE_DECOMPRESS_FAILED;
    }
    if (!app.vfs()->load_from_buffer(buffer)) {
        log(LOG_ERROR, "Could not load base VFS");
        return EXIT_ARCHIVE_LOAD_FAILED;
    }
    return EXIT_OK;
}

// Hands the whole script to lua_load in one piece.
struct whole_block_t {
    const char* data;
    size_t size;
    bool delivered;
};

const char* read_whole_block(lua_State*, void* user_data, size_t* size)
{
    whole_block_t* block = static_cast<whole_block_t*>(user_data);
    if (block->delivered) {
        *size = 0;
        return nullptr;
    }
    block->delivered = true;
    *size = block->size;
    return block->data;
}

// The function on top of the stack, called with no arguments under the start-up time limit.
int startup_pcall(lua_State* L)
{
    script_watchdog_enter(L, SCRIPT_RUN_STARTUP);
    int status = dev_mode_pcall(L, 0, 0);
    script_watchdog_leave();
    return status;
}

// A callback of the main loop (lua_protected_call), under a handler's time limit.
int handler_pcall(lua_State* L, int nargs, int nresults)
{
    script_watchdog_enter(L, SCRIPT_RUN_HANDLER);
    int status = dev_mode_pcall(L, nargs, nresults);
    script_watchdog_leave();
    return status;
}

// Protected: the name is a new string, and the globals may have an __index metamethod.
int push_setup(lua_State* L)
{
    lua_getglobal(L, "setup");
    return 1;
}

bool call_setup(lua_State* L)
{
    lua_pushcfunction(L, push_setup);
    if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
        log(LOG_ERROR, "setup() error: %s", lua_error_text(L, -1));
        lua_pop(L, 1);
        return false;
    }
    if (lua_isnil(L, -1)) {
        log(LOG_WARNING, "lua: no setup() function");
        dev_mode_script_failed(L, "setup()", "the init script defines no setup() function");
        lua_pop(L, 1);
        return false;
    }
    if (startup_pcall(L) != LUA_OK) {
        const char* message = lua_error_text(L, -1);
        log(LOG_ERROR, "setup() error: %s", message);
        dev_mode_script_failed(L, "setup()", message);
        lua_pop(L, 1);
        return false;
    }
    return true;
}

} // namespace

void print_usage(const char* program)
{
    printf("Usage: %s [options]\n", program);
    printf("Options:\n");
    printf("  --force-windowed - always stay in windowed mode, if possible\n");
    printf("  --force-fullscreen - always stay in fullscreen mode\n");
    printf("  --log-to-file - (diagnostic) enable logging\n");
    printf("  --disable-dpi-scaling - (diagnostic) disable DPI scaling on Windows\n");
    printf("  --version - print the version and exit\n");
    printf("  demo - (first argument only) run the demonstration contest, data_demo.bin\n");
    printf("The contest is data_base.bin beside the program's real file, or data_demo.bin\n"
           "when there is none. --force-windowed and --force-fullscreen are passed to the\n"
           "contest's scripts, which open the window: a contest that honours them, as the\n"
           "demonstration does, opens in a window or full screen and keeps that mode.\n"
           "--disable-dpi-scaling changes nothing on Linux. --log-to-file also writes the\n"
           "log to %s beside the program.\n",
           LOG_FILE_NAME);
}

namespace {

const char* const NO_DISPLAY = "No display: set DISPLAY, or run under xvfb-run";

bool is_set(const char* name)
{
    const char* value = getenv(name);
    return value && value[0] != '\0';
}

// SDL_VIDEODRIVER names its driver (the dummy driver of headless runs): that one is taken.
// Otherwise an X or Wayland display must be named, or SDL would try Wayland (whose library
// complains on standard error) and end with a window that nobody sees.
bool display_named()
{
    return is_set("SDL_VIDEODRIVER") || is_set("DISPLAY") || is_set("WAYLAND_DISPLAY");
}

// Only the kind of display that is named is tried: SDL would otherwise go on to Wayland when
// an X display cannot be opened, and Wayland's library complains on standard error.
void choose_video_driver()
{
    if (is_set("SDL_VIDEODRIVER") || is_set("DISPLAY") == is_set("WAYLAND_DISPLAY")) {
        return;
    }
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, is_set("DISPLAY") ? "x11" : "wayland", SDL_HINT_DEFAULT);
}

// The drivers SDL falls back to when a named display cannot be opened.
bool invisible_driver_chosen()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    return !is_set("SDL_VIDEODRIVER") && driver &&
           (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0);
}

} // namespace

bool platform_init()
{
    if (!display_named()) {
        log(LOG_ERROR, "%s", NO_DISPLAY);
        return false;
    }
    // The window's frame buffer is X11's own shared memory rather than a GL texture: the
    // software renderer needs no GL stack (libGL, Mesa and LLVM would be loaded for nothing).
    // SDL_FRAMEBUFFER_ACCELERATION in the environment still decides, as a default-priority
    // hint yields to it.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    choose_video_driver();
    if (SDL_Init(SDL_INIT_TIMER) != 0) {
        log(LOG_ERROR, "Could not initialize SDL: %s", SDL_GetError());
        return false;
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        // Without a driver named by the user, it is the named display that could not be opened.
        if (is_set("SDL_VIDEODRIVER")) {
            log(LOG_ERROR, "Could not initialize SDL: %s", SDL_GetError());
        } else {
            log(LOG_ERROR, "%s", NO_DISPLAY);
        }
        return false;
    }
    if (invisible_driver_chosen()) {
        log(LOG_ERROR, "%s", NO_DISPLAY);
        SDL_Quit();
        return false;
    }
    // After SDL_Init, which installs SDL's own handlers for these signals.
    script_watchdog_catch_quit_signals();
    // Brings up cairo's image backend before the first repaint needs it.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_surface_destroy(surface);
    return true;
}

namespace {

int open_standard_libraries(lua_State* L)
{
    lua_callback_prime_registry(L);
    luaL_openlibs(L);
    script_watchdog_open(L);
    lua_patterns_open(L);
    return 0;
}

// The program's modules and globals. Runs protected: any allocation may fail. Leaves true on
// the stack, or false when the Cairo module failed to open.
int open_script_modules(lua_State* L)
{
    Application* app = static_cast<Application*>(lua_touserdata(L, 1));
    int top = lua_gettop(L);
    if (luaopen_cairo_binding(L) < 1 || lua_gettop(L) == top) {
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_setglobal(L, "Cairo");

    register_logger(L);
    register_application_type(L);
    register_window_type(L);
    lua_pop(L, 1); // the window metatable
    register_svg_type(L);
    register_svg_shape_type(L);
    register_svg_path_type(L);
    register_svg_text_type(L);
    lua_pop(L, 4); // the SVG metatables
    register_text_layout_type(L);
    lua_pop(L, 1);
    wrap_application(L, app);
    lua_setglobal(L, "application");

    // One contest year for the scripts, the results records and their file names.
    lua_pushinteger(L, atoi(RESULTS_YEAR));
    lua_setglobal(L, "TAVREL_YEAR");
    lua_pushstring(L, RESULTS_YEAR);
    lua_setglobal(L, "TAVREL_YEAR_STR");
    lua_pushboolean(L, 1);
    return 1;
}

} // namespace

void platform_guard_script_calls()
{
    lua_set_call_guard(lua_call_guard_t{handler_pcall, dev_mode_script_failed});
}

lua_State* platform_new_script_state()
{
    platform_guard_script_calls();
    lua_State* L = script_heap_new_state();
    if (!L) {
        log(LOG_ERROR, "Could not initialize Lua");
        return nullptr;
    }
    lua_pushcfunction(L, open_standard_libraries);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
        log(LOG_ERROR, "Could not initialize Lua: %s", lua_error_text(L, -1));
        script_heap_close(L);
        return nullptr;
    }
    return L;
}

lua_State* platform_init_lua(Application* app)
{
    lua_State* L = platform_new_script_state();
    if (!L) {
        return nullptr;
    }
    lua_pushcfunction(L, open_script_modules);
    lua_pushlightuserdata(L, app);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
        log(LOG_ERROR, "Could not initialize Lua: %s", lua_error_text(L, -1));
        script_heap_close(L);
        return nullptr;
    }
    bool opened = lua_toboolean(L, -1);
    lua_pop(L, 1);
    if (!opened) {
        log(LOG_ERROR, "Could not initialize the Cairo module");
        script_heap_close(L);
        return nullptr;
    }
    return L;
}

void platform_shutdown(lua_State* L)
{
    // The Lua state stays open: no script finaliser may run against a torn-down runtime.
    (void)L;
    SDL_Quit();
}

bool run_script_from_vfs(lua_State* L, VFS::FileView& file)
{
    // The script may replace its own file while it runs, which frees the stored name.
    char* name = strdup(file.name ? file.name : "");
    if (!name) {
        log(LOG_ERROR, "Could not load script: out of memory");
        return false;
    }
    whole_block_t block = {file.data, file.size, false};
    bool ok = false;
    if (lua_load(L, read_whole_block, &block, name, nullptr) != LUA_OK) {
        const char* message = lua_error_text(L, -1);
        log(LOG_ERROR, "Could not load script %s: %s", name, message);
        dev_mode_script_failed(L, name, message);
        lua_pop(L, 1);
    } else if (startup_pcall(L) != LUA_OK) {
        const char* message = lua_error_text(L, -1);
        log(LOG_ERROR, "Could not run script %s: %s", name, message);
        dev_mode_script_failed(L, name, message);
        lua_pop(L, 1);
    } else {
        ok = true;
    }
    free(name);
    return ok;
}

bool run_script_from_fs(lua_State* L, const char* path)
{
    if (luaL_loadfile(L, path) != LUA_OK || startup_pcall(L) != LUA_OK) {
        const char* message = lua_error_text(L, -1);
        log(LOG_ERROR, "Could not run script %s: %s", path, message);
        dev_mode_script_failed(L, path, message);
        lua_pop(L, 1);
        return false;
    }
    return true;
}

bool platform_run_init_script(lua_State* L, VFS::FileView& file)
{
    return run_script_from_vfs(L, file) && call_setup(L);
}

bool platform_run_init_script(lua_State* L, const char* path)
{
    return run_script_from_fs(L, path) && call_setup(L);
}

int tavrel_main(int argc, char** argv)
{
    // A reader of standard output that goes away (`tavrel | head`) must not end the contest:
    // log writes then fail quietly instead of raising SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    options_t options = scan_options(argc, argv);
    if (options.show_usage) {
        print_usage(argv[0]);
        return EXIT_OK;
    }
    if (options.show_version) {
        printf("tavrel %s\n", TAVREL_VERSION);
        return EXIT_OK;
    }

    open_log(options.log_to_file);
    if (!platform_init()) {
        return EXIT_PLATFORM_INIT_FAILED;
    }

    // The error exits below leave the application, Lua and SDL to process exit.
    Application* app = new Application(argc - 1, argv + 1);
    g_application = app;
    log(LOG_INFO, "Platform: %s", app->os_name());

    lua_State* L = platform_init_lua(app);
    if (!L) {
        return EXIT_PLATFORM_INIT_FAILED;
    }
    g_script_state = L;

    const archive_choice_t& archive = choose_archive(*app, argc, argv);
    int status = load_base_archive(*app, archive);
    if (status != EXIT_OK) {
        return status;
    }
    if (text_fonts_scripts_make_layouts(*app->vfs())) {
        text_fonts_load_ahead(); // while the init script runs and the window opens
    }

    VFS::FileView init_script = app->vfs()->get_file_data(archive.init_script);
    if (!init_script.is_valid()) {
        log(LOG_ERROR, "Could not open init script");
        return EXIT_INIT_SCRIPT_MISSING;
    }
    if (!platform_run_init_script(L, init_script)) {
        // In development mode the error stays on screen until tavrel-dev restarts the task.
        dev_mode_run_error_screen(app);
        return EXIT_INIT_SCRIPT_FAILED;
    }

    app->main_loop();
    delete app;
    g_application = nullptr;
    platform_shutdown(L);
    return EXIT_OK;
}
