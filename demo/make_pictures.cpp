// make_pictures: draws the raster pictures of the demonstration contest at build time, so that
// no binary picture is kept in the source tree. A landscape as JPEG (no transparency) and three
// cut-out pieces as PNG with transparency, all drawn with cairo.
//
//   make_pictures <output directory>
#include <cairo.h>
#include <stb_image_write.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Draws four pictures with cairo on ARGB32 image surfaces and writes them with stb_image_write: a
// 1200 by 800 landscape as JPEG and three 240-pixel square pieces as PNG. main builds each path
// from the output directory. make_picture creates a surface, runs one draw function on it, then
// passes it to write_picture, which converts cairo's pixels with surface_bytes before encoding.
// Every coordinate in the draw functions is scaled by the picture size. A failed write is logged,
// the remaining pictures are still made, and the exit status is 1 if any write failed.
const double PI = 3.14159265358979323846;

// cairo keeps premultiplied 0xAARRGGBB words; the encoders want straight RGBA or RGB bytes.
std::vector<unsigned char> surface_bytes(cairo_surface_t* surface, int components)
{
    // Flushing makes sure all pending drawing has reached the pixel memory before it is read.
    cairo_surface_flush(surface);
    int width = cairo_image_surface_get_width(surface);
    int height = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    std::vector<unsigned char> out(static_cast<size_t>(width) * height * components);
    for (int y = 0; y < height; ++y) {
        // Rows are stride bytes apart, which may be more than width times four. Reading a whole
        // native word per pixel puts alpha in the top byte on any byte order.
        const uint32_t* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            uint32_t word = row[x];
            unsigned alpha = word >> 24;
            unsigned channel[3] = {(word >> 16) & 0xff, (word >> 8) & 0xff, word & 0xff};
            unsigned char* pixel = &out[(static_cast<size_t>(y) * width + x) * components];
            for (int c = 0; c < 3; ++c) {
                unsigned value = channel[c];
                // Only PNG output is un-premultiplied; the JPEG scene is opaque, so its stored
                // colour is already straight. Alpha 0 is skipped to avoid dividing by zero, and
                // 255 needs no change. Example: alpha 128 with stored 64 gives (16320 + 64) / 128
                // = 128.
                if (components == 4 && alpha != 0 && alpha != 255) {
                    value = (value * 255 + alpha / 2) / alpha;
                }
                // The clamp covers a stored channel larger than its alpha, which would otherwise
                // exceed 255.
                pixel[c] = static_cast<unsigned char>(value > 255 ? 255 : value);
            }
            if (components == 4) {
                pixel[3] = static_cast<unsigned char>(alpha);
            }
        }
    }
    return out;
}

bool write_picture(cairo_surface_t* surface, const std::string& path, bool jpeg)
{
    int width = cairo_image_surface_get_width(surface);
    int height = cairo_image_surface_get_height(surface);
    int components = jpeg ? 3 : 4;
    std::vector<unsigned char> bytes = surface_bytes(surface, components);
    // JPEG is written at quality 90. The PNG row stride is width times components because the
    // converted bytes are tightly packed.
    int ok = jpeg ? stbi_write_jpg(path.c_str(), width, height, components, bytes.data(), 90)
                  : stbi_write_png(path.c_str(), width, height, components, bytes.data(), width * components);
    if (!ok) {
        fprintf(stderr, "make_pictures: cannot write %s\n", path.c_str());
    }
    // stb returns zero on failure.
    return ok != 0;
}

void vertical_gradient(cairo_t* cr, double y0, double y1, const double top[3], const double bottom[3])
{
    // The gradient runs down from y0 to y1. Outside that range cairo's default padding repeats the
    // end colours.
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, y0, 0, y1);
    cairo_pattern_add_color_stop_rgb(gradient, 0, top[0], top[1], top[2]);
    cairo_pattern_add_color_stop_rgb(gradient, 1, bottom[0], bottom[1], bottom[2]);
    cairo_set_source(cr, gradient);
    // The context keeps its own reference to the pattern, so the local reference can be dropped at
    // once.
    cairo_pattern_destroy(gradient);
}

void cloud(cairo_t* cr, double x, double y, double size)
{
    cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
    // Each puff is an x offset, a y offset and a radius, all in units of size.
    const double puffs[][3] = {{0, 0, 0.5}, {0.45, -0.2, 0.55}, {0.95, 0, 0.45}, {0.5, 0.15, 0.5}};
    for (const auto& puff : puffs) {
        // Starting a new sub-path keeps each arc from being joined to the previous one by a line.
        // The single fill then covers the union of the circles.
        cairo_new_sub_path(cr);
        cairo_arc(cr, x + puff[0] * size, y + puff[1] * size, puff[2] * size, 0, 2 * PI);
    }
    cairo_fill(cr);
}

