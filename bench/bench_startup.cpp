// Start-up with a large archive: from exec until setup() has returned, the program should cost
// at most 1.2 times unpacking its archive alone. The archive holds 64 MiB of mixed content and
// an init script whose setup() opens no window, so the program ends right after setup() and a
// run's length is start-up plus shutdown.
//
//   build/bench/bench_startup
//
// BM_program_vs_unpack pairs two timings per iteration: the program from spawn to exit, run from
// a scratch directory with a copy of it, and what start-up does with the archive (read the
// file, uncompress, load the store) inside the bench. Its counters: unpack_ms (median), ratio
// (median of the pairs' wall-time ratios, the figure the target is stated in) and cpu_ratio
// (best program CPU time over best unpack CPU time, steadier on a busy machine).
// BM_program_tiny_archive times the program with a one-file archive: the fixed cost of a run
// (exec, libraries, SDL, Lua, exit). SDL uses its dummy video driver unless SDL_VIDEODRIVER
// says otherwise.
#include "bench/archive_content.h"
#include "bench/program_sandbox.h"

#include "platform/Buffer.h"
#include "platform/VFS.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const size_t ARCHIVE_DATA_BYTES = 64u << 20;
const int ITERATIONS = 10;
const double TARGET_RATIO = 1.2;
const char* const ARCHIVE_NAME = "data_demo.bin";
const char* const INIT_SCRIPT_NAME = "Tavrel_Demo_main.lua";
const char* const INIT_SCRIPT = "function setup() end\n";

// ---- Archive content ---------------------------------------------------------------------

// The mixed content, then the init script.
bool fill_large_store(VFS& store)
{
    size_t file_count = 0;
    return bench::fill_mixed_store(store, ARCHIVE_DATA_BYTES, &file_count) &&
           store.append_file(INIT_SCRIPT_NAME, INIT_SCRIPT, strlen(INIT_SCRIPT));
}

// ---- Sandboxes ---------------------------------------------------------------------------

struct sandbox_info_t {
    size_t file_count;
    size_t data_bytes;
};

bench::ProgramSandbox* g_large_sandbox = nullptr;
bench::ProgramSandbox* g_tiny_sandbox = nullptr;
sandbox_info_t g_large_info;
sandbox_info_t g_tiny_info;

// The large archive takes seconds to compress: both sandboxes are made once, before the runs.
bool prepare_sandbox(bench::ProgramSandbox& sandbox, bool large, sandbox_info_t* info)
{
    VFS store(nullptr);
    bool filled = large ? fill_large_store(store)
                        : store.append_file(INIT_SCRIPT_NAME, INIT_SCRIPT, strlen(INIT_SCRIPT));
    if (!sandbox.ok() || !filled || !sandbox.write_archive(ARCHIVE_NAME, store)) {
        fprintf(stderr, "bench_startup: cannot prepare the %s archive\n", large ? "large" : "tiny");
        return false;
    }
    info->file_count = store.file_count();
    info->data_bytes = store.data_size();
    return true;
}

// ---- Timing ------------------------------------------------------------------------------

struct run_time_t {
    double wall;
    double cpu; // user + system, all threads
};

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double own_cpu_seconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return bench::ProgramSandbox::cpu_seconds_of(usage);
}

// One run of the program from spawn to exit; false unless it ended with exit code 0.
bool run_program(const bench::ProgramSandbox& sandbox, run_time_t* time)
{
    auto start = std::chrono::steady_clock::now();
    pid_t pid = sandbox.start({});
    int exit_code = pid > 0 ? bench::ProgramSandbox::wait_for(pid, &time->cpu) : -1;
    time->wall = seconds_since(start);
    return exit_code == 0;
}

