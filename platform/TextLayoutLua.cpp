// The scripts' text layout type, "Tavrel.TextLayout", and application:create_text_layout.
#include "platform/TextLayoutLua.h"

#include "cairo_binding/cairo_binding.h"
#include "platform/ApplicationLua.h"
#include "platform/TextLayout.h"

#include <lua.hpp>

#include <cmath>

namespace {

// Registry key of the metatable: luaL_newmetatable stores the table under this name and
// luaL_checkudata compares argument 1's metatable with it, so both must use the same string.
const char* const TEXT_LAYOUT_TYPE = "Tavrel.TextLayout";

// The userdata holds a pointer rather than the layout itself. The object can then carry its
// metatable before TextLayout::create runs, and __gc can delete the layout and leave a null
// behind.
struct text_layout_object_t {
    TextLayout* layout; // owned; null until made and once collected
};

// Lists for luaL_checkoption, which needs the final null. set_option casts the position of the
// matched name straight to the setter's parameter type, so the order of each list must follow the
// values its setter expects.
const char* const WRAP_NAMES[] = {"word", "char", "word_char", nullptr};
const char* const ALIGNMENT_NAMES[] = {"left", "center", "right", nullptr};
const char* const ELLIPSIZE_NAMES[] = {"none", "start", "middle", "end", nullptr};
// get_direction also uses resolved_direction() directly as an index here, so that result must lie
// from 0 to 2.
const char* const DIRECTION_NAMES[] = {"auto", "ltr", "rtl", nullptr};

// ---- Checks -------------------------------------------------------------------------------

text_layout_object_t* check_layout_object(lua_State* L)
{
    // Raises unless argument 1 is a userdata with this type's metatable, so a method called with a
    // dot instead of a colon fails here.
    return static_cast<text_layout_object_t*>(luaL_checkudata(L, 1, TEXT_LAYOUT_TYPE));
}

TextLayout* check_layout(lua_State* L)
{
    text_layout_object_t* object = check_layout_object(L);
    // Only a finaliser that keeps the object after the collector released it gets here.
    luaL_argcheck(L, object->layout != nullptr, 1, "attempt to use a released text layout");
    return object->layout;
}

// A length argument: a finite positive number of at most TextLayout::MAX_LENGTH.
double check_length(lua_State* L, int arg, const char* what)
{
    // The negated test also catches not-a-number, for which both comparisons are false: 0, -3,
    // infinity and NaN all raise, while 0.5 goes on to the upper bound.
    double value = luaL_checknumber(L, arg);
    if (!(std::isfinite(value) && value > 0)) {
        luaL_argerror(L, arg, lua_pushfstring(L, "%s must be a finite positive number", what));
    }
    if (value > TextLayout::MAX_LENGTH) {
        luaL_argerror(L, arg, lua_pushfstring(L, "%s must be at most %f", what, TextLayout::MAX_LENGTH));
    }
    return value;
}

// A number in [low, high], which also refuses not-a-number.
double check_range(lua_State* L, int arg, double low, double high, const char* message)
{
    double value = luaL_checknumber(L, arg);
    // With bounds 0 and 10, both 0 and 10 pass and 10.5 raises.
    luaL_argcheck(L, value >= low && value <= high, arg, message);
    return value;
}

// A coordinate of a point that may lie anywhere: far points are moved to the edge of the
// range, which changes no answer.
double check_coordinate(lua_State* L, int arg)
{
    double value = luaL_checknumber(L, arg);
    luaL_argcheck(L, !std::isnan(value), arg, "coordinate is not a number");
    // Infinities pass the NaN test and are clamped like any other far value: 1e300 and infinity
    // both become MAX_LENGTH.
    return std::fmax(-TextLayout::MAX_LENGTH, std::fmin(TextLayout::MAX_LENGTH, value));
}

// A 1-based byte position from 1 to the text's length + 1, at the start of a character;
// returned 0-based.
size_t check_position(lua_State* L, int arg, const TextLayout& layout)
{
    lua_Integer position = luaL_checkinteger(L, arg);
    size_t length = layout.text_length();
    // Length + 1 is allowed so that a caret can sit after the last character. The && tests
    // position >= 1 first, so the cast cannot wrap.
    luaL_argcheck(L, position >= 1 && static_cast<size_t>(position) <= length + 1, arg, "position out of range");
    size_t index = static_cast<size_t>(position - 1);
    // A byte of the form 10xxxxxx continues a UTF-8 sequence. For the two-byte text "é" (0xC3
    // 0xA9), positions 1 and 3 pass and 2 raises. The end index, equal to length, has no byte and
    // is not tested.
    bool continuation = index < length && (static_cast<unsigned char>(layout.text()[index]) & 0xc0) == 0x80;
    luaL_argcheck(L, !continuation, arg, "position is inside a character");
    return index;
}

// The collector sees only the small object; it is told about the memory Pango holds for the
// layout, so that layouts made and dropped in a loop are collected as fast as they are made.
void account_memory(lua_State* L, const TextLayout& layout)
{
    // The step size is given in kilobytes: an estimate of 300000 bytes asks for a step of 292.
    lua_gc(L, LUA_GCSTEP, static_cast<int>(layout.memory_estimate() / 1024));
}

// Sets the text at `arg`, or raises the reason it cannot be laid out.
void set_checked_text(lua_State* L, TextLayout* layout, int arg)
{
    size_t length = 0;
    const char* text = luaL_checklstring(L, arg, &length);
    char message[TextLayout::MESSAGE_SIZE];
    // check_text runs before set_text, so a refused text raises while the layout still holds its
    // previous text; luaL_error does not return.
    if (!layout->check_text(text, length, message)) {
        luaL_error(L, "%s", message);
    }
    layout->set_text(text, length);
    account_memory(L, *layout);
}

// ---- Methods ------------------------------------------------------------------------------

int text_layout_gc(lua_State* L)
{
    // Uses check_layout_object rather than check_layout, so a layout that is already released is
    // accepted. After nulling, a second __gc deletes null, which does nothing, and other methods
    // raise the released-layout error.
    text_layout_object_t* object = check_layout_object(L);
    delete object->layout;
    object->layout = nullptr;
    return 0;
}

int text_layout_set_text(lua_State* L)
{
    set_checked_text(L, check_layout(L), 2);
    return 0;
}

int text_layout_set_markup(lua_State* L)
{
    TextLayout* layout = check_layout(L);
    size_t length = 0;
    const char* markup = luaL_checklstring(L, 2, &length);
    char message[TextLayout::MESSAGE_SIZE];
    // Parsing and setting happen in this one call. The buffer receives the reason when the markup
    // is refused, and memory is accounted only when the markup is accepted.
    if (!layout->set_markup(markup, length, message)) {
        return luaL_error(L, "%s", message);
    }
    account_memory(L, *layout);
    return 0;
}

int text_layout_get_text(lua_State* L)
{
    TextLayout* layout = check_layout(L);
    lua_pushlstring(L, layout->text(), layout->text_length());
    return 1;
}

int text_layout_set_font(lua_State* L)
{
    TextLayout* layout = check_layout(L);
    const char* description = luaL_checkstring(L, 2);
    char message[TextLayout::MESSAGE_SIZE];
    if (!layout->set_font(description, message)) {
        // Raised against argument 2, so the message from set_font is reported on the description.
        return luaL_argerror(L, 2, message);
    }
    return 0;
}

// A setter of a length that nil clears.
int set_length_or_nil(lua_State* L, const char* what, void (TextLayout::*set)(double), void (TextLayout::*clear)())
{
    TextLayout* layout = check_layout(L);
    // lua_isnil is false for a missing argument, so set_width() with nothing after the layout goes
    // on to check_length and raises, while set_width(nil) clears.
    if (lua_isnil(L, 2)) {
        (layout->*clear)();
    } else {
        (layout->*set)(check_length(L, 2, what));
    }
    return 0;
}

// A setter of one of the names in `names`, handed on as its position in the list.
template <typename T>
int set_option(lua_State* L, const char* const names[], void (TextLayout::*set)(T))
{
    // With no default the name is required and any other string raises. The setter receives the
    // 0-based index of the match, for example 1 for "center" in ALIGNMENT_NAMES.
    TextLayout* layout = check_layout(L);
    (layout->*set)(static_cast<T>(luaL_checkoption(L, 2, nullptr, names)));
    return 0;
}

int text_layout_set_width(lua_State* L)
{
    return set_length_or_nil(L, "width", &TextLayout::set_width, &TextLayout::clear_width);
}

int text_layout_set_height(lua_State* L)
{
    return set_length_or_nil(L, "height", &TextLayout::set_height, &TextLayout::clear_height);
}

int text_layout_set_wrap(lua_State* L)
{
    return set_option(L, WRAP_NAMES, &TextLayout::set_wrap);
}

int text_layout_set_alignment(lua_State* L)
{
    return set_option(L, ALIGNMENT_NAMES, &TextLayout::set_alignment);
}

int text_layout_set_justify(lua_State* L)
{
    TextLayout* layout = check_layout(L);
    // Only a real boolean is accepted; nil, 0 or a string raise instead of being read for
    // truthiness by lua_toboolean.
    luaL_checktype(L, 2, LUA_TBOOLEAN);
    layout->set_justify(lua_toboolean(L, 2));
    return 0;
}

int text_layout_set_ellipsize(lua_State* L)
{
    return set_option(L, ELLIPSIZE_NAMES, &TextLayout::set_ellipsize);
}

int text_layout_set_line_spacing(lua_State* L)
{
    TextLayout* layout = check_layout(L);
    // The message spells the bounds out, so it has to change together with MAX_LINE_SPACING.
    layout->set_line_spacing(check_range(L, 2, 0, TextLayout::MAX_LINE_SPACING,
                                         "line spacing must be a factor from 0 to 10"));
    return 0;
}

int text_layout_set_indent(lua_State* L)
{
    TextLayout* layout = check_layout(L);
    // Unlike a length, an indent may be zero or negative. The message gives MAX_LENGTH in figures,
    // so the two must stay in step.
    layout->set_indent(check_range(L, 2, -TextLayout::MAX_LENGTH, TextLayout::MAX_LENGTH,
                                   "indent must be a finite number of at most 1000000 either way"));
    return 0;
}

int text_layout_set_direction(lua_State* L)
{
    return set_option(L, DIRECTION_NAMES, &TextLayout::set_direction);
}

int text_layout_get_direction(lua_State* L)
{
    lua_pushstring(L, DIRECTION_NAMES[check_layout(L)->resolved_direction()]);
    return 1;
}

int text_layout_get_size(lua_State* L)
{
    double width = 0;
    double height = 0;
    check_layout(L)->get_size(&width, &height);
    lua_pushnumber(L, width);
    lua_pushnumber(L, height);
    return 2;
}

int text_layout_get_ink_extents(lua_State* L)
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    check_layout(L)->get_ink_extents(&x, &y, &width, &height);
    lua_pushnumber(L, x);
    lua_pushnumber(L, y);
    lua_pushnumber(L, width);
    lua_pushnumber(L, height);
    return 4;
}

