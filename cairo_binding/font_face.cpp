// Script objects for cairo font faces: toy faces by family name, and user faces whose glyphs
// are drawn by script callbacks.
#include "cairo_binding/cairo_binding.h"
#include "cairo_binding/conventions.h"

#include "app/log.h"
#include "platform/LuaSupport.h"

#include <cstdlib>

cairo_font_face_t** new_font_face(lua_State* L)
{
    return static_cast<cairo_font_face_t**>(new_object(L, sizeof(cairo_font_face_t*), FONT_FACE_KEY));
}

cairo_font_face_t* check_font_face(lua_State* L, int index)
{
    return check_handle<cairo_font_face_t>(L, index, FONT_FACE_KEY);
}

namespace {

// ---------------------------------------------------------------------------------------------
// Methods

int font_face_eq(lua_State* L)
{
    return push_same_handle<cairo_font_face_t>(L, FONT_FACE_KEY);
}

int font_face_gc(lua_State* L)
{
    return release_handle<cairo_font_face_t>(L, FONT_FACE_KEY, cairo_font_face_destroy);
}

int font_face_get_type(lua_State* L)
{
    return push_enum_value(L, FONT_TYPE_ENUM, cairo_font_face_get_type(check_font_face(L, 1)));
}

// The toy face at argument 1; any other face raises "'<method>' only works on toy font faces".
cairo_font_face_t* check_toy_font_face(lua_State* L, const char* method)
{
    cairo_font_face_t* face = check_font_face(L, 1);
    if (cairo_font_face_get_type(face) != CAIRO_FONT_TYPE_TOY) {
        luaL_error(L, "'%s' only works on toy font faces", method);
    }
    return face;
}

int font_face_get_family(lua_State* L)
{
    lua_pushstring(L, cairo_toy_font_face_get_family(check_toy_font_face(L, "get_family")));
    return 1;
}

int font_face_get_slant(lua_State* L)
{
    cairo_font_face_t* face = check_toy_font_face(L, "get_slant");
    return push_enum_value(L, FONT_SLANT_ENUM, cairo_toy_font_face_get_slant(face));
}

int font_face_get_weight(lua_State* L)
{
    cairo_font_face_t* face = check_toy_font_face(L, "get_weight");
    return push_enum_value(L, FONT_WEIGHT_ENUM, cairo_toy_font_face_get_weight(face));
}

const luaL_Reg font_face_methods[] = {
    {"__eq", font_face_eq},
    {"__gc", font_face_gc},
    {"get_type", font_face_get_type},
    {"get_family", font_face_get_family},
    {"get_slant", font_face_get_slant},
    {"get_weight", font_face_get_weight},
    {nullptr, nullptr},
};

// ---------------------------------------------------------------------------------------------
// User fonts
//
// A user face carries, as cairo user data, the main Lua state and a registry reference to its
// table of callbacks; cairo releases both when it destroys the face. The callbacks run while
// cairo is inside a drawing call, with its locks held and its own cleanup still to do, so a
// script error must never unwind through cairo: each callback runs under a protected call, an
// error is logged and becomes CAIRO_STATUS_USER_FONT_ERROR, which leaves the drawing call's
// context (and the scaled font) in cairo's error state.
//
// cairo holds the lock of the scaled font it works for as long as a callback runs. A callback
// that looked up glyphs of its own face again (measuring or drawing its text) would wait for
// itself forever at that size, and a callback of another size may come back to this one, so
// the record counts the callbacks running and such uses raise an error instead.

// Slots of the callbacks table, in the order the options are read.
enum user_font_slot_t {
    SLOT_INIT = 1,
    SLOT_RENDER_GLYPH,
    SLOT_TEXT_TO_GLYPHS,
    SLOT_UNICODE_TO_GLYPH,
};

const char* const USER_FONT_OPTIONS[] = {
    "init", "render_glyph", "text_to_glyphs", "unicode_to_glyph",
};

struct user_font_record_t {
    lua_State* L;  // the main state: a coroutine that made the face may be gone
    int ref;       // the callbacks table
    int running;   // callbacks of the face running now, nested ones included
};

// Only the address matters: it tags the record among the face's user data.
cairo_user_data_key_t user_font_key;

void release_user_font_record(void* data)
{
    auto record = static_cast<user_font_record_t*>(data);
    luaL_unref(record->L, LUA_REGISTRYINDEX, record->ref);
    free(record);
}

user_font_record_t* find_face_record(cairo_font_face_t* face)
{
    return static_cast<user_font_record_t*>(cairo_font_face_get_user_data(face, &user_font_key));
}

user_font_record_t* find_user_font_record(cairo_scaled_font_t* scaled_font)
{
    return find_face_record(cairo_scaled_font_get_font_face(scaled_font));
}

// Pushes the callback in `slot` of the record's table.
void push_user_font_callback(lua_State* L, const user_font_record_t* record, int slot)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, record->ref);
    lua_rawgeti(L, -1, slot);
    lua_remove(L, -2);
}

