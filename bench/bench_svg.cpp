// SVG images: parsing and drawing a large drawing (thousands of paths, like a map or an icon
// sheet) against librsvg parsing and drawing the same text onto the same kind of cairo surface.
// Target: loading and drawing at most 0.5 times librsvg's time. Also hit tests per second on a
// shape of 100 cubic segments (target: over a million).
//
//   build/bench/bench_svg
//
// Times are the thread's CPU time per iteration. After the benchmarks it prints the time ratios
// of parsing, drawing and both (median of alternating runs), and the floor of any drawing
// through cairo: cairo alone replaying our drawing, recorded once.
#include "bench/archive_content.h"
#include "bench/process_stats.h"
#include "platform/SVGImage.h"
#include "platform/SVGParser.h"
#include "platform/SVGShape.h"

#include "app/log.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace {

const int REGIONS = 4000;  // paths in the generated map
const int ITERATIONS = 8;

void append_number(std::string& out, double value)
{
    char text[32];
    snprintf(text, sizeof text, "%.2f", value);
    out += text;
}

// One region: an outline of lines, curves and arcs around a centre, relative and absolute.
void append_region(bench::Random& rng, std::string& out, int index)
{
    double cx = rng.between(20, 1980), cy = rng.between(20, 1480);
    out += "<path id=\"region" + std::to_string(index) + "\" class=\"c" + std::to_string(index % 12) + "\" d=\"M";
    append_number(out, cx + 15);
    out += ",";
    append_number(out, cy);
    const int STEPS = 24;
    for (int step = 1; step <= STEPS; step++) {
        double angle = 2 * 3.14159265358979 * step / STEPS;
        double radius = rng.between(8, 16);
        double x = cx + radius * cos(angle), y = cy + radius * sin(angle);
        switch (step % 4) {
        case 0:
            out += " L";
            break;
        case 1:
            out += " Q";
            append_number(out, x + rng.between(-3, 3));
            out += " ";
            append_number(out, y + rng.between(-3, 3));
            out += " ";
            break;
        case 2:
            out += " C";
            append_number(out, x + rng.between(-3, 3));
            out += ",";
            append_number(out, y + rng.between(-3, 3));
            out += " ";
            append_number(out, x + rng.between(-3, 3));
            out += ",";
            append_number(out, y + rng.between(-3, 3));
            out += " ";
            break;
        case 3:
            out += " A4 3 15 0 1 ";
            break;
        }
        append_number(out, x);
        out += " ";
        append_number(out, y);
    }
    out += "z\"/>\n";
}

const std::string& large_drawing()
{
    static std::string* text = nullptr;
    if (text) {
        return *text;
    }
    text = new std::string;
    std::string& out = *text;
    out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2000\" height=\"1500\" viewBox=\"0 0 2000 1500\">\n"
          "<style>\n";
    for (int c = 0; c < 12; c++) {
        char rule[96];
        snprintf(rule, sizeof rule, ".c%d { fill: #%02x%02x%02x; stroke: #333; stroke-width: 0.5 }\n", c, 40 + 17 * c,
                 200 - 11 * c, 90 + 13 * c);
        out += rule;
    }
    out += "</style>\n<defs><linearGradient id=\"sea\" x2=\"0\" y2=\"1\"><stop offset=\"0\" stop-color=\"#9cf\"/>"
           "<stop offset=\"1\" stop-color=\"#36c\"/></linearGradient></defs>\n"
           "<rect width=\"2000\" height=\"1500\" fill=\"url(#sea)\"/>\n";
    bench::Random rng = {0x5eed5eed12345ull};
    for (int group = 0; group < REGIONS / 100; group++) {
        out += "<g id=\"province" + std::to_string(group) + "\" transform=\"translate(" + std::to_string(group % 3) +
               " " + std::to_string(group % 5) + ")\">\n";
        for (int i = 0; i < 100; i++) {
            append_region(rng, out, group * 100 + i);
        }
        out += "</g>\n";
    }
    out += "</svg>\n";
    return out;
}

