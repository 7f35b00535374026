// Tests of the drawing context methods of the Cairo module, run in-process on image surfaces
// whose pixels are read back here.
#include "cairo_binding/cairo_binding.h"
#include "cairo_binding/conventions.h"
#include "cairo_test_support.h"

#include <cairo-script.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Text drawn with a toy font loads fontconfig's configuration and fills cairo's font caches;
// both live until the process ends and would read as leaks at exit. Every test has released its
// cairo objects by the time this runs.
class FontCacheRelease : public ::testing::Environment {
public:
    // Runs once, after every test has finished. Cairo's static data is reset before fontconfig is
    // finalized, so cairo's font caches are emptied while fontconfig is still set up.
    void TearDown() override
    {
        cairo_debug_reset_static_data();
        FcFini();
    }
};

::testing::Environment* const g_font_cache_release =
    ::testing::AddGlobalTestEnvironment(new FontCacheRelease);

// Side of the square canvas in pixels. Probe coordinates and the expected clip extents "0,0,16,16"
// depend on this value.
constexpr int CANVAS_SIZE = 16;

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
-- The error message of calling f(...), which must fail.
function err(f, ...)
    local ok, message = pcall(f, ...)
    if ok then return "no error" end
    return message
end
-- Numbers rounded to 3 decimals, joined by ",".
function r(...)
    local parts = {}
    for i = 1, select("#", ...) do
        local v = select(i, ...)
        parts[i] = string.format("%.3f", v):gsub("%.?0+$", ""):gsub("^%-0$", "0")
    end
    return table.concat(parts, ",")
end
)";

// The glyph of the box font: a square one em wide standing on the baseline.
cairo_status_t render_box_glyph(cairo_scaled_font_t*, unsigned long, cairo_t* cr,
                                cairo_text_extents_t*)
{
    // In glyph space, y grows downward, so this square spans y from -1 to 0 and sits above the
    // baseline. At font size 4, a glyph placed at (2, 6) covers x 2..6 and y 2..6. The glyph_path
    // and glyph_extents cases expect exactly that square.
    cairo_rectangle(cr, 0, -1, 1, 1);
    cairo_fill(cr);
    return CAIRO_STATUS_SUCCESS;
}

// A user font face whose only callback renders glyphs, so every glyph index draws the same box.
// The returned reference belongs to the caller, and the fixture releases it in TearDown.
cairo_font_face_t* create_box_face()
{
    cairo_font_face_t* face = cairo_user_font_face_create();
    cairo_user_font_face_set_render_glyph_func(face, render_box_glyph);
    return face;
}

// rgba(pattern): the colour of a solid pattern.
int lua_rgba(lua_State* L)
{
    // The array is zeroed before the call and the call's status is not checked. Four numbers are
    // pushed in r, g, b, a order, so a red source reads back as "1,0,0,1".
    double rgba[4] = {0, 0, 0, 0};
    cairo_pattern_get_rgba(check_pattern(L, 1), &rgba[0], &rgba[1], &rgba[2], &rgba[3]);
    for (double component : rgba) {
        lua_pushnumber(L, component);
    }
    return 4;
}

// content(surface): cairo's content value of the surface.
int lua_content(lua_State* L)
{
    // Pushes cairo's cairo_content_t value as a plain integer. PushGroupTakesTheContent compares
    // that integer with the enum values.
    lua_pushinteger(L, cairo_surface_get_content(check_surface(L, 1)));
    return 1;
}

// path_data(path): the elements, each a letter (m(ove), l(ine), c(urve), z for close) and its
// points, separated by spaces: "m0,0 l1,0 z m0,0".
int lua_path_data(lua_State* L)
{
    // The walk steps by each element's header.length, which counts the header plus its points: 2
    // for move and line, 4 for a curve, 1 for close. The header type indexes "mlcz" in cairo's
    // order (move, line, curve, close). A closed path therefore prints as "... z m0,0", because
    // cairo follows a close with a move_to to the subpath's start.
    cairo_path_t* path = check_path(L, 1);
    std::string text;
    for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
        text += (i > 0 ? " " : "") + std::string(1, "mlcz"[path->data[i].header.type]);
        for (int j = 1; j < path->data[i].header.length; ++j) {
            char point[64];
            // %g keeps integers short, and only the first point of an element has no leading
            // comma. A curve therefore prints as "c1,2,3,4,5,6".
            snprintf(point, sizeof(point), "%s%g,%g", j > 1 ? "," : "", path->data[i + j].point.x,
                     path->data[i + j].point.y);
            text += point;
        }
    }
    lua_pushstring(L, text.c_str());
    return 1;
}

// Each channel of two pixels differs by at most 1.
bool pixels_match(uint32_t a, uint32_t b)
{
    // Compares the four 8-bit channels of two ARGB32 values one byte at a time. A difference of 1
    // is accepted to absorb rounding: half alpha may be stored as 0x80 or 0x7f, since 0.5 * 255 =
    // 127.5.
    for (int shift = 0; shift < 32; shift += 8) {
        int channel_a = (a >> shift) & 0xff;
        int channel_b = (b >> shift) & 0xff;
        if (channel_a - channel_b > 1 || channel_b - channel_a > 1) {
            return false;
        }
    }
    return true;
}

// Each test gets a fresh Lua state holding the Cairo module, the helpers rgba, content and
// path_data, the Lua functions from SHOW_SOURCE, the box_face global and a blank canvas. Test
// bodies drive cairo through Lua and check results either in C or from eval's string.
class CairoContext : public ::testing::Test {
protected:
    // The Lua state every eval call runs in. It is closed first in TearDown.
    lua_State* L = nullptr;
    // Canvas surface and context. The fixture keeps its own reference to each and also wraps them
    // into the Lua globals target and cr.
    cairo_surface_t* m_surface = nullptr;
    cairo_t* m_cr = nullptr;
    // The fixture's reference to the box face, released after the Lua state is closed.
    cairo_font_face_t* m_box_face = nullptr;

    void SetUp() override
    {
        L = luaL_newstate();
        luaL_openlibs(L);
        // The module opener must leave exactly its table on the stack. That table is stored as the
        // global Cairo.
        ASSERT_EQ(luaopen_cairo_binding(L), 1);
        lua_setglobal(L, "Cairo");
        const luaL_Reg functions[] = {
            {"rgba", lua_rgba},
            {"content", lua_content},
            {"path_data", lua_path_data},
            {nullptr, nullptr},
        };
        // Installs rgba, content and path_data as Lua globals by registering them into the globals
        // table, then pops that table.
        lua_pushglobaltable(L);
        luaL_setfuncs(L, functions, 0);
        lua_pop(L, 1);
        // Loads show, err and r. As in every check here, eval yields "" for a chunk that runs and
        // returns nothing.
        ASSERT_EQ(eval(SHOW_SOURCE), "");

        m_box_face = create_box_face();
        // Wraps the C face for Lua and pops the wrapper into the global box_face. The fixture's
        // own reference stays in m_box_face.
        cairo_binding_wrap_font_face(L, m_box_face);
        lua_setglobal(L, "box_face");
        new_canvas();
    }

    void TearDown() override
    {
        // The Lua state is closed before the fixture's references are dropped. The wrappers'
        // finalizers then run while m_cr, m_surface and m_box_face are still held here.
        lua_close(L);
        cairo_destroy(m_cr);
        cairo_surface_destroy(m_surface);
        cairo_font_face_destroy(m_box_face);
    }

    // A transparent CANVAS_SIZE square in the globals `target` and `cr`.
    void new_canvas()
    {
        // Drops the previous canvas, if any. On the first call from SetUp, both pointers are null,
        // and cairo's destroy functions do nothing with null.
        cairo_destroy(m_cr);
        cairo_surface_destroy(m_surface);
        // A new image surface starts fully transparent, so an untouched pixel reads as 0.
        m_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, CANVAS_SIZE, CANVAS_SIZE);
        m_cr = cairo_create(m_surface);
        // Rebinding the globals target and cr leaves any old wrappers to the Lua collector. Probes
        // and painted_pixels only ever read the new m_surface.
        cairo_binding_wrap_surface(L, m_surface);
        lua_setglobal(L, "target");
        cairo_binding_wrap_context(L, m_cr);
        lua_setglobal(L, "cr");
    }

    uint32_t pixel(int x, int y)
    {
        // Flush is required before reading cairo's pixel memory directly, so that pending drawing
        // has reached it.
        cairo_surface_flush(m_surface);
        // Rows are stride bytes apart, and the stride may exceed 4 * width. The pixel sits 4 * x
        // bytes into its row.
        const unsigned char* row =
            cairo_image_surface_get_data(m_surface) + y * cairo_image_surface_get_stride(m_surface);
        uint32_t value;
        // Reads one premultiplied ARGB32 pixel in native byte order. Opaque red is 0xffff0000, and
        // green at alpha 0.5 is 0x80008000 because each colour channel is multiplied by alpha.
        memcpy(&value, row + 4 * x, sizeof(value));
        return value;
    }

    // Counts every pixel that is not fully transparent, so antialiased rim pixels count as painted
    // too.
    int painted_pixels()
    {
        int count = 0;
        for (int y = 0; y < CANVAS_SIZE; ++y) {
            for (int x = 0; x < CANVAS_SIZE; ++x) {
                count += pixel(x, y) != 0;
            }
        }
        return count;
    }

    // Runs a Lua chunk in L and returns its results or error as one string, as cairo_test::eval
    // formats them.
    std::string eval(const char* code) { return cairo_test::eval(L, code); }
};

