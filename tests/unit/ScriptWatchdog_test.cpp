// The script watchdog: runs that take too long, or that run while a quit is requested, are
// stopped with a logged error however slow each of their instructions is, also when the
// script catches errors, hides in coroutines or message handlers, or turns hooks off; later
// runs go on. A run stuck where no hook reaches ends the program with its own exit code.
#include "platform/ScriptWatchdog.h"

#include "app/startup.h"
#include "cairo_binding/cairo_binding.h"
#include "platform/LuaSupport.h"
#include "platform/ScriptHeap.h"
#include "log_capture.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <lua.hpp>

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

std::atomic<bool> g_script_started{false};

// started(): tells the test that the script runs.
int lua_started(lua_State*)
{
    g_script_started = true;
    return 0;
}

// wait_for_stop(): a C call as slow as it can be: it returns only once the watchdog has
// decided to stop the script, so only a hook set from outside can stop a loop around it.
int lua_wait_for_stop(lua_State*)
{
    while (!script_watchdog_stop_pending()) {
        SDL_Delay(1);
    }
    return 0;
}

// slow_call(): a C call of 50 ms.
int lua_slow_call(lua_State*)
{
    SDL_Delay(50);
    return 0;
}

// hang(): a C call that never returns.
int lua_hang(lua_State*)
{
    for (;;) {
        SDL_Delay(1000);
    }
}

// The limits of handlers and of start-up in these tests: long enough that a run on a machine
// busy with the rest of the suite, where the watchdog's thread may wait its turn, is stopped
// well before the last resort (three times its limit). Sanitizer builds run several times
// slower.
#if defined(__SANITIZE_ADDRESS__)
const unsigned HANDLER_LIMIT_MS = 800;
const unsigned STARTUP_LIMIT_MS = 1200;
const char* const HANDLER_STOP = "script took longer than 0.8 s\n";
const char* const STARTUP_STOP = "script took longer than 1.2 s\n";
const char* const LAST_RESORT = "A script has not returned within 2\\.4 s, 3 times its time limit";
#else
const unsigned HANDLER_LIMIT_MS = 400;
const unsigned STARTUP_LIMIT_MS = 600;
const char* const HANDLER_STOP = "script took longer than 0.4 s\n";
const char* const STARTUP_STOP = "script took longer than 0.6 s\n";
const char* const LAST_RESORT = "A script has not returned within 1\\.2 s, 3 times its time limit";
#endif

class ScriptWatchdogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        logger_initialize(LOG_TRACE, nullptr);
        L = platform_new_script_state();
        ASSERT_NE(L, nullptr);
        ASSERT_EQ(luaopen_cairo_binding(L), 1);
        lua_setglobal(L, "Cairo");
        const luaL_Reg functions[] = {
            {"started", lua_started},     {"wait_for_stop", lua_wait_for_stop},
            {"slow_call", lua_slow_call}, {"hang", lua_hang},
            {nullptr, nullptr},
        };
        lua_pushglobaltable(L);
        luaL_setfuncs(L, functions, 0);
        lua_pop(L, 1);
        script_watchdog_set_limits(HANDLER_LIMIT_MS, STARTUP_LIMIT_MS);
        script_watchdog_take_quit_request();
        g_script_started = false;
    }
    void TearDown() override
    {
        script_watchdog_set_limits(0, 0);
        script_watchdog_take_quit_request();
        script_heap_close(L);
    }

    // Runs `code` as a handler does; true when it ended without error.
    bool run_handler(const char* code)
    {
        if (luaL_loadstring(L, code) != LUA_OK) {
            ADD_FAILURE() << lua_tostring(L, -1);
            lua_pop(L, 1);
            return false;
        }
        return lua_protected_call(L, 0, "test_callback");
    }

    lua_State* L = nullptr;
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Should a loop escape the watchdog, the last resort ends the test program after three times
// the limit: the test fails without hanging.
TEST_F(ScriptWatchdogTest, StopsOverlongRunsHoweverTheyLoop)
{
    const char* const loops[] = {
        "while true do end",
        // The script catches the stop and goes on: it is stopped again.
        "while true do pcall(function() while true do end end) end",
        "coroutine.wrap(function() while true do end end)()",
        "local co = coroutine.create(function() while true do end end) "
        "while true do coroutine.resume(co) end",
        "xpcall(function() while true do end end, debug.traceback) while true do end",
        "local function f() return f() end f()",
        "while true do local t = {} for i = 1, 100 do t[i] = tostring(i) end end",
        // Every instruction is a slow C call: the stop comes at the next instruction.
        "while true do wait_for_stop() end",
        "while true do local s = string.rep('x', 2^24) end",
        "local cr = Cairo.context_create(Cairo.image_surface_create('argb32', 2048, 2048)) "
        "while true do cr:paint() end",
        // The same inside nested coroutines, and in one that catches errors.
        "coroutine.wrap(function() coroutine.wrap(function() while true do wait_for_stop() end end)() end)()",
        "local co = coroutine.create(function() while true do pcall(wait_for_stop) end end) "
        "while true do coroutine.resume(co) end",
        "local next_value = coroutine.wrap(function() while true do coroutine.yield(wait_for_stop()) end end) "
        "while true do next_value() end",
        // Backtracking inside one call of the pattern functions.
        "string.find(('a'):rep(2000), ('a-'):rep(10) .. 'b')",
        "string.match(('a'):rep(2000), ('a-'):rep(10) .. 'b')",
        "for w in string.gmatch(('a'):rep(2000), ('a-'):rep(10) .. 'b') do end",
        "string.gsub(('a'):rep(2000), ('a-'):rep(10) .. 'b', '')",
        // Message handlers run with hooks off for an error raised in a hook.
        "xpcall(function() while true do end end, function() while true do end end)",
        "xpcall(function() while true do wait_for_stop() end end, function(m) while true do end end)",
        // Hooks turned off, or replaced by the script's own.
        "debug.sethook() while true do wait_for_stop() end",
        "while true do debug.sethook() end",
        "debug.sethook(function() end, '', 1000000) while true do wait_for_stop() end",
    };
    for (const char* loop : loops) {
        LogCapture log;
        EXPECT_FALSE(run_handler(loop)) << loop;
        std::string out = log.take();
        EXPECT_TRUE(contains(out, "[ERR] test_callback error: ")) << loop << "\n" << out;
        EXPECT_TRUE(contains(out, HANDLER_STOP)) << loop << "\n" << out;
        // The next run is not affected.
        EXPECT_TRUE(run_handler("local n = 0 for i = 1, 100000 do n = n + i end")) << loop;
    }
}

