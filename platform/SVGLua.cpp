// The scripts' SVG types: "Tavrel.SVGImage" for a loaded image, "Tavrel.SVGShape" and
// "Tavrel.SVGPath" for views of its shapes and paths.
//
// Lifetimes: every shape and path object keeps its image object alive. The image object's
// user value is an anchor table holding the image object itself, and every shape and path
// object of that image takes the same table as its user value. A finaliser can still bring
// an object back after the collector released it (a script table with __gc that stores it
// away), so each object also forgets what it released, and every method checks first.
#include "platform/SVGLua.h"

#include "cairo_binding/cairo_binding.h"
#include "platform/SVGImage.h"
#include "platform/SVGParser.h"
#include "platform/SVGShape.h"
#include "platform/SVGText.h"
#include "platform/TextLayout.h"

#include <lua.hpp>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

const char* const SVG_IMAGE_TYPE = "Tavrel.SVGImage";
const char* const SVG_SHAPE_TYPE = "Tavrel.SVGShape";
const char* const SVG_PATH_TYPE = "Tavrel.SVGPath";
const char* const SVG_TEXT_TYPE = "Tavrel.SVGText";

struct svg_image_object_t {
    SVGImage* image; // owned; null once collected
};

// A shape or path object. `owner` stays valid memory as long as this object can be reached,
// because the anchor table in its user value holds the image object.
template <class View>
struct svg_view_object_t {
    View* view;                  // owned copy of the view; null once collected
    svg_image_object_t* owner;   // not owned
};

using svg_shape_object_t = svg_view_object_t<SVGShape>;
using svg_path_object_t = svg_view_object_t<SVGPath>;
using svg_text_object_t = svg_view_object_t<SVGText>;

// ---- Checks -------------------------------------------------------------------------------

svg_image_object_t* check_image_object(lua_State* L)
{
    // Argument 1 must carry the image metatable, or a type error is raised. A released image still
    // passes, which is what lets svg_image_gc reach an object that may already hold null.
    return static_cast<svg_image_object_t*>(luaL_checkudata(L, 1, SVG_IMAGE_TYPE));
}

// Used by the image methods: like check_image_object, but an object whose image its finaliser
// already released raises "Invalid SVG image reference" instead of returning null.
SVGImage* check_image(lua_State* L)
{
    svg_image_object_t* object = check_image_object(L);
    luaL_argcheck(L, object->image != nullptr, 1, "Invalid SVG image reference");
    return object->image;
}

// The check shared by the view types: argument 1 must carry metatable `type`, and both the view
// copy and the owning image must still be present. Either may already be gone when a finaliser
// brings the object back, because the image object's own finaliser can have run first.
template <class View>
View* check_view(lua_State* L, const char* type, const char* invalid_message)
{
    svg_view_object_t<View>* object = static_cast<svg_view_object_t<View>*>(luaL_checkudata(L, 1, type));
    luaL_argcheck(L, object->view != nullptr && object->owner->image != nullptr, 1, invalid_message);
    return object->view;
}

SVGShape* check_shape(lua_State* L)
{
    return check_view<SVGShape>(L, SVG_SHAPE_TYPE, "Invalid SVG shape reference");
}

SVGPath* check_path(lua_State* L)
{
    return check_view<SVGPath>(L, SVG_PATH_TYPE, "Invalid SVG path reference");
}

SVGText* check_text(lua_State* L)
{
    return check_view<SVGText>(L, SVG_TEXT_TYPE, "Invalid SVG text reference");
}

// A number argument stored as a float; beyond the float range it becomes an infinity rather
// than an undefined conversion.
float check_float(lua_State* L, int arg)
{
    double value = luaL_checknumber(L, arg);
    // Converting a double beyond the float range with static_cast is undefined, hence these two
    // tests. Example: 1e39 gives INFINITY and -1e39 gives -INFINITY. Not-a-number fails both tests
    // and is converted as it is.
    if (value > FLT_MAX) {
        return INFINITY;
    }
    if (value < -FLT_MAX) {
        return -INFINITY;
    }
    return static_cast<float>(value);
}