// ---------------------------------------------------------------------------------------------
// The metatable

TEST_F(CairoContext, MetatableHoldsExactlyTheContextMethods)
{
    // Every method the context metatable is expected to carry, including __gc.
    const char* const names[] = {
        "__gc", "save", "restore", "push_group", "pop_group", "pop_group_to_source",
        "get_target", "get_group_target", "set_source", "set_source_rgb", "set_source_rgba",
        "set_source_color", "get_source", "set_operator", "get_operator", "set_tolerance",
        "get_tolerance", "set_antialias", "get_antialias", "set_fill_rule", "get_fill_rule",
        "set_line_width", "get_line_width", "set_line_cap", "get_line_cap", "set_line_join",
        "get_line_join", "set_miter_limit", "get_miter_limit", "set_dash", "get_dash",
        "translate", "scale", "rotate", "transform", "set_matrix", "get_matrix",
        "identity_matrix", "user_to_device", "user_to_device_distance", "device_to_user",
        "device_to_user_distance", "new_path", "new_sub_path", "close_path", "move_to",
        "line_to", "rel_move_to", "rel_line_to", "curve_to", "rel_curve_to", "arc",
        "arc_negative", "rectangle", "has_current_point", "get_current_point", "copy_path",
        "copy_path_flat", "append_path", "path_extents", "fill_extents", "stroke_extents",
        "clip_extents", "paint", "paint_with_alpha", "mask", "fill", "fill_preserve", "stroke",
        "stroke_preserve", "clip", "clip_preserve", "reset_clip", "in_fill", "in_stroke",
        "select_font_face", "set_font_size", "set_font_matrix", "get_font_matrix",
        "set_font_options", "get_font_options", "set_font_face", "get_font_face",
        "set_scaled_font", "get_scaled_font", "show_text", "text_path", "text_extents",
        "font_extents", "show_glyphs", "glyph_path", "glyph_extents", "show_text_glyphs",
    };
    // Keeps the list in step with the expected total of 93 checked below.
    ASSERT_EQ(sizeof(names) / sizeof(names[0]), 93u);
    // CONTEXT_KEY names the registry metatable shared by all context wrappers.
    luaL_getmetatable(L, CONTEXT_KEY);
    // Each listed name must be a C function in the metatable. The streamed name identifies any
    // that is missing.
    for (const char* name : names) {
        lua_getfield(L, -1, name);
        EXPECT_TRUE(lua_iscfunction(L, -1)) << name;
        lua_pop(L, 1);
    }
    // The second pass counts every function-valued field in the metatable. Non-function fields are
    // not counted, so a count of 93 shows there are no function entries beyond the list.
    int functions = 0;
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
        functions += lua_isfunction(L, -1);
        lua_pop(L, 1);
    }
    EXPECT_EQ(functions, 93);
    lua_pop(L, 1);
}

// ---------------------------------------------------------------------------------------------
// Drawing, read back pixel by pixel

struct probe_t {
    // Pixel column of the probe on the 16-pixel canvas.
    int x;
    int y;
    // Expected premultiplied ARGB32 value. A value of 0 means the pixel must stay transparent.
    uint32_t argb;
};

struct drawing_case_t {
    // Case label, shown by SCOPED_TRACE when a probe fails.
    const char* name;
    // Lua chunk run after SOURCES, with cr's source set to red.
    const char* code;
    std::vector<probe_t> probes;
};

// Sources made on the side: `green4` is a 4 x 4 opaque green surface, `half` a pattern that
// is opaque black on the left half of the canvas. The source of `cr` is then red.
const char* const SOURCES = R"(
green4 = Cairo.image_surface_create("argb32", 4, 4)
local c = Cairo.context_create(green4)
c:set_source_rgb(0, 1, 0)
c:paint()
cr:push_group()
cr:rectangle(0, 0, 8, 16)
cr:fill()
half = cr:pop_group()
cr:set_source_rgb(1, 0, 0)
)";