// Negative when parsing fails.
double time_parse_ours(const std::string& text)
{
    double start = bench::thread_seconds();
    svg_image_t* image = svg_parse(text.c_str(), "px", 96, "bench.svg");
    bool ok = image && image->shapes;
    svg_delete(image);
    double seconds = bench::thread_seconds() - start;
    return ok ? seconds : -1;
}

double time_parse_librsvg(const std::string& text)
{
    double start = bench::thread_seconds();
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &error);
    if (handle) {
        g_object_unref(handle);
    }
    g_clear_error(&error);
    double seconds = bench::thread_seconds() - start;
    return handle ? seconds : -1;
}

void run_timed(benchmark::State& state, double (*timed)(const std::string&))
{
    const std::string& text = large_drawing();
    for (auto _ : state) {
        double seconds = timed(text);
        if (seconds < 0) {
            state.SkipWithError("could not parse the drawing");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_parse_ours(benchmark::State& state)
{
    run_timed(state, time_parse_ours);
}

void BM_parse_librsvg(benchmark::State& state)
{
    run_timed(state, time_parse_librsvg);
}

BENCHMARK(BM_parse_ours)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_librsvg)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);

// ---- Drawing --------------------------------------------------------------------------------

// The drawing parsed once by each side, and one ARGB32 surface of its size that both draw on.
struct draw_fixture_t {
    SVGImage* image = nullptr;
    RsvgHandle* handle = nullptr;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
};

// Built on first use and kept until the process ends; null members when a side cannot parse.
draw_fixture_t& draw_fixture(const std::string& text)
{
    static draw_fixture_t* fixture = nullptr;
    if (fixture) {
        return *fixture;
    }
    fixture = new draw_fixture_t;
    svg_image_t* parsed = svg_parse(text.c_str(), "px", 96, "bench.svg");
    if (parsed) {
        fixture->image = new SVGImage(parsed);
    }
    GError* error = nullptr;
    fixture->handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &error);
    g_clear_error(&error);
    int width = fixture->image ? static_cast<int>(std::ceil(fixture->image->width())) : 1;
    int height = fixture->image ? static_cast<int>(std::ceil(fixture->image->height())) : 1;
    fixture->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    fixture->cr = cairo_create(fixture->surface);
    return *fixture;
}

void clear(cairo_t* cr)
{
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
}

// Each draw starts from a cleared surface and a context in cairo's default state, and ends
// when the pixels are written.
double time_draw_ours(const std::string& text)
{
    draw_fixture_t& fixture = draw_fixture(text);
    if (!fixture.image) {
        return -1;
    }
    clear(fixture.cr);
    cairo_save(fixture.cr);
    double start = bench::thread_seconds();
    fixture.image->draw(fixture.cr);
    cairo_surface_flush(fixture.surface);
    double seconds = bench::thread_seconds() - start;
    cairo_restore(fixture.cr);
    return seconds;
}

double time_draw_librsvg(const std::string& text)
{
    draw_fixture_t& fixture = draw_fixture(text);
    if (!fixture.handle) {
        return -1;
    }
    clear(fixture.cr);
    const RsvgRectangle viewport = {0, 0, static_cast<double>(cairo_image_surface_get_width(fixture.surface)),
                                    static_cast<double>(cairo_image_surface_get_height(fixture.surface))};
    double start = bench::thread_seconds();
    GError* error = nullptr;
    bool ok = rsvg_handle_render_document(fixture.handle, fixture.cr, &viewport, &error);
    cairo_surface_flush(fixture.surface);
    double seconds = bench::thread_seconds() - start;
    g_clear_error(&error);
    return ok ? seconds : -1;
}

