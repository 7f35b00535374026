// Tests of the scripts' window object below the main loop: a Lua state with the window type
// and a real window under SDL's dummy driver, whose event entry points are called directly.
#include "platform/WindowLua.h"

#include "cairo_binding/cairo_binding.h"
#include "platform/Window.h"
#include "window_test_support.h"

#include <lua.hpp>

#include <functional>
#include <string>
#include <vector>

using window_test::count_occurrences;
using window_test::LogCapture;
using window_test::read_screen;

namespace {

// Draws a red square through the context object passed in, as a script's Cairo calls would.
int paint_red_square(lua_State* L)
{
    // The draw handler passes on the context object it was given, and cairo_binding_check_context
    // takes the cairo_t out of argument 1, so the square lands on whatever surface that object
    // wraps.
    cairo_t* cr = cairo_binding_check_context(L, 1);
    cairo_set_source_rgb(cr, 1.0, 0.0, 0.0);
    // The square covers pixels 10 to 29 on both axes (10 + 20 = 30 is the first pixel outside),
    // which is why the repaint test checks 15,15 and 29,29 inside and 5,5 and 31,31 outside.
    cairo_rectangle(cr, 10, 10, 20, 20);
    cairo_fill(cr);
    return 0;
}

// Lua helpers: `record(...)` appends the types and values of its arguments to the global
// `calls` as one line; `token()` makes a table that sets collected[name] when collected.
const char* const PRELUDE = R"(
calls = {}
function record(...)
    local parts = {}
    for i = 1, select("#", ...) do
        local v = select(i, ...)
        parts[#parts + 1] = type(v) .. ":" .. tostring(v)
    end
    calls[#calls + 1] = table.concat(parts, " ")
end
collected = {}
function token(name)
    return setmetatable({}, {__gc = function() collected[name] = true end})
end
)";

// Each test gets a fresh Lua state and a fresh 200 by 100 window, wrapped as the global `win`,
// plus a registry reference to that object so the fixture can still reach it after a script drops
// `win`.
class WindowLuaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cairo's module table is stored as the global `Cairo`, and the value left by
        // register_window_type is popped so the stack is empty before the window object is pushed.
        L = luaL_newstate();
        luaL_openlibs(L);
        luaopen_cairo_binding(L);
        lua_setglobal(L, "Cairo");
        register_window_type(L);
        lua_pop(L, 1);
        lua_register(L, "paint_red_square", paint_red_square);

        window = Window::create_size(200, 100);
        ASSERT_NE(window, nullptr);
        // The object is pushed once and duplicated: the copy goes into the registry reference and
        // the original becomes the global `win`.
        wrap_window(L, window);
        lua_pushvalue(L, -1);
        object_ref = luaL_ref(L, LUA_REGISTRYINDEX);
        lua_setglobal(L, "win");
        // The prelude runs after `win` exists, so tests that reset `calls` start from the same
        // helpers.
        run(PRELUDE);
        // Start from a clean slate: the new window is dirty all over.
        window->draw();
    }

    void TearDown() override
    {
        // The window is destroyed while the Lua state is still open, so invalidating its object
        // and releasing handler references can still touch Lua.
        destroy_window();
        lua_close(L);
    }

    // What the application does when it replaces its window, in the order that keeps scripts
    // from reaching a window that is going away.
    void destroy_window()
    {
        // A test that already called destroy_window leaves `window` null, so TearDown's second
        // call does nothing.
        if (!window) {
            return;
        }
        // The object is fetched through the registry reference and not through `win`, because a
        // script may have cleared or replaced that global.
        lua_rawgeti(L, LUA_REGISTRYINDEX, object_ref);
        invalidate_window_object(L, -1);
        lua_pop(L, 1);
        // Dropping the reference after invalidation lets the collector reclaim the object once
        // scripts let go of it too.
        luaL_unref(L, LUA_REGISTRYINDEX, object_ref);
        delete window;
        window = nullptr;
    }