// Probes pick pixels just inside and just outside each shape. "stroke": a 2-wide line along y = 8
// covers y 7..9, so rows 7 and 8 are red and row 9 is empty. "rotate": a quarter turn maps (x, y)
// to (-y, x), sending the rectangle (2,-6)-(6,-2) to x 2..6, y 2..6. "transform": translate(4, 0)
// followed by doubling puts (0,0)-(2,2) at x 4..8, y 0..4, so (7,3) is red but (3,3) and (9,1) are
// not.
const drawing_case_t DRAWING_CASES[] = {
    {"fill", "cr:rectangle(2, 2, 4, 4) cr:fill()",
     {{3, 3, 0xffff0000}, {6, 6, 0}, {1, 1, 0}}},
    {"new_path drops the path", "cr:rectangle(2, 2, 4, 4) cr:new_path() cr:fill()",
     {{3, 3, 0}}},
    {"fill_preserve keeps the path",
     "cr:rectangle(4, 4, 8, 8) cr:fill_preserve() cr:set_source_rgb(0, 0, 1) "
     "cr:set_line_width(2) cr:stroke()",
     {{8, 8, 0xffff0000}, {4, 4, 0xff0000ff}, {3, 8, 0xff0000ff}}},
    {"stroke", "cr:move_to(0, 8) cr:line_to(16, 8) cr:set_line_width(2) cr:stroke()",
     {{5, 7, 0xffff0000}, {5, 8, 0xffff0000}, {5, 9, 0}}},
    {"stroke_preserve keeps the path",
     "cr:rectangle(4, 4, 8, 8) cr:stroke_preserve() cr:set_source_rgb(0, 0, 1) cr:fill()",
     {{8, 8, 0xff0000ff}, {3, 8, 0xffff0000}, {1, 8, 0}}},
    {"close_path", "cr:move_to(2, 2) cr:line_to(14, 2) cr:line_to(14, 14) cr:close_path() "
                   "cr:set_line_width(2) cr:stroke()",
     {{8, 8, 0xffff0000}, {5, 10, 0}}},
    {"set_source_rgba", "cr:set_source_rgba(0, 1, 0, 0.5) cr:paint()",
     {{0, 0, 0x80008000}, {15, 15, 0x80008000}}},
    {"paint_with_alpha", "cr:set_source_rgb(0, 0, 1) cr:paint_with_alpha(0.5)",
     {{7, 7, 0x80000080}}},
    {"clip", "cr:rectangle(0, 0, 8, 16) cr:clip() cr:paint()",
     {{4, 4, 0xffff0000}, {12, 4, 0}}},
    {"clip_preserve keeps the path",
     "cr:rectangle(0, 0, 8, 8) cr:clip_preserve() cr:reset_clip() cr:fill()",
     {{4, 4, 0xffff0000}, {12, 12, 0}}},
    {"reset_clip", "cr:rectangle(0, 0, 8, 16) cr:clip() cr:reset_clip() cr:paint()",
     {{12, 4, 0xffff0000}}},
    {"save and restore", "cr:save() cr:rectangle(0, 0, 8, 16) cr:clip() cr:restore() cr:paint()",
     {{12, 4, 0xffff0000}}},
    {"translate", "cr:translate(8, 8) cr:rectangle(0, 0, 4, 4) cr:fill()",
     {{9, 9, 0xffff0000}, {3, 3, 0}}},
    {"scale", "cr:scale(2, 2) cr:rectangle(1, 1, 2, 2) cr:fill()",
     {{2, 2, 0xffff0000}, {5, 5, 0xffff0000}, {6, 6, 0}}},
    {"rotate", "cr:rotate(math.pi / 2) cr:rectangle(2, -6, 4, 4) cr:fill()",
     {{4, 4, 0xffff0000}, {4, 12, 0}}},
    {"identity_matrix",
     "cr:translate(8, 8) cr:identity_matrix() cr:rectangle(0, 0, 4, 4) cr:fill()",
     {{1, 1, 0xffff0000}, {9, 9, 0}}},
    {"set_matrix", "cr:set_matrix({1, 0, 0, 1, 8, 0}) cr:rectangle(0, 0, 4, 4) cr:fill()",
     {{9, 1, 0xffff0000}, {1, 1, 0}}},
    {"transform follows the current matrix",
     "cr:translate(4, 0) cr:transform({2, 0, 0, 2, 0, 0}) cr:rectangle(0, 0, 2, 2) cr:fill()",
     {{7, 3, 0xffff0000}, {3, 3, 0}, {9, 1, 0}}},
    {"even-odd fill rule",
     "cr:set_fill_rule('even-odd') cr:rectangle(0, 0, 16, 16) cr:rectangle(4, 4, 8, 8) cr:fill()",
     {{2, 2, 0xffff0000}, {8, 8, 0}}},
    {"arc", "cr:arc(8, 8, 6, 0, 2 * math.pi) cr:fill()",
     {{8, 8, 0xffff0000}, {0, 0, 0}, {15, 15, 0}}},
    {"arc_negative turns the other way", "cr:arc_negative(8, 8, 6, 0, math.pi) cr:fill()",
     {{8, 4, 0xffff0000}, {8, 12, 0}}},
    {"dashes", "cr:set_dash({2, 2}, 0) cr:move_to(0, 8) cr:line_to(16, 8) cr:set_line_width(2) "
               "cr:stroke()",
     {{0, 8, 0xffff0000}, {2, 8, 0}, {4, 8, 0xffff0000}}},
    {"dash offset", "cr:set_dash({2, 2}, 2) cr:move_to(0, 8) cr:line_to(16, 8) "
                    "cr:set_line_width(2) cr:stroke()",
     {{0, 8, 0}, {2, 8, 0xffff0000}}},
    {"empty dashes switch dashing off",
     "cr:set_dash({2, 2}, 0) cr:set_dash({}, 0) cr:move_to(0, 8) cr:line_to(16, 8) "
     "cr:set_line_width(2) cr:stroke()",
     {{2, 8, 0xffff0000}}},
    {"square line cap", "cr:set_line_cap('square') cr:move_to(4, 8) cr:line_to(12, 8) "
                        "cr:set_line_width(2) cr:stroke()",
     {{3, 8, 0xffff0000}, {12, 8, 0xffff0000}, {2, 8, 0}}},
    {"butt line cap", "cr:move_to(4, 8) cr:line_to(12, 8) cr:set_line_width(2) cr:stroke()",
     {{3, 8, 0}, {12, 8, 0}, {4, 8, 0xffff0000}}},
    {"clear operator",
     "cr:paint() cr:set_operator('clear') cr:rectangle(0, 0, 8, 16) cr:fill()",
     {{4, 4, 0}, {12, 4, 0xffff0000}}},
    {"surface source at x, y", "cr:set_source(green4, 8, 2) cr:paint()",
     {{9, 3, 0xff00ff00}, {7, 3, 0}, {9, 6, 0}}},
    {"surface source at the origin", "cr:set_source(green4) cr:paint()",
     {{1, 1, 0xff00ff00}, {5, 5, 0}}},
    {"pattern source ignores x, y", "cr:set_source(half, 4, 4) cr:paint()",
     {{0, 0, 0xff000000}, {7, 15, 0xff000000}, {8, 0, 0}}},
    {"set_source_color", "cr:set_source_color({g_byte = 255}) cr:paint()",
     {{3, 3, 0xff00ff00}}},
    {"pop_group_to_source", "cr:push_group() cr:set_source_rgb(0, 0, 1) cr:rectangle(0, 0, 8, 8) "
                            "cr:fill() cr:pop_group_to_source() cr:paint()",
     {{4, 4, 0xff0000ff}, {12, 12, 0}}},
    {"a pushed group keeps drawing from the target", "cr:push_group() cr:paint()",
     {{4, 4, 0}}},
    {"mask with a pattern", "cr:mask(half)", {{4, 4, 0xffff0000}, {12, 4, 0}}},
    {"mask with a surface at x, y", "cr:mask(green4, 4, 8)",
     {{5, 9, 0xffff0000}, {5, 7, 0}, {8, 9, 0}}},
    {"append_path of a copied path",
     "cr:rectangle(2, 2, 4, 4) local p = cr:copy_path() cr:new_path() cr:append_path(p) "
     "cr:fill()",
     {{3, 3, 0xffff0000}, {7, 7, 0}}},
    {"show_glyphs", "cr:set_font_face(box_face) cr:set_font_size(4) "
                    "cr:show_glyphs({{0, 2, 6}, {0, 10, 6}})",
     {{3, 3, 0xffff0000}, {11, 5, 0xffff0000}, {7, 4, 0}}},
    {"glyph_path", "cr:set_font_face(box_face) cr:set_font_size(4) cr:glyph_path({{0, 2, 6}}) "
                   "cr:fill()",
     {{2, 2, 0xffff0000}, {5, 5, 0xffff0000}, {6, 6, 0}}},
};

// Each case starts on a fresh canvas and reruns SOURCES, so cases cannot leak state into each
// other.
TEST_F(CairoContext, MethodsDraw)
{
    for (const drawing_case_t& c : DRAWING_CASES) {
        SCOPED_TRACE(c.name);
        new_canvas();
        ASSERT_EQ(eval(SOURCES), "");
        ASSERT_EQ(eval(c.code), "");
        // Cairo reports drawing failures only through the context status, not as Lua errors, so
        // the status is checked separately from eval's result.
        EXPECT_EQ(cairo_status(m_cr), CAIRO_STATUS_SUCCESS);
        for (const probe_t& probe : c.probes) {
            uint32_t actual = pixel(probe.x, probe.y);
            // Tolerant comparison. The message prints both values in hex for reading as ARGB.
            EXPECT_TRUE(pixels_match(actual, probe.argb))
                << "at " << probe.x << "," << probe.y << std::hex << ": " << actual
                << " instead of " << probe.argb;
        }
    }
}

// The same two letters are first turned into a path and filled, then drawn directly, and each way
// must paint more than 20 pixels. The toy face is chosen by fontconfig, so the family name only
// picks a font when one matches.
TEST_F(CairoContext, TextDrawsWithTheSelectedFont)
{
    EXPECT_EQ(eval("cr:select_font_face('DejaVu Sans', 'normal', 'bold') cr:set_font_size(14) "
                   "cr:move_to(0, 14) cr:text_path('MW') return cr:has_current_point()"),
              "true");
    // Nothing may reach the canvas before fill: text_path only extends the path and moves the
    // current point.
    EXPECT_EQ(painted_pixels(), 0) << "text_path only adds to the path";
    ASSERT_EQ(eval("cr:fill()"), "");
    int from_path = painted_pixels();
    EXPECT_GT(from_path, 20);

    // A fresh canvas, so show_text's pixels are counted without the filled path's.
    new_canvas();
    ASSERT_EQ(eval("cr:select_font_face('DejaVu Sans', 'normal', 'bold') cr:set_font_size(14) "
                   "cr:move_to(0, 14) cr:show_text('MW')"),
              "");
    EXPECT_GT(painted_pixels(), 20);
}

// ---------------------------------------------------------------------------------------------
// State: getters return what setters set

struct query_case_t {
    // Lua chunk to run. Its returned values are compared as eval's string.
    const char* code;
    const char* expected;
};

// Sets each name in turn and records what the getter reports, joined by spaces. A setter that
// ignored a value would show up as the previous name repeated in its place.
const char* const ENUM_ROUND_TRIP = R"(
function round_trip(set, get, names)
    local seen = {}
    for _, name in ipairs(names) do
        cr[set](cr, name)
        seen[#seen + 1] = cr[get](cr)
    end
    return table.concat(seen, " ")
end
)";

