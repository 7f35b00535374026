// Conversion between JSON texts and Lua values, and the application object's JSON methods.
//
// Lua raises errors with longjmp, and any Lua call that allocates can raise (out of memory, or
// an error in a finaliser that the collector runs). So every stretch of Lua work done while a
// jansson value or a malloc'ed text is alive runs under a protected call; the value is released
// afterwards and only then is the error raised again.
#include "platform/JsonLua.h"

#include "app/log.h"
#include "platform/ApplicationLua.h"
#include "platform/Application.h"
#include "platform/LuaSupport.h"

#include <lua.hpp>

#include <cinttypes>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const size_t COMPACT_FLAGS = JSON_COMPACT | JSON_ESCAPE_SLASH;
const size_t PRETTY_FLAGS = JSON_INDENT(2) | JSON_SORT_KEYS | JSON_ESCAPE_SLASH;

// ---- Raising after cleanup ----------------------------------------------------------------

// Raises the message on top of the stack as a script error, with the calling script's position
// in front, as luaL_error does.
[[noreturn]] void raise_with_position(lua_State* L)
{
    luaL_where(L, 1);
    lua_insert(L, -2);
    lua_concat(L, 2);
    lua_error(L);
    abort(); // lua_error does not return
}

// ---- Scratch memory for the JSON library --------------------------------------------------
//
// A tree that the JSON library parses or that is built for printing lives for one call only,
// and the library allocates every value, key and string of it separately. During such a call
// the library's allocator is switched to a scratch arena: allocation is a pointer bump, release
// does nothing, and the arena is freed whole when the call ends, so the tree needs no release
// walk either. The library's allocator hooks take no user datum, hence the active arena is
// file-wide; scopes nest (a finaliser run by Lua inside one call may start another JSON call)
// and each restores the hooks it found.

struct scratch_chunk_t {
    scratch_chunk_t* next;
    size_t size; // bytes usable after the header
    size_t used;
};

struct scratch_arena_t {
    scratch_chunk_t* chunks; // the newest first
    size_t next_chunk_size;
};

struct scratch_scope_t {
    scratch_arena_t arena;
    scratch_arena_t* outer_arena;
    json_malloc_t outer_malloc;
    json_free_t outer_free;
};

const size_t SCRATCH_ALIGNMENT = 16; // enough for every value type of the library
const size_t SCRATCH_HEADER = (sizeof(scratch_chunk_t) + SCRATCH_ALIGNMENT - 1) & ~(SCRATCH_ALIGNMENT - 1);
const size_t SCRATCH_MIN_CHUNK = 16u << 10;
const size_t SCRATCH_MAX_CHUNK = 16u << 20;

scratch_arena_t* s_scratch_arena = nullptr;

void* scratch_malloc(size_t size)
{
    scratch_arena_t* arena = s_scratch_arena;
    if (size > SCRATCH_MAX_CHUNK * 1024) {
        return nullptr; // no sizes that could overflow below
    }
    size = (size + SCRATCH_ALIGNMENT - 1) & ~(SCRATCH_ALIGNMENT - 1);
    scratch_chunk_t* chunk = arena->chunks;
    if (!chunk || chunk->size - chunk->used < size) {
        size_t chunk_size = arena->next_chunk_size > size ? arena->next_chunk_size : size;
        chunk = static_cast<scratch_chunk_t*>(malloc(SCRATCH_HEADER + chunk_size));
        if (!chunk) {
            return nullptr; // the library reports its own failure
        }
        chunk->next = arena->chunks;
        chunk->size = chunk_size;
        chunk->used = 0;
        arena->chunks = chunk;
        if (arena->next_chunk_size < SCRATCH_MAX_CHUNK) {
            arena->next_chunk_size *= 2;
        }
    }
    void* block = reinterpret_cast<unsigned char*>(chunk) + SCRATCH_HEADER + chunk->used;
    chunk->used += size;
    return block;
}

void scratch_free(void*)
{
    // Released with the whole arena.
}

// Until the matching scratch_end, the library allocates from a new arena whose first chunk holds
// about `size_hint` bytes.
void scratch_begin(scratch_scope_t* scope, size_t size_hint)
{
    scope->arena.chunks = nullptr;
    scope->arena.next_chunk_size = size_hint < SCRATCH_MIN_CHUNK   ? SCRATCH_MIN_CHUNK
                                   : size_hint > SCRATCH_MAX_CHUNK ? SCRATCH_MAX_CHUNK
                                                                   : size_hint;
    scope->outer_arena = s_scratch_arena;
    json_get_alloc_funcs(&scope->outer_malloc, &scope->outer_free);
    s_scratch_arena = &scope->arena;
    json_set_alloc_funcs(scratch_malloc, scratch_free);
}

