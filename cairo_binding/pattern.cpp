// Script objects for cairo patterns.
#include "cairo_binding/cairo_binding.h"
#include "cairo_binding/conventions.h"

cairo_pattern_t** new_pattern(lua_State* L)
{
    // Allocates the userdata with room for one pointer only. Each constructor below calls this
    // before cairo creates the pattern, so a raised allocation error leaves no cairo pattern
    // without an owner.
    return static_cast<cairo_pattern_t**>(new_object(L, sizeof(cairo_pattern_t*), PATTERN_KEY));
}

cairo_pattern_t* check_pattern(lua_State* L, int index)
{
    return check_handle<cairo_pattern_t>(L, index, PATTERN_KEY);
}

namespace {

int pattern_eq(lua_State* L)
{
    // Patterns are compared through push_same_handle, not by cairo value as font options are.
    return push_same_handle<cairo_pattern_t>(L, PATTERN_KEY);
}

int pattern_gc(lua_State* L)
{
    // Each object's pattern is destroyed once here, when the script object is collected.
    return release_handle<cairo_pattern_t>(L, PATTERN_KEY, cairo_pattern_destroy);
}

bool is_gradient(cairo_pattern_t* pattern)
{
    // Only linear and radial patterns count. Solid, surface and any other kinds make
    // check_gradient raise.
    cairo_pattern_type_t type = cairo_pattern_get_type(pattern);
    return type == CAIRO_PATTERN_TYPE_LINEAR || type == CAIRO_PATTERN_TYPE_RADIAL;
}

// The getters below leave the type check to cairo: a pattern of another kind makes it report
// a type mismatch, which is raised as `message`. Other failures (a pattern in an error state)
// give cairo's zeroed values.
void check_pattern_status(lua_State* L, cairo_status_t status, const char* message)
{
    if (status == CAIRO_STATUS_PATTERN_TYPE_MISMATCH) {
        // luaL_error does not return, so a mismatch never reaches the pushing code after it.
        // Passing the message through "%s" keeps any percent sign in it from being read as a
        // format.
        luaL_error(L, "%s", message);
    }
}

// The gradient at argument 1; any other pattern raises "<method>() only works on gradient
// patterns".
cairo_pattern_t* check_gradient(lua_State* L, const char* method)
{
    // The kind is checked before any number is read, so a call on a solid pattern reports the
    // pattern error, not a bad argument.
    cairo_pattern_t* pattern = check_pattern(L, 1);
    if (!is_gradient(pattern)) {
        luaL_error(L, "%s() only works on gradient patterns", method);
    }
    return pattern;
}

int pattern_add_color_stop_rgb(lua_State* L)
{
    cairo_pattern_t* pattern = check_gradient(L, "add_color_stop_rgb");
    double offset = check_number(L, 2);
    double red = check_number(L, 3);
    double green = check_number(L, 4);
    double blue = check_number(L, 5);
    // Stops are added in call order. cairo clamps offset and colour components to the range 0 to
    // 1.
    cairo_pattern_add_color_stop_rgb(pattern, offset, red, green, blue);
    return 0;
}

int pattern_add_color_stop_rgba(lua_State* L)
{
    cairo_pattern_t* pattern = check_gradient(L, "add_color_stop_rgba");
    double offset = check_number(L, 2);
    double red = check_number(L, 3);
    double green = check_number(L, 4);
    double blue = check_number(L, 5);
    double alpha = check_number(L, 6);
    // This matches add_color_stop_rgb, with an alpha read from argument 6.
    cairo_pattern_add_color_stop_rgba(pattern, offset, red, green, blue, alpha);
    return 0;
}

int pattern_get_color_stops(lua_State* L)
{
    cairo_pattern_t* pattern = check_pattern(L, 1);
    int count = 0;
    // cairo's stop-count query reports the type mismatch for a non-gradient, so the error is
    // raised before push_color_stops reads any stop.
    check_pattern_status(L, cairo_pattern_get_color_stop_count(pattern, &count),
                         "pattern is not a gradient");
    push_color_stops(L, pattern);
    return 1;
}

// Pushes `count` numbers and returns count.
int push_numbers(lua_State* L, const double* values, int count)
{
    // The values are pushed in array order, and the returned count becomes the method's count of
    // results.
    for (int i = 0; i < count; ++i) {
        lua_pushnumber(L, values[i]);
    }
    return count;
}

int pattern_get_linear_points(lua_State* L)
{
    cairo_pattern_t* pattern = check_pattern(L, 1);
    double v[4] = {0, 0, 0, 0};
    check_pattern_status(L, cairo_pattern_get_linear_points(pattern, &v[0], &v[1], &v[2], &v[3]),
                         "pattern is not a linear gradient");
    // Returns x0, y0, x1, y1. A pattern made by pattern_create_linear(0, 0, 10, 0) gives back 0,
    // 0, 10, 0.
    return push_numbers(L, v, 4);
}

int pattern_get_radial_circles(lua_State* L)
{
    cairo_pattern_t* pattern = check_pattern(L, 1);
    double v[6] = {0, 0, 0, 0, 0, 0};
    check_pattern_status(
        L, cairo_pattern_get_radial_circles(pattern, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]),
        "pattern is not a radial gradient");
    // Returns the six numbers in the order pattern_create_radial takes them: the first centre and
    // radius, then the second.
    return push_numbers(L, v, 6);
}