// Worked cases. In the antialias list, 'gray' comes before true, so reading "default" proves true
// sets it rather than leaving a value behind. False reads back as "none". An empty dash list
// resets the offset to 0 even when 3 is passed. rel_move_to and rel_line_to accumulate: (3,4)
// becomes (4,6), then (5,7). device_to_user_distance(4, 8) under scale(2, 4) gives (2, 2). With no
// current point, get_current_point returns no values at all.
const query_case_t STATE_CASES[] = {
    {"return round_trip('set_operator', 'get_operator', {'clear', 'source', 'over', 'in', 'out', "
     "'atop', 'dest', 'dest-over', 'dest-in', 'dest-out', 'dest-atop', 'xor', 'add', "
     "'saturate'})",
     "clear source over in out atop dest dest-over dest-in dest-out dest-atop xor add saturate"},
    {"return round_trip('set_antialias', 'get_antialias', "
     "{'none', 'gray', 'subpixel', 'default', false, 'gray', true})",
     "none gray subpixel default none gray default"},
    {"return round_trip('set_fill_rule', 'get_fill_rule', {'even-odd', 'winding'})",
     "even-odd winding"},
    {"return round_trip('set_line_cap', 'get_line_cap', {'round', 'square', 'butt'})",
     "round square butt"},
    {"return round_trip('set_line_join', 'get_line_join', {'round', 'bevel', 'miter'})",
     "round bevel miter"},
    {"cr:set_tolerance(0.25) return cr:get_tolerance()", "0.25"},
    {"cr:set_line_width(3.5) return cr:get_line_width()", "3.5"},
    {"cr:set_line_width(0) return cr:get_line_width()", "0"},
    {"cr:set_miter_limit(2.5) return cr:get_miter_limit()", "2.5"},
    {"local d, o = cr:get_dash() return show(d), o", "{},0"},
    {"cr:set_dash({4, 2}, 1) local d, o = cr:get_dash() return show(d), o", "{4,2},1"},
    {"cr:set_dash({4, 2}, 1) cr:set_dash({}, 3) local d, o = cr:get_dash() return show(d), o",
     "{},0"},
    {"cr:set_matrix({2, 0, 0, 3, 4, 5}) return show(cr:get_matrix())", "{2,0,0,3,4,5}"},
    {"cr:translate(4, 5) cr:scale(2, 3) return show(cr:get_matrix())", "{2,0,0,3,4,5}"},
    {"return getmetatable(cr:get_matrix()) == getmetatable(Cairo.matrix_create())", "true"},
    {"cr:set_font_size(12) return show(cr:get_font_matrix())", "{12,0,0,12,0,0}"},
    {"cr:set_font_matrix({1, 2, 3, 4, 5, 6}) local m = cr:get_font_matrix() "
     "return show(m), getmetatable(m) == getmetatable(Cairo.matrix_create())",
     "{1,2,3,4,5,6},true"},
    {"return select('#', cr:get_current_point()), cr:has_current_point()", "0,false"},
    {"cr:move_to(3, 4) return cr:get_current_point()", "3,4"},
    {"cr:move_to(3, 4) cr:rel_move_to(1, 2) cr:rel_line_to(1, 1) return cr:get_current_point()",
     "5,7"},
    {"cr:move_to(3, 4) cr:new_path() return cr:has_current_point()", "false"},
    {"cr:set_source(half) return cr:get_source() == half", "true"},
    {"return cr:get_source() == cr:get_source(), cr:get_source()._NAME",
     "true,cairo pattern object"},
    {"return rgba(cr:get_source())", "1,0,0,1"},
    {"cr:set_source_rgba(0.25, 0.5, 0.75, 0.5) return rgba(cr:get_source())",
     "0.25,0.5,0.75,0.5"},
    {"return cr:get_target() == target, cr:get_group_target() == target", "true,true"},
    {"cr:push_group() return cr:get_target() == target, cr:get_group_target() == target",
     "true,false"},
    {"cr:set_font_face(box_face) return cr:get_font_face() == box_face", "true"},
    {"cr:set_font_face(box_face) cr:set_font_size(3) local f = cr:get_scaled_font() "
     "cr:set_font_size(9) cr:set_scaled_font(f) return cr:get_scaled_font() == f, "
     "show(cr:get_font_matrix())",
     "true,{3,0,0,3,0,0}"},
    {"local o = cr:get_font_options() return o._NAME, o == Cairo.font_options_create()",
     "cairo font options object,true"},
    {"cr:translate(10, 20) return r(cr:user_to_device(1, 1))", "11,21"},
    {"cr:translate(10, 20) return r(cr:user_to_device_distance(1, 1))", "1,1"},
    {"cr:translate(10, 20) return r(cr:device_to_user(11, 21))", "1,1"},
    {"cr:scale(2, 4) return r(cr:device_to_user_distance(4, 8))", "2,2"},
    {"cr:rotate(math.pi / 2) return r(cr:user_to_device(1, 0))", "0,1"},
};

// Every case gets a fresh canvas plus SOURCES (for half and the red source) and the round_trip
// helper, so each setter starts from cairo's defaults.
TEST_F(CairoContext, GettersReturnWhatSettersSet)
{
    for (const query_case_t& c : STATE_CASES) {
        SCOPED_TRACE(c.code);
        new_canvas();
        ASSERT_EQ(eval(SOURCES), "");
        ASSERT_EQ(eval(ENUM_ROUND_TRIP), "");
        EXPECT_EQ(eval(c.code), c.expected);
    }
}

// The expected numbers are cairo_content_t values: 4096 for color, 8192 for alpha and 12288 for
// color-alpha. No argument or nil gives color-alpha.
TEST_F(CairoContext, PushGroupTakesTheContent)
{
    const query_case_t cases[] = {
        {"cr:push_group() return content(cr:get_group_target())", "12288"},
        {"cr:push_group(nil) return content(cr:get_group_target())", "12288"},
        {"cr:push_group('color') return content(cr:get_group_target())", "4096"},
        {"cr:push_group('alpha') return content(cr:get_group_target())", "8192"},
        {"cr:push_group('color-alpha') return content(cr:get_group_target())", "12288"},
    };
    for (const query_case_t& c : cases) {
        new_canvas();
        EXPECT_EQ(eval(c.code), c.expected) << c.code;
    }
}

// The 0..1 key of a channel wins over its _byte key, and byte values are divided by 255: 128 / 255
// = 0.50196, printed as "0.502", and 51 / 255 = 0.2. Missing colour channels read as 0 and missing
// alpha as 1. {r = 2, g = -1} comes back clamped to 1 and 0.
TEST_F(CairoContext, SetSourceColorReadsEitherScale)
{
    const query_case_t cases[] = {
        {"{r = 1, g = 0.5, b = 0}", "1,0.5,0,1"},
        {"{r_byte = 255, g_byte = 128, b_byte = 0, a_byte = 128}", "1,0.502,0,0.502"},
        {"{}", "0,0,0,1"},
        {"{a = 0.25}", "0,0,0,0.25"},
        {"{r = 0.5, r_byte = 'ignored', g_byte = 51}", "0.5,0.2,0,1"},
        {"{r = 2, g = -1, b = 0.5, a = 1}", "1,0,0.5,1"},
    };
    for (const query_case_t& c : cases) {
        // The source is read back through rgba and rounded by r, which drops trailing zeros, so
        // 0.5 prints as "0.5". Each call replaces the source, so the cases need no fresh canvas.
        std::string code = std::string("cr:set_source_color(") + c.code +
                           ") return r(rgba(cr:get_source()))";
        EXPECT_EQ(eval(code.c_str()), c.expected) << c.code;
    }
}

