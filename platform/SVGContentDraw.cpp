// Drawing of what the full reading of an SVG image adds to shapes and texts: pattern paints,
// whose tile is rendered once for the drawing's scale into an image surface that repeats as
// the source, and the raster pictures of image elements.
#include "platform/SVGDraw.h"

#include "app/log.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// A tile is rendered at the resolution it is shown at, but never larger than this: a huge
// tile (or one magnified far) is rendered coarser, with one warning for the file.
const double MAX_TILE_SIDE = 4096;
const double MAX_TILE_PIXELS = 4 << 20;
// Tiles kept for reuse within one drawing: at most this many, each at most this large (a
// large tile is rendered again rather than held).
const size_t MAX_KEPT_TILES = 64;
const long long MAX_KEPT_TILE_PIXELS = 1 << 20;
const int TILE_SUPERSAMPLING = 4;
const double MAX_SUPERSAMPLED_SIDE = 1024;
const double MAX_SUPERSAMPLED_PIXELS = 256 * 1024;

enum { WARNED_COARSE = 1, WARNED_BUDGET = 2 };

cairo_matrix_t to_matrix(const float t[6])
{
    cairo_matrix_t m;
    cairo_matrix_init(&m, t[0], t[1], t[2], t[3], t[4], t[5]);
    return m;
}

bool invertible(const cairo_matrix_t& m)
{
    cairo_matrix_t copy = m;
    return cairo_matrix_invert(&copy) == CAIRO_STATUS_SUCCESS;
}

void warn_once(svg_image_t* image, int what, const char* message)
{
    if (!(image->tile_warned & what)) {
        image->tile_warned = static_cast<char>(image->tile_warned | what);
        log(LOG_WARNING, "%s: %s", image->name ? image->name : "(unnamed)", message);
    }
}

bool same_tile(const SVGDrawState::tile_t& tile, const svg_pattern_t& pattern, int width, int height, double alpha)
{
    return tile.content == pattern.content && tile.size[0] == pattern.tile[2] && tile.size[1] == pattern.tile[3] &&
           memcmp(tile.content_xform, pattern.content_xform, sizeof tile.content_xform) == 0 &&
           tile.width == width && tile.height == height && tile.alpha == alpha;
}

// The tile's content drawn into a new surface of width x height pixels; null when cairo
// cannot make one.
cairo_surface_t* render_tile(const svg_pattern_t& pattern, int width, int height, double alpha, SVGDrawState* state)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, width / pattern.tile[2], height / pattern.tile[3]);
    cairo_matrix_t content = to_matrix(pattern.content_xform);
    if (invertible(content)) {
        cairo_transform(cr, &content);
        if (alpha < 1) {
            cairo_push_group(cr);
        }
        const svg_pattern_content_t& c = *pattern.content;
        svg_draw_content(cr, c.shapes, c.texts, c.pictures, state);
        if (alpha < 1) {
            cairo_pop_group_to_source(cr);
            cairo_paint_with_alpha(cr, alpha);
        }
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

// The tile for this drawing, rendered or reused; null when it cannot be drawn. The caller
// gets its own reference.
cairo_surface_t* tile_for(const svg_pattern_t& pattern, int width, int height, double alpha, SVGDrawState* state)
{
    for (const SVGDrawState::tile_t& tile : state->tiles) {
        if (same_tile(tile, pattern, width, height, alpha)) {
            return cairo_surface_reference(tile.surface);
        }
    }
    long long pixels = static_cast<long long>(width) * height;
    if (pixels > state->tile_pixels_left) {
        warn_once(state->image(), WARNED_BUDGET,
                  "pattern tiles need more than 64 megapixels in one drawing; the rest take their fallback colour");
        return nullptr;
    }
    state->tile_pixels_left -= pixels;
    cairo_surface_t* surface = render_tile(pattern, width, height, alpha, state);
    if (surface && state->tiles.size() < MAX_KEPT_TILES && pixels <= MAX_KEPT_TILE_PIXELS) {
        SVGDrawState::tile_t tile = {pattern.content, {pattern.tile[2], pattern.tile[3]}, {}, width, height, alpha,
                                     cairo_surface_reference(surface)};
        std::copy(pattern.content_xform, pattern.content_xform + 6, tile.content_xform);
        state->tiles.push_back(tile);
    }
    return surface;
}

// Pixels of the tile per pixel shown, for a tile shown `width` x `height` pixels large. Tiles
// that cost little are rendered finer than shown, so that resampling a tile whose side is not
// a whole number of pixels leaves its edges where they belong; huge ones coarser (`*coarse`).
double tile_scale(double width, double height, bool* coarse)
{
    double pixels = width * height;
    double limit = std::min({MAX_TILE_SIDE / width, MAX_TILE_SIDE / height, std::sqrt(MAX_TILE_PIXELS / pixels)});
    if (limit < 1) {
        *coarse = true;
        return limit;
    }
    double finer = std::min({static_cast<double>(TILE_SUPERSAMPLING), MAX_SUPERSAMPLED_SIDE / width,
                             MAX_SUPERSAMPLED_SIDE / height, std::sqrt(MAX_SUPERSAMPLED_PIXELS / pixels)});
    return std::max(1.0, finer);
}

// The tile's colour, averaged over its pixels.
void set_source_from_average(cairo_t* cr, cairo_surface_t* tile)
{
    int width = cairo_image_surface_get_width(tile), height = cairo_image_surface_get_height(tile);
    const unsigned char* data = cairo_image_surface_get_data(tile);
    int stride = cairo_image_surface_get_stride(tile);
    double sums[4] = {0, 0, 0, 0};  // premultiplied alpha, red, green, blue
    for (int y = 0; y < height; y++) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(data + y * stride);
        for (int x = 0; x < width; x++) {
            for (int i = 0; i < 4; i++) {
                sums[i] += (row[x] >> (24 - 8 * i)) & 0xFF;
            }
        }
    }
    double alpha = sums[0];
    if (alpha <= 0) {
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        return;
    }
    cairo_set_source_rgba(cr, sums[1] / alpha, sums[2] / alpha, sums[3] / alpha, alpha / (255.0 * width * height));
}

} // namespace

