// Tests of the Cairo module's objects, conventions and host interface, run in-process.
#include "cairo_binding/cairo_binding.h"
#include "cairo_binding/conventions.h"
#include "cairo_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The last pointer a check_* test function returned.
void* g_checked = nullptr;

// Serializes a value for comparison: arrays and fields of tables in braces, fields by sorted key.
const char* SHOW_SOURCE = R"(
function show(v)
    if type(v) ~= "table" then return tostring(v) end
    local parts, keys = {}, {}
    for i = 1, #v do parts[#parts + 1] = show(v[i]) end
    for k in pairs(v) do
        if type(k) ~= "number" or k < 1 or k > #v then keys[#keys + 1] = tostring(k) end
    end
    table.sort(keys)
    for _, k in ipairs(keys) do parts[#parts + 1] = k .. "=" .. show(v[k]) end
    return "{" .. table.concat(parts, ",") .. "}"
end
)";

// Pairs the kind name a test script passes to enum_value or enum_name with the enumeration table
// the module uses for that kind.
struct enum_kind_t {
    const char* name;
    const enum_table_t* table;
};

// Searched linearly with exact strcmp, so order does not matter; a kind left out of this list
// makes enum_value and enum_name raise "no enumeration" for it.
const enum_kind_t ENUM_KINDS[] = {
    {"operator", &OPERATOR_ENUM},
    {"format", &FORMAT_ENUM},
    {"content", &CONTENT_ENUM},
    {"line_cap", &LINE_CAP_ENUM},
    {"line_join", &LINE_JOIN_ENUM},
    {"fill_rule", &FILL_RULE_ENUM},
    {"antialias", &ANTIALIAS_ENUM},
    {"subpixel_order", &SUBPIXEL_ORDER_ENUM},
    {"hint_style", &HINT_STYLE_ENUM},
    {"hint_metrics", &HINT_METRICS_ENUM},
    {"extend", &EXTEND_ENUM},
    {"filter", &FILTER_ENUM},
    {"font_slant", &FONT_SLANT_ENUM},
    {"font_weight", &FONT_WEIGHT_ENUM},
    {"surface_type", &SURFACE_TYPE_ENUM},
    {"pattern_type", &PATTERN_TYPE_ENUM},
    {"font_type", &FONT_TYPE_ENUM},
    {"path_data_type", &PATH_DATA_TYPE_ENUM},
};

// Resolves argument arg to one of ENUM_KINDS by exact, case-sensitive name; luaL_checkstring
// raises the standard type error when the argument is not a string.
const enum_table_t& enum_kind(lua_State* L, int arg)
{
    const char* name = luaL_checkstring(L, arg);
    for (const enum_kind_t& kind : ENUM_KINDS) {
        if (strcmp(kind.name, name) == 0) {
            return *kind.table;
        }
    }
    // luaL_error does not return, because it unwinds through Lua's error mechanism; the return
    // below only gives the function a reference to return on every path the compiler sees.
    luaL_error(L, "no enumeration %s", name);
    return OPERATOR_ENUM;
}

// enum_value(kind, name or nil): the value, -1 for nil.
int lua_enum_value(lua_State* L)
{
    const enum_table_t& table = enum_kind(L, 1);
    // The -1 default covers a missing or nil argument; a string that is not one of the table's
    // names raises "invalid option", as EnumerationEdges expects.
    lua_pushinteger(L, opt_enum<int>(L, 2, table, -1));
    return 1;
}

// enum_name(kind, value): the name, or nothing.
int lua_enum_name(lua_State* L)
{
    const enum_table_t& table = enum_kind(L, 1);
    // push_enum_value's count of pushed values is returned as is: one name, or zero values for a
    // number the table has no name for, so select('#', ...) reads 0 in EnumerationEdges.
    return push_enum_value(L, table, static_cast<int>(luaL_checkinteger(L, 2)));
}

// Exposes check_antialias to scripts; besides names it takes booleans, with true giving 0 and
// false giving 1, while a string such as 'true' is still checked as a name.
int lua_antialias(lua_State* L)
{
    lua_pushinteger(L, check_antialias(L, 1));
    return 1;
}

// Returns the six numbers check_matrix read, in cairo_matrix_t order xx, yx, xy, yy, x0, y0, so a
// table {1, 2, 3, 4, 5.5, -6} comes back in that order and table positions 1 to 6 map to those
// fields.
int lua_read_matrix(lua_State* L)
{
    cairo_matrix_t m;
    check_matrix(L, 1, &m);
    lua_pushnumber(L, m.xx);
    lua_pushnumber(L, m.yx);
    lua_pushnumber(L, m.xy);
    lua_pushnumber(L, m.yy);
    lua_pushnumber(L, m.x0);
    lua_pushnumber(L, m.y0);
    return 6;
}

// write_matrix(table): stores {10, 20, 30, 40, 50, 60} into the table.
int lua_write_matrix(lua_State* L)
{
    cairo_matrix_t m;
    // With xx=10, yx=20, xy=30, yy=40, x0=50, y0=60 each field has a distinct value, so a field
    // written to the wrong table position shows in the MatrixArguments expectation.
    cairo_matrix_init(&m, 10, 20, 30, 40, 50, 60);
    // store_matrix writes into the table passed as argument 1 rather than making a new one; the
    // test checks that a seventh entry and a named field survive.
    store_matrix(L, 1, &m);
    return 0;
}

// Round trip for glyph lists: check_glyphs validates the table, fills an array and returns its
// length, and push_glyphs builds a new table from it, so the output shows what was accepted, such
// as index 7.9 read as 7.
int lua_echo_glyphs(lua_State* L)
{
    cairo_glyph_t* glyphs = nullptr;
    int count = check_glyphs(L, 1, &glyphs);
    push_glyphs(L, glyphs, count);
    // The array is freed only after push_glyphs has built the result table, and before returning
    // so nothing is left allocated.
    cairo_glyph_free(glyphs);
    return 1;
}

// Round trip for cluster lists; flags carries the table's backward field through to push_clusters,
// which writes it back as a boolean even when absent from the input.
int lua_echo_clusters(lua_State* L)
{
    cairo_text_cluster_t* clusters = nullptr;
    cairo_text_cluster_flags_t flags;
    int count = check_clusters(L, 1, &clusters, &flags);
    push_clusters(L, clusters, count, flags);
    cairo_text_cluster_free(clusters);
    return 1;
}

// Round trip for text extents: only the six named fields are read and pushed, so extra fields in
// the input are dropped from the result.
int lua_echo_text_extents(lua_State* L)
{
    cairo_text_extents_t extents;
    check_text_extents(L, 1, &extents);
    push_text_extents(L, &extents);
    return 1;
}

