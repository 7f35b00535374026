// Cost of SVG images: drawing a large generated drawing (thousands of paths with fills,
// strokes and gradients) onto an image surface against librsvg drawing the same document onto
// the same kind of surface (goal: at most 0.5 times librsvg), and hit tests per second on a
// shape of 100 cubic segments (goal: over a million).
#include "platform/SVGImage.h"
#include "platform/SVGParser.h"
#include "platform/SVGShape.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const int CANVAS_WIDTH = 1024;
const int CANVAS_HEIGHT = 768;
const int MAP_COLUMNS = 80;
const int MAP_ROWS = 60;

// A map-like drawing: MAP_COLUMNS × MAP_ROWS curved regions with solid, linear and radial
// fills and thin outlines, plus a wavy road over every row.
std::string generate_map_svg()
{
    std::string svg;
    char buffer[512];
    snprintf(buffer, sizeof buffer,
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n", CANVAS_WIDTH,
             CANVAS_HEIGHT, CANVAS_WIDTH, CANVAS_HEIGHT);
    svg += buffer;
    svg += "<defs>"
           "<linearGradient id=\"sea\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\">"
           "<stop offset=\"0\" stop-color=\"#0af\"/><stop offset=\"1\" stop-color=\"#036\"/></linearGradient>"
           "<radialGradient id=\"hill\" cx=\"0.5\" cy=\"0.5\" r=\"0.6\" spreadMethod=\"reflect\">"
           "<stop offset=\"0\" stop-color=\"#ffc\"/><stop offset=\"0.7\" stop-color=\"#8a4\"/>"
           "<stop offset=\"1\" stop-color=\"#352\" stop-opacity=\"0.8\"/></radialGradient>"
           "</defs>\n";
    const double cell_w = double(CANVAS_WIDTH) / MAP_COLUMNS;
    const double cell_h = double(CANVAS_HEIGHT) / MAP_ROWS;
    for (int row = 0; row < MAP_ROWS; row++) {
        for (int column = 0; column < MAP_COLUMNS; column++) {
            double x = column * cell_w;
            double y = row * cell_h;
            double bulge = 0.25 * ((row * 7 + column * 13) % 5);
            int kind = (row * MAP_COLUMNS + column) % 9;
            std::string fill;
            if (kind == 0) {
                fill = "url(#sea)";
            } else if (kind == 4) {
                fill = "url(#hill)";
            } else {
                snprintf(buffer, sizeof buffer, "#%02x%02x%02x", (column * 37) % 256, (row * 53) % 256,
                         (row * column * 11) % 256);
                fill = buffer;
            }
            snprintf(buffer, sizeof buffer,
                     "<path d=\"M%.2f %.2f C%.2f %.2f %.2f %.2f %.2f %.2f C%.2f %.2f %.2f %.2f %.2f %.2f "
                     "C%.2f %.2f %.2f %.2f %.2f %.2f C%.2f %.2f %.2f %.2f %.2f %.2fZ\" fill=\"%s\" stroke=\"#222\" "
                     "stroke-width=\"0.6\" fill-opacity=\"0.9\"/>\n",
                     x, y,                                                                             //
                     x + cell_w / 3, y - bulge * cell_h, x + 2 * cell_w / 3, y + bulge * cell_h, x + cell_w, y,  //
                     x + cell_w + bulge * cell_w, y + cell_h / 3, x + cell_w - bulge * cell_w, y + 2 * cell_h / 3,
                     x + cell_w, y + cell_h,                                                           //
                     x + 2 * cell_w / 3, y + cell_h + bulge * cell_h, x + cell_w / 3, y + cell_h - bulge * cell_h, x,
                     y + cell_h,                                                                       //
                     x - bulge * cell_w, y + 2 * cell_h / 3, x + bulge * cell_w, y + cell_h / 3, x, y,  //
                     fill.c_str());
            svg += buffer;
        }
        snprintf(buffer, sizeof buffer,
                 "<path d=\"M0 %.2f Q%.2f %.2f %.2f %.2f T%d %.2f\" fill=\"none\" stroke=\"#c33\" stroke-width=\"2\"/>\n",
                 row * cell_h + cell_h / 2, CANVAS_WIDTH / 4.0, row * cell_h, CANVAS_WIDTH / 2.0, row * cell_h + cell_h / 2,
                 CANVAS_WIDTH, row * cell_h + cell_h / 2);
        svg += buffer;
    }
    svg += "</svg>\n";
    return svg;
}

const std::string& map_svg()
{
    static const std::string text = generate_map_svg();
    return text;
}

double elapsed_ms(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

void clear(cairo_t* cr)
{
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
}

// ---- Drawing --------------------------------------------------------------------------------

// Both drawn in each iteration, back to back, onto a cleared ARGB32 surface, from documents
// parsed once before; the fastest of each is kept, since other work on the machine slows
// single iterations but hardly ever the best one.
void BM_svg_draw_to_librsvg_ratio(benchmark::State& state)
{
    const std::string& text = map_svg();
    svg_image_t* parsed = svg_parse(text.c_str(), "px", 96, "map.svg");
    if (!parsed) {
        state.SkipWithError("our parser refused the generated map");
        return;
    }
    SVGImage image(parsed);
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &error);
    if (!handle) {
        state.SkipWithError("librsvg refused the generated map");
        g_clear_error(&error);
        return;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, CANVAS_WIDTH, CANVAS_HEIGHT);
    cairo_t* cr = cairo_create(surface);
    const RsvgRectangle viewport = {0, 0, double(CANVAS_WIDTH), double(CANVAS_HEIGHT)};

    double best_ours = 1e30;
    double best_librsvg = 1e30;
    for (auto _ : state) {
        clear(cr);
        auto start = std::chrono::steady_clock::now();
        image.draw(cr);
        cairo_surface_flush(surface);
        best_ours = std::min(best_ours, elapsed_ms(start));

        clear(cr);
        start = std::chrono::steady_clock::now();
        rsvg_handle_render_document(handle, cr, &viewport, nullptr);
        cairo_surface_flush(surface);
        best_librsvg = std::min(best_librsvg, elapsed_ms(start));
    }
    int shapes = 0;
    for (SVGImage::shape_iterator it = image.shapes(); it.is_valid(); it.advance()) {
        shapes++;
    }
    state.counters["shapes"] = shapes;
    state.counters["draw_ms"] = best_ours;
    state.counters["librsvg_draw_ms"] = best_librsvg;
    state.counters["draw_ratio"] = best_ours / best_librsvg;

    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    g_object_unref(handle);
}
BENCHMARK(BM_svg_draw_to_librsvg_ratio)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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

void BM_svg_hit_test_100_segments(benchmark::State& state)
{
    svg_image_t* parsed = svg_parse(generate_ring_svg().c_str(), "px", 96, "ring.svg");
    if (!parsed || !parsed->shapes) {
        state.SkipWithError("our parser refused the ring");
        svg_delete(parsed);
        return;
    }
    SVGImage image(parsed);
    SVGShape shape = image.shapes().get();
    int segments = (shape.paths().get().npts() - 1) / 3;

    // Points spread over the shape's bounds, where the gate lets every test through to the
    // segments.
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
    state.counters["segments"] = segments;
    state.counters["hit_share"] = tests ? double(hits) / double(tests) : 0;
}
BENCHMARK(BM_svg_hit_test_100_segments);

} // namespace

BENCHMARK_MAIN();