// A 1-based point index (truncated toward zero, as Lua does), turned into a 0-based one.
// Out-of-range indices raise "<method>: Index <index> out of bounds" with the index given.
int check_point_index(lua_State* L, const SVGPath& path, const char* method)
{
    // Example with 4 points: 2.9 truncates to 2 and returns 1, while 0, 5 or -0.5 raise, e.g.
    // "SVGPath.get_point: Index 5 out of bounds". %.14g prints whole numbers without a decimal
    // point.
    double index = std::trunc(luaL_checknumber(L, 2));
    // Written so that not-a-number is out of range too.
    if (!(index >= 1 && index <= path.npts())) {
        char text[32];
        snprintf(text, sizeof text, "%.14g", index);
        luaL_error(L, "%s: Index %s out of bounds", method, text);
    }
    // Here the value lies within 1..npts, so the conversion to int cannot overflow.
    return static_cast<int>(index) - 1;
}

// ---- Wrapping -----------------------------------------------------------------------------

// The image object a view object made from the object at `owner` must keep alive.
svg_image_object_t* owner_image_object(lua_State* L, int owner)
{
    // Each test returns null on a mismatch and leaves the stack as it was. A view object hands
    // back the image object it already keeps, so a view made from another view still anchors to
    // the same image.
    if (void* image = luaL_testudata(L, owner, SVG_IMAGE_TYPE)) {
        return static_cast<svg_image_object_t*>(image);
    }
    if (void* shape = luaL_testudata(L, owner, SVG_SHAPE_TYPE)) {
        return static_cast<svg_shape_object_t*>(shape)->owner;
    }
    if (void* path = luaL_testudata(L, owner, SVG_PATH_TYPE)) {
        return static_cast<svg_path_object_t*>(path)->owner;
    }
    if (void* text = luaL_testudata(L, owner, SVG_TEXT_TYPE)) {
        return static_cast<svg_text_object_t*>(text)->owner;
    }
    // luaL_argerror raises and does not return; the null only satisfies the compiler.
    luaL_argerror(L, owner, "SVG image, shape or path expected");
    return nullptr;
}

template <class View>
int push_view_object(lua_State* L, const View& view, int owner, const char* type)
{
    // Made absolute first, because pushing the new userdata shifts relative indices such as -1.
    owner = lua_absindex(L, owner);
    // Resolved before anything is allocated, so a wrong owner raises without leaving a half-made
    // object behind.
    svg_image_object_t* image_object = owner_image_object(L, owner);
    svg_view_object_t<View>* object =
        static_cast<svg_view_object_t<View>*>(lua_newuserdata(L, sizeof(svg_view_object_t<View>)));
    // Null until the copy exists, so the finaliser and check_view both treat an unfinished object
    // as released.
    object->view = nullptr;
    object->owner = image_object;
    luaL_setmetatable(L, type);
    // For an image owner this is its anchor table. For a shape, path or text owner it is that same
    // table, passed on. lua_setuservalue pops it into the new object.
    lua_getuservalue(L, owner); // the image's anchor table
    lua_setuservalue(L, -2);
    // Attached last, so that a failed allocation leaves an object that __gc can collect.
    object->view = new (std::nothrow) View(view);
    // When this fails, the object, its metatable and its anchor are already in place. luaL_error
    // does not return, and the finaliser later deletes the null view, which does nothing.
    if (!object->view) {
        return luaL_error(L, "not enough memory");
    }
    // The new object is left on top of the stack.
    return 1;
}

template <class View>
int view_gc(lua_State* L, const char* type)
{
    // Forgetting the view after deleting it makes a revived object fail check_view instead of
    // reaching the deleted copy.
    svg_view_object_t<View>* object = static_cast<svg_view_object_t<View>*>(luaL_checkudata(L, 1, type));
    delete object->view;
    object->view = nullptr;
    return 0;
}

// ---- Colours ------------------------------------------------------------------------------

struct color_key_t {
    const char* plain;  // 0..1 scale
    const char* byte;   // 0..255 scale
    double fallback;    // when both are nil
};