SVGDrawState::~SVGDrawState()
{
    for (tile_t& tile : tiles) {
        cairo_surface_destroy(tile.surface);
    }
}

bool svg_set_source_from_pattern(cairo_t* cr, const svg_pattern_t& pattern, float opacity, SVGDrawState* state)
{
    if (!pattern.content || !(pattern.tile[2] > 0 && pattern.tile[3] > 0)) {
        return false;
    }
    cairo_matrix_t to_image = to_matrix(pattern.xform);
    cairo_matrix_t ctm;
    cairo_get_matrix(cr, &ctm);
    cairo_matrix_t to_device;
    cairo_matrix_multiply(&to_device, &to_image, &ctm);
    // The tile's sides as long as they are shown, at least one pixel.
    double width = std::hypot(to_device.xx, to_device.yx) * pattern.tile[2];
    double height = std::hypot(to_device.xy, to_device.yy) * pattern.tile[3];
    if (!std::isfinite(width) || !std::isfinite(height) || !invertible(to_image)) {
        return false;
    }
    // A tile under a pixel wide or high shows only its average colour; drawn as a repeating
    // surface, it would be magnified beyond what cairo's fixed-point sampling can address.
    bool sub_pixel = width < 1 || height < 1;
    width = std::max(1.0, width);
    height = std::max(1.0, height);
    bool coarse = false;
    double scale = tile_scale(width, height, &coarse);
    if (coarse) {
        warn_once(state->image(), WARNED_COARSE, "a pattern tile is larger than 4 megapixels; it is drawn coarser");
    }
    int pixels_x = std::max(1, static_cast<int>(std::lround(width * scale)));
    int pixels_y = std::max(1, static_cast<int>(std::lround(height * scale)));
    double alpha = std::min(1.0, std::max(0.0, static_cast<double>(opacity) * pattern.opacity));
    cairo_surface_t* tile = tile_for(pattern, pixels_x, pixels_y, alpha, state);
    if (!tile) {
        return false;
    }
    if (sub_pixel) {
        set_source_from_average(cr, tile);
        cairo_surface_destroy(tile);
        return true;
    }
    // User space (the image's units) into pattern space, to the tile's corner, into pixels.
    cairo_matrix_t matrix = to_image;
    cairo_matrix_invert(&matrix);
    cairo_matrix_t to_tile;
    cairo_matrix_init_translate(&to_tile, -pattern.tile[0], -pattern.tile[1]);
    cairo_matrix_multiply(&matrix, &matrix, &to_tile);
    cairo_matrix_t to_pixels;
    cairo_matrix_init_scale(&to_pixels, pixels_x / pattern.tile[2], pixels_y / pattern.tile[3]);
    cairo_matrix_multiply(&matrix, &matrix, &to_pixels);
    cairo_pattern_t* source = cairo_pattern_create_for_surface(tile);
    cairo_surface_destroy(tile);
    cairo_pattern_set_extend(source, CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_matrix(source, &matrix);
    cairo_set_source(cr, source);
    cairo_pattern_destroy(source);
    return true;
}

void svg_draw_picture(cairo_t* cr, const svg_picture_t& picture)
{
    cairo_matrix_t xform = to_matrix(picture.xform);
    cairo_matrix_t fit = to_matrix(picture.fit);
    if (!picture.surface || !invertible(xform) || !invertible(fit)) {
        return;
    }
    cairo_save(cr);
    cairo_transform(cr, &xform);
    cairo_new_path(cr);
    cairo_rectangle(cr, picture.viewport[0], picture.viewport[1], picture.viewport[2], picture.viewport[3]);
    cairo_clip(cr);
    cairo_transform(cr, &fit);
    // Padded, so that the picture's edge pixels are not blended with the transparency around
    // them when it is scaled; its own rectangle bounds it.
    cairo_rectangle(cr, 0, 0, cairo_image_surface_get_width(picture.surface),
                    cairo_image_surface_get_height(picture.surface));
    cairo_clip(cr);
    cairo_set_source_surface(cr, picture.surface, 0, 0);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint_with_alpha(cr, std::min(1.0f, std::max(0.0f, picture.opacity)));
    cairo_restore(cr);
}
