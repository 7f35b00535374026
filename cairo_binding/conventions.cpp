// Conventions shared by every file of the Cairo binding.
#include "cairo_binding/conventions.h"

#include "app/log.h"

#include <climits>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// Object kinds

const char CONTEXT_KEY[] = "6404c570-6711-11dd-b66f-00e081225ce5";
const char FONT_FACE_KEY[] = "ee272774-6a1e-11dd-86de-00e081225ce5";
const char SCALED_FONT_KEY[] = "b8012f94-98b0-11dd-b174-00e081225ce5";
const char FONT_OPTIONS_KEY[] = "8ae95550-9887-11dd-922a-00e081225ce5";
const char MATRIX_KEY[] = "6e2f4c64-6711-11dd-acfc-00e081225ce5";
const char PATH_KEY[] = "6d83bf34-6711-11dd-b4c2-00e081225ce5";
const char PATTERN_KEY[] = "6dd49a26-6711-11dd-88fd-00e081225ce5";
const char SURFACE_KEY[] = "6d31a064-6711-11dd-bdd8-00e081225ce5";

namespace {

// The methods of each kind carry two upvalues: the kind's metatable and the address of its key
// (a light userdata). A check of that kind inside one of them compares the object's metatable
// with the first and looks nothing up; the second proves that the first is the metatable of
// the kind asked for, whatever function the check runs in.
const int METATABLE_UPVALUE = 1;
const int KEY_UPVALUE = 2;

// Pushes the metatable of kind `key`, found by the key's address; nil when there is none.
void push_metatable(lua_State* L, const char* key)
{
    // lua_rawgetp keys the registry by the key array's address, not its text. Two kinds whose keys
    // held the same text would still get separate entries, and the raw access bypasses any
    // registry metamethods.
    lua_rawgetp(L, LUA_REGISTRYINDEX, key);
}

// True when the value at `index` has the metatable of kind `key`. Only inside a C function that
// Lua called may `in_call` be true: outside one there are no upvalues to read.
bool has_metatable(lua_State* L, int index, const char* key, bool in_call)
{
    // lua_getmetatable pushes nothing when the value has no metatable, so this early return leaves
    // the stack unchanged.
    if (!lua_getmetatable(L, index)) {
        return false;
    }
    bool same;
    // The quick path applies only when the running function's key upvalue is this very key,
    // meaning its first upvalue is this kind's metatable. When a method of another kind checks
    // this kind, the key upvalue differs and the registry lookup below is used instead.
    if (in_call && lua_touserdata(L, lua_upvalueindex(KEY_UPVALUE)) == key) {
        // Comparing the two tables' addresses gives the same answer as a raw equality test,
        // without copying the upvalue onto the stack.
        same = lua_topointer(L, -1) == lua_topointer(L, lua_upvalueindex(METATABLE_UPVALUE));
        // Only the object's metatable was pushed on this path, so one pop restores the stack.
        lua_pop(L, 1);
    } else {
        push_metatable(L, key);
        same = lua_rawequal(L, -1, -2);
        // Pops both the registry's metatable and the object's metatable.
        lua_pop(L, 2);
    }
    return same;
}

} // namespace

// Creates the kind's metatable on the first call and returns true; later calls return false and
// leave the table as it was. Either way the stack ends where it started, and the registry holds
// the metatable under the key's address as well as under its text. Every method gets the metatable
// and the key's address as upvalues 1 and 2, which is what the quick path in has_metatable relies
// on.
bool register_metatable(lua_State* L, const char* key, const char* name, const luaL_Reg* methods)
{
    // luaL_newmetatable returns 0 and pushes the existing table when one is already registered
    // under the key's text.
    bool created = luaL_newmetatable(L, key) != 0;
    lua_pushvalue(L, -1);
    // This address entry is written even on a repeat call, so push_metatable finds a table
    // whenever luaL_newmetatable found one.
    lua_rawsetp(L, LUA_REGISTRYINDEX, key); /* registry[key address] = metatable */
    if (!created) {
        lua_pop(L, 1);
        return false;
    }
    lua_pushstring(L, name);
    lua_setfield(L, -2, "_NAME");
    lua_pushvalue(L, -1);
    lua_pushlightuserdata(L, const_cast<char*>(key));
    // Stack here: metatable, its copy, key address. luaL_setfuncs stores the methods in the lowest
    // of the three and pops the other two as shared upvalues, in the order METATABLE_UPVALUE then
    // KEY_UPVALUE.
    luaL_setfuncs(L, methods, 2); /* upvalues: METATABLE_UPVALUE, KEY_UPVALUE */
    lua_pushvalue(L, -1);
    // With __index pointing at itself, a method call on an object such as obj:method() finds the
    // function in the metatable.
    lua_setfield(L, -2, "__index"); /* metatable.__index = metatable */
    lua_pop(L, 1);
    return true;
}

