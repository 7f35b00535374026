// The scripts' heap: a script that allocates without end meets "not enough memory" as a
// script error and the program goes on; and the runtime's own code survives running out of
// memory at any allocation, in its script API and in the calls it makes into scripts.
#include "platform/ScriptHeap.h"

#include "app/startup.h"
#include "platform/Application.h"
#include "platform/DevMode.h"
#include "platform/LuaSupport.h"
#include "platform/ScriptWatchdog.h"
#include "platform/Window.h"
#include "platform/WindowLua.h"
#include "fs_test_helpers.h"
#include "log_capture.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <lua.hpp>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// A substring test, so an expected log line can sit anywhere in the captured output; an empty part
// always matches, since find returns 0 for it.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Runs `code` on `L` as a handler does; true when it ended without error.
bool run_handler(lua_State* L, const char* code)
{
    // A syntax error leaves its message on top of the stack: it is reported as a test failure and
    // popped so the stack stays balanced for the next call.
    if (luaL_loadstring(L, code) != LUA_OK) {
        ADD_FAILURE() << lua_tostring(L, -1);
        lua_pop(L, 1);
        return false;
    }
    // The compiled chunk is called with no arguments. "test_callback" is the name the error
    // appears under in the log, as the tests expect in "[ERR] test_callback error: ...".
    return lua_protected_call(L, 0, "test_callback");
}

// Each test gets a fresh script state whose heap the script_heap_* calls measure, limit and make
// fail. TearDown closes that state and sets the watchdog limits back to zero, so a later test does
// not inherit the 600000 ms ones.
class ScriptHeapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        logger_initialize(LOG_TRACE, nullptr);
        // Filling the heap takes a while under the sanitizers: only memory may stop these runs.
        script_watchdog_set_limits(600000, 600000);
        L = platform_new_script_state();
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override
    {
        // The state is closed through script_heap_close, as OutOfMemoryTest's TearDown also does,
        // not with lua_close.
        script_heap_close(L);
        script_watchdog_set_limits(0, 0);
    }

    lua_State* L = nullptr;
};

// A loop that keeps what it allocates grows until the limit refuses; its handler ends with
// Lua's error, the heap never passes the limit, and once the hoard is garbage the state works
// as before.
TEST_F(ScriptHeapTest, MemoryBombsEndAsScriptErrors)
{
    // 64u << 20 is 67108864 bytes (64 MiB). The first bomb keeps 16 MiB strings (2^24), so only
    // about four fit. string.rep('x', 2^30) asks for 1 GiB at once. The table.concat bomb needs
    // two 32 MiB parts and a 64 MiB result.
    const size_t limit = 64u << 20;
    script_heap_set_limit(L, limit);
    const char* const bombs[] = {
        "local t = {} while true do t[#t + 1] = string.rep('x', 2^24) end",
        "local t = {} while true do t[#t + 1] = string.rep('x', 2^20) .. #t end",
        "local s = 'x' while true do s = s .. s end",
        "local t = {} for i = 1, 1e12 do t[i] = i end",
        "local t = {} for i = 1, 1e12 do t[i] = {i} end",
        "hoard = {} while true do hoard[#hoard + 1] = ('x'):rep(2^20) .. #hoard end",
        "local t = {} while true do t[#t + 1] = coroutine.create(print) end",
        "string.rep('x', 2^30)",
        "table.concat({('x'):rep(2^25), ('y'):rep(2^25)})",
    };
    // For each bomb: it fails with Lua's memory error, and usage stays at or under the limit.
    // Dropping the one global hoard (only the sixth bomb keeps one) and collecting brings usage
    // under 1 MiB. A fresh 1 MiB string then proves the state still allocates.
    for (const char* bomb : bombs) {
        LogCapture log;
        EXPECT_FALSE(run_handler(L, bomb)) << bomb;
        std::string out = log.take();
        // The whole line, newline included, is matched, so the logged message is exactly Lua's
        // memory error with nothing appended.
        EXPECT_TRUE(contains(out, "[ERR] test_callback error: not enough memory\n")) << bomb << "\n" << out;
        EXPECT_LE(script_heap_used(L), limit) << bomb;
        // The locals of the other bombs are unreachable once their chunk has ended in error, so
        // collecting frees them. Only the global hoard must be cleared first.
        EXPECT_TRUE(run_handler(L, "hoard = nil collectgarbage()")) << bomb;
        EXPECT_LT(script_heap_used(L), 1u << 20) << bomb;
        EXPECT_TRUE(run_handler(L, "local s = string.rep('y', 2^20) assert(#s == 2^20)")) << bomb;
    }
}