// Missing colour channels default to 0 and alpha to 255, so an empty table gives opaque black.
const color_key_t COLOR_KEYS[4] = {
    {"r", "r_byte", 0},
    {"g", "g_byte", 0},
    {"b", "b_byte", 0},
    {"a", "a_byte", 255},
};

// The low 8 bits of the value truncated toward zero, so that values outside 0..255 wrap the
// way an integer's low byte does. Not-a-number and infinities give 0.
unsigned char wrapped_byte(double value)
{
    // Examples: 300 gives 44, -1 gives 255 and 127.9 gives 127.
    double whole = std::trunc(value);
    if (!std::isfinite(whole)) {
        return 0;
    }
    double low = std::fmod(whole, 256.0);
    // fmod keeps the sign of the dividend, so a negative remainder is moved up by 256 into 0..255.
    if (low < 0) {
        low += 256;
    }
    return static_cast<unsigned char>(low);
}

// One component of a colour table at `table`: the plain key on the 0..1 scale, else the
// byte key, else the default.
unsigned char read_color_component(lua_State* L, int table, const color_key_t& key)
{
    // The plain key wins when both keys are set. lua_isnumber also accepts numeric strings.
    // Example: r = 0.5 gives trunc(127.5) = 127, and r = 1 gives 255.
    lua_getfield(L, table, key.plain);
    if (lua_isnumber(L, -1)) {
        double value = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return wrapped_byte(value * 255);
    }
    // A plain key that is neither a number nor nil raises, rather than falling back to the byte
    // key.
    if (!lua_isnil(L, -1)) {
        luaL_error(L, "color component %s should be a number", key.plain);
    }
    lua_pop(L, 1);
    lua_getfield(L, table, key.byte);
    // Example: {g_byte = 128} gives 128 for g, while a table with neither g key gives the fallback
    // of 0.
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return wrapped_byte(key.fallback);
    }
    if (!lua_isnumber(L, -1)) {
        luaL_error(L, "color component %s should be a number", key.byte);
    }
    double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return wrapped_byte(value);
}

// The colour given from argument 2 on: bytes r, g, b and an optional a, or a table.
void check_color(lua_State* L, unsigned char rgba[4])
{
    // Argument 2 alone picks the form. A number there requires numbers at 3 and 4, with 5 optional
    // and opaque when absent or nil, so (255, 0, 0) gives 255, 0, 0, 255.
    if (lua_isnumber(L, 2)) {
        rgba[0] = wrapped_byte(luaL_checknumber(L, 2));
        rgba[1] = wrapped_byte(luaL_checknumber(L, 3));
        rgba[2] = wrapped_byte(luaL_checknumber(L, 4));
        rgba[3] = lua_isnoneornil(L, 5) ? 255 : wrapped_byte(luaL_checknumber(L, 5));
        return;
    }
    if (!lua_istable(L, 2)) {
        luaL_error(L, "Pass color as byte r,g,b,a args or table {r,g,b,a}/{r_byte,g_byte,b_byte,a_byte}");
    }
    // The table at argument 2 is read in r, g, b, a order, and each missing key falls back as
    // COLOR_KEYS says.
    for (int i = 0; i < 4; i++) {
        rgba[i] = read_color_component(L, 2, COLOR_KEYS[i]);
    }
}

// Pushes four numbers; the callers return 4 to hand them all back.
void push_bounds(lua_State* L, float min_x, float min_y, float max_x, float max_y)
{
    lua_pushnumber(L, min_x);
    lua_pushnumber(L, min_y);
    lua_pushnumber(L, max_x);
    lua_pushnumber(L, max_y);
}

// Four integers in 0..255; the count is returned so callers can pass it straight back to Lua.
int push_color(lua_State* L, unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    lua_pushinteger(L, r);
    lua_pushinteger(L, g);
    lua_pushinteger(L, b);
    lua_pushinteger(L, a);
    return 4;
}

// ---- Tavrel.SVGImage ----------------------------------------------------------------------

