// The helpers of every call into Lua: protected calls of script code go through the call guard
// that the program installs (the watchdog and development mode), and a failure is logged once,
// then handed to the guard, then popped.
#include "platform/LuaSupport.h"

#include "log_capture.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>
#include <vector>

namespace {

// What the recording guard saw, in order.
std::vector<std::string> g_seen;

int recording_pcall(lua_State* L, int nargs, int nresults)
{
    g_seen.push_back("pcall with " + std::to_string(nargs) + " arguments, " + std::to_string(nresults) +
                     " results");
    return lua_pcall(L, nargs, nresults, 0);
}

// Logs too, so that the log shows whether the failure was logged before the guard heard of it.
void recording_failed(lua_State* L, const char* name, const char* message)
{
    g_seen.push_back(std::string("failed: ") + name + ": " + message + "; on the stack: " + lua_tostring(L, -1));
    log(LOG_INFO, "the guard saw the failure");
}

int plain_pcall(lua_State* L, int nargs, int nresults)
{
    return lua_pcall(L, nargs, nresults, 0);
}

void no_report(lua_State*, const char*, const char*) {}

class LuaSupportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        L = luaL_newstate();
        luaL_openlibs(L);
        g_seen.clear();
        lua_set_call_guard(lua_call_guard_t{recording_pcall, recording_failed});
    }
    void TearDown() override
    {
        lua_set_call_guard(lua_call_guard_t{plain_pcall, no_report});
        lua_close(L);
    }

    void run(const char* code)
    {
        ASSERT_EQ(luaL_dostring(L, code), LUA_OK) << lua_tostring(L, -1);
    }

    lua_State* L = nullptr;
};

TEST_F(LuaSupportTest, ProtectedCallsAndCallbacksGoThroughTheGuard)
{
    run("function add(a, b) sum = a + b end");
    lua_getglobal(L, "add");
    lua_pushinteger(L, 2);
    lua_pushinteger(L, 3);
    EXPECT_TRUE(lua_protected_call(L, 2, "add_callback"));
    EXPECT_EQ(lua_gettop(L), 0);
    lua_getglobal(L, "sum");
    EXPECT_EQ(lua_tointeger(L, -1), 5);
    lua_pop(L, 1);

    // A callback slot's call runs its function and the pushing of its arguments inside one
    // guarded call, whose one argument is the call's record.
    LuaCallbackRef slot = {nullptr, 0};
    run("function clear() sum = 0 end");
    lua_getglobal(L, "clear");
    lua_callback_set(&slot, L);
    EXPECT_TRUE(lua_callback_call(&slot, "clear_callback", nullptr, nullptr));
    lua_getglobal(L, "sum");
    EXPECT_EQ(lua_tointeger(L, -1), 0);
    lua_pop(L, 1);
    lua_callback_release(&slot);

    const std::vector<std::string> expected = {
        "pcall with 2 arguments, 0 results",
        "pcall with 1 arguments, 0 results",
    };
    EXPECT_EQ(g_seen, expected);
}

TEST_F(LuaSupportTest, AFailureIsLoggedThenHandedToTheGuardThenPopped)
{
    LogCapture capture;
    ASSERT_EQ(luaL_loadstring(L, "error('boom', 0)"), LUA_OK);
    EXPECT_FALSE(lua_protected_call(L, 0, "test_callback"));
    EXPECT_EQ(lua_gettop(L), 0);
    const std::vector<std::string> expected = {
        "pcall with 0 arguments, 0 results",
        "failed: test_callback: boom; on the stack: boom",
    };
    EXPECT_EQ(g_seen, expected);

    std::string log = capture.take();
    size_t error_line = log.find("[ERR] test_callback error: boom\n");
    size_t guard_line = log.find("[INF] the guard saw the failure\n");
    ASSERT_NE(error_line, std::string::npos) << log;
    ASSERT_NE(guard_line, std::string::npos) << log;
    EXPECT_LT(error_line, guard_line) << log;
}

} // namespace
