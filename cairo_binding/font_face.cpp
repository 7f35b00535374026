// Script objects for cairo font faces.
#include "cairo_binding/cairo_binding.h"
#include "cairo_binding/conventions.h"

cairo_font_face_t** new_font_face(lua_State* L)
{
    return static_cast<cairo_font_face_t**>(new_object(L, sizeof(cairo_font_face_t*), FONT_FACE_KEY));
}

cairo_font_face_t* check_font_face(lua_State* L, int index)
{
    return check_handle<cairo_font_face_t>(L, index, FONT_FACE_KEY);
}

namespace {

int font_face_eq(lua_State* L)
{
    return push_same_handle<cairo_font_face_t>(L, FONT_FACE_KEY);
}

int font_face_gc(lua_State* L)
{
    return release_handle<cairo_font_face_t>(L, FONT_FACE_KEY, cairo_font_face_destroy);
}

const luaL_Reg font_face_methods[] = {
    {"__eq", font_face_eq},
    {"__gc", font_face_gc},
    {nullptr, nullptr},
};

} // namespace

void register_font_face_metatable(lua_State* L)
{
    register_metatable(L, FONT_FACE_KEY, "cairo font face object", font_face_methods);
}

int cairo_binding_wrap_font_face(lua_State* L, cairo_font_face_t* face)
{
    cairo_font_face_t** slot = new_font_face(L);
    *slot = cairo_font_face_reference(face);
    return 1;
}