int svg_image_gc(lua_State* L)
{
    // Uses the unchecked variant, since a revived object may already hold null. Deleting null does
    // nothing, and nulling the pointer makes later method calls raise through check_image.
    svg_image_object_t* object = check_image_object(L);
    delete object->image;
    object->image = nullptr;
    return 0;
}

int svg_image_draw(lua_State* L)
{
    SVGImage* image = check_image(L);
    // Argument 2 must be a context object from the cairo binding. Drawing then follows the context
    // rules described at SVGImage::draw.
    cairo_t* cr = cairo_binding_check_context(L, 2);
    image->draw(cr);
    return 0;
}

int svg_image_get_width(lua_State* L)
{
    lua_pushnumber(L, check_image(L)->width());
    return 1;
}

int svg_image_get_height(lua_State* L)
{
    lua_pushnumber(L, check_image(L)->height());
    return 1;
}

int svg_image_create_shape_refs(lua_State* L)
{
    SVGImage* image = check_image(L);
    // The result is a 1-based array of shape objects in the order shapes() yields them, each
    // anchored through argument 1, the image object. lua_rawseti pops each new object into the
    // table at -2. An image with no shapes gives an empty table.
    lua_newtable(L);
    int index = 1;
    for (SVGImage::shape_iterator it = image->shapes(); it.is_valid(); it.advance()) {
        wrap_svg_shape(L, it.get(), 1);
        lua_rawseti(L, -2, index++);
    }
    return 1;
}

int svg_image_create_text_refs(lua_State* L)
{
    SVGImage* image = check_image(L);
    lua_newtable(L);
    int index = 1;
    // The first call to texts() builds the image's text layout.
    for (SVGImage::text_iterator it = image->texts(); it.is_valid(); it.advance()) {
        push_view_object(L, it.get(), 1, SVG_TEXT_TYPE);
        lua_rawseti(L, -2, index++);
    }
    return 1;
}

// ---- Tavrel.SVGShape ----------------------------------------------------------------------

int svg_shape_gc(lua_State* L)
{
    return view_gc<SVGShape>(L, SVG_SHAPE_TYPE);
}

int svg_shape_id(lua_State* L)
{
    // Pushes nil when the id is null, as lua_pushstring does.
    lua_pushstring(L, check_shape(L)->id());
    return 1;
}

int svg_shape_label(lua_State* L)
{
    lua_pushstring(L, check_shape(L)->label()); // nil when null
    return 1;
}

// A new array of {id = ..., label = ...} for the groups around, outermost first; a group
// without an id or a label leaves that key nil.
void push_ancestors(lua_State* L, const svg_group_t* group)
{
    // The first pass counts the chain so the array can be sized. The second pass fills it from the
    // end, because the walk goes from innermost to outermost. Example: a shape in C, inside B,
    // inside A gives depth 3 and {A, B, C}; no group gives an empty array.
    int depth = 0;
    for (const svg_group_t* g = group; g; g = g->parent) {
        depth++;
    }
    lua_createtable(L, depth, 0);
    int index = depth;
    for (const svg_group_t* g = group; g; g = g->parent) {
        lua_createtable(L, 0, 2);
        lua_pushstring(L, g->id);
        lua_setfield(L, -2, "id");
        lua_pushstring(L, g->label);
        lua_setfield(L, -2, "label");
        lua_rawseti(L, -2, index--);
    }
}

int svg_shape_ancestors(lua_State* L)
{
    push_ancestors(L, check_shape(L)->group());
    return 1;
}

int svg_shape_get_bounds(lua_State* L)
{
    float bounds[4];
    check_shape(L)->get_bounds(&bounds[0], &bounds[1], &bounds[2], &bounds[3]);
    push_bounds(L, bounds[0], bounds[1], bounds[2], bounds[3]);
    return 4;
}

int svg_shape_set_bounds(lua_State* L)
{
    SVGShape* shape = check_shape(L);
    // Arguments 2 to 5 are taken in min_x, min_y, max_x, max_y order and passed on unchanged apart
    // from the float clamping.
    float min_x = check_float(L, 2);
    float min_y = check_float(L, 3);
    float max_x = check_float(L, 4);
    float max_y = check_float(L, 5);
    shape->set_bounds(min_x, min_y, max_x, max_y);
    return 0;
}

