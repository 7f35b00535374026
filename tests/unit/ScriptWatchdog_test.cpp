// The script watchdog: runs that take too long, or that run while a quit is requested, are
// stopped with a logged error, also when the script catches errors; later runs go on.
#include "platform/ScriptWatchdog.h"

#include "platform/LuaSupport.h"
#include "log_capture.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>

namespace {

class ScriptWatchdogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        L = luaL_newstate();
        luaL_openlibs(L);
        script_watchdog_set_limits(200, 300);
        script_watchdog_take_quit_request();
    }
    void TearDown() override
    {
        script_watchdog_set_limits(0, 0);
        script_watchdog_take_quit_request();
        lua_close(L);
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
    };
    for (const char* loop : loops) {
        LogCapture log;
        EXPECT_FALSE(run_handler(loop)) << loop;
        std::string out = log.take();
        EXPECT_TRUE(contains(out, "[ERR] test_callback error: ")) << loop << "\n" << out;
        EXPECT_TRUE(contains(out, "script took longer than 0.2 s\n")) << loop << "\n" << out;
        // The next run is not affected, and its checks run at the normal pace.
        EXPECT_TRUE(run_handler("local n = 0 for i = 1, 100000 do n = n + i end")) << loop;
    }
}

TEST_F(ScriptWatchdogTest, NestedRunsBelongToTheOutermostWithItsLimit)
{
    LogCapture log;
    script_watchdog_enter(L, SCRIPT_RUN_STARTUP);
    EXPECT_TRUE(run_handler("x = 1")); // a font callback inside setup(), say
    EXPECT_FALSE(run_handler("while true do end"));
    script_watchdog_leave();
    std::string out = log.take();
    EXPECT_TRUE(contains(out, "script took longer than 0.3 s\n")) << out;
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

TEST_F(ScriptWatchdogTest, ShortRunsAreUntouched)
{
    EXPECT_TRUE(run_handler("local s = 0 for i = 1, 100000 do s = s + i end assert(s == 5000050000)"));
    lua_getglobal(L, "collectgarbage");
    EXPECT_TRUE(lua_protected_call(L, 0, "test_callback"));
}

} // namespace