// Pushes a new scaled font object with its own reference.
void push_scaled_font(lua_State* L, cairo_scaled_font_t* scaled_font)
{
    cairo_scaled_font_t** slot = new_scaled_font(L);
    *slot = cairo_scaled_font_reference(scaled_font);
}

// Runs `body` with `call` (a light userdata) under a protected call on the record's state.
// Errors are logged with `name`; returns CAIRO_STATUS_USER_FONT_ERROR for them, otherwise
// `*status`, which the body may set.
cairo_status_t run_user_font_callback(user_font_record_t* record, lua_CFunction body,
                                      void* call, const cairo_status_t* status, const char* name)
{
    if (record == nullptr) {
        log(LOG_ERROR, "%s error: the font face has no callbacks", name);
        return CAIRO_STATUS_USER_FONT_ERROR;
    }
    lua_State* L = record->L;
    if (!lua_checkstack(L, 8)) {
        log(LOG_ERROR, "%s error: Lua stack overflow", name);
        return CAIRO_STATUS_USER_FONT_ERROR;
    }
    lua_pushcfunction(L, body);
    lua_pushlightuserdata(L, call);
    record->running++;
    bool succeeded = lua_protected_call(L, 1, name);
    record->running--;
    return succeeded ? *status : CAIRO_STATUS_USER_FONT_ERROR;
}

struct init_call_t {
    user_font_record_t* record;
    cairo_scaled_font_t* scaled_font;
    cairo_t* cr;
    cairo_font_extents_t* extents;
    cairo_scaled_font_t** object;  // the slot of the scaled font object handed to the script
    cairo_status_t status;
};

// init(scaled_font, context, extents); the extents table's fields become the font's extents.
int user_font_init_body(lua_State* L)
{
    auto call = static_cast<init_call_t*>(lua_touserdata(L, 1));
    push_font_extents(L, call->extents);
    push_user_font_callback(L, call->record, SLOT_INIT);
    call->object = new_scaled_font(L);
    *call->object = cairo_scaled_font_reference(call->scaled_font);
    cairo_binding_wrap_context(L, call->cr);
    lua_pushvalue(L, 2);
    lua_call(L, 3, 0);
    cairo_font_extents_t extents;
    check_font_extents(L, 2, &extents);
    *call->extents = extents;
    return 0;
}

cairo_status_t user_font_init(cairo_scaled_font_t* scaled_font, cairo_t* cr,
                              cairo_font_extents_t* extents)
{
    init_call_t call = {find_user_font_record(scaled_font), scaled_font, cr, extents, nullptr,
                        CAIRO_STATUS_SUCCESS};
    cairo_status_t status = run_user_font_callback(call.record, user_font_init_body, &call,
                                                   &call.status, "user_font_init_callback");
    // A scaled font whose init fails is freed by cairo whatever its references, so the script
    // object must forget it rather than release it later.
    if (status != CAIRO_STATUS_SUCCESS && call.object != nullptr) {
        *call.object = nullptr;
    }
    return status;
}

struct render_glyph_call_t {
    user_font_record_t* record;
    cairo_scaled_font_t* scaled_font;
    unsigned long glyph;
    cairo_t* cr;
    cairo_text_extents_t* extents;
    cairo_status_t status;
};

// render_glyph(scaled_font, glyph_index, context, extents); the extents table's fields become
// the glyph's extents.
int user_font_render_glyph_body(lua_State* L)
{
    auto call = static_cast<render_glyph_call_t*>(lua_touserdata(L, 1));
    push_text_extents(L, call->extents);
    push_user_font_callback(L, call->record, SLOT_RENDER_GLYPH);
    push_scaled_font(L, call->scaled_font);
    lua_pushnumber(L, static_cast<lua_Number>(call->glyph));
    cairo_binding_wrap_context(L, call->cr);
    lua_pushvalue(L, 2);
    lua_call(L, 4, 0);
    cairo_text_extents_t extents;
    check_text_extents(L, 2, &extents);
    *call->extents = extents;
    return 0;
}

cairo_status_t user_font_render_glyph(cairo_scaled_font_t* scaled_font, unsigned long glyph,
                                      cairo_t* cr, cairo_text_extents_t* extents)
{
    render_glyph_call_t call = {find_user_font_record(scaled_font), scaled_font, glyph, cr,
                                extents, CAIRO_STATUS_SUCCESS};
    return run_user_font_callback(call.record, user_font_render_glyph_body, &call, &call.status,
                                  "user_font_render_glyph_callback");
}