int svg_shape_get_opacity(lua_State* L)
{
    lua_pushnumber(L, check_shape(L)->get_opacity());
    return 1;
}

int svg_shape_set_opacity(lua_State* L)
{
    SVGShape* shape = check_shape(L);
    shape->set_opacity(check_float(L, 2));
    return 0;
}

// The paint type named by argument 2; other texts raise "Unrecognized <what> type: '<text>'".
SVGShape::PaintType check_paint_type(lua_State* L, const char* what)
{
    // luaL_error does not return, so the initial value is never handed back for an unrecognised
    // name.
    const char* text = luaL_checkstring(L, 2);
    SVGShape::PaintType type = SVGShape::PAINT_TYPE_NONE;
    if (!SVGShape::paint_type_from_str(text, &type)) {
        luaL_error(L, "Unrecognized %s type: '%s'", what, text);
    }
    return type;
}

int svg_shape_get_fill_type(lua_State* L)
{
    lua_pushstring(L, SVGShape::paint_type_to_str(check_shape(L)->get_fill_type()));
    return 1;
}

int svg_shape_set_fill_type(lua_State* L)
{
    SVGShape* shape = check_shape(L);
    shape->set_fill_type(check_paint_type(L, "fill"));
    return 0;
}

// Returns r, g, b, a as four integers in 0..255.
int svg_shape_get_fill_color_ub(lua_State* L)
{
    unsigned char r, g, b, a;
    check_shape(L)->get_fill_color_ub(&r, &g, &b, &a);
    return push_color(L, r, g, b, a);
}

int svg_shape_set_fill_color(lua_State* L)
{
    SVGShape* shape = check_shape(L);
    unsigned char rgba[4];
    // Accepts either colour form that check_color reads, from argument 2 on.
    check_color(L, rgba);
    shape->set_fill_color_ub(rgba[0], rgba[1], rgba[2], rgba[3]);
    return 0;
}

int svg_shape_get_stroke_type(lua_State* L)
{
    lua_pushstring(L, SVGShape::paint_type_to_str(check_shape(L)->get_stroke_type()));
    return 1;
}

int svg_shape_set_stroke_type(lua_State* L)
{
    SVGShape* shape = check_shape(L);
    shape->set_stroke_type(check_paint_type(L, "stroke"));
    return 0;
}

int svg_shape_get_stroke_color_ub(lua_State* L)
{
    unsigned char r, g, b, a;
    check_shape(L)->get_stroke_color_ub(&r, &g, &b, &a);
    return push_color(L, r, g, b, a);
}

int svg_shape_set_stroke_color(lua_State* L)
{
    SVGShape* shape = check_shape(L);
    unsigned char rgba[4];
    check_color(L, rgba);
    shape->set_stroke_color_ub(rgba[0], rgba[1], rgba[2], rgba[3]);
    return 0;
}

int svg_shape_get_stroke_width(lua_State* L)
{
    lua_pushnumber(L, check_shape(L)->get_stroke_width());
    return 1;
}

int svg_shape_set_stroke_width(lua_State* L)
{
    SVGShape* shape = check_shape(L);
    shape->set_stroke_width(check_float(L, 2));
    return 0;
}

int svg_shape_get_visible(lua_State* L)
{
    lua_pushboolean(L, check_shape(L)->get_visible());
    return 1;
}

int svg_shape_hit_test(lua_State* L)
{
    SVGShape* shape = check_shape(L);
    float x = check_float(L, 2);
    float y = check_float(L, 3);
    lua_pushboolean(L, shape->hit_test(x, y));
    return 1;
}

int svg_shape_create_path_refs(lua_State* L)
{
    // Argument 1 is the shape object. push_view_object follows it to its image object, so every
    // path object shares the image's anchor table.
    SVGShape* shape = check_shape(L);
    lua_newtable(L);
    int index = 1;
    for (SVGShape::path_iterator it = shape->paths(); it.is_valid(); it.advance()) {
        wrap_svg_path(L, it.get(), 1);
        lua_rawseti(L, -2, index++);
    }
    return 1;
}