// Slant and weight left out, or passed as nil, read back as normal. The face is checked on the C
// side through cairo's toy font face getters.
TEST_F(CairoContext, SelectFontFaceDefaultsToNormal)
{
    struct {
        const char* code;
        const char* family;
        cairo_font_slant_t slant;
        cairo_font_weight_t weight;
    } cases[] = {
        {"cr:select_font_face('Serif')", "Serif", CAIRO_FONT_SLANT_NORMAL,
         CAIRO_FONT_WEIGHT_NORMAL},
        {"cr:select_font_face('Mono', nil, 'bold')", "Mono", CAIRO_FONT_SLANT_NORMAL,
         CAIRO_FONT_WEIGHT_BOLD},
        {"cr:select_font_face('Sans', 'oblique', 'normal')", "Sans", CAIRO_FONT_SLANT_OBLIQUE,
         CAIRO_FONT_WEIGHT_NORMAL},
        {"cr:select_font_face('Sans', 'italic')", "Sans", CAIRO_FONT_SLANT_ITALIC,
         CAIRO_FONT_WEIGHT_NORMAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_EQ(eval(c.code), "");
        // Cairo owns the face it returns, so it is inspected here without being released.
        cairo_font_face_t* face = cairo_get_font_face(m_cr);
        ASSERT_EQ(cairo_font_face_get_type(face), CAIRO_FONT_TYPE_TOY);
        EXPECT_STREQ(cairo_toy_font_face_get_family(face), c.family);
        EXPECT_EQ(cairo_toy_font_face_get_slant(face), c.slant);
        EXPECT_EQ(cairo_toy_font_face_get_weight(face), c.weight);
    }
}

// Passing nil or nothing must replace the user face with a toy face, whose type is checked
// directly on the context.
TEST_F(CairoContext, SetFontFaceWithoutAFaceRestoresTheDefault)
{
    for (const char* code : {"cr:set_font_face(box_face) cr:set_font_face(nil)",
                             "cr:set_font_face(box_face) cr:set_font_face()"}) {
        SCOPED_TRACE(code);
        ASSERT_EQ(eval(code), "");
        EXPECT_EQ(cairo_font_face_get_type(cairo_get_font_face(m_cr)), CAIRO_FONT_TYPE_TOY);
    }
}

TEST_F(CairoContext, SetFontOptionsKeepsTheValues)
{
    // new_font_options creates a Lua userdata holding a pointer slot. The slot is filled with
    // fresh options set to full hinting, and lua_setglobal pops the userdata into full_hinting.
    cairo_font_options_t** slot = new_font_options(L);
    *slot = cairo_font_options_create();
    cairo_font_options_set_hint_style(*slot, CAIRO_HINT_STYLE_FULL);
    lua_setglobal(L, "full_hinting");
    // The options read back compare equal under == but are not the same Lua value (rawequal is
    // false).
    EXPECT_EQ(eval("cr:set_font_options(full_hinting) local o = cr:get_font_options() "
                   "return o == full_hinting, rawequal(o, full_hinting)"),
              "true,false");
    // The C side reads the context's options into a separately created object, which is released
    // right after the hint style is checked.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_get_font_options(m_cr, options);
    EXPECT_EQ(cairo_font_options_get_hint_style(options), CAIRO_HINT_STYLE_FULL);
    cairo_font_options_destroy(options);
}

// ---------------------------------------------------------------------------------------------
// Objects handed out take their own reference

struct reference_case_t {
    // Method name called through cr, and shown by SCOPED_TRACE.
    const char* getter;
    // Reads the reference count of whatever object the context currently holds for that getter.
    unsigned (*count)(cairo_t* cr);
};

// Every count is taken from the object inside m_cr. Changes in the count therefore show references
// added or dropped by Lua wrappers.
const reference_case_t REFERENCE_CASES[] = {
    {"get_target",
     [](cairo_t* cr) { return cairo_surface_get_reference_count(cairo_get_target(cr)); }},
    {"get_group_target",
     [](cairo_t* cr) { return cairo_surface_get_reference_count(cairo_get_group_target(cr)); }},
    {"get_source",
     [](cairo_t* cr) { return cairo_pattern_get_reference_count(cairo_get_source(cr)); }},
    {"get_font_face",
     [](cairo_t* cr) { return cairo_font_face_get_reference_count(cairo_get_font_face(cr)); }},
    {"get_scaled_font",
     [](cairo_t* cr) { return cairo_scaled_font_get_reference_count(cairo_get_scaled_font(cr)); }},
};

// The box face, a pushed group and a blue source make each getter return a distinct object. The
// group target differs from the target while the group is pushed.
TEST_F(CairoContext, ReturnedObjectsHoldTheirOwnReference)
{
    ASSERT_EQ(eval("cr:set_font_face(box_face) cr:push_group() cr:set_source_rgb(0, 0, 1)"), "");
    for (const reference_case_t& c : REFERENCE_CASES) {
        SCOPED_TRACE(c.getter);
        // The first call may make the object inside the context; count from the second.
        std::string code = std::string("first = cr:") + c.getter + "()";
        ASSERT_EQ(eval(code.c_str()), "");
        // For example, if the count is c after the first call, a second wrapper must make it c +
        // 1. Dropping both wrappers and collecting must bring it to c - 1, because each wrapper
        // released its own reference.
        unsigned before = c.count(m_cr);
        code = std::string("second = cr:") + c.getter + "()";
        ASSERT_EQ(eval(code.c_str()), "");
        EXPECT_EQ(c.count(m_cr), before + 1);
        ASSERT_EQ(eval("first, second = nil; collectgarbage()"), "");
        EXPECT_EQ(c.count(m_cr), before - 1);
    }
    // What the collector released was the objects' references only: the context still draws.
    ASSERT_EQ(eval("cr:paint() cr:pop_group_to_source() cr:paint()"), "");
    EXPECT_EQ(cairo_status(m_cr), CAIRO_STATUS_SUCCESS);
    // Opaque blue, 0xff0000ff, at the corner shows the group, source and target survived their
    // wrappers' finalizers.
    EXPECT_EQ(pixel(0, 0), 0xff0000ffu);
}

// ---------------------------------------------------------------------------------------------
// Paths and extents

const query_case_t GEOMETRY_CASES[] = {
    {"cr:move_to(1, 2) cr:line_to(5, 8) return cr:path_extents()", "1,2,5,8"},
    {"cr:move_to(1, 2) cr:rel_line_to(3, 4) return cr:path_extents()", "1,2,4,6"},
    {"cr:move_to(1, 2) cr:rel_move_to(2, 2) cr:rel_line_to(1, 1) return cr:path_extents()",
     "3,4,4,5"},
    {"cr:move_to(0, 0) cr:curve_to(1, 1, 2, 2, 3, 3) return cr:path_extents()", "0,0,3,3"},
    {"cr:move_to(1, 1) cr:rel_curve_to(1, 1, 2, 2, 3, 3) return cr:path_extents()", "1,1,4,4"},
    {"cr:rectangle(2, 3, 4, 5) return cr:path_extents()", "2,3,6,8"},
    {"cr:arc(8, 8, 2, 0, 2 * math.pi) return r(cr:path_extents())", "6,6,10,10"},
    {"cr:rectangle(2, 3, 4, 5) return cr:fill_extents()", "2,3,6,8"},
    {"cr:rectangle(2, 3, 4, 5) cr:set_line_width(2) return cr:stroke_extents()", "1,2,7,9"},
    {"return cr:clip_extents()", "0,0,16,16"},
    {"cr:rectangle(2, 3, 4, 5) cr:clip() return cr:clip_extents()", "2,3,6,8"},
    {"cr:set_font_face(box_face) cr:set_font_size(4) cr:glyph_path({{0, 2, 6}}) "
     "return cr:path_extents()",
     "2,2,6,6"},
    {"cr:rectangle(2, 2, 4, 4) return cr:in_fill(3, 3), cr:in_fill(7, 7)", "true,false"},
    {"cr:rectangle(2, 2, 4, 4) cr:set_line_width(2) return cr:in_stroke(2.5, 4), "
     "cr:in_stroke(4, 4)",
     "true,false"},
    {"cr:move_to(0, 0) cr:line_to(1, 0) cr:curve_to(1, 2, 3, 4, 5, 6) cr:close_path() "
     "local p = cr:copy_path() return p._NAME, path_data(p)",
     "cairo path object,m0,0 l1,0 c1,2,3,4,5,6 z m0,0"},
    {"cr:move_to(1, 1) cr:rel_curve_to(1, 2, 3, 4, 5, 6) cr:rel_line_to(-6, 0) "
     "return path_data(cr:copy_path())",
     "m1,1 c2,3,4,5,6,7 l0,7"},
    {"cr:move_to(0, 0) cr:curve_to(0, 8, 8, 8, 8, 0) "
     "return path_data(cr:copy_path_flat()):match('^m0,0 l[-%d%., l]+ l8,0$') ~= nil",
     "true"},
    {"cr:move_to(0, 0) cr:line_to(4, 0) cr:new_sub_path() cr:arc(8, 8, 2, 0, math.pi) "
     "return path_data(cr:copy_path()):sub(1, 14)",
     "m0,0 l4,0 m10,"},
    {"cr:move_to(0, 0) cr:line_to(4, 0) cr:arc(8, 8, 2, 0, math.pi) "
     "return path_data(cr:copy_path()):sub(1, 14)",
     "m0,0 l4,0 l10,"},
    {"cr:rectangle(2, 3, 4, 5) local p = cr:copy_path() cr:new_path() cr:append_path(p) "
     "return cr:path_extents()",
     "2,3,6,8"},
};

// Extents come back as x1,y1,x2,y2, not as a width and height. Worked cases: a 4 x 5 rectangle at
// (2,3) gives 2,3,6,8. Stroking it with width 2 widens each side by 1 to 1,2,7,9.
// rel_curve_to(1,2,3,4,5,6) from (1,1) is stored absolute as c2,3,4,5,6,7, and rel_line_to(-6,0)
// then ends at l0,7. After new_sub_path, an arc begins with a move (m10,); without it, the arc
// joins the path with a line (l10,).
TEST_F(CairoContext, PathsAndExtents)
{
    for (const query_case_t& c : GEOMETRY_CASES) {
        new_canvas();
        EXPECT_EQ(eval(c.code), c.expected) << c.code;
    }
}

// ---------------------------------------------------------------------------------------------
// Text and glyph measurements

TEST_F(CairoContext, ExtentsTablesHaveTheirFields)
{
    // Selected once. Each case below only measures and changes nothing.
    ASSERT_EQ(eval("cr:select_font_face('DejaVu Sans') cr:set_font_size(10)"), "");
    // Lists a table's keys with the Lua type of each value, sorted, so the expected strings fix
    // both the field set and the types.
    const char* fields = R"(
        local function fields(t)
            local names = {}
            for k, v in pairs(t) do names[#names + 1] = k .. ":" .. type(v) end
            table.sort(names)
            return table.concat(names, " ")
        end
    )";
    // The helper is a chunk-local function and does not survive between eval calls, so it is
    // prepended to every case.
    std::string prefix = fields;
    const query_case_t cases[] = {
        {"return fields(cr:text_extents('Hi'))",
         "height:number width:number x_advance:number x_bearing:number y_advance:number "
         "y_bearing:number"},
        {"return fields(cr:glyph_extents({{36, 0, 0}}))",
         "height:number width:number x_advance:number x_bearing:number y_advance:number "
         "y_bearing:number"},
        {"return fields(cr:font_extents())",
         "ascent:number descent:number height:number max_x_advance:number max_y_advance:number"},
        {"return cr:text_extents('WW').x_advance > cr:text_extents('W').x_advance", "true"},
        {"return cr:text_extents('').width", "0"},
        {"local e = cr:font_extents() return e.ascent > 0, e.height >= e.ascent", "true,true"},
    };
    for (const query_case_t& c : cases) {
        std::string code = prefix + c.code;
        EXPECT_EQ(eval(code.c_str()), c.expected) << c.code;
    }
}

// With the box face at size 4, one glyph measures bearing 0,-4 and size 4 x 4. Glyphs at x = 2 and
// x = 10 span 2..14, a width of 12. An empty list measures 0 x 0.
TEST_F(CairoContext, GlyphExtentsMeasureTheGlyphs)
{
    ASSERT_EQ(eval("cr:set_font_face(box_face) cr:set_font_size(4)"), "");
    const query_case_t cases[] = {
        {"local e = cr:glyph_extents({{0, 2, 6}}) "
         "return r(e.x_bearing, e.y_bearing, e.width, e.height)",
         "0,-4,4,4"},
        {"local e = cr:glyph_extents({{0, 2, 6}, {0, 10, 6}}) return r(e.width, e.height)",
         "12,4"},
        {"local e = cr:glyph_extents({}) return r(e.width, e.height)", "0,0"},
    };
    for (const query_case_t& c : cases) {
        EXPECT_EQ(eval(c.code), c.expected) << c.code;
    }
}

// show_text_glyphs is seen through a script surface, which records the clusters and their
// direction where an image surface would drop them.
cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length)
{
    // Appends exactly length bytes, zero bytes included, to the std::string passed as closure.
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// A fresh script device and surface record each case. The output is searched for the text and
// glyph positions and for the direction word in front of show-text-glyphs. Backward true gives
// BACKWARD; false or no backward field gives FORWARD.
TEST_F(CairoContext, ShowTextGlyphsPassesTextGlyphsAndClusterFlags)
{
    // The clusters must cover the text's bytes exactly, so a text cut at its zero byte would
    // leave the context in an error state.
    const struct {
        const char* text;
        const char* clusters;
        const char* shown_text;
        const char* direction;
    } cases[] = {
        {"'ab'", "{{1, 1}, {1, 1}, backward = true}", "(ab) [10 20 ", "//BACKWARD"},
        {"'ab'", "{{1, 1}, {1, 1}, backward = false}", "(ab) [10 20 ", "//FORWARD"},
        {"'ab'", "{{1, 1}, {1, 1}}", "(ab) [10 20 ", "//FORWARD"},
        {"'a\\0b'", "{{1, 1}, {2, 1}}", " [10 20 ", "//FORWARD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + c.clusters);
        std::string script;
        // Every byte the script device writes ends up in script.
        cairo_device_t* device = cairo_script_create_for_stream(append_to_string, &script);
        cairo_surface_t* surface =
            cairo_script_surface_create(device, CAIRO_CONTENT_COLOR_ALPHA, 20, 20);
        cairo_t* cr = cairo_create(surface);
        // Exposes the script context to Lua as sc. The canvas context cr is not used here.
        cairo_binding_wrap_context(L, cr);
        lua_setglobal(L, "sc");
        // Glyph 36 is placed at (10,20) and glyph 37 at (18,20), which is why the output is
        // searched for the positions 10 20. Text "a\0b" is three bytes, and clusters {1,1},{2,1}
        // cover all three.
        std::string code = std::string("sc:set_font_face(box_face) sc:show_text_glyphs(") +
                           c.text + ", {{36, 10, 20}, {37, 18, 20}}, " + c.clusters + ")";
        EXPECT_EQ(eval(code.c_str()), "");
        EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
        // The Lua wrapper is dropped and collected first, so its reference goes before the context
        // and surface are destroyed here.
        ASSERT_EQ(eval("sc = nil; collectgarbage()"), "");
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        // The output is searched only after the device is finished and destroyed, and so after
        // cairo has passed all its output to append_to_string.
        cairo_device_finish(device);
        cairo_device_destroy(device);
        // The case with the zero byte checks only the glyph part of the output, not how its text
        // appears.
        EXPECT_NE(script.find(c.shown_text), std::string::npos) << script;
        EXPECT_NE(script.find(std::string(c.direction) + " show-text-glyphs"), std::string::npos)
            << script;
    }
}

// ---------------------------------------------------------------------------------------------
// Errors

const query_case_t ERROR_CASES[] = {
    // The object itself.
    {"return err(cr.fill, target)",
     "bad argument #1 to '?' (6404c570-6711-11dd-b66f-00e081225ce5 expected, got userdata)"},
    {"local c = Cairo.context_create(target) getmetatable(c).__gc(c) return err(c.paint, c)",
     "attempt to use a released cairo context object"},
    // Numbers and enumerations.
    {"cr:set_line_width(-1)",
     "error: test:1: bad argument #1 to 'set_line_width' (line width cannot be negative)"},
    {"return err(cr.set_line_width, cr, -1)",
     "bad argument #2 to '?' (line width cannot be negative)"},
    {"return err(cr.set_line_width, cr, 0 / 0)",
     "bad argument #2 to '?' (line width cannot be negative)"},
    {"return err(cr.move_to, cr, 1)", "bad argument #3 to '?' (number expected, got no value)"},
    {"return err(cr.curve_to, cr, 1, 2, 3, 4, 5)",
     "bad argument #7 to '?' (number expected, got no value)"},
    {"return err(cr.arc, cr, 1, 2, 3, 4)",
     "bad argument #6 to '?' (number expected, got no value)"},
    {"return err(cr.rectangle, cr, 1, 2, 3, 'x')",
     "bad argument #5 to '?' (number expected, got string)"},
    {"return err(cr.set_source_rgba, cr, 1, 0, 0)",
     "bad argument #5 to '?' (number expected, got no value)"},
    {"return err(cr.set_line_cap, cr, 'Round')", "bad argument #2 to '?' (invalid option 'Round')"},
    {"return err(cr.set_line_join, cr, 'rounded')",
     "bad argument #2 to '?' (invalid option 'rounded')"},
    {"return err(cr.set_operator, cr, 'plus')", "bad argument #2 to '?' (invalid option 'plus')"},
    {"return err(cr.set_fill_rule, cr, 'evenodd')",
     "bad argument #2 to '?' (invalid option 'evenodd')"},
    {"return err(cr.set_antialias, cr, 'best')", "bad argument #2 to '?' (invalid option 'best')"},
    {"return err(cr.push_group, cr, 'colour')", "bad argument #2 to '?' (invalid option 'colour')"},
    {"return err(cr.select_font_face, cr, 'Sans', 'bold')",
     "bad argument #3 to '?' (invalid option 'bold')"},
    {"return err(cr.select_font_face, cr, 'Sans', 'normal', 'heavy')",
     "bad argument #4 to '?' (invalid option 'heavy')"},
    // Sources and masks.
    {"return err(cr.set_source, cr, 5)",
     "bad argument #2 to '?' (Cairo pattern or surface object expected, got number)"},
    {"return err(cr.set_source, cr)",
     "bad argument #2 to '?' (Cairo pattern or surface object expected, got nil)"},
    {"return err(cr.mask, cr, Cairo.font_options_create())",
     "bad argument #2 to '?' (Cairo pattern or surface object expected, got userdata)"},
    {"return err(cr.set_source, cr, target, 'x')",
     "bad argument #3 to '?' (number expected, got string)"},
    {"return err(cr.set_source_color, cr, 5)",
     "bad argument #2 to '?' (table expected, got number)"},
    {"return err(cr.set_source_color, cr, {g = '0.5'})", "color component g should be a number"},
    {"return err(cr.set_source_color, cr, {r = nil, r_byte = true})",
     "color component r_byte should be a number"},
    {"return err(cr.set_source_color, cr, {r = true, r_byte = 1})",
     "color component r should be a number"},
    {"return err(cr.set_source_color, cr, {r = 1, g = 1, b = 1, a_byte = '9'})",
     "color component a_byte should be a number"},
    // Dashes.
    {"return err(cr.set_dash, cr, {0, 0}, 0)", "bad dash pattern, all values are zero"},
    {"return err(cr.set_dash, cr, {4, -1}, 0)", "bad dash pattern, dash value 2 is negative"},
    {"return err(cr.set_dash, cr, {4, '2'}, 0)", "bad dash pattern, dash value 2 isn't a number"},
    {"return err(cr.set_dash, cr, {'x'})",
     "bad argument #3 to '?' (number expected, got no value)"},
    {"return err(cr.set_dash, cr, 5, 0)", "bad argument #2 to '?' (table expected, got number)"},
    // Matrices and other objects.
    {"return err(cr.set_matrix, cr, {1, 0, 0, 1, 0})", "value 6 in matrix isn't a number"},
    {"return err(cr.transform, cr, 'x')", "bad argument #2 to '?' (table expected, got string)"},
    {"return err(cr.set_font_matrix, cr, {1, 0, '0', 1, 0, 0})",
     "value 3 in matrix isn't a number"},
    {"return err(cr.append_path, cr, target)",
     "bad argument #2 to '?' (6d83bf34-6711-11dd-b4c2-00e081225ce5 expected, got userdata)"},
    {"return err(cr.set_font_face, cr, target)",
     "bad argument #2 to '?' (ee272774-6a1e-11dd-86de-00e081225ce5 expected, got userdata)"},
    {"return err(cr.set_scaled_font, cr, box_face)",
     "bad argument #2 to '?' (b8012f94-98b0-11dd-b174-00e081225ce5 expected, got userdata)"},
    {"return err(cr.set_font_options, cr, 1)",
     "bad argument #2 to '?' (8ae95550-9887-11dd-922a-00e081225ce5 expected, got number)"},
    {"return err(cr.show_text, cr)", "bad argument #2 to '?' (string expected, got no value)"},
    // Glyph and cluster lists, read left to right.
    {"return err(cr.show_glyphs, cr, {{1, 2}})", "glyph 1 should contain exactly 3 numbers"},
    {"return err(cr.glyph_path, cr, {{1, 2, 3}, 'x'})", "glyph 2 is not a table"},
    {"return err(cr.glyph_extents, cr, {{1, 2, 3}, {-1, 0, 0}})",
     "index number of glyph 2 is negative"},
    {"return err(cr.show_glyphs, cr, 'x')", "bad argument #2 to '?' (table expected, got string)"},
    {"return err(cr.show_text_glyphs, cr, 'ab', {{1, 0, 0}, {2, 0, 'y'}}, {{1, 'a'}})",
     "y position for glyph 2 should be a number"},
    {"return err(cr.show_text_glyphs, cr, 'ab', {{1, 0, 0}, {2, 0, 0}}, {{1, 1}, {1, -1}})",
     "number of glyphs of text cluster 2 is negative"},
    {"return err(cr.show_text_glyphs, cr, 'ab', {{1, 0, 0}}, {{1, 1}, {1}})",
     "text cluster 2 should contain exactly 2 numbers"},
    {"return err(cr.show_text_glyphs, cr, 'ab', {{1, 0, 0}}, 5)",
     "bad argument #4 to '?' (table expected, got number)"},
    {"return err(cr.show_text_glyphs, cr, {}, {}, {})",
     "bad argument #2 to '?' (string expected, got table)"},
};

// Each case runs on a fresh canvas. Calls made through err go to the C function by reference, so
// messages name it '?' and carry no position. The single uncaught call shows the full form eval
// reports, with its chunk position and the method name. Indices in list messages count from 1: in
// {4, -1} the negative dash is value 2.
TEST_F(CairoContext, BadArgumentsRaiseTheirErrors)
{
    for (const query_case_t& c : ERROR_CASES) {
        new_canvas();
        EXPECT_EQ(eval(c.code), c.expected) << c.code;
    }
}

// Errors that cairo itself detects raise nothing in Lua. eval returns normally, and the status
// stays set in m_cr.
TEST_F(CairoContext, CairoErrorsStayInTheContext)
{
    const struct {
        const char* code;
        const char* result;
        cairo_status_t status;
    } cases[] = {
        {"cr:set_matrix({0, 0, 0, 0, 0, 0})", "", CAIRO_STATUS_INVALID_MATRIX},
        {"cr:restore()", "", CAIRO_STATUS_INVALID_RESTORE},
        {"return cr:pop_group()._NAME", "cairo pattern object", CAIRO_STATUS_INVALID_POP_GROUP},
        {"cr:set_font_face(box_face) cr:show_text_glyphs('ab', {{1, 0, 0}}, {{1, 1}})", "",
         CAIRO_STATUS_INVALID_CLUSTERS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        new_canvas();
        EXPECT_EQ(eval(c.code), c.result);
        EXPECT_EQ(cairo_status(m_cr), c.status);
        // Drawing on a context in an error state does nothing.
        EXPECT_EQ(eval("cr:paint()"), "");
        // After the error state is set, a later paint leaves the corner pixel transparent.
        EXPECT_EQ(pixel(0, 0), 0u);
    }
}

// ---------------------------------------------------------------------------------------------
// Numbers cairo cannot draw with
//
// Each refused call runs in a child process and is followed by a stroke: unguarded, cairo
// aborts on a NaN angle, crashes on a NaN tolerance, and cuts huge or many-turn arcs into
// pieces for minutes.

TEST_F(CairoContext, ArcsAndTolerancesCairoCannotDrawAreRefused)
{
    // Argument numbers count cr as #1, so for arc, x is #2, radius #4, angle1 #5 and angle2 #6.
    // Four full turns span 8 pi, so 8 pi + 0.01 is refused. Under scale(1, 1e7), a radius of 1
    // reaches 1e7 device pixels on y and is over the limit. For -1e308 to 1e308, the span 2e308
    // exceeds the largest double and becomes infinite, hence "angles too far apart". The refused
    // NaN tolerance leaves cairo's default 0.1.
    const query_case_t cases[] = {
        {"return err_stroke(cr.arc, cr, 8, 8, 4, 0, 0 / 0)",
         "bad argument #6 to '?' (number must be finite)"},
        {"return err_stroke(cr.arc, cr, 8, 8, 4, 0 / 0, 1)",
         "bad argument #5 to '?' (number must be finite)"},
        {"return err_stroke(cr.arc_negative, cr, 8, 8, 4, 0, 0 / 0)",
         "bad argument #6 to '?' (number must be finite)"},
        {"return err_stroke(cr.arc, cr, 8, 8, 4, 0, 1 / 0)",
         "bad argument #6 to '?' (number must be finite)"},
        {"return err_stroke(cr.arc, cr, 8, 8, 1 / 0, 0, 1)",
         "bad argument #4 to '?' (number must be finite)"},
        {"return err_stroke(cr.arc, cr, 1 / 0, 8, 4, 0, 1)",
         "bad argument #2 to '?' (number must be finite)"},
        {"return err_stroke(cr.arc_negative, cr, 8, -1 / 0, 4, 0, 1)",
         "bad argument #3 to '?' (number must be finite)"},
        {"return err_stroke(cr.arc, cr, 0, 0, 1e300, 0, 1)",
         "bad argument #4 to '?' (radius larger than 8388608 pixels on the device)"},
        {"cr:scale(1e12, 1e12); return err_stroke(cr.arc, cr, 0, 0, 1, 0, 1)",
         "bad argument #4 to '?' (radius larger than 8388608 pixels on the device)"},
        {"cr:scale(1, 1e7); return err_stroke(cr.arc_negative, cr, 0, 0, 1, 1, 0)",
         "bad argument #4 to '?' (radius larger than 8388608 pixels on the device)"},
        {"return err_stroke(cr.arc, cr, 8, 8, 4, 0, 1e5)",
         "bad argument #6 to '?' (arc spans more than 4 full turns)"},
        {"return err_stroke(cr.arc, cr, 8, 8, 4, 1e20, 1e20 + 1e5)",
         "bad argument #6 to '?' (arc spans more than 4 full turns)"},
        {"return err_stroke(cr.arc_negative, cr, 8, 8, 4, 0, -8 * math.pi - 0.01)",
         "bad argument #6 to '?' (arc spans more than 4 full turns)"},
        {"return err_stroke(cr.arc, cr, 8, 8, 4, -1e308, 1e308)",
         "bad argument #6 to '?' (angles too far apart)"},
        {"return err_stroke(cr.arc, cr, 8, 8, 4, 1e308, -1e308)",
         "bad argument #6 to '?' (angles too far apart)"},
        {"local message = err(cr.set_tolerance, cr, 0 / 0)\n"
         "cr:arc(8, 8, 4, 0, 6); cr:stroke()\n"
         "return message, r(cr:get_tolerance())",
         "bad argument #2 to '?' (tolerance cannot be NaN),0.1"},
    };
    // The error of calling f(...), after which the context strokes what it has.
    ASSERT_EQ(eval("function err_stroke(...) local m = err(...); cr:stroke(); return m end"), "");
    // Each case starts on a fresh canvas. err_stroke is a global function set once in L, before
    // the loop.
    for (const query_case_t& c : cases) {
        new_canvas();
        // The lambda's string is produced in a child process and compared here. A crash or abort
        // in the child cannot take the test program down with it.
        EXPECT_EQ(cairo_test::run_in_child([&] { return eval(c.code); }), c.expected) << c.code;
    }
}

// Accepted arcs must paint between least and most pixels, counted on a fresh canvas per case.
TEST_F(CairoContext, ArcsWithinTheLimitsDraw)
{
    // A filled disc of radius 6 paints about 113 pixels and its antialiased rim.
    const struct {
        const char* code;
        int least;
        int most;
    } cases[] = {
        {"cr:arc(8, 8, 6, 0, 8 * math.pi); cr:fill()", 110, 140},
        {"cr:arc_negative(8, 8, 6, 0, -8 * math.pi); cr:fill()", 110, 140},
        // cairo brings angles that run the other way into the first turn itself.
        {"cr:arc(8, 8, 6, 1e5, 0); cr:fill()", 1, 140},
        {"cr:arc_negative(8, 8, 6, 0, 1e300); cr:fill()", 1, 140},
        {"cr:scale(1e6, 1e6); cr:arc(0, 0, 8, 0, 1); cr:fill()", 0, 0},
        // Radii of 0 and less only draw a line to the centre.
        {"cr:move_to(0, 0); cr:arc(8, 8, 0, 0, 1); cr:arc(8, 8, -1e300, 0, 1); cr:stroke()", 30,
         45},
        // A context in an error state draws nothing and refuses only what is not finite.
        {"cr:set_matrix({0, 0, 0, 0, 0, 0}); cr:arc(8, 8, 1e300, 0, 1); cr:fill()", 0, 0},
        {"cr:set_tolerance(0); cr:arc(8, 8, 6, 0, 7); cr:fill()", 110, 140},
    };
    for (const auto& c : cases) {
        new_canvas();
        EXPECT_EQ(eval(c.code), "") << c.code;
        int painted = painted_pixels();
        EXPECT_GE(painted, c.least) << c.code;
        EXPECT_LE(painted, c.most) << c.code;
    }
}

// The other numbers that cairo takes as they are: none of these crashes or freezes, at worst the
// context goes into cairo's error state. Each runs in a child process, so that a cairo that
// stopped coping would fail here rather than take the test program down.
TEST_F(CairoContext, OtherHugeAndNonFiniteNumbersAreHarmless)
{
    // Three segments from corner to corner, so that joins and caps are exercised by every case it
    // is appended to.
    const char* const STROKE =
        " cr:move_to(0, 0); cr:line_to(16, 16); cr:line_to(0, 16); cr:stroke()";
    const struct {
        std::string code;
        // Cairo's text for the context status after the case, as cairo_status_to_string gives it.
        const char* status;
    } cases[] = {
        {std::string("cr:set_dash({1e-10}, 0)") + STROKE, "no error has occurred"},
        {std::string("cr:set_dash({0 / 0, 1}, 0)") + STROKE, "no error has occurred"},
        {std::string("cr:set_dash({1 / 0, 1}, 0 / 0)") + STROKE, "no error has occurred"},
        {std::string("cr:set_dash({2, 1}, 1e300)") + STROKE, "no error has occurred"},
        {std::string("cr:set_line_width(1e300); cr:set_line_join('round')") + STROKE,
         "no error has occurred"},
        {std::string("cr:set_line_width(1 / 0); cr:set_line_cap('round')") + STROKE,
         "no error has occurred"},
        {std::string("cr:set_miter_limit(0 / 0)") + STROKE, "no error has occurred"},
        {std::string("cr:set_tolerance(1 / 0)") + STROKE, "no error has occurred"},
        {"cr:rectangle(-1e300, -1e300, 2e300, 2e300); cr:fill()", "no error has occurred"},
        {"cr:rectangle(0 / 0, 0, 1 / 0, 4); cr:fill()", "no error has occurred"},
        {"cr:move_to(0, 0); cr:curve_to(1e300, 1, -1e300, 1, 1, 1e300); cr:stroke()",
         "no error has occurred"},
        {"cr:move_to(0, 0); cr:curve_to(0 / 0, 1, 1 / 0, 1, 1, 1); cr:fill()",
         "no error has occurred"},
        {"cr:rotate(1e300); cr:rectangle(0, 0, 4, 4); cr:fill()", "no error has occurred"},
        {"cr:scale(0, 0); cr:paint()", "invalid matrix (not invertible)"},
        {"cr:translate(0 / 0, 0); cr:paint()", "invalid matrix (not invertible)"},
        {"cr:set_matrix({1 / 0, 0, 0, 1, 0, 0}); cr:paint()", "invalid matrix (not invertible)"},
        {"cr:set_source_rgba(0 / 0, 0 / 0, 1 / 0, 0 / 0); cr:paint_with_alpha(0 / 0)",
         "no error has occurred"},
        {"local p = Cairo.pattern_create_radial(0, 0, 0 / 0, 1, 1, 1 / 0)\n"
         "p:add_color_stop_rgb(0 / 0, 1, 0, 0); cr:set_source(p); cr:paint()",
         "no error has occurred"},
        {"local p = Cairo.pattern_create_linear(0, 0, 1e-300, 0); p:set_extend('repeat')\n"
         "p:add_color_stop_rgb(0, 1, 0, 0); p:add_color_stop_rgb(1, 0, 0, 1)\n"
         "cr:set_source(p); cr:paint()",
         "no error has occurred"},
        {"local p = Cairo.pattern_create_for_surface(Cairo.image_surface_create('argb32', 4, 4))\n"
         "p:set_matrix({1e-300, 0, 0, 1e-300, 0, 0}); p:set_extend('repeat'); cr:set_source(p)\n"
         "cr:paint(); p:set_matrix({0 / 0, 0, 0, 1, 0, 0}); cr:paint()",
         "no error has occurred"},
        {"cr:set_source(Cairo.image_surface_create('argb32', 4, 4), 0 / 0, 1e300); cr:paint()",
         "no error has occurred"},
        {"cr:set_font_face(box_face); cr:set_font_size(1e300); cr:show_text('ab')",
         "invalid matrix (not invertible)"},
        {"cr:set_font_face(box_face); cr:set_font_size(0 / 0); cr:show_text('ab')",
         "invalid matrix (not invertible)"},
        {"cr:set_font_face(box_face); cr:set_font_matrix({0, 0, 0, 0, 0, 0})\n"
         "cr:show_text('ab'); cr:text_path('ab'); cr:fill()",
         "no error has occurred"},
        {"cr:set_font_face(box_face); cr:set_font_size(1e6); cr:move_to(0, 8)\n"
         "cr:show_text('ab'); cr:text_path('ab'); cr:fill()",
         "no error has occurred"},
        {"cr:show_glyphs({{1, 1e300, 0 / 0}}); cr:glyph_path({{1, 1 / 0, 1}}); cr:fill()",
         "no error has occurred"},
    };
    // Each case starts on a fresh canvas inside the parent, before the child runs it.
    for (const auto& c : cases) {
        new_canvas();
        // The child returns eval's result followed by the status text. The chunks return nothing,
        // so a case passes only if eval gives "" and the status matches.
        std::string result = cairo_test::run_in_child([&] {
            std::string values = eval(c.code.c_str());
            return values + cairo_status_to_string(cairo_status(m_cr));
        });
        EXPECT_EQ(result, c.status) << c.code;
    }
}

} // namespace
