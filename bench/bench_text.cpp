// The cost of text layouts: a script laying out and drawing a paragraph against a program in C
// doing the same through Pango (bench/peers/pango_peer.c), side by side in one run; the first
// layout of a run, fonts set up included; and the program's start without any layout.
//
//   build/bench/bench_text
//
// Targets: a 300-word paragraph with some markup, wrapped to 600 px, set and drawn costs at
// most 1.2 times Pango from C; drawing it again unchanged costs at most 0.3 times a drawing
// after a change (Pango from C shown beside it); the first layout of a run adds at most 50 ms to
// the program's start to a window (the program loads Pango ahead, while the window opens, for
// a task whose scripts make layouts); a run that makes no layout loads none of Pango's
// libraries.
//
// Times are the thread's CPU time, but for the first layout (the wall time of a fresh process,
// as a participant waits for it) and the program's start. Before timing, both sides draw once
// and the pixels are compared, to show that they do the same work.
#include "bench/process_stats.h"
#include "bench/program_sandbox.h"
#include "cairo_binding/cairo_binding.h"
#include "platform/Application.h"
#include "platform/ApplicationLua.h"
#include "platform/TextLayoutLua.h"

#include "app/log.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <lua.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// The same numbers as bench/peers/pango_peer.c.
const int WIDTH = 640;
const int HEIGHT = 640;
const int MARGIN = 20;
const int WRAP_WIDTH = 600;
const char* const FONT = "DejaVu Sans 16px";
const int PAIRS = 15;
const int FIRST_LAYOUT_RUNS = 5;
const int PROGRAM_RUNS = 7;

// ---- The paragraph ------------------------------------------------------------------------

// 300 words of a task statement, a bold word every 17 and an italic one every 23.
std::string paragraph()
{
    static const char* const WORDS[] = {
        "the", "participant", "moves", "each", "picture", "into", "its", "frame", "before", "time",
        "runs", "out", "and", "then", "presses", "Submit", "to", "save", "all", "answers",
        "neighbouring", "regions", "must", "differ", "in", "colour", "while", "a", "clock", "counts",
    };
    const int word_count = sizeof WORDS / sizeof WORDS[0];
    std::string text;
    for (int i = 0; i < 300; i++) {
        const char* word = WORDS[(i * 7 + i / 3) % word_count];
        if (i % 17 == 5) {
            text += std::string("<b>") + word + "</b>";
        } else if (i % 23 == 11) {
            text += std::string("<i>") + word + "</i>";
        } else {
            text += word;
        }
        text += i % 41 == 40 ? ". " : " ";
    }
    return text;
}

// ---- The script side ----------------------------------------------------------------------

// The chunk gets the markup and returns the two jobs; each takes a context.
const char* const SCRIPT = R"(
local markup, font, width, margin = ...
local layout = application:create_text_layout()
layout:set_font(font)
layout:set_width(width)
layout:set_markup(markup)
local jobs = {}
function jobs.changed(cr)
    layout:set_markup(markup)
    layout:draw(cr, margin, margin)
end
function jobs.unchanged(cr)
    layout:draw(cr, margin, margin)
end
return jobs
)";

class ScriptSide {
public:
    ScriptSide() : m_application(0, nullptr)
    {
        L = luaL_newstate();
        luaL_openlibs(L);
        luaopen_cairo_binding(L);
        lua_setglobal(L, "Cairo");
        register_application_type(L);
        register_text_layout_type(L);
        lua_pop(L, 1);
        wrap_application(L, &m_application);
        lua_setglobal(L, "application");
    }
    ~ScriptSide() { lua_close(L); }
    ScriptSide(const ScriptSide&) = delete;
    ScriptSide& operator=(const ScriptSide&) = delete;

    // Runs the chunk, which makes the layout.
    void prepare()
    {
        if (luaL_loadstring(L, SCRIPT) != LUA_OK) {
            fail();
        }
        std::string markup = paragraph();
        lua_pushlstring(L, markup.data(), markup.size());
        lua_pushstring(L, FONT);
        lua_pushinteger(L, WRAP_WIDTH);
        lua_pushinteger(L, MARGIN);
        if (lua_pcall(L, 4, 1, 0) != LUA_OK) {
            fail();
        }
        m_jobs = luaL_ref(L, LUA_REGISTRYINDEX);
    }