// ---- Tavrel.SVGPath -----------------------------------------------------------------------

int svg_path_gc(lua_State* L)
{
    return view_gc<SVGPath>(L, SVG_PATH_TYPE);
}

int svg_path_npts(lua_State* L)
{
    // Valid point indices for get_point and set_point run from 1 to this count.
    lua_pushinteger(L, check_path(L)->npts());
    return 1;
}

int svg_path_get_point(lua_State* L)
{
    SVGPath* path = check_path(L);
    int index = check_point_index(L, *path, "SVGPath.get_point");
    float x = 0;
    float y = 0;
    path->get_point(index, &x, &y);
    lua_pushnumber(L, x);
    lua_pushnumber(L, y);
    return 2;
}

int svg_path_set_point(lua_State* L)
{
    SVGPath* path = check_path(L);
    // The index is checked before the coordinates, so a bad index is the error reported first.
    int index = check_point_index(L, *path, "SVGPath.set_point");
    float x = check_float(L, 3);
    float y = check_float(L, 4);
    path->set_point(index, x, y);
    return 0;
}

int svg_path_get_closed(lua_State* L)
{
    lua_pushboolean(L, check_path(L)->get_closed());
    return 1;
}

int svg_path_set_closed(lua_State* L)
{
    SVGPath* path = check_path(L);
    // The argument must be present, but any value is taken by truthiness: only nil and false open
    // the path, so 0 closes it.
    luaL_checkany(L, 2);
    path->set_closed(lua_toboolean(L, 2));
    return 0;
}

int svg_path_get_bounds(lua_State* L)
{
    float bounds[4];
    check_path(L)->get_bounds(&bounds[0], &bounds[1], &bounds[2], &bounds[3]);
    push_bounds(L, bounds[0], bounds[1], bounds[2], bounds[3]);
    return 4;
}

int svg_path_set_bounds(lua_State* L)
{
    SVGPath* path = check_path(L);
    float min_x = check_float(L, 2);
    float min_y = check_float(L, 3);
    float max_x = check_float(L, 4);
    float max_y = check_float(L, 5);
    path->set_bounds(min_x, min_y, max_x, max_y);
    return 0;
}

// ---- Registration -------------------------------------------------------------------------

const luaL_Reg svg_image_methods[] = {
    {"__gc", svg_image_gc},
    {"draw", svg_image_draw},
    {"get_width", svg_image_get_width},
    {"get_height", svg_image_get_height},
    {"create_shape_refs", svg_image_create_shape_refs},
    {"create_text_refs", svg_image_create_text_refs},
    {nullptr, nullptr},
};

// ---- Tavrel.SVGText -----------------------------------------------------------------------

int svg_text_gc(lua_State* L)
{
    return view_gc<SVGText>(L, SVG_TEXT_TYPE);
}

int svg_text_id(lua_State* L)
{
    lua_pushstring(L, check_text(L)->id());
    return 1;
}

int svg_text_label(lua_State* L)
{
    lua_pushstring(L, check_text(L)->label()); // nil when null
    return 1;
}

int svg_text_ancestors(lua_State* L)
{
    push_ancestors(L, check_text(L)->group());
    return 1;
}

int svg_text_get_text(lua_State* L)
{
    // Joins the runs in order into one string; a text with no runs gives the empty string.
    SVGText* text = check_text(L);
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    for (int i = 0; i < text->run_count(); i++) {
        size_t length;
        const char* words = text->run_text(i, &length);
        luaL_addlstring(&buffer, words, length);
    }
    luaL_pushresult(&buffer);
    return 1;
}

int svg_text_set_text(lua_State* L)
{
    SVGText* text = check_text(L);
    size_t length;
    const char* words = luaL_checklstring(L, 2, &length);
    // set_text fills this buffer when it fails. lua_pushstring copies the message onto the Lua
    // stack before luaL_argerror raises, and the buffer is gone once the raise leaves this
    // function.
    char message[TextLayout::MESSAGE_SIZE];
    if (!text->set_text(words, length, message)) {
        return luaL_argerror(L, 2, lua_pushstring(L, message));
    }
    return 0;
}