// A landscape: sky with clouds and hills on the horizon, the sea on the left, a meadow on the right.
void draw_scene(cairo_t* cr, double w, double h)
{
    const double sky_top[3] = {0.36, 0.62, 0.88}, sky_low[3] = {0.82, 0.91, 0.97};
    vertical_gradient(cr, 0, h * 0.5, sky_top, sky_low);
    // Painting covers the whole surface, with the padded lower colour below mid-height. The hills
    // and the sea later cover that lower part.
    cairo_paint(cr);
    cloud(cr, w * 0.55, h * 0.14, h * 0.09);
    cloud(cr, w * 0.82, h * 0.24, h * 0.06);

    cairo_set_source_rgb(cr, 0.55, 0.66, 0.74); // distant hills
    cairo_move_to(cr, 0, h * 0.46);
    cairo_curve_to(cr, w * 0.2, h * 0.36, w * 0.35, h * 0.40, w * 0.5, h * 0.44);
    cairo_curve_to(cr, w * 0.65, h * 0.33, w * 0.85, h * 0.36, w, h * 0.42);
    cairo_line_to(cr, w, h);
    cairo_line_to(cr, 0, h);
    // The fill closes the hill outline back to its start at the left edge.
    cairo_fill(cr);

    const double sea_top[3] = {0.2, 0.5, 0.72}, sea_low[3] = {0.07, 0.27, 0.47};
    vertical_gradient(cr, h * 0.46, h, sea_top, sea_low);
    // The sea spans the full width; the meadow drawn next covers its right part.
    cairo_rectangle(cr, 0, h * 0.46, w, h * 0.54);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.35); // waves
    cairo_set_line_width(cr, h * 0.006);
    // Seven waves sit at 0.52 h to 0.91 h in steps of 0.065 h. Their x cycles through 0.04 w, 0.09
    // w and 0.14 w, so i = 4 starts at 0.09 w.
    for (int i = 0; i < 7; ++i) {
        double y = h * (0.52 + 0.065 * i);
        double x = w * (0.04 + 0.05 * (i % 3));
        cairo_move_to(cr, x, y);
        cairo_curve_to(cr, x + w * 0.03, y - h * 0.015, x + w * 0.06, y + h * 0.015, x + w * 0.09, y);
        // Each wave is stroked on its own, which also clears the path before the next move_to.
        cairo_stroke(cr);
    }

    const double grass_top[3] = {0.55, 0.78, 0.35}, grass_low[3] = {0.25, 0.55, 0.2};
    vertical_gradient(cr, h * 0.45, h, grass_top, grass_low);
    cairo_move_to(cr, w * 0.5, h);
    cairo_curve_to(cr, w * 0.52, h * 0.7, w * 0.56, h * 0.5, w * 0.68, h * 0.48);
    cairo_curve_to(cr, w * 0.8, h * 0.46, w * 0.9, h * 0.45, w, h * 0.47);
    cairo_line_to(cr, w, h);
    cairo_close_path(cr);
    cairo_fill(cr);
    // The beach is a sliver between two curves that meet at (0.68 w, 0.48 h), painted over the
    // meadow's left edge.
    cairo_set_source_rgb(cr, 0.93, 0.86, 0.62); // the beach along the meadow
    cairo_move_to(cr, w * 0.47, h);
    cairo_curve_to(cr, w * 0.5, h * 0.7, w * 0.54, h * 0.5, w * 0.68, h * 0.48);
    cairo_curve_to(cr, w * 0.57, h * 0.52, w * 0.53, h * 0.7, w * 0.51, h);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void draw_sun(cairo_t* cr, double s)
{
    double c = s / 2;
    cairo_set_source_rgb(cr, 0.98, 0.7, 0.1);
    cairo_set_line_width(cr, s * 0.05);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // Twelve rays spaced 30 degrees apart run from 0.3 s to 0.45 s, outside the disc of radius
    // 0.25 s.
    for (int i = 0; i < 12; ++i) {
        double a = i * PI / 6;
        cairo_move_to(cr, c + cos(a) * s * 0.3, c + sin(a) * s * 0.3);
        cairo_line_to(cr, c + cos(a) * s * 0.45, c + sin(a) * s * 0.45);
    }
    cairo_stroke(cr);
    // The inner circle is offset up and to the left, giving the disc a highlight there.
    cairo_pattern_t* glow = cairo_pattern_create_radial(c - s * 0.07, c - s * 0.07, s * 0.02, c, c, s * 0.25);
    cairo_pattern_add_color_stop_rgb(glow, 0, 1, 0.95, 0.6);
    cairo_pattern_add_color_stop_rgb(glow, 1, 0.98, 0.72, 0.1);
    cairo_set_source(cr, glow);
    cairo_pattern_destroy(glow);
    cairo_arc(cr, c, c, s * 0.25, 0, 2 * PI);
    cairo_fill(cr);
}