TEST_F(ScriptWatchdogTest, NestedRunsBelongToTheOutermostWithItsLimit)
{
    LogCapture log;
    script_watchdog_enter(L, SCRIPT_RUN_STARTUP);
    EXPECT_TRUE(run_handler("x = 1")); // a font callback inside setup(), say
    EXPECT_FALSE(run_handler("while true do wait_for_stop() end"));
    script_watchdog_leave();
    std::string out = log.take();
    EXPECT_TRUE(contains(out, STARTUP_STOP)) << out;
}

TEST_F(ScriptWatchdogTest, QuitRequestStopsTheRunningScriptAndIsTakenOnce)
{
    EXPECT_FALSE(script_watchdog_take_quit_request());
    script_watchdog_request_quit();
    LogCapture log;
    EXPECT_FALSE(run_handler("while true do end"));
    std::string out = log.take();
    EXPECT_TRUE(contains(out, "script stopped: quit requested\n")) << out;
    EXPECT_TRUE(script_watchdog_take_quit_request());
    EXPECT_FALSE(script_watchdog_take_quit_request());
    EXPECT_TRUE(run_handler("x = 2"));
}

TEST_F(ScriptWatchdogTest, QuitRequestDuringARunStopsItAtItsNextInstruction)
{
    script_watchdog_set_limits(5000, 5000);
    std::thread requester([] {
        while (!g_script_started) {
            SDL_Delay(1);
        }
        script_watchdog_request_quit(); // as SIGTERM does
    });
    LogCapture log;
    EXPECT_FALSE(run_handler("started() while true do slow_call() end"));
    requester.join();
    std::string out = log.take();
    EXPECT_TRUE(contains(out, "script stopped: quit requested\n")) << out;
    EXPECT_TRUE(script_watchdog_take_quit_request());
}

// The window's close button puts a quit event into SDL's queue; a script that has run for
// more than a second is stopped by it. The limit is long enough that only the close request
// can stop the script before it.
TEST_F(ScriptWatchdogTest, CloseRequestArrivingAfterTheFirstSecondStopsAFrozenScript)
{
    const char* const loops[] = {
        "started() while true do end",
        "started() while true do slow_call() end",
        "started() coroutine.wrap(function() while true do slow_call() end end)()",
    };
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    script_watchdog_set_limits(5000, 5000);
    for (const char* loop : loops) {
        g_script_started = false;
        std::thread closer([] {
            while (!g_script_started) {
                SDL_Delay(1);
            }
            SDL_Delay(1200);
            SDL_Event event;
            SDL_zero(event);
            event.type = SDL_QUIT;
            SDL_PushEvent(&event);
        });
        LogCapture log;
        EXPECT_FALSE(run_handler(loop)) << loop;
        closer.join();
        std::string out = log.take();
        EXPECT_TRUE(contains(out, "script stopped: quit requested\n")) << loop << "\n" << out;
        SDL_FlushEvent(SDL_QUIT);
    }
    SDL_Quit();
}

