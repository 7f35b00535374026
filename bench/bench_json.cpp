// JSON: loading a 5 MB document into Lua tables and dumping those tables again, through the
// application object's script methods, against lua-cjson doing the same in the same Lua state.
// Targets: loading at most 1.5 times lua-cjson's time, compact dumping at most 2 times.
//
//   build/bench/bench_json                          the benchmarks, then the ratios
//   build/bench/bench_json --ratios                 only the ratios
//   build/bench/bench_json --write-document FILE    writes the document and exits
//
// With --benchmark_filter only the chosen benchmarks run, without the ratios.
//
// lua-cjson is Debian's lua-cjson package, found by `require "cjson"`; without it only our own
// figures are shown. The jansson_* benchmarks time the JSON library alone on the same document
// (parse and release; parse alone with free memory; print of an already built tree), and
// BM_tree_to_lua our own half of loading: together, where our time goes.
//
// Times are the thread's CPU time per iteration, the Lua garbage from one call collected
// before the next. After the benchmarks it prints the time ratios (median of alternating runs).
#include "bench/json_document.h"
#include "bench/process_stats.h"

#include "app/log.h"
#include "platform/Application.h"
#include "platform/ApplicationLua.h"
#include "platform/JsonLua.h"

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <jansson.h>
#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const int ITERATIONS = 5;

// Each side's functions in a table: sides.ours and (when lua-cjson loads) sides.cjson, each with
// decode(text) and encode(table); ours also has encode_pretty.
const char* const SIDES_CHUNK = R"(
local app = ...
local sides = {
    ours = {
        decode = function(text) return app:load_json_from_string(text) end,
        encode = function(t) return app:dump_as_json(t) end,
        encode_pretty = function(t) return app:dump_as_json_pretty(t) end,
    },
}
local found, cjson = pcall(require, "cjson")
if found then
    sides.cjson = { decode = cjson.decode, encode = cjson.encode }
end
return sides
)";

struct fixture_t {
    Application* app = nullptr;
    lua_State* L = nullptr;
    std::string document;
    int sides_ref = LUA_NOREF;
    int text_ref = LUA_NOREF;  // the document as a Lua string
    int table_ref = LUA_NOREF; // the document loaded by our side: what both sides dump
    bool has_cjson = false;
};

fixture_t& fixture()
{
    static fixture_t f;
    return f;
}

// Pushes sides[side][operation], or nil.
void push_function(lua_State* L, const char* side, const char* operation)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, fixture().sides_ref);
    lua_getfield(L, -1, side);
    lua_remove(L, -2);
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, operation);
        lua_remove(L, -2);
    }
}

// Calls sides[side][operation] on the registry value `argument_ref` and returns the thread CPU
// seconds of the call, or -1 (with the reason on standard error) when it fails or gives no
// result of the expected type. The result's garbage is collected outside the measured time.
double time_call(const char* side, const char* operation, int argument_ref, int result_type,
                 size_t* result_length = nullptr)
{
    lua_State* L = fixture().L;
    lua_gc(L, LUA_GCCOLLECT, 0);
    push_function(L, side, operation);
    lua_rawgeti(L, LUA_REGISTRYINDEX, argument_ref);
    double start = bench::thread_seconds();
    int status = lua_pcall(L, 1, 1, 0);
    double seconds = bench::thread_seconds() - start;
    bool ok = status == LUA_OK && lua_type(L, -1) == result_type;
    if (!ok) {
        fprintf(stderr, "%s %s failed: %s\n", side, operation,
                status == LUA_OK ? luaL_typename(L, -1) : lua_tostring(L, -1));
    }
    if (ok && result_length) {
        *result_length = lua_rawlen(L, -1);
    }
    lua_pop(L, 1);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return ok ? seconds : -1;
}

bool set_up()
{
    fixture_t& f = fixture();
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) {
        fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    f.app = new Application(0, nullptr);
    f.L = luaL_newstate();
    lua_State* L = f.L;
    luaL_openlibs(L);
    if (!register_application_type(L) || !wrap_application(L, f.app)) {
        return false;
    }
    if (luaL_loadstring(L, SIDES_CHUNK) != LUA_OK) {
        fprintf(stderr, "%s\n", lua_tostring(L, -1));
        return false;
    }
    lua_insert(L, -2);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
        fprintf(stderr, "%s\n", lua_tostring(L, -1));
        return false;
    }
    lua_getfield(L, -1, "cjson");
    f.has_cjson = !lua_isnil(L, -1);
    lua_pop(L, 1);
    f.sides_ref = luaL_ref(L, LUA_REGISTRYINDEX);

    f.document = bench::make_json_document();
    lua_pushlstring(L, f.document.data(), f.document.size());
    f.text_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    push_function(L, "ours", "decode");
    lua_rawgeti(L, LUA_REGISTRYINDEX, f.text_ref);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
        fprintf(stderr, "could not load the document: %s\n", lua_tostring(L, -1));
        return false;
    }
    f.table_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    return true;
}