// Until the matching scratch_end, the library allocates from the plain heap: for values that
// outlive the call.
void heap_begin(scratch_scope_t* scope)
{
    scope->arena.chunks = nullptr;
    scope->outer_arena = s_scratch_arena;
    json_get_alloc_funcs(&scope->outer_malloc, &scope->outer_free);
    s_scratch_arena = nullptr;
    json_set_alloc_funcs(malloc, free);
}

// Frees every value made since scratch_begin and gives the library its previous allocator back.
void scratch_end(scratch_scope_t* scope)
{
    json_set_alloc_funcs(scope->outer_malloc, scope->outer_free);
    s_scratch_arena = scope->outer_arena;
    scratch_chunk_t* chunk = scope->arena.chunks;
    while (chunk) {
        scratch_chunk_t* next = chunk->next;
        free(chunk);
        chunk = next;
    }
    scope->arena.chunks = nullptr;
}

// ---- JSON to Lua --------------------------------------------------------------------------

int clamp_to_int(size_t count)
{
    return count > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
}

void push_object(lua_State* L, json_t* object)
{
    luaL_checkstack(L, 3, "JSON nested too deeply");
    lua_createtable(L, 0, clamp_to_int(json_object_size(object)));
    for (void* member = json_object_iter(object); member; member = json_object_iter_next(object, member)) {
        lua_pushstring(L, json_object_iter_key(member));
        json_lua_push_value(L, json_object_iter_value(member));
        // A new table has no metatable: a raw store is the same as an assignment.
        lua_rawset(L, -3);
    }
}