void draw_boat(cairo_t* cr, double s)
{
    cairo_set_source_rgb(cr, 0.45, 0.25, 0.12); // mast
    cairo_rectangle(cr, s * 0.48, s * 0.12, s * 0.035, s * 0.58);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.98, 0.97, 0.92); // sails
    cairo_move_to(cr, s * 0.53, s * 0.14);
    cairo_line_to(cr, s * 0.84, s * 0.64);
    cairo_line_to(cr, s * 0.53, s * 0.64);
    cairo_close_path(cr);
    cairo_move_to(cr, s * 0.47, s * 0.24);
    cairo_line_to(cr, s * 0.47, s * 0.64);
    cairo_line_to(cr, s * 0.22, s * 0.64);
    cairo_close_path(cr);
    // Preserving the path lets both sails be outlined with the same path after filling.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.7, 0.68, 0.6);
    cairo_set_line_width(cr, s * 0.01);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.82, 0.22, 0.18); // hull
    cairo_move_to(cr, s * 0.1, s * 0.7);
    cairo_line_to(cr, s * 0.9, s * 0.7);
    cairo_curve_to(cr, s * 0.85, s * 0.8, s * 0.78, s * 0.86, s * 0.7, s * 0.86);
    cairo_line_to(cr, s * 0.3, s * 0.86);
    cairo_curve_to(cr, s * 0.22, s * 0.86, s * 0.15, s * 0.8, s * 0.1, s * 0.7);
    cairo_fill(cr);
}

void draw_tree(cairo_t* cr, double s)
{
    cairo_set_source_rgb(cr, 0.42, 0.27, 0.14); // trunk
    cairo_move_to(cr, s * 0.44, s * 0.92);
    cairo_line_to(cr, s * 0.47, s * 0.5);
    cairo_line_to(cr, s * 0.53, s * 0.5);
    cairo_line_to(cr, s * 0.56, s * 0.92);
    cairo_close_path(cr);
    cairo_fill(cr);
    // Each crown is a centre x, a centre y and a radius in units of s. One radial pattern spans
    // all crowns so they shade as one mass.
    const double crowns[][3] = {{0.5, 0.3, 0.22}, {0.33, 0.45, 0.17}, {0.67, 0.45, 0.17}, {0.5, 0.5, 0.16}};
    cairo_pattern_t* leaves = cairo_pattern_create_radial(s * 0.42, s * 0.25, s * 0.05, s * 0.5, s * 0.4, s * 0.4);
    cairo_pattern_add_color_stop_rgb(leaves, 0, 0.5, 0.8, 0.35);
    cairo_pattern_add_color_stop_rgb(leaves, 1, 0.15, 0.45, 0.18);
    cairo_set_source(cr, leaves);
    cairo_pattern_destroy(leaves);
    for (const auto& crown : crowns) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, s * crown[0], s * crown[1], s * crown[2], 0, 2 * PI);
    }
    cairo_fill(cr);
}

bool make_picture(const std::string& path, int width, int height, bool jpeg, void (*draw)(cairo_t*, double, double))
{
    // A new image surface starts fully transparent, which becomes the PNG background.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    draw(cr, width, height);
    // The context is released before the pixels are read; write_picture flushes the surface
    // itself.
    cairo_destroy(cr);
    bool ok = write_picture(surface, path, jpeg);
    cairo_surface_destroy(surface);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_pictures <output directory>\n");
        return 1;
    }
    // The slash is appended unconditionally, so a directory given with a trailing slash yields a
    // double slash.
    std::string dir = std::string(argv[1]) + "/";
    const int PIECE = 240;
    bool ok = make_picture(dir + "scene.jpg", 1200, 800, true, draw_scene);
    // Lambdas without captures convert to the plain function pointer make_picture expects. The
    // pieces are square, so only the width is used. Calling make_picture before && ok means each
    // picture is attempted even after an earlier failure.
    ok = make_picture(dir + "sun.png", PIECE, PIECE, false, [](cairo_t* cr, double w, double) { draw_sun(cr, w); }) && ok;
    ok = make_picture(dir + "boat.png", PIECE, PIECE, false, [](cairo_t* cr, double w, double) { draw_boat(cr, w); }) && ok;
    ok = make_picture(dir + "tree.png", PIECE, PIECE, false, [](cairo_t* cr, double w, double) { draw_tree(cr, w); }) && ok;
    return ok ? 0 : 1;
}
