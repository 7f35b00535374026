// PNG files decoded by libpng into cairo image surfaces.
#include "platform/DecodePng.h"

#include "platform/LoadPicture.h"
#include "platform/PictureWords.h"

#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Everything one decoding owns, reached from libpng's callbacks. Nothing here has a
// destructor: libpng leaves a failed decoding by longjmp.
struct png_job_t {
    const unsigned char* bytes;
    size_t size;
    size_t position;
    bool ended_early;
    bool out_of_memory;
    bool too_large;
    png_uint_32 width;
    png_uint_32 height;
    cairo_surface_t* surface;
    png_bytep* rows;
};

void read_bytes(png_structp png, png_bytep out, size_t length)
{
    png_job_t* job = static_cast<png_job_t*>(png_get_io_ptr(png));
    if (length > job->size - job->position) {
        job->ended_early = true;
        png_error(png, "file ends early");
    }
    memcpy(out, job->bytes + job->position, length);
    job->position += length;
}

// libpng's messages name its chunks; the job's flags and the fixed texts say what happened.
void on_error(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

png_voidp allocate(png_structp png, png_alloc_size_t size)
{
    void* block = malloc(size);
    if (!block) {
        static_cast<png_job_t*>(png_get_mem_ptr(png))->out_of_memory = true;
    }
    return block;
}

void release(png_structp, png_voidp block)
{
    free(block);
}

// Pixels as stb_image delivered them: 8-bit R, G, B, A.
void ask_for_rgba(png_structp png)
{
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
}

// The text chunks, colour profiles and unknown chunks are not read at all: only the pixels
// matter here, and a compressed text or profile could be large.
void skip_unused_chunks(png_structp png)
{
    static const png_byte UNUSED[] = {'i', 'C', 'C', 'P', 0, 'i', 'T', 'X', 't', 0, 't', 'E', 'X', 't', 0,
                                      'z', 'T', 'X', 't', 0, 's', 'P', 'L', 'T', 0, 'e', 'X', 'I', 'f', 0};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, UNUSED, sizeof UNUSED / 5);
}

// Decodes into job->surface. A function of its own, with nothing on its frame that needs a
// destructor, because libpng's errors arrive here by longjmp.
bool decode_into(png_job_t* job, png_structp png, png_infop info, cairo_format_t format)
{
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_read_fn(png, job, read_bytes);
    // stb_image never checked checksums, and pictures with a wrong one loaded.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    // The size is checked here against the program's own limits, with a clearer message.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    skip_unused_chunks(png);
    png_read_info(png, info);
    job->width = png_get_image_width(png, info);
    job->height = png_get_image_height(png, info);
    if (!load_picture_fits_limits(job->width, job->height)) {
        job->too_large = true;
        return false;
    }
    ask_for_rgba(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<size_t>(job->width) * 4) {
        png_error(png, "unexpected row size");
    }
    job->surface = cairo_image_surface_create(format, job->width, job->height);
    if (cairo_surface_status(job->surface) != CAIRO_STATUS_SUCCESS) {
        job->out_of_memory = true;
        return false;
    }
    cairo_surface_flush(job->surface);
    unsigned char* data = cairo_image_surface_get_data(job->surface);
    size_t stride = cairo_image_surface_get_stride(job->surface);
    job->rows = static_cast<png_bytep*>(png_malloc(png, sizeof(png_bytep) * job->height));
    for (png_uint_32 y = 0; y < job->height; y++) {
        job->rows[y] = data + y * stride;
    }
    png_read_image(png, job->rows);
    for (png_uint_32 y = 0; y < job->height; y++) {
        picture_words_from_rgba(job->rows[y], reinterpret_cast<uint32_t*>(job->rows[y]), job->width);
    }
    cairo_surface_mark_dirty(job->surface);
    return true;
}

bool fail_as_job_says(const png_job_t& job, picture_failure_t* failure)
{
    if (job.too_large) {
        return picture_fail_too_large(failure, job.width, job.height);
    }
    if (job.out_of_memory) {
        return picture_fail(failure, PICTURE_FAILURE_NO_MEMORY);
    }
    if (job.ended_early) {
        return picture_fail(failure, PICTURE_FAILURE_ENDS_EARLY);
    }
    return picture_fail(failure, PICTURE_FAILURE_DAMAGED);
}

} // namespace

bool png_is_readable(const unsigned char* bytes, size_t size)
{
    return size >= sizeof SIGNATURE && memcmp(bytes, SIGNATURE, sizeof SIGNATURE) == 0 &&
           !(size >= 16 && memcmp(bytes + 12, "CgBI", 4) == 0);
}

cairo_surface_t* decode_png(const unsigned char* bytes, size_t size, cairo_format_t format,
                            picture_failure_t* failure)
{
    png_job_t job = {};
    job.bytes = bytes;
    job.size = size;
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &job, on_error, on_warning, &job, allocate,
                                               release);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool created = info != nullptr;
    bool decoded = created && decode_into(&job, png, info, format);
    if (png) {
        png_free(png, job.rows);
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
    if (decoded) {
        return job.surface;
    }
    cairo_surface_destroy(job.surface);
    if (!created) {
        picture_fail(failure, PICTURE_FAILURE_NO_MEMORY);
    } else {
        fail_as_job_says(job, failure);
    }
    return nullptr;
}
