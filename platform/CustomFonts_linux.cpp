// Custom fonts: FreeType faces made from archived font files, handed to cairo.
#include "platform/CustomFonts_linux.h"

#include "app/log.h"
#include "cairo_binding/cairo_binding.h"
#include "platform/Application.h"
#include "platform/ApplicationLua.h"
#include "platform/TextFonts.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <lua.hpp>

#include <cstdlib>
#include <cstring>

namespace {

// Created on the first load and kept until the process ends.
FT_Library g_freetype = nullptr;
bool g_freetype_initialized = false;

FT_Library freetype_library()
{
    if (!g_freetype_initialized) {
        FT_Error err = FT_Init_FreeType(&g_freetype);
        tavrel_assert_log(err == 0, "FT_Init_FreeType error %d", err);
        g_freetype_initialized = true;
    }
    return g_freetype;
}

// FreeType reads a memory face's bytes whenever it loads a glyph, long after the load. The
// file system moves or frees a file's bytes when any file of its store changes, so each face
// reads its own copy, released together with the face once cairo is done with it.
struct font_memory_t {
    FT_Face face;
    void* bytes;
};

const cairo_user_data_key_t FONT_MEMORY_KEY = {0};

void release_font_memory(void* user_data)
{
    font_memory_t* memory = static_cast<font_memory_t*>(user_data);
    FT_Done_Face(memory->face);
    free(memory->bytes);
    free(memory);
}

// Null (logged) when the bytes are not a font FreeType can read.
font_memory_t* open_font_memory(const VFS::FileView& file)
{
    font_memory_t* memory = static_cast<font_memory_t*>(malloc(sizeof(font_memory_t)));
    // FreeType refuses an empty file; one byte keeps malloc from returning null for it.
    void* bytes = malloc(file.size ? file.size : 1);
    if (!memory || !bytes) {
        log(LOG_ERROR, "Out of memory for font file %s (%zu bytes)", file.name, file.size);
        free(memory);
        free(bytes);
        return nullptr;
    }
    memcpy(bytes, file.data, file.size);
    FT_Error err = FT_New_Memory_Face(freetype_library(), static_cast<const FT_Byte*>(bytes),
                                      static_cast<FT_Long>(file.size), 0, &memory->face);
    if (err != 0) {
        log(LOG_ERROR, "Font file %s not readable: FreeType error %d", file.name, err);
        free(memory);
        free(bytes);
        return nullptr;
    }
    memory->bytes = bytes;
    return memory;
}

} // namespace

bool preregister_font_file(const char* name, const VFS::FileView& file)
{
    (void)name;
    (void)file;
    return true;
}

cairo_font_face_t* load_custom_font(const char* name, const VFS::FileView& file)
{
    (void)name;
    font_memory_t* memory = open_font_memory(file);
    if (!memory) {
        return nullptr;
    }
    cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(memory->face, 0);
    cairo_status_t status = cairo_font_face_set_user_data(face, &FONT_MEMORY_KEY, memory, release_font_memory);
    if (status != CAIRO_STATUS_SUCCESS) {
        // cairo has not taken the memory: it goes with the face that could not hold it.
        log(LOG_ERROR, "Could not make a font face of %s: %s", file.name, cairo_status_to_string(status));
        cairo_font_face_destroy(face);
        release_font_memory(memory);
        return nullptr;
    }
    return face;
}

// ---- Script methods -----------------------------------------------------------------------

namespace {

int wrap_font_face_unprotected(lua_State* L)
{
    return cairo_binding_wrap_font_face(L, static_cast<cairo_font_face_t*>(lua_touserdata(L, 1)));
}

// Pushes a font face object for `face` and releases the caller's reference; should wrapping
// raise, the error is raised again once the reference is released.
void push_owned_font_face(lua_State* L, cairo_font_face_t* face)
{
    lua_pushcfunction(L, wrap_font_face_unprotected);
    lua_pushlightuserdata(L, face);
    int status = lua_pcall(L, 1, 1, 0);
    cairo_font_face_destroy(face);
    if (status != LUA_OK) {
        lua_error(L);
    }
}

} // namespace

int application_preregister_font_file(lua_State* L)
{
    Application* app = check_application(L);
    const char* font_name = luaL_checkstring(L, 2);
    const char* file_name = luaL_checkstring(L, 3);
    VFS::FileView file = app->vfs()->get_file_data(file_name);
    if (!file.is_valid()) {
        return luaL_error(L, "Could not open file %s", file_name);
    }
    if (!preregister_font_file(font_name, file)) {
        return luaL_error(L, "Could not register font '%s'", font_name);
    }
    return 0;
}

int application_load_custom_font(lua_State* L)
{
    Application* app = check_application(L);
    const char* font_name = luaL_checkstring(L, 2);
    const char* file_name = luaL_checkstring(L, 3);
    VFS::FileView file = app->vfs()->get_file_data(file_name);
    if (!file.is_valid()) {
        return luaL_error(L, "Could not open file %s", file_name);
    }
    cairo_font_face_t* face = load_custom_font(font_name, file);
    if (!face) {
        return luaL_error(L, "Could not load font '%s'", font_name);
    }
    // Text layouts find the font by the family name in the file (a failure is logged there).
    text_fonts_add_file(file);
    push_owned_font_face(L, face);
    return 1;
}