    void run(const std::string& code)
    {
        int top = lua_gettop(L);
        // On failure the error message is still at the top of the stack and is shown with the
        // assertion; ASSERT here only leaves run, not the calling test.
        ASSERT_EQ(luaL_dostring(L, code.c_str()), LUA_OK) << lua_tostring(L, -1);
        // Restoring the old top drops any values the chunk returned, or the error message, so the
        // stack never grows across calls.
        lua_settop(L, top);
    }

    std::string eval_string(const std::string& expression)
    {
        int top = lua_gettop(L);
        std::string code = "return tostring(" + expression + ")";
        EXPECT_EQ(luaL_dostring(L, code.c_str()), LUA_OK) << lua_tostring(L, -1);
        // lua_tostring gives null when the top is not a string or number, which becomes an empty
        // string here.
        std::string value = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
        lua_settop(L, top);
        return value;
    }

    // Each handler invocation is one entry, so two calls compare as "first; second".
    std::string calls() { return eval_string("table.concat(calls, '; ')"); }

    void collect_garbage()
    {
        // The first full cycle runs the token finalisers that fill `collected`; the second
        // reclaims what only became unreachable when those finalisers ran.
        lua_gc(L, LUA_GCCOLLECT, 0);
        lua_gc(L, LUA_GCCOLLECT, 0);
    }

    lua_State* L = nullptr;
    Window* window = nullptr;
    // LUA_NOREF until SetUp stores the real reference.
    int object_ref = LUA_NOREF;
};

// ---- Events reach the handlers ----------------------------------------------------------------

struct event_case_t {
    // Name of the window method a script calls to install the handler.
    const char* setter;
    // Name that the log line carries when the handler raises, as checked in
    // HandlerErrorsAreLoggedOnceAndSwallowed.
    const char* trampoline;
    // Calls the Window event entry point directly, as the main loop would.
    std::function<void(Window*)> fire;
    // What `record` writes for one call, as space-separated type:value pairs.
    const char* expected_args;
};

const event_case_t EVENT_CASES[] = {
    {"set_close_handler", "window_close_callback", [](Window* w) { w->on_close_requested(Window::CLOSE_BY_WINDOW); },
     "string:window"},
    // A task tells a shutdown from the close button by this argument.
    {"set_close_handler", "window_close_callback", [](Window* w) { w->on_close_requested(Window::CLOSE_BY_SIGNAL); },
     "string:signal"},
    {"set_mouse_move_handler", "window_mouse_move_callback", [](Window* w) { w->on_mouse_move(5, -6); },
     "number:5 number:-6"},
    {"set_mouse_down_handler", "window_mouse_down_callback", [](Window* w) { w->on_mouse_down(7, 8, 3); },
     "number:7 number:8 number:3"},
    {"set_mouse_up_handler", "window_mouse_up_callback", [](Window* w) { w->on_mouse_up(9, 10, 2); },
     "number:9 number:10 number:2"},
    {"set_key_down_handler", "window_key_down_callback",
     [](Window* w) { w->on_key_down("Return", true, false, true); },
     "string:Return boolean:true boolean:false boolean:true"},
    {"set_key_up_handler", "window_key_up_callback", [](Window* w) { w->on_key_up("Left", false, true, false); },
     "string:Left boolean:false boolean:true boolean:false"},
    {"set_text_input_handler", "window_text_input_callback", [](Window* w) { w->on_text_input("\xC3\xA9x"); },
     "string:\xC3\xA9x"},
    // The size is read back from the OS window, whatever the event said.
    {"set_size_change_handler", "window_size_change_callback", [](Window* w) { w->on_size_changed(1, 2); },
     "number:200 number:100"},
};

