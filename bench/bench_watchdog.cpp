// The script watchdog's cost: a Lua loop run as a handler, with and without the count hook.
#include "platform/ScriptWatchdog.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

namespace {

const char* const LOOP = "local s = 0 for i = 1, 1000000 do s = s + i % 7 end return s";

void run_loop(benchmark::State& state, bool watched)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_loadstring(L, LOOP);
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
    lua_close(L);
}

void BM_LoopUnwatched(benchmark::State& state)
{
    run_loop(state, false);
}

void BM_LoopWatched(benchmark::State& state)
{
    run_loop(state, true);
}

BENCHMARK(BM_LoopUnwatched)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopWatched)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
