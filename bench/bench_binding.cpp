// The cost of drawing through the script binding: a Lua script calling the Cairo module
// against C calling cairo directly, the same calls with the same numbers on the same kind of
// image surface. Targets: 10,000 filled rectangles (position, size, fill) at most 1.3 times
// C's time; 1,000 show_text shown for information.
//
//   build/bench/bench_binding
//   build/bench/bench_binding --pixels-only [job]   (the pixel comparison alone, of every job or
//       of one: for a profiler such as valgrind --tool=callgrind, whose instruction counts a
//       shared machine cannot skew)
//
// Times are the thread's CPU time. Before the benchmarks both sides draw once onto cleared
// surfaces and the pixels are compared, to show that they do the same work. After the
// benchmarks it prints the ratios, ours over C's, as the median of alternating runs.
#include "bench/archive_content.h"
#include "bench/process_stats.h"
#include "cairo_binding/cairo_binding.h"

#include "app/log.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int SURFACE_WIDTH = 1024;
const int SURFACE_HEIGHT = 768;
const int RECTANGLES = 10000;
const int TEXTS = 1000;
const int PAIRS = 15;

// ---- The work, as numbers both sides read -------------------------------------------------

// Whole-pixel rectangles of 2 to 40 pixels anywhere on the surface, in a few colours: the
// boxes, cells and markers of a task's screen.
struct rectangles_t {
    std::vector<double> x, y, width, height, red, green, blue;
};

// Short labels at whole-pixel positions.
struct texts_t {
    std::vector<double> x, y;
    std::vector<std::string> text;
};

const rectangles_t& rectangles()
{
    static rectangles_t data;
    if (data.x.empty()) {
        bench::Random rng{0x6a09e667f3bcc908ull};
        for (int i = 0; i < RECTANGLES; i++) {
            data.x.push_back(double(rng.below(SURFACE_WIDTH - 40)));
            data.y.push_back(double(rng.below(SURFACE_HEIGHT - 40)));
            data.width.push_back(double(2 + rng.below(39)));
            data.height.push_back(double(2 + rng.below(39)));
            data.red.push_back(double(rng.below(5)) / 4);
            data.green.push_back(double(rng.below(5)) / 4);
            data.blue.push_back(double(rng.below(5)) / 4);
        }
    }
    return data;
}

const texts_t& texts()
{
    static texts_t data;
    if (data.x.empty()) {
        bench::Random rng{0xbb67ae8584caa73bull};
        for (int i = 0; i < TEXTS; i++) {
            data.x.push_back(double(rng.below(SURFACE_WIDTH - 120)));
            data.y.push_back(double(20 + rng.below(SURFACE_HEIGHT - 40)));
            data.text.push_back("Score " + std::to_string(rng.below(100000)));
        }
    }
    return data;
}

// ---- C calling cairo ----------------------------------------------------------------------

void c_rectangles(cairo_t* cr)
{
    const rectangles_t& r = rectangles();
    cairo_set_source_rgb(cr, 0.9, 0.6, 0.1);
    for (int i = 0; i < RECTANGLES; i++) {
        cairo_rectangle(cr, r.x[i], r.y[i], r.width[i], r.height[i]);
        cairo_fill(cr);
    }
}

void c_coloured_rectangles(cairo_t* cr)
{
    const rectangles_t& r = rectangles();
    for (int i = 0; i < RECTANGLES; i++) {
        cairo_set_source_rgb(cr, r.red[i], r.green[i], r.blue[i]);
        cairo_rectangle(cr, r.x[i], r.y[i], r.width[i], r.height[i]);
        cairo_fill(cr);
    }
}

void c_texts(cairo_t* cr)
{
    const texts_t& t = texts();
    cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 14);
    cairo_set_source_rgb(cr, 1, 1, 1);
    for (int i = 0; i < TEXTS; i++) {
        cairo_move_to(cr, t.x[i], t.y[i]);
        cairo_show_text(cr, t.text[i].c_str());
    }
}

// ---- A script calling the binding ---------------------------------------------------------

// The chunk gets the arrays and returns one drawing function per job; each takes a context.
const char* const SCRIPT = R"(
local x, y, w, h, red, green, blue, tx, ty, text = ...
local jobs = {}