int pattern_get_rgba(lua_State* L)
{
    cairo_pattern_t* pattern = check_pattern(L, 1);
    double v[4] = {0, 0, 0, 0};
    check_pattern_status(L, cairo_pattern_get_rgba(pattern, &v[0], &v[1], &v[2], &v[3]),
                         "pattern is not a solid color");
    // Returns red, green, blue, alpha. A pattern made by pattern_create_rgb gives back an alpha of
    // 1.
    return push_numbers(L, v, 4);
}

int pattern_get_surface(lua_State* L)
{
    cairo_pattern_t* pattern = check_pattern(L, 1);
    cairo_surface_t* surface = nullptr;
    check_pattern_status(L, cairo_pattern_get_surface(pattern, &surface),
                         "pattern is not a surface pattern");
    if (surface == nullptr) {
        // No surface gives no results rather than nil.
        return 0;
    }
    // cairo_binding_wrap_surface takes its own reference on the surface, so the new object keeps
    // the surface alive after the pattern goes.
    return cairo_binding_wrap_surface(L, surface);
}

template <typename T, void (*F)(cairo_pattern_t*, T), const enum_table_t& TABLE>
int pattern_set_enum(lua_State* L)
{
    cairo_pattern_t* pattern = check_pattern(L, 1);
    // As with the font option setters, check_enum converts argument 2 through TABLE, so one
    // template serves set_extend and set_filter.
    T value = check_enum<T>(L, 2, TABLE);
    F(pattern, value);
    return 0;
}

template <typename T, T (*F)(cairo_pattern_t*), const enum_table_t& TABLE>
int pattern_get_enum(lua_State* L)
{
    return push_enum_value(L, TABLE, F(check_pattern(L, 1)));
}

int pattern_set_matrix(lua_State* L)
{
    cairo_pattern_t* pattern = check_pattern(L, 1);
    cairo_matrix_t matrix;
    check_matrix(L, 2, &matrix);
    // The matrix maps user space to pattern space. cairo puts the pattern in an error state if the
    // matrix cannot be inverted.
    cairo_pattern_set_matrix(pattern, &matrix);
    return 0;
}

int pattern_get_matrix(lua_State* L)
{
    cairo_matrix_t matrix;
    cairo_pattern_get_matrix(check_pattern(L, 1), &matrix);
    // A new table is pushed each time, so changing it does not change the pattern until set_matrix
    // is called.
    push_matrix(L, &matrix);
    return 1;
}

