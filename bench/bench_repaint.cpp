// Cost of repainting the window: a full 1920 x 1080 repaint (clear, upload, present) against
// a memcpy of the same frame bytes, the cost of each of the repaint's passes over the frame, a
// repaint of a few scattered dirty rectangles, and the heap allocations of steady-state
// invalidation and repaint. Prints the ratios and the counts after the table.
//
//   build/bench/bench_repaint
//   xvfb-run -s "-screen 0 1920x1080x24" env SDL_VIDEODRIVER=x11 build/bench/bench_repaint
//
// SDL's dummy video driver is used unless SDL_VIDEODRIVER says otherwise. As in the program,
// the window's frame buffer is X11's shared memory unless SDL_FRAMEBUFFER_ACCELERATION=1 asks
// for SDL's GL texture frame buffer.
#include "app/log.h"
#include "app/startup.h"
#include "bench/process_stats.h"
#include "platform/Window.h"
#include "platform/WindowResource.h"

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

// The presentation of a typical pass: eight scattered dirty rectangles repainted.
void BM_scattered_repaint(benchmark::State& state)
{
    Window* window = frame_window();
    int pass = 1;
    for (auto _ : state) {
        invalidate_scattered(window, pass++);
        window->draw();
    }
}
BENCHMARK(BM_scattered_repaint)->Unit(benchmark::kMillisecond);

// ---- Ratios: medians of alternating runs ----------------------------------------------------

const int PAIRS = 21;

// The process's CPU time, all its threads (a GL frame buffer renders on threads of its own):
// on a shared machine it varies far less than the time on the wall. An X server's share of
// presenting is not in it; the wall time is printed beside it.
double now_seconds()
{
    struct timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double wall_seconds()
{
    return double(SDL_GetPerformanceCounter()) / double(SDL_GetPerformanceFrequency());
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A memcpy of one frame's bytes, the unit every figure below is given in.
class FrameCopy {
public:
    FrameCopy() : m_src(FRAME_BYTES, 0x5a), m_dst(FRAME_BYTES, 0) {}

    double seconds()
    {
        double start = now_seconds();
        memcpy(m_dst.data(), m_src.data(), FRAME_BYTES);
        benchmark::DoNotOptimize(m_dst.data());
        benchmark::ClobberMemory();
        return now_seconds() - start;
    }

private:
    std::vector<uint8_t> m_src;
    std::vector<uint8_t> m_dst;
};

struct ratio_t {
    double ratio;       // median of the pairs' ratios of CPU time
    double low, high;   // their range
    double seconds;     // median CPU time of the work
    double copy_seconds;
    double wall_seconds; // median wall time of the work
};

// Runs `work` and a frame copy alternately, PAIRS times after one warm-up of each, so that a
// change of load on the machine weighs on both sides alike.
template <typename Work>
ratio_t ratio_to_copy(FrameCopy& copy, Work work)
{
    copy.seconds();
    work();
    std::vector<double> ratios, times, copies, walls;
    for (int i = 0; i < PAIRS; i++) {
        double copy_seconds = copy.seconds();
        double wall_start = wall_seconds();
        double seconds = work();
        walls.push_back(wall_seconds() - wall_start);
        ratios.push_back(seconds / copy_seconds);
        times.push_back(seconds);
        copies.push_back(copy_seconds);
    }
    std::sort(ratios.begin(), ratios.end());
    return ratio_t{ratios[PAIRS / 2], ratios.front(), ratios.back(), median(times), median(copies), median(walls)};
}

template <typename Action>
double timed(Action action)
{
    double start = now_seconds();
    action();
    return now_seconds() - start;
}

void print_ratio(const char* what, const ratio_t& r)
{
    printf("  %-46s %6.2f ms CPU %6.2f ms wall  %5.2f x memcpy (from %.2f to %.2f)\n", what, r.seconds * 1e3,
           r.wall_seconds * 1e3, r.ratio, r.low, r.high);
}

// The passes of a full repaint over the window's own frame buffer, one at a time, as the
// paint context makes them.
void report_passes(FrameCopy& copy, const WindowResource* resource)
{
    SDL_Surface* surface = resource->surface();
    SDL_Rect all = {0, 0, surface->w, surface->h};
    ratio_t clear = ratio_to_copy(copy, [&] {
        return timed([&] {
            cairo_surface_t* target = cairo_image_surface_create_for_data(
                static_cast<unsigned char*>(surface->pixels), CAIRO_FORMAT_RGB24, surface->w, surface->h,
                surface->pitch);
            cairo_t* cr = cairo_create(target);
            cairo_rectangle(cr, all.x, all.y, all.w, all.h);
            cairo_clip(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_paint(cr);
            cairo_destroy(cr);
            cairo_surface_flush(target);
            cairo_surface_destroy(target);
        });
    });
    ratio_t upload = ratio_to_copy(copy, [&] {
        return timed([&] { SDL_UpdateTexture(resource->texture(), &all, surface->pixels, surface->pitch); });
    });
    // The renderer queues the copy; flushing the queue makes it, so that the present after it
    // is timed alone.
    ratio_t copy_out = ratio_to_copy(copy, [&] {
        return timed([&] {
            SDL_RenderCopy(resource->renderer(), resource->texture(), nullptr, nullptr);
            SDL_RenderFlush(resource->renderer());
        });
    });
    ratio_t present = ratio_to_copy(copy, [&] {
        SDL_RenderCopy(resource->renderer(), resource->texture(), nullptr, nullptr);
        SDL_RenderFlush(resource->renderer());
        return timed([&] { SDL_RenderPresent(resource->renderer()); });
    });
    printf("passes over the frame of a full repaint, each alone (median of %d alternating runs):\n", PAIRS);
    print_ratio("1 clear to black (cairo paint)", clear);
    print_ratio("2 upload to the texture (SDL_UpdateTexture)", upload);
    print_ratio("3 texture to window surface (SDL_RenderCopy)", copy_out);
    print_ratio("4 present (SDL_RenderPresent)", present);
}

void report_ratios()
{
    Window* window = frame_window();
    FrameCopy copy;
    printf("\nvideo driver %s, SDL_FRAMEBUFFER_ACCELERATION %s\n", SDL_GetCurrentVideoDriver(),
           SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION) ? SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION) : "unset");
    ratio_t full = ratio_to_copy(copy, [&] {
        return timed([&] {
            window->invalidate();
            window->draw();
        });
    });
    int pass = 1;
    ratio_t scattered = ratio_to_copy(copy, [&] {
        return timed([&] {
            invalidate_scattered(window, pass++);
            window->draw();
        });
    });
    printf("memcpy of one %d x %d frame (%zu bytes): %.2f ms CPU (median)\n", FRAME_WIDTH, FRAME_HEIGHT, FRAME_BYTES,
           full.copy_seconds * 1e3);
    print_ratio("full repaint", full);
    printf("  full repaint / memcpy, median of %d alternating runs: %.2f; target at most 2.00: %s\n", PAIRS, full.ratio,
           full.ratio <= 2.0 ? "met" : "MISSED");
    print_ratio("repaint of 8 scattered dirty rectangles", scattered);
    report_passes(copy, window->resource());
}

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
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    logger_initialize(LOG_WARNING, nullptr);
    if (!platform_init()) {
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary();
    report_ratios();
    delete frame_window();
    SDL_Quit();
    return 0;
}
