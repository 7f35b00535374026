// Tests of the Cairo module's functions and of the methods of surfaces, patterns, matrices,
// paths, font faces, scaled fonts and font options, run in-process.
#include "app/log.h"
#include "cairo_binding/cairo_binding.h"
#include "cairo_binding/conventions.h"
#include "cairo_test_support.h"

#include <fontconfig/fontconfig.h>
#include "log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Toy fonts load fontconfig's configuration and every font fills cairo's caches; both live
// until the process ends and would read as leaks at exit.
class FontCacheRelease : public ::testing::Environment {
public:
    // Runs once, after every test of the program has finished, so the fixture's per-test teardown
    // only has to empty cairo's caches and never has to shut fontconfig down between tests.
    void TearDown() override
    {
        // cairo's caches go first and fontconfig's configuration second, so that nothing cairo
        // still holds refers to fontconfig state after FcFini has released it.
        cairo_debug_reset_static_data();
        FcFini();
    }
};

::testing::Environment* const g_font_cache_release =
    ::testing::AddGlobalTestEnvironment(new FontCacheRelease);

// Lua helpers that SetUp loads into every test's fresh state. show gives output that stays the
// same from run to run: array items first, then the other keys sorted as strings, so {b=1,a=2}
// prints as {a=2,b=1}. r prints three decimals and then trims them, so 0.25 gives "0.250" and then
// "0.25", 1 gives "1", and -0.0001 gives "-0.000", then "-0", then "0". px reads the four bytes at
// y * stride + 4 * x, plus one for Lua's 1-based strings, as blue, green, red and alpha, which is
// how a 32-bit pixel lies in memory on a little-endian machine. painted assumes four bytes a
// pixel.
const char* HELPERS_SOURCE = R"(
-- Serializes a value: arrays and fields of tables in braces, fields by sorted key.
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
-- Pixel (x, y) of an image surface as "aarrggbb".
function px(s, x, y)
    local data, stride = s:get_data()
    local b, g, r, a = data:byte(y * stride + 4 * x + 1, y * stride + 4 * x + 4)
    return string.format("%02x%02x%02x%02x", a, r, g, b)
end
-- The number of pixels of a 32-bit image surface that are not zero.
function painted(s)
    local data, stride = s:get_data()
    local count = 0
    for y = 0, s:get_height() - 1 do
        for x = 0, s:get_width() - 1 do
            if data:sub(y * stride + 4 * x + 1, y * stride + 4 * x + 4) ~= "\0\0\0\0" then
                count = count + 1
            end
        end
    end
    return count
end
function canvas(size)
    local s = Cairo.image_surface_create("argb32", size, size)
    return s, Cairo.context_create(s)
end
)";

// status(surface or pattern or scaled font): cairo's status of the object.
int lua_status(lua_State* L)
{
    // luaL_testudata only tests the metatable and raises nothing, so each kind is tried in turn.
    // Anything that is neither a surface, a pattern nor a context falls through to
    // check_scaled_font, which raises the script's argument error.
    cairo_status_t status = CAIRO_STATUS_SUCCESS;
    if (luaL_testudata(L, 1, SURFACE_KEY) != nullptr) {
        status = cairo_surface_status(check_surface(L, 1));
    } else if (luaL_testudata(L, 1, PATTERN_KEY) != nullptr) {
        status = cairo_pattern_status(check_pattern(L, 1));
    } else if (luaL_testudata(L, 1, CONTEXT_KEY) != nullptr) {
        status = cairo_status(check_context(L, 1));
    } else {
        status = cairo_scaled_font_status(check_scaled_font(L, 1));
    }
    // Returns cairo's own text for the status, so tests compare against strings such as "no error
    // has occurred" or "invalid value for stride".
    lua_pushstring(L, cairo_status_to_string(status));
    return 1;
}

// recording_surface(): a surface that is not an image surface.
int lua_recording_surface(lua_State* L)
{
    // A recording surface with no extents is not an image surface. The tests use it to reach the
    // branches for surfaces that have no pixels, size or image format.
    cairo_surface_t* surface = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
    cairo_binding_wrap_surface(L, surface);
    // Drops the reference that the create call returned. After this, the surface lives only
    // through the script object the wrapper pushed.
    cairo_surface_destroy(surface);
    return 1;
}

// Each test gets a new Lua state with the module as the global Cairo, plus status,
// recording_surface and the helper functions. No script object survives from one test to the next.
class CairoObjects : public ::testing::Test {
protected:
    lua_State* L = nullptr;

    // Any ASSERT that fails here stops the test before its body runs, so no test runs without the
    // module or the helpers.
    void SetUp() override
    {
        L = luaL_newstate();
        luaL_openlibs(L);
        // The module function pushes one value, its table, which lua_setglobal pops into the
        // global Cairo.
        ASSERT_EQ(luaopen_cairo_binding(L), 1);
        lua_setglobal(L, "Cairo");
        lua_register(L, "status", lua_status);
        lua_register(L, "recording_surface", lua_recording_surface);
        // eval returns an empty string for a chunk that returns nothing and raises nothing. An
        // error comes back as "error: " followed by the message, so an empty result means every
        // helper was defined.
        ASSERT_EQ(eval(HELPERS_SOURCE), "");
    }

    // User faces hold their callbacks in the Lua state until cairo destroys them, and cairo's
    // font caches keep faces after the last script object is gone. So every script object is
    // collected and the caches are emptied while the state still lives.
    void TearDown() override
    {
        // Clears every global, including Cairo and the helpers, so no script object stays
        // reachable. The table is held in the local g because the loop also removes the _G key
        // itself; Lua allows setting existing fields to nil while pairs walks the table.
        EXPECT_EQ(eval("local g, n = _G, next; for k in pairs(g) do g[k] = nil end"), "");
        // A full collection runs the __gc method of every script object that was just made
        // unreachable.
        lua_gc(L, LUA_GCCOLLECT, 0);
        // Empties cairo's font caches so that any user face they kept is destroyed now, while its
        // callbacks can still be released in the open state.
        cairo_debug_reset_static_data();
        // The state is closed last, after cairo has let go of everything that refers to it.
        lua_close(L);
    }

    std::string eval(const char* code) { return cairo_test::eval(L, code); }

    // One script and the exact text eval must return for it. Values are joined by commas, and an
    // error is given as "error: " followed by the message.
    struct eval_case_t {
        const char* code;
        const char* expected;
    };