    void run(const char* job, cairo_t* cr)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_jobs);
        lua_getfield(L, -1, job);
        cairo_binding_wrap_context(L, cr);
        if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
            fail();
        }
        lua_pop(L, 1);
        // The context objects of earlier runs go now, outside the timed work of later ones.
        lua_gc(L, LUA_GCSTEP, 0);
    }

private:
    [[noreturn]] void fail()
    {
        fprintf(stderr, "script failed: %s\n", lua_tostring(L, -1));
        exit(1);
    }

    Application m_application;
    lua_State* L;
    int m_jobs = LUA_NOREF;
};

struct Canvas {
    Canvas()
    {
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, WIDTH, HEIGHT);
        cr = cairo_create(surface);
    }
    ~Canvas()
    {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // Painted white; the text is drawn dark, as pango_peer does.
    void clear()
    {
        cairo_save(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.2);
    }

    std::string pixels()
    {
        cairo_surface_flush(surface);
        size_t size = size_t(cairo_image_surface_get_stride(surface)) * HEIGHT;
        return std::string(reinterpret_cast<const char*>(cairo_image_surface_get_data(surface)), size);
    }

    cairo_surface_t* surface;
    cairo_t* cr;
};

double time_script(ScriptSide& side, const char* job, Canvas& canvas)
{
    canvas.clear();
    double start = bench::thread_seconds();
    side.run(job, canvas.cr);
    cairo_surface_flush(canvas.surface);
    return bench::thread_seconds() - start;
}

// ---- The peer -----------------------------------------------------------------------------

