// The scripts' memory: Lua's allocator with a limit on the heap it grows.
#include "platform/ScriptHeap.h"

#include "app/log.h"

#include <lua.hpp>

#include <cstdlib>

namespace {

// The accounting of one state; main thread only, like the state itself.
struct script_heap_t {
    size_t used;
    size_t limit;
    long growths_left; // growths that may still succeed; negative: no such count
};

bool exceeds_limit(const script_heap_t& heap, size_t growth)
{
    return growth > heap.limit || heap.used > heap.limit - growth;
}

// Lua's allocator contract: nsize 0 frees; otherwise the block becomes nsize bytes, and null
// means failure, which Lua answers with a full collection and one more try before it raises
// "not enough memory". Shrinking never fails. `osize` is the block's size only when `block`
// is not null (otherwise it tells the kind of object).
void* limited_alloc(void* user_data, void* block, size_t osize, size_t nsize)
{
    script_heap_t* heap = static_cast<script_heap_t*>(user_data);
    size_t old_size = block ? osize : 0;
    if (nsize == 0) {
        free(block);
        heap->used -= old_size;
        return nullptr;
    }
    if (nsize > old_size && (exceeds_limit(*heap, nsize - old_size) || heap->growths_left == 0)) {
        return nullptr;
    }
    if (nsize > old_size && heap->growths_left > 0) {
        heap->growths_left--;
    }
    void* resized = realloc(block, nsize);
    if (!resized) {
        // A shrink that the C library declines leaves the old block, which is big enough.
        return nsize <= old_size ? block : nullptr;
    }
    heap->used = heap->used - old_size + nsize;
    return resized;
}

// Reached only by an error outside every protected call: the runtime's own code must never
// leave one unprotected, so this is a programming error. Lua aborts when this returns.
int log_panic(lua_State* L)
{
    const char* message = lua_tostring(L, -1);
    log(LOG_ERROR, "Unprotected Lua error: %s", message ? message : "(not a string)");
    logger_flush();
    return 0;
}

script_heap_t* heap_of(lua_State* L)
{
    void* user_data = nullptr;
    if (lua_getallocf(L, &user_data) != limited_alloc) {
        return nullptr;
    }
    return static_cast<script_heap_t*>(user_data);
}

} // namespace

lua_State* script_heap_new_state()
{
    script_heap_t* heap = static_cast<script_heap_t*>(malloc(sizeof(script_heap_t)));
    if (!heap) {
        return nullptr;
    }
    heap->used = 0;
    heap->limit = SCRIPT_HEAP_LIMIT;
    heap->growths_left = -1;
    lua_State* L = lua_newstate(limited_alloc, heap);
    if (!L) {
        free(heap);
        return nullptr;
    }
    lua_atpanic(L, log_panic);
    return L;
}

void script_heap_close(lua_State* L)
{
    script_heap_t* heap = heap_of(L);
    lua_close(L);
    free(heap);
}

size_t script_heap_used(lua_State* L)
{
    script_heap_t* heap = heap_of(L);
    return heap ? heap->used : 0;
}

void script_heap_set_limit(lua_State* L, size_t bytes)
{
    script_heap_t* heap = heap_of(L);
    if (heap) {
        heap->limit = bytes ? bytes : SCRIPT_HEAP_LIMIT;
    }
}

long script_heap_fail_after(lua_State* L, long growths)
{
    script_heap_t* heap = heap_of(L);
    if (!heap) {
        return -1;
    }
    long left = heap->growths_left;
    heap->growths_left = growths < 0 ? -1 : growths;
    return left;
}