// Same round trip for font extents and their five named fields.
int lua_echo_font_extents(lua_State* L)
{
    cairo_font_extents_t extents;
    check_font_extents(L, 1, &extents);
    push_font_extents(L, &extents);
    return 1;
}

// Stores the pointer the public host check returns so C++ code can compare it with the cairo_t it
// wrapped; it also serves as the C function of a closure in MethodsAcceptOnlyTheirOwnKind.
int lua_check_ctx(lua_State* L)
{
    g_checked = cairo_binding_check_context(L, 1);
    return 0;
}

// Same as check_ctx but for surfaces, through the public host check.
int lua_check_surface(lua_State* L)
{
    g_checked = cairo_binding_check_surface(L, 1);
    return 0;
}

// surface_info(surface): cairo's status, format, width and height of an image surface.
int lua_surface_info(lua_State* L)
{
    // Uses the module's internal check_surface; for a size cairo refuses, the surface is cairo's
    // error surface and the four values read as an error status, the invalid format and zero size.
    cairo_surface_t* surface = check_surface(L, 1);
    lua_pushinteger(L, cairo_surface_status(surface));
    lua_pushinteger(L, cairo_image_surface_get_format(surface));
    lua_pushinteger(L, cairo_image_surface_get_width(surface));
    lua_pushinteger(L, cairo_image_surface_get_height(surface));
    return 4;
}

// Each test gets a fresh Lua state with the standard libraries, the module table as global Cairo,
// the helper functions above as globals and show defined, and closes it afterwards.
class CairoBinding : public ::testing::Test {
protected:
    lua_State* L = nullptr;

    void SetUp() override
    {
        // Cleared so a test cannot pass on a pointer a previous test left behind.
        g_checked = nullptr;
        L = luaL_newstate();
        luaL_openlibs(L);
        // The opener must leave exactly the module table on the stack; lua_setglobal then pops it
        // into Cairo.
        ASSERT_EQ(luaopen_cairo_binding(L), 1);
        lua_setglobal(L, "Cairo");
        // luaL_setfuncs stops at the nullptr entry, so the sentinel must stay last.
        const luaL_Reg functions[] = {
            {"enum_value", lua_enum_value},
            {"enum_name", lua_enum_name},
            {"antialias", lua_antialias},
            {"read_matrix", lua_read_matrix},
            {"write_matrix", lua_write_matrix},
            {"echo_glyphs", lua_echo_glyphs},
            {"echo_clusters", lua_echo_clusters},
            {"echo_text_extents", lua_echo_text_extents},
            {"echo_font_extents", lua_echo_font_extents},
            {"check_ctx", lua_check_ctx},
            {"check_surface", lua_check_surface},
            {"surface_info", lua_surface_info},
            {nullptr, nullptr},
        };
        // The helpers become globals of the script, registered with no upvalues; the global table
        // is popped afterwards to leave the stack as it was.
        lua_pushglobaltable(L);
        luaL_setfuncs(L, functions, 0);
        lua_pop(L, 1);
        // eval yields the chunk's results joined by commas, or "error: " and the message; an empty
        // string means the show definition compiled and ran.
        ASSERT_EQ(eval(SHOW_SOURCE), "");
    }

    // Closing the state runs __gc on every object still alive, which drops the references the
    // script objects hold.
    void TearDown() override { lua_close(L); }

    // Scripts run under the chunk name "test", which is why every expected error begins with
    // "test:1:".
    std::string eval(const char* code) { return cairo_test::eval(L, code); }

    // Pops the value on top of the stack into the named global.
    void set_global(const char* name) { lua_setglobal(L, name); }

    // The globals `cr` and `s`: a context and its 2 x 2 surface, held only by the script objects.
    void wrap_context_and_surface()
    {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2, 2);
        cairo_t* cr = cairo_create(surface);
        // Each wrap call pushes a script object holding its own reference, which set_global then
        // pops into a global.
        cairo_binding_wrap_context(L, cr);
        set_global("cr");
        cairo_binding_wrap_surface(L, surface);
        set_global("s");
        // Dropping the fixture's own references here is what leaves the script objects as the only
        // holders, so any use of cr or s later depends on those references.
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
};

// ---------------------------------------------------------------------------------------------
// Module table and metatables

TEST_F(CairoBinding, ModuleTableFields)
{
    // Each case evaluates one field and compares its string form; _CAIRO_VERSION is compared with
    // the cairo library actually linked.
    struct {
        const char* code;
        std::string expected;
    } cases[] = {
        {"return Cairo._NAME", "cairo"},
        {"return Cairo._VERSION", "1.2"},
        {"return Cairo._CAIRO_VERSION", cairo_version_string()},
        {"return Cairo.HAS_PDF_SURFACE", "false"},
        {"return Cairo.HAS_PNG_FUNCTIONS", "false"},
        {"return Cairo.HAS_PS_SURFACE", "false"},
        {"return Cairo.HAS_SVG_SURFACE", "false"},
        {"return Cairo.HAS_USER_FONT", "true"},
        {"return Cairo.BYTE_ORDER", "bgra"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(eval(c.code), c.expected) << c.code;
    }
}

TEST_F(CairoBinding, MetatablesAreRegisteredUnderTheirKeys)
{
    // has_gc and has_eq say which metatables carry a __gc or an __eq function; matrices are plain
    // tables and have neither.
    struct {
        const char* key;
        const char* name;
        bool has_gc;
        bool has_eq;
    } kinds[] = {
        {"6404c570-6711-11dd-b66f-00e081225ce5", "cairo context object", true, false},
        {"ee272774-6a1e-11dd-86de-00e081225ce5", "cairo font face object", true, true},
        {"b8012f94-98b0-11dd-b174-00e081225ce5", "cairo scaled font object", true, true},
        {"8ae95550-9887-11dd-922a-00e081225ce5", "cairo font options object", true, true},
        {"6e2f4c64-6711-11dd-acfc-00e081225ce5", "cairo matrix object", false, false},
        {"6d83bf34-6711-11dd-b4c2-00e081225ce5", "cairo path object", true, false},
        {"6dd49a26-6711-11dd-88fd-00e081225ce5", "cairo pattern object", true, true},
        {"6d31a064-6711-11dd-bdd8-00e081225ce5", "cairo surface object", true, true},
    };
    // For each kind the registry key must hold a table whose _NAME matches, whose __index is the
    // metatable itself, and whose _classname is set only for the context.
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Stack indexes shift as each field is pushed: the metatable sits at -3 after _NAME and
        // __index, at -4 for __eq and at -5 for _classname, and the final pop removes the
        // metatable and its five fields.
        luaL_getmetatable(L, kind.key);
        ASSERT_TRUE(lua_istable(L, -1));
        lua_getfield(L, -1, "_NAME");
        EXPECT_STREQ(lua_tostring(L, -1), kind.name);
        lua_getfield(L, -2, "__index");
        EXPECT_TRUE(lua_rawequal(L, -1, -3));
        lua_getfield(L, -3, "__gc");
        EXPECT_EQ(lua_isfunction(L, -1), kind.has_gc);
        lua_getfield(L, -4, "__eq");
        EXPECT_EQ(lua_isfunction(L, -1), kind.has_eq);
        lua_getfield(L, -5, "_classname");
        bool is_context = strcmp(kind.name, "cairo context object") == 0;
        // EXPECT_STREQ treats two null pointers as equal, so a nil _classname passes for every
        // kind but the context.
        EXPECT_STREQ(lua_tostring(L, -1), is_context ? "cairo" : nullptr);
        lua_pop(L, 6);
    }
}

