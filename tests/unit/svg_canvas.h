// A transparent ARGB32 canvas for the SVG drawing tests, with its pixels to probe.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <vector>

namespace svg_test {

// A transparent ARGB32 surface and a context on it.
class Canvas {
public:
    Canvas(int width = 40, int height = 40)
        : m_surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)), m_cr(cairo_create(m_surface))
    {
    }
    ~Canvas()
    {
        cairo_destroy(m_cr);
        cairo_surface_destroy(m_surface);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    cairo_t* cr() const { return m_cr; }

    // The premultiplied 0xAARRGGBB word at (x, y).
    uint32_t pixel(int x, int y) const
    {
        cairo_surface_flush(m_surface);
        const unsigned char* row = cairo_image_surface_get_data(m_surface) + y * cairo_image_surface_get_stride(m_surface);
        return reinterpret_cast<const uint32_t*>(row)[x];
    }

    std::vector<uint32_t> pixels() const
    {
        std::vector<uint32_t> all;
        for (int y = 0; y < cairo_image_surface_get_height(m_surface); y++) {
            for (int x = 0; x < cairo_image_surface_get_width(m_surface); x++) {
                all.push_back(pixel(x, y));
            }
        }
        return all;
    }

private:
    cairo_surface_t* m_surface;
    cairo_t* m_cr;
};

} // namespace svg_test
