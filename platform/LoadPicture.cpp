// Raster pictures decoded with stb_image into cairo image surfaces.
#include "platform/LoadPicture.h"

#include "app/log.h"

#include <stb_image.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// ---- Pixel conversion ---------------------------------------------------------------------

// The cairo word of one decoded pixel: colours premultiplied by alpha, exactly rounded.
inline uint32_t premultiplied_word(const unsigned char* rgba)
{
    uint32_t a = rgba[3];
    if (a == 255) {
        return 0xFF000000u | uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2];
    }
    if (a == 0) {
        return 0;
    }
    uint32_t r = (a * rgba[0] * 257 + 32768) >> 16;
    uint32_t g = (a * rgba[1] * 257 + 32768) >> 16;
    uint32_t b = (a * rgba[2] * 257 + 32768) >> 16;
    return a << 24 | r << 16 | g << 8 | b;
}

typedef uint32_t uint32x4 __attribute__((vector_size(16)));

inline uint32x4 load4(const unsigned char* p)
{
    uint32x4 w;
    memcpy(&w, p, sizeof w);
    return w;
}

inline void store4(uint32_t* p, uint32x4 w)
{
    memcpy(p, &w, sizeof w);
}

// Four opaque pixels, read as little-endian words A << 24 | B << 16 | G << 8 | R, become their
// cairo words by exchanging R and B.
inline uint32x4 swapped_words(uint32x4 w)
{
    const uint32x4 KEEP = {0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u};
    const uint32x4 BYTE = {0xFF, 0xFF, 0xFF, 0xFF};
    return (w & KEEP) | ((w >> 16) & BYTE) | ((w & BYTE) << 16);
}

// The same for pixels of any alpha. The formula is the exact one of premultiplied_word: for
// A = 255 it gives every colour back unchanged and for A = 0 it gives 0, so it needs no branch.
inline uint32x4 premultiplied_words(uint32x4 w)
{
    const uint32x4 BYTE = {0xFF, 0xFF, 0xFF, 0xFF};
    const uint32x4 HALF = {32768, 32768, 32768, 32768};
    uint32x4 a = w >> 24;
    uint32x4 k = a * 257;
    uint32x4 r = ((w & BYTE) * k + HALF) >> 16;
    uint32x4 g = (((w >> 8) & BYTE) * k + HALF) >> 16;
    uint32x4 b = (((w >> 16) & BYTE) * k + HALF) >> 16;
    return a << 24 | r << 16 | g << 8 | b;
}

// Whether every pixel of the row is opaque, the common case of photographs and most drawings.
bool row_is_opaque(const unsigned char* src, int width)
{
    const uint32x4 ALPHA = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
    uint32x4 all = ALPHA;
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        all &= load4(src + 4 * x);
    }
    uint32_t word = all[0] & all[1] & all[2] & all[3];
    for (; x < width; x++) {
        word &= uint32_t(src[4 * x + 3]) << 24;
    }
    return (word & 0xFF000000u) == 0xFF000000u;
}

// One row, converted where it lies (dst may be src): a plain channel swap when the row is
// opaque, the premultiplication otherwise. Each pixel is read before it is written.
void convert_row(const unsigned char* src, uint32_t* dst, int width)
{
    int x = 0;
    if (row_is_opaque(src, width)) {
        for (; x + 4 <= width; x += 4) {
            store4(dst + x, swapped_words(load4(src + 4 * x)));
        }
    } else {
        for (; x + 4 <= width; x += 4) {
            store4(dst + x, premultiplied_words(load4(src + 4 * x)));
        }
    }
    for (; x < width; x++) {
        dst[x] = premultiplied_word(src + 4 * x);
    }
}

cairo_format_t format_of(LoadPictureMode mode)
{
    switch (mode) {
    case LOAD_PICTURE_RGB24:
        return CAIRO_FORMAT_RGB24;
    case LOAD_PICTURE_DEFAULT:
    case LOAD_PICTURE_ARGB32:
        return CAIRO_FORMAT_ARGB32;
    }
    tavrel_assert_log(false, "Unexpected mode: %d", static_cast<int>(mode));
    return CAIRO_FORMAT_ARGB32;
}

