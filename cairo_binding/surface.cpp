// Script objects for cairo surfaces, some owning the pixel copy they draw into.
#include "cairo_binding/cairo_binding.h"
#include "cairo_binding/conventions.h"

#include "platform/FinishedSurface.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

surface_object_t* new_surface(lua_State* L)
{
    return static_cast<surface_object_t*>(new_object(L, sizeof(surface_object_t), SURFACE_KEY));
}

namespace {

cairo_surface_t* check_surface_with(lua_State* L, int index, check_object_fn check)
{
    auto object = static_cast<surface_object_t*>(check(L, index, SURFACE_KEY));
    if (object->surface == nullptr) {
        raise_released(L, index);
    }
    return object->surface;
}

} // namespace

cairo_surface_t* check_surface(lua_State* L, int index)
{
    return check_surface_with(L, index, check_object);
}

namespace {

// Only the address matters: it tags the pixel copy among the surface's user data.
cairo_user_data_key_t pixels_key;

int surface_eq(lua_State* L)
{
    auto a = static_cast<surface_object_t*>(check_object(L, 1, SURFACE_KEY));
    auto b = static_cast<surface_object_t*>(check_object(L, 2, SURFACE_KEY));
    lua_pushboolean(L, a->surface != nullptr && a->surface == b->surface);
    return 1;
}

// Contexts and patterns made from the surface may keep it alive after the script object is
// collected, and they still draw into the pixel copy. The copy therefore goes to the surface
// itself, which frees it when its last reference goes, at once when the object held the only
// one. An error surface never draws into the copy and refuses user data; it is freed here.
int surface_gc(lua_State* L)
{
    auto object = static_cast<surface_object_t*>(check_object(L, 1, SURFACE_KEY));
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

template <void (*F)(cairo_surface_t*)>
int surface_call(lua_State* L)
{
    F(check_surface(L, 1));
    return 0;
}

// The setters and getters of a pair of numbers: the device offset and the fallback resolution.
template <void (*F)(cairo_surface_t*, double, double)>
int surface_set_xy(lua_State* L)
{
    cairo_surface_t* surface = check_surface(L, 1);
    double x, y;
    check_point(L, 2, &x, &y);
    F(surface, x, y);
    return 0;
}

template <void (*F)(cairo_surface_t*, double*, double*)>
int surface_get_xy(lua_State* L)
{
    double x = 0, y = 0;
    F(check_surface(L, 1), &x, &y);
    return push_point(L, x, y);
}

int surface_get_content(lua_State* L)
{
    return push_enum_value(L, CONTENT_ENUM, cairo_surface_get_content(check_surface(L, 1)));
}

int surface_finish(lua_State* L)
{
    finish_surface(check_surface(L, 1));
    return 0;
}

// Pending drawing is flushed first, so that the bytes show everything drawn so far. A finished
// surface has no pixels left to show.
int surface_get_data(lua_State* L)
{
    cairo_surface_t* surface = check_surface(L, 1);
    if (surface_is_finished(surface)) {
        return 0;
    }
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    if (data == nullptr) {
        return 0;
    }
    int stride = cairo_image_surface_get_stride(surface);
    int height = cairo_image_surface_get_height(surface);
    lua_pushlstring(L, reinterpret_cast<const char*>(data),
                    static_cast<size_t>(stride) * static_cast<size_t>(height));
    lua_pushinteger(L, stride);
    return 2;
}

int surface_get_font_options(lua_State* L)
{
    cairo_surface_t* surface = check_surface(L, 1);
    cairo_font_options_t** slot = new_font_options(L);
    *slot = cairo_font_options_create();
    cairo_surface_get_font_options(surface, *slot);
    return 1;
}

// The image surface at argument 1; any other surface raises "method '<name>' only works on
// image surfaces".
cairo_surface_t* check_image_surface(lua_State* L, const char* method)
{
    cairo_surface_t* surface = check_surface(L, 1);
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) {
        luaL_error(L, "method '%s' only works on image surfaces", method);
    }
    return surface;
}

int surface_get_format(lua_State* L)
{
    cairo_surface_t* surface = check_image_surface(L, "get_format");
    return push_enum_value(L, FORMAT_ENUM, cairo_image_surface_get_format(surface));
}

// A finished surface has no pixels, so it measures 0 x 0, like get_data's nothing.
template <int (*F)(cairo_surface_t*)>
int surface_get_size(lua_State* L, const char* method)
{
    cairo_surface_t* surface = check_image_surface(L, method);
    lua_pushinteger(L, surface_is_finished(surface) ? 0 : F(surface));
    return 1;
}

int surface_get_width(lua_State* L)
{
    return surface_get_size<cairo_image_surface_get_width>(L, "get_width");
}

int surface_get_height(lua_State* L)
{
    return surface_get_size<cairo_image_surface_get_height>(L, "get_height");
}

int surface_get_type(lua_State* L)
{
    return push_enum_value(L, SURFACE_TYPE_ENUM, cairo_surface_get_type(check_surface(L, 1)));
}

int surface_has_show_text_glyphs(lua_State* L)
{
    lua_pushboolean(L, cairo_surface_has_show_text_glyphs(check_surface(L, 1)));
    return 1;
}

const luaL_Reg surface_methods[] = {
    {"__eq", surface_eq},
    {"__gc", surface_gc},
    {"copy_page", surface_call<cairo_surface_copy_page>},
    {"show_page", surface_call<cairo_surface_show_page>},
    {"finish", surface_finish},
    {"flush", surface_call<cairo_surface_flush>},
    {"get_content", surface_get_content},
    {"get_data", surface_get_data},
    {"get_device_offset", surface_get_xy<cairo_surface_get_device_offset>},
    {"set_device_offset", surface_set_xy<cairo_surface_set_device_offset>},
    {"get_fallback_resolution", surface_get_xy<cairo_surface_get_fallback_resolution>},
    {"set_fallback_resolution", surface_set_xy<cairo_surface_set_fallback_resolution>},
    {"get_font_options", surface_get_font_options},
    {"get_format", surface_get_format},
    {"get_width", surface_get_width},
    {"get_height", surface_get_height},
    {"get_type", surface_get_type},
    {"has_show_text_glyphs", surface_has_show_text_glyphs},
    {nullptr, nullptr},
};

// The smallest stride of a row of `width` pixels, by the rule scripts are told.
int64_t minimum_stride(cairo_format_t format, int width)
{
    switch (format) {
    case CAIRO_FORMAT_A8:
        return width;
    case CAIRO_FORMAT_A1:
        return 4 * ((static_cast<int64_t>(width) + 31) / 32);
    default:
        return 4 * static_cast<int64_t>(width);
    }
}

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
    return check_surface_with(L, index, check_object_anywhere);
}

