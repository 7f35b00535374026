// Script objects for cairo drawing contexts.
#include "cairo_binding/cairo_binding.h"
#include "cairo_binding/conventions.h"

cairo_t** new_context(lua_State* L)
{
    return static_cast<cairo_t**>(new_object(L, sizeof(cairo_t*), CONTEXT_KEY));
}

cairo_t* check_context(lua_State* L, int index)
{
    return check_handle<cairo_t>(L, index, CONTEXT_KEY);
}

namespace {

int context_gc(lua_State* L)
{
    return release_handle<cairo_t>(L, CONTEXT_KEY, cairo_destroy);
}

// Contexts have no __eq: two context objects are equal only when they are the same userdata.
const luaL_Reg context_methods[] = {
    {"__gc", context_gc},
    {nullptr, nullptr},
};

} // namespace

void register_context_metatable(lua_State* L)
{
    if (!register_metatable(L, CONTEXT_KEY, "cairo context object", context_methods)) {
        return;
    }
    luaL_getmetatable(L, CONTEXT_KEY);
    lua_pushliteral(L, "cairo");
    lua_setfield(L, -2, "_classname");
    lua_pop(L, 1);
}

int context_create(lua_State* L)
{
    cairo_surface_t* surface = check_surface(L, 1);
    cairo_t** slot = new_context(L);
    *slot = cairo_create(surface);
    return 1;
}

int cairo_binding_wrap_context(lua_State* L, cairo_t* cr)
{
    cairo_t** slot = new_context(L);
    *slot = cairo_reference(cr);
    return 1;
}

cairo_t* cairo_binding_check_context(lua_State* L, int index)
{
    return check_context(L, index);
}
