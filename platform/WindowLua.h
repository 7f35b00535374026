// The scripts' window object, "Tavrel.Window": queries, invalidation, event handlers, the
// window timer and animations.
#pragma once

struct lua_State;
class Window;

// Creates the metatable "Tavrel.Window" with its methods and leaves it on the stack. Returns 1.
int register_window_type(lua_State* L);
// Pushes a new window object for `window` with no handlers. Returns 1.
int wrap_window(lua_State* L, Window* window);
// Cuts the window object at `index` loose from its window, whose methods then raise
// "Invalid window reference". Returns 0.
int invalidate_window_object(lua_State* L, int index);