// ---- Script methods against lua-cjson -----------------------------------------------------

void run_timed(benchmark::State& state, const char* side, const char* operation)
{
    fixture_t& f = fixture();
    if (!strcmp(side, "cjson") && !f.has_cjson) {
        state.SkipWithError("lua-cjson not found");
        return;
    }
    bool decoding = !strcmp(operation, "decode");
    int argument_ref = decoding ? f.text_ref : f.table_ref;
    size_t text_bytes = f.document.size();
    for (auto _ : state) {
        size_t length = 0;
        double seconds = time_call(side, operation, argument_ref, decoding ? LUA_TTABLE : LUA_TSTRING, &length);
        if (seconds < 0) {
            state.SkipWithError("the call failed");
            return;
        }
        if (!decoding) {
            text_bytes = length;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_bytes));
}

void BM_decode_ours(benchmark::State& state)
{
    run_timed(state, "ours", "decode");
}

void BM_decode_cjson(benchmark::State& state)
{
    run_timed(state, "cjson", "decode");
}

void BM_encode_ours(benchmark::State& state)
{
    run_timed(state, "ours", "encode");
}

void BM_encode_cjson(benchmark::State& state)
{
    run_timed(state, "cjson", "encode");
}

void BM_encode_pretty_ours(benchmark::State& state)
{
    run_timed(state, "ours", "encode_pretty");
}

BENCHMARK(BM_decode_ours)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decode_cjson)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encode_ours)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encode_cjson)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encode_pretty_ours)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);

// ---- The JSON library alone ---------------------------------------------------------------

void BM_jansson_parse_and_release(benchmark::State& state)
{
    const std::string& document = fixture().document;
    for (auto _ : state) {
        double start = bench::thread_seconds();
        json_error_t error;
        json_t* root = json_loadb(document.data(), document.size(), 0, &error);
        json_decref(root);
        state.SetIterationTime(bench::thread_seconds() - start);
        if (!root) {
            state.SkipWithError(error.text);
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}

// The parser's own work: its values taken from one reused block by a pointer bump, nothing
// released.
struct bump_t {
    unsigned char* base = nullptr;
    size_t size = 0;
    size_t used = 0;
};
bump_t s_bump;

void* bump_malloc(size_t size)
{
    size = (size + 15) & ~size_t(15);
    if (s_bump.size - s_bump.used < size) {
        return nullptr;
    }
    void* block = s_bump.base + s_bump.used;
    s_bump.used += size;
    return block;
}

void bump_free(void*) {}

void BM_jansson_parse_only(benchmark::State& state)
{
    const std::string& document = fixture().document;
    s_bump.size = 16 * document.size(); // the tree takes about ten times the text
    s_bump.base = static_cast<unsigned char*>(malloc(s_bump.size));
    memset(s_bump.base, 0, s_bump.size); // no page faults in the measured time
    json_set_alloc_funcs(bump_malloc, bump_free);
    for (auto _ : state) {
        s_bump.used = 0;
        double start = bench::thread_seconds();
        json_error_t error;
        json_t* root = json_loadb(document.data(), document.size(), 0, &error);
        state.SetIterationTime(bench::thread_seconds() - start);
        if (!root) {
            state.SkipWithError(error.text);
            break;
        }
    }
    json_set_alloc_funcs(malloc, free);
    state.counters["tree_bytes"] = static_cast<double>(s_bump.used);
    free(s_bump.base);
    s_bump = bump_t();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}

int push_tree_protected(lua_State* L)
{
    json_lua_push_value(L, static_cast<json_t*>(lua_touserdata(L, 1)));
    return 1;
}

// Our half of loading: Lua tables made from a tree the library has already parsed.
void BM_tree_to_lua(benchmark::State& state)
{
    const std::string& document = fixture().document;
    lua_State* L = fixture().L;
    json_error_t error;
    json_t* root = json_loadb(document.data(), document.size(), 0, &error);
    if (!root) {
        state.SkipWithError(error.text);
        return;
    }
    for (auto _ : state) {
        lua_gc(L, LUA_GCCOLLECT, 0);
        lua_pushcfunction(L, push_tree_protected);
        lua_pushlightuserdata(L, root);
        double start = bench::thread_seconds();
        int status = lua_pcall(L, 1, 1, 0);
        state.SetIterationTime(bench::thread_seconds() - start);
        lua_pop(L, 1);
        if (status != LUA_OK) {
            state.SkipWithError("could not make the tables");
            break;
        }
    }
    lua_gc(L, LUA_GCCOLLECT, 0);
    json_decref(root);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}

void BM_jansson_print_compact(benchmark::State& state)
{
    const std::string& document = fixture().document;
    json_error_t error;
    json_t* root = json_loadb(document.data(), document.size(), 0, &error);
    if (!root) {
        state.SkipWithError(error.text);
        return;
    }
    size_t length = 0;
    for (auto _ : state) {
        double start = bench::thread_seconds();
        char* text = json_dumps(root, JSON_COMPACT | JSON_ESCAPE_SLASH);
        state.SetIterationTime(bench::thread_seconds() - start);
        length = text ? strlen(text) : 0;
        free(text);
    }
    json_decref(root);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}

BENCHMARK(BM_jansson_parse_and_release)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_jansson_parse_only)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tree_to_lua)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_jansson_print_compact)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);

