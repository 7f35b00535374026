// Script objects for paths copied out of a context, each owning its path.
#include "cairo_binding/conventions.h"

cairo_path_t** new_path(lua_State* L)
{
    return static_cast<cairo_path_t**>(new_object(L, sizeof(cairo_path_t*), PATH_KEY));
}

cairo_path_t* check_path(lua_State* L, int index)
{
    return check_handle<cairo_path_t>(L, index, PATH_KEY);
}

namespace {

int path_gc(lua_State* L)
{
    return release_handle<cairo_path_t>(L, PATH_KEY, cairo_path_destroy);
}

// The number of data entries, header included, of each element kind; 0 for none.
int element_length(cairo_path_data_type_t type)
{
    switch (type) {
    case CAIRO_PATH_MOVE_TO:
    case CAIRO_PATH_LINE_TO:
        return 2;
    case CAIRO_PATH_CURVE_TO:
        return 4;
    case CAIRO_PATH_CLOSE_PATH:
        return 1;
    }
    return 0;
}

// True when an element of a known kind, with its full length, starts at `position`. A
// position that a script chose may fall on a point entry, whose bytes then read as a header.
bool is_element_at(const cairo_path_t* path, lua_Integer position)
{
    if (position < 0 || position >= path->num_data) {
        return false;
    }
    const cairo_path_data_t& header = path->data[position];
    int length = element_length(header.header.type);
    return length > 0 && header.header.length == length &&
           position + length <= path->num_data;
}

// Pushes the points of the element at `position`: {x, y} or {x1, y1, x2, y2, x3, y3}, nil for
// a closing element.
void push_element_points(lua_State* L, const cairo_path_t* path, lua_Integer position)
{
    int length = path->data[position].header.length;
    if (length == 1) {
        lua_pushnil(L);
        return;
    }
    lua_createtable(L, 2 * (length - 1), 0);
    for (int i = 1; i < length; ++i) {
        lua_pushnumber(L, path->data[position + i].point.x);
        lua_rawseti(L, -2, 2 * i - 1);
        lua_pushnumber(L, path->data[position + i].point.y);
        lua_rawseti(L, -2, 2 * i);
    }
}

// The iterator of `each`: (path, previous position) -> position, kind, points. A walk that
// meets anything but a whole element ends there.
int path_each_next(lua_State* L)
{
    cairo_path_t* path = check_path(L, 1);
    lua_Integer position = 0;
    if (is_given(L, 2)) {
        lua_Integer previous = luaL_checkinteger(L, 2);
        luaL_argcheck(L, previous >= 0 && previous < path->num_data, 2, "path index out of range");
        if (!is_element_at(path, previous)) {
            return 0;
        }
        position = previous + path->data[previous].header.length;
    }
    if (!is_element_at(path, position)) {
        return 0;
    }
    lua_pushinteger(L, position);
    push_enum_value(L, PATH_DATA_TYPE_ENUM, path->data[position].header.type);
    push_element_points(L, path, position);
    return 3;
}

int path_each(lua_State* L)
{
    check_path(L, 1);
    lua_pushcfunction(L, path_each_next);
    lua_pushvalue(L, 1);
    return 2;
}

const luaL_Reg path_methods[] = {
    {"__gc", path_gc},
    {"each", path_each},
    {nullptr, nullptr},
};

} // namespace

void register_path_metatable(lua_State* L)
{
    register_metatable(L, PATH_KEY, "cairo path object", path_methods);
}