int format_stride_for_width(lua_State* L)
{
    cairo_format_t format = check_enum<cairo_format_t>(L, 1, FORMAT_ENUM);
    int width = to_int(check_number(L, 2));
    lua_pushinteger(L, cairo_format_stride_for_width(format, width));
    return 1;
}

// The surface draws into a private copy of the whole string: Lua strings are immutable, and
// the copy is stored in the object before cairo gets it, so that `__gc` frees it whatever
// happens after.
int image_surface_create_from_data(lua_State* L)
{
    size_t length = 0;
    const char* data = luaL_checklstring(L, 1, &length);
    cairo_format_t format = check_enum<cairo_format_t>(L, 2, FORMAT_ENUM);
    int width = check_int(L, 3);
    int height = check_int(L, 4);
    int stride = check_int(L, 5);
    luaL_argcheck(L, width >= 0, 3, "image width cannot be negative");
    luaL_argcheck(L, height >= 0, 4, "image height cannot be negative");
    luaL_argcheck(L, stride >= minimum_stride(format, width), 5,
                  "stride value too small for this width and pixel format");
    luaL_argcheck(L, static_cast<uint64_t>(stride) * static_cast<uint64_t>(height) <= length, 1,
                  "image data string not long enough for this image size");
    surface_object_t* object = new_surface(L);
    // One byte at least, so that an empty string still gets its own buffer.
    object->pixels = static_cast<unsigned char*>(malloc(length > 0 ? length : 1));
    if (object->pixels == nullptr) {
        return luaL_error(L, "not enough memory");
    }
    memcpy(object->pixels, data, length);
    object->surface =
        cairo_image_surface_create_for_data(object->pixels, format, width, height, stride);
    return 1;
}

int surface_create_similar(lua_State* L)
{
    cairo_surface_t* other = check_surface(L, 1);
    cairo_content_t content = check_enum<cairo_content_t>(L, 2, CONTENT_ENUM);
    int width = check_int(L, 3);
    int height = check_int(L, 4);
    luaL_argcheck(L, width >= 0, 3, "image width cannot be negative");
    luaL_argcheck(L, height >= 0, 4, "image height cannot be negative");
    surface_object_t* object = new_surface(L);
    object->surface = cairo_surface_create_similar(other, content, width, height);
    return 1;
}
