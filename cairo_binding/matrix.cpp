// Matrices: plain tables {xx, yx, xy, yy, x0, y0} sharing one metatable for their methods.
#include "cairo_binding/conventions.h"

namespace {

// The changing methods read the matrix, then their arguments, and write all six entries back.
int matrix_invert(lua_State* L)
{
    cairo_matrix_t matrix;
    // check_matrix fills a local struct from the table. Nothing reaches the table until
    // store_matrix, so a raised error leaves the table's six entries unchanged.
    check_matrix(L, 1, &matrix);
    if (cairo_matrix_invert(&matrix) != CAIRO_STATUS_SUCCESS) {
        // A singular matrix, such as one scaled by 0 in x, raises here and is not written back.
        return luaL_error(L, "matrix has no inverse");
    }
    store_matrix(L, 1, &matrix);
    return 0;
}

// Self's transformation followed by b's.
int matrix_multiply(lua_State* L)
{
    cairo_matrix_t self, b, product;
    check_matrix(L, 1, &self);
    check_matrix(L, 2, &b);
    // cairo applies self first, then b. If self translates by (1, 0) and b scales by 2, the stored
    // product maps (0, 0) to (1, 0) and then to (2, 0).
    cairo_matrix_multiply(&product, &self, &b);
    store_matrix(L, 1, &product);
    return 0;
}

int matrix_rotate(lua_State* L)
{
    cairo_matrix_t matrix;
    check_matrix(L, 1, &matrix);
    double angle = check_number(L, 2);
    cairo_matrix_rotate(&matrix, angle);
    store_matrix(L, 1, &matrix);
    return 0;
}

template <void (*F)(cairo_matrix_t*, double, double)>
int matrix_change_xy(lua_State* L)
{
    cairo_matrix_t matrix;
    check_matrix(L, 1, &matrix);
    double x, y;
    check_point(L, 2, &x, &y);
    // Scale and translate act before the existing transform. Identity translated by (2, 3) and
    // then scaled by 2 maps (1, 0) to (2, 0) and then to (4, 3).
    F(&matrix, x, y);
    store_matrix(L, 1, &matrix);
    return 0;
}

template <void (*F)(const cairo_matrix_t*, double*, double*)>
int matrix_transform(lua_State* L)
{
    cairo_matrix_t matrix;
    check_matrix(L, 1, &matrix);
    double x, y;
    check_point(L, 2, &x, &y);
    // transform_distance ignores x0 and y0. With a translation by (2, 3), the point (1, 1) becomes
    // (3, 4), but the distance (1, 1) stays (1, 1).
    F(&matrix, &x, &y);
    return push_point(L, x, y);
}

const luaL_Reg matrix_methods[] = {
    {"invert", matrix_invert},
    {"multiply", matrix_multiply},
    {"rotate", matrix_rotate},
    {"scale", matrix_change_xy<cairo_matrix_scale>},
    {"translate", matrix_change_xy<cairo_matrix_translate>},
    {"transform_point", matrix_transform<cairo_matrix_transform_point>},
    {"transform_distance", matrix_transform<cairo_matrix_transform_distance>},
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
    // Each call pushes a new table, so changing one matrix never touches another.
    push_matrix(L, &identity);
    return 1;
}
