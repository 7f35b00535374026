// What an idle program costs: an 800x600 window with nothing to animate or repaint. Target:
// under 2 % of one core, since every pass that does not repaint sleeps for the rest of its
// period.
//
//   build/bench/bench_idle
//
// BM_idle_main_loop runs the real Application and Window in the bench for a few seconds (the
// first repaint included) until a timer posts a quit request. Its counters: cpu_pct = process
// CPU time (user + system, all threads) / wall time in percent of one core; passes/s = passes
// of the main loop per second; sleep_ms/pass = the mean sleep the loop asked for; frame_ms =
// the last pass's own duration (main-loop statistics).
// BM_idle_program runs a copy of the program whose init script only opens the window, and
// measures its CPU time from outside once it has started (cpu_pct as above; exit_code after
// the SIGTERM that ends it, 0 when SDL turned it into a quit request).
// Headless under SDL's dummy video driver unless SDL_VIDEODRIVER says otherwise. The last
// lines compare the worst runs with the target.
#include "bench/program_sandbox.h"

#include "app/log.h"
#include "platform/Application.h"
#include "platform/VFS.h"

#include <benchmark/benchmark.h>
#include <SDL.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

const Uint32 IDLE_MS = 3000;
const double TARGET_CPU_PERCENT = 2.0;

// ---- Seeing the passes -------------------------------------------------------------------

// The loop keeps no pass count, so the bench counts the SDL calls every pass makes: one poll
// that finds the queue empty ends each drain, and each sleeping pass calls SDL_Delay once.
// Only the main thread calls them (SDL's own threads use its internal entry points).
struct loop_counters_t {
    long empty_polls;
    long sleep_ms;
};

loop_counters_t g_counters;

template <typename Function>
Function real_sdl_function(const char* name)
{
    void* symbol = dlsym(RTLD_NEXT, name);
    if (!symbol) {
        fprintf(stderr, "bench_idle: cannot find %s in SDL\n", name);
        abort();
    }
    return reinterpret_cast<Function>(symbol);
}

} // namespace

// Defined in the executable, these take the place of SDL's exports for the main loop's calls
// and forward to them.
extern "C" int SDL_PollEvent(SDL_Event* event)
{
    typedef int (*poll_t)(SDL_Event*);
    static poll_t real_poll = real_sdl_function<poll_t>("SDL_PollEvent");
    int got = real_poll(event);
    if (!got) {
        g_counters.empty_polls++;
    }
    return got;
}

extern "C" void SDL_Delay(Uint32 ms)
{
    typedef void (*delay_t)(Uint32);
    static delay_t real_delay = real_sdl_function<delay_t>("SDL_Delay");
    g_counters.sleep_ms += ms;
    real_delay(ms);
}

namespace {

// ---- One idle run ------------------------------------------------------------------------

struct idle_result_t {
    double wall_seconds;
    double cpu_seconds;
    loop_counters_t counters;
    double last_frame_ms;
};

double process_cpu_seconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return bench::ProgramSandbox::cpu_seconds_of(usage);
}

// As the window's close button does: with the default close callback the loop ends after the
// pass that sees it.
Uint32 push_quit(Uint32, void*)
{
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    return 0;
}

// The loop's own work only: the application and its window exist before the clock starts and
// are destroyed after it stops.
bool run_idle_loop(Uint32 idle_ms, idle_result_t* result)
{
    Application* app = new Application(0, nullptr);
    bool ok = app->create_window_size(800, 600);
    SDL_TimerID quit_timer = ok ? SDL_AddTimer(idle_ms, push_quit, nullptr) : 0;
    if (ok && quit_timer != 0) {
        g_counters = loop_counters_t();
        double cpu_start = process_cpu_seconds();
        auto wall_start = std::chrono::steady_clock::now();
        app->main_loop();
        result->wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        result->cpu_seconds = process_cpu_seconds() - cpu_start;
        result->counters = g_counters;
        result->last_frame_ms = g_perf_stats().frame_time_ms;
    } else {
        fprintf(stderr, "bench_idle: %s\n", SDL_GetError());
        ok = false;
    }
    delete app;
    return ok;
}

double g_worst_cpu_percent = -1;
double g_passes_per_second = 0;

void BM_idle_main_loop(benchmark::State& state)
{
    idle_result_t result = {};
    for (auto _ : state) {
        if (!run_idle_loop(IDLE_MS, &result)) {
            state.SkipWithError("could not run the idle loop");
            return;
        }
        state.SetIterationTime(result.wall_seconds);
    }
    double cpu_percent = 100.0 * result.cpu_seconds / result.wall_seconds;
    double passes = static_cast<double>(result.counters.empty_polls);
    state.counters["cpu_pct"] = cpu_percent;
    state.counters["passes/s"] = passes / result.wall_seconds;
    state.counters["sleep_ms/pass"] = passes > 0 ? result.counters.sleep_ms / passes : 0.0;
    state.counters["frame_ms"] = result.last_frame_ms;
    if (cpu_percent > g_worst_cpu_percent) {
        g_worst_cpu_percent = cpu_percent;
        g_passes_per_second = passes / result.wall_seconds;
    }
}

