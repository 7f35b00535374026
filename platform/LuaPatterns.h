// Lua's string patterns with matching that the script watchdog can stop.
//
// Lua's own string.find, string.match, string.gmatch and string.gsub backtrack in C: a pattern
// such as ("a-"):rep(10) .. "b" against a long run of "a" takes longer than the universe has,
// and no hook runs meanwhile. These versions match exactly as Lua 5.2's do (results, errors
// and limits alike) but look at the watchdog every few thousand steps and raise its error
// once the script is to be stopped. A plain search (no pattern characters, or find's `plain`
// argument) is linear.
#pragma once

struct lua_State;

// Replaces the four functions in the string library of `L` (already open); strings' methods
// (s:find) reach the same table.
void lua_patterns_open(lua_State* L);
