// The scripts' `Cairo` module and the calls through which the program hands cairo objects to
// scripts and takes them back.
#pragma once

#include <cairo.h>

struct lua_State;

// Registers the object metatables (keeping any already registered) and pushes the module
// table. Returns 1.
int luaopen_cairo_binding(lua_State* L);

// Each wrap pushes a new script object that takes its own reference; the caller keeps its own
// reference and releases it whenever it likes. Each returns 1.
int cairo_binding_wrap_context(lua_State* L, cairo_t* cr);
int cairo_binding_wrap_surface(lua_State* L, cairo_surface_t* surface);
int cairo_binding_wrap_font_face(lua_State* L, cairo_font_face_t* face);

// The cairo object wrapped by the script object at `index`. Raises Lua's argument error when
// the value is not such an object, and an error when the object has already been released.
cairo_t* cairo_binding_check_context(lua_State* L, int index);
cairo_surface_t* cairo_binding_check_surface(lua_State* L, int index);