int text_layout_get_baseline(lua_State* L)
{
    lua_pushnumber(L, check_layout(L)->baseline());
    return 1;
}

int text_layout_get_line_count(lua_State* L)
{
    lua_pushinteger(L, check_layout(L)->line_count());
    return 1;
}

int text_layout_index_at(lua_State* L)
{
    TextLayout* layout = check_layout(L);
    double x = check_coordinate(L, 2);
    double y = check_coordinate(L, 3);
    size_t index = 0;
    size_t caret = 0;
    // index_at answers with 0-based byte offsets, and both are returned 1-based to match
    // cursor_at's positions, so a hit on the first character gives 1. The results come in the
    // order index, inside flag, caret.
    bool inside = layout->index_at(x, y, &index, &caret);
    lua_pushinteger(L, static_cast<lua_Integer>(index + 1));
    lua_pushboolean(L, inside);
    lua_pushinteger(L, static_cast<lua_Integer>(caret + 1));
    return 3;
}

int text_layout_cursor_at(lua_State* L)
{
    TextLayout* layout = check_layout(L);
    // The position is confirmed to be the start of a character before the layout sees it, and is
    // then passed 0-based.
    size_t index = check_position(L, 2, *layout);
    double x = 0;
    double y = 0;
    double height = 0;
    layout->cursor_at(index, &x, &y, &height);
    lua_pushnumber(L, x);
    lua_pushnumber(L, y);
    lua_pushnumber(L, height);
    return 3;
}