// Meant for functions registered through register_metatable, whose upvalues the quick test reads.
// If the quick test fails, luaL_checkudata repeats the check through the key's text and raises the
// standard argument error when that also fails.
void* check_object(lua_State* L, int index, const char* key)
{
    void* object = lua_touserdata(L, index);
    if (object != nullptr && has_metatable(L, index, key, true)) {
        return object;
    }
    return luaL_checkudata(L, index, key);
}

// Same check as check_object, but never reads upvalues. It fits any C function, including ones
// whose upvalues mean something else, at the cost of a registry lookup.
void* check_object_anywhere(lua_State* L, int index, const char* key)
{
    void* object = lua_touserdata(L, index);
    if (object != nullptr && has_metatable(L, index, key, false)) {
        return object;
    }
    return luaL_checkudata(L, index, key);
}

// Like check_object, but a value of the wrong kind yields nullptr from luaL_testudata instead of
// an error.
void* test_object(lua_State* L, int index, const char* key)
{
    void* object = lua_touserdata(L, index);
    if (object != nullptr && has_metatable(L, index, key, true)) {
        return object;
    }
    return luaL_testudata(L, index, key);
}

// Leaves the new userdata on the stack top. The block is zero-filled before the caller sees it, so
// every field starts at zero or null. The kind must already be registered through
// register_metatable, since the metatable comes from the registry by the key's address.
void* new_object(lua_State* L, size_t size, const char* key)
{
    void* object = lua_newuserdata(L, size);
    memset(object, 0, size);
    push_metatable(L, key);
    tavrel_assert_log(lua_istable(L, -1), "Cairo object made before the module was opened: %s", key);
    // lua_setmetatable pops the metatable, leaving only the userdata pushed by this call.
    lua_setmetatable(L, -2);
    return object;
}

// Reads the _NAME that register_metatable stored to say which kind was released, falling back to a
// generic name. luaL_error never returns, so the values pushed here are never popped. The int
// return lets callers write `return raise_released(L, i);`.
int raise_released(lua_State* L, int index)
{
    const char* name = "cairo object";
    if (lua_getmetatable(L, index)) {
        lua_getfield(L, -1, "_NAME");
        if (lua_type(L, -1) == LUA_TSTRING) {
            name = lua_tostring(L, -1);
        }
    }
    return luaL_error(L, "attempt to use a released %s", name);
}

// ---------------------------------------------------------------------------------------------
// Numbers

bool is_number(lua_State* L, int index)
{
    // Tests the type exactly, so a numeric string such as "12" is rejected, unlike lua_isnumber.
    return lua_type(L, index) == LUA_TNUMBER;
}

bool is_given(lua_State* L, int index)
{
    return !lua_isnoneornil(L, index);
}

