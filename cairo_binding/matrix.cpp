// Matrices: plain tables {xx, yx, xy, yy, x0, y0} sharing one metatable for their methods.
#include "cairo_binding/conventions.h"

namespace {

const luaL_Reg matrix_methods[] = {
    {nullptr, nullptr},
};

} // namespace

void register_matrix_metatable(lua_State* L)
{
    register_metatable(L, MATRIX_KEY, "cairo matrix object", matrix_methods);
}

int matrix_create(lua_State* L)
{
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    push_matrix(L, &identity);
    return 1;
}
