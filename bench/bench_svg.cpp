// SVG images: parsing and drawing against librsvg parsing and drawing the same text onto the same
// kind of cairo surface, for two drawings:
// - a map of thousands of paths, read plainly: loading and drawing at most 0.5 times librsvg's
//   time;
// - a diagram as drawing programs save them (labels, dashed connectors with arrowheads, dashed
//   outlines), read in full: parsing at most 0.6 and drawing at most 1.1 times librsvg's time.
// Also hit tests per second on a shape of 100 cubic segments (target: over a million).
//
//   build/bench/bench_svg
//
// Times are the thread's CPU time per iteration. After the benchmarks it prints the time ratios
// of parsing, drawing and both (median of alternating runs), the floor of any drawing through
// cairo (cairo alone replaying our drawing, recorded once), and how far our pictures are from
// librsvg's (TAVREL_BENCH_PICTURES=folder saves both).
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
void append_region(bench::Random& rng, std::string& out, int index, const std::string& css_class)
{
    double cx = rng.between(20, 1980), cy = rng.between(20, 1480);
    out += "<path id=\"region" + std::to_string(index) + "\" class=\"" + css_class + "\" d=\"M";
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

// A drawing to measure: its text and how our side reads it.
struct drawing_t {
    std::string text;
    bool full;
    const char* name;
};

std::string large_drawing_text()
{
    std::string out;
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
            append_region(rng, out, group * 100 + i, "c" + std::to_string(i % 12));
        }
        out += "</g>\n";
    }
    out += "</svg>\n";
    return out;
}

const drawing_t& large_drawing()
{
    static const drawing_t* drawing = new drawing_t{large_drawing_text(), false, "map.svg"};
    return *drawing;
}

const int DIAGRAM_NODES = 1500;

void append_label(std::string& out, double x, double y, int index)
{
    out += "<text x=\"";
    append_number(out, x);
    out += "\" y=\"";
    append_number(out, y);
    out += "\" class=\"label\">Node <tspan font-weight=\"bold\">" + std::to_string(index) + "</tspan></text>\n";
}

// One dashed connector with an arrowhead, from a node to a later one, bent once.
void append_connector(bench::Random& rng, std::string& out, double x0, double y0, double x1, double y1)
{
    out += "<path class=\"edge\" d=\"M";
    append_number(out, x0);
    out += ",";
    append_number(out, y0);
    out += " Q";
    append_number(out, (x0 + x1) / 2 + rng.between(-30, 30));
    out += ",";
    append_number(out, (y0 + y1) / 2 + rng.between(-30, 30));
    out += " ";
    append_number(out, x1);
    out += ",";
    append_number(out, y1);
    out += "\"/>\n";
}

// A diagram as drawing programs save them: nodes (rounded boxes) with labels in two fonts,
// dashed connectors ending in arrowheads, and the outlines of the map behind them.
std::string diagram_text()
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2000\" height=\"1500\" "
                      "viewBox=\"0 0 2000 1500\">\n"
                      "<style>\n"
                      ".node { fill: #ffd; stroke: #333; stroke-width: 1.5 }\n"
                      ".label { font-family: sans-serif; font-size: 9px; text-anchor: middle; fill: #123 }\n"
                      ".edge { fill: none; stroke: #555; stroke-width: 1.2; stroke-dasharray: 6 3; "
                      "stroke-linecap: round; marker-end: url(#arrow) }\n"
                      ".r { fill: #cde; stroke: #89a; stroke-width: 0.5; stroke-dasharray: 2 1 }\n"
                      "</style>\n<defs><marker id=\"arrow\" viewBox=\"0 0 10 10\" refX=\"10\" refY=\"5\" "
                      "markerWidth=\"6\" markerHeight=\"6\" orient=\"auto\"><path d=\"M0,0 L10,5 L0,10 z\" "
                      "fill=\"#555\"/></marker></defs>\n";
    bench::Random rng = {0xd1a6a3a5eedull};
    out += "<g id=\"map\">\n";
    for (int i = 0; i < DIAGRAM_NODES / 2; i++) {
        append_region(rng, out, i, "r");
    }
    out += "</g>\n";
    std::vector<std::pair<double, double>> nodes;
    for (int i = 0; i < DIAGRAM_NODES; i++) {
        nodes.push_back({rng.between(40, 1960), rng.between(20, 1480)});
    }
    out += "<g id=\"edges\">\n";
    for (int i = 1; i < DIAGRAM_NODES; i++) {
        const auto& from = nodes[static_cast<size_t>(rng.between(0, i - 1))];
        append_connector(rng, out, from.first, from.second, nodes[i].first, nodes[i].second);
    }
    out += "</g>\n<g id=\"nodes\">\n";
    for (int i = 0; i < DIAGRAM_NODES; i++) {
        out += "<rect class=\"node\" rx=\"3\" width=\"36\" height=\"14\" x=\"";
        append_number(out, nodes[i].first - 18);
        out += "\" y=\"";
        append_number(out, nodes[i].second - 10);
        out += "\"/>\n";
        append_label(out, nodes[i].first, nodes[i].second, i);
    }
    out += "</g>\n</svg>\n";
    return out;
}

