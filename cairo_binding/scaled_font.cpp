// Script objects for cairo scaled fonts.
#include "cairo_binding/cairo_binding.h"
#include "cairo_binding/conventions.h"

#include <climits>

cairo_scaled_font_t** new_scaled_font(lua_State* L)
{
    // Allocates the userdata with room for one pointer. scaled_font_create calls this before cairo
    // creates the font, so the object is in place to own the font that will be stored in it.
    return static_cast<cairo_scaled_font_t**>(
        new_object(L, sizeof(cairo_scaled_font_t*), SCALED_FONT_KEY));
}

cairo_scaled_font_t* check_scaled_font(lua_State* L, int index)
{
    return check_handle<cairo_scaled_font_t>(L, index, SCALED_FONT_KEY);
}

namespace {

// The scaled font at argument 1 for a method that looks up glyphs in it.
cairo_scaled_font_t* check_glyph_font(lua_State* L)
{
    cairo_scaled_font_t* font = check_scaled_font(L, 1);
    // The face check runs before any glyph or text work, in each method that goes through here.
    check_font_face_not_running(L, cairo_scaled_font_get_font_face(font));
    return font;
}

int scaled_font_eq(lua_State* L)
{
    // Scaled fonts are compared through push_same_handle, as patterns are.
    return push_same_handle<cairo_scaled_font_t>(L, SCALED_FONT_KEY);
}

int scaled_font_gc(lua_State* L)
{
    // Each object's scaled font is destroyed once here, when the script object is collected.
    return release_handle<cairo_scaled_font_t>(L, SCALED_FONT_KEY, cairo_scaled_font_destroy);
}

int scaled_font_extents(lua_State* L)
{
    cairo_font_extents_t extents;
    // The font-wide metrics are returned as one table by push_font_extents.
    cairo_scaled_font_extents(check_scaled_font(L, 1), &extents);
    push_font_extents(L, &extents);
    return 1;
}

template <void (*F)(cairo_scaled_font_t*, cairo_matrix_t*)>
int scaled_font_get_matrix(lua_State* L)
{
    cairo_matrix_t matrix;
    // One template serves get_ctm, get_font_matrix and get_scale_matrix. Each call pushes a new
    // table that the font does not see.
    F(check_scaled_font(L, 1), &matrix);
    push_matrix(L, &matrix);
    return 1;
}

int scaled_font_get_font_face(lua_State* L)
{
    cairo_scaled_font_t* font = check_scaled_font(L, 1);
    // cairo returns the face without a new reference, so the object that
    // cairo_binding_wrap_font_face makes is what keeps a hold on it from the script side.
    return cairo_binding_wrap_font_face(L, cairo_scaled_font_get_font_face(font));
}

int scaled_font_get_font_options(lua_State* L)
{
    cairo_scaled_font_t* font = check_scaled_font(L, 1);
    // The slot is made and filled with fresh options before cairo copies the font's settings into
    // them, so the new object owns a separate copy.
    cairo_font_options_t** slot = new_font_options(L);
    *slot = cairo_font_options_create();
    cairo_scaled_font_get_font_options(font, *slot);
    return 1;
}

int scaled_font_get_type(lua_State* L)
{
    // As with other enum getters, the result is the count push_enum_value pushes.
    return push_enum_value(L, FONT_TYPE_ENUM, cairo_scaled_font_get_type(check_scaled_font(L, 1)));
}

// The glyph array is allocated only after the whole list has been checked and is freed before
// anything is pushed.
int scaled_font_glyph_extents(lua_State* L)
{
    cairo_scaled_font_t* font = check_glyph_font(L);
    cairo_glyph_t* glyphs = nullptr;
    // check_glyphs reads the list at argument 2 into an array and returns its length.
    int count = check_glyphs(L, 2, &glyphs);
    cairo_text_extents_t extents;
    cairo_scaled_font_glyph_extents(font, glyphs, count, &extents);
    // The array is freed before push_text_extents runs, so a memory error while building the table
    // cannot strand it.
    cairo_glyph_free(glyphs);
    push_text_extents(L, &extents);
    return 1;
}

int scaled_font_text_extents(lua_State* L)
{
    cairo_scaled_font_t* font = check_glyph_font(L);
    // The text is passed to cairo as a zero-terminated string, so any bytes after an embedded zero
    // are not measured.
    const char* text = luaL_checkstring(L, 2);
    cairo_text_extents_t extents;
    cairo_scaled_font_text_extents(font, text, &extents);
    push_text_extents(L, &extents);
    return 1;
}

// The arrays cairo made for text_to_glyphs, pushed by push_glyph_results.
struct glyph_results_t {
    // The glyph array cairo allocates, with num_glyphs entries.
    cairo_glyph_t* glyphs;
    int num_glyphs;
    // The cluster array, with num_clusters entries. flags tells how clusters map to the text.
    cairo_text_cluster_t* clusters;
    int num_clusters;
    cairo_text_cluster_flags_t flags;
};

int push_glyph_results(lua_State* L)
{
    // Argument 1 is the light userdata that scaled_font_text_to_glyphs pushes, pointing at its
    // local results struct. That struct is valid because this runs inside that call.
    auto results = static_cast<const glyph_results_t*>(lua_touserdata(L, 1));
    push_glyphs(L, results->glyphs, results->num_glyphs);
    push_clusters(L, results->clusters, results->num_clusters, results->flags);
    return 2;
}

// cairo's arrays are pushed under a protected call, so that a memory error while building the
// lists cannot strand them; it is raised again once they are freed.
int scaled_font_text_to_glyphs(lua_State* L)
{
    cairo_scaled_font_t* font = check_glyph_font(L);
    double x, y;
    check_point(L, 2, &x, &y);
    size_t length = 0;
    const char* text = luaL_checklstring(L, 4, &length);
    // cairo takes the length as an int, so longer text is refused before the cast below.
    luaL_argcheck(L, length <= INT_MAX, 4, "text too long");
    // Null arrays and zero counts are set before the call, so the frees below are passed what
    // cairo set or these nulls.
    glyph_results_t results = {nullptr, 0, nullptr, 0, static_cast<cairo_text_cluster_flags_t>(0)};
    cairo_status_t status = cairo_scaled_font_text_to_glyphs(
        font, x, y, text, static_cast<int>(length), &results.glyphs, &results.num_glyphs,
        &results.clusters, &results.num_clusters, &results.flags);
    // Starts as LUA_OK, so when cairo fails no protected call has run and only the status error is
    // raised.
    int pushed = LUA_OK;
    if (status == CAIRO_STATUS_SUCCESS) {
        lua_pushcfunction(L, push_glyph_results);
        lua_pushlightuserdata(L, &results);
        // On success the call leaves the glyph and cluster lists on the stack. On failure it
        // leaves the error value, which lua_error raises again below.
        pushed = lua_pcall(L, 1, 2, 0);
    }
    // Both arrays are freed before either error is raised, since luaL_error and lua_error do not
    // return.
    cairo_glyph_free(results.glyphs);
    cairo_text_cluster_free(results.clusters);
    if (status != CAIRO_STATUS_SUCCESS) {
        return luaL_error(L, "error converting text to glyphs");
    }
    if (pushed != LUA_OK) {
        return lua_error(L);
    }
    // The two lists pushed by push_glyph_results are still on top of the stack.
    return 2;
}

const luaL_Reg scaled_font_methods[] = {
    {"__eq", scaled_font_eq},
    {"__gc", scaled_font_gc},
    {"extents", scaled_font_extents},
    {"get_ctm", scaled_font_get_matrix<cairo_scaled_font_get_ctm>},
    {"get_font_matrix", scaled_font_get_matrix<cairo_scaled_font_get_font_matrix>},
    {"get_scale_matrix", scaled_font_get_matrix<cairo_scaled_font_get_scale_matrix>},
    {"get_font_face", scaled_font_get_font_face},
    {"get_font_options", scaled_font_get_font_options},
    {"get_type", scaled_font_get_type},
    {"glyph_extents", scaled_font_glyph_extents},
    {"text_extents", scaled_font_text_extents},
    {"text_to_glyphs", scaled_font_text_to_glyphs},
    {nullptr, nullptr},
};

} // namespace

void register_scaled_font_metatable(lua_State* L)
{
    // luaopen_cairo_binding calls this while opening the module, before the module table is built.
    register_metatable(L, SCALED_FONT_KEY, "cairo scaled font object", scaled_font_methods);
}

// Without options a default set is made for the call and released after it.
int scaled_font_create(lua_State* L)
{
    cairo_font_face_t* face = check_font_face(L, 1);
    cairo_matrix_t font_matrix, ctm;
    check_matrix(L, 2, &font_matrix);
    check_matrix(L, 3, &ctm);
    // Options are read only when argument 4 is given. Leaving it out makes options null.
    cairo_font_options_t* options = is_given(L, 4) ? check_font_options(L, 4) : nullptr;
    // The slot is made after every argument has been checked, and before cairo creates the font it
    // will hold.
    cairo_scaled_font_t** slot = new_scaled_font(L);
    // Default options are created only when the script gives none.
    cairo_font_options_t* defaults = options == nullptr ? cairo_font_options_create() : nullptr;
    *slot = cairo_scaled_font_create(face, &font_matrix, &ctm,
                                     options != nullptr ? options : defaults);
    // defaults is destroyed whether or not it was created.
    cairo_font_options_destroy(defaults);
    return 1;
}
