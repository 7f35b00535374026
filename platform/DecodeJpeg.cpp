// JPEG files decoded by libjpeg-turbo into cairo image surfaces.
#include "platform/DecodeJpeg.h"

#include "platform/LoadPicture.h"

#include <cstdint>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

namespace {

// Everything one decoding owns, reached from libjpeg's callbacks through its error manager,
// which comes first. Nothing here has a destructor: errors leave the decoding by longjmp.
struct jpeg_job_t {
    struct jpeg_error_mgr errors;
    struct jpeg_progress_mgr progress;
    jmp_buf jump;
    picture_failure_kind_t failure;
    JDIMENSION width;
    JDIMENSION height;
    cairo_surface_t* surface;
};

jpeg_job_t* job_of(j_common_ptr info)
{
    return reinterpret_cast<jpeg_job_t*>(info->err);
}

[[noreturn]] void stop(j_common_ptr info, picture_failure_kind_t failure)
{
    jpeg_job_t* job = job_of(info);
    job->failure = failure;
    longjmp(job->jump, 1);
}

picture_failure_kind_t failure_of(int code)
{
    switch (code) {
    case JERR_INPUT_EMPTY:
    case JERR_INPUT_EOF:
        return PICTURE_FAILURE_ENDS_EARLY;
    case JERR_OUT_OF_MEMORY:
        return PICTURE_FAILURE_NO_MEMORY;
    case JERR_BAD_PRECISION:
    case JERR_CONVERSION_NOTIMPL:
    case JERR_ARITH_NOTIMPL:
    case JERR_NO_BACKING_STORE:
        return PICTURE_FAILURE_UNSUPPORTED;
    default:
        return PICTURE_FAILURE_DAMAGED;
    }
}

// libjpeg's messages name its markers; the code says what happened.
[[noreturn]] void on_error(j_common_ptr info)
{
    stop(info, failure_of(info->err->msg_code));
}

// Warnings about damaged data are let pass, as every viewer does, except a file that ends:
// libjpeg would fill the rest of the picture with grey.
void on_message(j_common_ptr info, int level)
{
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) {
        stop(info, PICTURE_FAILURE_ENDS_EARLY);
    }
}

void on_progress(j_common_ptr info)
{
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > JPEG_MAX_SCANS) {
        stop(info, PICTURE_FAILURE_TOO_MANY_SCANS);
    }
}

// stb_image's rounded product of two bytes divided by 255.
inline uint32_t ink_times_black(uint32_t ink, uint32_t black)
{
    uint32_t t = ink * black + 128;
    return (t + (t >> 8)) >> 8;
}

// One row of C, M, Y, K bytes (as libjpeg gives them: Adobe's inverted inks) turned into
// opaque cairo words where it lies.
void words_from_cmyk(unsigned char* row, JDIMENSION width)
{
    for (JDIMENSION x = 0; x < width; x++) {
        unsigned char* pixel = row + 4 * x;
        uint32_t black = pixel[3];
        uint32_t word = 0xFF000000u | ink_times_black(pixel[0], black) << 16 | ink_times_black(pixel[1], black) << 8 |
                        ink_times_black(pixel[2], black);
        memcpy(pixel, &word, 4);
    }
}

// Decodes into job->surface. A function of its own, with nothing on its frame that needs a
// destructor, because libjpeg's errors arrive here by longjmp.
bool decode_into(jpeg_job_t* job, j_decompress_ptr info, const unsigned char* bytes, size_t size,
                 cairo_format_t format)
{
    if (setjmp(job->jump)) {
        return false;
    }
    jpeg_create_decompress(info);
    info->progress = &job->progress;
    jpeg_mem_src(info, bytes, static_cast<unsigned long>(size));
    jpeg_read_header(info, TRUE);
    job->width = info->image_width;
    job->height = info->image_height;
    if (!load_picture_fits_limits(job->width, job->height)) {
        stop(reinterpret_cast<j_common_ptr>(info), PICTURE_FAILURE_TOO_LARGE);
    }
    bool cmyk = info->num_components == 4;
    // Colour and grey come out as B, G, R, 255: the opaque cairo word itself.
    info->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(info);
    if (info->output_width != job->width || info->output_height != job->height || info->output_components != 4) {
        stop(reinterpret_cast<j_common_ptr>(info), PICTURE_FAILURE_UNSUPPORTED);
    }
    job->surface = cairo_image_surface_create(format, job->width, job->height);
    if (cairo_surface_status(job->surface) != CAIRO_STATUS_SUCCESS) {
        stop(reinterpret_cast<j_common_ptr>(info), PICTURE_FAILURE_NO_MEMORY);
    }
    cairo_surface_flush(job->surface);
    unsigned char* data = cairo_image_surface_get_data(job->surface);
    size_t stride = cairo_image_surface_get_stride(job->surface);
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = data + info->output_scanline * stride;
        if (jpeg_read_scanlines(info, &row, 1) != 1) {
            stop(reinterpret_cast<j_common_ptr>(info), PICTURE_FAILURE_ENDS_EARLY);
        }
        if (cmyk) {
            words_from_cmyk(row, job->width);
        }
    }
    cairo_surface_mark_dirty(job->surface);
    return true;
}

} // namespace

long jpeg_start_of(const unsigned char* bytes, size_t size)
{
    if (size < 2 || bytes[0] != 0xFF) {
        return -1;
    }
    size_t at = 1;
    while (at < size && bytes[at] == 0xFF) {
        at++;
    }
    return at < size && bytes[at] == 0xD8 ? static_cast<long>(at - 1) : -1;
}

cairo_surface_t* decode_jpeg(const unsigned char* bytes, size_t size, cairo_format_t format,
                             picture_failure_t* failure)
{
    jpeg_job_t job = {};
    struct jpeg_decompress_struct info = {};
    info.err = jpeg_std_error(&job.errors);
    job.errors.error_exit = on_error;
    job.errors.emit_message = on_message;
    job.progress.progress_monitor = on_progress;
    bool decoded = decode_into(&job, &info, bytes, size, format);
    jpeg_destroy_decompress(&info);
    if (decoded) {
        return job.surface;
    }
    cairo_surface_destroy(job.surface);
    if (job.failure == PICTURE_FAILURE_TOO_LARGE) {
        picture_fail_too_large(failure, job.width, job.height);
    } else {
        picture_fail(failure, job.failure, job.failure == PICTURE_FAILURE_TOO_MANY_SCANS ? JPEG_MAX_SCANS : 0);
    }
    return nullptr;
}