void push_array(lua_State* L, json_t* array)
{
    luaL_checkstack(L, 2, "JSON nested too deeply");
    size_t count = json_array_size(array);
    lua_createtable(L, clamp_to_int(count), 0);
    for (size_t i = 0; i < count; i++) {
        json_lua_push_value(L, json_array_get(array, i));
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
}

// Protected body of the loaders: argument 1 is the parsed value (light userdata).
int push_value_protected(lua_State* L)
{
    json_lua_push_value(L, static_cast<json_t*>(lua_touserdata(L, 1)));
    return 1;
}

// The arena's first chunk holds twice the text; a whole tree takes several times the text, in
// chunks that double from there.
const size_t PARSED_BYTES_PER_TEXT_BYTE = 2;

int load_buffer(lua_State* L, const char* data, size_t size, const char* source)
{
    json_error_t error;
    scratch_scope_t scratch;
    scratch_begin(&scratch, size * PARSED_BYTES_PER_TEXT_BYTE);
    // An empty file may have no data block; the parser refuses a null buffer outright.
    json_t* root = json_loadb(data ? data : "", size, 0, &error);
    if (!root) {
        scratch_end(&scratch);
        // `source` may be a file name inside the file system, which a finaliser run by the
        // next Lua allocation could move: the message is complete before Lua sees it.
        char* message = snprintf_autoalloc("%s:%d:%d: %s", source, error.line, error.column, error.text);
        if (!message) {
            return luaL_error(L, "not enough memory");
        }
        lua_push_owned_text(L, message, strlen(message));
        raise_with_position(L);
    }
    lua_pushcfunction(L, push_value_protected);
    lua_pushlightuserdata(L, root);
    int status = lua_pcall(L, 1, 1, 0);
    scratch_end(&scratch); // releases the tree
    if (status != LUA_OK) {
        lua_error(L);
    }
    return 1;
}

// ---- Lua to JSON --------------------------------------------------------------------------

// The state of one conversion. Every JSON value made is owned by exactly one place: a
// container it was added to, or `live` while it is being built or waits to be added. After a
// failed conversion the live values (the root holds everything already added) are released.
struct dump_context_t {
    // live[d]: the value being made at nesting depth d (0 = the value converted).
    json_t* live[JSON_LUA_MAX_NESTING + 1];
    // path[d]: the table being traversed at depth d, to recognise a table inside itself.
    const void* path[JSON_LUA_MAX_NESTING];
    // Set when the error was raised here, as opposed to by Lua itself.
    bool own_error;
};

[[noreturn]] void dump_error(lua_State* L, dump_context_t* ctx, const char* format, ...)
{
    ctx->own_error = true;
    va_list args;
    va_start(args, format);
    lua_pushvfstring(L, format, args);
    va_end(args);
    lua_error(L);
    abort(); // lua_error does not return
}

// Truncates towards zero like a cast, saturating where a cast would be undefined.
int64_t number_to_int64(lua_Number number)
{
    if (!(number >= -9223372036854775808.0)) {
        return INT64_MIN; // also NaN, which Lua refuses as a key anyway
    }
    if (number >= 9223372036854775808.0) {
        return INT64_MAX;
    }
    return static_cast<int64_t>(number);
}

// Null (no value) for NaN and the infinities, which JSON cannot hold.
json_t* make_number(lua_Number number)
{
    bool fits = number >= -9223372036854775808.0 && number < 9223372036854775808.0;
    if (fits && static_cast<lua_Number>(static_cast<int64_t>(number)) == number) {
        return json_integer(static_cast<json_int_t>(number));
    }
    return json_real(number);
}

void dump_value(lua_State* L, dump_context_t* ctx, int index, int depth);

// Stack: ..., key, value. Converts the value and appends it to the array live[depth].
void dump_array_element(lua_State* L, dump_context_t* ctx, int depth, int64_t* counter)
{
    dump_value(L, ctx, lua_gettop(L), depth + 1);
    int64_t idx = number_to_int64(lua_tonumber(L, -2));
    if (idx != *counter) {
        char got[24];
        char expected[24];
        snprintf(got, sizeof(got), "%" PRId64, idx);
        snprintf(expected, sizeof(expected), "%" PRId64, *counter);
        dump_error(L, ctx, "json_dump: Non-sequential array: got idx %s, expected %s", got, expected);
    }
    if (ctx->live[depth + 1]) {
        json_array_append_new(ctx->live[depth], ctx->live[depth + 1]);
        ctx->live[depth + 1] = nullptr;
    }
    (*counter)++;
}

// Stack: ..., key, value. Converts the value and sets it as a member of the object live[depth].
void dump_object_member(lua_State* L, dump_context_t* ctx, int depth)
{
    dump_value(L, ctx, lua_gettop(L), depth + 1);
    if (ctx->live[depth + 1]) {
        // Refused (and released) when the key is not UTF-8: the member is left out.
        json_object_set_new(ctx->live[depth], lua_tostring(L, -2), ctx->live[depth + 1]);
        ctx->live[depth + 1] = nullptr;
    }
}

// Lua's own messages give key numbers as integers, so does this one.
[[noreturn]] void numeric_key_error(lua_State* L, dump_context_t* ctx)
{
    char key[24];
    snprintf(key, sizeof(key), "%" PRId64, number_to_int64(lua_tonumber(L, -2)));
    dump_error(L, ctx, "json_dump: Numeric key '%s' in non-array table", key);
}

void enter_table(lua_State* L, dump_context_t* ctx, int index, int depth)
{
    if (depth >= JSON_LUA_MAX_NESTING) {
        dump_error(L, ctx, "json_dump: Tables nested deeper than %d levels", JSON_LUA_MAX_NESTING);
    }
    const void* table = lua_topointer(L, index);
    for (int d = 0; d < depth; d++) {
        if (ctx->path[d] == table) {
            dump_error(L, ctx, "json_dump: Table contains itself");
        }
    }
    ctx->path[depth] = table;
    luaL_checkstack(L, 3, "tables nested too deeply");
}

// Makes the table at `depth` an array or an object at its first key; false when it has been
// made the other kind already.
bool settle_kind(lua_State* L, dump_context_t* ctx, int depth, json_t* (*make)(), json_type kind)
{
    if (ctx->live[depth]) {
        return json_typeof(ctx->live[depth]) == kind;
    }
    ctx->live[depth] = make();
    if (!ctx->live[depth]) {
        dump_error(L, ctx, "not enough memory");
    }
    return true;
}

void dump_table(lua_State* L, dump_context_t* ctx, int index, int depth)
{
    enter_table(L, ctx, index, depth);
    int64_t counter = 1;
    lua_pushnil(L);
    while (lua_next(L, index)) {
        int key_type = lua_type(L, -2);
        if (key_type == LUA_TNUMBER) {
            if (!settle_kind(L, ctx, depth, json_array, JSON_ARRAY)) {
                numeric_key_error(L, ctx);
            }
            dump_array_element(L, ctx, depth, &counter);
        } else if (key_type == LUA_TSTRING) {
            if (!settle_kind(L, ctx, depth, json_object, JSON_OBJECT)) {
                dump_error(L, ctx, "json_dump: String key '%s' in non-object table", lua_tostring(L, -2));
            }
            dump_object_member(L, ctx, depth);
        } else {
            dump_error(L, ctx, "json_dump: Got %s key, expected number or string", luaL_typename(L, -2));
        }
        lua_pop(L, 1);
    }
    if (!ctx->live[depth]) {
        ctx->live[depth] = json_object();
    }
}

// Leaves the JSON value of the Lua value at `index` (absolute) in live[depth].
void dump_value(lua_State* L, dump_context_t* ctx, int index, int depth)
{
    ctx->live[depth] = nullptr;
    switch (lua_type(L, index)) {
    case LUA_TNIL:
        ctx->live[depth] = json_null();
        break;
    case LUA_TBOOLEAN:
        ctx->live[depth] = lua_toboolean(L, index) ? json_true() : json_false();
        break;
    case LUA_TNUMBER:
        ctx->live[depth] = make_number(lua_tonumber(L, index));
        break;
    case LUA_TSTRING:
        // Null when the text is not valid UTF-8.
        ctx->live[depth] = json_string(lua_tostring(L, index));
        break;
    case LUA_TTABLE:
        dump_table(L, ctx, index, depth);
        break;
    default:
        dump_error(L, ctx, "json_dump: Unexpected type %s", luaL_typename(L, index));
    }
}

// Protected body of json_lua_dump_recur: argument 1 is the value, 2 the context.
int dump_protected(lua_State* L)
{
    dump_context_t* ctx = static_cast<dump_context_t*>(lua_touserdata(L, 2));
    dump_value(L, ctx, 1, 0);
    return 0;
}

// A conversion's context, allocated before anything else needs releasing: raises when memory
// is short.
dump_context_t* new_dump_context(lua_State* L)
{
    luaL_checkstack(L, 3, nullptr);
    // Some 32 KB: kept off the C stack.
    dump_context_t* ctx = static_cast<dump_context_t*>(calloc(1, sizeof(dump_context_t)));
    if (!ctx) {
        luaL_error(L, "not enough memory");
    }
    return ctx;
}

// Converts the value at the absolute `index` under a protected call, leaving the result in
// live[0]. On failure every value made is released and the error is on top of the stack.
int convert(lua_State* L, int index, dump_context_t* ctx)
{
    lua_pushcfunction(L, dump_protected);
    lua_pushvalue(L, index);
    lua_pushlightuserdata(L, ctx);
    int status = lua_pcall(L, 2, 0, 0);
    if (status != LUA_OK) {
        for (json_t*& value : ctx->live) {
            json_decref(value);
            value = nullptr;
        }
    }
    return status;
}

// Frees the context and raises the failed conversion's error, which is on top of the stack.
[[noreturn]] void raise_conversion_error(lua_State* L, dump_context_t* ctx)
{
    bool own_error = ctx->own_error;
    free(ctx);
    if (own_error) {
        raise_with_position(L);
    }
    lua_error(L);
    abort(); // lua_error does not return
}

// A printed text, grown by doubling; one byte beyond `length` is always free for the final zero.
struct text_buffer_t {
    char* data;
    size_t length;
    size_t capacity;
};

const size_t TEXT_BUFFER_START = 4096;

int append_to_text(const char* bytes, size_t size, void* data)
{
    text_buffer_t* text = static_cast<text_buffer_t*>(data);
    if (text->capacity - text->length <= size) {
        size_t capacity = text->capacity ? text->capacity : TEXT_BUFFER_START;
        while (capacity - text->length <= size) {
            capacity *= 2;
        }
        char* grown = static_cast<char*>(realloc(text->data, capacity));
        if (!grown) {
            return -1;
        }
        text->data = grown;
        text->capacity = capacity;
    }
    memcpy(text->data + text->length, bytes, size);
    text->length += size;
    return 0;
}

// Converts the value at the absolute `index` and prints it into `text`, left empty when there is
// nothing to print. The tree lives in a scratch arena for the call. Returns the conversion's
// status, with its error on top of the stack when it failed.
int print_value(lua_State* L, int index, size_t flags, dump_context_t* ctx, text_buffer_t* text)
{
    scratch_scope_t scratch;
    scratch_begin(&scratch, SCRATCH_MIN_CHUNK);
    int status = convert(L, index, ctx);
    json_t* value = ctx->live[0];
    if (status == LUA_OK && value && json_dump_callback(value, append_to_text, text, flags) != 0) {
        if (json_is_object(value) || json_is_array(value)) {
            log(LOG_ERROR, "Could not print JSON");
        }
        free(text->data);
        *text = text_buffer_t();
    }
    scratch_end(&scratch); // releases the tree
    return status;
}

// The zero-terminated text of the value at `index` (null data when there is nothing to print);
// raises the conversion's errors.
text_buffer_t dump_with_flags(lua_State* L, int index, size_t flags)
{
    index = lua_absindex(L, index);
    dump_context_t* ctx = new_dump_context(L);
    text_buffer_t text = text_buffer_t();
    if (print_value(L, index, flags, ctx, &text) != LUA_OK) {
        raise_conversion_error(L, ctx);
    }
    free(ctx);
    if (text.data) {
        text.data[text.length] = '\0';
    }
    return text;
}

int push_dump(lua_State* L, size_t flags)
{
    check_application(L);
    luaL_checkany(L, 2);
    text_buffer_t text = dump_with_flags(L, 2, flags);
    if (!text.data) {
        lua_pushnil(L);
        return 1;
    }
    lua_push_owned_text(L, text.data, text.length);
    return 1;
}

} // namespace