function jobs.rectangles(cr)
    cr:set_source_rgb(0.9, 0.6, 0.1)
    for i = 1, #x do
        cr:rectangle(x[i], y[i], w[i], h[i])
        cr:fill()
    end
end

function jobs.coloured_rectangles(cr)
    for i = 1, #x do
        cr:set_source_rgb(red[i], green[i], blue[i])
        cr:rectangle(x[i], y[i], w[i], h[i])
        cr:fill()
    end
end

function jobs.texts(cr)
    cr:select_font_face("sans", "normal", "normal")
    cr:set_font_size(14)
    cr:set_source_rgb(1, 1, 1)
    for i = 1, #tx do
        cr:move_to(tx[i], ty[i])
        cr:show_text(text[i])
    end
end

return jobs
)";

void push_numbers(lua_State* L, const std::vector<double>& values)
{
    lua_createtable(L, int(values.size()), 0);
    for (size_t i = 0; i < values.size(); i++) {
        lua_pushnumber(L, values[i]);
        lua_rawseti(L, -2, int(i + 1));
    }
}

void push_strings(lua_State* L, const std::vector<std::string>& values)
{
    lua_createtable(L, int(values.size()), 0);
    for (size_t i = 0; i < values.size(); i++) {
        lua_pushlstring(L, values[i].data(), values[i].size());
        lua_rawseti(L, -2, int(i + 1));
    }
}

