// Small helpers shared by everything that calls into Lua: script callbacks held in the
// registry, protected calls whose errors are logged, and readable error texts.
#pragma once

#include <cstddef>

struct lua_State;

// A script function held in the Lua registry (ref 0 = none), with the state to call it on.
// That state is always the main state: a coroutine that installed the function may be
// collected long before the function runs.
struct LuaCallbackRef {
    lua_State* L;
    int ref;
};

// The state of the main thread of `L`'s Lua universe.
lua_State* lua_main_state(lua_State* L);

// Moves the function on top of `L`'s stack into `slot` (popping it), releasing the function
// the slot held before. Called from a script's call: when memory runs out the error is
// raised and the slot keeps its old function.
void lua_callback_set(LuaCallbackRef* slot, lua_State* L);
// Releases the slot's function, if any; the slot is empty afterwards. Never raises, and
// needs no memory in a state whose registry was primed.
void lua_callback_release(LuaCallbackRef* slot);
// Makes the registry's list of free references (the first release adds it, which takes
// memory), so that no later release needs memory: the runtime releases callbacks outside
// any script call, where running out of memory could not be caught. Raises when memory runs
// out; call it protected, once, on a new state.
void lua_callback_prime_registry(lua_State* L);
bool lua_callback_is_set(const LuaCallbackRef* slot);
// Pushes the slot's function on its state and returns that state, or null when the slot is
// empty (nothing pushed). Never raises.
lua_State* lua_callback_push(const LuaCallbackRef* slot);

// Pushes the arguments of a callback (from `args`, the caller's record); returns how many.
typedef int (*lua_push_args_fn)(lua_State* L, const void* args);
// Calls the slot's function, if any, with the arguments that `push_args` pushes (null: none)
// and no results, as lua_protected_call does. The pushing happens inside the protected call,
// so that running out of memory there is an error of the call like any other. True when the
// call succeeded or the slot is empty.
bool lua_callback_call(const LuaCallbackRef* slot, const char* name, lua_push_args_fn push_args, const void* args);

// Argument `arg` as an int for a size, index or interval: luaL_checkinteger's checks and
// errors, and values beyond the int range saturate to INT_MIN or INT_MAX instead of wrapping,
// so that a huge width stays huge (and is refused) rather than turning small or negative.
int lua_check_int(lua_State* L, int arg);

// Calls the function below the `nargs` arguments on top of `L`'s stack with no results, through
// the call guard (see below). An error is logged as "<name> error: <text>" and popped, never
// raised. True when the call succeeded.
bool lua_protected_call(lua_State* L, int nargs, const char* name);

// What every lua_protected_call goes through. The modules that watch script code sit above
// this one, so the program's start-up installs them here: the script watchdog's time limit
// and development mode's traceback (platform_guard_script_calls). Until then a call is a plain
// lua_pcall and a failure is only logged.
struct lua_call_guard_t {
    // Makes the call in place of lua_pcall(L, nargs, nresults, 0), leaving the same results,
    // or the error value, on the stack.
    int (*pcall)(lua_State* L, int nargs, int nresults);
    // After a failed call's error was logged, while the error value is still on the stack.
    void (*failed)(lua_State* L, const char* name, const char* message);
};
// Both functions are required; the guard is copied.
void lua_set_call_guard(const lua_call_guard_t& guard);

// Calls `push` with `data` as its one argument (a light userdata) under a protected call that
// keeps one result. Returns LUA_OK with the pushed value on the stack, or the error's status
// with the error on the stack. For a C function that holds something of its own (a surface, a
// parsed image) while a script object is made for it: an error raised while it holds it
// would lose it, so it releases it first and raises the error again with lua_error.
int lua_protected_push(lua_State* L, int (*push)(lua_State*), void* data);

// Pushes the `length` bytes of `text` (malloc'ed) and frees it; should memory run out on the
// way, the error is raised once `text` is freed.
void lua_push_owned_text(lua_State* L, char* text, size_t length);

// Calls `function` with `data` as its one argument (a light userdata), keeping `nresults`
// results, while the garbage collector is paused. No finaliser can run meanwhile, so the
// function may copy memory that a finaliser could free (the files of a chained store, which a
// finaliser may pop) into Lua values. Its errors are raised once the collector runs again.
void lua_call_without_finalisers(lua_State* L, int (*function)(lua_State*), void* data, int nresults);

// The text of the error value at `index`, for a log line. A string is given as it is, a
// number as Lua writes it; any other value (a table, nil, a userdata) becomes a description
// of its type, so that the log never shows "(null)". The stack is left as it is, nothing is
// allocated and no metamethod runs, so this cannot raise, also when memory has run out. The
// text is valid until the value is popped or the next call.
const char* lua_error_text(lua_State* L, int index);