// Both a host-wrapped context and objects made by module functions read _NAME through their
// metatable's __index.
TEST_F(CairoBinding, ObjectsReachTheirMetatableThroughIndex)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2, 2);
    cairo_t* cr = cairo_create(surface);
    cairo_binding_wrap_context(L, cr);
    set_global("cr");
    EXPECT_EQ(eval("return cr._NAME, cr._classname, Cairo.matrix_create()._NAME, "
                   "Cairo.image_surface_create('a8', 1, 1)._NAME"),
              "cairo context object,cairo,cairo matrix object,cairo surface object");
    // The test drops its references after the script has used the context; the script object keeps
    // its own until TearDown.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// Opening the module a second time must reuse each metatable already in the registry: the pointer
// stays the same and a field added through a script survives.
TEST_F(CairoBinding, OpeningAgainKeepsRegisteredMetatables)
{
    // The marker is set through an object's metatable, so it shows whether the second open
    // replaced that table.
    ASSERT_EQ(eval("getmetatable(Cairo.matrix_create()).marker = 'kept'"), "");
    luaL_getmetatable(L, MATRIX_KEY);
    const void* before = lua_topointer(L, -1);
    lua_pop(L, 1);

    ASSERT_EQ(luaopen_cairo_binding(L), 1);
    // The second module table goes into its own global, so Cairo2's functions can be checked to
    // produce objects that share the first open's metatable.
    set_global("Cairo2");

    luaL_getmetatable(L, MATRIX_KEY);
    EXPECT_EQ(lua_topointer(L, -1), before);
    lua_pop(L, 1);
    EXPECT_EQ(eval("return getmetatable(Cairo2.matrix_create()).marker, Cairo2._VERSION"),
              "kept,1.2");
}

// ---------------------------------------------------------------------------------------------
// Equality

// A kind whose objects are equal when they wrap the same cairo object; make(0) and make(1)
// give two distinct cairo objects.
struct eq_kind_t {
    // Shown in test traces.
    const char* name;
    // Returns a new cairo object owned by the caller; the variant makes make(0) and make(1)
    // differ.
    void* (*make)(int variant);
    // Pushes a script object that holds its own reference, leaving the caller's reference
    // untouched.
    void (*push)(lua_State* L, void* object);
    // Drops the reference make returned.
    void (*destroy)(void* object);
};

// User font faces keep fontconfig out of the tests: its configuration, once loaded, stays
// allocated until the process ends and reads as a leak.
cairo_font_face_t* make_font_face()
{
    // Each call returns a new face with a single reference owned by the caller.
    return cairo_user_font_face_create();
}

// Builds a scaled font of the given size with an identity CTM and default options; the options are
// released before returning and the caller owns the font's only outside reference.
cairo_scaled_font_t* make_scaled_font(cairo_font_face_t* face, double size)
{
    cairo_matrix_t font_matrix;
    cairo_matrix_init_scale(&font_matrix, size, size);
    cairo_matrix_t ctm;
    cairo_matrix_init_identity(&ctm);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_scaled_font_t* font = cairo_scaled_font_create(face, &font_matrix, &ctm, options);
    cairo_font_options_destroy(options);
    return font;
}

// Variants: surfaces differ in width (1 or 2), patterns in red (0 or 1), scaled fonts in size (10
// or 11); every font face call already gives a new face, so its variant is unused.
const eq_kind_t EQ_KINDS[] = {
    {"surface",
     [](int variant) -> void* {
         return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1 + variant, 1);
     },
     [](lua_State* L, void* o) { cairo_binding_wrap_surface(L, static_cast<cairo_surface_t*>(o)); },
     [](void* o) { cairo_surface_destroy(static_cast<cairo_surface_t*>(o)); }},
    {"pattern",
     [](int variant) -> void* { return cairo_pattern_create_rgb(variant, 0, 0); },
     [](lua_State* L, void* o) {
         // Filling the slot with an added reference makes the script object an owner, so its __gc
         // drop leaves the test's own reference valid for destroy.
         cairo_pattern_t** slot = new_pattern(L);
         *slot = cairo_pattern_reference(static_cast<cairo_pattern_t*>(o));
     },
     [](void* o) { cairo_pattern_destroy(static_cast<cairo_pattern_t*>(o)); }},
    {"font face",
     [](int) -> void* { return make_font_face(); },
     [](lua_State* L, void* o) {
         cairo_binding_wrap_font_face(L, static_cast<cairo_font_face_t*>(o));
     },
     [](void* o) { cairo_font_face_destroy(static_cast<cairo_font_face_t*>(o)); }},
    {"scaled font",
     [](int variant) -> void* {
         cairo_font_face_t* face = make_font_face();
         cairo_scaled_font_t* font = make_scaled_font(face, 10 + variant);
         // The scaled font holds its own reference to the face, so the caller's reference can be
         // dropped here.
         cairo_font_face_destroy(face);
         return font;
     },
     [](lua_State* L, void* o) {
         cairo_scaled_font_t** slot = new_scaled_font(L);
         *slot = cairo_scaled_font_reference(static_cast<cairo_scaled_font_t*>(o));
     },
     [](void* o) { cairo_scaled_font_destroy(static_cast<cairo_scaled_font_t*>(o)); }},
};

// For every kind with __eq, two script objects over one cairo object compare equal while staying
// distinct values, and objects over different cairo objects do not.
TEST_F(CairoBinding, ObjectsWrappingTheSameCairoObjectAreEqual)
{
    for (const eq_kind_t& kind : EQ_KINDS) {
        SCOPED_TRACE(kind.name);
        void* first = kind.make(0);
        void* second = kind.make(1);
        // Two equal pointers would make the a == c check pass or fail for the wrong reason.
        ASSERT_NE(first, second);
        kind.push(L, first);
        set_global("a");
        kind.push(L, first);
        set_global("b");
        kind.push(L, second);
        set_global("c");
        // rawequal false shows a and b are separate userdata, so true from a == b can only come
        // from __eq.
        EXPECT_EQ(eval("return a == b, rawequal(a, b), a == c, a ~= c"), "true,false,false,true");
        // A released object equals nothing, not even another released one.
        EXPECT_EQ(eval("local gc = getmetatable(a).__gc; gc(a); gc(b); return a == b"), "false");
        // Clearing the globals and collecting leaves no script objects behind for the next kind in
        // the loop.
        EXPECT_EQ(eval("a, b, c = nil; collectgarbage()"), "");
        // Destroyed after collection: the script objects' references were already released, so
        // these drop the last references make returned.
        kind.destroy(first);
        kind.destroy(second);
    }
}