struct text_to_glyphs_call_t {
    user_font_record_t* record;
    cairo_scaled_font_t* scaled_font;
    const char* utf8;
    int utf8_len;
    cairo_glyph_t** glyphs;
    int* num_glyphs;
    cairo_text_cluster_t** clusters;  // null when cairo wants no clusters
    int* num_clusters;
    cairo_text_cluster_flags_t* cluster_flags;
    cairo_status_t status;
};

// Both lists are checked before either array is allocated, and nothing raises afterwards.
// cairo frees arrays that replace the buffers it offered.
void store_text_to_glyphs_results(lua_State* L, text_to_glyphs_call_t* call, int glyph_list,
                                  int cluster_list)
{
    int num_glyphs = check_glyph_list(L, glyph_list);
    bool with_clusters = call->clusters != nullptr && !lua_isnil(L, cluster_list);
    cairo_text_cluster_flags_t flags = static_cast<cairo_text_cluster_flags_t>(0);
    int num_clusters = with_clusters ? check_cluster_list(L, cluster_list, &flags) : 0;

    cairo_glyph_t* glyphs = read_glyph_list(L, glyph_list, num_glyphs);
    cairo_text_cluster_t* clusters =
        with_clusters ? read_cluster_list(L, cluster_list, num_clusters) : nullptr;
    if ((num_glyphs > 0 && glyphs == nullptr) || (num_clusters > 0 && clusters == nullptr)) {
        cairo_glyph_free(glyphs);
        cairo_text_cluster_free(clusters);
        call->status = CAIRO_STATUS_NO_MEMORY;
        return;
    }
    if (glyphs != nullptr) {
        *call->glyphs = glyphs;
    }
    *call->num_glyphs = num_glyphs;
    if (call->clusters != nullptr) {
        if (clusters != nullptr) {
            *call->clusters = clusters;
        }
        *call->num_clusters = num_clusters;
        *call->cluster_flags = flags;
    }
}

// text_to_glyphs(scaled_font, text, want_clusters) -> glyph list or nil, cluster list. A nil
// glyph list hands the text to unicode_to_glyph, character by character.
int user_font_text_to_glyphs_body(lua_State* L)
{
    auto call = static_cast<text_to_glyphs_call_t*>(lua_touserdata(L, 1));
    push_user_font_callback(L, call->record, SLOT_TEXT_TO_GLYPHS);
    push_scaled_font(L, call->scaled_font);
    lua_pushlstring(L, call->utf8, static_cast<size_t>(call->utf8_len));
    lua_pushboolean(L, call->clusters != nullptr);
    lua_call(L, 3, 2);
    if (lua_isnil(L, -2)) {
        call->status = CAIRO_STATUS_USER_FONT_NOT_IMPLEMENTED;
        return 0;
    }
    store_text_to_glyphs_results(L, call, lua_absindex(L, -2), lua_absindex(L, -1));
    return 0;
}

cairo_status_t user_font_text_to_glyphs(cairo_scaled_font_t* scaled_font, const char* utf8,
                                        int utf8_len, cairo_glyph_t** glyphs, int* num_glyphs,
                                        cairo_text_cluster_t** clusters, int* num_clusters,
                                        cairo_text_cluster_flags_t* cluster_flags)
{
    text_to_glyphs_call_t call = {find_user_font_record(scaled_font), scaled_font, utf8,
                                  utf8_len, glyphs, num_glyphs, clusters, num_clusters,
                                  cluster_flags, CAIRO_STATUS_SUCCESS};
    return run_user_font_callback(call.record, user_font_text_to_glyphs_body, &call,
                                  &call.status, "user_font_text_to_glyphs_callback");
}

struct unicode_to_glyph_call_t {
    user_font_record_t* record;
    cairo_scaled_font_t* scaled_font;
    unsigned long unicode;
    unsigned long* glyph_index;
    cairo_status_t status;
};

// unicode_to_glyph(scaled_font, codepoint) -> glyph index.
int user_font_unicode_to_glyph_body(lua_State* L)
{
    auto call = static_cast<unicode_to_glyph_call_t*>(lua_touserdata(L, 1));
    push_user_font_callback(L, call->record, SLOT_UNICODE_TO_GLYPH);
    push_scaled_font(L, call->scaled_font);
    lua_pushnumber(L, static_cast<lua_Number>(call->unicode));
    lua_call(L, 2, 1);
    if (!is_number(L, -1)) {
        return luaL_error(L, "bad glyph index returned from 'unicode_to_glyph' callback, "
                             "should be number");
    }
    *call->glyph_index = to_glyph_index(lua_tonumber(L, -1));
    return 0;
}

