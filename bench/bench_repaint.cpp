// Cost of repainting the window: a full 1920 x 1080 repaint (clear, upload, present) against
// a memcpy of the same frame bytes, and the heap allocations of steady-state invalidation
// and repaint. Runs under SDL's dummy video driver; prints the ratio and the counts.
#include "app/log.h"
#include "platform/Window.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

// ---- Allocation counter ---------------------------------------------------------------------

// Counts every malloc, calloc and realloc of the process, SDL's and cairo's included, by
// taking the place of glibc's entry points. A sanitizer brings its own allocator, so the
// count is only kept in plain builds.
#if defined(__SANITIZE_ADDRESS__)
#define TAVREL_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVREL_COUNT_MALLOC 0
#endif
#endif
#ifndef TAVREL_COUNT_MALLOC
#define TAVREL_COUNT_MALLOC 1
#endif

namespace {
unsigned long g_allocations = 0;
}

#if TAVREL_COUNT_MALLOC
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);

void* malloc(size_t size)
{
    __atomic_add_fetch(&g_allocations, 1, __ATOMIC_RELAXED);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    __atomic_add_fetch(&g_allocations, 1, __ATOMIC_RELAXED);
    return __libc_calloc(count, size);
}

void* realloc(void* ptr, size_t size)
{
    __atomic_add_fetch(&g_allocations, 1, __ATOMIC_RELAXED);
    return __libc_realloc(ptr, size);
}
}
#endif

namespace {

unsigned long allocations()
{
    return __atomic_load_n(&g_allocations, __ATOMIC_RELAXED);
}

const int FRAME_WIDTH = 1920;
const int FRAME_HEIGHT = 1080;
const size_t FRAME_BYTES = size_t(FRAME_WIDTH) * FRAME_HEIGHT * 4;

// One window for all runs; made on first use, after SDL has started.
Window* frame_window()
{
    static Window* window = nullptr;
    if (!window) {
        window = Window::create_size(FRAME_WIDTH, FRAME_HEIGHT);
        if (!window || window->width() != FRAME_WIDTH || window->height() != FRAME_HEIGHT ||
            window->resource()->render_width() != FRAME_WIDTH) {
            fprintf(stderr, "cannot make a %d x %d window\n", FRAME_WIDTH, FRAME_HEIGHT);
            exit(1);
        }
        // The repaint itself clears the dirty areas; the script draws nothing here.
        window->set_draw_callback([](void*, cairo_t*) {}, nullptr);
        window->draw();
    }
    return window;
}

void BM_memcpy_frame(benchmark::State& state)
{
    std::vector<uint8_t> src(FRAME_BYTES, 0x5a);
    std::vector<uint8_t> dst(FRAME_BYTES, 0);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), FRAME_BYTES);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(FRAME_BYTES));
}
BENCHMARK(BM_memcpy_frame)->Unit(benchmark::kMillisecond);

void BM_full_repaint(benchmark::State& state)
{
    Window* window = frame_window();
    for (auto _ : state) {
        window->invalidate();
        window->draw();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(FRAME_BYTES));
}
BENCHMARK(BM_full_repaint)->Unit(benchmark::kMillisecond);

// Both measured in each iteration, back to back, and the fastest of each kept: other work on
// the machine slows single iterations but hardly ever the best one, so the ratio stays fair.
void BM_repaint_to_memcpy_ratio(benchmark::State& state)
{
    Window* window = frame_window();
    std::vector<uint8_t> src(FRAME_BYTES, 0x5a);
    std::vector<uint8_t> dst(FRAME_BYTES, 0);
    double frequency = double(SDL_GetPerformanceFrequency());
    double best_copy = 1e30;
    double best_repaint = 1e30;
    for (auto _ : state) {
        Uint64 t0 = SDL_GetPerformanceCounter();
        memcpy(dst.data(), src.data(), FRAME_BYTES);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        Uint64 t1 = SDL_GetPerformanceCounter();
        window->invalidate();
        window->draw();
        Uint64 t2 = SDL_GetPerformanceCounter();
        best_copy = std::min(best_copy, double(t1 - t0) / frequency);
        best_repaint = std::min(best_repaint, double(t2 - t1) / frequency);
    }
    state.counters["memcpy_ms"] = best_copy * 1000.0;
    state.counters["repaint_ms"] = best_repaint * 1000.0;
    state.counters["ratio"] = best_repaint / best_copy;
}
BENCHMARK(BM_repaint_to_memcpy_ratio)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A pass of a typical task: a few scattered invalidations, some of them merging.
void invalidate_scattered(Window* window, int pass)
{
    for (int i = 0; i < 8; i++) {
        int x = (pass * 37 + i * 211) % (FRAME_WIDTH - 100);
        int y = (pass * 53 + i * 127) % (FRAME_HEIGHT - 100);
        window->invalidate_rect(x, y, 80 + i, 60 + i);
    }
}

// Allocations per pass, counted apart for the invalidations and for the repaint.
void BM_steady_state_allocations(benchmark::State& state)
{
    Window* window = frame_window();
    invalidate_scattered(window, 0); // warm-up: grows what grows once
    window->draw();
    unsigned long invalidation_allocs = 0;
    unsigned long repaint_allocs = 0;
    int pass = 1;
    for (auto _ : state) {
        unsigned long before = allocations();
        invalidate_scattered(window, pass++);
        unsigned long between = allocations();
        window->draw();
        invalidation_allocs += between - before;
        repaint_allocs += allocations() - between;
    }
    state.counters["invalidate_allocs"] = double(invalidation_allocs) / double(state.iterations());
    state.counters["repaint_allocs"] = double(repaint_allocs) / double(state.iterations());
}
BENCHMARK(BM_steady_state_allocations)->Unit(benchmark::kMicrosecond);

// Collects the counters that the summary after the table prints.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            for (const auto& counter : run.counters) {
                m_counters[counter.first] = counter.second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_summary() const
    {
        if (has("ratio")) {
            printf("full %d x %d repaint / memcpy of %zu bytes (best of each): %.2f ms / %.2f ms = %.2f "
                   "(target <= 2.00)\n",
                   FRAME_WIDTH, FRAME_HEIGHT, FRAME_BYTES, value("repaint_ms"), value("memcpy_ms"), value("ratio"));
        }
        if (!has("repaint_allocs")) {
            return;
        }
        if (TAVREL_COUNT_MALLOC) {
            printf("heap allocations per steady-state pass: %.2f by 8 invalidations (target 0), %.2f by the "
                   "repaint (cairo's surface, path and clip)\n",
                   value("invalidate_allocs"), value("repaint_allocs"));
        } else {
            printf("heap allocations: not counted in a sanitizer build\n");
        }
    }

private:
    bool has(const char* name) const { return m_counters.count(name) != 0; }
    double value(const char* name) const { return m_counters.at(name); }

    std::map<std::string, double> m_counters;
};

} // namespace

int main(int argc, char** argv)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    logger_initialize(LOG_WARNING, nullptr);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary();
    delete frame_window();
    SDL_Quit();
    return 0;
}