TEST_F(WindowLuaTest, HandlersGetTheEventArguments)
{
    // Each case fires twice, showing that a handler stays installed after its first call; `calls`
    // is emptied per case by the same chunk that installs `record`.
    for (const event_case_t& c : EVENT_CASES) {
        SCOPED_TRACE(c.setter);
        run("calls = {} win:" + std::string(c.setter) + "(record)");
        c.fire(window);
        c.fire(window);
        EXPECT_EQ(calls(), std::string(c.expected_args) + "; " + c.expected_args);
    }
}

TEST_F(WindowLuaTest, HandlerErrorsAreLoggedOnceAndSwallowed)
{
    for (const event_case_t& c : EVENT_CASES) {
        SCOPED_TRACE(c.setter);
        // Level 0 keeps Lua from prefixing a position, so the whole log line can be matched
        // exactly.
        run("win:" + std::string(c.setter) + "(function() error('failed in handler', 0) end)");
        int top = lua_gettop(L);
        LogCapture capture;
        c.fire(window);
        std::string log = capture.take();
        std::string line = "[ERR] " + std::string(c.trampoline) + " error: failed in handler\n";
        EXPECT_EQ(count_occurrences(log, line), 1u) << log;
        // The stack top must match the one before firing, so a failing handler leaves neither its
        // error value nor anything else behind.
        EXPECT_EQ(lua_gettop(L), top);
    }
}