int svg_text_get_fill_color(lua_State* L)
{
    unsigned char r, g, b, a;
    check_text(L)->get_fill_color_ub(&r, &g, &b, &a);
    return push_color(L, r, g, b, a);
}

int svg_text_set_fill_color(lua_State* L)
{
    SVGText* text = check_text(L);
    unsigned char rgba[4];
    check_color(L, rgba);
    text->set_fill_color_ub(rgba[0], rgba[1], rgba[2], rgba[3]);
    return 0;
}

// min_x, min_y, max_x, max_y of the ink, or nil when there is none to measure.
int svg_text_get_bounds(lua_State* L)
{
    float bounds[4];
    // On failure only a single nil is returned, not four values.
    if (!check_text(L)->get_bounds(&bounds[0], &bounds[1], &bounds[2], &bounds[3])) {
        lua_pushnil(L);
        return 1;
    }
    push_bounds(L, bounds[0], bounds[1], bounds[2], bounds[3]);
    return 4;
}

int svg_text_hit_test(lua_State* L)
{
    SVGText* text = check_text(L);
    float x = check_float(L, 2);
    float y = check_float(L, 3);
    lua_pushboolean(L, text->hit_test(x, y));
    return 1;
}

int svg_text_get_visible(lua_State* L)
{
    lua_pushboolean(L, check_text(L)->get_visible());
    return 1;
}

int svg_text_set_visible(lua_State* L)
{
    SVGText* text = check_text(L);
    // Unlike set_closed, only a real boolean is accepted here.
    luaL_checktype(L, 2, LUA_TBOOLEAN);
    text->set_visible(lua_toboolean(L, 2) != 0);
    return 0;
}

// Since register_type installs these entries on the metatable itself, "__gc" becomes the finaliser
// while the other entries become methods.
const luaL_Reg svg_text_methods[] = {
    {"__gc", svg_text_gc},
    {"id", svg_text_id},
    {"label", svg_text_label},
    {"ancestors", svg_text_ancestors},
    {"get_text", svg_text_get_text},
    {"set_text", svg_text_set_text},
    {"get_fill_color", svg_text_get_fill_color},
    {"set_fill_color", svg_text_set_fill_color},
    {"get_bounds", svg_text_get_bounds},
    {"hit_test", svg_text_hit_test},
    {"get_visible", svg_text_get_visible},
    {"set_visible", svg_text_set_visible},
    {nullptr, nullptr},
};

const luaL_Reg svg_shape_methods[] = {
    {"__gc", svg_shape_gc},
    {"id", svg_shape_id},
    {"label", svg_shape_label},
    {"ancestors", svg_shape_ancestors},
    {"get_bounds", svg_shape_get_bounds},
    {"set_bounds", svg_shape_set_bounds},
    {"get_opacity", svg_shape_get_opacity},
    {"set_opacity", svg_shape_set_opacity},
    {"get_fill_type", svg_shape_get_fill_type},
    {"set_fill_type", svg_shape_set_fill_type},
    {"get_fill_color_ub", svg_shape_get_fill_color_ub},
    {"set_fill_color", svg_shape_set_fill_color},
    {"get_stroke_type", svg_shape_get_stroke_type},
    {"set_stroke_type", svg_shape_set_stroke_type},
    {"get_stroke_color_ub", svg_shape_get_stroke_color_ub},
    {"set_stroke_color", svg_shape_set_stroke_color},
    {"get_stroke_width", svg_shape_get_stroke_width},
    {"set_stroke_width", svg_shape_set_stroke_width},
    {"hit_test", svg_shape_hit_test},
    {"get_visible", svg_shape_get_visible},
    {"create_path_refs", svg_shape_create_path_refs},
    {nullptr, nullptr},
};

const luaL_Reg svg_path_methods[] = {
    {"__gc", svg_path_gc},
    {"npts", svg_path_npts},
    {"get_point", svg_path_get_point},
    {"set_point", svg_path_set_point},
    {"get_closed", svg_path_get_closed},
    {"set_closed", svg_path_set_closed},
    {"get_bounds", svg_path_get_bounds},
    {"set_bounds", svg_path_set_bounds},
    {nullptr, nullptr},
};

