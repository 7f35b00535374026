// The scripts' text layouts, "Tavrel.TextLayout": wrapped, aligned, marked-up text in any
// direction, measured, hit-tested and drawn on a Cairo context object.
#pragma once

struct lua_State;

// Creates the metatable of the type with its methods and leaves it on the stack. Returns 1.
int register_text_layout_type(lua_State* L);

// application:create_text_layout([text]) -> text layout object
int application_create_text_layout(lua_State* L);
