// Fonts shipped in the archive, turned into cairo font faces through FreeType, and the
// application object's font methods.
#pragma once

#include "platform/VFS.h"

#include <cairo.h>

struct lua_State;

// There is nothing to register on this platform: true for any name and any file.
bool preregister_font_file(const char* name, const VFS::FileView& file);

// A new font face (the caller owns its one reference) for the first face in the file, or null
// (logged) when FreeType cannot read it. The face keeps a copy of the file's bytes, so the
// file may change or go away afterwards. `name` is not used on this platform.
cairo_font_face_t* load_custom_font(const char* name, const VFS::FileView& file);

// application:preregister_font_file(font_name, file)
int application_preregister_font_file(lua_State* L);
// application:load_custom_font(font_name, file) -> font face object; the font also becomes
// usable in text layouts by the family name in the file (platform/TextFonts).
int application_load_custom_font(lua_State* L);
