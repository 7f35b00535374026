// Small helpers shared by everything that calls into Lua.
#pragma once

struct lua_State;

// Turns the error value at `index` into its text for a log line and returns it. Strings and
// numbers are given as they are; any other value (a table, nil, a userdata) becomes a
// description of its type, so that the log never shows "(null)". The value is replaced in
// place (the stack keeps its height) and no metamethod runs, so this cannot raise.
const char* lua_error_text(lua_State* L, int index);