// __eq must not treat objects of different kinds as equal, even when the pattern was made from the
// surface the other object wraps.
TEST_F(CairoBinding, ObjectsOfDifferentKindsAreNeverEqual)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_binding_wrap_surface(L, surface);
    set_global("s");
    // The pattern made from the surface takes its own reference to it, so the surface outlives the
    // test's destroy below until the state is closed.
    cairo_pattern_t** slot = new_pattern(L);
    *slot = cairo_pattern_create_for_surface(surface);
    set_global("p");
    EXPECT_EQ(eval("return s == p, p == s, s == Cairo.font_options_create()"), "false,false,false");
    cairo_surface_destroy(surface);
}

// Contexts have no __eq, so two wraps of one cairo_t are unequal while a value still equals itself
// by identity.
TEST_F(CairoBinding, ContextsAreEqualOnlyToThemselves)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    cairo_binding_wrap_context(L, cr);
    set_global("a");
    cairo_binding_wrap_context(L, cr);
    set_global("b");
    EXPECT_EQ(eval("return a == b, a == a"), "false,true");
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// Font options compare by value: two fresh defaults are equal though distinct, and an object with
// full hint style differs from them.
TEST_F(CairoBinding, FontOptionsCompareByValue)
{
    // The script object owns these options from here on and frees them when collected at TearDown.
    cairo_font_options_t** slot = new_font_options(L);
    *slot = cairo_font_options_create();
    cairo_font_options_set_hint_style(*slot, CAIRO_HINT_STYLE_FULL);
    set_global("full");
    EXPECT_EQ(eval("local a, b = Cairo.font_options_create(), Cairo.font_options_create()\n"
                   "return a == b, rawequal(a, b), a == full"),
              "true,false,false");
}

// ---------------------------------------------------------------------------------------------
// Release

// One cairo object of each kind for the release test.
struct gc_objects_t {
    // Members initialise in declaration order, so the surface exists before cr is created on it
    // and the face before the scaled font.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
    cairo_t* cr = cairo_create(surface);
    cairo_pattern_t* pattern = cairo_pattern_create_rgb(1, 0, 0);
    cairo_font_face_t* face = make_font_face();
    cairo_scaled_font_t* font = make_scaled_font(face, 12);

    // A rectangle gives cairo_copy_path a path with content for the path kind.
    gc_objects_t() { cairo_rectangle(cr, 0, 0, 1, 1); }
    // Releases in reverse order of creation; by then the references the test added through script
    // objects must all be gone.
    ~gc_objects_t()
    {
        cairo_scaled_font_destroy(font);
        cairo_font_face_destroy(face);
        cairo_pattern_destroy(pattern);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // A copy would destroy the same cairo objects twice.
    gc_objects_t(const gc_objects_t&) = delete;
    gc_objects_t& operator=(const gc_objects_t&) = delete;
};

struct gc_kind_t {
    // Shown in test traces and used in the expected release error message.
    const char* name;
    // Pushes a new script object for this kind, taking a reference to the shared object or making
    // an object it owns alone.
    void (*push)(lua_State* L, gc_objects_t* objects);
    unsigned (*count)(gc_objects_t* objects); // null for kinds that own an uncounted object
    // Runs the module's internal check on argument 1, which raises once the object has been
    // released.
    lua_CFunction check;
};

// Order is unimportant; each entry is run in turn against the same gc_objects_t.
const gc_kind_t GC_KINDS[] = {
    {"cairo context object",
     [](lua_State* L, gc_objects_t* o) { cairo_binding_wrap_context(L, o->cr); },
     [](gc_objects_t* o) { return cairo_get_reference_count(o->cr); },
     [](lua_State* L) { check_context(L, 1); return 0; }},
    {"cairo surface object",
     [](lua_State* L, gc_objects_t* o) { cairo_binding_wrap_surface(L, o->surface); },
     [](gc_objects_t* o) { return cairo_surface_get_reference_count(o->surface); },
     [](lua_State* L) { check_surface(L, 1); return 0; }},
    {"cairo pattern object",
     [](lua_State* L, gc_objects_t* o) {
         cairo_pattern_t** slot = new_pattern(L);
         *slot = cairo_pattern_reference(o->pattern);
     },
     [](gc_objects_t* o) { return cairo_pattern_get_reference_count(o->pattern); },
     [](lua_State* L) { check_pattern(L, 1); return 0; }},
    {"cairo font face object",
     [](lua_State* L, gc_objects_t* o) { cairo_binding_wrap_font_face(L, o->face); },
     [](gc_objects_t* o) { return cairo_font_face_get_reference_count(o->face); },
     [](lua_State* L) { check_font_face(L, 1); return 0; }},
    {"cairo scaled font object",
     [](lua_State* L, gc_objects_t* o) {
         cairo_scaled_font_t** slot = new_scaled_font(L);
         *slot = cairo_scaled_font_reference(o->font);
     },
     [](gc_objects_t* o) { return cairo_scaled_font_get_reference_count(o->font); },
     [](lua_State* L) { check_scaled_font(L, 1); return 0; }},
    {"cairo font options object",
     [](lua_State* L, gc_objects_t*) {
         // Options are created fresh for each push and owned by the script object alone, so there
         // is no count to compare.
         cairo_font_options_t** slot = new_font_options(L);
         *slot = cairo_font_options_create();
     },
     nullptr, [](lua_State* L) { check_font_options(L, 1); return 0; }},
    {"cairo path object",
     [](lua_State* L, gc_objects_t* o) {
         // Each push copies the context's current path, again owned only by the script object.
         cairo_path_t** slot = new_path(L);
         *slot = cairo_copy_path(o->cr);
     },
     nullptr, [](lua_State* L) { check_path(L, 1); return 0; }},
};

// Owned objects (options, paths) show a missed or doubled release under the sanitizers.
TEST_F(CairoBinding, GcReleasesOnceAndLeavesTheObjectUnusable)
{
    gc_objects_t objects;
    // For each kind: wrapping adds one reference, a first __gc call drops it, a second drops
    // nothing, and a released object refuses use with a kind-specific error.
    for (const gc_kind_t& kind : GC_KINDS) {
        SCOPED_TRACE(kind.name);
        // lua_register rebinds the global check on each pass, so scripts always call the current
        // kind's check.
        lua_register(L, "check", kind.check);
        // Zero for uncounted kinds; it is never compared for them.
        unsigned before = kind.count ? kind.count(&objects) : 0;

        kind.push(L, &objects);
        set_global("a");
        if (kind.count) {
            EXPECT_EQ(kind.count(&objects), before + 1);
        }
        EXPECT_EQ(eval("check(a)"), "");
        // Calling __gc twice; the count returning to before rather than one below shows the second
        // call released nothing.
        EXPECT_EQ(eval("local gc = getmetatable(a).__gc; gc(a); gc(a)"), "");
        if (kind.count) {
            EXPECT_EQ(kind.count(&objects), before);
        }
        // Using the released object must raise an error naming its kind rather than reach the
        // released cairo object.
        EXPECT_EQ(eval("check(a)"),
                  std::string("error: test:1: attempt to use a released ") + kind.name);

        // Collection after an explicit release releases nothing more.
        EXPECT_EQ(eval("a = nil; collectgarbage()"), "");
        // A second object released only by collection must also leave the count at before, so
        // normal collection drops exactly one reference.
        kind.push(L, &objects);
        set_global("b");
        EXPECT_EQ(eval("b = nil; collectgarbage()"), "");
        if (kind.count) {
            EXPECT_EQ(kind.count(&objects), before);
        }
    }
}

// A surface made from script data draws into a copy owned by its object. Whoever else still
// holds the surface must keep drawing into live memory after the object is collected; under
// AddressSanitizer a freed copy shows here as a use after free, a lost one as a leak.
TEST_F(CairoBinding, PixelCopyLivesAsLongAsTheSurface)
{
    // For four ARGB32 pixels this is at least 16 bytes; calloc gives four zeroed rows.
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, 4);
    auto pixels = static_cast<unsigned char*>(calloc(4, stride));
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, 4, 4, stride);
    // The surface object takes both the surface and the pixel buffer, so its release is
    // responsible for both.
    surface_object_t* object = new_surface(L);
    object->surface = surface;
    object->pixels = pixels;
    set_global("s");

    // This extra reference stands for another holder of the surface outside the script.
    cairo_surface_t* kept = cairo_surface_reference(surface);
    ASSERT_EQ(eval("s = nil; collectgarbage()"), "");
    // A count of 1 after collection means the object's reference was dropped and only kept
    // remains.
    ASSERT_EQ(cairo_surface_get_reference_count(kept), 1u);

    cairo_t* cr = cairo_create(kept);
    cairo_set_source_rgb(cr, 1, 0, 0);
    // Painting writes into the pixel buffer, which must still be allocated after the object is
    // gone.
    cairo_paint(cr);
    cairo_destroy(cr);
    // Flushing before reading the data makes cairo's drawing visible in memory.
    cairo_surface_flush(kept);
    uint32_t first_pixel = 0;
    memcpy(&first_pixel, cairo_image_surface_get_data(kept), sizeof(first_pixel));
    // Opaque red in ARGB32 read as one native 32-bit word: alpha and red at 0xff, green and blue
    // at 0.
    EXPECT_EQ(first_pixel, 0xffff0000u);
    // Dropping the last reference here is when the pixel copy must finally be freed.
    cairo_surface_destroy(kept);
}

