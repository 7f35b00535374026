// Script objects for cairo scaled fonts.
#include "cairo_binding/conventions.h"

cairo_scaled_font_t** new_scaled_font(lua_State* L)
{
    return static_cast<cairo_scaled_font_t**>(
        new_object(L, sizeof(cairo_scaled_font_t*), SCALED_FONT_KEY));
}

cairo_scaled_font_t* check_scaled_font(lua_State* L, int index)
{
    return check_handle<cairo_scaled_font_t>(L, index, SCALED_FONT_KEY);
}

namespace {

int scaled_font_eq(lua_State* L)
{
    return push_same_handle<cairo_scaled_font_t>(L, SCALED_FONT_KEY);
}

int scaled_font_gc(lua_State* L)
{
    return release_handle<cairo_scaled_font_t>(L, SCALED_FONT_KEY, cairo_scaled_font_destroy);
}

const luaL_Reg scaled_font_methods[] = {
    {"__eq", scaled_font_eq},
    {"__gc", scaled_font_gc},
    {nullptr, nullptr},
};

} // namespace

void register_scaled_font_metatable(lua_State* L)
{
    register_metatable(L, SCALED_FONT_KEY, "cairo scaled font object", scaled_font_methods);
}
