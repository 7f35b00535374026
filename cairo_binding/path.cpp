// Script objects for paths copied out of a context, each owning its path.
#include "cairo_binding/conventions.h"

cairo_path_t** new_path(lua_State* L)
{
    return static_cast<cairo_path_t**>(new_object(L, sizeof(cairo_path_t*), PATH_KEY));
}

cairo_path_t* check_path(lua_State* L, int index)
{
    return check_handle<cairo_path_t>(L, index, PATH_KEY);
}

namespace {

int path_gc(lua_State* L)
{
    return release_handle<cairo_path_t>(L, PATH_KEY, cairo_path_destroy);
}

const luaL_Reg path_methods[] = {
    {"__gc", path_gc},
    {nullptr, nullptr},
};

} // namespace

void register_path_metatable(lua_State* L)
{
    register_metatable(L, PATH_KEY, "cairo path object", path_methods);
}