// The context at argument 2, moved to the point at arguments 3 and 4 when the call gives one.
cairo_t* check_context_at_point(lua_State* L)
{
    cairo_t* cr = cairo_binding_check_context(L, 2);
    // With three or more arguments both coordinates are required: draw(cr, 10) raises for argument
    // 4. draw(cr) leaves the context's current point as it is.
    if (lua_gettop(L) >= 3) {
        double x = luaL_checknumber(L, 3);
        double y = luaL_checknumber(L, 4);
        cairo_move_to(cr, x, y);
    }
    return cr;
}

int text_layout_draw(lua_State* L)
{
    TextLayout* layout = check_layout(L);
    layout->draw(check_context_at_point(L));
    return 0;
}

int text_layout_add_to_path(lua_State* L)
{
    TextLayout* layout = check_layout(L);
    layout->add_to_path(check_context_at_point(L));
    return 0;
}

// ---- Registration -------------------------------------------------------------------------

const luaL_Reg text_layout_methods[] = {
    {"__gc", text_layout_gc},
    {"set_text", text_layout_set_text},
    {"set_markup", text_layout_set_markup},
    {"get_text", text_layout_get_text},
    {"set_font", text_layout_set_font},
    {"set_width", text_layout_set_width},
    {"set_height", text_layout_set_height},
    {"set_wrap", text_layout_set_wrap},
    {"set_alignment", text_layout_set_alignment},
    {"set_justify", text_layout_set_justify},
    {"set_ellipsize", text_layout_set_ellipsize},
    {"set_line_spacing", text_layout_set_line_spacing},
    {"set_indent", text_layout_set_indent},
    {"set_direction", text_layout_set_direction},
    {"get_direction", text_layout_get_direction},
    {"get_size", text_layout_get_size},
    {"get_ink_extents", text_layout_get_ink_extents},
    {"get_baseline", text_layout_get_baseline},
    {"get_line_count", text_layout_get_line_count},
    {"index_at", text_layout_index_at},
    {"cursor_at", text_layout_cursor_at},
    {"draw", text_layout_draw},
    {"add_to_path", text_layout_add_to_path},
    {nullptr, nullptr},
};

} // namespace

