// The scripts' `Log` module.
#include "app/log_lua.h"

#include "app/log.h"

#include <lua.hpp>

namespace {

int log_at(lua_State* L, log_severity_t severity)
{
    // Raises a Lua error unless the first argument is a string or a number; a number is converted
    // to text.
    const char* text = luaL_checkstring(L, 1);
    // The script's text goes in through "%s", so any percent signs in it are printed as they are.
    log(severity, "lua: %s", text);
    return 0;
}

int log_trace(lua_State* L) { return log_at(L, LOG_TRACE); }
int log_info(lua_State* L) { return log_at(L, LOG_INFO); }
int log_warning(lua_State* L) { return log_at(L, LOG_WARNING); }
int log_error(lua_State* L) { return log_at(L, LOG_ERROR); }

const luaL_Reg log_functions[] = {
    {"trace", log_trace},
    {"info", log_info},
    {"warning", log_warning},
    {"error", log_error},
    {nullptr, nullptr},
};

} // namespace

bool register_logger(lua_State* L)
{
    // Builds the table from log_functions (the null pair ends it); lua_setglobal pops it, leaving
    // the stack as it was.
    luaL_newlib(L, log_functions);
    lua_setglobal(L, "Log");
    return true;
}