// Start-up's own steps on the same file. The buffer is released inside the timed part, as
// start-up releases it once the store is loaded; the store's release belongs to shutdown.
bool run_unpack(const std::string& archive_path, run_time_t* time)
{
    VFS* store = new VFS(nullptr);
    double cpu_start = own_cpu_seconds();
    auto start = std::chrono::steady_clock::now();
    bool ok;
    {
        Buffer buffer;
        ok = buffer.read_from_file(archive_path.c_str()) && buffer.uncompress() && store->load_from_buffer(buffer);
    }
    time->wall = seconds_since(start);
    time->cpu = own_cpu_seconds() - cpu_start;
    ok = ok && store->file_count() == g_large_info.file_count;
    delete store;
    return ok;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double minimum(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

struct paired_result_t {
    std::vector<double> ratios; // program / unpack, by wall time, one per pair
    std::vector<double> program_wall;
    std::vector<double> unpack_wall;
    std::vector<double> program_cpu;
    std::vector<double> unpack_cpu;
};

paired_result_t g_paired;
std::vector<double> g_tiny_wall;
std::vector<double> g_tiny_cpu;

// Each iteration times the unpack and the program back to back, in alternating order, so
// that both halves of a pair meet the same load on a shared machine; the ratio is taken per
// pair. The iteration's time is the program's.
void BM_program_vs_unpack(benchmark::State& state)
{
    std::string archive_path = g_large_sandbox->path(ARCHIVE_NAME);
    paired_result_t result;
    for (auto _ : state) {
        run_time_t program = {0, 0};
        run_time_t unpack = {0, 0};
        bool program_first = result.ratios.size() % 2 == 1;
        bool ok = program_first ? run_program(*g_large_sandbox, &program) && run_unpack(archive_path, &unpack)
                                : run_unpack(archive_path, &unpack) && run_program(*g_large_sandbox, &program);
        if (!ok) {
            state.SkipWithError("the program failed or the archive could not be unpacked");
            return;
        }
        state.SetIterationTime(program.wall);
        result.ratios.push_back(program.wall / unpack.wall);
        result.program_wall.push_back(program.wall);
        result.unpack_wall.push_back(unpack.wall);
        result.program_cpu.push_back(program.cpu);
        result.unpack_cpu.push_back(unpack.cpu);
    }
    state.counters["unpack_ms"] = 1000 * median(result.unpack_wall);
    state.counters["ratio"] = median(result.ratios);
    state.counters["cpu_ratio"] = minimum(result.program_cpu) / minimum(result.unpack_cpu);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_large_info.data_bytes));
    g_paired = result;
}

void BM_program_tiny_archive(benchmark::State& state)
{
    g_tiny_wall.clear();
    g_tiny_cpu.clear();
    for (auto _ : state) {
        run_time_t program = {0, 0};
        if (!run_program(*g_tiny_sandbox, &program)) {
            state.SkipWithError("the program did not end with exit code 0");
            return;
        }
        state.SetIterationTime(program.wall);
        g_tiny_wall.push_back(program.wall);
        g_tiny_cpu.push_back(program.cpu);
    }
    state.counters["cpu_ms"] = 1000 * median(g_tiny_cpu);
}

BENCHMARK(BM_program_vs_unpack)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_program_tiny_archive)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);

void report()
{
    const paired_result_t& p = g_paired;
    if (p.ratios.empty()) {
        return;
    }
    double ratio = median(p.ratios);
    printf("startup/unpack ratio: %.3f (median of %zu pairs; target <= %.1f): %s\n", ratio, p.ratios.size(),
           TARGET_RATIO, ratio <= TARGET_RATIO ? "met" : "MISSED");
    printf("  best runs: program %.1f ms / unpack %.1f ms = %.3f by wall time; %.1f ms / %.1f ms = %.3f by CPU time\n",
           1000 * minimum(p.program_wall), 1000 * minimum(p.unpack_wall),
           minimum(p.program_wall) / minimum(p.unpack_wall), 1000 * minimum(p.program_cpu),
           1000 * minimum(p.unpack_cpu), minimum(p.program_cpu) / minimum(p.unpack_cpu));
    if (!g_tiny_wall.empty()) {
        printf("  fixed cost of a run (tiny archive, best): %.1f ms wall, %.1f ms CPU\n", 1000 * minimum(g_tiny_wall),
               1000 * minimum(g_tiny_cpu));
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    g_large_sandbox = new bench::ProgramSandbox;
    g_tiny_sandbox = new bench::ProgramSandbox;
    bool prepared = prepare_sandbox(*g_large_sandbox, true, &g_large_info) &&
                    prepare_sandbox(*g_tiny_sandbox, false, &g_tiny_info);
    if (prepared) {
        std::error_code error;
        uintmax_t archive_bytes = std::filesystem::file_size(g_large_sandbox->path(ARCHIVE_NAME), error);
        printf("archive: %zu files, %.1f MiB of data, %.1f MiB on disk; video driver %s\n", g_large_info.file_count,
               g_large_info.data_bytes / 1048576.0, error ? 0.0 : archive_bytes / 1048576.0,
               getenv("SDL_VIDEODRIVER"));
        fflush(stdout);
        benchmark::RunSpecifiedBenchmarks();
        fflush(stdout);
        report();
        fflush(stdout);
    }
    delete g_tiny_sandbox;
    delete g_large_sandbox;
    benchmark::Shutdown();
    return prepared ? 0 : 1;
}