// The floor of any drawing through cairo: cairo alone replaying the fills and strokes of our
// drawing, recorded once, with their paths already in its own form.
double time_draw_replay(const std::string& text)
{
    draw_fixture_t& fixture = draw_fixture(text);
    if (!fixture.image) {
        return -1;
    }
    static cairo_surface_t* recording = nullptr;
    if (!recording) {
        recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
        cairo_t* recorder = cairo_create(recording);
        fixture.image->draw(recorder);
        cairo_destroy(recorder);
    }
    clear(fixture.cr);
    double start = bench::thread_seconds();
    cairo_surface_t* target = cairo_get_target(fixture.cr);
    cairo_t* cr = cairo_create(target);
    cairo_set_source_surface(cr, recording, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(fixture.surface);
    return bench::thread_seconds() - start;
}

// Loading and drawing: the parse of a fresh copy plus one draw.
double time_load_and_draw_ours(const std::string& text)
{
    double parse = time_parse_ours(text);
    double draw = time_draw_ours(text);
    return parse < 0 || draw < 0 ? -1 : parse + draw;
}

double time_load_and_draw_librsvg(const std::string& text)
{
    double parse = time_parse_librsvg(text);
    double draw = time_draw_librsvg(text);
    return parse < 0 || draw < 0 ? -1 : parse + draw;
}

void BM_draw_ours(benchmark::State& state)
{
    run_timed(state, time_draw_ours);
}

void BM_draw_librsvg(benchmark::State& state)
{
    run_timed(state, time_draw_librsvg);
}

BENCHMARK(BM_draw_ours)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_draw_librsvg)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
// ---- Hit testing ----------------------------------------------------------------------------

const int HIT_SEGMENTS = 100;

// A closed wavy ring of HIT_SEGMENTS cubic segments around (200, 200).
std::string generate_ring_svg()
{
    std::string d;
    char buffer[256];
    auto radius = [](double angle) { return 150 + 40 * std::sin(angle * 7); };
    for (int i = 0; i <= HIT_SEGMENTS; i++) {
        double a0 = 2 * M_PI * i / HIT_SEGMENTS;
        double r0 = radius(a0);
        if (i == 0) {
            snprintf(buffer, sizeof buffer, "M%.3f %.3f", 200 + r0 * std::cos(a0), 200 + r0 * std::sin(a0));
            d += buffer;
            continue;
        }
        double a_prev = 2 * M_PI * (i - 1) / HIT_SEGMENTS;
        double r_prev = radius(a_prev);
        snprintf(buffer, sizeof buffer, " C%.3f %.3f %.3f %.3f %.3f %.3f", 200 + (r_prev + 30) * std::cos(a_prev + 0.01),
                 200 + (r_prev + 30) * std::sin(a_prev + 0.01), 200 + (r0 - 30) * std::cos(a0 - 0.01),
                 200 + (r0 - 30) * std::sin(a0 - 0.01), 200 + r0 * std::cos(a0), 200 + r0 * std::sin(a0));
        d += buffer;
    }
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"400\"><path d=\"" + d +
           "Z\" fill=\"#080\"/></svg>";
}

// Points spread over the bounds of `shape`, where the gate lets every test through to the
// segments.
std::vector<std::pair<float, float>> points_over_bounds(const SVGShape& shape)
{
    float min_x, min_y, max_x, max_y;
    shape.get_bounds(&min_x, &min_y, &max_x, &max_y);
    std::vector<std::pair<float, float>> points;
    unsigned int seed = 12345;
    for (int i = 0; i < 4096; i++) {
        seed = seed * 1103515245u + 12345u;
        float u = float((seed >> 8) & 0xFFFF) / 65535.0f;
        seed = seed * 1103515245u + 12345u;
        float v = float((seed >> 8) & 0xFFFF) / 65535.0f;
        points.push_back({min_x + u * (max_x - min_x), min_y + v * (max_y - min_y)});
    }
    return points;
}

