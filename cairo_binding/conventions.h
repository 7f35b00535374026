// Conventions shared by every file of the Cairo binding: object kinds, argument checks,
// enumeration names, matrices and the compound values scripts read and write.
#pragma once

#include <cairo.h>
#include <lua.hpp>

#include <cstddef>

// ---------------------------------------------------------------------------------------------
// Object kinds
//
// Each kind's metatable lives in the registry under its key, which is also the type name that
// argument checks report. A script object is created with a null pointer and its metatable
// before the cairo object is made, so an error in between leaves nothing to release; `__gc`
// releases what the object holds and nulls the pointer.
//
// The registry also holds each metatable under the address of its key (a light userdata), and
// each kind's methods carry their metatable as an upvalue, so that the type check of a call
// looks up no text: hashing and interning the 36-character key cost more than the rest of a
// drawing method's own work. The keys are therefore defined once, and every check passes the
// same array.

extern const char CONTEXT_KEY[];
extern const char FONT_FACE_KEY[];
extern const char SCALED_FONT_KEY[];
extern const char FONT_OPTIONS_KEY[];
extern const char MATRIX_KEY[];
extern const char PATH_KEY[];
extern const char PATTERN_KEY[];
extern const char SURFACE_KEY[];

// The record behind a surface object. A surface over a pixel copy stores the copy here before
// creating the surface, so that an error in between leaves it to `__gc`.
struct surface_object_t {
    cairo_surface_t* surface;  // one reference
    unsigned char* pixels;     // private pixel copy of a surface made from script data, or null
};

// Creates the metatable `key` with `_NAME`, the methods and `__index` pointing to itself,
// unless the registry already holds one. Leaves the stack as it was; true when created.
bool register_metatable(lua_State* L, const char* key, const char* name, const luaL_Reg* methods);

// luaL_checkudata for kind `key`, with the same results and errors. Compares with the metatable
// that the running method of that kind carries, or else with the one registered under the
// key's address; when neither matches, luaL_checkudata itself decides and raises. It reads the
// running function's upvalues, so it is only for code inside a C function that Lua called:
// every method and module function of the binding.
void* check_object(lua_State* L, int index, const char* key);

// check_object for callers that may run outside any function Lua called (the host interface
// of the rest of the program): compares with the metatable registered under the key's address
// only.
void* check_object_anywhere(lua_State* L, int index, const char* key);

typedef void* (*check_object_fn)(lua_State* L, int index, const char* key);

// luaL_testudata like check_object: the object, or null when the value is not one of kind `key`.
void* test_object(lua_State* L, int index, const char* key);

// Pushes a new zero-filled userdata of `size` bytes with the metatable `key`.
void* new_object(lua_State* L, size_t size, const char* key);

// Raises "attempt to use a released <_NAME>" for the object at `index`.
int raise_released(lua_State* L, int index);

// One registration per kind, called by luaopen_cairo_binding.
void register_context_metatable(lua_State* L);
void register_font_face_metatable(lua_State* L);
void register_scaled_font_metatable(lua_State* L);
void register_font_options_metatable(lua_State* L);
void register_matrix_metatable(lua_State* L);
void register_path_metatable(lua_State* L);
void register_pattern_metatable(lua_State* L);
void register_surface_metatable(lua_State* L);

// Module functions, defined with their kind.
int context_create(lua_State* L);
int font_options_create(lua_State* L);
int format_stride_for_width(lua_State* L);
int image_surface_create(lua_State* L);
int image_surface_create_from_data(lua_State* L);
int matrix_create(lua_State* L);
int pattern_create_for_surface(lua_State* L);
int pattern_create_linear(lua_State* L);
int pattern_create_radial(lua_State* L);
int pattern_create_rgb(lua_State* L);
int pattern_create_rgba(lua_State* L);
int scaled_font_create(lua_State* L);
int surface_create_similar(lua_State* L);
int toy_font_face_create(lua_State* L);
int user_font_face_create(lua_State* L);

