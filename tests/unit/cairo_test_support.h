// Shared pieces of the Cairo module's tests: running Lua snippets and reading their results.
#pragma once

#include <lua.hpp>

#include <cstring>
#include <string>

namespace cairo_test {

// Runs `code` as the chunk "test"; returns its results joined by "," (each through Lua's
// tostring), or "error: " and the message. The stack is left as it was.
inline std::string eval(lua_State* L, const char* code)
{
    int top = lua_gettop(L);
    if (luaL_loadbuffer(L, code, strlen(code), "=test") != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
        std::string message = std::string("error: ") + lua_tostring(L, -1);
        lua_settop(L, top);
        return message;
    }
    std::string results;
    for (int i = top + 1; i <= lua_gettop(L); ++i) {
        lua_getglobal(L, "tostring");
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        results += (i > top + 1 ? "," : "") + std::string(lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    lua_settop(L, top);
    return results;
}

} // namespace cairo_test
