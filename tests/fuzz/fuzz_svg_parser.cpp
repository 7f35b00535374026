// Fuzz target: SVG parsing of arbitrary text, with the records it gives checked for the shapes
// that drawing and hit testing rely on.
#include "app/log.h"
#include "platform/SVGParser.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool condition)
{
    if (!condition) {
        abort();
    }
}

void check_paint(const svg_paint_t& paint)
{
    check(paint.type >= SVG_PAINT_NONE && paint.type <= SVG_PAINT_RADIAL_GRADIENT);
    bool gradient = paint.type == SVG_PAINT_LINEAR_GRADIENT || paint.type == SVG_PAINT_RADIAL_GRADIENT;
    check(gradient == (paint.gradient != nullptr));
    if (paint.gradient) {
        const svg_gradient_t* g = paint.gradient;
        check(g->nstops >= 2 && g->stops);
        check(g->spread >= SVG_SPREAD_PAD && g->spread <= SVG_SPREAD_REPEAT);
        for (int i = 0; i < g->nstops; i++) {
            check(g->stops[i].offset >= 0 && g->stops[i].offset <= 1);
            check(i == 0 || g->stops[i].offset >= g->stops[i - 1].offset);
        }
    }
}

void check_image(const svg_image_t* image)
{
    for (const svg_shape_t* shape = image->shapes; shape; shape = shape->next) {
        check(memchr(shape->id, '\0', sizeof shape->id) != nullptr);
        check(shape->paths != nullptr);
        check(shape->opacity >= 0 && shape->opacity <= 1);
        check(shape->stroke_dash_count >= 0 && shape->stroke_dash_count <= 8);
        check_paint(shape->fill);
        check_paint(shape->stroke);
        for (const svg_path_t* path = shape->paths; path; path = path->next) {
            check(path->npts >= 4 && (path->npts - 1) % 3 == 0);
            // Touch every point, so that a short array shows under the sanitizers.
            float sum = 0;
            for (int i = 0; i < 2 * path->npts; i++) {
                sum += path->pts[i];
            }
            (void)sum;
            // Bounds hold every end point (NaN and infinite coordinates compare false).
            for (int i = 0; i < path->npts; i += 3) {
                float x = path->pts[2 * i], y = path->pts[2 * i + 1];
                if (std::isfinite(x) && std::isfinite(y) && std::isfinite(path->bounds[0]) &&
                    std::isfinite(path->bounds[2])) {
                    check(x >= path->bounds[0] - 1e-3f * (1 + std::fabs(x)) &&
                          x <= path->bounds[2] + 1e-3f * (1 + std::fabs(x)));
                }
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool logger_open = logger_initialize(LOG_ERROR, nullptr);
    (void)logger_open;
    // Exactly the input's bytes, unterminated, as the program parses an archived file.
    svg_image_t* image = svg_parse_bytes(reinterpret_cast<const char*>(data), size, "px", 96, "fuzz.svg");
    if (image) {
        check_image(image);
        svg_delete(image);
    }
    return 0;
}
