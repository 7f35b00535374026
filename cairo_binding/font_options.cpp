// Script objects for cairo font options, each owning its options.
#include "cairo_binding/conventions.h"

cairo_font_options_t** new_font_options(lua_State* L)
{
    // Allocates a userdata under FONT_OPTIONS_KEY with room for one pointer. Callers fill the slot
    // right after this, so the object exists before cairo makes the options it will own and
    // release in __gc.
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
        check_object(L, 1, FONT_OPTIONS_KEY));
    cairo_font_options_t* b = *static_cast<cairo_font_options_t**>(
        check_object(L, 2, FONT_OPTIONS_KEY));
    // A slot holding null never reaches cairo_font_options_equal and makes the result false, even
    // when both slots hold null.
    lua_pushboolean(L, a != nullptr && b != nullptr && cairo_font_options_equal(a, b));
    return 1;
}

int font_options_gc(lua_State* L)
{
    // The owned options go to cairo_font_options_destroy through release_handle, the same route
    // patterns and scaled fonts take with their own destroy functions.
    return release_handle<cairo_font_options_t>(L, FONT_OPTIONS_KEY, cairo_font_options_destroy);
}

int font_options_copy(lua_State* L)
{
    cairo_font_options_t* options = check_font_options(L, 1);
    // The new object is pushed before cairo copies, so if making it raises, no cairo copy is left
    // without an owner. The copy stands apart: setters called on either object later leave the
    // other unchanged.
    cairo_font_options_t** slot = new_font_options(L);
    *slot = cairo_font_options_copy(options);
    return 1;
}

int font_options_merge(lua_State* L)
{
    cairo_font_options_t* options = check_font_options(L, 1);
    cairo_font_options_t* other = check_font_options(L, 2);
    // Argument 1 is changed in place, taking the settings that argument 2 has changed from their
    // defaults. Argument 2 is left as it was, and nothing is returned.
    cairo_font_options_merge(options, other);
    return 0;
}

int font_options_hash(lua_State* L)
{
    // Options that compare equal through __eq give equal hashes.
    lua_pushnumber(L, cairo_font_options_hash(check_font_options(L, 1)));
    return 1;
}

int font_options_set_antialias(lua_State* L)
{
    cairo_font_options_t* options = check_font_options(L, 1);
    cairo_antialias_t antialias = check_antialias(L, 2);
    cairo_font_options_set_antialias(options, antialias);
    return 0;
}

template <typename T, void (*F)(cairo_font_options_t*, T), const enum_table_t& TABLE>
int font_options_set_enum(lua_State* L)
{
    cairo_font_options_t* options = check_font_options(L, 1);
    // check_enum converts argument 2 through TABLE, so one template serves each enum setter in
    // font_options_methods.
    T value = check_enum<T>(L, 2, TABLE);
    F(options, value);
    return 0;
}

template <typename T, T (*F)(const cairo_font_options_t*), const enum_table_t& TABLE>
int font_options_get_enum(lua_State* L)
{
    // The result is push_enum_value's count of values pushed, which the method returns as its own
    // count.
    return push_enum_value(L, TABLE, F(check_font_options(L, 1)));
}

const luaL_Reg font_options_methods[] = {
    {"__eq", font_options_eq},
    {"__gc", font_options_gc},
    {"copy", font_options_copy},
    {"merge", font_options_merge},
    {"hash", font_options_hash},
    {"get_antialias",
     font_options_get_enum<cairo_antialias_t, cairo_font_options_get_antialias, ANTIALIAS_ENUM>},
    {"set_antialias", font_options_set_antialias},
    {"get_subpixel_order",
     font_options_get_enum<cairo_subpixel_order_t, cairo_font_options_get_subpixel_order,
                           SUBPIXEL_ORDER_ENUM>},
    {"set_subpixel_order",
     font_options_set_enum<cairo_subpixel_order_t, cairo_font_options_set_subpixel_order,
                           SUBPIXEL_ORDER_ENUM>},
    {"get_hint_style",
     font_options_get_enum<cairo_hint_style_t, cairo_font_options_get_hint_style,
                           HINT_STYLE_ENUM>},
    {"set_hint_style",
     font_options_set_enum<cairo_hint_style_t, cairo_font_options_set_hint_style,
                           HINT_STYLE_ENUM>},
    {"get_hint_metrics",
     font_options_get_enum<cairo_hint_metrics_t, cairo_font_options_get_hint_metrics,
                           HINT_METRICS_ENUM>},
    {"set_hint_metrics",
     font_options_set_enum<cairo_hint_metrics_t, cairo_font_options_set_hint_metrics,
                           HINT_METRICS_ENUM>},
    {nullptr, nullptr},
};

} // namespace

void register_font_options_metatable(lua_State* L)
{
    // luaopen_cairo_binding calls this while opening the module, before the module table is built.
    register_metatable(L, FONT_OPTIONS_KEY, "cairo font options object", font_options_methods);
}

int font_options_create(lua_State* L)
{
    // As in copy, the slot exists before cairo creates the default options it will hold.
    cairo_font_options_t** slot = new_font_options(L);
    *slot = cairo_font_options_create();
    return 1;
}
