// The scripts' `Log` module: Log.trace/info/warning/error write into the process log.
#pragma once

struct lua_State;

// Creates the global table `Log`. Always returns true.
bool register_logger(lua_State* L);