// One Lua state with the Cairo module and the jobs table in the registry.
class ScriptSide {
public:
    ScriptSide()
    {
        L = luaL_newstate();
        luaL_openlibs(L);
        luaopen_cairo_binding(L);
        lua_setglobal(L, "Cairo");
        if (luaL_loadstring(L, SCRIPT) != LUA_OK) {
            fail();
        }
        const rectangles_t& r = rectangles();
        for (const std::vector<double>* values : {&r.x, &r.y, &r.width, &r.height, &r.red, &r.green, &r.blue}) {
            push_numbers(L, *values);
        }
        push_numbers(L, texts().x);
        push_numbers(L, texts().y);
        push_strings(L, texts().text);
        if (lua_pcall(L, 10, 1, 0) != LUA_OK) {
            fail();
        }
        m_jobs = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    ~ScriptSide() { lua_close(L); }
    ScriptSide(const ScriptSide&) = delete;
    ScriptSide& operator=(const ScriptSide&) = delete;

    // Calls the job with a context object over `cr`, as the window hands one to a script.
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

    lua_State* L;
    int m_jobs = LUA_NOREF;
};

ScriptSide& script_side()
{
    static ScriptSide side;
    return side;
}

// ---- Surfaces and timing ------------------------------------------------------------------

// The window's frame buffer format, cleared to black as a repaint clears it.
struct Canvas {
    Canvas()
    {
        surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, SURFACE_WIDTH, SURFACE_HEIGHT);
        cr = cairo_create(surface);
    }
    ~Canvas()
    {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    void clear()
    {
        cairo_save(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }

    bool same_pixels(const Canvas& other)
    {
        cairo_surface_flush(surface);
        cairo_surface_flush(other.surface);
        const unsigned char* a = cairo_image_surface_get_data(surface);
        const unsigned char* b = cairo_image_surface_get_data(other.surface);
        int stride = cairo_image_surface_get_stride(surface);
        for (int row = 0; row < SURFACE_HEIGHT; row++) {
            // The top byte of an RGB24 pixel carries nothing; compare the colour bytes.
            for (int column = 0; column < SURFACE_WIDTH; column++) {
                if (memcmp(a + row * stride + column * 4, b + row * stride + column * 4, 3) != 0) {
                    return false;
                }
            }
        }
        return true;
    }

    cairo_surface_t* surface;
    cairo_t* cr;
};

struct job_t {
    const char* name;
    void (*c_side)(cairo_t*);
    double target; // 0: for information
};

const job_t JOBS[] = {
    {"rectangles", c_rectangles, 1.3},
    {"coloured_rectangles", c_coloured_rectangles, 0},
    {"texts", c_texts, 0},
};

double time_c(const job_t& job, Canvas& canvas)
{
    canvas.clear();
    cairo_save(canvas.cr);
    double start = bench::thread_seconds();
    job.c_side(canvas.cr);
    cairo_surface_flush(canvas.surface);
    double seconds = bench::thread_seconds() - start;
    cairo_restore(canvas.cr);
    return seconds;
}

double time_script(const job_t& job, Canvas& canvas)
{
    canvas.clear();
    cairo_save(canvas.cr);
    double start = bench::thread_seconds();
    script_side().run(job.name, canvas.cr);
    cairo_surface_flush(canvas.surface);
    double seconds = bench::thread_seconds() - start;
    cairo_restore(canvas.cr);
    return seconds;
}

// The drawings whose pixels are compared, apart so that a profiler shows their cost alone.
[[gnu::noinline]] void compared_c_drawing(const job_t& job, Canvas& canvas)
{
    time_c(job, canvas);
}

[[gnu::noinline]] void compared_script_drawing(const job_t& job, Canvas& canvas)
{
    time_script(job, canvas);
}

// Each side draws onto a cleared surface of its own, once to load fonts and fill caches and
// once more to compare; the pixels must agree.
bool check_same_pixels(const job_t& job)
{
    Canvas ours;
    Canvas theirs;
    time_c(job, theirs);
    time_script(job, ours);
    compared_c_drawing(job, theirs);
    compared_script_drawing(job, ours);
    bool same = ours.same_pixels(theirs);
    printf("%s: script and C draw the same pixels: %s\n", job.name, same ? "yes" : "NO");
    return same;
}

void report_ratio(const job_t& job)
{
    Canvas canvas;
    time_c(job, canvas); // warm-up: fonts, glyph caches
    time_script(job, canvas);
    std::vector<double> ratios, ours, theirs;
    for (int i = 0; i < PAIRS; i++) {
        double c_seconds = time_c(job, canvas);
        double script_seconds = time_script(job, canvas);
        theirs.push_back(c_seconds);
        ours.push_back(script_seconds);
        ratios.push_back(script_seconds / c_seconds);
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    printf("%s: binding %.2f ms / C cairo %.2f ms (medians), ratio median of %d alternating pairs: %.3f "
           "(from %.3f to %.3f)",
           job.name, ours[PAIRS / 2] * 1e3, theirs[PAIRS / 2] * 1e3, PAIRS, ratios[PAIRS / 2], ratios[0],
           ratios[PAIRS - 1]);
    if (job.target > 0) {
        printf("; target at most %.2f: %s", job.target, ratios[PAIRS / 2] <= job.target ? "met" : "MISSED");
    }
    printf("\n");
}

// ---- Google Benchmark cases ---------------------------------------------------------------

void BM_binding(benchmark::State& state, const job_t* job)
{
    Canvas canvas;
    for (auto _ : state) {
        state.PauseTiming();
        canvas.clear();
        state.ResumeTiming();
        script_side().run(job->name, canvas.cr);
        cairo_surface_flush(canvas.surface);
    }
}

void BM_cairo(benchmark::State& state, const job_t* job)
{
    Canvas canvas;
    for (auto _ : state) {
        state.PauseTiming();
        canvas.clear();
        state.ResumeTiming();
        cairo_save(canvas.cr);
        job->c_side(canvas.cr);
        cairo_surface_flush(canvas.surface);
        cairo_restore(canvas.cr);
    }
}

void register_benchmarks()
{
    for (const job_t& job : JOBS) {
        benchmark::RegisterBenchmark((std::string("BM_binding/") + job.name).c_str(), BM_binding, &job)
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime();
        benchmark::RegisterBenchmark((std::string("BM_cairo/") + job.name).c_str(), BM_cairo, &job)
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime();
    }
}

} // namespace

int main(int argc, char** argv)
{
    logger_initialize(LOG_WARNING, nullptr);
    bool pixels_only = argc > 1 && strcmp(argv[1], "--pixels-only") == 0;
    const char* only_job = pixels_only && argc > 2 ? argv[2] : nullptr;
    bool same = true;
    for (const job_t& job : JOBS) {
        if (!only_job || strcmp(only_job, job.name) == 0) {
            same = check_same_pixels(job) && same;
        }
    }
    if (pixels_only) {
        return same ? 0 : 1;
    }
    register_benchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (const job_t& job : JOBS) {
        report_ratio(job);
    }
    return same ? 0 : 1;
}
