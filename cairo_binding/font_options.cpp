// Script objects for cairo font options, each owning its options.
#include "cairo_binding/conventions.h"

cairo_font_options_t** new_font_options(lua_State* L)
{
    return static_cast<cairo_font_options_t**>(
        new_object(L, sizeof(cairo_font_options_t*), FONT_OPTIONS_KEY));
}

cairo_font_options_t* check_font_options(lua_State* L, int index)
{
    return check_handle<cairo_font_options_t>(L, index, FONT_OPTIONS_KEY);
}

namespace {

// Options compare by their values, not by identity.
int font_options_eq(lua_State* L)
{
    cairo_font_options_t* a = *static_cast<cairo_font_options_t**>(
        luaL_checkudata(L, 1, FONT_OPTIONS_KEY));
    cairo_font_options_t* b = *static_cast<cairo_font_options_t**>(
        luaL_checkudata(L, 2, FONT_OPTIONS_KEY));
    lua_pushboolean(L, a != nullptr && b != nullptr && cairo_font_options_equal(a, b));
    return 1;
}

int font_options_gc(lua_State* L)
{
    return release_handle<cairo_font_options_t>(L, FONT_OPTIONS_KEY, cairo_font_options_destroy);
}

const luaL_Reg font_options_methods[] = {
    {"__eq", font_options_eq},
    {"__gc", font_options_gc},
    {nullptr, nullptr},
};

} // namespace

void register_font_options_metatable(lua_State* L)
{
    register_metatable(L, FONT_OPTIONS_KEY, "cairo font options object", font_options_methods);
}

int font_options_create(lua_State* L)
{
    cairo_font_options_t** slot = new_font_options(L);
    *slot = cairo_font_options_create();
    return 1;
}
