// Small helpers shared by everything that calls into Lua.
#include "platform/LuaSupport.h"

#include <lua.hpp>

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