TEST_F(CairoBinding, PixelCopyOfAnUnsharedOrFailedSurfaceIsFreedAtCollection)
{
    // A 16-byte stride fits four ARGB32 pixels; 15 is below that, so cairo returns an error
    // surface instead.
    struct {
        const char* what;
        int stride;
    } cases[] = {
        {"valid surface", 16},
        {"stride cairo refuses", 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Four rows of the given stride, owned by the surface object from the assignment below.
        auto pixels = static_cast<unsigned char*>(calloc(4, c.stride));
        surface_object_t* object = new_surface(L);
        object->surface =
            cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, 4, 4, c.stride);
        object->pixels = pixels;
        set_global("s");
        // An explicit __gc call on an object that shares its surface with nobody else frees both.
        EXPECT_EQ(eval("getmetatable(s).__gc(s)"), "");
        // Both fields are cleared after release, for a valid and for an error surface alike;
        // object stays readable because global s still holds the userdata.
        EXPECT_EQ(object->surface, nullptr);
        EXPECT_EQ(object->pixels, nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// Host interface

TEST_F(CairoBinding, HostWrapsAndChecksBack)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2, 2);
    cairo_t* cr = cairo_create(surface);
    // Each wrap pushes one script object and returns that count.
    EXPECT_EQ(cairo_binding_wrap_context(L, cr), 1);
    set_global("cr");
    EXPECT_EQ(cairo_binding_wrap_surface(L, surface), 1);
    set_global("s");

    // The pointer check_ctx gives back must be the very cairo_t the host wrapped, not a copy.
    EXPECT_EQ(eval("check_ctx(cr)"), "");
    EXPECT_EQ(g_checked, cr);
    EXPECT_EQ(eval("check_surface(s)"), "");
    EXPECT_EQ(g_checked, surface);

    // The objects hold their own references: the host may drop its own at once.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    EXPECT_EQ(eval("check_ctx(cr)"), "");
    EXPECT_EQ(cairo_status(static_cast<cairo_t*>(g_checked)), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(eval("check_surface(s)"), "");
    EXPECT_EQ(cairo_image_surface_get_width(static_cast<cairo_surface_t*>(g_checked)), 2);
}

TEST_F(CairoBinding, WrongValueRaisesTheStandardTypeError)
{
    wrap_context_and_surface();
    // A captureless lambda converts to lua_CFunction; this check reaches the internal
    // check_pattern.
    lua_register(L, "check_pattern", [](lua_State* L) { check_pattern(L, 1); return 0; });

    // In each error the expected type is named by the kind's registry key string; the message ends
    // with "got userdata" for a wrong kind, "table" for a matrix and "no value" for a missing
    // argument.
    struct {
        const char* code;
        const char* expected;
    } cases[] = {
        {"check_ctx(s)", "error: test:1: bad argument #1 to 'check_ctx' "
                         "(6404c570-6711-11dd-b66f-00e081225ce5 expected, got userdata)"},
        {"check_ctx(5)", "error: test:1: bad argument #1 to 'check_ctx' "
                         "(6404c570-6711-11dd-b66f-00e081225ce5 expected, got number)"},
        {"check_ctx()", "error: test:1: bad argument #1 to 'check_ctx' "
                        "(6404c570-6711-11dd-b66f-00e081225ce5 expected, got no value)"},
        {"check_surface(cr)", "error: test:1: bad argument #1 to 'check_surface' "
                              "(6d31a064-6711-11dd-bdd8-00e081225ce5 expected, got userdata)"},
        {"check_surface(Cairo.matrix_create())",
         "error: test:1: bad argument #1 to 'check_surface' "
         "(6d31a064-6711-11dd-bdd8-00e081225ce5 expected, got table)"},
        {"check_pattern(Cairo.font_options_create())",
         "error: test:1: bad argument #1 to 'check_pattern' "
         "(6dd49a26-6711-11dd-88fd-00e081225ce5 expected, got userdata)"},
        {"Cairo.context_create(cr)", "error: test:1: bad argument #1 to 'context_create' "
                                     "(6d31a064-6711-11dd-bdd8-00e081225ce5 expected, got userdata)"},
    };
    // Also covers a module function, context_create, which needs a surface as argument 1.
    for (const auto& c : cases) {
        EXPECT_EQ(eval(c.code), c.expected) << c.code;
    }
}

// The rest of the program may check objects from its own code, outside any function that Lua
// called, where there is no running function whose upvalues could be read.
TEST_F(CairoBinding, HostChecksWorkOutsideAnyFunction)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2, 2);
    cairo_t* cr = cairo_create(surface);
    cairo_binding_wrap_context(L, cr);
    cairo_binding_wrap_surface(L, surface);
    // With the context below the surface, the checks read stack slots -2 and -1 directly, with no
    // Lua call in progress.
    EXPECT_EQ(cairo_binding_check_context(L, -2), cr);
    EXPECT_EQ(cairo_binding_check_surface(L, -1), surface);
    // Pops both objects to leave the stack balanced; the cairo objects live on in the unreferenced
    // userdata until collection or TearDown.
    lua_pop(L, 2);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// The methods find their kind's metatable without a registry lookup; what they accept and the
// errors they raise stay those of luaL_checkudata, wherever the method is called from.
TEST_F(CairoBinding, MethodsAcceptOnlyTheirOwnKind)
{
    wrap_context_and_surface();
    // A host function that carries the surface kind's upvalues but checks for a context.
    lua_getglobal(L, "s");
    // The surface's metatable replaces the surface on the stack, so it and SURFACE_KEY become the
    // closure's two upvalues.
    lua_getmetatable(L, -1);
    lua_remove(L, -2);
    // lua_pushlightuserdata takes a non-const pointer; the key string is only used as an address.
    lua_pushlightuserdata(L, const_cast<char*>(SURFACE_KEY));
    lua_pushcclosure(L, lua_check_ctx, 2);
    set_global("check_ctx_in_surface_closure");
    // A pattern and font options give values of other kinds for the cases below.
    ASSERT_EQ(eval("pattern = Cairo.pattern_create_rgb(1, 0, 0); options = Cairo.font_options_create()"), "");

    // Wrong kinds are refused both as argument and as self, even a plain table given the context's
    // metatable; the last cases show valid calls still work, including cairo's default line width
    // of 2.
    struct {
        const char* code;
        const char* expected;
    } cases[] = {
        {"return getmetatable(s).get_width(cr)",
         "error: test:1: bad argument #1 to 'get_width' (6d31a064-6711-11dd-bdd8-00e081225ce5 expected, got userdata)"},
        {"return getmetatable(cr).get_line_width(s)",
         "error: test:1: bad argument #1 to 'get_line_width' "
         "(6404c570-6711-11dd-b66f-00e081225ce5 expected, got userdata)"},
        {"return getmetatable(cr).get_line_width(pattern)",
         "error: test:1: bad argument #1 to 'get_line_width' "
         "(6404c570-6711-11dd-b66f-00e081225ce5 expected, got userdata)"},
        {"return setmetatable({}, getmetatable(cr)):fill()",
         "error: test:1: calling 'fill' on bad self (6404c570-6711-11dd-b66f-00e081225ce5 expected, got table)"},
        {"return options:merge(cr)",
         "error: test:1: bad argument #1 to 'merge' (8ae95550-9887-11dd-922a-00e081225ce5 expected, got userdata)"},
        {"return cr:set_font_face(options)",
         "error: test:1: bad argument #1 to 'set_font_face' (ee272774-6a1e-11dd-86de-00e081225ce5 expected, got "
         "userdata)"},
        {"return check_ctx_in_surface_closure(s)",
         "error: test:1: bad argument #1 to 'check_ctx_in_surface_closure' "
         "(6404c570-6711-11dd-b66f-00e081225ce5 expected, got userdata)"},
        {"return s == s, options == Cairo.font_options_create(), cr:get_line_width()", "true,true,2"},
        {"check_ctx_in_surface_closure(cr) return 'accepted'", "accepted"},
    };
    // Each case evaluates one script and compares the result string, naming the script on failure.
    for (const auto& c : cases) {
        EXPECT_EQ(eval(c.code), c.expected) << c.code;
    }
}

// ---------------------------------------------------------------------------------------------
// Enumerations

TEST_F(CairoBinding, EnumerationNamesMapToCairoValues)
{
    // Each pair is checked both ways: the name must give cairo's value and the value must give
    // back the same name.
    struct {
        const char* kind;
        const char* name;
        int value;
    } cases[] = {
        {"operator", "clear", CAIRO_OPERATOR_CLEAR},
        {"operator", "dest-over", CAIRO_OPERATOR_DEST_OVER},
        {"operator", "saturate", CAIRO_OPERATOR_SATURATE},
        {"format", "argb32", CAIRO_FORMAT_ARGB32},
        {"format", "a1", CAIRO_FORMAT_A1},
        {"content", "color", CAIRO_CONTENT_COLOR},
        {"content", "color-alpha", CAIRO_CONTENT_COLOR_ALPHA},
        {"line_cap", "square", CAIRO_LINE_CAP_SQUARE},
        {"line_join", "bevel", CAIRO_LINE_JOIN_BEVEL},
        {"fill_rule", "even-odd", CAIRO_FILL_RULE_EVEN_ODD},
        {"antialias", "subpixel", CAIRO_ANTIALIAS_SUBPIXEL},
        {"subpixel_order", "vbgr", CAIRO_SUBPIXEL_ORDER_VBGR},
        {"hint_style", "full", CAIRO_HINT_STYLE_FULL},
        {"hint_metrics", "on", CAIRO_HINT_METRICS_ON},
        {"extend", "pad", CAIRO_EXTEND_PAD},
        {"filter", "gaussian", CAIRO_FILTER_GAUSSIAN},
        {"font_slant", "oblique", CAIRO_FONT_SLANT_OBLIQUE},
        {"font_weight", "bold", CAIRO_FONT_WEIGHT_BOLD},
        {"surface_type", "win32-printing", CAIRO_SURFACE_TYPE_WIN32_PRINTING},
        {"surface_type", "quartz-image", CAIRO_SURFACE_TYPE_QUARTZ_IMAGE},
        {"pattern_type", "radial", CAIRO_PATTERN_TYPE_RADIAL},
        {"font_type", "user", CAIRO_FONT_TYPE_USER},
        {"path_data_type", "close-path", CAIRO_PATH_CLOSE_PATH},
    };
    for (const auto& c : cases) {
        // Builds a script such as return enum_value('format', 'a1').
        std::string name_code = std::string("return enum_value('") + c.kind + "', '" + c.name + "')";
        EXPECT_EQ(eval(name_code.c_str()), std::to_string(c.value)) << name_code;
        std::string value_code =
            std::string("return enum_name('") + c.kind + "', " + std::to_string(c.value) + ")";
        EXPECT_EQ(eval(value_code.c_str()), c.name) << value_code;
    }
}

TEST_F(CairoBinding, EnumerationEdges)
{
    // Numbers without a name push nothing; names must match exactly in case and spacing; a
    // non-string where a name is required raises the standard type error.
    struct {
        const char* code;
        const char* expected;
    } cases[] = {
        // Values cairo has beyond the names: the getter pushes nothing.
        {"return select('#', enum_name('operator', 14))", "0"},
        {"return select('#', enum_name('format', 4))", "0"},
        {"return select('#', enum_name('format', -1))", "0"},
        {"return select('#', enum_name('surface_type', 16))", "0"},
        {"return select('#', enum_name('pattern_type', 4))", "0"},
        {"return select('#', enum_name('antialias', 6))", "0"},
        // Names are exact.
        {"return enum_value('line_cap', 'Round')",
         "error: test:1: bad argument #2 to 'enum_value' (invalid option 'Round')"},
        {"return enum_value('content', 'color ')",
         "error: test:1: bad argument #2 to 'enum_value' (invalid option 'color ')"},
        {"return enum_value('line_cap', nil)", "-1"},
        {"Cairo.image_surface_create('ARGB32', 1, 1)",
         "error: test:1: bad argument #1 to 'image_surface_create' (invalid option 'ARGB32')"},
        {"Cairo.image_surface_create(nil, 1, 1)",
         "error: test:1: bad argument #1 to 'image_surface_create' (string expected, got nil)"},
        // The antialias setters also take a boolean.
        {"return antialias(true), antialias(false), antialias('gray')", "0,1,2"},
        {"return antialias('true')", "error: test:1: bad argument #1 to 'antialias' "
                                     "(invalid option 'true')"},
    };
    // Each case evaluates one script and compares the result string, naming the script on failure.
    for (const auto& c : cases) {
        EXPECT_EQ(eval(c.code), c.expected) << c.code;
    }
}

// ---------------------------------------------------------------------------------------------
// Matrices

TEST_F(CairoBinding, MatrixCreateGivesAFreshIdentityTable)
{
    // matrix_create returns a new plain table with the matrix metatable from the registry on each
    // call, holding the identity matrix 1, 0, 0, 1, 0, 0.
    EXPECT_EQ(eval("local m = Cairo.matrix_create()\n"
                   "return type(m), getmetatable(m) == debug.getregistry()"
                   "['6e2f4c64-6711-11dd-acfc-00e081225ce5'], rawequal(m, Cairo.matrix_create()),"
                   "#m, unpack(m)"),
              "table,true,false,6,1,0,0,1,0,0");
}

TEST_F(CairoBinding, MatrixArguments)
{
    // The error names the 1-based position of the first entry that is missing or not a number: {1,
    // 2, 3, 4, 5} fails at 6, and {xx = 1} fails at 1 because named fields are not read; a seventh
    // entry is ignored.
    struct {
        const char* code;
        const char* expected;
    } cases[] = {
        {"return read_matrix({2, 0, 0, 2, 0, 0})", "2,0,0,2,0,0"},
        {"return read_matrix(Cairo.matrix_create())", "1,0,0,1,0,0"},
        {"return read_matrix(setmetatable({1, 2, 3, 4, 5.5, -6, 7}, {}))", "1,2,3,4,5.5,-6"},
        {"return read_matrix({1, 2, 3, 4, 5})", "error: test:1: value 6 in matrix isn't a number"},
        {"return read_matrix({1, '2', 3, 4, 5, 6})",
         "error: test:1: value 2 in matrix isn't a number"},
        {"return read_matrix({xx = 1})", "error: test:1: value 1 in matrix isn't a number"},
        // Entries are read raw: an __index cannot supply them.
        {"return read_matrix(setmetatable({}, {__index = function() return 1 end}))",
         "error: test:1: value 1 in matrix isn't a number"},
        {"return read_matrix(5)",
         "error: test:1: bad argument #1 to 'read_matrix' (table expected, got number)"},
        // Writing back changes the six entries of the same table and nothing else.
        {"local m = setmetatable({0, 0, 0, 0, 0, 0, 7, name = 'm'}, {})\n"
         "write_matrix(m)\n"
         "return show(m)",
         "{10,20,30,40,50,60,7,name=m}"},
    };
    // Each case evaluates one script and compares the result string, naming the script on failure.
    for (const auto& c : cases) {
        EXPECT_EQ(eval(c.code), c.expected) << c.code;
    }
}

// ---------------------------------------------------------------------------------------------
// Compound values

TEST_F(CairoBinding, GlyphLists)
{
    // Each glyph is {index, x, y}; the index is truncated, so 7.9 becomes 7; named fields of the
    // list are ignored, and the checks run in order, so {-1, 'x', 3} reports the negative index
    // before the bad x.
    struct {
        const char* code;
        const char* expected;
    } cases[] = {
        {"return show(echo_glyphs({}))", "{}"},
        {"return show(echo_glyphs({{1, 2.5, 3}, {7.9, -4, 0}}))", "{{1,2.5,3},{7,-4,0}}"},
        {"return show(echo_glyphs({{0, 0, 0}, n = 'ignored'}))", "{{0,0,0}}"},
        {"echo_glyphs('x')",
         "error: test:1: bad argument #1 to 'echo_glyphs' (table expected, got string)"},
        {"echo_glyphs({{1, 2, 3}, 5})", "error: test:1: glyph 2 is not a table"},
        {"echo_glyphs({{1, 2}})", "error: test:1: glyph 1 should contain exactly 3 numbers"},
        {"echo_glyphs({{1, 2, 3, 4}})", "error: test:1: glyph 1 should contain exactly 3 numbers"},
        {"echo_glyphs({{'1', 2, 3}})", "error: test:1: index of glyph 1 should be a number"},
        {"echo_glyphs({{-1, 'x', 3}})", "error: test:1: index number of glyph 1 is negative"},
        {"echo_glyphs({{1, 'x', 3}})", "error: test:1: x position for glyph 1 should be a number"},
        {"echo_glyphs({{1, 2, false}})",
         "error: test:1: y position for glyph 1 should be a number"},
    };
    // Each case evaluates one script and compares the result string, naming the script on failure.
    for (const auto& c : cases) {
        EXPECT_EQ(eval(c.code), c.expected) << c.code;
    }
}

TEST_F(CairoBinding, ClusterLists)
{
    // Each cluster is {bytes, glyphs}, both truncated before the sign check, so -0.5 becomes 0 and
    // is accepted; backward defaults to false and comes back in every result.
    struct {
        const char* code;
        const char* expected;
    } cases[] = {
        {"return show(echo_clusters({}))", "{backward=false}"},
        {"return show(echo_clusters({{1, 1}, {2, 0}, backward = true}))",
         "{{1,1},{2,0},backward=true}"},
        // A count is negative only after truncation.
        {"return show(echo_clusters({{-0.5, 1.9}}))", "{{0,1},backward=false}"},
        {"echo_clusters(nil)",
         "error: test:1: bad argument #1 to 'echo_clusters' (table expected, got nil)"},
        {"echo_clusters({{1, 1}, 'x'})", "error: test:1: text cluster 2 is not a table"},
        {"echo_clusters({{1}})", "error: test:1: text cluster 1 should contain exactly 2 numbers"},
        {"echo_clusters({{'1', 1}})",
         "error: test:1: number of bytes of text cluster 1 should be a number"},
        {"echo_clusters({{-1, 'x'}})", "error: test:1: number of bytes of text cluster 1 is negative"},
        {"echo_clusters({{1, {}}})",
         "error: test:1: number of glyphs of text cluster 1 should be a number"},
        {"echo_clusters({{1, -2}})", "error: test:1: number of glyphs of text cluster 1 is negative"},
    };
    // Each case evaluates one script and compares the result string, naming the script on failure.
    for (const auto& c : cases) {
        EXPECT_EQ(eval(c.code), c.expected) << c.code;
    }
}

TEST_F(CairoBinding, ExtentsTables)
{
    // Fields are checked in a fixed order, so an empty table reports x_bearing first; extra fields
    // such as extra are dropped.
    struct {
        const char* code;
        const char* expected;
    } cases[] = {
        {"return show(echo_text_extents({x_bearing = 1, y_bearing = -2, width = 3, height = 4,"
         " x_advance = 5.5, y_advance = 0, extra = true}))",
         "{height=4,width=3,x_advance=5.5,x_bearing=1,y_advance=0,y_bearing=-2}"},
        {"echo_text_extents({x_bearing = 1, y_bearing = 2, width = 3, height = '4',"
         " x_advance = 5, y_advance = 6})",
         "error: test:1: text extents entry 'height' must be a number"},
        {"echo_text_extents({})", "error: test:1: text extents entry 'x_bearing' must be a number"},
        {"return show(echo_font_extents({ascent = 10, descent = 3, height = 14,"
         " max_x_advance = 9, max_y_advance = 0}))",
         "{ascent=10,descent=3,height=14,max_x_advance=9,max_y_advance=0}"},
        {"echo_font_extents({ascent = 10, descent = 3, height = 14, max_x_advance = 9})",
         "error: test:1: font extents entry 'max_y_advance' must be a number"},
    };
    // Each case evaluates one script and compares the result string, naming the script on failure.
    for (const auto& c : cases) {
        EXPECT_EQ(eval(c.code), c.expected) << c.code;
    }
}

TEST_F(CairoBinding, ColorStops)
{
    // Two stops: offset 0 opaque red and offset 1 half-transparent blue; each comes back as
    // {offset, red, green, blue, alpha}.
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 1, 0);
    cairo_pattern_add_color_stop_rgba(gradient, 0, 1, 0, 0, 1);
    cairo_pattern_add_color_stop_rgba(gradient, 1, 0, 0, 1, 0.5);
    push_color_stops(L, gradient);
    set_global("stops");
    // A solid pattern has no stops, so its table is empty.
    cairo_pattern_t* solid = cairo_pattern_create_rgb(1, 1, 1);
    push_color_stops(L, solid);
    set_global("none");
    EXPECT_EQ(eval("return show(stops), show(none)"), "{{0,1,0,0,1},{1,0,0,1,0.5}},{}");
    cairo_pattern_destroy(solid);
    cairo_pattern_destroy(gradient);
}