    // N is taken from the array, so any number of cases can be passed. EXPECT rather than ASSERT
    // lets every case run after a failure, and each failure prints its script.
    template <size_t N>
    void expect_cases(const eval_case_t (&cases)[N])
    {
        for (const eval_case_t& c : cases) {
            EXPECT_EQ(eval(c.code), c.expected) << c.code;
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Registration

TEST_F(CairoObjects, EveryMethodAndModuleFunctionIsRegistered)
{
    // For each metatable key, the exact set of method names it must hold, separated by spaces.
    struct {
        const char* key;
        const char* names;
    } kinds[] = {
        {SURFACE_KEY, "__eq __gc copy_page show_page finish flush get_content get_data "
                      "get_device_offset set_device_offset get_fallback_resolution "
                      "set_fallback_resolution get_font_options get_format get_width get_height "
                      "get_type has_show_text_glyphs"},
        {PATTERN_KEY, "__eq __gc add_color_stop_rgb add_color_stop_rgba get_color_stops "
                      "get_linear_points get_radial_circles get_rgba get_surface get_extend "
                      "set_extend get_filter set_filter get_matrix set_matrix get_type"},
        {MATRIX_KEY, "invert multiply rotate scale translate transform_point transform_distance"},
        {PATH_KEY, "__gc each"},
        {FONT_FACE_KEY, "__eq __gc get_type get_family get_slant get_weight"},
        {SCALED_FONT_KEY, "__eq __gc extents get_ctm get_font_matrix get_scale_matrix "
                          "get_font_face get_font_options get_type glyph_extents text_extents "
                          "text_to_glyphs"},
        {FONT_OPTIONS_KEY, "__eq __gc copy merge hash get_antialias set_antialias "
                           "get_subpixel_order set_subpixel_order get_hint_style set_hint_style "
                           "get_hint_metrics set_hint_metrics"},
    };
    // luaL_getmetatable pushes the metatable and then the names string is pushed. The first
    // lua_setglobal pops the top of the stack into names and the second pops the metatable into
    // mt, so the two calls must stay in this order.
    for (const auto& kind : kinds) {
        luaL_getmetatable(L, kind.key);
        lua_pushstring(L, kind.names);
        lua_setglobal(L, "names");
        lua_setglobal(L, "mt");
        // Every listed name is a C function, and the metatable holds nothing else but _NAME
        // and __index.
        EXPECT_EQ(eval("local listed = {_NAME = true, __index = true}\n"
                       "for name in names:gmatch('%S+') do\n"
                       "    if type(mt[name]) ~= 'function' then return 'missing ' .. name end\n"
                       "    listed[name] = true\n"
                       "end\n"
                       "for name in pairs(mt) do\n"
                       "    if not listed[name] then return 'extra ' .. name end\n"
                       "end\n"
                       "return 'ok'"),
                  "ok")
            << kind.key;
    }
    // Counts the function fields of the module table, which must be exactly 15, and checks that
    // user_font_face_create is one of them.
    EXPECT_EQ(eval("local n = 0\n"
                   "for _, f in pairs(Cairo) do\n"
                   "    if type(f) == 'function' then n = n + 1 end\n"
                   "end\n"
                   "return n, type(Cairo.user_font_face_create)"),
              "15,function");
}

// ---------------------------------------------------------------------------------------------
// Surfaces

TEST_F(CairoObjects, ImageSurfaceFromDataChecksItsArguments)
{
    // These expectations give worked numbers. rgb24 at width 2 needs 8 bytes a row, so 7 is
    // refused. Two rows of 8 bytes need 16 bytes of data, so 15 are refused. An a1 row of 33
    // pixels is refused at 7 bytes and accepted at 8, and an a8 row of 9 pixels is refused at 8. A
    // width of 3 at stride 3 in a8 passes the binding's own check, but cairo refuses it. A surface
    // of size zero accepts an empty string.
    const eval_case_t cases[] = {
        {"Cairo.image_surface_create_from_data(('x'):rep(16), 'rgb24', 2, 2, 7)",
         "error: test:1: bad argument #5 to 'image_surface_create_from_data' "
         "(stride value too small for this width and pixel format)"},
        {"Cairo.image_surface_create_from_data(('x'):rep(15), 'rgb24', 2, 2, 8)",
         "error: test:1: bad argument #1 to 'image_surface_create_from_data' "
         "(image data string not long enough for this image size)"},
        {"Cairo.image_surface_create_from_data('', 'argb32', -1, 2, 8)",
         "error: test:1: bad argument #3 to 'image_surface_create_from_data' "
         "(image width cannot be negative)"},
        {"Cairo.image_surface_create_from_data('', 'argb32', 1, -2, 8)",
         "error: test:1: bad argument #4 to 'image_surface_create_from_data' "
         "(image height cannot be negative)"},
        {"Cairo.image_surface_create_from_data(('x'):rep(7), 'a1', 33, 1, 7)",
         "error: test:1: bad argument #5 to 'image_surface_create_from_data' "
         "(stride value too small for this width and pixel format)"},
        {"Cairo.image_surface_create_from_data(('x'):rep(8), 'a8', 9, 1, 8)",
         "error: test:1: bad argument #5 to 'image_surface_create_from_data' "
         "(stride value too small for this width and pixel format)"},
        {"Cairo.image_surface_create_from_data('', 'bgr', 1, 1, 4)",
         "error: test:1: bad argument #2 to 'image_surface_create_from_data' "
         "(invalid option 'bgr')"},
        {"local s = Cairo.image_surface_create_from_data(('x'):rep(8), 'a1', 33, 1, 8)\n"
         "return status(s), s:get_width(), s:get_format()",
         "no error has occurred,33,a1"},
        // A stride cairo refuses leaves the surface in its error state without a script error.
        {"local s = Cairo.image_surface_create_from_data(('x'):rep(6), 'a8', 3, 2, 3)\n"
         "return status(s), s:get_data()",
         "invalid value for stride"},
        {"local s = Cairo.image_surface_create_from_data('', 'argb32', 0, 0, 0)\n"
         "return status(s), s:get_width(), s:get_height()",
         "no error has occurred,0,0"},
    };
    expect_cases(cases);
}

// Only pixel (0, 0) is filled, and it reads ffff0000 because cairo writes 0xff into the unused
// byte of a filled rgb24 pixel. The other pixels keep the source bytes, still with a zero top
// byte: pixel (1, 0) is bytes 4, 5, 6 and 0, read as alpha 00, red 06, green 05 and blue 04.
TEST_F(CairoObjects, ImageSurfaceFromDataDrawsIntoItsOwnCopy)
{
    // 2 x 2 rgb24 pixels, 8 bytes a row: bytes B, G, R, X.
    ASSERT_EQ(eval("data = '\\1\\2\\3\\0\\4\\5\\6\\0\\7\\8\\9\\0\\10\\11\\12\\0'\n"
                   "s = Cairo.image_surface_create_from_data(data, 'rgb24', 2, 2, 8)\n"
                   "local bytes, stride = s:get_data()\n"
                   "return bytes == data, stride, s:get_format(), s:get_content()"),
              "true,8,rgb24,color");
    // The context keeps the surface, and with it the copy, after the surface object is gone.
    EXPECT_EQ(eval("cr = Cairo.context_create(s)\n"
                   "s = nil; collectgarbage(); collectgarbage()\n"
                   "cr:set_source_rgb(1, 0, 0); cr:rectangle(0, 0, 1, 1); cr:fill()\n"
                   "local target = cr:get_target()\n"
                   "return px(target, 0, 0), px(target, 1, 0), px(target, 1, 1)"),
              "ffff0000,00060504,000c0b0a");
    // Drawing red over pixel (0, 0) left the script's string as it was, so the surface draws into
    // its own buffer and not into the string's bytes.
    EXPECT_EQ(eval("return data == '\\1\\2\\3\\0\\4\\5\\6\\0\\7\\8\\9\\0\\10\\11\\12\\0'"), "true");
}

// img and rec are globals so that every case below can reach them. An a8 surface 5 pixels wide has
// rows of 8 bytes, which gives 8 * 3 = 24 bytes of data for 3 rows. The size and format methods
// raise an error on the recording surface rather than return nothing.
TEST_F(CairoObjects, SurfaceQueries)
{
    ASSERT_EQ(eval("img = Cairo.image_surface_create('a8', 5, 3); rec = recording_surface()"), "");
    const eval_case_t cases[] = {
        {"return img:get_type(), img:get_content(), img:get_format()", "image,alpha,a8"},
        {"return img:get_width(), img:get_height(), select(2, img:get_data())", "5,3,8"},
        {"return #img:get_data()", "24"},
        {"return img:has_show_text_glyphs(), rec:get_content()", "false,color-alpha"},
        // A type outside the name table gives nothing; a recording surface has no pixels.
        {"return select('#', rec:get_type()), select('#', rec:get_data())", "0,0"},
        {"return rec:get_width()",
         "error: test:1: method 'get_width' only works on image surfaces"},
        {"return rec:get_height()",
         "error: test:1: method 'get_height' only works on image surfaces"},
        {"return rec:get_format()",
         "error: test:1: method 'get_format' only works on image surfaces"},
        {"img:set_device_offset(2.5, -3); return img:get_device_offset()", "2.5,-3"},
        {"img:set_fallback_resolution(150, 75); return img:get_fallback_resolution()", "150,75"},
        {"return img:get_font_options():get_hint_metrics()", "on"},
        {"img:set_device_offset(1)",
         "error: test:1: bad argument #2 to 'set_device_offset' (number expected, got no value)"},
        {"return Cairo.image_surface_create('argb32', 0, 4):get_width()", "0"},
    };
    expect_cases(cases);
}

// With a device offset of (2, 1), user point (0, 0) lands on device pixel (2, 1). The unit square,
// filled in the default opaque black, therefore paints only that pixel. The context is created
// again after the offset is set, and the one canvas made is dropped. Painting after finish puts
// the context into an error state instead of raising a script error, and copy_page and show_page
// on an image surface leave its status at success.
TEST_F(CairoObjects, DeviceOffsetMovesDrawingAndFinishStopsIt)
{
    EXPECT_EQ(eval("local s, cr = canvas(4)\n"
                   "s:set_device_offset(2, 1)\n"
                   "cr = Cairo.context_create(s)\n"
                   "cr:rectangle(0, 0, 1, 1); cr:fill(); s:flush()\n"
                   "return px(s, 2, 1), px(s, 0, 0), painted(s)"),
              "ff000000,00000000,1");
    EXPECT_EQ(eval("local s, cr = canvas(4)\n"
                   "s:finish(); cr:paint()\n"
                   "return status(cr)"),
              "the target surface has been finished");
    EXPECT_EQ(eval("local s, cr = canvas(4); s:copy_page(); s:show_page(); return status(s)"),
              "no error has occurred");
}

// cairo frees an image surface's pixels when it is finished; a finished surface has no pixels
// and no size left, whichever object it is reached through.
TEST_F(CairoObjects, FinishedSurfacesHaveNoPixels)
{
    // The cases show that finishing is harmless whether it happens twice, through a pattern's
    // surface after the original script object was collected, or through a context's target. In
    // every case the format is still reported while the pixels and the size read as empty. A
    // recording surface finishes without an error.
    const eval_case_t cases[] = {
        {"local s = Cairo.image_surface_create('argb32', 300, 300); s:finish()\n"
         "return select('#', s:get_data()), s:get_width(), s:get_height(), s:get_format()",
         "0,0,0,argb32"},
        {"local s = Cairo.image_surface_create_from_data(('x'):rep(16), 'rgb24', 2, 2, 8)\n"
         "s:finish(); s:finish()\n"
         "return select('#', s:get_data()), s:get_width(), s:get_height(), s:get_format()",
         "0,0,0,rgb24"},
        {"local s = Cairo.image_surface_create('argb32', 4, 4)\n"
         "local p = Cairo.pattern_create_for_surface(s); s = nil; collectgarbage()\n"
         "p:get_surface():finish(); local again = p:get_surface()\n"
         "return select('#', again:get_data()), again:get_width()",
         "0,0"},
        {"local s, cr = canvas(4); s:finish()\n"
         "return select('#', cr:get_target():get_data()), cr:get_target():get_height()",
         "0,0"},
        // Drawing from or onto a finished surface reads none of its pixels and does nothing.
        {"local f = Cairo.image_surface_create('argb32', 4, 4); f:finish()\n"
         "local s, cr = canvas(4)\n"
         "cr:set_source(f, 1, 1); cr:paint(); cr:set_source(Cairo.pattern_create_for_surface(f))\n"
         "cr:paint(); local onto = Cairo.context_create(f); onto:paint()\n"
         "local similar = Cairo.surface_create_similar(f, 'color', 2, 2)\n"
         "return painted(s), status(onto), select('#', similar:get_data())",
         "0,the target surface has been finished,0"},
        {"local f = Cairo.image_surface_create('a8', 4, 4); f:finish()\n"
         "local s, cr = canvas(4); cr:mask(f, 0, 0); return painted(s)",
         "0"},
        {"return recording_surface():finish()", ""},
    };
    // Unguarded, the reads may crash: each case runs in a child process.
    for (const eval_case_t& c : cases) {
        // A crash while reading pixels that were freed ends only the child process, so the other
        // cases and tests still run.
        EXPECT_EQ(cairo_test::run_in_child([&] { return eval(c.code); }), c.expected) << c.code;
    }
}

// Worked strides from the cases below: argb32 at width 10 needs 4 * 10 = 40 bytes. rgb24 at width
// 2.9 is taken as width 2, which gives 8. a8 at width 5 is rounded up to 8, and a1 at width 33
// needs 8. For a width of -1, cairo's -1 comes back to the script unchanged, without an error.
TEST_F(CairoObjects, SurfaceCreateSimilarAndStrides)
{
    const eval_case_t cases[] = {
        {"local s = Cairo.surface_create_similar(Cairo.image_surface_create('rgb24', 1, 1),"
         " 'alpha', 7, 2)\n"
         "return s:get_type(), s:get_content(), s:get_width(), s:get_height()",
         "image,alpha,7,2"},
        {"Cairo.surface_create_similar(Cairo.image_surface_create('rgb24', 1, 1), 'color', -1, 2)",
         "error: test:1: bad argument #3 to 'surface_create_similar' "
         "(image width cannot be negative)"},
        {"Cairo.surface_create_similar(Cairo.image_surface_create('rgb24', 1, 1), 'color', 1, -2)",
         "error: test:1: bad argument #4 to 'surface_create_similar' "
         "(image height cannot be negative)"},
        {"Cairo.surface_create_similar(5, 'color', 1, 1)",
         "error: test:1: bad argument #1 to 'surface_create_similar' "
         "(6d31a064-6711-11dd-bdd8-00e081225ce5 expected, got number)"},
        {"return Cairo.format_stride_for_width('argb32', 10), "
         "Cairo.format_stride_for_width('rgb24', 2.9), Cairo.format_stride_for_width('a8', 5), "
         "Cairo.format_stride_for_width('a1', 33)",
         "40,8,8,8"},
        {"return Cairo.format_stride_for_width('a8', -1)", "-1"},
    };
    expect_cases(cases);
}

// ---------------------------------------------------------------------------------------------
// Patterns

TEST_F(CairoObjects, PatternsReportWhatTheyWereMadeOf)
{
    // One pattern of each kind, made from known values, shared as globals by the cases below.
    ASSERT_EQ(eval("img = Cairo.image_surface_create('argb32', 2, 2)\n"
                   "solid = Cairo.pattern_create_rgba(0.25, 0.5, 0.75, 0.5)\n"
                   "linear = Cairo.pattern_create_linear(1, 2, 3, 4)\n"
                   "radial = Cairo.pattern_create_radial(1, 2, 3, 4, 5, 6)\n"
                   "texture = Cairo.pattern_create_for_surface(img)"),
              "");
    // get_surface makes a new script object on each call: == holds through __eq, while rawequal
    // shows that the objects differ. Each getter raises an error on a pattern of the wrong kind,
    // and get_color_stops does so on any pattern that is not a gradient.
    const eval_case_t cases[] = {
        {"return solid:get_type(), linear:get_type(), radial:get_type(), texture:get_type()",
         "solid,linear,radial,surface"},
        {"return r(solid:get_rgba())", "0.25,0.5,0.75,0.5"},
        {"return r(Cairo.pattern_create_rgb(1, 0.5, 0):get_rgba())", "1,0.5,0,1"},
        {"return r(linear:get_linear_points())", "1,2,3,4"},
        {"return r(radial:get_radial_circles())", "1,2,3,4,5,6"},
        {"return texture:get_surface() == img, rawequal(texture:get_surface(), img)",
         "true,false"},
        {"return linear:get_rgba()", "error: test:1: pattern is not a solid color"},
        {"return solid:get_linear_points()", "error: test:1: pattern is not a linear gradient"},
        {"return linear:get_radial_circles()", "error: test:1: pattern is not a radial gradient"},
        {"return radial:get_surface()", "error: test:1: pattern is not a surface pattern"},
        {"return texture:get_color_stops()", "error: test:1: pattern is not a gradient"},
        {"solid:add_color_stop_rgb(0, 1, 0, 0)",
         "error: test:1: add_color_stop_rgb() only works on gradient patterns"},
        {"texture:add_color_stop_rgba(0, 1, 0, 0, 1)",
         "error: test:1: add_color_stop_rgba() only works on gradient patterns"},
        {"linear:add_color_stop_rgb(0, 1, 0)",
         "error: test:1: bad argument #4 to 'add_color_stop_rgb' (number expected, got no value)"},
        {"linear:add_color_stop_rgba(0, 1, 0, 0)",
         "error: test:1: bad argument #5 to 'add_color_stop_rgba' "
         "(number expected, got no value)"},
        {"Cairo.pattern_create_radial(1, 2, 3, 4, 5)",
         "error: test:1: bad argument #6 to 'pattern_create_radial' "
         "(number expected, got no value)"},
    };
    expect_cases(cases);
}

// The stops are added at offset 1 and then at offset 0 but come back ordered by offset, each one
// as {offset, red, green, blue, alpha}; the rgb variant adds an alpha of 1. A matrix is six
// numbers in cairo's order: xx, yx, xy, yy, x0, y0. get_matrix returns an object with the matrix
// metatable. Option names must match exactly, so 'Repeat' is refused, and a matrix error names the
// 1-based position of the value.
TEST_F(CairoObjects, PatternSettingsRoundTrip)
{
    const eval_case_t cases[] = {
        {"local p = Cairo.pattern_create_linear(0, 0, 1, 0)\n"
         "p:add_color_stop_rgb(1, 0, 0, 1); p:add_color_stop_rgba(0, 1, 0, 0, 0.5)\n"
         "return show(p:get_color_stops())",
         "{{0,1,0,0,0.5},{1,0,0,1,1}}"},
        {"return show(Cairo.pattern_create_radial(0, 0, 1, 0, 0, 2):get_color_stops())", "{}"},
        {"local p = Cairo.pattern_create_rgb(0, 0, 0); local out = {}\n"
         "for _, e in ipairs{'none', 'repeat', 'reflect', 'pad'} do\n"
         "    p:set_extend(e); out[#out + 1] = p:get_extend()\n"
         "end\n"
         "return table.concat(out, ' ')",
         "none repeat reflect pad"},
        {"local p = Cairo.pattern_create_rgb(0, 0, 0); local out = {}\n"
         "for _, f in ipairs{'fast', 'good', 'best', 'nearest', 'bilinear', 'gaussian'} do\n"
         "    p:set_filter(f); out[#out + 1] = p:get_filter()\n"
         "end\n"
         "return table.concat(out, ' ')",
         "fast good best nearest bilinear gaussian"},
        {"local p = Cairo.pattern_create_rgb(0, 0, 0)\n"
         "local before = p:get_matrix()\n"
         "p:set_matrix({2, 0, 0, 3, 4, 5})\n"
         "local m = p:get_matrix()\n"
         "return show(before), show(m), getmetatable(m) == getmetatable(Cairo.matrix_create())",
         "{1,0,0,1,0,0},{2,0,0,3,4,5},true"},
        {"Cairo.pattern_create_rgb(0, 0, 0):set_extend('Repeat')",
         "error: test:1: bad argument #1 to 'set_extend' (invalid option 'Repeat')"},
        {"Cairo.pattern_create_rgb(0, 0, 0):set_matrix({1, 0, 'x', 1, 0, 0})",
         "error: test:1: value 3 in matrix isn't a number"},
    };
    expect_cases(cases);
}

// The gradient is sampled at pixel centres. Pixel 0 lies at x = 0.5, so t = 0.5 / 16 = 0.03125,
// and red is about 0.969 * 255 = 247 (f7) while blue is 8. Pixel 15 is the reverse. A 2 x 2 tile
// repeated over 6 x 6 pixels puts green at every even x and y: 3 * 3 = 9 pixels. With a pattern
// matrix x0 of -3, user x = 3 maps to tile x = 0. A surface pattern does not repeat by default, so
// only that one pixel is painted.
TEST_F(CairoObjects, PatternsDraw)
{
    // A horizontal gradient from red to blue over 16 pixels.
    EXPECT_EQ(eval("local s, cr = canvas(16)\n"
                   "local p = Cairo.pattern_create_linear(0, 0, 16, 0)\n"
                   "p:add_color_stop_rgb(0, 1, 0, 0); p:add_color_stop_rgb(1, 0, 0, 1)\n"
                   "cr:set_source(p); cr:paint()\n"
                   "return px(s, 0, 5), px(s, 15, 5)"),
              "fff70008,ff0800f7");
    // A 2 x 2 tile repeated: its top left pixel is opaque green, the others transparent.
    EXPECT_EQ(eval("local tile, tcr = canvas(2)\n"
                   "tcr:set_source_rgb(0, 1, 0); tcr:rectangle(0, 0, 1, 1); tcr:fill()\n"
                   "local s, cr = canvas(6)\n"
                   "local p = Cairo.pattern_create_for_surface(tile)\n"
                   "p:set_extend('repeat'); p:set_filter('nearest')\n"
                   "cr:set_source(p); cr:paint()\n"
                   "return painted(s), px(s, 4, 2), px(s, 5, 2)"),
              "9,ff00ff00,00000000");
    // The pattern matrix maps user space to pattern space: a translation by -2 shifts the tile.
    EXPECT_EQ(eval("local tile, tcr = canvas(2)\n"
                   "tcr:set_source_rgb(0, 1, 0); tcr:rectangle(0, 0, 1, 1); tcr:fill()\n"
                   "local s, cr = canvas(6)\n"
                   "local p = Cairo.pattern_create_for_surface(tile)\n"
                   "p:set_matrix({1, 0, 0, 1, -3, 0})\n"
                   "cr:set_source(p); cr:paint()\n"
                   "return painted(s), px(s, 3, 0)"),
              "1,ff00ff00");
}

// ---------------------------------------------------------------------------------------------
// Matrices

TEST_F(CairoObjects, MatrixOperations)
{
    // The cases share the global m and run in order. translate(10, 20) moves (1, 1) to (11, 21),
    // and invert leaves x0 = -10, y0 = -20. transform_distance ignores the translation. multiply
    // applies the translation first and then the scale: (1, 1) goes to (11, 1) and then to (22,
    // 3). translate after scale(2, 0.5) is itself scaled, giving x0 = 2 * 1 = 2 and y0 = 0.5 * 4 =
    // 2. A failed invert leaves the matrix unchanged, and a short table names its first missing
    // position, 4.
    const eval_case_t cases[] = {
        {"m = Cairo.matrix_create(); m:translate(10, 20); return m:transform_point(1, 1)",
         "11,21"},
        {"m:invert(); return m:transform_point(11, 21)", "1,1"},
        {"return show(m)", "{1,0,0,1,-10,-20}"},
        {"return m:transform_distance(3, 4)", "3,4"},
        // Self's transformation first, then the argument's.
        {"local a = Cairo.matrix_create(); a:translate(10, 0)\n"
         "local b = Cairo.matrix_create(); b:scale(2, 3)\n"
         "a:multiply(b); return a:transform_point(1, 1)",
         "22,3"},
        {"local a = Cairo.matrix_create(); a:scale(2, 3)\n"
         "a:multiply({1, 0, 0, 1, 10, 0}); return a:transform_point(1, 1)",
         "12,3"},
        {"local a = Cairo.matrix_create(); a:rotate(math.pi / 2)\n"
         "return r(a:transform_distance(1, 0)), r(a:transform_point(0, 2))",
         "0,1,-2,0"},
        {"local a = Cairo.matrix_create(); a:scale(2, 0.5); a:translate(1, 4)\n"
         "return show(a)",
         "{2,0,0,0.5,2,2}"},
        {"local z = setmetatable({0, 0, 0, 0, 0, 0}, getmetatable(Cairo.matrix_create()))\n"
         "local ok, message = pcall(z.invert, z)\n"
         "return message, show(z)",
         "matrix has no inverse,{0,0,0,0,0,0}"},
        {"local a = Cairo.matrix_create(); a:scale(0, 1); a:invert()",
         "error: test:1: matrix has no inverse"},
        {"local a = Cairo.matrix_create(); a:multiply({1, 2, 3})",
         "error: test:1: value 4 in matrix isn't a number"},
        {"local a = Cairo.matrix_create(); a:translate(1)",
         "error: test:1: bad argument #2 to 'translate' (number expected, got no value)"},
    };
    expect_cases(cases);
}

// ---------------------------------------------------------------------------------------------
// Paths

TEST_F(CairoObjects, PathIteration)
{
    // walk and the global context cr are shared by the cases. A position counts cairo's path data
    // entries: each element takes one header entry plus one entry for each point. That gives
    // move-to at 0, line-to at 2, and curve-to at 4, whose three points fill up to 7. A close-path
    // has a header only, so it takes one entry, as in 8 close-path, 9 move-to.
    ASSERT_EQ(eval("function walk(path)\n"
                   "    local out = {}\n"
                   "    for position, kind, points in path:each() do\n"
                   "        out[#out + 1] = position .. ' ' .. kind .. ' ' .. show(points)\n"
                   "    end\n"
                   "    return table.concat(out, '; ')\n"
                   "end\n"
                   "local s\n"
                   "s, cr = canvas(4)"),
              "");
    // The move_to and line_to path has 4 entries. Stepping from the line-to at 2 gives nothing,
    // the end, while asking for position 4, the length itself, or for -1 raises an argument error.
    const eval_case_t cases[] = {
        {"cr:new_path(); cr:move_to(0, 0); cr:line_to(1, 0); cr:curve_to(1, 1, 2, 2, 3, 3)\n"
         "return walk(cr:copy_path())",
         "0 move-to {0,0}; 2 line-to {1,0}; 4 curve-to {1,1,2,2,3,3}"},
        {"cr:new_path(); cr:rectangle(1, 2, 3, 4)\n"
         "return walk(cr:copy_path())",
         "0 move-to {1,2}; 2 line-to {4,2}; 4 line-to {4,6}; 6 line-to {1,6}; "
         "8 close-path nil; 9 move-to {1,2}"},
        {"cr:new_path(); return walk(cr:copy_path())", ""},
        {"cr:new_path(); cr:move_to(0, 0); cr:line_to(2, 0)\n"
         "local next_element, path = cr:copy_path():each()\n"
         "local position, kind, points = next_element(path, nil)\n"
         "return position, kind, show(points), select('#', next_element(path, 2))",
         "0,move-to,{0,0},0"},
        {"cr:new_path(); cr:move_to(0, 0); cr:line_to(2, 0)\n"
         "local next_element, path = cr:copy_path():each()\n"
         "return next_element(path, 4)",
         "error: test:3: bad argument #2 to 'next_element' (path index out of range)"},
        {"cr:new_path(); cr:move_to(0, 0)\n"
         "local next_element, path = cr:copy_path():each()\n"
         "return next_element(path, -1)",
         "error: test:3: bad argument #2 to 'next_element' (path index out of range)"},
        {"local each = getmetatable(cr:copy_path()).each\n"
         "each(Cairo.image_surface_create('a8', 1, 1))",
         "error: test:2: bad argument #1 to 'each' "
         "(6d83bf34-6711-11dd-b4c2-00e081225ce5 expected, got userdata)"},
    };
    expect_cases(cases);
}

// ---------------------------------------------------------------------------------------------
// Font faces, scaled fonts and font options

TEST_F(CairoObjects, ToyFontFaces)
{
    // Slant and weight default to normal, and a nil slant counts as absent, so the weight that
    // follows still applies. A user face reports its type, while the methods for toy faces raise
    // an error on it.
    const eval_case_t cases[] = {
        {"local f = Cairo.toy_font_face_create('serif')\n"
         "return f:get_type(), f:get_family(), f:get_slant(), f:get_weight()",
         "toy,serif,normal,normal"},
        {"local f = Cairo.toy_font_face_create('sans', 'oblique', 'bold')\n"
         "return f:get_slant(), f:get_weight()",
         "oblique,bold"},
        {"local f = Cairo.toy_font_face_create('sans', nil, 'bold')\n"
         "return f:get_slant(), f:get_weight()",
         "normal,bold"},
        {"Cairo.toy_font_face_create('sans', 'slanted')",
         "error: test:1: bad argument #2 to 'toy_font_face_create' (invalid option 'slanted')"},
        {"local f = Cairo.user_font_face_create{render_glyph = function() end}\n"
         "return f:get_type(), err(f.get_family, f), err(f.get_slant, f), err(f.get_weight, f)",
         "user,'get_family' only works on toy font faces,"
         "'get_slant' only works on toy font faces,'get_weight' only works on toy font faces"},
    };
    expect_cases(cases);
}

// For each setting, every value is set and read back through method names built from the setting
// name. The script gets the setting and its values through the globals setting and values.
TEST_F(CairoObjects, FontOptionsRoundTrip)
{
    const struct {
        const char* setting;
        const char* values;
    } settings[] = {
        {"antialias", "default none gray subpixel"},
        {"subpixel_order", "default rgb bgr vrgb vbgr"},
        {"hint_style", "default none slight medium full"},
        {"hint_metrics", "default off on"},
    };
    for (const auto& s : settings) {
        lua_pushstring(L, s.setting);
        lua_setglobal(L, "setting");
        lua_pushstring(L, s.values);
        lua_setglobal(L, "values");
        EXPECT_EQ(eval("local o, out = Cairo.font_options_create(), {}\n"
                       "for v in values:gmatch('%S+') do\n"
                       "    o['set_' .. setting](o, v); out[#out + 1] = o['get_' .. setting](o)\n"
                       "end\n"
                       "return table.concat(out, ' ')"),
                  s.values)
            << s.setting;
    }
    // set_antialias also accepts booleans: false reads back as none and true as default. A copy
    // compares equal and hashes alike until one of the two changes. merge leaves hint_style at
    // full because the other's hint_style is default, but takes its antialias none over gray.
    const eval_case_t cases[] = {
        {"local o = Cairo.font_options_create(); o:set_antialias(false)\n"
         "local a = o:get_antialias(); o:set_antialias(true); return a, o:get_antialias()",
         "none,default"},
        {"Cairo.font_options_create():set_hint_style('strong')",
         "error: test:1: bad argument #1 to 'set_hint_style' (invalid option 'strong')"},
        // A copy is equal and independent.
        {"local o = Cairo.font_options_create(); o:set_hint_style('full')\n"
         "local c = o:copy(); local same = c == o and c:hash() == o:hash()\n"
         "c:set_hint_style('none')\n"
         "return same, c == o, o:get_hint_style(), c:hash() ~= o:hash()",
         "true,false,full,true"},
        // Merging takes the other's values that are not default.
        {"local o = Cairo.font_options_create(); o:set_hint_style('full')\n"
         "o:set_antialias('gray')\n"
         "local other = Cairo.font_options_create(); other:set_antialias('none')\n"
         "o:merge(other)\n"
         "return o:get_hint_style(), o:get_antialias()",
         "full,none"},
        {"Cairo.font_options_create():merge(Cairo.matrix_create())",
         "error: test:1: bad argument #1 to 'merge' "
         "(8ae95550-9887-11dd-922a-00e081225ce5 expected, got table)"},
    };
    expect_cases(cases);
}

// The box font: init sets the extents, each glyph is a square one em wide standing on the
// baseline, and `seen` collects the glyph indices drawn.
const char* BOX_FONT_SOURCE = R"(
seen = {}
box_callbacks = {
    init = function(sf, cr, e)
        e.ascent, e.descent, e.height, e.max_x_advance, e.max_y_advance = 0.75, 0.25, 1.5, 1, 0
    end,
    render_glyph = function(sf, glyph, cr, e)
        seen[#seen + 1] = glyph
        cr:rectangle(0, -1, 1, 1); cr:fill()
        e.x_advance = 1
    end,
}
box = Cairo.user_font_face_create(box_callbacks)
identity = Cairo.matrix_create()
function scaled(face, size, options)
    return Cairo.scaled_font_create(face, {size, 0, 0, size, 0, 0}, identity, options)
end
)";

// At size 8 the font-space extents are scaled by 8: ascent 0.75 gives 6, descent 2, height 12 and
// max_x_advance 8. Each box is 8 pixels wide, from y = -8 to 0, so 'AB' is 16 wide and three
// glyphs at x = 0, 8 and 16 are 24 wide. text_to_glyphs starts at (10, 20), and the second glyph
// moves on by 8 to 18. The last case lists the glyphs that render_glyph was called for, in order:
// 65 and 66 appear once although 'AB' was looked up more than once.
TEST_F(CairoObjects, ScaledFonts)
{
    ASSERT_EQ(eval(BOX_FONT_SOURCE), "");
    ASSERT_EQ(eval("sf = scaled(box, 8)"), "");
    const eval_case_t cases[] = {
        {"return status(sf), sf:get_type(), sf:get_font_face() == box",
         "no error has occurred,user,true"},
        {"return show(sf:extents())",
         "{ascent=6,descent=2,height=12,max_x_advance=8,max_y_advance=0}"},
        {"return show(sf:get_font_matrix()), show(sf:get_ctm()), show(sf:get_scale_matrix())",
         "{8,0,0,8,0,0},{1,0,0,1,0,0},{8,0,0,8,0,0}"},
        {"return show(sf:text_extents('AB'))",
         "{height=8,width=16,x_advance=16,x_bearing=0,y_advance=0,y_bearing=-8}"},
        {"return show(sf:glyph_extents({{1, 0, 0}, {2, 8, 0}, {3, 16, 0}}))",
         "{height=8,width=24,x_advance=24,x_bearing=0,y_advance=0,y_bearing=-8}"},
        // Without a text_to_glyphs callback each character's code is its glyph index.
        {"local glyphs, clusters = sf:text_to_glyphs(10, 20, 'AB')\n"
         "return show(glyphs), show(clusters)",
         "{{65,10,20},{66,18,20}},{{1,1},{1,1},backward=false}"},
        {"local o = Cairo.font_options_create(); o:set_hint_metrics('off')\n"
         "return scaled(box, 8, o):get_font_options():get_hint_metrics(),"
         " sf:get_font_options() == Cairo.font_options_create()",
         "off,true"},
        {"sf:glyph_extents({{1, 0}})", "error: test:1: glyph 1 should contain exactly 3 numbers"},
        {"Cairo.scaled_font_create(box, {1, 0, 0, 1, 0, 0})",
         "error: test:1: bad argument #3 to 'scaled_font_create' (table expected, got no value)"},
        {"Cairo.scaled_font_create(box, identity, identity, identity)",
         "error: test:1: bad argument #4 to 'scaled_font_create' "
         "(8ae95550-9887-11dd-922a-00e081225ce5 expected, got table)"},
        // An invalid text makes cairo fail.
        {"sf:text_to_glyphs(0, 0, '\\255')", "error: test:1: error converting text to glyphs"},
        {"return show(seen)", "{65,66,1,2,3}"},
    };
    expect_cases(cases);
}

// The option {init = 'x'} reports the type of init, not the missing render_glyph, so the type of
// each given option is checked before the required option.
TEST_F(CairoObjects, UserFontOptionsAreChecked)
{
    const eval_case_t cases[] = {
        {"Cairo.user_font_face_create({})",
         "error: test:1: the 'render_glyph' option is required"},
        {"Cairo.user_font_face_create({render_glyph = 1})",
         "error: test:1: the 'render_glyph' option must be a function"},
        {"Cairo.user_font_face_create({init = 'x'})",
         "error: test:1: the 'init' option must be a function"},
        {"Cairo.user_font_face_create({render_glyph = print, text_to_glyphs = {}})",
         "error: test:1: the 'text_to_glyphs' option must be a function"},
        {"Cairo.user_font_face_create({render_glyph = print, unicode_to_glyph = true})",
         "error: test:1: the 'unicode_to_glyph' option must be a function"},
        {"Cairo.user_font_face_create(print)",
         "error: test:1: bad argument #1 to 'user_font_face_create' "
         "(table expected, got function)"},
        {"return Cairo.user_font_face_create({render_glyph = print}):get_type()", "user"},
    };
    expect_cases(cases);
}

// At size 8 on baseline y = 8, each box covers rows 0 to 7, so two boxes paint 2 * 64 = 128
// pixels, and row 8 stays empty. The current point moves on by 2 * 8 = 16. After the callbacks
// table loses render_glyph and a collection runs, 'C' at size 4 still paints 4 * 4 = 16 pixels.
TEST_F(CairoObjects, UserFontDrawsThroughItsCallbacks)
{
    ASSERT_EQ(eval(BOX_FONT_SOURCE), "");
    // Two 8-pixel boxes side by side on the baseline y = 8.
    EXPECT_EQ(eval("local s, cr = canvas(16)\n"
                   "cr:set_font_face(box); cr:set_font_size(8)\n"
                   "cr:move_to(0, 8); cr:show_text('AB')\n"
                   "return painted(s), px(s, 15, 7), px(s, 0, 8), show(seen), "
                   "r(cr:get_current_point())"),
              "128,ff000000,00000000,{65,66},16,8");
    EXPECT_EQ(eval("local s, cr = canvas(16)\n"
                   "cr:set_font_face(box); cr:set_font_size(8)\n"
                   "return show(cr:font_extents())"),
              "{ascent=6,descent=2,height=12,max_x_advance=8,max_y_advance=0}");
    // The callbacks table was copied: changing the options afterwards changes nothing.
    EXPECT_EQ(eval("box_callbacks.render_glyph = nil; collectgarbage()\n"
                   "local s, cr = canvas(16)\n"
                   "cr:set_font_face(box); cr:set_font_size(4); cr:move_to(0, 4)\n"
                   "cr:show_text('C')\n"
                   "return painted(s)"),
              "16");
}

// With a font matrix of 2, text_to_glyphs returns nil for '21', so unicode_to_glyph maps '2' (50)
// to 2 and '1' to 1, and the advance of glyph 2 is 2 * 2 = 4. For '!x', the positions the callback
// returned, 0 and 3, are scaled by 2 and moved by the origin x = 1, which gives 1 and 7. '31'
// draws a box 6 wide and one 2 wide, both 2 tall: 8 * 2 = 16 pixels, ending at x = 7.
TEST_F(CairoObjects, UserFontMapsTextWithItsCallbacks)
{
    ASSERT_EQ(eval("face = Cairo.user_font_face_create{\n"
                   "    render_glyph = function(sf, glyph, cr, e)\n"
                   "        cr:rectangle(0, -1, glyph, 1); cr:fill(); e.x_advance = glyph\n"
                   "    end,\n"
                   "    unicode_to_glyph = function(sf, codepoint)\n"
                   "        return codepoint - 48\n"
                   "    end,\n"
                   "    text_to_glyphs = function(sf, text, want_clusters)\n"
                   "        if text:sub(1, 1) ~= '!' then return nil end\n"
                   "        return {{3, 0, 0}, {1, 3, 0}}, {{1, 1}, {1, 1}, backward = true}\n"
                   "    end,\n"
                   "}\n"
                   "sf = Cairo.scaled_font_create(face, {2, 0, 0, 2, 0, 0},"
                   " Cairo.matrix_create())"),
              "");
    const eval_case_t cases[] = {
        // A nil glyph list: unicode_to_glyph maps each character.
        {"local glyphs, clusters = sf:text_to_glyphs(0, 0, '21')\n"
         "return show(glyphs), show(clusters)",
         "{{2,0,0},{1,4,0}},{{1,1},{1,1},backward=false}"},
        {"local glyphs, clusters = sf:text_to_glyphs(1, 0, '!x')\n"
         "return show(glyphs), show(clusters)",
         "{{3,1,0},{1,7,0}},{{1,1},{1,1},backward=true}"},
        {"local s, cr = canvas(16)\n"
         "cr:set_scaled_font(sf); cr:move_to(0, 2); cr:show_text('31')\n"
         "return painted(s), px(s, 7, 1), px(s, 8, 1)",
         "16,ff000000,00000000"},
    };
    expect_cases(cases);
}

// Each case has one callback that fails. The context then goes into error, so the rectangle filled
// after show_text paints nothing, and the error is logged under the callback's name.
TEST_F(CairoObjects, UserFontCallbackErrorsAreLoggedAndStopTheDrawing)
{
    const struct {
        const char* callbacks;
        const char* logged;
    } cases[] = {
        {"render_glyph = function() error('no glyph') end",
         "user_font_render_glyph_callback error: test:1: no glyph"},
        {"render_glyph = function(sf, g, cr, e) e.x_advance = 'far' end",
         "user_font_render_glyph_callback error: text extents entry 'x_advance' must be a number"},
        {"render_glyph = function() end, init = function(sf, cr, e) e.height = nil end",
         "user_font_init_callback error: font extents entry 'height' must be a number"},
        {"render_glyph = function() end, unicode_to_glyph = function() return 'a' end",
         "user_font_unicode_to_glyph_callback error: "
         "bad glyph index returned from 'unicode_to_glyph' callback, should be number"},
        {"render_glyph = function() end, text_to_glyphs = function() return {{1, 2}} end",
         "user_font_text_to_glyphs_callback error: glyph 1 should contain exactly 3 numbers"},
    };
    // The callbacks of each case are placed inside the table constructor, after which the same
    // drawing runs.
    for (const auto& c : cases) {
        std::string code = std::string("face = Cairo.user_font_face_create{") + c.callbacks +
                           "}\n"
                           "local s, cr = canvas(8)\n"
                           "cr:set_font_face(face); cr:set_font_size(4); cr:move_to(0, 4)\n"
                           "cr:show_text('A'); cr:rectangle(0, 0, 8, 8); cr:fill()\n"
                           "return painted(s), status(cr)";
        // Captures log lines from here until take, so only this case's lines are searched.
        LogCapture capture(LOG_INFO);
        std::string result = eval(code.c_str());
        std::string log = capture.take();
        EXPECT_EQ(result, "0,error occurred in a user-font callback function") << c.callbacks;
        // The logged line must carry the [ERR] prefix and end at the message, so a longer message
        // would not match.
        EXPECT_NE(log.find(std::string("[ERR] ") + c.logged + "\n"), std::string::npos)
            << c.callbacks << "\n" << log;
    }
}

// A scaled font handed to a failing init is freed by cairo; the script object that init
// received must not release it again.
TEST_F(CairoObjects, ScaledFontOfAFailedInitIsForgotten)
{
    // init keeps its scaled font in the global kept and then raises. scaled_font_create still
    // returns an object, which is in an error state. kept must then raise the error for a released
    // object and not reach the font that cairo freed.
    LogCapture capture(LOG_INFO);
    std::string result = eval("face = Cairo.user_font_face_create{\n"
                              "    render_glyph = function() end,\n"
                              "    init = function(sf) kept = sf; error('no init') end,\n"
                              "}\n"
                              "local sf = Cairo.scaled_font_create(face, Cairo.matrix_create(),"
                              " Cairo.matrix_create())\n"
                              "return status(sf), err(kept.extents, kept)");
    std::string log = capture.take();
    EXPECT_EQ(result, "error occurred in a user-font callback function,"
                      "attempt to use a released cairo scaled font object");
    // The logged message carries the script position test:3, the line of init's error call.
    EXPECT_NE(log.find("user_font_init_callback error: test:3: no init"), std::string::npos);
}

// cairo holds a user font's locks while its callbacks run: a callback that used its own face
// again would wait for itself forever. Each case runs in a child process, so that a freeze
// fails the test. `reenter` is what one callback runs the first time; the results are the
// status of the context that drew with the face, and whether the face then draws at another
// size (a failed init leaves cairo's face broken for good).
TEST_F(CairoObjects, UserFontCallbacksCannotUseTheirOwnFace)
{
    // The results of a refused re-entry: the first context ends in error, and the face still draws
    // at another size.
    const char* const REFUSED = "error occurred in a user-font callback function,true";
    // Each case hooks one callback, runs reenter the first time that callback is called, and names
    // the callback whose error must be logged.
    const struct {
        const char* callback;
        const char* reenter;
        const char* results;
        const char* logged;  // the name of the callback whose error is logged, or null
    } cases[] = {
        {"render_glyph", "sf:text_extents('abc')", REFUSED, "user_font_render_glyph_callback"},
        {"render_glyph", "sf:glyph_extents({{1, 0, 0}})", REFUSED,
         "user_font_render_glyph_callback"},
        {"render_glyph", "sf:text_to_glyphs(0, 0, 'ab')", REFUSED,
         "user_font_render_glyph_callback"},
        {"render_glyph",
         "local s, c = canvas(8); c:set_font_face(face); c:set_font_size(4); c:show_text('x')",
         REFUSED, "user_font_render_glyph_callback"},
        {"render_glyph",
         "local s, c = canvas(8); c:set_font_face(face); c:set_font_size(4); c:text_path('x')",
         REFUSED, "user_font_render_glyph_callback"},
        {"render_glyph",
         "local s, c = canvas(8); c:set_font_face(face); c:set_font_size(4)\n"
         "c:show_glyphs({{1, 0, 4}})",
         REFUSED, "user_font_render_glyph_callback"},
        {"render_glyph",
         "local s, c = canvas(8); c:set_font_face(face); c:set_font_size(4)\n"
         "c:glyph_extents({{1, 0, 4}})",
         REFUSED, "user_font_render_glyph_callback"},
        {"init", "sf:text_extents('abc')", "error occurred in a user-font callback function,false",
         "user_font_init_callback"},
        {"unicode_to_glyph", "sf:text_extents('abc')", REFUSED,
         "user_font_unicode_to_glyph_callback"},
        {"text_to_glyphs", "sf:text_extents('abc')", REFUSED, "user_font_text_to_glyphs_callback"},
        // A face that draws with another face, which draws with the first: the inner callback
        // fails, and only the context it drew on is in error.
        {"render_glyph",
         "local s, c = canvas(8); c:set_font_face(other); c:set_font_size(4); c:show_text('x')",
         "no error has occurred,true", "user_font_render_glyph_callback"},
        // What looks up no glyph of the face goes on working, and so do other fonts.
        {"render_glyph",
         "assert(sf:extents().ascent); assert(sf:get_font_face() == face)\n"
         "local s, c = canvas(8); c:set_font_face(face); c:set_font_size(4)\n"
         "assert(c:font_extents().ascent); assert(c:get_scaled_font():get_type() == 'user')\n"
         "Cairo.scaled_font_create(face, {4, 0, 0, 4, 0, 0}, identity)\n"
         "c:select_font_face('sans'); c:show_text('x'); assert(c:text_extents('x').x_advance > 0)",
         "no error has occurred,true", nullptr},
        {"init",
         "local s, c = canvas(8); c:set_font_face(face); c:set_font_size(4)\n"
         "assert(c:get_scaled_font()); assert(c:font_extents())",
         "no error has occurred,true", nullptr},
    };
    // The first draw uses size 4 and the second size 3, so the second needs a new scaled font and
    // calls init and render_glyph again, with reenter already false. A true painted count then
    // shows the face works after the refusal. The hook passes the context argument to once: a for
    // init and b for render_glyph, whose second argument is the glyph number.
    for (const auto& c : cases) {
        std::string code =
            std::string("identity = Cairo.matrix_create()\n"
                        "reenter = true\n"
                        "local function once(sf, cr)\n"
                        "    if reenter then reenter = false; ") +
            c.reenter +
            "\n    end\n"
            "end\n"
            "local callbacks = {\n"
            "    init = function() end,\n"
            "    render_glyph = function(sf, glyph, cr, e)\n"
            "        cr:rectangle(0, -1, 1, 1); cr:fill(); e.x_advance = 1\n"
            "    end,\n"
            "    text_to_glyphs = function() return nil end,\n"
            "    unicode_to_glyph = function(sf, codepoint) return codepoint end,\n"
            "}\n"
            "local hooked = callbacks." + c.callback + "\n"
            "callbacks." + c.callback + " = function(sf, a, b, ...)\n"
            "    once(sf, type(a) == 'userdata' and a or b)\n"
            "    return hooked(sf, a, b, ...)\n"
            "end\n"
            "face = Cairo.user_font_face_create(callbacks)\n"
            "other = Cairo.user_font_face_create{render_glyph = function(sf, g, cr, e)\n"
            "    local s, c = canvas(8); c:set_font_face(face); c:set_font_size(6)\n"
            "    c:show_text('y'); e.x_advance = 1\n"
            "end}\n"
            "local s, cr = canvas(8)\n"
            "cr:set_font_face(face); cr:set_font_size(4); cr:move_to(0, 4); cr:show_text('A')\n"
            "local first = status(cr)\n"
            "local s2, cr2 = canvas(8)\n"
            "cr2:set_font_face(face); cr2:set_font_size(3); cr2:move_to(0, 4); cr2:show_text('A')\n"
            "return first, painted(s2) > 0";
        // Values and log are joined by a newline, so the values stay on the first line and the log
        // follows. A freeze or crash in the child fails only this case.
        std::string result = cairo_test::run_in_child([&] {
            LogCapture capture(LOG_INFO);
            std::string values = eval(code.c_str());
            std::string log = capture.take();
            return values + "\n" + log;
        });
        SCOPED_TRACE(c.reenter);
        // Only the first line, the values, is compared, and the whole output is printed on a
        // failure.
        EXPECT_EQ(result.substr(0, result.find('\n')), c.results) << result;
        // A case with no logged callback must run without a single [ERR] line.
        if (c.logged == nullptr) {
            EXPECT_EQ(result.find("[ERR]"), std::string::npos) << result;
            continue;
        }
        // The refusal is raised from script code inside the callback, so the logged message
        // carries a test: position, followed by the refusal text checked next.
        EXPECT_NE(result.find(std::string("[ERR] ") + c.logged + " error: test:"),
                  std::string::npos)
            << result;
        EXPECT_NE(result.find(": a user font cannot be used from inside its own callbacks\n"),
                  std::string::npos)
            << result;
    }
}

} // namespace
