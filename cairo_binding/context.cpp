// Script objects for cairo drawing contexts and their drawing methods.
#include "cairo_binding/cairo_binding.h"
#include "cairo_binding/conventions.h"

#include <climits>
#include <cmath>

cairo_t** new_context(lua_State* L)
{
    return static_cast<cairo_t**>(new_object(L, sizeof(cairo_t*), CONTEXT_KEY));
}

cairo_t* check_context(lua_State* L, int index)
{
    return check_handle<cairo_t>(L, index, CONTEXT_KEY);
}

namespace {

// The context at argument 1 for a method that measures or draws text, and so makes cairo
// look up glyphs of the context's font face, rendering them when they are new.
cairo_t* check_text_context(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    check_font_face_not_running(L, cairo_get_font_face(cr));
    return cr;
}

// ---------------------------------------------------------------------------------------------
// Shapes shared by the plain pass-through methods: each reads the context, then its arguments,
// then makes one cairo call.

template <void (*F)(cairo_t*)>
int context_call(lua_State* L)
{
    F(check_context(L, 1));
    return 0;
}

template <void (*F)(cairo_t*, double)>
int context_call_number(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    double value = check_number(L, 2);
    F(cr, value);
    return 0;
}

template <void (*F)(cairo_t*, double, double)>
int context_call_xy(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    double x, y;
    check_point(L, 2, &x, &y);
    F(cr, x, y);
    return 0;
}

template <void (*F)(cairo_t*, double, double, double, double, double, double)>
int context_call_curve(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    double x1, y1, x2, y2, x3, y3;
    check_point(L, 2, &x1, &y1);
    check_point(L, 4, &x2, &y2);
    check_point(L, 6, &x3, &y3);
    F(cr, x1, y1, x2, y2, x3, y3);
    return 0;
}

template <double (*F)(cairo_t*)>
int context_get_number(lua_State* L)
{
    lua_pushnumber(L, F(check_context(L, 1)));
    return 1;
}

template <typename T, void (*F)(cairo_t*, T), const enum_table_t& TABLE>
int context_set_enum(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    T value = check_enum<T>(L, 2, TABLE);
    F(cr, value);
    return 0;
}

template <typename T, T (*F)(cairo_t*), const enum_table_t& TABLE>
int context_get_enum(lua_State* L)
{
    return push_enum_value(L, TABLE, F(check_context(L, 1)));
}

template <void (*F)(cairo_t*, const cairo_matrix_t*)>
int context_set_matrix(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    cairo_matrix_t matrix;
    check_matrix(L, 2, &matrix);
    F(cr, &matrix);
    return 0;
}

template <void (*F)(cairo_t*, cairo_matrix_t*)>
int context_get_matrix(lua_State* L)
{
    cairo_matrix_t matrix;
    F(check_context(L, 1), &matrix);
    push_matrix(L, &matrix);
    return 1;
}

// The coordinate conversions between user and device space, in place.
template <void (*F)(cairo_t*, double*, double*)>
int context_convert(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    double x, y;
    check_point(L, 2, &x, &y);
    F(cr, &x, &y);
    return push_point(L, x, y);
}

template <void (*F)(cairo_t*, double*, double*, double*, double*)>
int context_extents(lua_State* L)
{
    double x1, y1, x2, y2;
    F(check_context(L, 1), &x1, &y1, &x2, &y2);
    return push_rect_extents(L, x1, y1, x2, y2);
}

template <cairo_bool_t (*F)(cairo_t*, double, double)>
int context_hit(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    double x, y;
    check_point(L, 2, &x, &y);
    lua_pushboolean(L, F(cr, x, y));
    return 1;
}

// The target and the group target are borrowed from the context: the surface object takes
// its own reference.
template <cairo_surface_t* (*F)(cairo_t*)>
int context_get_surface(lua_State* L)
{
    return cairo_binding_wrap_surface(L, F(check_context(L, 1)));
}

template <cairo_path_t* (*F)(cairo_t*)>
int context_copy_path(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    cairo_path_t** slot = new_path(L);
    *slot = F(cr);
    return 1;
}

template <void (*F)(cairo_t*, const char*)>
int context_call_text(lua_State* L)
{
    cairo_t* cr = check_text_context(L);
    const char* text = luaL_checkstring(L, 2);
    F(cr, text);
    return 0;
}

// The glyph array is allocated only after the whole list has been checked and is freed before
// returning, so nothing can raise while it is held.
template <void (*F)(cairo_t*, const cairo_glyph_t*, int)>
int context_call_glyphs(lua_State* L)
{
    cairo_t* cr = check_text_context(L);
    cairo_glyph_t* glyphs = nullptr;
    int count = check_glyphs(L, 2, &glyphs);
    F(cr, glyphs, count);
    cairo_glyph_free(glyphs);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Groups and sources

int context_push_group(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    cairo_content_t content =
        opt_enum<cairo_content_t>(L, 2, CONTENT_ENUM, CAIRO_CONTENT_COLOR_ALPHA);
    cairo_push_group_with_content(cr, content);
    return 0;
}

int context_pop_group(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    cairo_pattern_t** slot = new_pattern(L);
    *slot = cairo_pop_group(cr);
    return 1;
}

// The second argument of set_source and mask: a pattern, or a surface placed at x, y.
struct source_arg_t {
    cairo_pattern_t* pattern;
    cairo_surface_t* surface;
    double x;
    double y;
};

// Reads arguments 2 to 4; exactly one of pattern and surface is set afterwards.
void check_source_arg(lua_State* L, source_arg_t* source)
{
    *source = source_arg_t{nullptr, nullptr, 0, 0};
    lua_settop(L, 4);
    if (test_object(L, 2, PATTERN_KEY) != nullptr) {
        source->pattern = check_pattern(L, 2);
        return;
    }
    if (test_object(L, 2, SURFACE_KEY) != nullptr) {
        source->surface = check_surface(L, 2);
        source->x = luaL_optnumber(L, 3, 0);
        source->y = luaL_optnumber(L, 4, 0);
        return;
    }
    luaL_argerror(L, 2, lua_pushfstring(L, "%s expected, got %s", "Cairo pattern or surface object",
                                        luaL_typename(L, 2)));
}

int context_set_source(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    source_arg_t source;
    check_source_arg(L, &source);
    if (source.pattern != nullptr) {
        cairo_set_source(cr, source.pattern);
    } else {
        cairo_set_source_surface(cr, source.surface, source.x, source.y);
    }
    return 0;
}

int context_set_source_rgb(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    double red = check_number(L, 2);
    double green = check_number(L, 3);
    double blue = check_number(L, 4);
    cairo_set_source_rgb(cr, red, green, blue);
    return 0;
}

int context_set_source_rgba(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    double red = check_number(L, 2);
    double green = check_number(L, 3);
    double blue = check_number(L, 4);
    double alpha = check_number(L, 5);
    cairo_set_source_rgba(cr, red, green, blue, alpha);
    return 0;
}

// A colour component is given on the 0..1 scale under its plain key or on the 0..255 scale
// under its byte key.
struct color_component_t {
    const char* key;
    const char* byte_key;
    double absent;
};

// Red, green and blue default below 0, which cairo clamps to 0: an absent colour component
// contributes nothing, while an absent alpha is opaque.
const color_component_t COLOR_COMPONENTS[] = {
    {"r", "r_byte", -1},
    {"g", "g_byte", -1},
    {"b", "b_byte", -1},
    {"a", "a_byte", 1},
};

// Reads one component of the colour table at `index`; leaves the stack as it was.
double check_color_component(lua_State* L, int index, const color_component_t& component)
{
    lua_getfield(L, index, component.key);
    if (is_number(L, -1)) {
        double value = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return value;
    }
    if (!lua_isnil(L, -1)) {
        luaL_error(L, "color component %s should be a number", component.key);
    }
    lua_getfield(L, index, component.byte_key);
    double value = component.absent;
    if (is_number(L, -1)) {
        value = lua_tonumber(L, -1) / 255;
    } else if (!lua_isnil(L, -1)) {
        luaL_error(L, "color component %s should be a number", component.byte_key);
    }
    lua_pop(L, 2);
    return value;
}

int context_set_source_color(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    double rgba[4];
    for (int i = 0; i < 4; ++i) {
        rgba[i] = check_color_component(L, 2, COLOR_COMPONENTS[i]);
    }
    if (rgba[3] == 1) {
        cairo_set_source_rgb(cr, rgba[0], rgba[1], rgba[2]);
    } else {
        cairo_set_source_rgba(cr, rgba[0], rgba[1], rgba[2], rgba[3]);
    }
    return 0;
}

int context_get_source(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    cairo_pattern_t** slot = new_pattern(L);
    *slot = cairo_pattern_reference(cairo_get_source(cr));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Stroke and fill parameters

int context_set_antialias(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    cairo_antialias_t antialias = check_antialias(L, 2);
    cairo_set_antialias(cr, antialias);
    return 0;
}

// cairo raises a tolerance that is too small to its least, but NaN passes that test and
// crashes the flattening of curves.
int context_set_tolerance(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    double tolerance = check_number(L, 2);
    luaL_argcheck(L, !std::isnan(tolerance), 2, "tolerance cannot be NaN");
    cairo_set_tolerance(cr, tolerance);
    return 0;
}

int context_set_line_width(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    double width = check_number(L, 2);
    // Written so that NaN is refused too: every comparison with it is false.
    luaL_argcheck(L, width >= 0, 2, "line width cannot be negative");
    cairo_set_line_width(cr, width);
    return 0;
}

// The dash values go through a userdata that the collector owns, so an error raised while
// reading them leaves nothing behind.
int context_set_dash(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    double offset = check_number(L, 3);
    // A Lua 5.2 table never holds more than INT_MAX array entries.
    int count = static_cast<int>(lua_rawlen(L, 2));
    if (count == 0) {
        cairo_set_dash(cr, nullptr, 0, offset);
        return 0;
    }
    auto dashes = static_cast<double*>(lua_newuserdata(L, count * sizeof(double)));
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        lua_rawgeti(L, 2, i + 1);
        if (!is_number(L, -1)) {
            return luaL_error(L, "bad dash pattern, dash value %d isn't a number", i + 1);
        }
        dashes[i] = lua_tonumber(L, -1);
        lua_pop(L, 1);
        if (dashes[i] < 0) {
            return luaL_error(L, "bad dash pattern, dash value %d is negative", i + 1);
        }
        sum += dashes[i];
    }
    if (sum == 0) {
        return luaL_error(L, "bad dash pattern, all values are zero");
    }
    cairo_set_dash(cr, dashes, count, offset);
    return 0;
}

int context_get_dash(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    int count = cairo_get_dash_count(cr);
    double offset = 0;
    double* dashes = nullptr;
    if (count > 0) {
        dashes = static_cast<double*>(lua_newuserdata(L, count * sizeof(double)));
    }
    cairo_get_dash(cr, dashes, &offset);
    lua_createtable(L, count, 0);
    for (int i = 0; i < count; ++i) {
        lua_pushnumber(L, dashes[i]);
        lua_rawseti(L, -2, i + 1);
    }
    lua_pushnumber(L, offset);
    return 2;
}

// ---------------------------------------------------------------------------------------------
// Arcs
//
// cairo cannot draw every arc it is given: a NaN angle trips its assertion, which aborts the
// program, and it cuts an arc into a number of curves that grows with the span and with the
// radius on the device, so an infinite or astronomically large one never ends and many turns
// take seconds. Such arcs are refused with an argument error before cairo sees them.

// cairo keeps device coordinates in 24.8 fixed point: beyond 2^23 pixels nothing is drawn
// faithfully anyway.
constexpr double MAX_ARC_DEVICE_RADIUS = 8388608;
// Further turns only draw the same circle again, each at a cost.
constexpr double MAX_ARC_TURNS = 4;

double check_finite_number(lua_State* L, int arg)
{
    double value = check_number(L, arg);
    luaL_argcheck(L, std::isfinite(value), arg, "number must be finite");
    return value;
}

// The largest factor by which the matrix stretches a length: the major semi-axis of the
// ellipse that it makes of the unit circle.
double largest_stretch(const cairo_matrix_t& m)
{
    double i = m.xx * m.xx + m.yx * m.yx;  // squared length of the image of (1, 0)
    double j = m.xy * m.xy + m.yy * m.yy;  // squared length of the image of (0, 1)
    double h = m.xx * m.xy + m.yx * m.yy;  // their dot product
    return std::sqrt((i + j) / 2 + std::hypot((i - j) / 2, h));
}

// `span` is how far the arc turns in its own direction. cairo brings a negative one into the
// first turn itself, unless it is not finite.
void check_arc_span(lua_State* L, double span)
{
    luaL_argcheck(L, std::isfinite(span), 6, "angles too far apart");
    luaL_argcheck(L, span <= MAX_ARC_TURNS * 2 * M_PI, 6, "arc spans more than 4 full turns");
}

// A radius of 0 or less draws no arc at all, and neither does a context in an error state,
// whose matrix means nothing.
void check_arc_radius(lua_State* L, cairo_t* cr, double radius)
{
    if (radius <= 0 || cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        return;
    }
    cairo_matrix_t matrix;
    cairo_get_matrix(cr, &matrix);
    luaL_argcheck(L, !(radius * largest_stretch(matrix) > MAX_ARC_DEVICE_RADIUS), 4,
                  "radius larger than 8388608 pixels on the device");
}

template <void (*F)(cairo_t*, double, double, double, double, double), bool FORWARD>
int context_arc(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    double xc = check_finite_number(L, 2);
    double yc = check_finite_number(L, 3);
    double radius = check_finite_number(L, 4);
    double angle1 = check_finite_number(L, 5);
    double angle2 = check_finite_number(L, 6);
    check_arc_span(L, FORWARD ? angle2 - angle1 : angle1 - angle2);
    check_arc_radius(L, cr, radius);
    F(cr, xc, yc, radius, angle1, angle2);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Paths

int context_rectangle(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    double x = check_number(L, 2);
    double y = check_number(L, 3);
    double width = check_number(L, 4);
    double height = check_number(L, 5);
    cairo_rectangle(cr, x, y, width, height);
    return 0;
}

int context_has_current_point(lua_State* L)
{
    lua_pushboolean(L, cairo_has_current_point(check_context(L, 1)));
    return 1;
}

int context_get_current_point(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    if (!cairo_has_current_point(cr)) {
        return 0;
    }
    double x, y;
    cairo_get_current_point(cr, &x, &y);
    return push_point(L, x, y);
}

int context_append_path(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    cairo_path_t* path = check_path(L, 2);
    cairo_append_path(cr, path);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Painting

int context_mask(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    source_arg_t source;
    check_source_arg(L, &source);
    if (source.pattern != nullptr) {
        cairo_mask(cr, source.pattern);
    } else {
        cairo_mask_surface(cr, source.surface, source.x, source.y);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Fonts and text

int context_select_font_face(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    const char* family = luaL_checkstring(L, 2);
    cairo_font_slant_t slant =
        opt_enum<cairo_font_slant_t>(L, 3, FONT_SLANT_ENUM, CAIRO_FONT_SLANT_NORMAL);
    cairo_font_weight_t weight =
        opt_enum<cairo_font_weight_t>(L, 4, FONT_WEIGHT_ENUM, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_select_font_face(cr, family, slant, weight);
    return 0;
}

int context_set_font_options(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    cairo_font_options_t* options = check_font_options(L, 2);
    cairo_set_font_options(cr, options);
    return 0;
}

int context_get_font_options(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    cairo_font_options_t** slot = new_font_options(L);
    *slot = cairo_font_options_create();
    cairo_get_font_options(cr, *slot);
    return 1;
}

int context_set_font_face(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    cairo_font_face_t* face = is_given(L, 2) ? check_font_face(L, 2) : nullptr;
    cairo_set_font_face(cr, face);
    return 0;
}

int context_get_font_face(lua_State* L)
{
    return cairo_binding_wrap_font_face(L, cairo_get_font_face(check_context(L, 1)));
}

int context_set_scaled_font(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    cairo_scaled_font_t* font = check_scaled_font(L, 2);
    cairo_set_scaled_font(cr, font);
    return 0;
}

int context_get_scaled_font(lua_State* L)
{
    cairo_t* cr = check_context(L, 1);
    cairo_scaled_font_t** slot = new_scaled_font(L);
    *slot = cairo_scaled_font_reference(cairo_get_scaled_font(cr));
    return 1;
}

int context_text_extents(lua_State* L)
{
    cairo_t* cr = check_text_context(L);
    const char* text = luaL_checkstring(L, 2);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text, &extents);
    push_text_extents(L, &extents);
    return 1;
}

int context_font_extents(lua_State* L)
{
    cairo_font_extents_t extents;
    cairo_font_extents(check_context(L, 1), &extents);
    push_font_extents(L, &extents);
    return 1;
}

int context_glyph_extents(lua_State* L)
{
    cairo_t* cr = check_text_context(L);
    cairo_glyph_t* glyphs = nullptr;
    int count = check_glyphs(L, 2, &glyphs);
    cairo_text_extents_t extents;
    cairo_glyph_extents(cr, glyphs, count, &extents);
    cairo_glyph_free(glyphs);
    push_text_extents(L, &extents);
    return 1;
}

// Both lists are checked before either array is allocated; from the first allocation to the
// last free nothing raises.
int context_show_text_glyphs(lua_State* L)
{
    cairo_t* cr = check_text_context(L);
    size_t length = 0;
    const char* text = luaL_checklstring(L, 2, &length);
    luaL_argcheck(L, length <= INT_MAX, 2, "text too long");
    int num_glyphs = check_glyph_list(L, 3);
    cairo_text_cluster_flags_t flags;
    int num_clusters = check_cluster_list(L, 4, &flags);

    cairo_glyph_t* glyphs = read_glyph_list(L, 3, num_glyphs);
    cairo_text_cluster_t* clusters = read_cluster_list(L, 4, num_clusters);
    bool allocated = (num_glyphs == 0 || glyphs != nullptr) &&
                     (num_clusters == 0 || clusters != nullptr);
    if (allocated) {
        cairo_show_text_glyphs(cr, text, static_cast<int>(length), glyphs, num_glyphs, clusters,
                               num_clusters, flags);
    }
    cairo_glyph_free(glyphs);
    cairo_text_cluster_free(clusters);
    if (!allocated) {
        return luaL_error(L, "not enough memory");
    }
    return 0;
}

int context_gc(lua_State* L)
{
    return release_handle<cairo_t>(L, CONTEXT_KEY, cairo_destroy);
}

// Contexts have no __eq: two context objects are equal only when they are the same userdata.
const luaL_Reg context_methods[] = {
    {"__gc", context_gc},
    {"save", context_call<cairo_save>},
    {"restore", context_call<cairo_restore>},
    {"push_group", context_push_group},
    {"pop_group", context_pop_group},
    {"pop_group_to_source", context_call<cairo_pop_group_to_source>},
    {"get_target", context_get_surface<cairo_get_target>},
    {"get_group_target", context_get_surface<cairo_get_group_target>},
    {"set_source", context_set_source},
    {"set_source_rgb", context_set_source_rgb},
    {"set_source_rgba", context_set_source_rgba},
    {"set_source_color", context_set_source_color},
    {"get_source", context_get_source},
    {"set_operator", context_set_enum<cairo_operator_t, cairo_set_operator, OPERATOR_ENUM>},
    {"get_operator", context_get_enum<cairo_operator_t, cairo_get_operator, OPERATOR_ENUM>},
    {"set_tolerance", context_set_tolerance},
    {"get_tolerance", context_get_number<cairo_get_tolerance>},
    {"set_antialias", context_set_antialias},
    {"get_antialias", context_get_enum<cairo_antialias_t, cairo_get_antialias, ANTIALIAS_ENUM>},
    {"set_fill_rule", context_set_enum<cairo_fill_rule_t, cairo_set_fill_rule, FILL_RULE_ENUM>},
    {"get_fill_rule", context_get_enum<cairo_fill_rule_t, cairo_get_fill_rule, FILL_RULE_ENUM>},
    {"set_line_width", context_set_line_width},
    {"get_line_width", context_get_number<cairo_get_line_width>},
    {"set_line_cap", context_set_enum<cairo_line_cap_t, cairo_set_line_cap, LINE_CAP_ENUM>},
    {"get_line_cap", context_get_enum<cairo_line_cap_t, cairo_get_line_cap, LINE_CAP_ENUM>},
    {"set_line_join", context_set_enum<cairo_line_join_t, cairo_set_line_join, LINE_JOIN_ENUM>},
    {"get_line_join", context_get_enum<cairo_line_join_t, cairo_get_line_join, LINE_JOIN_ENUM>},
    {"set_miter_limit", context_call_number<cairo_set_miter_limit>},
    {"get_miter_limit", context_get_number<cairo_get_miter_limit>},
    {"set_dash", context_set_dash},
    {"get_dash", context_get_dash},
    {"translate", context_call_xy<cairo_translate>},
    {"scale", context_call_xy<cairo_scale>},
    {"rotate", context_call_number<cairo_rotate>},
    {"transform", context_set_matrix<cairo_transform>},
    {"set_matrix", context_set_matrix<cairo_set_matrix>},
    {"get_matrix", context_get_matrix<cairo_get_matrix>},
    {"identity_matrix", context_call<cairo_identity_matrix>},
    {"user_to_device", context_convert<cairo_user_to_device>},
    {"user_to_device_distance", context_convert<cairo_user_to_device_distance>},
    {"device_to_user", context_convert<cairo_device_to_user>},
    {"device_to_user_distance", context_convert<cairo_device_to_user_distance>},
    {"new_path", context_call<cairo_new_path>},
    {"new_sub_path", context_call<cairo_new_sub_path>},
    {"close_path", context_call<cairo_close_path>},
    {"move_to", context_call_xy<cairo_move_to>},
    {"line_to", context_call_xy<cairo_line_to>},
    {"rel_move_to", context_call_xy<cairo_rel_move_to>},
    {"rel_line_to", context_call_xy<cairo_rel_line_to>},
    {"curve_to", context_call_curve<cairo_curve_to>},
    {"rel_curve_to", context_call_curve<cairo_rel_curve_to>},
    {"arc", context_arc<cairo_arc, true>},
    {"arc_negative", context_arc<cairo_arc_negative, false>},
    {"rectangle", context_rectangle},
    {"has_current_point", context_has_current_point},
    {"get_current_point", context_get_current_point},
    {"copy_path", context_copy_path<cairo_copy_path>},
    {"copy_path_flat", context_copy_path<cairo_copy_path_flat>},
    {"append_path", context_append_path},
    {"path_extents", context_extents<cairo_path_extents>},
    {"fill_extents", context_extents<cairo_fill_extents>},
    {"stroke_extents", context_extents<cairo_stroke_extents>},
    {"clip_extents", context_extents<cairo_clip_extents>},
    {"paint", context_call<cairo_paint>},
    {"paint_with_alpha", context_call_number<cairo_paint_with_alpha>},
    {"mask", context_mask},
    {"fill", context_call<cairo_fill>},
    {"fill_preserve", context_call<cairo_fill_preserve>},
    {"stroke", context_call<cairo_stroke>},
    {"stroke_preserve", context_call<cairo_stroke_preserve>},
    {"clip", context_call<cairo_clip>},
    {"clip_preserve", context_call<cairo_clip_preserve>},
    {"reset_clip", context_call<cairo_reset_clip>},
    {"in_fill", context_hit<cairo_in_fill>},
    {"in_stroke", context_hit<cairo_in_stroke>},
    {"select_font_face", context_select_font_face},
    {"set_font_size", context_call_number<cairo_set_font_size>},
    {"set_font_matrix", context_set_matrix<cairo_set_font_matrix>},
    {"get_font_matrix", context_get_matrix<cairo_get_font_matrix>},
    {"set_font_options", context_set_font_options},
    {"get_font_options", context_get_font_options},
    {"set_font_face", context_set_font_face},
    {"get_font_face", context_get_font_face},
    {"set_scaled_font", context_set_scaled_font},
    {"get_scaled_font", context_get_scaled_font},
    {"show_text", context_call_text<cairo_show_text>},
    {"text_path", context_call_text<cairo_text_path>},
    {"text_extents", context_text_extents},
    {"font_extents", context_font_extents},
    {"show_glyphs", context_call_glyphs<cairo_show_glyphs>},
    {"glyph_path", context_call_glyphs<cairo_glyph_path>},
    {"glyph_extents", context_glyph_extents},
    {"show_text_glyphs", context_show_text_glyphs},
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
    return check_handle<cairo_t>(L, index, CONTEXT_KEY, check_object_anywhere);
}
