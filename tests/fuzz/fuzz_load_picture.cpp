// Fuzz target: any bytes loaded as a picture through the runtime's own loader, every format
// (PNG and JPEG in the process, the others in a decoder process), with the surface it gives
// checked: a size within the limits, and premultiplied words whose colours never exceed alpha.
#include "app/log.h"
#include "platform/LoadPicture.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool condition)
{
    if (!condition) {
        abort();
    }
}

void check_surface(cairo_surface_t* surface)
{
    check(cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS);
    check(cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32);
    int width = cairo_image_surface_get_width(surface);
    int height = cairo_image_surface_get_height(surface);
    check(width >= 1 && height >= 1 && load_picture_fits_limits(width, height));
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            uint32_t word;
            memcpy(&word, data + static_cast<size_t>(y) * stride + 4 * x, 4);
            uint32_t alpha = word >> 24;
            check((word >> 16 & 0xFF) <= alpha && (word >> 8 & 0xFF) <= alpha && (word & 0xFF) <= alpha);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The log goes to standard output, and refusals, nearly every input, would flood it;
    // libFuzzer reports on standard error.
    static bool quiet = freopen("/dev/null", "w", stdout) != nullptr && logger_initialize(LOG_ERROR, nullptr);
    (void)quiet;
    VFS::FileView file("fuzz", reinterpret_cast<const char*>(data), size);
    load_picture_error_t error;
    cairo_surface_t* surface = load_picture(file, LOAD_PICTURE_DEFAULT, &error);
    if (surface) {
        check_surface(surface);
        cairo_surface_destroy(surface);
    } else {
        check(memchr(error.text, '\0', sizeof error.text) != nullptr && error.text[0] != '\0');
    }
    return 0;
}
