// Fuzz target: the glyph and cluster lists that scripts pass to the Cairo context methods.
// The lists are built from the input as Lua tables of any shape (wrong types, wrong lengths,
// holes, NaN, huge and negative numbers) and handed to the methods through a protected call,
// in-process, as a task script would. A fault shows as a crash, a sanitizer report, a leaked
// glyph or cluster array (LeakSanitizer), or a call that leaves the Lua stack changed.
#include "cairo_binding/cairo_binding.h"

#include <cairo.h>
#include <lua.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The methods under test, chosen by the first input byte; show_text_glyphs takes a text
// before its two lists.
const char* const METHODS[] = {"show_glyphs", "glyph_path", "glyph_extents", "show_text_glyphs"};
const size_t METHOD_COUNT = sizeof METHODS / sizeof METHODS[0];

// Nesting stays shallow: the lists are two levels deep, the third level only tests types.
const int MAX_DEPTH = 3;
const int MAX_ENTRIES = 16;

struct reader_t {
    const uint8_t* p;
    size_t left;

    uint8_t byte()
    {
        if (left == 0) {
            return 0;
        }
        left--;
        return *p++;
    }
};

double number_from(reader_t* in)
{
    static const double SPECIAL[] = {0.0,
                                     -0.0,
                                     -1.0,
                                     -0.5,
                                     1e300,
                                     -1e300,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     2147483648.0,
                                     -2147483649.0,
                                     18446744073709551616.0};
    uint8_t selector = in->byte();
    if (selector < sizeof SPECIAL / sizeof SPECIAL[0]) {
        return SPECIAL[selector];
    }
    return static_cast<double>(static_cast<int8_t>(in->byte()));
}

void push_value(lua_State* L, reader_t* in, int depth);

// A table of up to MAX_ENTRIES array entries (some of them nil, making holes), sometimes with
// the cluster list's `backward` field.
void push_table(lua_State* L, reader_t* in, int depth)
{
    int entries = in->byte() % (MAX_ENTRIES + 1);
    lua_createtable(L, entries, 1);
    for (int i = 1; i <= entries; ++i) {
        push_value(L, in, depth + 1);
        lua_rawseti(L, -2, i);
    }
    uint8_t flags = in->byte();
    if (flags & 1) {
        lua_pushboolean(L, (flags & 2) != 0);
        lua_setfield(L, -2, "backward");
    }
}

void push_value(lua_State* L, reader_t* in, int depth)
{
    switch (in->byte() % 6) {
    case 0:
        lua_pushnil(L);
        break;
    case 1:
    case 2:
        lua_pushnumber(L, number_from(in));
        break;
    case 3:
        lua_pushliteral(L, "7");
        break;
    case 4:
        lua_pushboolean(L, 1);
        break;
    default:
        if (depth < MAX_DEPTH) {
            push_table(L, in, depth);
        } else {
            lua_pushnil(L);
        }
        break;
    }
}

// One state for the whole run, with the module and a surface; each input gets a new context,
// as an error status that cairo keeps in a context would make later inputs draw nothing.
struct fixture_t {
    lua_State* L;
    cairo_surface_t* surface;
    cairo_font_face_t* face;
};

cairo_status_t render_box_glyph(cairo_scaled_font_t*, unsigned long, cairo_t* cr, cairo_text_extents_t*)
{
    cairo_rectangle(cr, 0, -1, 1, 1);
    cairo_fill(cr);
    return CAIRO_STATUS_SUCCESS;
}

fixture_t make_fixture()
{
    fixture_t fixture;
    fixture.L = luaL_newstate();
    luaL_openlibs(fixture.L);
    luaL_requiref(fixture.L, "Cairo", luaopen_cairo_binding, 1);
    lua_pop(fixture.L, 1);
    fixture.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 16);
    // A user font keeps fontconfig out of the run: glyphs need no font files.
    fixture.face = cairo_user_font_face_create();
    cairo_user_font_face_set_render_glyph_func(fixture.face, render_box_glyph);
    return fixture;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    static fixture_t fixture = make_fixture();
    lua_State* L = fixture.L;
    reader_t in = {bytes, size};
    const char* method = METHODS[in.byte() % METHOD_COUNT];

    cairo_t* cr = cairo_create(fixture.surface);
    cairo_set_font_face(cr, fixture.face);
    cairo_set_font_size(cr, 4);

    int top = lua_gettop(L);
    cairo_binding_wrap_context(L, cr);
    cairo_destroy(cr);
    lua_getfield(L, -1, method);
    lua_pushvalue(L, -2);
    int nargs = 2;
    if (strcmp(method, "show_text_glyphs") == 0) {
        static const char TEXT[] = "abcdefgh";
        lua_pushlstring(L, TEXT, in.byte() % sizeof TEXT);
        push_value(L, &in, 0);
        push_value(L, &in, 0);
        nargs = 4;
    } else {
        push_value(L, &in, 0);
    }
    int status = lua_pcall(L, nargs, LUA_MULTRET, 0);
    if (status != LUA_OK && lua_type(L, -1) != LUA_TSTRING) {
        abort(); // every error the binding raises is a message
    }
    lua_settop(L, top + 1);
    // The context object itself is still usable after whatever the call did.
    lua_getfield(L, -1, "get_line_width");
    lua_pushvalue(L, -2);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
        abort();
    }
    lua_settop(L, top);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