// ---- Interface ----------------------------------------------------------------------------

int json_lua_load_as_table(lua_State* L, const VFS::FileView& file)
{
    return load_buffer(L, file.data, file.size, file.name);
}

int json_lua_load_as_table(lua_State* L, const char* text)
{
    return load_buffer(L, text, strlen(text), "<string>");
}

void json_lua_push_value(lua_State* L, json_t* value)
{
    switch (json_typeof(value)) {
    case JSON_OBJECT:
        push_object(L, value);
        break;
    case JSON_ARRAY:
        push_array(L, value);
        break;
    case JSON_STRING:
        lua_pushstring(L, json_string_value(value));
        break;
    case JSON_INTEGER:
        lua_pushnumber(L, static_cast<lua_Number>(json_integer_value(value)));
        break;
    case JSON_REAL:
        lua_pushnumber(L, json_real_value(value));
        break;
    case JSON_TRUE:
        lua_pushboolean(L, 1);
        break;
    case JSON_FALSE:
        lua_pushboolean(L, 0);
        break;
    case JSON_NULL:
        lua_pushnil(L);
        break;
    }
}

json_t* json_lua_dump_recur(lua_State* L, int index)
{
    index = lua_absindex(L, index);
    dump_context_t* ctx = new_dump_context(L);
    // The caller keeps the value: it is made with the plain heap even inside a scratch scope.
    scratch_scope_t heap;
    heap_begin(&heap);
    int status = convert(L, index, ctx);
    scratch_end(&heap);
    if (status != LUA_OK) {
        raise_conversion_error(L, ctx);
    }
    json_t* result = ctx->live[0];
    free(ctx);
    return result;
}