BENCHMARK(BM_idle_main_loop)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- The real program --------------------------------------------------------------------

const char* const IDLE_INIT_SCRIPT = "function setup() application:create_window_size(800, 600) end\n";
const int SETTLE_MS = 1000;

bench::ProgramSandbox* g_sandbox = nullptr;
double g_program_cpu_percent = -1;

bool prepare_sandbox(bench::ProgramSandbox& sandbox)
{
    VFS store(nullptr);
    return sandbox.ok() && store.append_file("Tavrel_Demo_main.lua", IDLE_INIT_SCRIPT, strlen(IDLE_INIT_SCRIPT)) &&
           sandbox.write_archive("data_demo.bin", store);
}

// CPU time process `pid` has used so far, summed over its threads, from the scheduler's
// nanosecond counts (the tick-based counts are too coarse for a few seconds of a mostly
// sleeping program); negative when they cannot be read.
double cpu_seconds_of_process(pid_t pid)
{
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
    if (error) {
        return -1;
    }
    double seconds = 0;
    int threads = 0;
    for (const auto& task : tasks) {
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long run_ns = 0;
        if (schedstat >> run_ns) {
            seconds += run_ns / 1e9;
            threads++;
        }
    }
    return threads > 0 ? seconds : -1;
}

struct program_result_t {
    double wall_seconds;
    double cpu_seconds;
    int exit_code;
};

// Lets the program get past start-up and its first repaint, watches it for `idle_ms`, then
// ends it with SIGTERM, which SDL turns into a quit request.
bool watch_idle_program(const bench::ProgramSandbox& sandbox, Uint32 idle_ms, program_result_t* result)
{
    pid_t pid = sandbox.start({});
    if (pid <= 0) {
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(SETTLE_MS));
    double cpu_start = cpu_seconds_of_process(pid);
    auto wall_start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(idle_ms));
    double cpu_end = cpu_seconds_of_process(pid);
    result->wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    result->cpu_seconds = cpu_end - cpu_start;
    kill(pid, SIGTERM);
    result->exit_code = bench::ProgramSandbox::wait_for(pid, nullptr);
    if (cpu_start < 0 || cpu_end < 0) {
        fprintf(stderr, "bench_idle: cannot read the program's CPU time (it may have ended early)\n");
        return false;
    }
    return true;
}

// The packed program with an init script that only opens the window; measured from outside
// after its start-up, so the counter is its steady idle cost.
void BM_idle_program(benchmark::State& state)
{
    program_result_t result = {};
    for (auto _ : state) {
        if (!g_sandbox || !watch_idle_program(*g_sandbox, IDLE_MS, &result)) {
            state.SkipWithError("could not run the program");
            return;
        }
        state.SetIterationTime(result.wall_seconds);
    }
    double cpu_percent = 100.0 * result.cpu_seconds / result.wall_seconds;
    state.counters["cpu_pct"] = cpu_percent;
    state.counters["exit_code"] = result.exit_code;
    g_program_cpu_percent = std::max(g_program_cpu_percent, cpu_percent);
}

BENCHMARK(BM_idle_program)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void report(const char* what, double cpu_percent, const char* detail)
{
    printf("%s: %.2f %% of one core%s; target < %.0f %%: %s\n", what, cpu_percent, detail, TARGET_CPU_PERCENT,
           cpu_percent < TARGET_CPU_PERCENT ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    logger_initialize(LOG_INFO, nullptr);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) {
        fprintf(stderr, "bench_idle: cannot start SDL: %s\n", SDL_GetError());
        return 1;
    }
    g_sandbox = new bench::ProgramSandbox;
    if (!prepare_sandbox(*g_sandbox)) {
        fprintf(stderr, "bench_idle: cannot prepare the program's directory\n");
        delete g_sandbox;
        g_sandbox = nullptr;
    }
    printf("video driver: %s; idle for %.1f s per run\n", SDL_GetCurrentVideoDriver(), IDLE_MS / 1000.0);
    fflush(stdout);
    benchmark::RunSpecifiedBenchmarks();
    fflush(stdout);
    if (g_worst_cpu_percent >= 0) {
        char detail[64];
        snprintf(detail, sizeof detail, " at %.1f passes/s (worst run)", g_passes_per_second);
        report("idle CPU, main loop in process", g_worst_cpu_percent, detail);
    }
    if (g_program_cpu_percent >= 0) {
        report("idle CPU, real program", g_program_cpu_percent, " (worst run, after start-up)");
    }
    fflush(stdout);
    delete g_sandbox;
    SDL_Quit();
    benchmark::Shutdown();
    return 0;
}