// While a hoard holds the heap at its limit, handlers that need memory fail one by one with
// the error logged, and those that need none still run.
TEST_F(ScriptHeapTest, AFullHeapFailsHandlersWithoutEndingTheProgram)
{
    // fill keeps empty tables in the global hoard until an allocation is refused, and the hoard
    // outlives that error. needy makes 100000 tables. plain only changes a number, so it needs no
    // new memory. release drops the hoard.
    EXPECT_TRUE(run_handler(L, "function fill() hoard = {} while true do hoard[#hoard + 1] = {} end end "
                               "function needy() local t = {} for i = 1, 1e5 do t[i] = {} end end "
                               "function plain() counted = counted + 1 end "
                               "function release() hoard = nil collectgarbage() end "
                               "counted = 0"));
    // The limit is set only after the definitions, so defining the functions cannot itself fail.
    script_heap_set_limit(L, 32u << 20);
    const char* const calls[] = {"fill", "needy", "plain", "needy", "plain", "release", "needy"};
    // Traced: fill fails and leaves the heap full, so both needy calls fail while both plain calls
    // succeed. release frees the hoard, so the last needy succeeds. This is why counted must be 2
    // at the end.
    const bool succeeds[] = {false, false, true, false, true, true, true};
    LogCapture log;
    // sizeof calls / sizeof calls[0] is 7, the length of both arrays.
    for (size_t i = 0; i < sizeof calls / sizeof calls[0]; i++) {
        lua_getglobal(L, calls[i]); // an existing name: no allocation
        EXPECT_EQ(lua_protected_call(L, 0, "test_callback"), succeeds[i]) << i << " " << calls[i];
    }
    std::string out = log.take();
    EXPECT_TRUE(contains(out, "[ERR] test_callback error: not enough memory\n")) << out;
    EXPECT_TRUE(run_handler(L, "assert(counted == 2)"));
}

// The error of a handler is logged also when no memory is left at all, whatever its value.
TEST_F(ScriptHeapTest, HandlerErrorsAreLoggedWithoutMemory)
{
    // Level 0 keeps error from adding a position prefix, so a string value is logged as it stands.
    // The six values cover a table, a number, a boolean, a string, a function and a thread.
    EXPECT_TRUE(run_handler(L, "function raise(value) error(value, 0) end "
                               "values = {{}, 42.5, true, 'text', print, coroutine.create(print)}"));
    // Only the string and the number are printed as values, the number as 42.5. Every other type
    // is logged by its type name.
    const char* const expected[] = {
        "(error object is a table value)", "42.5", "(error object is a boolean value)", "text",
        "(error object is a function value)", "(error object is a thread value)",
    };
    for (int i = 0; i < 6; i++) {
        lua_getglobal(L, "raise");
        lua_getglobal(L, "values");
        // Lua arrays start at 1, hence i + 1. Removing the table below leaves the stack as raise
        // and one argument.
        lua_rawgeti(L, -1, i + 1);
        lua_remove(L, -2);
        LogCapture log;
        // With a budget of 0, every allocation from here on fails, including those made while the
        // error is logged. -1 lifts the limit again.
        script_heap_fail_after(L, 0);
        EXPECT_FALSE(lua_protected_call(L, 1, "test_callback"));
        script_heap_fail_after(L, -1);
        // The first 20 characters of the captured line come before the level tag and are skipped.
        // The rest must match exactly.
        EXPECT_EQ(log.take().substr(20), std::string("[ERR] test_callback error: ") + expected[i] + "\n");
    }
}