class Peer {
public:
    explicit Peer(const std::string& markup_path)
    {
        int to_peer[2];
        int from_peer[2];
        if (pipe(to_peer) != 0 || pipe(from_peer) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(to_peer[0], STDIN_FILENO);
            dup2(from_peer[1], STDOUT_FILENO);
            close(to_peer[1]);
            close(from_peer[0]);
            execl(PANGO_PEER, PANGO_PEER, markup_path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(to_peer[0]);
        close(from_peer[1]);
        m_in = fdopen(to_peer[1], "w");
        m_out = fdopen(from_peer[0], "r");
    }
    ~Peer()
    {
        if (m_in) {
            fclose(m_in);
        }
        if (m_out) {
            fclose(m_out);
        }
        if (m_pid > 0) {
            waitpid(m_pid, nullptr, 0);
        }
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // The peer's answer to one command line.
    std::string ask(const std::string& command)
    {
        if (!m_in || !m_out) {
            return "";
        }
        fprintf(m_in, "%s\n", command.c_str());
        fflush(m_in);
        char line[256] = "";
        if (!fgets(line, sizeof line, m_out)) {
            return "";
        }
        line[strcspn(line, "\n")] = '\0';
        return line;
    }

    double time(const char* job) { return atof(ask(job).c_str()); }

private:
    pid_t m_pid = -1;
    FILE* m_in = nullptr;
    FILE* m_out = nullptr;
};

std::string read_whole(const std::string& path)
{
    std::string bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
        return bytes;
    }
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.append(chunk, n);
    }
    fclose(file);
    return bytes;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

const char* verdict(bool met)
{
    return met ? "met" : "MISSED";
}

// ---- Side by side -------------------------------------------------------------------------

bool compare_with_peer(const std::string& scratch)
{
    std::string markup_path = scratch + "/paragraph.txt";
    FILE* file = fopen(markup_path.c_str(), "wb");
    std::string markup = paragraph();
    if (!file || fwrite(markup.data(), 1, markup.size(), file) != markup.size() || fclose(file) != 0) {
        fprintf(stderr, "bench: cannot write %s\n", markup_path.c_str());
        return false;
    }
    ScriptSide script;
    script.prepare();
    Peer peer(markup_path);
    Canvas canvas;

    // Both sides draw once to load fonts and fill caches, then once more to compare.
    time_script(script, "changed", canvas);
    peer.time("changed");
    time_script(script, "changed", canvas);
    peer.time("changed");
    std::string pixels_path = scratch + "/peer.pixels";
    bool same = peer.ask("pixels " + pixels_path) == "ok" && read_whole(pixels_path) == canvas.pixels();
    printf("script and Pango from C draw the same pixels: %s\n", same ? "yes" : "NO");

    std::vector<double> ours_changed, theirs_changed, ours_unchanged, theirs_unchanged, ratios;
    for (int i = 0; i < PAIRS; i++) {
        ours_changed.push_back(time_script(script, "changed", canvas));
        theirs_changed.push_back(peer.time("changed"));
        ours_unchanged.push_back(time_script(script, "unchanged", canvas));
        theirs_unchanged.push_back(peer.time("unchanged"));
        ratios.push_back(ours_changed.back() / theirs_changed.back());
    }
    double ratio = median(ratios);
    printf("set and draw: script %.3f ms / Pango from C %.3f ms (medians), ratio median of %d alternating pairs: "
           "%.3f; target at most 1.2: %s\n",
           median(ours_changed) * 1e3, median(theirs_changed) * 1e3, PAIRS, ratio, verdict(ratio <= 1.2));
    double ours_again = median(ours_unchanged) / median(ours_changed);
    double theirs_again = median(theirs_unchanged) / median(theirs_changed);
    printf("drawn again unchanged over set and drawn: script %.3f (%.3f ms), Pango from C %.3f (%.3f ms); "
           "target at most 0.3: %s\n",
           ours_again, median(ours_unchanged) * 1e3, theirs_again, median(theirs_unchanged) * 1e3,
           verdict(ours_again <= 0.3));
    return same;
}

// ---- The first layout ---------------------------------------------------------------------

double wall_seconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// In a fresh child: the wall and CPU time of the first layout made and drawn by a script,
// Pango's loading and the font set-up included.
bool time_first_layout(double* wall, double* cpu)
{
    int channel[2];
    if (pipe(channel) != 0) {
        return false;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        ScriptSide* side = new ScriptSide;
        Canvas canvas;
        canvas.clear();
        double times[2];
        double wall_start = wall_seconds();
        double cpu_start = bench::thread_seconds();
        side->prepare(); // the chunk makes the first layout
        side->run("unchanged", canvas.cr);
        times[0] = wall_seconds() - wall_start;
        times[1] = bench::thread_seconds() - cpu_start;
        ssize_t written = write(channel[1], times, sizeof times);
        _exit(written == sizeof times ? 0 : 1);
    }
    close(channel[1]);
    double times[2] = {0, 0};
    bool ok = read(channel[0], times, sizeof times) == sizeof times;
    close(channel[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    *wall = times[0];
    *cpu = times[1];
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void report_first_layout()
{
    std::vector<double> walls, cpus;
    for (int i = 0; i < FIRST_LAYOUT_RUNS; i++) {
        double wall = 0, cpu = 0;
        if (!time_first_layout(&wall, &cpu)) {
            printf("first layout: the child failed\n");
            return;
        }
        walls.push_back(wall);
        cpus.push_back(cpu);
    }
    // Without the program's loading ahead: what the first layout costs when nothing of Pango
    // is there yet (most of it loading its libraries and reading fontconfig's configuration).
    printf("first layout with nothing loaded ahead, Pango and fonts set up at the call: %.1f ms wall, %.1f ms "
           "CPU (medians of %d fresh processes)\n",
           median(walls) * 1e3, median(cpus) * 1e3, FIRST_LAYOUT_RUNS);
}

// ---- The program without and with a layout ------------------------------------------------

// The init script: a window, one frame drawn (with a layout in the "layout" mode) and the end.
// Without a layout the script does not name the call at all, as a task that makes no layout.
std::string program_script(bool with_layout)
{
    std::string layout_lines = with_layout ? R"(
        cr:set_source_rgb(1, 1, 1)
        application:create_text_layout("A statement of a task"):draw(cr, 120, 120))"
                                           : "";
    return R"(
function setup()
    application:create_window_size(800, 600)
    application:get_window():set_draw_func(function(cr)
        cr:set_source_rgb(0.2, 0.3, 0.5)
        cr:rectangle(100, 100, 300, 200)
        cr:fill())" +
           layout_lines + R"(
        application:invoke_idle(function() application:stop() end)
    end)
end
)";
}

struct program_run_t {
    double wall = 0;
    double cpu = 0;
    double peak_mib = 0;
};

bool run_program(const bench::ProgramSandbox& sandbox, const char* mode, program_run_t* run)
{
    double start = wall_seconds();
    pid_t pid = sandbox.start({"demo", mode});
    int status = 0;
    rusage usage = {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return false;
    }
    run->wall = wall_seconds() - start;
    run->cpu = bench::ProgramSandbox::cpu_seconds_of(usage);
    run->peak_mib = usage.ru_maxrss / 1024.0;
    return true;
}

// The libraries the program's loader maps at start, as ldd lists them.
std::string start_libraries(const bench::ProgramSandbox& sandbox)
{
    std::string command = "LD_TRACE_LOADED_OBJECTS=1 '" + sandbox.program() + "'";
    FILE* listing = popen(command.c_str(), "r");
    std::string text;
    char line[512];
    while (listing && fgets(line, sizeof line, listing)) {
        text += line;
    }
    if (listing) {
        pclose(listing);
    }
    return text;
}

// The program's runs with the script of `mode` in its archive; false when it cannot run.
bool run_program_mode(const bench::ProgramSandbox& sandbox, const char* mode, program_run_t* medians)
{
    std::string script = program_script(strcmp(mode, "layout") == 0);
    VFS store(nullptr);
    if (!store.set_file_data("Tavrel_Demo_main.lua", script.data(), script.size(), nullptr) ||
        !sandbox.write_archive("data_demo.bin", store)) {
        printf("program runs: cannot write the archive\n");
        return false;
    }
    std::vector<double> walls, cpus, peaks;
    for (int i = 0; i < PROGRAM_RUNS; i++) {
        program_run_t run;
        if (!run_program(sandbox, mode, &run)) {
            printf("program runs: the program failed (%s)\n", mode);
            return false;
        }
        walls.push_back(run.wall);
        cpus.push_back(run.cpu);
        peaks.push_back(run.peak_mib);
    }
    medians->wall = median(walls);
    medians->cpu = median(cpus);
    medians->peak_mib = median(peaks);
    printf("start to a window and exit, %s: %.1f ms wall, %.1f ms CPU, peak memory %.1f MiB (medians of %d "
           "runs)\n",
           strcmp(mode, "plain") == 0 ? "no layout" : "one layout", medians->wall * 1e3, medians->cpu * 1e3,
           medians->peak_mib, PROGRAM_RUNS);
    return true;
}

void report_program()
{
    bench::ProgramSandbox sandbox;
    if (!sandbox.ok()) {
        printf("program runs: cannot prepare the program\n");
        return;
    }
    std::string libraries = start_libraries(sandbox);
    bool clean = libraries.find("libpango") == std::string::npos && libraries.find("libglib") == std::string::npos &&
                 libraries.find("libharfbuzz") == std::string::npos;
    printf("libraries the program loads at start: %zu, Pango, GLib or HarfBuzz among them: %s; target none: %s\n",
           size_t(std::count(libraries.begin(), libraries.end(), '\n')), clean ? "none" : "YES", verdict(clean));
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    program_run_t plain, layout;
    if (!run_program_mode(sandbox, "plain", &plain) || !run_program_mode(sandbox, "layout", &layout)) {
        return;
    }
    // What a task's first layout adds to its start, where the program has loaded Pango ahead
    // while the task's window opened.
    double added = layout.wall - plain.wall;
    printf("first layout of a run in the program (one layout minus no layout, wall): %.1f ms; target at most "
           "50 ms: %s\n",
           added * 1e3, verdict(added <= 0.050));
}

// ---- Google Benchmark cases ---------------------------------------------------------------

void BM_script_text(benchmark::State& state, const char* job)
{
    static ScriptSide* side = nullptr;
    if (!side) {
        side = new ScriptSide;
        side->prepare();
    }
    Canvas canvas;
    for (auto _ : state) {
        state.PauseTiming();
        canvas.clear();
        state.ResumeTiming();
        side->run(job, canvas.cr);
        cairo_surface_flush(canvas.surface);
    }
}

} // namespace

int main(int argc, char** argv)
{
    logger_initialize(LOG_WARNING, nullptr);
    // Before anything loads Pango in this process.
    report_first_layout();
    char scratch[] = "/tmp/tavrel-bench-text-XXXXXX";
    if (!mkdtemp(scratch)) {
        fprintf(stderr, "bench: cannot make a scratch directory\n");
        return 1;
    }
    benchmark::RegisterBenchmark("BM_script_text/changed", BM_script_text, "changed")
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime();
    benchmark::RegisterBenchmark("BM_script_text/unchanged", BM_script_text, "unchanged")
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    bool same = compare_with_peer(scratch);
    report_program();
    std::string remove = std::string("rm -rf '") + scratch + "'";
    if (system(remove.c_str()) != 0) {
        fprintf(stderr, "bench: cannot remove %s\n", scratch);
    }
    return same ? 0 : 1;
}
