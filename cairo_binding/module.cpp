// The `Cairo` module table.
#include "cairo_binding/cairo_binding.h"
#include "cairo_binding/conventions.h"

// BYTE_ORDER tells scripts how a 32-bit pixel word lies in memory.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "BYTE_ORDER \"bgra\" assumes little endian");

namespace {

// These are the constructors the module table exposes. The methods of the objects they make come
// from the metatables registered in luaopen_cairo_binding.
const luaL_Reg module_functions[] = {
    {"context_create", context_create},
    {"font_options_create", font_options_create},
    {"format_stride_for_width", format_stride_for_width},
    {"image_surface_create", image_surface_create},
    {"image_surface_create_from_data", image_surface_create_from_data},
    {"matrix_create", matrix_create},
    {"pattern_create_for_surface", pattern_create_for_surface},
    {"pattern_create_linear", pattern_create_linear},
    {"pattern_create_radial", pattern_create_radial},
    {"pattern_create_rgb", pattern_create_rgb},
    {"pattern_create_rgba", pattern_create_rgba},
    {"scaled_font_create", scaled_font_create},
    {"surface_create_similar", surface_create_similar},
    {"toy_font_face_create", toy_font_face_create},
    {"user_font_face_create", user_font_face_create},
    {nullptr, nullptr},
};

void set_boolean_field(lua_State* L, const char* name, bool value)
{
    lua_pushboolean(L, value);
    // The pushed value sits at -1, so -2 is the table just below it, which is the module table
    // while luaopen_cairo_binding runs.
    lua_setfield(L, -2, name);
}

void set_string_field(lua_State* L, const char* name, const char* value)
{
    lua_pushstring(L, value);
    lua_setfield(L, -2, name);
}

} // namespace

int luaopen_cairo_binding(lua_State* L)
{
    // Every metatable is registered before the module table is built and returned, so no
    // constructor can run before its object's metatable exists.
    register_context_metatable(L);
    register_font_face_metatable(L);
    register_scaled_font_metatable(L);
    register_font_options_metatable(L);
    register_matrix_metatable(L);
    register_path_metatable(L);
    register_pattern_metatable(L);
    register_surface_metatable(L);

    // luaL_newlib leaves the new table on top of the stack, where set_string_field and
    // set_boolean_field write the fields that follow.
    luaL_newlib(L, module_functions);
    set_string_field(L, "_NAME", "cairo");
    set_string_field(L, "_VERSION", "1.2");
    // This is the version string of the cairo library in use at run time, while _VERSION is the
    // binding's own.
    set_string_field(L, "_CAIRO_VERSION", cairo_version_string());
    // These flags tell scripts that PDF, PNG, PostScript and SVG support is absent. HAS_USER_FONT
    // is true, matching user_font_face_create in module_functions.
    set_boolean_field(L, "HAS_PDF_SURFACE", false);
    set_boolean_field(L, "HAS_PNG_FUNCTIONS", false);
    set_boolean_field(L, "HAS_PS_SURFACE", false);
    set_boolean_field(L, "HAS_SVG_SURFACE", false);
    set_boolean_field(L, "HAS_USER_FONT", true);
    // On a little endian machine, a 32-bit ARGB pixel word stores its bytes as blue, green, red,
    // then alpha, which is the order "bgra" names.
    set_string_field(L, "BYTE_ORDER", "bgra");
    // Returns the module table to the caller.
    return 1;
}
