// PNG encoding of cairo image surfaces: cairo's premultiplied words become straight-alpha
// bytes, fully transparent pixels take the colour of their visible neighbours (so that
// filtering viewers do not bleed black into edges), and stb_image_write encodes the bytes in
// memory.
#include "platform/PngWriter.h"

#include "app/log.h"
#include "cairo_binding/cairo_binding.h"
#include "platform/Application.h"
#include "platform/ApplicationLua.h"
#include "platform/Buffer.h"
#include "platform/Filesystem.h"
#include "platform/VFS.h"

#include <lua.hpp>
#include <stb_image_write.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// stb_image_write keeps its sizes in int: the filtered image, one filter byte per row in
// front, must stay well below INT_MAX so that its compressed form fits too.
const size_t MAX_FILTERED_BYTES = INT_MAX / 2;

// ---- Output area --------------------------------------------------------------------------

// Makes room for `needed` bytes by doubling, starting from INITIAL_CAPACITY. A picture that
// does not compress well can exceed any fixed area, and a cut-off PNG is a corrupt file.
bool grow_output(png_output_t* output, size_t needed)
{
    size_t capacity = output->capacity ? output->capacity : png_output_t::INITIAL_CAPACITY;
    while (capacity < needed) {
        capacity *= 2;
    }
    uint8_t* data = static_cast<uint8_t*>(realloc(output->data, capacity));
    if (!data) {
        log(LOG_ERROR, "Out of memory for %zu bytes of PNG output", capacity);
        return false;
    }
    output->data = data;
    output->capacity = capacity;
    return true;
}

// ---- Pixel conversion ---------------------------------------------------------------------

uint32_t read_word(const uint8_t* p)
{
    uint32_t word;
    memcpy(&word, p, sizeof word);
    return word;
}

// Writes R, G, B (and A when `components` is 4) for every pixel, rows tightly packed.
void convert_pixels(const uint8_t* src, int stride, int width, int height, int components, uint8_t* out)
{
    for (int y = 0; y < height; y++) {
        const uint8_t* row = src + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; x++) {
            uint32_t p = read_word(row + 4 * x);
            out[0] = static_cast<uint8_t>(p >> 16);
            out[1] = static_cast<uint8_t>(p >> 8);
            out[2] = static_cast<uint8_t>(p);
            if (components == 4) {
                out[3] = static_cast<uint8_t>(p >> 24);
            }
            out += components;
        }
    }
}


// Adds the colour of the pixel at (x, y) to `sum` when it lies in the image and is visible.
void add_visible_neighbour(const uint8_t* rgba, int width, int height, int x, int y, unsigned sum[3],
                           unsigned* count)
{
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return;
    }
    const uint8_t* p = rgba + (static_cast<size_t>(y) * width + x) * 4;
    if (p[3] == 0) {
        return;
    }
    sum[0] += p[0];
    sum[1] += p[1];
    sum[2] += p[2];
    (*count)++;
}

// In place: a pixel filled here keeps A = 0, so it never counts for a later one.
void fill_transparent(uint8_t* rgba, int width, int height)
{
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            uint8_t* p = rgba + (static_cast<size_t>(y) * width + x) * 4;
            if (p[3] != 0) {
                continue;
            }
            unsigned sum[3] = {0, 0, 0};
            unsigned count = 0;
            add_visible_neighbour(rgba, width, height, x - 1, y, sum, &count);
            add_visible_neighbour(rgba, width, height, x + 1, y, sum, &count);
            add_visible_neighbour(rgba, width, height, x, y - 1, sum, &count);
            add_visible_neighbour(rgba, width, height, x, y + 1, sum, &count);
            if (count == 0) {
                continue;
            }
            for (int c = 0; c < 3; c++) {
                p[c] = static_cast<uint8_t>(sum[c] / count);
            }
        }
    }
}

// ---- Encoding -----------------------------------------------------------------------------

// Bytes per pixel in the PNG (4 for ARGB32, 3 for RGB24), or 0 (logged) for a surface that
// cannot be encoded.
int png_components(cairo_surface_t* surface)
{
    cairo_status_t status = cairo_surface_status(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        log(LOG_ERROR, "Cannot encode a surface in error as PNG: %s", cairo_status_to_string(status));
        return 0;
    }
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) {
        log(LOG_ERROR, "Cannot encode a surface of type %d as PNG", cairo_surface_get_type(surface));
        return 0;
    }
    // Its pixels may be freed memory by now.
    if (cairo_binding_surface_is_finished(surface)) {
        log(LOG_ERROR, "Cannot encode a finished surface as PNG");
        return 0;
    }
    cairo_format_t format = cairo_image_surface_get_format(surface);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) {
        log(LOG_ERROR, "Cannot encode an image surface of format %d as PNG", format);
        return 0;
    }
    int width = cairo_image_surface_get_width(surface);
    int height = cairo_image_surface_get_height(surface);
    int components = format == CAIRO_FORMAT_ARGB32 ? 4 : 3;
    // A PNG has at least one pixel; the encoder would write a header that readers refuse.
    if (width <= 0 || height <= 0) {
        log(LOG_ERROR, "Cannot encode an empty %dx%d surface as PNG", width, height);
        return 0;
    }
    if ((static_cast<size_t>(width) * components + 1) * height > MAX_FILTERED_BYTES) {
        log(LOG_ERROR, "Surface of %dx%d pixels too large for PNG encoding", width, height);
        return 0;
    }
    return components;
}