// Clamps rather than raising on out-of-range integers; for example, 2^40 becomes INT_MAX and -2^40
// becomes INT_MIN.
int check_int(lua_State* L, int arg)
{
    lua_Integer value = luaL_checkinteger(L, arg);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

// Truncates toward zero (3.7 gives 3) and maps negatives to 0. Because ULONG_MAX rounds up when
// converted to double, the >= test catches every value the cast below could not represent; 1e30,
// for example, gives ULONG_MAX.
unsigned long to_glyph_index(double value)
{
    // Written so that NaN lands on 0: every comparison with it is false.
    if (!(value > 0)) {
        return 0;
    }
    if (value >= static_cast<double>(ULONG_MAX)) {
        return ULONG_MAX;
    }
    return static_cast<unsigned long>(value);
}

int to_int(double value)
{
    // NaN is the only value not equal to itself, so NaN maps to 0.
    if (value != value) {
        return 0;
    }
    // INT_MAX and INT_MIN are exact in a double, so the clamps are exact. In-range values truncate
    // toward zero, for example -2.5 gives -2.
    if (value >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    if (value <= static_cast<double>(INT_MIN)) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

// ---------------------------------------------------------------------------------------------
// Enumerations

namespace {

// Each NAMES array is nullptr-terminated for luaL_checkoption, and its matching VALUES array lists
// the cairo constants in the same order. Entry i of one pairs with entry i of the other, so a name
// added to one needs its value added at the same position in the other.
const char* const OPERATOR_NAMES[] = {
    "clear", "source", "over", "in", "out", "atop", "dest", "dest-over", "dest-in", "dest-out",
    "dest-atop", "xor", "add", "saturate", nullptr,
};
const int OPERATOR_VALUES[] = {
    CAIRO_OPERATOR_CLEAR, CAIRO_OPERATOR_SOURCE, CAIRO_OPERATOR_OVER, CAIRO_OPERATOR_IN,
    CAIRO_OPERATOR_OUT, CAIRO_OPERATOR_ATOP, CAIRO_OPERATOR_DEST, CAIRO_OPERATOR_DEST_OVER,
    CAIRO_OPERATOR_DEST_IN, CAIRO_OPERATOR_DEST_OUT, CAIRO_OPERATOR_DEST_ATOP, CAIRO_OPERATOR_XOR,
    CAIRO_OPERATOR_ADD, CAIRO_OPERATOR_SATURATE,
};

const char* const FORMAT_NAMES[] = {"argb32", "rgb24", "a8", "a1", nullptr};
const int FORMAT_VALUES[] = {
    CAIRO_FORMAT_ARGB32, CAIRO_FORMAT_RGB24, CAIRO_FORMAT_A8, CAIRO_FORMAT_A1,
};

const char* const CONTENT_NAMES[] = {"color", "alpha", "color-alpha", nullptr};
const int CONTENT_VALUES[] = {CAIRO_CONTENT_COLOR, CAIRO_CONTENT_ALPHA, CAIRO_CONTENT_COLOR_ALPHA};

const char* const LINE_CAP_NAMES[] = {"butt", "round", "square", nullptr};
const int LINE_CAP_VALUES[] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_SQUARE};

const char* const LINE_JOIN_NAMES[] = {"miter", "round", "bevel", nullptr};
const int LINE_JOIN_VALUES[] = {
    CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_ROUND, CAIRO_LINE_JOIN_BEVEL,
};

const char* const FILL_RULE_NAMES[] = {"winding", "even-odd", nullptr};
const int FILL_RULE_VALUES[] = {CAIRO_FILL_RULE_WINDING, CAIRO_FILL_RULE_EVEN_ODD};

const char* const ANTIALIAS_NAMES[] = {"default", "none", "gray", "subpixel", nullptr};
const int ANTIALIAS_VALUES[] = {
    CAIRO_ANTIALIAS_DEFAULT, CAIRO_ANTIALIAS_NONE, CAIRO_ANTIALIAS_GRAY, CAIRO_ANTIALIAS_SUBPIXEL,
};

const char* const SUBPIXEL_ORDER_NAMES[] = {"default", "rgb", "bgr", "vrgb", "vbgr", nullptr};
const int SUBPIXEL_ORDER_VALUES[] = {
    CAIRO_SUBPIXEL_ORDER_DEFAULT, CAIRO_SUBPIXEL_ORDER_RGB, CAIRO_SUBPIXEL_ORDER_BGR,
    CAIRO_SUBPIXEL_ORDER_VRGB, CAIRO_SUBPIXEL_ORDER_VBGR,
};

const char* const HINT_STYLE_NAMES[] = {"default", "none", "slight", "medium", "full", nullptr};
const int HINT_STYLE_VALUES[] = {
    CAIRO_HINT_STYLE_DEFAULT, CAIRO_HINT_STYLE_NONE, CAIRO_HINT_STYLE_SLIGHT,
    CAIRO_HINT_STYLE_MEDIUM, CAIRO_HINT_STYLE_FULL,
};

const char* const HINT_METRICS_NAMES[] = {"default", "off", "on", nullptr};
const int HINT_METRICS_VALUES[] = {
    CAIRO_HINT_METRICS_DEFAULT, CAIRO_HINT_METRICS_OFF, CAIRO_HINT_METRICS_ON,
};

const char* const EXTEND_NAMES[] = {"none", "repeat", "reflect", "pad", nullptr};
const int EXTEND_VALUES[] = {
    CAIRO_EXTEND_NONE, CAIRO_EXTEND_REPEAT, CAIRO_EXTEND_REFLECT, CAIRO_EXTEND_PAD,
};

const char* const FILTER_NAMES[] = {
    "fast", "good", "best", "nearest", "bilinear", "gaussian", nullptr,
};
const int FILTER_VALUES[] = {
    CAIRO_FILTER_FAST, CAIRO_FILTER_GOOD, CAIRO_FILTER_BEST, CAIRO_FILTER_NEAREST,
    CAIRO_FILTER_BILINEAR, CAIRO_FILTER_GAUSSIAN,
};

const char* const FONT_SLANT_NAMES[] = {"normal", "italic", "oblique", nullptr};
const int FONT_SLANT_VALUES[] = {
    CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_SLANT_ITALIC, CAIRO_FONT_SLANT_OBLIQUE,
};

const char* const FONT_WEIGHT_NAMES[] = {"normal", "bold", nullptr};
const int FONT_WEIGHT_VALUES[] = {CAIRO_FONT_WEIGHT_NORMAL, CAIRO_FONT_WEIGHT_BOLD};

const char* const SURFACE_TYPE_NAMES[] = {
    "image", "pdf", "ps", "xlib", "xcb", "glitz", "quartz", "win32", "beos", "directfb", "svg",
    "os2", "win32-printing", "quartz-image", nullptr,
};
const int SURFACE_TYPE_VALUES[] = {
    CAIRO_SURFACE_TYPE_IMAGE, CAIRO_SURFACE_TYPE_PDF, CAIRO_SURFACE_TYPE_PS,
    CAIRO_SURFACE_TYPE_XLIB, CAIRO_SURFACE_TYPE_XCB, CAIRO_SURFACE_TYPE_GLITZ,
    CAIRO_SURFACE_TYPE_QUARTZ, CAIRO_SURFACE_TYPE_WIN32, CAIRO_SURFACE_TYPE_BEOS,
    CAIRO_SURFACE_TYPE_DIRECTFB, CAIRO_SURFACE_TYPE_SVG, CAIRO_SURFACE_TYPE_OS2,
    CAIRO_SURFACE_TYPE_WIN32_PRINTING, CAIRO_SURFACE_TYPE_QUARTZ_IMAGE,
};

const char* const PATTERN_TYPE_NAMES[] = {"solid", "surface", "linear", "radial", nullptr};
const int PATTERN_TYPE_VALUES[] = {
    CAIRO_PATTERN_TYPE_SOLID, CAIRO_PATTERN_TYPE_SURFACE, CAIRO_PATTERN_TYPE_LINEAR,
    CAIRO_PATTERN_TYPE_RADIAL,
};

const char* const FONT_TYPE_NAMES[] = {"toy", "ft", "win32", "quartz", "user", nullptr};
const int FONT_TYPE_VALUES[] = {
    CAIRO_FONT_TYPE_TOY, CAIRO_FONT_TYPE_FT, CAIRO_FONT_TYPE_WIN32, CAIRO_FONT_TYPE_QUARTZ,
    CAIRO_FONT_TYPE_USER,
};

const char* const PATH_DATA_TYPE_NAMES[] = {
    "move-to", "line-to", "curve-to", "close-path", nullptr,
};
const int PATH_DATA_TYPE_VALUES[] = {
    CAIRO_PATH_MOVE_TO, CAIRO_PATH_LINE_TO, CAIRO_PATH_CURVE_TO, CAIRO_PATH_CLOSE_PATH,
};

} // namespace

// Each table pairs a names array with its values array from above; the lookups below index values
// by a name's position.
const enum_table_t OPERATOR_ENUM = make_enum_table(OPERATOR_NAMES, OPERATOR_VALUES);
const enum_table_t FORMAT_ENUM = make_enum_table(FORMAT_NAMES, FORMAT_VALUES);
const enum_table_t CONTENT_ENUM = make_enum_table(CONTENT_NAMES, CONTENT_VALUES);
const enum_table_t LINE_CAP_ENUM = make_enum_table(LINE_CAP_NAMES, LINE_CAP_VALUES);
const enum_table_t LINE_JOIN_ENUM = make_enum_table(LINE_JOIN_NAMES, LINE_JOIN_VALUES);
const enum_table_t FILL_RULE_ENUM = make_enum_table(FILL_RULE_NAMES, FILL_RULE_VALUES);
const enum_table_t ANTIALIAS_ENUM = make_enum_table(ANTIALIAS_NAMES, ANTIALIAS_VALUES);
const enum_table_t SUBPIXEL_ORDER_ENUM =
    make_enum_table(SUBPIXEL_ORDER_NAMES, SUBPIXEL_ORDER_VALUES);
const enum_table_t HINT_STYLE_ENUM = make_enum_table(HINT_STYLE_NAMES, HINT_STYLE_VALUES);
const enum_table_t HINT_METRICS_ENUM = make_enum_table(HINT_METRICS_NAMES, HINT_METRICS_VALUES);
const enum_table_t EXTEND_ENUM = make_enum_table(EXTEND_NAMES, EXTEND_VALUES);
const enum_table_t FILTER_ENUM = make_enum_table(FILTER_NAMES, FILTER_VALUES);
const enum_table_t FONT_SLANT_ENUM = make_enum_table(FONT_SLANT_NAMES, FONT_SLANT_VALUES);
const enum_table_t FONT_WEIGHT_ENUM = make_enum_table(FONT_WEIGHT_NAMES, FONT_WEIGHT_VALUES);
const enum_table_t SURFACE_TYPE_ENUM = make_enum_table(SURFACE_TYPE_NAMES, SURFACE_TYPE_VALUES);
const enum_table_t PATTERN_TYPE_ENUM = make_enum_table(PATTERN_TYPE_NAMES, PATTERN_TYPE_VALUES);
const enum_table_t FONT_TYPE_ENUM = make_enum_table(FONT_TYPE_NAMES, FONT_TYPE_VALUES);
const enum_table_t PATH_DATA_TYPE_ENUM =
    make_enum_table(PATH_DATA_TYPE_NAMES, PATH_DATA_TYPE_VALUES);

// A nullptr default makes the argument required. An unknown string raises luaL_checkoption's
// "invalid option" error, and a known one, such as "xor" at position 11, selects values[11].
int check_enum_value(lua_State* L, int arg, const enum_table_t& table)
{
    return table.values[luaL_checkoption(L, arg, nullptr, table.names)];
}

// Finds the first name whose value matches by linear search and returns the count of values
// pushed. A value with no name pushes nothing and returns 0.
int push_enum_value(lua_State* L, const enum_table_t& table, int value)
{
    for (int i = 0; table.names[i] != nullptr; ++i) {
        if (table.values[i] == value) {
            lua_pushstring(L, table.names[i]);
            return 1;
        }
    }
    return 0;
}

// Accepts a boolean as shorthand: true gives CAIRO_ANTIALIAS_DEFAULT and false gives
// CAIRO_ANTIALIAS_NONE. Any other value must be one of the antialias names.
cairo_antialias_t check_antialias(lua_State* L, int arg)
{
    if (lua_isboolean(L, arg)) {
        return lua_toboolean(L, arg) ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE;
    }
    return check_enum<cairo_antialias_t>(L, arg, ANTIALIAS_ENUM);
}

// ---------------------------------------------------------------------------------------------
// Matrices

namespace {

// Table entries 1 to 6 in order.
double cairo_matrix_t::* const MATRIX_ENTRIES[] = {
    &cairo_matrix_t::xx, &cairo_matrix_t::yx, &cairo_matrix_t::xy,
    &cairo_matrix_t::yy, &cairo_matrix_t::x0, &cairo_matrix_t::y0,
};

} // namespace

// Builds a six-entry array table. luaL_setmetatable looks up the metatable by MATRIX_KEY's text,
// so the matrix kind must already have been registered.
void push_matrix(lua_State* L, const cairo_matrix_t* matrix)
{
    lua_createtable(L, 6, 0);
    store_matrix(L, -1, matrix);
    luaL_setmetatable(L, MATRIX_KEY);
}

// Reads entries 1 to 6 raw, so metamethods are ignored, and each must be of number type. Their
// order (xx, yx, xy, yy, x0, y0) matches cairo_matrix_init's arguments. On an error, the entries
// before the bad one have already been written into `matrix`.
void check_matrix(lua_State* L, int arg, cairo_matrix_t* matrix)
{
    luaL_checktype(L, arg, LUA_TTABLE);
    for (int i = 0; i < 6; ++i) {
        lua_rawgeti(L, arg, i + 1);
        if (!is_number(L, -1)) {
            luaL_error(L, "value %d in matrix isn't a number", i + 1);
        }
        matrix->*MATRIX_ENTRIES[i] = lua_tonumber(L, -1);
        lua_pop(L, 1);
    }
}

void store_matrix(lua_State* L, int index, const cairo_matrix_t* matrix)
{
    // Made absolute because each push below would shift a negative index such as -1.
    index = lua_absindex(L, index);
    for (int i = 0; i < 6; ++i) {
        lua_pushnumber(L, matrix->*MATRIX_ENTRIES[i]);
        lua_rawseti(L, index, i + 1);
    }
}

// ---------------------------------------------------------------------------------------------
// Extents

namespace {

struct text_extents_field_t {
    const char* name;
    double cairo_text_extents_t::*member;
};

// Field names and order shared by push_text_extents and check_text_extents, so a table produced by
// one reads back in the other.
const text_extents_field_t TEXT_EXTENTS_FIELDS[] = {
    {"x_bearing", &cairo_text_extents_t::x_bearing},
    {"y_bearing", &cairo_text_extents_t::y_bearing},
    {"width", &cairo_text_extents_t::width},
    {"height", &cairo_text_extents_t::height},
    {"x_advance", &cairo_text_extents_t::x_advance},
    {"y_advance", &cairo_text_extents_t::y_advance},
};

struct font_extents_field_t {
    const char* name;
    double cairo_font_extents_t::*member;
};

const font_extents_field_t FONT_EXTENTS_FIELDS[] = {
    {"ascent", &cairo_font_extents_t::ascent},
    {"descent", &cairo_font_extents_t::descent},
    {"height", &cairo_font_extents_t::height},
    {"max_x_advance", &cairo_font_extents_t::max_x_advance},
    {"max_y_advance", &cairo_font_extents_t::max_y_advance},
};

// Reads the number in field `name` of the table at `index`; raises `message` (with the name)
// when it is not a number.
double check_number_field(lua_State* L, int index, const char* name, const char* message)
{
    // lua_getfield is not raw, so an __index metamethod on the table can supply a field.
    lua_getfield(L, index, name);
    if (!is_number(L, -1)) {
        // `message` must contain one %s, which receives the field name.
        luaL_error(L, message, name);
    }
    double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
}

} // namespace

void push_text_extents(lua_State* L, const cairo_text_extents_t* extents)
{
    lua_createtable(L, 0, 6);
    for (const text_extents_field_t& field : TEXT_EXTENTS_FIELDS) {
        lua_pushnumber(L, extents->*field.member);
        lua_setfield(L, -2, field.name);
    }
}

void push_font_extents(lua_State* L, const cairo_font_extents_t* extents)
{
    lua_createtable(L, 0, 5);
    for (const font_extents_field_t& field : FONT_EXTENTS_FIELDS) {
        lua_pushnumber(L, extents->*field.member);
        lua_setfield(L, -2, field.name);
    }
}

void check_text_extents(lua_State* L, int index, cairo_text_extents_t* extents)
{
    // Made absolute because check_number_field pushes a value before reading with this index.
    index = lua_absindex(L, index);
    for (const text_extents_field_t& field : TEXT_EXTENTS_FIELDS) {
        extents->*field.member =
            check_number_field(L, index, field.name, "text extents entry '%s' must be a number");
    }
}

void check_font_extents(lua_State* L, int index, cairo_font_extents_t* extents)
{
    index = lua_absindex(L, index);
    for (const font_extents_field_t& field : FONT_EXTENTS_FIELDS) {
        extents->*field.member =
            check_number_field(L, index, field.name, "font extents entry '%s' must be a number");
    }
}

// ---------------------------------------------------------------------------------------------
// Glyph and cluster lists
//
// Every entry is checked before the array is allocated, so an error never strands it.

namespace {

// The raw length of the list at `arg` as a count cairo takes.
int list_length(lua_State* L, int arg)
{
    // lua_rawlen ignores __len, and on a table with holes it returns one of its borders, as Lua
    // defines.
    size_t length = lua_rawlen(L, arg);
    luaL_argcheck(L, length <= INT_MAX, arg, "list too long");
    return static_cast<int>(length);
}

// Pushes entry `i` of the list at `list`, which must be a table of `size` entries; raises
// `not_table` or `wrong_size` (with i) otherwise.
void push_list_entry(lua_State* L, int list, int i, size_t size, const char* not_table,
                     const char* wrong_size)
{
    // On success the entry table stays on the stack top for the caller to pop.
    lua_rawgeti(L, list, i);
    if (!lua_istable(L, -1)) {
        luaL_error(L, not_table, i);
    }
    if (lua_rawlen(L, -1) != size) {
        luaL_error(L, wrong_size, i);
    }
}

// Checks glyph `i` of the list at `list`; leaves the stack as it was.
void check_glyph_entry(lua_State* L, int list, int i)
{
    // After this call the entry is at -1; each further push moves it down by one, which is why the
    // later reads use -2 and -3.
    push_list_entry(L, list, i, 3, "glyph %d is not a table",
                    "glyph %d should contain exactly 3 numbers");
    lua_rawgeti(L, -1, 1);
    if (!is_number(L, -1)) {
        luaL_error(L, "index of glyph %d should be a number", i);
    }
    // A NaN index passes this test, since the comparison is false, and to_glyph_index later turns
    // it into 0. Fractional indices also pass and are truncated there.
    if (lua_tonumber(L, -1) < 0) {
        luaL_error(L, "index number of glyph %d is negative", i);
    }
    lua_rawgeti(L, -2, 2);
    if (!is_number(L, -1)) {
        luaL_error(L, "x position for glyph %d should be a number", i);
    }
    lua_rawgeti(L, -3, 3);
    if (!is_number(L, -1)) {
        luaL_error(L, "y position for glyph %d should be a number", i);
    }
    // Pops the three fields and the entry table.
    lua_pop(L, 4);
}

// Checks one count of a cluster (at the stack top) and pops it.
void check_cluster_count(lua_State* L, int i, const char* not_number, const char* negative)
{
    if (!is_number(L, -1)) {
        luaL_error(L, not_number, i);
    }
    // The test runs after truncation, so -0.5 and NaN pass as 0 while -1 is rejected, matching
    // what read_cluster_list later stores.
    if (to_int(lua_tonumber(L, -1)) < 0) {
        luaL_error(L, negative, i);
    }
    lua_pop(L, 1);
}

// Checks cluster `i` of the list at `list`; leaves the stack as it was.
void check_cluster_entry(lua_State* L, int list, int i)
{
    push_list_entry(L, list, i, 2, "text cluster %d is not a table",
                    "text cluster %d should contain exactly 2 numbers");
    lua_rawgeti(L, -1, 1);
    check_cluster_count(L, i, "number of bytes of text cluster %d should be a number",
                        "number of bytes of text cluster %d is negative");
    // check_cluster_count popped the first count, so the entry table is back at -1.
    lua_rawgeti(L, -1, 2);
    check_cluster_count(L, i, "number of glyphs of text cluster %d should be a number",
                        "number of glyphs of text cluster %d is negative");
    lua_pop(L, 1);
}

// Reads entry `j` of the array at the stack top as a number.
double number_at(lua_State* L, int j)
{
    // Entries were validated beforehand, so the value read here is always a number.
    lua_rawgeti(L, -1, j);
    double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
}

} // namespace

// Validates every entry before anything is allocated; luaL_error jumps out of the function, so an
// allocation made first would never be freed. Returns the entry count, which may be 0.
int check_glyph_list(lua_State* L, int arg)
{
    arg = lua_absindex(L, arg);
    luaL_checktype(L, arg, LUA_TTABLE);
    int count = list_length(L, arg);
    for (int i = 1; i <= count; ++i) {
        check_glyph_entry(L, arg, i);
    }
    return count;
}

// Precondition: `count` came from check_glyph_list on the same, unchanged table, so every entry
// read here is a valid three-number table. Returns nullptr for an empty list or a failed
// allocation. The caller owns the array from cairo_glyph_allocate.
cairo_glyph_t* read_glyph_list(lua_State* L, int arg, int count)
{
    if (count == 0) {
        return nullptr;
    }
    cairo_glyph_t* result = cairo_glyph_allocate(count);
    if (result == nullptr) {
        return nullptr;
    }
    arg = lua_absindex(L, arg);
    for (int i = 0; i < count; ++i) {
        lua_rawgeti(L, arg, i + 1);
        result[i].index = to_glyph_index(number_at(L, 1));
        result[i].x = number_at(L, 2);
        result[i].y = number_at(L, 3);
        lua_pop(L, 1);
    }
    return result;
}

int check_glyphs(lua_State* L, int arg, cairo_glyph_t** glyphs)
{
    *glyphs = nullptr;
    int count = check_glyph_list(L, arg);
    cairo_glyph_t* result = read_glyph_list(L, arg, count);
    // Checking `count` tells an empty list (nullptr, fine) apart from a failed allocation
    // (nullptr, error).
    if (count > 0 && result == nullptr) {
        luaL_error(L, "not enough memory");
    }
    *glyphs = result;
    return count;
}

// Produces the shape check_glyphs reads: a list of {index, x, y}. Indices are pushed as
// floating-point numbers, so those above 2^53 lose precision.
void push_glyphs(lua_State* L, const cairo_glyph_t* glyphs, int count)
{
    lua_createtable(L, count, 0);
    for (int i = 0; i < count; ++i) {
        lua_createtable(L, 3, 0);
        lua_pushnumber(L, static_cast<lua_Number>(glyphs[i].index));
        lua_rawseti(L, -2, 1);
        lua_pushnumber(L, glyphs[i].x);
        lua_rawseti(L, -2, 2);
        lua_pushnumber(L, glyphs[i].y);
        lua_rawseti(L, -2, 3);
        lua_rawseti(L, -2, i + 1);
    }
}

// Any truthy "backward" field sets CAIRO_TEXT_CLUSTER_FLAG_BACKWARD; a missing field, nil or false
// leaves no flags. The read is not raw, so __index can supply it.
int check_cluster_list(lua_State* L, int arg, cairo_text_cluster_flags_t* flags)
{
    arg = lua_absindex(L, arg);
    luaL_checktype(L, arg, LUA_TTABLE);
    lua_getfield(L, arg, "backward");
    *flags = lua_toboolean(L, -1) ? CAIRO_TEXT_CLUSTER_FLAG_BACKWARD
                                  : static_cast<cairo_text_cluster_flags_t>(0);
    lua_pop(L, 1);
    int count = list_length(L, arg);
    for (int i = 1; i <= count; ++i) {
        check_cluster_entry(L, arg, i);
    }
    return count;
}

// Same preconditions and ownership as read_glyph_list, with the array coming from
// cairo_text_cluster_allocate. Counts pass through to_int, so 2.9 is stored as 2.
cairo_text_cluster_t* read_cluster_list(lua_State* L, int arg, int count)
{
    if (count == 0) {
        return nullptr;
    }
    cairo_text_cluster_t* result = cairo_text_cluster_allocate(count);
    if (result == nullptr) {
        return nullptr;
    }
    arg = lua_absindex(L, arg);
    for (int i = 0; i < count; ++i) {
        lua_rawgeti(L, arg, i + 1);
        result[i].num_bytes = to_int(number_at(L, 1));
        result[i].num_glyphs = to_int(number_at(L, 2));
        lua_pop(L, 1);
    }
    return result;
}

// Sets `*flags` even for an empty list, and leaves `*clusters` null then; failed allocation for a
// non-empty list raises.
int check_clusters(lua_State* L, int arg, cairo_text_cluster_t** clusters,
                   cairo_text_cluster_flags_t* flags)
{
    *clusters = nullptr;
    int count = check_cluster_list(L, arg, flags);
    cairo_text_cluster_t* result = read_cluster_list(L, arg, count);
    if (count > 0 && result == nullptr) {
        luaL_error(L, "not enough memory");
    }
    *clusters = result;
    return count;
}

void push_clusters(lua_State* L, const cairo_text_cluster_t* clusters, int count,
                   cairo_text_cluster_flags_t flags)
{
    // Reserves one hash slot for the "backward" field, so the result reads back through
    // check_clusters with the same flag.
    lua_createtable(L, count, 1);
    for (int i = 0; i < count; ++i) {
        lua_createtable(L, 2, 0);
        lua_pushinteger(L, clusters[i].num_bytes);
        lua_rawseti(L, -2, 1);
        lua_pushinteger(L, clusters[i].num_glyphs);
        lua_rawseti(L, -2, 2);
        lua_rawseti(L, -2, i + 1);
    }
    lua_pushboolean(L, (flags & CAIRO_TEXT_CLUSTER_FLAG_BACKWARD) != 0);
    lua_setfield(L, -2, "backward");
}

// ---------------------------------------------------------------------------------------------
// Colour stops, rectangles and points

void push_color_stops(lua_State* L, cairo_pattern_t* gradient)
{
    // A failed count query, as for a pattern that is not a gradient, yields an empty table rather
    // than an error.
    int count = 0;
    if (cairo_pattern_get_color_stop_count(gradient, &count) != CAIRO_STATUS_SUCCESS) {
        count = 0;
    }
    lua_createtable(L, count, 0);
    for (int i = 0; i < count; ++i) {
        // Zero-filled so a failed query for one stop still pushes defined numbers. Each stop is
        // pushed as {offset, red, green, blue, alpha}.
        double stop[5] = {0, 0, 0, 0, 0};
        cairo_pattern_get_color_stop_rgba(gradient, i, &stop[0], &stop[1], &stop[2], &stop[3],
                                          &stop[4]);
        lua_createtable(L, 5, 0);
        for (int j = 0; j < 5; ++j) {
            lua_pushnumber(L, stop[j]);
            lua_rawseti(L, -2, j + 1);
        }
        lua_rawseti(L, -2, i + 1);
    }
}

// Returns the number of values pushed, so a lua_CFunction can return the call directly.
int push_rect_extents(lua_State* L, double x1, double y1, double x2, double y2)
{
    lua_pushnumber(L, x1);
    lua_pushnumber(L, y1);
    lua_pushnumber(L, x2);
    lua_pushnumber(L, y2);
    return 4;
}

int push_point(lua_State* L, double x, double y)
{
    lua_pushnumber(L, x);
    lua_pushnumber(L, y);
    return 2;
}

// Reads `x` from argument `arg` and `y` from the next argument.
void check_point(lua_State* L, int arg, double* x, double* y)
{
    *x = check_number(L, arg);
    *y = check_number(L, arg + 1);
}