// ---------------------------------------------------------------------------------------------
// Module functions

TEST_F(CairoBinding, ImageSurfaceCreate)
{
    // Formats come back as cairo's numbers: argb32 0, rgb24 1, a8 2; a width of 2.9 is truncated
    // to 2 and a width of 0 is accepted.
    struct {
        const char* code;
        std::string expected;
    } cases[] = {
        {"return surface_info(Cairo.image_surface_create('rgb24', 3, 2))", "0,1,3,2"},
        {"return surface_info(Cairo.image_surface_create('a8', 0, 5))", "0,2,0,5"},
        {"return surface_info(Cairo.image_surface_create('argb32', 2.9, 1))", "0,0,2,1"},
        // Sizes cairo refuses stay in cairo's error state; no script error.
        {"return surface_info(Cairo.image_surface_create('a8', 2^40, 1))",
         std::to_string(CAIRO_STATUS_INVALID_SIZE) + "," + std::to_string(CAIRO_FORMAT_INVALID) +
             ",0,0"},
        {"Cairo.image_surface_create('argb32', 10, -1)",
         "error: test:1: bad argument #3 to 'image_surface_create' "
         "(image height cannot be negative)"},
        {"Cairo.image_surface_create('argb32', -1, -1)",
         "error: test:1: bad argument #2 to 'image_surface_create' "
         "(image width cannot be negative)"},
        {"Cairo.image_surface_create('argb32', 1, 'x')",
         "error: test:1: bad argument #3 to 'image_surface_create' (number expected, got string)"},
    };
    // Each case evaluates one script and compares the result string, naming the script on failure.
    for (const auto& c : cases) {
        EXPECT_EQ(eval(c.code), c.expected) << c.code;
    }
}

TEST_F(CairoBinding, ContextCreateDrawsOnTheGivenSurface)
{
    // check_surface stores the surface pointer in g_checked, which is read before check_ctx
    // overwrites it.
    ASSERT_EQ(eval("s = Cairo.image_surface_create('argb32', 2, 2); cr = Cairo.context_create(s)"
                   "; check_surface(s)"),
              "");
    auto surface = static_cast<cairo_surface_t*>(g_checked);
    ASSERT_EQ(eval("check_ctx(cr)"), "");
    // The new context's target must be the surface the script passed.
    EXPECT_EQ(cairo_get_target(static_cast<cairo_t*>(g_checked)), surface);
    // Each call makes a new context, and contexts have no __eq, so a second context on s never
    // equals cr.
    EXPECT_EQ(eval("return Cairo.context_create(s) == cr"), "false");
}

} // namespace