// ---- Ratios -------------------------------------------------------------------------------

// Ours and lua-cjson alternate, and the median of the pairs' ratios is reported, so that a change
// of load between two separate benchmark runs does not decide the result.
void report_ratio(const char* operation, double target)
{
    fixture_t& f = fixture();
    if (!f.has_cjson) {
        printf("%s: lua-cjson not found (Debian package lua-cjson), no ratio\n", operation);
        return;
    }
    bool decoding = !strcmp(operation, "decode");
    int argument_ref = decoding ? f.text_ref : f.table_ref;
    int result_type = decoding ? LUA_TTABLE : LUA_TSTRING;
    const int PAIRS = 9;
    double ratios[PAIRS];
    double ours_total = 0;
    double theirs_total = 0;
    for (int i = 0; i < PAIRS; i++) {
        double theirs = time_call("cjson", operation, argument_ref, result_type);
        double ours = time_call("ours", operation, argument_ref, result_type);
        if (theirs <= 0 || ours < 0) {
            printf("%s: a call failed\n", operation);
            return;
        }
        ratios[i] = ours / theirs;
        ours_total += ours;
        theirs_total += theirs;
    }
    std::sort(ratios, ratios + PAIRS);
    printf("%s: ours %.1f ms, lua-cjson %.1f ms (means); ours / lua-cjson, median of %d alternating pairs: %.3f "
           "(from %.3f to %.3f); target at most %.2f: %s\n",
           operation, 1000 * ours_total / PAIRS, 1000 * theirs_total / PAIRS, PAIRS, ratios[PAIRS / 2], ratios[0],
           ratios[PAIRS - 1], target, ratios[PAIRS / 2] <= target ? "met" : "MISSED");
}

bool write_document(const char* path)
{
    std::string document = bench::make_json_document();
    FILE* file = fopen(path, "wb");
    if (!file) {
        perror(path);
        return false;
    }
    bool ok = fwrite(document.data(), 1, document.size(), file) == document.size();
    ok = fclose(file) == 0 && ok;
    if (!ok) {
        perror(path);
    }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && !strcmp(argv[1], "--write-document")) {
        return write_document(argv[2]) ? 0 : 1;
    }
    // A run of chosen benchmarks (for a profile, say) leaves out the ratios; --ratios gives only them.
    bool filtered = false;
    bool ratios_only = argc == 2 && !strcmp(argv[1], "--ratios");
    for (int i = 1; i < argc; i++) {
        filtered = filtered || !strncmp(argv[i], "--benchmark_filter", 18);
    }
    if (ratios_only) {
        argc = 1;
    }
    logger_initialize(LOG_WARNING, nullptr);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (!set_up()) {
        return 1;
    }
    printf("document: %zu bytes; lua-cjson %s\n", fixture().document.size(),
           fixture().has_cjson ? "loaded" : "not found (Debian package lua-cjson)");
    fflush(stdout);
    if (!ratios_only) {
        benchmark::RunSpecifiedBenchmarks();
        fflush(stdout);
    }
    if (!filtered) {
        report_ratio("decode", 1.5);
        report_ratio("encode", 2.0);
        fflush(stdout);
    }
    benchmark::Shutdown();
    return 0;
}
