// Conversion between JSON texts and Lua values, and the application object's JSON methods.
#pragma once

#include "platform/VFS.h"

#include <jansson.h>

struct lua_State;

// Tables nested deeper than this are refused when dumping; it matches the parser's own limit,
// so anything loaded can be dumped again.
const int JSON_LUA_MAX_NESTING = JSON_PARSER_MAX_DEPTH;

// The loaders and the text-making dump functions give the JSON library a scratch arena as its
// allocator while they run (Lua code run meanwhile, such as finalisers, must not keep JSON
// values it makes with the library directly); json_lua_dump_recur's values come from the heap.

// Parses the file's bytes and pushes the table; returns 1. A parse error raises
// "<file name>:<line>:<column>: <parser text>".
int json_lua_load_as_table(lua_State* L, const VFS::FileView& file);
// The same for a zero-terminated text, with "<string>" as the source in errors.
int json_lua_load_as_table(lua_State* L, const char* text);
// Pushes the Lua value for `value` (nil for null). Allocates on the Lua side, so it can raise:
// a caller that owns `value` calls it under a protected call.
void json_lua_push_value(lua_State* L, json_t* value);

// Converts the value at `index` into a new JSON value owned by the caller, or null when it
// gives none (NaN, an infinity, a string that is not UTF-8). Raises "json_dump: ..." script
// errors for values that cannot be converted; nothing is left allocated when it does.
json_t* json_lua_dump_recur(lua_State* L, int index);
// Compact and indented (sorted keys) JSON texts of the value at `index`, to be released with
// free; null when there is nothing to print (the value is not a table).
char* json_lua_dump_object(lua_State* L, int index);
char* json_lua_dump_object_pretty(lua_State* L, int index);

// The length of the UTF-8 sequence that starts with `lead_byte`, or 0 when no sequence can.
int utf8_codepoint_byte_count(char lead_byte);

// Methods of "Tavrel.Application".
int application_load_json(lua_State* L);
int application_load_json_from_string(lua_State* L);
int application_dump_as_json(lua_State* L);
int application_dump_as_json_pretty(lua_State* L);
// Called with a dot: argument 1 is the byte, there is no application object in front.
int application_utf8_codepoint_byte_count(lua_State* L);