// Logs the failure and gives it to the caller.
cairo_surface_t* refuse(load_picture_error_t* error, const char* name, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

cairo_surface_t* refuse(load_picture_error_t* error, const char* name, const char* format, ...)
{
    char text[sizeof error->text];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log(LOG_ERROR, "load_picture: %s: %s", name ? name : "(unnamed)", text);
    if (error) {
        memcpy(error->text, text, sizeof text);
    }
    return nullptr;
}

cairo_surface_t* refuse_too_large(load_picture_error_t* error, const char* name, long long width, long long height)
{
    return refuse(error, name, "%lldx%lld pixels is too large (at most %d a side and %lld in all)", width, height,
                  LOAD_PICTURE_MAX_SIDE, LOAD_PICTURE_MAX_PIXELS);
}

// The decoder's reason, which is sometimes empty (a chunk name read from where a truncated
// file has none).
cairo_surface_t* refuse_undecodable(load_picture_error_t* error, const char* name)
{
    const char* reason = stbi_failure_reason();
    if (!reason || !*reason) {
        return refuse(error, name, "cannot be decoded");
    }
    return refuse(error, name, "cannot be decoded: %s", reason);
}

// The size a PNG file declares in its header, which comes first in the file. stb_image
// refuses pictures of more than 1 GiB itself, but names no size then.
bool png_declared_size(const unsigned char* bytes, size_t size, long long* width, long long* height)
{
    static const unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 24 || memcmp(bytes, SIGNATURE, sizeof SIGNATURE) != 0 || memcmp(bytes + 12, "IHDR", 4) != 0) {
        return false;
    }
    auto big_endian = [&](int at) {
        return (long long)bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
    };
    *width = big_endian(16);
    *height = big_endian(20);
    return true;
}

bool fits_limits(long long width, long long height)
{
    return width <= LOAD_PICTURE_MAX_SIDE && height <= LOAD_PICTURE_MAX_SIDE &&
           width * height <= LOAD_PICTURE_MAX_PIXELS;
}


const cairo_user_data_key_t PIXELS_KEY = {};

void free_pixels(void* pixels)
{
    stbi_image_free(pixels);
}

// Turns the decoded pixels into cairo words where they lie and hands them to a new surface,
// which frees them when it is destroyed: no second picture-sized block is taken and no copy
// made. On failure the pixels are freed.
cairo_surface_t* wrap_pixels(stbi_uc* pixels, int width, int height, cairo_format_t format, const char* name,
                             load_picture_error_t* error)
{
    int stride = width * 4;
    if (cairo_format_stride_for_width(format, width) != stride) {
        stbi_image_free(pixels);
        return refuse(error, name, "no surface of %d pixels a row", width);
    }
    cairo_surface_t* surface = cairo_image_surface_create_for_data(pixels, format, width, height, stride);
    cairo_status_t status = cairo_surface_status(surface);
    if (status == CAIRO_STATUS_SUCCESS) {
        status = cairo_surface_set_user_data(surface, &PIXELS_KEY, pixels, free_pixels);
    }
    if (status != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        stbi_image_free(pixels);
        return refuse(error, name, "%s", cairo_status_to_string(status));
    }
    cairo_surface_flush(surface);
    for (int y = 0; y < height; y++) {
        unsigned char* row = pixels + static_cast<size_t>(y) * stride;
        convert_row(row, reinterpret_cast<uint32_t*>(row), width);
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

} // namespace

cairo_surface_t* load_picture(const VFS::FileView& file, LoadPictureMode mode, load_picture_error_t* error)
{
    cairo_format_t format = format_of(mode);
    if (!file.is_valid() || file.size > INT_MAX) {
        return refuse(error, file.name, "not a readable file");
    }
    const stbi_uc* bytes = reinterpret_cast<const stbi_uc*>(file.data);
    int size = static_cast<int>(file.size);
    // The header alone tells the size, so an absurd picture costs no pixel memory.
    long long declared_width = 0;
    long long declared_height = 0;
    if (png_declared_size(bytes, file.size, &declared_width, &declared_height) &&
        !fits_limits(declared_width, declared_height)) {
        return refuse_too_large(error, file.name, declared_width, declared_height);
    }
    int width = 0;
    int height = 0;
    int components = 0;
    if (!stbi_info_from_memory(bytes, size, &width, &height, &components)) {
        return refuse_undecodable(error, file.name);
    }
    if (!fits_limits(width, height)) {
        return refuse_too_large(error, file.name, width, height);
    }
    stbi_uc* pixels = stbi_load_from_memory(bytes, size, &width, &height, &components, 4);
    if (!pixels) {
        return refuse_undecodable(error, file.name);
    }
    if (width < 1 || height < 1 || !fits_limits(width, height)) {
        stbi_image_free(pixels);
        return refuse(error, file.name, "decoded as %dx%d pixels", width, height);
    }
    return wrap_pixels(pixels, width, height, format, file.name, error);
}
