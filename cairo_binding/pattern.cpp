// Script objects for cairo patterns.
#include "cairo_binding/conventions.h"

cairo_pattern_t** new_pattern(lua_State* L)
{
    return static_cast<cairo_pattern_t**>(new_object(L, sizeof(cairo_pattern_t*), PATTERN_KEY));
}

cairo_pattern_t* check_pattern(lua_State* L, int index)
{
    return check_handle<cairo_pattern_t>(L, index, PATTERN_KEY);
}

namespace {

int pattern_eq(lua_State* L)
{
    return push_same_handle<cairo_pattern_t>(L, PATTERN_KEY);
}

int pattern_gc(lua_State* L)
{
    return release_handle<cairo_pattern_t>(L, PATTERN_KEY, cairo_pattern_destroy);
}

const luaL_Reg pattern_methods[] = {
    {"__eq", pattern_eq},
    {"__gc", pattern_gc},
    {nullptr, nullptr},
};

} // namespace

void register_pattern_metatable(lua_State* L)
{
    register_metatable(L, PATTERN_KEY, "cairo pattern object", pattern_methods);
}
