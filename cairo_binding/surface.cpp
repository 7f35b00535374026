// Script objects for cairo surfaces, some owning the pixel copy they draw into.
#include "cairo_binding/cairo_binding.h"
#include "cairo_binding/conventions.h"

#include <cstdlib>

surface_object_t* new_surface(lua_State* L)
{
    return static_cast<surface_object_t*>(new_object(L, sizeof(surface_object_t), SURFACE_KEY));
}

cairo_surface_t* check_surface(lua_State* L, int index)
{
    auto object = static_cast<surface_object_t*>(luaL_checkudata(L, index, SURFACE_KEY));
    if (object->surface == nullptr) {
        raise_released(L, index);
    }
    return object->surface;
}

namespace {

// Only the address matters: it tags the pixel copy among the surface's user data.
cairo_user_data_key_t pixels_key;

int surface_eq(lua_State* L)
{
    auto a = static_cast<surface_object_t*>(luaL_checkudata(L, 1, SURFACE_KEY));
    auto b = static_cast<surface_object_t*>(luaL_checkudata(L, 2, SURFACE_KEY));
    lua_pushboolean(L, a->surface != nullptr && a->surface == b->surface);
    return 1;
}

// Contexts and patterns made from the surface may keep it alive after the script object is
// collected, and they still draw into the pixel copy. The copy therefore goes to the surface
// itself, which frees it when its last reference goes, at once when the object held the only
// one. An error surface never draws into the copy and refuses user data; it is freed here.
int surface_gc(lua_State* L)
{
    auto object = static_cast<surface_object_t*>(luaL_checkudata(L, 1, SURFACE_KEY));
    if (object->surface != nullptr && object->pixels != nullptr &&
        cairo_surface_set_user_data(object->surface, &pixels_key, object->pixels, free) ==
            CAIRO_STATUS_SUCCESS) {
        object->pixels = nullptr;
    }
    if (object->surface != nullptr) {
        cairo_surface_destroy(object->surface);
        object->surface = nullptr;
    }
    free(object->pixels);
    object->pixels = nullptr;
    return 0;
}

const luaL_Reg surface_methods[] = {
    {"__eq", surface_eq},
    {"__gc", surface_gc},
    {nullptr, nullptr},
};

} // namespace

void register_surface_metatable(lua_State* L)
{
    register_metatable(L, SURFACE_KEY, "cairo surface object", surface_methods);
}

int image_surface_create(lua_State* L)
{
    cairo_format_t format = check_enum<cairo_format_t>(L, 1, FORMAT_ENUM);
    int width = check_int(L, 2);
    int height = check_int(L, 3);
    luaL_argcheck(L, width >= 0, 2, "image width cannot be negative");
    luaL_argcheck(L, height >= 0, 3, "image height cannot be negative");
    surface_object_t* object = new_surface(L);
    object->surface = cairo_image_surface_create(format, width, height);
    return 1;
}

int cairo_binding_wrap_surface(lua_State* L, cairo_surface_t* surface)
{
    surface_object_t* object = new_surface(L);
    object->surface = cairo_surface_reference(surface);
    return 1;
}

cairo_surface_t* cairo_binding_check_surface(lua_State* L, int index)
{
    return check_surface(L, index);
}