const drawing_t& diagram()
{
    static const drawing_t* drawing = new drawing_t{diagram_text(), true, "diagram.svg"};
    return *drawing;
}

// Negative when parsing fails.
svg_image_t* parse_ours(const drawing_t& drawing)
{
    const svg_options_t options = {drawing.full, nullptr};
    return svg_parse(drawing.text.c_str(), "px", 96, drawing.name, &options);
}

double time_parse_ours(const drawing_t& drawing)
{
    double start = bench::thread_seconds();
    svg_image_t* image = parse_ours(drawing);
    bool ok = image && image->shapes;
    svg_delete(image);
    double seconds = bench::thread_seconds() - start;
    return ok ? seconds : -1;
}

double time_parse_librsvg(const drawing_t& drawing)
{
    const std::string& text = drawing.text;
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

typedef double (*timed_fn)(const drawing_t&);

void run_timed(benchmark::State& state, const drawing_t& drawing, timed_fn timed)
{
    for (auto _ : state) {
        double seconds = timed(drawing);
        if (seconds < 0) {
            state.SkipWithError("could not parse the drawing");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * drawing.text.size()));
}

void BM_parse_ours(benchmark::State& state)
{
    run_timed(state, large_drawing(), time_parse_ours);
}

void BM_parse_librsvg(benchmark::State& state)
{
    run_timed(state, large_drawing(), time_parse_librsvg);
}

void BM_parse_full_ours(benchmark::State& state)
{
    run_timed(state, diagram(), time_parse_ours);
}

void BM_parse_full_librsvg(benchmark::State& state)
{
    run_timed(state, diagram(), time_parse_librsvg);
}

BENCHMARK(BM_parse_ours)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_librsvg)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_full_ours)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_full_librsvg)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);

// ---- Drawing --------------------------------------------------------------------------------

// The drawing parsed once by each side, and one ARGB32 surface of its size that both draw on.
struct draw_fixture_t {
    SVGImage* image = nullptr;
    RsvgHandle* handle = nullptr;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    cairo_surface_t* recording = nullptr; // our drawing recorded once, for the floor
};

draw_fixture_t* make_draw_fixture(const drawing_t& drawing)
{
    const std::string& text = drawing.text;
    draw_fixture_t* fixture = new draw_fixture_t;
    svg_image_t* parsed = parse_ours(drawing);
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
    return fixture;
}