int pattern_get_type(lua_State* L)
{
    // push_enum_value returns 0 when the type is not in PATTERN_TYPE_ENUM. In that case
    // "<invalid>" is pushed instead, so one value is always returned.
    if (push_enum_value(L, PATTERN_TYPE_ENUM, cairo_pattern_get_type(check_pattern(L, 1))) == 0) {
        lua_pushliteral(L, "<invalid>");
    }
    return 1;
}

const luaL_Reg pattern_methods[] = {
    {"__eq", pattern_eq},
    {"__gc", pattern_gc},
    {"add_color_stop_rgb", pattern_add_color_stop_rgb},
    {"add_color_stop_rgba", pattern_add_color_stop_rgba},
    {"get_color_stops", pattern_get_color_stops},
    {"get_linear_points", pattern_get_linear_points},
    {"get_radial_circles", pattern_get_radial_circles},
    {"get_rgba", pattern_get_rgba},
    {"get_surface", pattern_get_surface},
    {"get_extend", pattern_get_enum<cairo_extend_t, cairo_pattern_get_extend, EXTEND_ENUM>},
    {"set_extend", pattern_set_enum<cairo_extend_t, cairo_pattern_set_extend, EXTEND_ENUM>},
    {"get_filter", pattern_get_enum<cairo_filter_t, cairo_pattern_get_filter, FILTER_ENUM>},
    {"set_filter", pattern_set_enum<cairo_filter_t, cairo_pattern_set_filter, FILTER_ENUM>},
    {"get_matrix", pattern_get_matrix},
    {"set_matrix", pattern_set_matrix},
    {"get_type", pattern_get_type},
    {nullptr, nullptr},
};

} // namespace

void register_pattern_metatable(lua_State* L)
{
    register_metatable(L, PATTERN_KEY, "cairo pattern object", pattern_methods);
}

int pattern_create_for_surface(lua_State* L)
{
    // The pattern holds its own reference on the surface, so the surface object may be collected
    // first.
    cairo_surface_t* surface = check_surface(L, 1);
    cairo_pattern_t** slot = new_pattern(L);
    *slot = cairo_pattern_create_for_surface(surface);
    return 1;
}

int pattern_create_linear(lua_State* L)
{
    double x0, y0, x1, y1;
    // check_point reads two numbers starting at the given index, so the arguments are x0, y0 at 1
    // and 2 and x1, y1 at 3 and 4.
    check_point(L, 1, &x0, &y0);
    check_point(L, 3, &x1, &y1);
    cairo_pattern_t** slot = new_pattern(L);
    *slot = cairo_pattern_create_linear(x0, y0, x1, y1);
    return 1;
}

int pattern_create_radial(lua_State* L)
{
    double cx0, cy0, cx1, cy1;
    check_point(L, 1, &cx0, &cy0);
    double radius0 = check_number(L, 3);
    // The argument order is cx0, cy0, radius0 at 1 to 3, then cx1, cy1, radius1 at 4 to 6.
    check_point(L, 4, &cx1, &cy1);
    double radius1 = check_number(L, 6);
    cairo_pattern_t** slot = new_pattern(L);
    *slot = cairo_pattern_create_radial(cx0, cy0, radius0, cx1, cy1, radius1);
    return 1;
}

int pattern_create_rgb(lua_State* L)
{
    double red = check_number(L, 1);
    double green = check_number(L, 2);
    double blue = check_number(L, 3);
    // All numbers are read before the slot is made, so an argument error leaves no empty object
    // behind.
    cairo_pattern_t** slot = new_pattern(L);
    *slot = cairo_pattern_create_rgb(red, green, blue);
    return 1;
}

int pattern_create_rgba(lua_State* L)
{
    double red = check_number(L, 1);
    double green = check_number(L, 2);
    double blue = check_number(L, 3);
    double alpha = check_number(L, 4);
    // cairo clamps each of the four components to the range 0 to 1.
    cairo_pattern_t** slot = new_pattern(L);
    *slot = cairo_pattern_create_rgba(red, green, blue, alpha);
    return 1;
}
