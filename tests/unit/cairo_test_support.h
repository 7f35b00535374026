// Shared pieces of the Cairo module's tests: running Lua snippets and reading their results.
#pragma once

#include <lua.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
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

// Runs `body` in a child process that is stopped after `seconds`, so that a call that aborts
// or never returns fails the test at once instead of ending or freezing the test program.
// Returns what `body` returned, or "killed by signal N" or "exit status N".
inline std::string run_in_child(const std::function<std::string()>& body, unsigned seconds = 20)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return "pipe failed";
    }
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        alarm(seconds);
        std::string result = body();
        ssize_t written = write(fds[1], result.data(), result.size());
        _exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string result;
    char chunk[4096];
    ssize_t count;
    while ((count = read(fds[0], chunk, sizeof(chunk))) > 0) {
        result.append(chunk, static_cast<size_t>(count));
    }
    close(fds[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return "fork failed";
    }
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status));
    }
    if (WEXITSTATUS(status) != 0) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    return result;
}

} // namespace cairo_test