// The straight-alpha (or alpha-less) bytes of the surface's pixels; false when the pixel
// buffer could not be allocated.
bool surface_pixels(cairo_surface_t* surface, int components, Buffer& pixels)
{
    int width = cairo_image_surface_get_width(surface);
    int height = cairo_image_surface_get_height(surface);
    size_t pixel_count = static_cast<size_t>(width) * height;
    if (!pixels.resize(pixel_count * components)) {
        return false;
    }
    cairo_surface_flush(surface);
    convert_pixels(cairo_image_surface_get_data(surface), cairo_image_surface_get_stride(surface), width, height,
                   components, pixels.data());
    if (components == 4) {
        unpremultiply(pixels.data(), pixel_count);
        fill_transparent(pixels.data(), width, height);
    }
    return true;
}

} // namespace

void unpremultiply(uint8_t* rgba, size_t pixel_count)
{
    for (size_t i = 0; i < pixel_count; i++, rgba += 4) {
        unsigned alpha = rgba[3];
        if (alpha == 0) {
            continue;
        }
        for (int c = 0; c < 3; c++) {
            unsigned value = rgba[c] * 255u / alpha;
            rgba[c] = static_cast<uint8_t>(value > 255 ? 255 : value);
        }
    }
}

void surface_to_png_callback(void* context, void* data, int size)
{
    png_output_t* output = static_cast<png_output_t*>(context);
    if (size <= 0) {
        return;
    }
    size_t needed = output->size + static_cast<size_t>(size);
    if (needed > output->capacity && !grow_output(output, needed)) {
        output->failed = true;
    }
    size_t room = output->capacity - output->size;
    size_t count = static_cast<size_t>(size) < room ? static_cast<size_t>(size) : room;
    if (count > 0) {
        memcpy(output->data + output->size, data, count);
        output->size += count;
    }
}

bool cairo_surface_to_png(cairo_surface_t* surface, Buffer& out)
{
    out.set_data(nullptr, 0);
    int components = png_components(surface);
    if (components == 0) {
        return false;
    }
    Buffer pixels;
    if (!surface_pixels(surface, components, pixels)) {
        return false;
    }
    png_output_t output = {nullptr, 0, 0, false};
    if (!grow_output(&output, png_output_t::INITIAL_CAPACITY)) {
        return false;
    }
    int width = cairo_image_surface_get_width(surface);
    int height = cairo_image_surface_get_height(surface);
    bool encoded = stbi_write_png_to_func(surface_to_png_callback, &output, width, height, components,
                                          pixels.data(), width * components) != 0;
    if (!encoded) {
        log(LOG_ERROR, "PNG encoding of a %dx%d surface failed", width, height);
    }
    bool copied = out.set_data(output.data, output.size);
    free(output.data);
    return encoded && !output.failed && copied;
}

// ---- Script method ------------------------------------------------------------------------

namespace {

enum png_save_status_t {
    PNG_SAVED,
    PNG_NOT_ENCODED,
    PNG_NOT_STORED,
    PNG_NOT_SAVED,
};

// All the C++ work of save_image_png, so that its Buffer is gone before the caller raises.
png_save_status_t save_surface_as_png_file(VFS* vfs, cairo_surface_t* surface, const char* name)
{
    Buffer png;
    if (!cairo_surface_to_png(surface, png)) {
        return PNG_NOT_ENCODED;
    }
    if (!vfs->set_file_data(name, reinterpret_cast<const char*>(png.data()), png.size(), nullptr)) {
        return PNG_NOT_STORED;
    }
    return vfs->save_file(name) ? PNG_SAVED : PNG_NOT_SAVED;
}

} // namespace

int application_save_image_png(lua_State* L)
{
    Application* app = check_application(L);
    cairo_surface_t* surface = cairo_binding_check_surface(L, 2);
    size_t name_length = 0;
    const char* name = luaL_checklstring(L, 3, &name_length);
    if (!path_has_no_zero_byte(name, name_length)) {
        return luaL_error(L, "Could not save file %s", name);
    }
    switch (save_surface_as_png_file(app->vfs(), surface, name)) {
    case PNG_NOT_ENCODED:
        return luaL_error(L, "Could not generate png data for %s", name);
    case PNG_NOT_STORED:
        return luaL_error(L, "Could not set file data for %s", name);
    case PNG_NOT_SAVED:
        return luaL_error(L, "Could not save file %s", name);
    case PNG_SAVED:
        break;
    }
    return 0;
}