// The ring, parsed once and kept until the process ends; null when it cannot be parsed.
SVGImage* ring_image()
{
    static SVGImage* image = nullptr;
    if (!image) {
        svg_image_t* parsed = svg_parse(generate_ring_svg().c_str(), "px", 96, "ring.svg");
        if (parsed && parsed->shapes) {
            image = new SVGImage(parsed);
        } else {
            svg_delete(parsed);
        }
    }
    return image;
}

void BM_svg_hit_test_100_segments(benchmark::State& state)
{
    SVGImage* image = ring_image();
    if (!image) {
        state.SkipWithError("our parser refused the ring");
        return;
    }
    SVGShape shape = image->shapes().get();
    std::vector<std::pair<float, float>> points = points_over_bounds(shape);
    size_t hits = 0;
    size_t tests = 0;
    for (auto _ : state) {
        for (const auto& point : points) {
            hits += shape.hit_test(point.first, point.second);
        }
        tests += points.size();
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(int64_t(tests));
    state.counters["segments"] = (shape.paths().get().npts() - 1) / 3;
    state.counters["hit_share"] = tests ? double(hits) / double(tests) : 0;
}
BENCHMARK(BM_svg_hit_test_100_segments);

// Ours and librsvg alternate, and the median of the pairs' ratios is reported, so that a change
// of load between two separate benchmark runs does not decide the result. A target of 0 means
// the ratio is shown for information.
void report_ratio(const char* what, double (*ours)(const std::string&), double (*theirs)(const std::string&),
                  double target)
{
    const std::string& text = large_drawing();
    const int PAIRS = 9;
    double ratios[PAIRS];
    for (int i = 0; i < PAIRS; i++) {
        double their_seconds = theirs(text);
        double our_seconds = ours(text);
        if (their_seconds <= 0 || our_seconds < 0) {
            printf("%s: could not parse the drawing\n", what);
            return;
        }
        ratios[i] = our_seconds / their_seconds;
    }
    std::sort(ratios, ratios + PAIRS);
    double median = ratios[PAIRS / 2];
    printf("%s: ours / librsvg, median of %d alternating pairs: %.3f (from %.3f to %.3f)", what, PAIRS, median,
           ratios[0], ratios[PAIRS - 1]);
    if (target > 0) {
        printf("; target at most %.2f: %s", target, median <= target ? "met" : "MISSED");
    }
    printf("\n");
}

// Hit tests per thread CPU second, the best of a few rounds.
void report_hit_rate(double target)
{
    SVGImage* image = ring_image();
    if (!image) {
        printf("hit tests: could not parse the ring\n");
        return;
    }
    SVGShape shape = image->shapes().get();
    std::vector<std::pair<float, float>> points = points_over_bounds(shape);
    const int LOOPS = 50;
    double best = 0;
    size_t hits = 0;
    for (int round = 0; round < 5; round++) {
        double start = bench::thread_seconds();
        for (int loop = 0; loop < LOOPS; loop++) {
            for (const auto& point : points) {
                hits += shape.hit_test(point.first, point.second);
            }
        }
        double seconds = bench::thread_seconds() - start;
        best = std::max(best, LOOPS * points.size() / seconds);
    }
    benchmark::DoNotOptimize(hits);
    printf("hit tests on %d segments: %.0f per second (best of 5 rounds); target over %.0f: %s\n",
           (shape.paths().get().npts() - 1) / 3, best, target, best > target ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    logger_initialize(LOG_WARNING, nullptr);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    printf("drawing: %d paths, %zu bytes of SVG\n", REGIONS, large_drawing().size());
    benchmark::RunSpecifiedBenchmarks();
    report_ratio("parse", time_parse_ours, time_parse_librsvg, 0.5);
    report_ratio("draw", time_draw_ours, time_draw_librsvg, 0);
    report_ratio("draw by cairo alone (the floor)", time_draw_replay, time_draw_librsvg, 0);
    report_ratio("load and draw", time_load_and_draw_ours, time_load_and_draw_librsvg, 0.5);
    report_hit_rate(1e6);
    benchmark::Shutdown();
    return 0;
}