// Each new_* pushes an object with a null pointer; store the cairo object in the returned slot
// in a statement of its own, after the call (`*slot = cairo_create(...)`), so that a memory
// error while pushing cannot strand a reference.
cairo_t** new_context(lua_State* L);
cairo_font_face_t** new_font_face(lua_State* L);
cairo_scaled_font_t** new_scaled_font(lua_State* L);
cairo_font_options_t** new_font_options(lua_State* L);
cairo_path_t** new_path(lua_State* L);
cairo_pattern_t** new_pattern(lua_State* L);
surface_object_t* new_surface(lua_State* L);

// Each check_* returns the live cairo object at `index`: a value of another kind raises the
// standard argument error naming the key, a released object raises an error. Like
// check_object, they are for code inside a C function that Lua called.
cairo_t* check_context(lua_State* L, int index);
cairo_font_face_t* check_font_face(lua_State* L, int index);
cairo_scaled_font_t* check_scaled_font(lua_State* L, int index);
cairo_font_options_t* check_font_options(lua_State* L, int index);
cairo_path_t* check_path(lua_State* L, int index);
cairo_pattern_t* check_pattern(lua_State* L, int index);
cairo_surface_t* check_surface(lua_State* L, int index);

// Raises an error while one of the callbacks of `face`, a user font face, is running: cairo
// holds the lock of the scaled font it works for until the callback returns, so looking up
// glyphs of the face again (measuring or drawing its text) could wait forever. Faces of other
// kinds always pass.
void check_font_face_not_running(lua_State* L, cairo_font_face_t* face);

// The shape of the single-pointer kinds' check, `__gc` and `__eq`.
template <typename T>
T* check_handle(lua_State* L, int index, const char* key, check_object_fn check = check_object)
{
    T** slot = static_cast<T**>(check(L, index, key));
    if (*slot == nullptr) {
        raise_released(L, index);
    }
    return *slot;
}

template <typename T>
int release_handle(lua_State* L, const char* key, void (*destroy)(T*))
{
    T** slot = static_cast<T**>(check_object(L, 1, key));
    if (*slot != nullptr) {
        destroy(*slot);
        *slot = nullptr;
    }
    return 0;
}