int register_text_layout_type(lua_State* L)
{
    // luaL_newmetatable makes the table in the registry, or pushes the existing one if the name is
    // already taken; the fields below are set in either case.
    luaL_newmetatable(L, TEXT_LAYOUT_TYPE);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index"); /* metatable.__index = metatable */
    luaL_setfuncs(L, text_layout_methods, 0);
    return 1;
}

int application_create_text_layout(lua_State* L)
{
    // The optional text is checked before anything is allocated, so a bad text raises with nothing
    // to free.
    check_application(L);
    bool has_text = lua_gettop(L) >= 2;
    if (has_text) {
        luaL_checkstring(L, 2);
    }
    // The object exists before the layout, so that no error can strand the layout.
    text_layout_object_t* object =
        static_cast<text_layout_object_t*>(lua_newuserdata(L, sizeof(text_layout_object_t)));
    // Nulled before the metatable is set, because from then on __gc may run on this object and
    // must find nothing to delete if create fails.
    object->layout = nullptr;
    luaL_setmetatable(L, TEXT_LAYOUT_TYPE);
    // A null result means no layout could be made. The error leaves the object to be collected
    // with a null pointer.
    object->layout = TextLayout::create();
    if (!object->layout) {
        return luaL_error(L, "text layouts are not available on this machine");
    }
    account_memory(L, *object->layout);
    if (has_text) {
        // A refused text raises after the layout belongs to the object, so __gc still frees it.
        set_checked_text(L, object->layout, 2);
    }
    return 1;
}
