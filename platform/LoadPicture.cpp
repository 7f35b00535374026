// Raster pictures turned into cairo image surfaces: each file goes to the decoder made for its
// format, and every other format to stb_image in a decoder process.
#include "platform/LoadPicture.h"

#include "app/log.h"
#include "platform/DecodeJpeg.h"
#include "platform/DecodePng.h"
#include "platform/PictureFailure.h"
#include "platform/PictureSandbox.h"
#include "platform/StbDecode.h"

#include <climits>
#include <cstring>

namespace {

// DEFAULT and ARGB32 both give ARGB32; a value outside the enum is logged through the assertion
// and still yields ARGB32.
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
cairo_surface_t* refuse(const char* name, const picture_failure_t& failure, load_picture_error_t* error)
{
    // The text is built in a local so it reaches the log even when `error` is null; the null
    // return lets callers return this result directly.
    load_picture_error_t text;
    picture_failure_text(failure, text.text, sizeof text.text);
    log(LOG_ERROR, "load_picture: %s: %s", name ? name : "(unnamed)", text.text);
    if (error) {
        *error = text;
    }
    return nullptr;
}

// Adapters that give the stb functions the shape sandbox_decoder_t takes, ignoring its first
// context argument.
bool stb_read_size_in_process(void*, const unsigned char* bytes, size_t size, int* width, int* height,
                              picture_failure_t* failure)
{
    return stb_read_size(bytes, size, width, height, failure);
}

bool stb_decode_in_process(void*, const unsigned char* bytes, size_t size, uint32_t* words, int width, int height,
                           picture_failure_t* failure)
{
    return stb_decode_words(bytes, size, words, width, height, failure);
}

const sandbox_decoder_t STB_DECODER = {stb_read_size_in_process, stb_decode_in_process, nullptr};

// PNG is tried first by its signature. A JPEG may start past offset 0: with jpeg_start 16 in 1000
// bytes, decode_jpeg gets the 984 bytes from there. Every other input goes to the sandboxed stb
// decoder.
cairo_surface_t* decode(const unsigned char* bytes, size_t size, cairo_format_t format, picture_failure_t* failure)
{
    if (size == 0) {
        picture_fail(failure, PICTURE_FAILURE_EMPTY);
        return nullptr;
    }
    if (png_is_readable(bytes, size)) {
        return decode_png(bytes, size, format, failure);
    }
    long jpeg_start = jpeg_start_of(bytes, size);
    if (jpeg_start >= 0) {
        return decode_jpeg(bytes + jpeg_start, size - jpeg_start, format, failure);
    }
    return sandbox_decode(bytes, size, format, STB_DECODER, SANDBOX_PICTURE_LIMITS, failure);
}

} // namespace

// The long long product cannot overflow: 16384 x 16384 passes the side checks but fails at
// 268,435,456 pixels, while 16384 x 4096 is exactly the limit and fits.
bool load_picture_fits_limits(long long width, long long height)
{
    return width <= LOAD_PICTURE_MAX_SIDE && height <= LOAD_PICTURE_MAX_SIDE &&
           width * height <= LOAD_PICTURE_MAX_PIXELS;
}

cairo_surface_t* load_picture(const VFS::FileView& file, LoadPictureMode mode, load_picture_error_t* error)
{
    cairo_format_t format = format_of(mode);
    picture_failure_t failure = {};
    // A file too large for an int size gets the same failure as an invalid view, before any
    // decoder sees it.
    if (!file.is_valid() || file.size > INT_MAX) {
        picture_fail(&failure, PICTURE_FAILURE_NO_FILE);
        return refuse(file.name, failure, error);
    }
    cairo_surface_t* surface =
        decode(reinterpret_cast<const unsigned char*>(file.data), file.size, format, &failure);
    if (!surface) {
        return refuse(file.name, failure, error);
    }
    return surface;
}
