// Unpacking a base archive: the envelope's one-shot inflate plus the archive load into a new
// store, against plain zlib inflating the same stream. Targets: at most 1.1 times zlib's time,
// and a peak of memory below compressed size + 2 x uncompressed size.
//
//   build/bench/bench_unpack
//
// Times are the thread's CPU time per iteration. After the benchmarks it prints the time ratio
// (median of alternating runs) and the memory peak measured in a forked child.
#include "bench/archive_content.h"
#include "bench/process_stats.h"

#include "platform/Buffer.h"
#include "platform/VFS.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

const size_t ARCHIVE_DATA_BYTES = 64u << 20;
const int ITERATIONS = 8;

struct Archive {
    Buffer envelope;
    size_t uncompressed_size = 0;
    size_t file_count = 0;
};

const Archive& archive()
{
    static Archive* built = nullptr;
    if (built) {
        return *built;
    }
    built = new Archive;
    VFS store(nullptr);
    if (!bench::fill_mixed_store(store, ARCHIVE_DATA_BYTES, &built->file_count)) {
        fprintf(stderr, "could not build the archive\n");
        exit(1);
    }
    store.save_to_buffer(built->envelope);
    built->uncompressed_size = built->envelope.size();
    if (!built->envelope.compress()) {
        fprintf(stderr, "could not compress the archive\n");
        exit(1);
    }
    return *built;
}

// ---- Timing ------------------------------------------------------------------------------

// Plain zlib into a fresh block, as a reader without the envelope and the store would do.
// Negative when inflating fails.
double time_zlib(const Archive& a)
{
    double start = bench::thread_seconds();
    uint8_t* out = static_cast<uint8_t*>(malloc(a.uncompressed_size));
    uLongf produced = a.uncompressed_size;
    int result = out ? uncompress(out, &produced, a.envelope.data() + 4, a.envelope.size() - 4) : Z_MEM_ERROR;
    double seconds = bench::thread_seconds() - start;
    free(out);
    return result == Z_OK && produced == a.uncompressed_size ? seconds : -1;
}

// The envelope alone, to show how the whole unpack's time divides.
double time_envelope(const Archive& a)
{
    Buffer buffer;
    if (!buffer.set_data(a.envelope.data(), a.envelope.size())) {
        return -1;
    }
    double start = bench::thread_seconds();
    bool ok = buffer.uncompress();
    double seconds = bench::thread_seconds() - start;
    return ok && buffer.size() == a.uncompressed_size ? seconds : -1;
}

// What start-up does with the archive it has read: unpack the envelope, load a new store.
double time_unpack(const Archive& a)
{
    Buffer buffer;
    if (!buffer.set_data(a.envelope.data(), a.envelope.size())) {
        return -1;
    }
    double start = bench::thread_seconds();
    VFS* store = new VFS(nullptr);
    bool ok = buffer.uncompress() && store->load_from_buffer(buffer);
    double seconds = bench::thread_seconds() - start;
    ok = ok && store->file_count() == a.file_count;
    delete store;
    return ok ? seconds : -1;
}

void run_timed(benchmark::State& state, double (*timed)(const Archive&))
{
    const Archive& a = archive();
    for (auto _ : state) {
        double seconds = timed(a);
        if (seconds < 0) {
            state.SkipWithError("could not unpack the archive");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.uncompressed_size));
}

void BM_zlib_uncompress(benchmark::State& state)
{
    run_timed(state, time_zlib);
}

void BM_envelope_uncompress(benchmark::State& state)
{
    run_timed(state, time_envelope);
}

void BM_envelope_unpack(benchmark::State& state)
{
    run_timed(state, time_unpack);
}

BENCHMARK(BM_zlib_uncompress)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_envelope_uncompress)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_envelope_unpack)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);

// The target compares the unpack with zlib under the same conditions: the two alternate, and
// the median of the pairs' ratios is reported, so that a change of load between two separate
// benchmark runs does not decide the result.
void report_time_ratio()
{
    const Archive& a = archive();
    const int PAIRS = 9;
    double ratios[PAIRS];
    for (int i = 0; i < PAIRS; i++) {
        double zlib = time_zlib(a);
        double unpack = time_unpack(a);
        if (zlib <= 0 || unpack < 0) {
            printf("time: could not unpack the archive\n");
            return;
        }
        ratios[i] = unpack / zlib;
    }
    std::sort(ratios, ratios + PAIRS);
    double median = ratios[PAIRS / 2];
    printf("time: unpack / zlib, median of %d alternating pairs: %.3f (from %.3f to %.3f); "
           "target at most 1.10: %s\n",
           PAIRS, median, ratios[0], ratios[PAIRS - 1], median <= 1.10 ? "met" : "MISSED");
}

// ---- Memory ------------------------------------------------------------------------------

struct memory_result_t {
    bool ok;
    size_t extra_peak;
};

// In the child: holds the compressed archive as start-up does, then measures how far the
// resident size rises above that while unpacking.
memory_result_t measure_in_child(const Archive& a)
{
    memory_result_t result = {false, 0};
    Buffer buffer;
    if (!buffer.set_data(a.envelope.data(), a.envelope.size())) {
        return result;
    }
    size_t baseline = bench::status_bytes("VmRSS:");
    // Restarts the peak at the current resident size; without it the peak still starts at the
    // resident size of the fork, which the baseline already covers.
    FILE* clear_refs = fopen("/proc/self/clear_refs", "w");
    if (clear_refs) {
        fputs("5", clear_refs);
        fclose(clear_refs);
    }
    VFS* store = new VFS(nullptr);
    result.ok = buffer.uncompress() && store->load_from_buffer(buffer);
    size_t peak = bench::status_bytes("VmHWM:");
    delete store;
    result.extra_peak = peak > baseline ? peak - baseline : 0;
    return result;
}

void report_memory()
{
    const Archive& a = archive();
    int fds[2];
    if (pipe(fds) != 0) {
        return;
    }
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        memory_result_t result = measure_in_child(a);
        ssize_t written = write(fds[1], &result, sizeof result);
        _exit(written == static_cast<ssize_t>(sizeof result) ? 0 : 1);
    }
    close(fds[1]);
    memory_result_t result = {false, 0};
    bool received = child > 0 && read(fds[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    close(fds[0]);
    if (child > 0) {
        waitpid(child, nullptr, 0);
    }
    if (!received || !result.ok) {
        printf("memory: could not measure the unpacking\n");
        return;
    }
    const double MIB = 1024.0 * 1024.0;
    double compressed = a.envelope.size() / MIB;
    double peak = compressed + result.extra_peak / MIB;
    double bound = compressed + 2 * (a.uncompressed_size / MIB);
    printf("memory: peak %.1f MiB (compressed %.1f MiB held + %.1f MiB while unpacking); "
           "bound compressed + 2 x uncompressed = %.1f MiB: %s\n",
           peak, compressed, result.extra_peak / MIB, bound, peak < bound ? "met" : "EXCEEDED");
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    const Archive& a = archive();
    printf("archive: %zu files, %.1f MiB, compressed to %.1f MiB\n", a.file_count,
           a.uncompressed_size / 1048576.0, a.envelope.size() / 1048576.0);
    fflush(stdout);
    benchmark::RunSpecifiedBenchmarks();
    fflush(stdout);
    report_time_ratio();
    report_memory();
    fflush(stdout);
    benchmark::Shutdown();
    return 0;
}