template <typename T>
int push_same_handle(lua_State* L, const char* key)
{
    T* a = *static_cast<T**>(check_object(L, 1, key));
    T* b = *static_cast<T**>(check_object(L, 2, key));
    lua_pushboolean(L, a != nullptr && a == b);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Numbers

// True only for values of Lua type number; numeric strings do not count.
bool is_number(lua_State* L, int index);

// luaL_checknumber: the same value and the same error, one call less for the drawing methods
// that scripts make thousands of times per frame.
inline double check_number(lua_State* L, int arg)
{
    int converted = 0;
    lua_Number value = lua_tonumberx(L, arg, &converted);
    if (!converted) {
        return luaL_checknumber(L, arg); /* raises the standard argument error */
    }
    return value;
}

// An optional argument counts as given when it is neither none nor nil.
bool is_given(lua_State* L, int index);

// luaL_checkinteger, saturated to the range of int.
int check_int(lua_State* L, int arg);

// Truncation of a script number to the integer types cairo takes: saturated, NaN as 0.
unsigned long to_glyph_index(double value);
int to_int(double value);

// ---------------------------------------------------------------------------------------------
// Enumerations
//
// A name table for luaL_checkoption (null-terminated) with cairo's value for each name.

struct enum_table_t {
    const char* const* names;
    const int* values;
};

template <size_t N>
constexpr enum_table_t make_enum_table(const char* const (&names)[N], const int (&values)[N - 1])
{
    return enum_table_t{names, values};
}

extern const enum_table_t OPERATOR_ENUM;
extern const enum_table_t FORMAT_ENUM;
extern const enum_table_t CONTENT_ENUM;
extern const enum_table_t LINE_CAP_ENUM;
extern const enum_table_t LINE_JOIN_ENUM;
extern const enum_table_t FILL_RULE_ENUM;
extern const enum_table_t ANTIALIAS_ENUM;
extern const enum_table_t SUBPIXEL_ORDER_ENUM;
extern const enum_table_t HINT_STYLE_ENUM;
extern const enum_table_t HINT_METRICS_ENUM;
extern const enum_table_t EXTEND_ENUM;
extern const enum_table_t FILTER_ENUM;
extern const enum_table_t FONT_SLANT_ENUM;
extern const enum_table_t FONT_WEIGHT_ENUM;
extern const enum_table_t SURFACE_TYPE_ENUM;
extern const enum_table_t PATTERN_TYPE_ENUM;
extern const enum_table_t FONT_TYPE_ENUM;
extern const enum_table_t PATH_DATA_TYPE_ENUM;

// The value of the name at `arg`; an unknown name raises Lua's "invalid option" error.
int check_enum_value(lua_State* L, int arg, const enum_table_t& table);

// Pushes the name of `value` and returns 1, or pushes nothing and returns 0 when the table has
// no such value.
int push_enum_value(lua_State* L, const enum_table_t& table, int value);

template <typename T>
T check_enum(lua_State* L, int arg, const enum_table_t& table)
{
    return static_cast<T>(check_enum_value(L, arg, table));
}

template <typename T>
T opt_enum(lua_State* L, int arg, const enum_table_t& table, T absent)
{
    return is_given(L, arg) ? check_enum<T>(L, arg, table) : absent;
}

// An antialias name, or a boolean: true is "default", false is "none".
cairo_antialias_t check_antialias(lua_State* L, int arg);

// ---------------------------------------------------------------------------------------------
// Matrices: tables {xx, yx, xy, yy, x0, y0}

// Pushes a new table with the matrix metatable.
void push_matrix(lua_State* L, const cairo_matrix_t* matrix);

// Reads any table whose entries 1 to 6 are numbers; raises on the first that is not.
void check_matrix(lua_State* L, int arg, cairo_matrix_t* matrix);

// Writes the six entries back into the table at `index`.
void store_matrix(lua_State* L, int index, const cairo_matrix_t* matrix);

// ---------------------------------------------------------------------------------------------
// Compound values

void push_text_extents(lua_State* L, const cairo_text_extents_t* extents);
void push_font_extents(lua_State* L, const cairo_font_extents_t* extents);

// Read back the fields of an extents table at `index`; each must be a number.
void check_text_extents(lua_State* L, int index, cairo_text_extents_t* extents);
void check_font_extents(lua_State* L, int index, cairo_font_extents_t* extents);

// Reads the glyph list at `arg`, raising on the first bad entry before anything is allocated.
// Returns the count; *glyphs is null for an empty list, otherwise the caller frees it with
// cairo_glyph_free.
int check_glyphs(lua_State* L, int arg, cairo_glyph_t** glyphs);
void push_glyphs(lua_State* L, const cairo_glyph_t* glyphs, int count);

// Reads the cluster list at `arg` like check_glyphs; the caller frees *clusters with
// cairo_text_cluster_free. Its field `backward` gives the flags.
int check_clusters(lua_State* L, int arg, cairo_text_cluster_t** clusters,
                   cairo_text_cluster_flags_t* flags);

// The two halves of check_glyphs and check_clusters, for a call that reads several lists: check
// every list first, then read them all, so that an error in a later list cannot strand the
// array of an earlier one. A check_* raises on the first bad entry and returns the count (and
// the flags); a read_* allocates and fills the array and never raises: null for an empty list
// or when memory runs out.
int check_glyph_list(lua_State* L, int arg);
cairo_glyph_t* read_glyph_list(lua_State* L, int arg, int count);
int check_cluster_list(lua_State* L, int arg, cairo_text_cluster_flags_t* flags);
cairo_text_cluster_t* read_cluster_list(lua_State* L, int arg, int count);
void push_clusters(lua_State* L, const cairo_text_cluster_t* clusters, int count,
                   cairo_text_cluster_flags_t flags);

// Pushes the colour stops of a gradient pattern as an array of {offset, red, green, blue, alpha}.
void push_color_stops(lua_State* L, cairo_pattern_t* gradient);

// Rectangle extents x1, y1, x2, y2 (returns 4) and points or distances x, y (returns 2).
int push_rect_extents(lua_State* L, double x1, double y1, double x2, double y2);
int push_point(lua_State* L, double x, double y);
void check_point(lua_State* L, int arg, double* x, double* y);