cairo_status_t user_font_unicode_to_glyph(cairo_scaled_font_t* scaled_font, unsigned long unicode,
                                          unsigned long* glyph_index)
{
    unicode_to_glyph_call_t call = {find_user_font_record(scaled_font), scaled_font, unicode,
                                    glyph_index, CAIRO_STATUS_SUCCESS};
    return run_user_font_callback(call.record, user_font_unicode_to_glyph_body, &call,
                                  &call.status, "user_font_unicode_to_glyph_callback");
}

// Checks every option of the table at argument 1 before anything is made.
void check_user_font_options(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    for (const char* option : USER_FONT_OPTIONS) {
        lua_getfield(L, 1, option);
        if (lua_isnil(L, -1) && option == USER_FONT_OPTIONS[SLOT_RENDER_GLYPH - 1]) {
            luaL_error(L, "the '%s' option is required", option);
        }
        if (!lua_isnil(L, -1) && !lua_isfunction(L, -1)) {
            luaL_error(L, "the '%s' option must be a function", option);
        }
        lua_pop(L, 1);
    }
}

// Pushes the callbacks table: each present option in its slot.
void push_user_font_callbacks(lua_State* L)
{
    lua_createtable(L, 4, 0);
    for (int slot = SLOT_INIT; slot <= SLOT_UNICODE_TO_GLYPH; ++slot) {
        lua_getfield(L, 1, USER_FONT_OPTIONS[slot - 1]);
        lua_rawseti(L, -2, slot);
    }
}

// Installs cairo's callback for each slot that the callbacks table on top of the stack fills.
// Raw reads: they cannot raise.
void install_user_font_callbacks(lua_State* L, cairo_font_face_t* face)
{
    cairo_user_font_face_set_render_glyph_func(face, user_font_render_glyph);
    lua_rawgeti(L, -1, SLOT_INIT);
    if (!lua_isnil(L, -1)) {
        cairo_user_font_face_set_init_func(face, user_font_init);
    }
    lua_rawgeti(L, -2, SLOT_TEXT_TO_GLYPHS);
    if (!lua_isnil(L, -1)) {
        cairo_user_font_face_set_text_to_glyphs_func(face, user_font_text_to_glyphs);
    }
    lua_rawgeti(L, -3, SLOT_UNICODE_TO_GLYPH);
    if (!lua_isnil(L, -1)) {
        cairo_user_font_face_set_unicode_to_glyph_func(face, user_font_unicode_to_glyph);
    }
    lua_pop(L, 3);
}

} // namespace

void register_font_face_metatable(lua_State* L)
{
    register_metatable(L, FONT_FACE_KEY, "cairo font face object", font_face_methods);
}

void check_font_face_not_running(lua_State* L, cairo_font_face_t* face)
{
    const user_font_record_t* record = find_face_record(face);
    if (record != nullptr && record->running > 0) {
        luaL_error(L, "a user font cannot be used from inside its own callbacks");
    }
}

int cairo_binding_wrap_font_face(lua_State* L, cairo_font_face_t* face)
{
    cairo_font_face_t** slot = new_font_face(L);
    *slot = cairo_font_face_reference(face);
    return 1;
}

int toy_font_face_create(lua_State* L)
{
    const char* family = luaL_checkstring(L, 1);
    cairo_font_slant_t slant =
        opt_enum<cairo_font_slant_t>(L, 2, FONT_SLANT_ENUM, CAIRO_FONT_SLANT_NORMAL);
    cairo_font_weight_t weight =
        opt_enum<cairo_font_weight_t>(L, 3, FONT_WEIGHT_ENUM, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_font_face_t** slot = new_font_face(L);
    *slot = cairo_toy_font_face_create(family, slant, weight);
    return 1;
}

// Everything that can raise comes before the record is allocated; from there on a failure
// releases what was made and only then raises.
int user_font_face_create(lua_State* L)
{
    check_user_font_options(L);
    lua_settop(L, 1);
    cairo_font_face_t** slot = new_font_face(L);
    push_user_font_callbacks(L);
    lua_pushvalue(L, -1);
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    auto record = static_cast<user_font_record_t*>(malloc(sizeof(user_font_record_t)));
    if (record == nullptr) {
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
        return luaL_error(L, "not enough memory");
    }
    *record = user_font_record_t{lua_main_state(L), ref, 0};
    cairo_font_face_t* face = cairo_user_font_face_create();
    if (cairo_font_face_set_user_data(face, &user_font_key, record, release_user_font_record) !=
        CAIRO_STATUS_SUCCESS) {
        release_user_font_record(record);
        cairo_font_face_destroy(face);
        return luaL_error(L, "not enough memory");
    }
    *slot = face;
    install_user_font_callbacks(L, face);
    lua_pop(L, 1);
    return 1;
}