TEST_F(ScriptWatchdogTest, ShortRunsAreUntouchedAndRunWithoutAHook)
{
    EXPECT_TRUE(run_handler("local s = 0 for i = 1, 100000 do s = s + i end assert(s == 5000050000)"));
    EXPECT_TRUE(run_handler("assert(debug.gethook() == nil, 'a hook while nothing is to be stopped')"));
    lua_getglobal(L, "collectgarbage");
    EXPECT_TRUE(lua_protected_call(L, 0, "test_callback"));
}

// A stopped run leaves no trace: a script's own hook is back once the run has ended.
TEST_F(ScriptWatchdogTest, AScriptsOwnHookIsPutBackAfterAStop)
{
    LogCapture log;
    EXPECT_TRUE(run_handler("counted = 0 debug.sethook(function() counted = counted + 1 end, '', 1000)"));
    EXPECT_FALSE(run_handler("while true do wait_for_stop() end"));
    EXPECT_TRUE(run_handler("counted = 0 for i = 1, 100000 do end assert(counted > 0, 'the hook is gone')"));
}

// The replaced library functions behave as Lua's own.
TEST_F(ScriptWatchdogTest, ReplacedCoroutineAndXpcallFunctionsKeepTheirBehaviour)
{
    EXPECT_TRUE(run_handler(R"lua(
        local co = coroutine.create(function(a, b)
            local c = coroutine.yield(a + b)
            error({code = c})
        end)
        local ok, sum = coroutine.resume(co, 1, 2)
        assert(ok and sum == 3)
        local ok2, err = coroutine.resume(co, 7)
        assert(not ok2 and err.code == 7)
        local ok3, msg = coroutine.resume(co)
        assert(not ok3 and msg == "cannot resume dead coroutine", msg)
        assert(select('#', coroutine.resume(coroutine.create(function() return 1, 2, 3 end))) == 4)
        local ok4, msg4 = pcall(coroutine.resume, 1)
        assert(msg4:find("bad argument #1 to '[%w_.]*resume' %(coroutine expected%)"), msg4)

        local gen = coroutine.wrap(function() for i = 1, 3 do coroutine.yield(i) end end)
        assert(gen() == 1 and gen() == 2 and gen() == 3)
        local w = coroutine.wrap(function() error("boom") end)
        local ok5, msg5 = pcall(w)
        assert(not ok5 and msg5:find("boom$"), msg5)
        local ok6, msg6 = pcall(coroutine.wrap, 1)
        assert(not ok6 and msg6:find("function expected"), msg6)

        local ok7, a, b = xpcall(function(x, y) return x * 2, y end, print, 21, "z")
        assert(ok7 and a == 42 and b == "z")
        local ok8, m8 = xpcall(function() error("e1") end, function(m) return "handled: " .. m end)
        assert(not ok8 and m8:find("^handled: .*e1$"), m8)
        local ok9, m9 = xpcall(function() error("e2") end, debug.traceback)
        assert(not ok9 and m9:find("stack traceback"), m9)
        local ok10, m10 = pcall(xpcall, function() end)
        assert(not ok10 and m10:find("bad argument #2 to '[%w_.]*xpcall' %(value expected%)"), m10)
        -- A yield across xpcall, as Lua 5.2 allows.
        local co2 = coroutine.wrap(function()
            return xpcall(function() return coroutine.yield("y") .. "!" end, print)
        end)
        assert(co2() == "y")
        local ok11, v11 = co2("back")
        assert(ok11 == true and v11 == "back!")
    )lua"));
}

// Where no hook reaches (a C call that never returns, a finaliser, which Lua runs with hooks
// off), the program ends at three times the limit with a logged error and its own exit code.
TEST_F(ScriptWatchdogTest, ARunStuckBeyondThreeTimesItsLimitEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const stuck[] = {
        "hang()",
        "setmetatable({}, {__gc = function() while true do end end}) collectgarbage()",
        "setmetatable({}, {__gc = function() while true do end end}) while true do local t = {} end",
    };
    for (const char* code : stuck) {
        EXPECT_EXIT(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO); // the log, for the death test to read
                run_handler(code);
            },
            ::testing::ExitedWithCode(EXIT_SCRIPT_FROZEN),
            std::string("\\[ERR\\] ") + LAST_RESORT + ": ending the program\n")
            << code;
    }
}

} // namespace
