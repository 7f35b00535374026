// The script watchdog's cost: a pure Lua loop run as a handler under the watchdog and without
// it, the cost of entering and leaving a run around a handler that does nothing, and the
// limited heap's allocator against Lua's own on a loop that allocates.
#include "app/startup.h"
#include "platform/ScriptHeap.h"
#include "platform/ScriptWatchdog.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

namespace {

const char* const LOOP = "local s = 0 for i = 1, 1000000 do s = s + i % 7 end return s";
const char* const EMPTY = "return 0";
const char* const ALLOCATING = "local t for i = 1, 100000 do t = {i, tostring(i)} end return #t";

// The chunk `code` run repeatedly on `L`, under the watchdog when `watched`.
void run_chunk(benchmark::State& state, lua_State* L, const char* code, bool watched)
{
    luaL_loadstring(L, code);
    int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
        if (watched) {
            script_watchdog_enter(L, SCRIPT_RUN_HANDLER);
        }
        lua_pcall(L, 0, 1, 0);
        if (watched) {
            script_watchdog_leave();
        }
        lua_pop(L, 1);
    }
    luaL_unref(L, LUA_REGISTRYINDEX, chunk);
}

// A state as scripts get it: the limited heap and the watchdog's library functions.
void run_in_script_state(benchmark::State& state, const char* code, bool watched)
{
    lua_State* L = platform_new_script_state();
    run_chunk(state, L, code, watched);
    script_heap_close(L);
}

void BM_LoopUnwatched(benchmark::State& state)
{
    run_in_script_state(state, LOOP, false);
}

void BM_LoopWatched(benchmark::State& state)
{
    run_in_script_state(state, LOOP, true);
}

void BM_EmptyHandlerUnwatched(benchmark::State& state)
{
    run_in_script_state(state, EMPTY, false);
}

void BM_EmptyHandlerWatched(benchmark::State& state)
{
    run_in_script_state(state, EMPTY, true);
}

void BM_AllocatingLoopLuaHeap(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    run_chunk(state, L, ALLOCATING, true);
    lua_close(L);
}

void BM_AllocatingLoopLimitedHeap(benchmark::State& state)
{
    run_in_script_state(state, ALLOCATING, true);
}

BENCHMARK(BM_LoopUnwatched)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopWatched)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyHandlerUnwatched)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_EmptyHandlerWatched)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_AllocatingLoopLuaHeap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllocatingLoopLimitedHeap)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