// Creates, or reuses, the registry metatable `name` and makes it its own __index so that objects
// find their methods in it. It then installs the methods, __gc included, and leaves the metatable
// on the stack as the one result.
int register_type(lua_State* L, const char* name, const luaL_Reg* methods)
{
    luaL_newmetatable(L, name);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index"); /* metatable.__index = metatable */
    luaL_setfuncs(L, methods, 0);
    return 1;
}

} // namespace

// Each registration must run before objects of that type are made or checked, because
// luaL_setmetatable and luaL_checkudata look the type up by name.
int register_svg_type(lua_State* L)
{
    return register_type(L, SVG_IMAGE_TYPE, svg_image_methods);
}

int register_svg_shape_type(lua_State* L)
{
    return register_type(L, SVG_SHAPE_TYPE, svg_shape_methods);
}

int register_svg_path_type(lua_State* L)
{
    return register_type(L, SVG_PATH_TYPE, svg_path_methods);
}

int register_svg_text_type(lua_State* L)
{
    return register_type(L, SVG_TEXT_TYPE, svg_text_methods);
}

void svg_check_load_options(lua_State* L, int arg, bool* full)
{
    *full = false;
    // An absent or nil argument leaves full false. Otherwise only the key "full" with a boolean
    // value is allowed: {full = true} sets it, {} leaves it false, and {fast = true} raises
    // "unknown option 'fast'".
    if (lua_isnoneornil(L, arg)) {
        return;
    }
    luaL_checktype(L, arg, LUA_TTABLE);
    lua_pushnil(L);
    while (lua_next(L, arg) != 0) {
        // stack: key, value
        if (lua_type(L, -2) != LUA_TSTRING || strcmp(lua_tostring(L, -2), "full") != 0) {
            // The key's type is tested before lua_tostring runs, so a number key is never
            // converted in place, which would break lua_next. luaL_tolstring converts a copy, for
            // the message only.
            const char* key = luaL_tolstring(L, -2, nullptr);
            luaL_argerror(L, arg, lua_pushfstring(L, "unknown option '%s'", key));
        }
        if (!lua_isboolean(L, -1)) {
            luaL_argerror(L, arg, lua_pushfstring(L, "option 'full' should be a boolean, got %s", luaL_typename(L, -1)));
        }
        *full = lua_toboolean(L, -1) != 0;
        // Pops the value and keeps the key for the next lua_next.
        lua_pop(L, 1);
    }
}

int wrap_svg(lua_State* L, SVGImage* image)
{
    // The pointer stays null until the end, so a memory error during setup leaves an object whose
    // finaliser deletes nothing.
    svg_image_object_t* object = static_cast<svg_image_object_t*>(lua_newuserdata(L, sizeof(svg_image_object_t)));
    object->image = nullptr;
    luaL_setmetatable(L, SVG_IMAGE_TYPE);
    // The anchor that the image's shape and path objects share: {image object}.
    lua_createtable(L, 1, 0);
    // lua_pushvalue copies the object, lua_rawseti stores the copy at index 1 and pops it, and
    // lua_setuservalue pops the table into the object. The object and the table then refer to each
    // other, and both are collected together once no view holds the table.
    lua_pushvalue(L, -2);
    lua_rawseti(L, -2, 1);
    lua_setuservalue(L, -2);
    // Last, once nothing can fail any more: until then the image is still the caller's.
    object->image = image;
    // From here the Lua object owns the image, and svg_image_gc deletes it.
    return 1;
}

int wrap_svg_shape(lua_State* L, const SVGShape& shape, int owner)
{
    // `owner` must be the stack index of an image, shape, path or text object.
    return push_view_object(L, shape, owner, SVG_SHAPE_TYPE);
}

int wrap_svg_path(lua_State* L, const SVGPath& path, int owner)
{
    return push_view_object(L, path, owner, SVG_PATH_TYPE);
}