char* json_lua_dump_object(lua_State* L, int index)
{
    return dump_with_flags(L, index, COMPACT_FLAGS).data;
}

char* json_lua_dump_object_pretty(lua_State* L, int index)
{
    return dump_with_flags(L, index, PRETTY_FLAGS).data;
}

int utf8_codepoint_byte_count(char lead_byte)
{
    unsigned char byte = static_cast<unsigned char>(lead_byte);
    if (byte <= 0x7F) {
        return 1;
    }
    if (byte <= 0xC1) {
        return 0; // a continuation byte, or the start of an over-long form
    }
    if (byte <= 0xDF) {
        return 2;
    }
    if (byte <= 0xEF) {
        return 3;
    }
    if (byte <= 0xF4) {
        return 4;
    }
    return 0; // beyond U+10FFFF
}

// ---- Methods of the application object ----------------------------------------------------

int application_load_json(lua_State* L)
{
    Application* app = check_application(L);
    const char* name = luaL_checkstring(L, 2);
    VFS::FileView file = app->vfs()->get_file_data(name);
    if (!file.is_valid()) {
        return luaL_error(L, "Could not open file %s", name);
    }
    return json_lua_load_as_table(L, file);
}

int application_load_json_from_string(lua_State* L)
{
    check_application(L);
    const char* text = luaL_checkstring(L, 2);
    return json_lua_load_as_table(L, text);
}

int application_dump_as_json(lua_State* L)
{
    return push_dump(L, COMPACT_FLAGS);
}

int application_dump_as_json_pretty(lua_State* L)
{
    return push_dump(L, PRETTY_FLAGS);
}

int application_utf8_codepoint_byte_count(lua_State* L)
{
    lua_Integer value = luaL_checkinteger(L, 1);
    int count = utf8_codepoint_byte_count(static_cast<char>(value & 0xFF));
    if (count == 0) {
        char hex[16];
        snprintf(hex, sizeof(hex), "0x%x", static_cast<unsigned>(value & 0xFFFFFFFF));
        return luaL_error(L, "utf8_codepoint_byte_count: Invalid character %s", hex);
    }
    lua_pushinteger(L, count);
    return 1;
}