TEST_F(WindowLuaTest, ErrorValuesWithoutTextAreLoggedReadably)
{
    // Each case lists fragments rather than one line, because a string error carries a chunk name
    // that includes the handler's source text.
    struct {
        const char* raise;
        std::vector<std::string> logged;
    } const cases[] = {
        {"error({})", {"[ERR] window_mouse_down_callback error: (error object is a table value)\n"}},
        {"error()", {"[ERR] window_mouse_down_callback error: (error object is a nil value)\n"}},
        {"error(42, 0)", {"[ERR] window_mouse_down_callback error: 42\n"}},
        // Lua puts the chunk and line of the raising code in front of a string.
        {"error('with position')", {"[ERR] window_mouse_down_callback error: [string \"", ":2: with position\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raise);
        run("win:set_mouse_down_handler(function()\n" + std::string(c.raise) + " end)");
        LogCapture capture;
        window->on_mouse_down(1, 1, 1);
        std::string log = capture.take();
        for (const std::string& fragment : c.logged) {
            EXPECT_EQ(count_occurrences(log, fragment), 1u) << log;
        }
        // None of these error values may show up as a printf-style null marker in place of text.
        EXPECT_EQ(log.find("(null)"), std::string::npos) << log;
    }
}

TEST_F(WindowLuaTest, ReplacedHandlerIsReleased)
{
    // Tokens live only as upvalues of the first handler and the first timer function, so they are
    // collected only if each setter lets go of the function it replaces.
    run(R"(
        local function holding(name) local t = token(name) return function() record(name, t) end end
        win:set_mouse_down_handler(holding("first"))
        win:set_mouse_down_handler(function(...) record("second", ...) end)
        win:set_timer(100000, holding("first timer"))
        win:set_timer(100000, function() record("second timer") end)
    )");
    collect_garbage();
    EXPECT_EQ(eval_string("collected['first']"), "true");
    EXPECT_EQ(eval_string("collected['first timer']"), "true");
    window->on_mouse_down(1, 2, 1);
    window->on_timer();
    // Both the mouse handler and the timer call the replacement, with the mouse arguments 1, 2, 1
    // passed through.
    EXPECT_EQ(calls(), "string:second number:1 number:2 number:1; string:second timer");
}

TEST_F(WindowLuaTest, TimerRunsItsFunctionUntilKilled)
{
    // The interval is large so the timer only fires when on_timer is called directly below.
    run("win:set_timer(100000, function() record('tick') end)");
    EXPECT_TRUE(window->have_timer());
    window->on_timer();
    window->on_timer();
    run("win:kill_timer()");
    EXPECT_FALSE(window->have_timer());
    // After kill_timer a further on_timer call runs nothing, so only two ticks are recorded.
    window->on_timer();
    EXPECT_EQ(calls(), "string:tick; string:tick");
}

// ---- Repaint --------------------------------------------------------------------------------

TEST_F(WindowLuaTest, DrawHandlerPaintsThroughItsContextObject)
{
    run(R"(
        win:set_draw_func(function(cr)
            record(type(cr), getmetatable(cr)._NAME)
            paint_red_square(cr)
        end)
    )");
    // SetUp's draw cleared the window's initial dirt, so this invalidate is what makes draw call
    // the script function.
    window->invalidate();
    window->draw();
    EXPECT_EQ(calls(), "string:userdata string:cairo context object");
    // Pixels are read back from the window's renderer after the repaint.
    window_test::Screen screen = read_screen(window->resource()->renderer());
    EXPECT_EQ(screen.at(15, 15), 0x00FF0000u);
    EXPECT_EQ(screen.at(29, 29), 0x00FF0000u);
    EXPECT_EQ(screen.at(5, 5), 0x00000000u);
    EXPECT_EQ(screen.at(31, 31), 0x00000000u);
}

TEST_F(WindowLuaTest, RejectedDrawFunctionKeepsTheOldOne)
{
    run("win:set_draw_func(function() record('old') end)");
    // luaL_dostring is called directly, not through run, because this chunk is expected to fail
    // and leave its message on the stack, popped below.
    EXPECT_NE(luaL_dostring(L, "win:set_draw_func(nil)"), LUA_OK);
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("bad argument #1 to 'set_draw_func' (function expected, got nil)"),
              std::string::npos)
        << lua_tostring(L, -1);
    lua_pop(L, 1);
    window->invalidate();
    window->draw();
    // The failed call left the earlier draw function in place, and it is the one that runs.
    EXPECT_EQ(calls(), "string:old");
}

struct invalidate_case_t {
    const char* argument;
    // Rectangles expected in the dirty list, in order; empty means nothing is marked and no redraw
    // is needed.
    std::vector<SDL_Rect> marked;
};

// No argument or nil marks the whole window; a position is floored and a size rounded up, so left
// 10.5 width 3.2 gives x 10 w 4, and left -0.5 width 1.5 gives -1..1, clipped to x 0 w 1; numeric
// strings count as numbers, while unconvertible or missing fields, including NaN, act as 0, so an
// empty table or zero size marks nothing; 150,90 with 100 by 20 is clipped to 50 by 10 by the 200
// by 100 window.
const invalidate_case_t INVALIDATE_CASES[] = {
    {"", {{0, 0, 200, 100}}},
    {"nil", {{0, 0, 200, 100}}},
    {"{left = 10.5, top = 0, width = 3.2, height = 1}", {{10, 0, 4, 1}}},
    {"{left = -0.5, top = 2.9, width = 1.5, height = 2}", {{0, 2, 1, 2}}},
    {"{}", {}},
    {"{left = '5', top = '6', width = '7', height = '8'}", {{5, 6, 7, 8}}},
    {"{left = 'abc', top = true, width = 10, height = {}}", {}},
    {"{left = 'abc', top = true, width = 10, height = 10}", {{0, 0, 10, 10}}},
    {"{left = 0, top = 0, width = 1/0, height = 1e300}", {{0, 0, 200, 100}}},
    {"{left = 0/0, top = 0/0, width = 50, height = 50}", {{0, 0, 50, 50}}},
    {"{left = 1e300, top = 0, width = 1e300, height = 1e300}", {}},
    {"{left = -1/0, top = -1e300, width = 1/0, height = 1e300}", {}},
    {"{left = 150, top = 90, width = 0/0, height = 20}", {}},
    {"{left = 150, top = 90, width = -3, height = 20}", {}},
    {"{left = 150, top = 90, width = 100, height = 20}", {{150, 90, 50, 10}}},
};

TEST_F(WindowLuaTest, InvalidateMarksTheRoundedRectangle)
{
    for (const invalidate_case_t& c : INVALIDATE_CASES) {
        SCOPED_TRACE(c.argument);
        // Each case starts clean because the draw at the end of the previous case cleared its
        // marks.
        ASSERT_FALSE(window->needs_redraw());
        run("win:invalidate(" + std::string(c.argument) + ")");
        const WindowResource* resource = window->resource();
        // ASSERT stops the case before the loop below could index past the dirty list.
        ASSERT_EQ(resource->num_dirty_rects(), c.marked.size());
        EXPECT_EQ(window->needs_redraw(), !c.marked.empty());
        for (size_t i = 0; i < c.marked.size(); i++) {
            const SDL_Rect& r = resource->dirty_rects()[i];
            EXPECT_EQ(std::vector<int>({r.x, r.y, r.w, r.h}),
                      std::vector<int>({c.marked[i].x, c.marked[i].y, c.marked[i].w, c.marked[i].h}));
        }
        window->draw();
    }
}

// ---- Animations -----------------------------------------------------------------------------

TEST_F(WindowLuaTest, AnimationReportsProgressAndOneCompletion)
{
    // Animation 1 lasts 100 with both functions, animation 2 lasts 0 with only a completion
    // function, and animation 3 has no functions at all.
    run(R"(
        handles = {}
        handles[1] = win:start_animation_timer(100, function(p) record("tick", p) end,
                                               function(r) record("done", r) end)
        handles[2] = win:start_animation_timer(0, nil, function(r) record("second", r) end)
        handles[3] = win:start_animation_timer(500)
    )");
    // The first two handles print as zero and one, so a zero handle still names a live animation.
    EXPECT_EQ(eval_string("handles[1]"), "userdata: (nil)");
    EXPECT_EQ(eval_string("handles[2]"), "userdata: 0x1");
    EXPECT_EQ(eval_string("type(handles[3])"), "userdata");
    // At 1000 animation 1 starts at progress 0 and animation 2 finishes at once; at 1050 progress
    // is 50/100 = 0.5; at 1100 it reaches 1 and completes with "finished"; the update at 1200 adds
    // nothing.
    window->update_animations(1000);
    window->update_animations(1050);
    // Cancelling animation 3 records nothing because it has no completion function, and it leaves
    // no animation active.
    run("win:cancel_animation_timer(handles[3])");
    window->update_animations(1100);
    window->update_animations(1200);
    EXPECT_EQ(calls(), "string:tick number:0; string:second string:finished; string:tick number:0.5; "
                       "string:tick number:1; string:done string:finished");
    EXPECT_FALSE(window->have_active_animations());
}

TEST_F(WindowLuaTest, SkipAndCancelReachTheCompletionFunction)
{
    run(R"(
        local a = win:start_animation_timer(100, function(p) record("a tick", p) end,
                                            function(r) record("a", r) end)
        local b = win:start_animation_timer(100, function(p) record("b tick", p) end,
                                            function(r) record("b", r) end)
        win:skip_animation_timer(a)
        win:cancel_animation_timer(b)
    )");
    window->update_animations(10);
    window->update_animations(500);
    EXPECT_EQ(calls(), "string:a tick number:1; string:a string:skipped; string:b string:canceled");
}

TEST_F(WindowLuaTest, CallbackErrorsOfAnimationsAreLogged)
{
    // With duration 0 the tick and the completion both run in the first update, and the tick's
    // error does not stop the completion from running.
    run(R"(
        win:start_animation_timer(0, function() error("bad tick", 0) end,
                                  function() error("bad completion", 0) end)
    )");
    LogCapture capture;
    window->update_animations(10);
    std::string log = capture.take();
    EXPECT_EQ(count_occurrences(log, "[ERR] animation tick_cb error: bad tick\n"), 1u) << log;
    EXPECT_EQ(count_occurrences(log, "[ERR] animation completion_cb error: bad completion\n"), 1u) << log;
}

// Each record holds its functions until its completion, and lets go of them then.
TEST_F(WindowLuaTest, AnimationFunctionsAreReleasedAtCompletion)
{
    // Each function records whether its token upvalue is still present, showing the functions are
    // intact when the completion runs.
    run(R"(
        local function holding(name) local t = token(name) return function(...) record(name, t ~= nil, ...) end end
        win:start_animation_timer(1000, holding("killed tick"), holding("killed"))
        win:kill_all_animations()
        win:start_animation_timer(1000, holding("destroyed tick"), holding("destroyed"))
    )");
    collect_garbage();
    EXPECT_EQ(eval_string("collected['killed tick']"), "true");
    EXPECT_EQ(eval_string("collected['killed']"), "true");
    // The second animation is still pending, so its completion function must still be held.
    EXPECT_EQ(eval_string("collected['destroyed']"), "nil");
    // Destroying the window ends the pending animation as "canceled" and only then releases its
    // functions.
    destroy_window();
    collect_garbage();
    EXPECT_EQ(eval_string("collected['destroyed tick']"), "true");
    EXPECT_EQ(eval_string("collected['destroyed']"), "true");
    EXPECT_EQ(calls(), "string:killed boolean:true string:canceled; string:destroyed boolean:true string:canceled");
}

// ---- States and lifetime --------------------------------------------------------------------

TEST_F(WindowLuaTest, HandlersFromACoroutineRunOnTheMainState)
{
    // The handlers are installed from inside a coroutine that has finished by the time they fire,
    // yet each must run on the main state.
    run(R"(
        local co = coroutine.create(function()
            win:set_mouse_down_handler(function(x)
                local _, is_main = coroutine.running()
                record("down", x, is_main)
            end)
            win:start_animation_timer(0, nil, function(r)
                local _, is_main = coroutine.running()
                record("animation", r, is_main)
            end)
        end)
        assert(coroutine.resume(co))
    )");
    // Collecting here gives the finished coroutine a chance to be reclaimed before the handlers
    // are called.
    collect_garbage();
    window->on_mouse_down(3, 4, 1);
    window->update_animations(10);
    EXPECT_EQ(calls(), "string:down number:3 boolean:true; string:animation string:finished boolean:true");
}

TEST_F(WindowLuaTest, InvalidatedObjectLetsGoOfItsHandlers)
{
    run(R"(
        local t = token("handler")
        local w = win
        w:set_key_down_handler(function() record(w, t) end)
        old = win
        win = nil
    )");
    destroy_window();
    // After destruction every method on the old object must fail; clearing `old` then drops the
    // last script reference.
    run("assert(not pcall(old.get_width, old)) old = nil");
    // The handler refers to the object itself; it must not keep it alive.
    collect_garbage();
    EXPECT_EQ(eval_string("collected['handler']"), "true");
}

// The finaliser is also a method, so a script can call it on its live window object. That
// must neither end the program nor free the handler slots the window still calls through.
TEST_F(WindowLuaTest, FinaliserCalledOnALiveObjectKeepsItWorking)
{
    run("win:set_mouse_down_handler(function(x) record(x) end)");
    LogCapture capture;
    // Both the method call and the metatable call reach the finaliser, and each must log one error
    // instead of tearing the object down.
    run("win:__gc() getmetatable(win).__gc(win)");
    std::string log = capture.take();
    EXPECT_EQ(count_occurrences(log, "[ERR] Window:__gc called on a window object in use\n"), 2u) << log;
    window->on_mouse_down(4, 5, 1);
    run("win:set_mouse_up_handler(function(x) record(x) end)");
    // A handler installed after the finaliser calls still fires, and get_width still reads the
    // real window's 200.
    window->on_mouse_up(6, 7, 1);
    EXPECT_EQ(calls(), "number:4; number:6");
    EXPECT_EQ(eval_string("win:get_width()"), "200");
}

} // namespace
