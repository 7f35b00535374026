// Small helpers shared by everything that calls into Lua.
#include "platform/LuaSupport.h"

#include "app/log.h"
#include "platform/DevMode.h"
#include "platform/ScriptWatchdog.h"

#include <lua.hpp>

#include <algorithm>
#include <climits>

lua_State* lua_main_state(lua_State* L)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
    lua_State* main_state = lua_tothread(L, -1);
    lua_pop(L, 1);
    return main_state;
}

void lua_callback_set(LuaCallbackRef* slot, lua_State* L)
{
    lua_callback_release(slot);
    slot->L = lua_main_state(L);
    // The registry is shared by all threads, so the reference is valid on the main state.
    slot->ref = luaL_ref(L, LUA_REGISTRYINDEX);
}

void lua_callback_release(LuaCallbackRef* slot)
{
    if (slot->ref != 0 && slot->L) {
        luaL_unref(slot->L, LUA_REGISTRYINDEX, slot->ref);
    }
    slot->ref = 0;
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

bool lua_protected_call(lua_State* L, int nargs, const char* name)
{
    script_watchdog_enter(L, SCRIPT_RUN_HANDLER);
    int status = dev_mode_pcall(L, nargs, 0);
    script_watchdog_leave();
    if (status != LUA_OK) {
        const char* message = lua_error_text(L, -1);
        log(LOG_ERROR, "%s error: %s", name, message);
        dev_mode_script_failed(L, name, message);
        lua_pop(L, 1);
        return false;
    }
    return true;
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
    index = lua_absindex(L, index);
    int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) {
        lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, index));
        lua_replace(L, index);
    }
    return lua_tostring(L, index);
}
