// The scripts' memory: a Lua state whose allocator refuses to grow its heap past a limit, so
// that a script which allocates without end meets Lua's "not enough memory" error (after Lua
// has collected its garbage once more) instead of taking the whole machine down.
#pragma once

#include <cstddef>

struct lua_State;

// The most the Lua heap may hold: 2 GiB. Pictures, surfaces and files live outside it.
const size_t SCRIPT_HEAP_LIMIT = size_t(2) << 30;

// A new Lua state on the limited allocator, with a panic function that logs the error before
// Lua aborts. Null when the state cannot be made.
lua_State* script_heap_new_state();
// Closes a state made by script_heap_new_state and releases its accounting (tests; the
// program's own state is never closed).
void script_heap_close(lua_State* L);

// Bytes the heap of `L`'s state holds now; 0 for a state on another allocator.
size_t script_heap_used(lua_State* L);
// Replaces the limit of `L`'s heap (tests lower it); 0 restores SCRIPT_HEAP_LIMIT. A limit
// below what the heap already holds refuses every growth until enough is freed.
void script_heap_set_limit(lua_State* L, size_t bytes);
// For tests of what runs out of memory: after `growths` more allocations that grow the heap,
// every further one fails, as if the limit had been reached, until this is called with a
// negative count. Returns the count left from the previous call (0 once failing; negative
// when there was none).
long script_heap_fail_after(lua_State* L, long growths);