TEST_F(ScriptHeapTest, CountsWhatTheHeapHolds)
{
    // A full collection first, so garbage left from creating the state is not counted in the
    // baseline.
    lua_gc(L, LUA_GCCOLLECT, 0);
    size_t before = script_heap_used(L);
    // The state itself occupies heap, so the baseline is never zero.
    EXPECT_GT(before, 0u);
    EXPECT_TRUE(run_handler(L, "big = string.rep('z', 10 * 2^20) collectgarbage()"));
    size_t with_string = script_heap_used(L);
    // The string is 10 * 2^20 = 10485760 bytes. The count must rise by at least that and by less
    // than 11534336 (11 MiB), so it follows the bytes the heap holds, with little overhead.
    EXPECT_GE(with_string, before + (10u << 20));
    EXPECT_LT(with_string, before + (11u << 20));
    EXPECT_TRUE(run_handler(L, "big = nil collectgarbage()"));
    // Once the string is dropped and collected, usage is back within 1 MiB of the baseline.
    EXPECT_LT(script_heap_used(L), before + (1u << 20));
}

// ---- Running out of memory anywhere ---------------------------------------------------------

const char* const PRELUDE = R"lua(
    application:create_window_size(64, 48)
    win = application:get_window()
    surface = Cairo.image_surface_create("argb32", 16, 16)
    cr = Cairo.context_create(surface)
    application:save_image_png(surface, "pic.png")
    application:set_file_data("data.json", '{"list": [1, 2.5, "three", {"four": [true, false, null]}]}')
    application:set_file_data("lib.lua", "local t = {} for i = 1, 20 do t[i] = tostring(i) end return t")
    application:set_file_data("art.svg", [[<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20">
        <linearGradient id="g"><stop offset="0" stop-color="red"/><stop offset="1" stop-color="blue"/></linearGradient>
        <rect id="r" x="1" y="1" width="10" height="10" fill="url(#g)" stroke="black"/>
        <path id="p" d="M0 0 C 5 5 10 5 15 0 Z M 2 2 L 4 4"/></svg>]])
    events = {}
    local function note(...) events[#events + 1] = table.concat({tostring(select(1, ...)), tostring(select(2, ...))}, " ") end
    win:set_draw_func(function(c) c:set_source_rgb(1, 0, 0) c:paint() note("draw") end)
    win:set_key_down_handler(function(key, shift) note("key", key) end)
    win:set_text_input_handler(function(text) note("text", text) end)
    win:set_mouse_down_handler(function(x, y, button) note("down", x) end)
    win:set_size_change_handler(function(w, h) note("size", w) end)

    function workload()
        local steps = {
            function()
                local t = application:load_json_from_string('{"a": [1, 2, {"b": "c"}], "d": "e", "f": 1.5}')
                application:dump_as_json(t)
                application:dump_as_json_pretty(t)
                application:load_json("data.json")
            end,
            function()
                application:load_script("lib.lua")
                application:load_script_as_block("lib.lua")()
                application:set_file_data("notes.txt", ("n"):rep(300))
            end,
            function()
                local picture = application:load_picture("pic.png")
                application:resample_picture(picture, 12, 9, "mitchell")
                application:save_image_png(picture, "copy.png")
            end,
            function()
                local svg = application:load_svg("art.svg")
                for _, shape in ipairs(svg:create_shape_refs()) do
                    shape:id()
                    shape:get_bounds()
                    shape:set_fill_color(10, 20, 30, 255)
                    shape:set_stroke_color({r = 1, g = 2, b = 3, a = 4})
                    shape:get_fill_type()
                    shape:hit_test(5, 5)
                    for _, path in ipairs(shape:create_path_refs()) do
                        path:get_point(1)
                        path:set_point(1, 2, 3)
                    end
                end
                svg:draw(cr)
            end,
            function()
                application:key_from_password("a long enough password 1")
                application:create_gc_canary("canary")
                application:get_args()
                application:get_os_name()
                application:get_base_directory()
            end,
            function()
                local face = application:load_custom_font("DejaVu", "font.ttf")
                cr:set_font_face(face)
                cr:set_font_size(10)
                cr:show_text("Hi")
                cr:text_extents("Hi")
                cr:get_scaled_font():text_to_glyphs(0, 0, "Hi")
            end,
            function()
                local s = Cairo.image_surface_create("argb32", 20, 20)
                local c = Cairo.context_create(s)
                local p = Cairo.pattern_create_linear(0, 0, 10, 10)
                p:add_color_stop_rgba(0, 1, 0, 0, 1)
                p:add_color_stop_rgb(1, 0, 0, 1)
                p:get_color_stops()
                c:set_source(p)
                c:rectangle(1, 1, 5, 5)
                c:fill()
                c:move_to(0, 0)
                c:curve_to(1, 2, 3, 4, 5, 6)
                local path = c:copy_path()
                for _, kind, points in path:each() do end
                c:append_path(path)
                c:copy_path_flat()
                c:stroke()
                local m = Cairo.matrix_create()
                m:rotate(1)
                c:set_matrix(m)
                c:get_matrix()
                c:set_dash({1, 2, 3}, 1)
                c:get_dash()
                c:select_font_face("DejaVu Sans", "normal", "bold")
                c:show_text("x")
                c:text_extents("abc")
                c:font_extents()
                local glyphs = c:get_scaled_font():text_to_glyphs(0, 0, "ab")
                c:show_glyphs(glyphs)
                c:push_group()
                c:pop_group_to_source()
                c:paint()
                s:get_data()
                Cairo.pattern_create_for_surface(s):get_surface()
                Cairo.image_surface_create_from_data(("\0"):rep(64), "argb32", 4, 4, 16)
                Cairo.font_options_create():copy()
            end,
            function()
                local boxes = Cairo.user_font_face_create{
                    init = function(sf, c, extents) extents.ascent = 0.8 end,
                    render_glyph = function(sf, glyph, c, extents)
                        c:rectangle(0, -0.5, 0.5, 0.5)
                        c:fill()
                        extents.x_advance = 0.6
                    end,
                }
                cr:set_font_face(boxes)
                cr:show_text("abc")
            end,
            function()
                win:invalidate()
                win:set_timer(100000, function() end)
                local handle = win:start_animation_timer(1000, function(progress) end, function(reason) note(reason) end)
                win:cancel_animation_timer(handle)
                application:invoke_idle(function() note("idle") end)
                win:kill_timer()
            end,
            function()
                local key = application:key_from_password("a long enough password 2")
                application:save_results(("r"):rep(500), {results_dir}, "Ann", "label", key, "K1")
                application:save_debug_file(results_dir .. "/debug.txt", "state")
                application:pop_vfs_chain()
                application:have_file("lib.lua")
                application.utf8_codepoint_byte_count(0xC3)
                application:get_key_state("A")
                application:set_cursor("hand")
                application:reset_cursor()
                win:get_width()
                win:is_text_input_active()
            end,
            function()
                application:dump_as_json({1, 2.5, "x", {y = {true, false}, z = 1e300}})
                pcall(application.dump_as_json, application, {1, x = 2})
                pcall(application.load_json_from_string, application, '{"a": [1, 2')
                application:load_json_from_string(('[' .. ('{"k": "v"},'):rep(50) .. '1]'))
            end,
            function()
                local s = Cairo.image_surface_create("argb32", 8, 8)
                local c = Cairo.context_create(s)
                local radial = Cairo.pattern_create_radial(1, 1, 0, 2, 2, 4)
                radial:add_color_stop_rgb(0.5, 1, 1, 1)
                radial:get_radial_circles()
                c:mask(radial)
                c:rectangle(0, 0, 4, 4)
                c:clip()
                c:in_fill(1, 1)
                c:path_extents()
                c:user_to_device(1, 2)
                Cairo.surface_create_similar(s, "color", 4, 4)
                local face = Cairo.toy_font_face_create("DejaVu Sans", "italic", "normal")
                local options = Cairo.font_options_create()
                local scaled = Cairo.scaled_font_create(face, Cairo.matrix_create(), Cairo.matrix_create(), options)
                local glyphs, clusters = scaled:text_to_glyphs(0, 0, "abc")
                scaled:glyph_extents(glyphs)
                c:set_scaled_font(scaled)
                c:show_text_glyphs("abc", glyphs, clusters)
                face:get_family()
            end,
            function()
                local s = string.rep("ab", 100):gsub("a", "c")
                s:find("cb")
                for w in ("a b c"):gmatch("%a") do end
                coroutine.wrap(function() coroutine.yield(1) end)()
                xpcall(error, function(m) return m end)
                Log.info("workload " .. #s)
            end,
        }
        for _, step in ipairs(steps) do
            local ok, message = pcall(step)
            if not ok and not tostring(message):find("not enough memory") then
                Log.error("workload step " .. _ .. ": " .. tostring(message))
            end
        end
    end
)lua";

// Reads the whole file as bytes. A file that cannot be opened yields an empty string, which SetUp
// asserts against.
std::string read_file(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The whole program's state: an application with a window, the script API, files in the
// archive's file system.
class OutOfMemoryTest : public ::testing::Test {
protected:
    // The order matters here. The dummy driver is chosen before SDL_Init. The working directory
    // moves to the scratch folder before anything saves files. Font data and results_dir must
    // exist before PRELUDE, whose workload uses them. PRELUDE creates the window that the final
    // assertion expects.
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        logger_initialize(LOG_INFO, nullptr);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER), 0) << SDL_GetError();
        // The workload saves pictures under relative names: they go to the scratch folder.
        ASSERT_NE(getcwd(previous_directory, sizeof previous_directory), nullptr);
        ASSERT_EQ(chdir(results_dir.path().c_str()), 0);
        app = new Application(0, nullptr);
        // The workload's load_custom_font reads "font.ttf" from the application's file system, so
        // a font from the host is copied in under that name.
        std::string font = read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        ASSERT_FALSE(font.empty());
        ASSERT_TRUE(app->vfs()->set_file_data("font.ttf", font.data(), font.size(), nullptr));
        L = platform_init_lua(app);
        ASSERT_NE(L, nullptr);
        // results_dir becomes a script global because the workload's save_results and
        // save_debug_file steps write under it.
        lua_pushstring(L, results_dir.path().c_str());
        lua_setglobal(L, "results_dir");
        // PRELUDE runs with no failure injected, so every one of its steps must succeed.
        ASSERT_TRUE(run_handler(L, PRELUDE));
        ASSERT_NE(app->window(), nullptr);
    }
    void TearDown() override
    {
        // As the application does before it replaces its window: the script object lets go
        // of the window first.
        lua_getglobal(L, "win");
        invalidate_window_object(L, -1);
        lua_pop(L, 1);
        // The application is deleted before the script state is closed, and SDL is shut down last.
        // The directory is restored before results_dir is destroyed, after TearDown.
        delete app;
        script_heap_close(L);
        SDL_Quit();
        EXPECT_EQ(chdir(previous_directory), 0);
    }

    // Everything the main loop calls into scripts, then the script API through the workload.
    void run_everything()
    {
        // Each handler is called straight through the window, not through SDL events. Results are
        // ignored because, with failures injected, any step may fail. The idle function and the
        // animation queued by the workload are then run, so their calls into scripts are covered
        // too.
        Window* window = app->window();
        window->on_key_down("A", true, false, false);
        window->on_text_input("\xc3\xa9t\xc3\xa9");
        window->on_mouse_down(3, 4, 1);
        window->on_size_changed(64, 48);
        window->invalidate();
        window->draw();
        lua_getglobal(L, "workload");
        lua_protected_call(L, 0, "workload");
        app->run_idle_callbacks();
        window->update_animations(SDL_GetTicks());
    }

    fs_test::TempDir results_dir;
    char previous_directory[4096] = "";
    Application* app = nullptr;
    lua_State* L = nullptr;

    // Every allocation of a pass through the runtime's calls into scripts and through the
    // script API fails in turn (with every one after it): nothing may abort (an unprotected
    // error), leak (the sanitizer build checks at exit) or leave the state unusable.
    // Functions held by reference in the registry: each belongs to a handler slot, a timer,
    // an animation or an idle function, and goes when that does.
    int referenced_functions()
    {
        // Walks the registry with lua_next. lua_type is checked rather than lua_isnumber, so
        // string keys that merely look numeric are not counted. The registry's predefined integer
        // slots hold the main thread and the globals table, not functions, so they never count.
        int count = 0;
        lua_pushnil(L);
        while (lua_next(L, LUA_REGISTRYINDEX)) {
            if (lua_type(L, -2) == LUA_TNUMBER && lua_isfunction(L, -1)) {
                count++;
            }
            // Only the value is popped: lua_next needs the key left on top to find the following
            // entry.
            lua_pop(L, 1);
        }
        return count;
    }

    // Each pass sets a budget of `failing` allocations and then runs everything. After each pass
    // the state must run a chunk that allocates 100 tables, and it must hold no more referenced
    // functions than after the warm-up. The sweep ends when a pass returns with budget left over,
    // that is, when it finished before reaching the failure.
    void fail_every_allocation_in_turn()
    {
        // Once through, so that what is made once (interned names, metatables) exists.
        run_everything();
        int references = referenced_functions();
        long failing = 0;
        for (;; failing++) {
            // The errors a failing pass logs depend on where the failure lands. They are captured
            // and dropped by take() rather than checked.
            LogCapture log(LOG_INFO);
            script_heap_fail_after(L, failing);
            run_everything();
            long left = script_heap_fail_after(L, -1);
            log.take();
            // A full collection before the checks, so garbage and finalisers from the failed pass
            // are dealt with first.
            lua_gc(L, LUA_GCCOLLECT, 0);
            // Resetting events keeps the table the handlers append to from growing pass after
            // pass. The 100 tables prove allocation works again.
            ASSERT_TRUE(run_handler(L, "events = {} local t = {} for i = 1, 100 do t[i] = {i} end"))
                << "after failing from allocation " << failing;
            // At most, not equal: a failed pass may leave empty a slot the warm-up filled. More
            // would mean a reference taken and never released.
            ASSERT_LE(referenced_functions(), references) << "after failing from allocation " << failing;
            if (left > 0) {
                break; // the whole pass ran without meeting the failure
            }
        }
        // If the injected failures did nothing, the first pass would already have budget left and
        // the sweep would stop near zero. Requiring more than 200 points rules that out.
        EXPECT_GT(failing, 200) << "the pass should allocate a lot";
    }
};

TEST_F(OutOfMemoryTest, EveryAllocationMayFail)
{
    fail_every_allocation_in_turn();
}

// Development mode keeps tracebacks in the registry and paints a banner: the same again.
TEST_F(OutOfMemoryTest, EveryAllocationMayFailInDevelopmentMode)
{
    // The variable is set before the reset and, after the sweep, removed before a second reset.
    // The two steps are undone in reverse order.
    setenv("TAVREL_DEV", "1", 1);
    dev_mode_reset_for_tests();
    fail_every_allocation_in_turn();
    unsetenv("TAVREL_DEV");
    dev_mode_reset_for_tests();
}

} // namespace