// Built on first use and kept until the process ends; null members when a side cannot parse.
draw_fixture_t& draw_fixture(const drawing_t& drawing)
{
    static draw_fixture_t* plain = nullptr;
    static draw_fixture_t* full = nullptr;
    draw_fixture_t*& fixture = drawing.full ? full : plain;
    if (!fixture) {
        fixture = make_draw_fixture(drawing);
    }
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
double time_draw_ours(const drawing_t& drawing)
{
    draw_fixture_t& fixture = draw_fixture(drawing);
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

double time_draw_librsvg(const drawing_t& drawing)
{
    draw_fixture_t& fixture = draw_fixture(drawing);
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
double time_draw_replay(const drawing_t& drawing)
{
    draw_fixture_t& fixture = draw_fixture(drawing);
    if (!fixture.image) {
        return -1;
    }
    cairo_surface_t*& recording = fixture.recording;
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
double time_load_and_draw_ours(const drawing_t& drawing)
{
    double parse = time_parse_ours(drawing);
    double draw = time_draw_ours(drawing);
    return parse < 0 || draw < 0 ? -1 : parse + draw;
}

double time_load_and_draw_librsvg(const drawing_t& drawing)
{
    double parse = time_parse_librsvg(drawing);
    double draw = time_draw_librsvg(drawing);
    return parse < 0 || draw < 0 ? -1 : parse + draw;
}

void BM_draw_ours(benchmark::State& state)
{
    run_timed(state, large_drawing(), time_draw_ours);
}

void BM_draw_librsvg(benchmark::State& state)
{
    run_timed(state, large_drawing(), time_draw_librsvg);
}

void BM_draw_full_ours(benchmark::State& state)
{
    run_timed(state, diagram(), time_draw_ours);
}

void BM_draw_full_librsvg(benchmark::State& state)
{
    run_timed(state, diagram(), time_draw_librsvg);
}

BENCHMARK(BM_draw_ours)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_draw_librsvg)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_draw_full_ours)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_draw_full_librsvg)->UseManualTime()->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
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
void report_ratio(const char* what, const drawing_t& text, timed_fn ours, timed_fn theirs, double target)
{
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

// A timing means something only when both sides draw the same picture: how far ours is from
// librsvg's, as the root mean square of the channel differences (0 to 1) and the share of
// pixels with a channel more than a tenth off. With TAVREL_BENCH_PICTURES set to a folder, both
// pictures are also saved there to look at.
void report_agreement(const char* what, const drawing_t& drawing)
{
    draw_fixture_t& fixture = draw_fixture(drawing);
    if (time_draw_ours(drawing) < 0) {
        printf("%s: could not parse the drawing\n", what);
        return;
    }
    cairo_surface_t* ours = cairo_surface_create_similar_image(fixture.surface, CAIRO_FORMAT_ARGB32,
                                                               cairo_image_surface_get_width(fixture.surface),
                                                               cairo_image_surface_get_height(fixture.surface));
    cairo_t* copy = cairo_create(ours);
    cairo_set_source_surface(copy, fixture.surface, 0, 0);
    cairo_set_operator(copy, CAIRO_OPERATOR_SOURCE);
    cairo_paint(copy);
    cairo_destroy(copy);
    cairo_surface_flush(ours);
    bool drawn = time_draw_librsvg(drawing) >= 0;
    const char* folder = getenv("TAVREL_BENCH_PICTURES");
    if (folder && *folder) {
        std::string base = std::string(folder) + "/" + drawing.name;
        cairo_surface_write_to_png(ours, (base + "-ours.png").c_str());
        cairo_surface_write_to_png(fixture.surface, (base + "-librsvg.png").c_str());
    }
    if (drawn) {
        const unsigned char* a = cairo_image_surface_get_data(ours);
        const unsigned char* b = cairo_image_surface_get_data(fixture.surface);
        int width = cairo_image_surface_get_width(ours), height = cairo_image_surface_get_height(ours);
        int stride = cairo_image_surface_get_stride(ours);
        double squares = 0;
        long long off = 0;
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                int worst = 0;
                for (int c = 0; c < 4; c++) {
                    int difference = std::abs(int(a[y * stride + 4 * x + c]) - int(b[y * stride + 4 * x + c]));
                    squares += double(difference) * difference;
                    worst = std::max(worst, difference);
                }
                off += worst * 10 > 255;
            }
        }
        double pixels = double(width) * height;
        printf("%s: ours and librsvg's pictures differ by a root mean square of %.4f; %.2f %% of pixels are more "
               "than a tenth off\n",
               what, std::sqrt(squares / (4 * pixels)) / 255, 100 * off / pixels);
    } else {
        printf("%s: librsvg could not draw the drawing\n", what);
    }
    cairo_surface_destroy(ours);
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
    printf("map: %d paths, %zu bytes of SVG, read plainly\n", REGIONS, large_drawing().text.size());
    printf("diagram: %d nodes with labels, %d dashed connectors with arrowheads, %d outlines, %zu bytes of SVG, "
           "read in full\n",
           DIAGRAM_NODES, DIAGRAM_NODES - 1, DIAGRAM_NODES / 2, diagram().text.size());
    benchmark::RunSpecifiedBenchmarks();
    const drawing_t& map = large_drawing();
    report_ratio("map: parse", map, time_parse_ours, time_parse_librsvg, 0.5);
    report_ratio("map: draw", map, time_draw_ours, time_draw_librsvg, 0);
    report_ratio("map: draw by cairo alone (the floor)", map, time_draw_replay, time_draw_librsvg, 0);
    report_ratio("map: load and draw", map, time_load_and_draw_ours, time_load_and_draw_librsvg, 0.5);
    report_ratio("diagram in full: parse", diagram(), time_parse_ours, time_parse_librsvg, 0.6);
    report_ratio("diagram in full: draw", diagram(), time_draw_ours, time_draw_librsvg, 1.1);
    report_agreement("map", map);
    report_agreement("diagram in full", diagram());
    report_hit_rate(1e6);
    benchmark::Shutdown();
    return 0;
}
