// Small helpers shared by everything that calls into Lua.
#include "platform/LuaSupport.h"

#include "app/log.h"

#include <lua.hpp>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

lua_State* lua_main_state(lua_State* L)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
    lua_State* main_state = lua_tothread(L, -1);
    lua_pop(L, 1);
    return main_state;
}

void lua_callback_set(LuaCallbackRef* slot, lua_State* L)
{
    // The new reference first: should it run out of memory, the slot is as it was.
    lua_State* main_state = lua_main_state(L);
    // The registry is shared by all threads, so the reference is valid on the main state.
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_callback_release(slot);
    slot->L = main_state;
    slot->ref = ref;
}

void lua_callback_release(LuaCallbackRef* slot)
{
    if (slot->ref != 0 && slot->L) {
        // Needs no memory once the registry has its list of free references (see
        // lua_callback_prime_registry): it writes the slot being freed and the list's head.
        luaL_unref(slot->L, LUA_REGISTRYINDEX, slot->ref);
    }
    slot->ref = 0;
}

void lua_callback_prime_registry(lua_State* L)
{
    lua_pushboolean(L, 1);
    luaL_unref(L, LUA_REGISTRYINDEX, luaL_ref(L, LUA_REGISTRYINDEX));
}

bool lua_callback_is_set(const LuaCallbackRef* slot)
{
    return slot->ref != 0 && slot->ref != LUA_REFNIL && slot->L;
}

lua_State* lua_callback_push(const LuaCallbackRef* slot)
{
    if (!lua_callback_is_set(slot)) {
        return nullptr;
    }
    lua_rawgeti(slot->L, LUA_REGISTRYINDEX, slot->ref);
    return slot->L;
}

int lua_check_int(lua_State* L, int arg)
{
    lua_Integer value = luaL_checkinteger(L, arg);
    return int(std::min<lua_Integer>(std::max<lua_Integer>(value, INT_MIN), INT_MAX));
}

namespace {

int plain_pcall(lua_State* L, int nargs, int nresults)
{
    return lua_pcall(L, nargs, nresults, 0);
}

void no_failure_report(lua_State*, const char*, const char*) {}

// Main thread only, like every call into Lua.
lua_call_guard_t g_call_guard = {plain_pcall, no_failure_report};

} // namespace

void lua_set_call_guard(const lua_call_guard_t& guard)
{
    tavrel_assert(guard.pcall && guard.failed);
    g_call_guard = guard;
}

bool lua_protected_call(lua_State* L, int nargs, const char* name)
{
    int status = g_call_guard.pcall(L, nargs, 0);
    if (status != LUA_OK) {
        const char* message = lua_error_text(L, -1);
        log(LOG_ERROR, "%s error: %s", name, message);
        g_call_guard.failed(L, name, message);
        lua_pop(L, 1);
        return false;
    }
    return true;
}

namespace {

struct callback_call_t {
    const LuaCallbackRef* slot;
    lua_push_args_fn push_args;
    const void* args;
};

int callback_call_body(lua_State* L)
{
    const callback_call_t* call = static_cast<const callback_call_t*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, call->slot->ref);
    int nargs = call->push_args ? call->push_args(L, call->args) : 0;
    lua_call(L, nargs, 0);
    return 0;
}

} // namespace

bool lua_callback_call(const LuaCallbackRef* slot, const char* name, lua_push_args_fn push_args, const void* args)
{
    if (!lua_callback_is_set(slot)) {
        return true;
    }
    callback_call_t call = {slot, push_args, args};
    lua_pushcfunction(slot->L, callback_call_body);
    lua_pushlightuserdata(slot->L, &call);
    return lua_protected_call(slot->L, 1, name);
}

int lua_protected_push(lua_State* L, int (*push)(lua_State*), void* data)
{
    lua_pushcfunction(L, push);
    lua_pushlightuserdata(L, data);
    return lua_pcall(L, 1, 1, 0);
}

namespace {

struct owned_text_t {
    char* text;
    size_t length;
};

int push_owned_text_body(lua_State* L)
{
    const owned_text_t* owned = static_cast<const owned_text_t*>(lua_touserdata(L, 1));
    lua_pushlstring(L, owned->text, owned->length);
    return 1;
}

} // namespace

void lua_push_owned_text(lua_State* L, char* text, size_t length)
{
    owned_text_t owned = {text, length};
    int status = lua_protected_push(L, push_owned_text_body, &owned);
    free(text);
    if (status != LUA_OK) {
        lua_error(L);
    }
}

void lua_call_without_finalisers(lua_State* L, int (*function)(lua_State*), void* data, int nresults)
{
    // A script may have stopped the collector itself; that choice is kept.
    bool was_running = lua_gc(L, LUA_GCISRUNNING, 0) != 0;
    lua_gc(L, LUA_GCSTOP, 0);
    lua_pushcfunction(L, function);
    lua_pushlightuserdata(L, data);
    int status = lua_pcall(L, 1, nresults, 0);
    if (was_running) {
        lua_gc(L, LUA_GCRESTART, 0);
    }
    if (status != LUA_OK) {
        lua_error(L);
    }
}

const char* lua_error_text(lua_State* L, int index)
{
    // Main thread only, like every call into Lua.
    static char text[64];
    switch (lua_type(L, index)) {
    case LUA_TSTRING:
        return lua_tostring(L, index);
    case LUA_TNUMBER:
        snprintf(text, sizeof text, LUA_NUMBER_FMT, lua_tonumber(L, index));
        return text;
    default:
        snprintf(text, sizeof text, "(error object is a %s value)", luaL_typename(L, index));
        return text;
    }
}
