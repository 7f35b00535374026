// Resized copies of cairo image surfaces: gamma conversions around one Resampler per channel.
#include "platform/ResamplePicture.h"

#include "app/log.h"
#include "platform/Resampler.h"

#include <cmath>
#include <cstdlib>
#include <new>

namespace {

// Bounds the per-channel arrays in channel_set_t and the row pointers in resample_impl;
// resample_impl refuses a channel count above it before any of those arrays is indexed.
const int MAX_CHANNELS = 4;

// ---- Byte and float rows --------------------------------------------------------------------

// The channel that holds alpha, or -1 when there is none.
int alpha_channel(int channels)
{
    if (channels == 4) {
        return 3;
    }
    // One or three channels have no alpha, so every channel goes through the gamma tables.
    return channels == 2 ? 1 : -1;
}

// Spreads one row of pixels into one float row per channel: alpha as byte / 255, the colours
// through the decoding table.
void decode_row(const unsigned char* src, int width, int channels, const gamma_tables_t& tables, float* rows[])
{
    const float* decode = tables.decode;
    const float alpha_scale = 1.0f / 255.0f;
    int alpha = alpha_channel(channels);
    // The four-channel case fills all four rows in one pass over the pixels; its result is the
    // same as the general loop below.
    if (channels == 4) {
        float* b = rows[0];
        float* g = rows[1];
        float* r = rows[2];
        float* a = rows[3];
        for (int x = 0; x < width; x++, src += 4) {
            b[x] = decode[src[0]];
            g[x] = decode[src[1]];
            r[x] = decode[src[2]];
            a[x] = src[3] * alpha_scale;
        }
        return;
    }
    // Channel c of pixel x sits at byte c + 4x even for three channels, so a pixel's fourth byte
    // is simply never read.
    for (int c = 0; c < channels; c++) {
        float* row = rows[c];
        const unsigned char* p = src + c;
        if (c == alpha) {
            for (int x = 0; x < width; x++, p += 4) {
                row[x] = *p * alpha_scale;
            }
        } else {
            for (int x = 0; x < width; x++, p += 4) {
                row[x] = decode[*p];
            }
        }
    }
}

inline unsigned char encode_colour(float v, const unsigned char* encode)
{
    // The index is clamped because filtering can overshoot the 0..1 range. For example, v = 0.5
    // gives 2048.5, which truncates to index 2048.
    int i = static_cast<int>(v * 4096.0f + 0.5f);
    i = i < 0 ? 0 : (i > 4095 ? 4095 : i);
    return encode[i];
}

inline unsigned char encode_alpha(float v)
{
    // For example, v = 0.5 gives 128.0, so the byte is 128; values outside 0..1 clamp to 0 or 255.
    int i = static_cast<int>(v * 255.0f + 0.5f);
    return static_cast<unsigned char>(i < 0 ? 0 : (i > 255 ? 255 : i));
}

// Gathers one float row per channel back into a row of pixels.
void encode_row(const float* const rows[], int width, int channels, const gamma_tables_t& tables, unsigned char* dst)
{
    const unsigned char* encode = tables.encode;
    int alpha = alpha_channel(channels);
    if (channels == 4) {
        const float* b = rows[0];
        const float* g = rows[1];
        const float* r = rows[2];
        const float* a = rows[3];
        for (int x = 0; x < width; x++, dst += 4) {
            dst[0] = encode_colour(b[x], encode);
            dst[1] = encode_colour(g[x], encode);
            dst[2] = encode_colour(r[x], encode);
            dst[3] = encode_alpha(a[x]);
        }
        return;
    }
    for (int c = 0; c < channels; c++) {
        const float* row = rows[c];
        // Only bytes 0..channels-1 of each 4-byte pixel are written; the rest keep whatever the
        // destination held.
        unsigned char* p = dst + c;
        for (int x = 0; x < width; x++, p += 4) {
            *p = c == alpha ? encode_alpha(row[x]) : encode_colour(row[x], encode);
        }
    }
}

// ---- One resampling run -----------------------------------------------------------------------

// The resamplers and row buffers of one call, released together.
struct channel_set_t {
    // channels stays 0 until make_channels succeeds. The destructor still walks all MAX_CHANNELS
    // entries, since delete and free of a null pointer do nothing.
    int channels = 0;
    Resampler* resamplers[MAX_CHANNELS] = {};
    float* rows[MAX_CHANNELS] = {};

    ~channel_set_t()
    {
        // The later resamplers borrow the first one's contributor lists: they go first.
        for (int c = MAX_CHANNELS - 1; c >= 0; c--) {
            delete resamplers[c];
            free(rows[c]);
        }
    }
};

// Builds one resampler per channel, the first computing the contributor lists for all.
bool make_channels(channel_set_t& set, int channels, int src_width, int src_height, int dst_width, int dst_height,
                   const char* filter_name)
{
    // Both start null, so channel 0 builds its own lists. Later channels receive channel 0's
    // lists, which their constructor checks against the sizes and which they do not own.
    Resampler::Contrib_List* clist_x = nullptr;
    Resampler::Contrib_List* clist_y = nullptr;
    for (int c = 0; c < channels; c++) {
        // The samples are clamped to the 0..1 range, because sample_high exceeds sample_low.
        // Filter scales of 1 and offsets of 0 keep the kernels at their plain widths.
        set.resamplers[c] = new (std::nothrow) Resampler(src_width, src_height, dst_width, dst_height,
                                                         Resampler::BOUNDARY_CLAMP, 0.0f, 1.0f, filter_name, clist_x,
                                                         clist_y, 1.0f, 1.0f, 0.0f, 0.0f);
        set.rows[c] = static_cast<float*>(malloc(sizeof(float) * src_width));
        // Anything already allocated stays in set and is released by its destructor. set.channels
        // remains 0, so next_rows would ask nothing.
        if (!set.resamplers[c] || !set.rows[c]) {
            log(LOG_ERROR, "Out of memory!");
            return false;
        }
        if (set.resamplers[c]->status() != Resampler::STATUS_OKAY) {
            return false; // the resampler logged why
        }
        // get_clists hands out lists only for a resampler whose status is okay, which the check
        // above has just established.
        if (c == 0) {
            set.resamplers[0]->get_clists(&clist_x, &clist_y);
        }
    }
    set.channels = channels;
    return true;
}

// Asks every channel for its next row, channel 0 first; false at the first that has none.
bool next_rows(channel_set_t& set, const float* out[])
{
    // All channels share the lists and receive the same rows, so they become ready together.
    for (int c = 0; c < set.channels; c++) {
        out[c] = set.resamplers[c]->get_line();
        if (!out[c]) {
            return false;
        }
    }
    return true;
}

} // namespace

// ---- Gamma tables -------------------------------------------------------------------------------

void build_gamma_tables(gamma_tables_t* tables)
{
    // This is a plain power law, not the piecewise sRGB curve. For example, decode[128] =
    // (128/255)^2.2, which is about 0.22.
    const float gamma = 2.2f;
    for (int i = 0; i < 256; i++) {
        tables->decode[i] = static_cast<float>(std::pow(static_cast<double>(i / 255.0f), static_cast<double>(gamma)));
    }
    const float inverse_gamma = 1.0f / gamma;
    // The encode table has 4096 steps, which resolve the dark end, where the curve is steep, more
    // finely than 256 would. For example, j = 2048 gives 0.5^(1/2.2) × 255 + 0.5 = 186.57, which
    // truncates to 186.
    for (int j = 0; j < 4096; j++) {
        double linear = static_cast<double>(j / 4096.0f);
        int byte = static_cast<int>(std::pow(linear, static_cast<double>(inverse_gamma)) * 255.0 + 0.5);
        tables->encode[j] = static_cast<unsigned char>(byte < 0 ? 0 : (byte > 255 ? 255 : byte));
    }
}

// ---- Resampling -----------------------------------------------------------------------------------

bool resample_impl(unsigned char* src, int src_width, int src_height, int src_stride, unsigned char* dst,
                   int dst_width, int dst_height, int dst_stride, int channels, const char* filter_name)
{
    if (channels < 1 || channels > MAX_CHANNELS) {
        log(LOG_ERROR, "resample_picture: %d channels, expected 1 to 4", channels);
        return false;
    }
    // The tables are rebuilt on every call; they take about 5 KB on the stack.
    gamma_tables_t tables;
    build_gamma_tables(&tables);
    channel_set_t set;
    if (!make_channels(set, channels, src_width, src_height, dst_width, dst_height, filter_name)) {
        return false;
    }
    int dst_y = 0;
    for (int src_y = 0; src_y < src_height; src_y++) {
        // The row offset is computed in size_t so that the product of row and stride cannot
        // overflow int.
        decode_row(src + static_cast<size_t>(src_y) * src_stride, src_width, channels, tables, set.rows);
        for (int c = 0; c < channels; c++) {
            // put_line fails for a resampler whose status is not okay, for rows beyond src_height,
            // or when no row slot can be allocated.
            if (!set.resamplers[c]->put_line(set.rows[c])) {
                log(LOG_ERROR, "Out of memory!");
                return false;
            }
        }
        const float* out[MAX_CHANNELS];
        // After each source row, every destination row that has just become ready is drained. When
        // shrinking, several source rows pass before one comes out; when enlarging, one row can
        // release several.
        while (next_rows(set, out)) {
            tavrel_assert(dst_y < dst_height);
            encode_row(out, dst_width, channels, tables, dst + static_cast<size_t>(dst_y) * dst_stride);
            dst_y++;
        }
    }
    // A shortfall leaves destination rows that were never written, so the call reports failure.
    if (dst_y != dst_height) {
        log(LOG_ERROR, "resample_picture: %d of %d rows produced", dst_y, dst_height);
        return false;
    }
    return true;
}

namespace {

// The samples a kernel spans along one axis.
double kernel_taps(int src_size, int dst_size, double support)
{
    // For example, shrinking 1000 to 250 with support 2 gives a shrink of 4 and taps of 2·2·4 + 1
    // = 17. Enlarging gives 2·2 + 1 = 5.
    double shrink = dst_size < src_size ? double(src_size) / dst_size : 1.0;
    return 2.0 * support * shrink + 1.0;
}

} // namespace

double resample_work(int src_width, int src_height, int dst_width, int dst_height, int channels,
                     const char* filter_name)
{
    double support = Resampler::filter_support(filter_name);
    double taps_x = kernel_taps(src_width, dst_width, support);
    double taps_y = kernel_taps(src_height, dst_height, support);
    // For example, 1000x1000 to 500x500 with mitchell (support 2) in 4 channels: taps 9 on each
    // axis. The work is 4 × (1e6 + 1000·500·9 + 500·500·17), which is 3.9e7.
    double source = double(src_width) * src_height;
    double horizontal = double(src_height) * dst_width * taps_x;
    double vertical = double(dst_width) * dst_height * (taps_y + 8.0);
    return channels * (source + horizontal + vertical);
}

namespace {

// Any format other than these two maps to 0, which resample_picture refuses.
int channels_of(cairo_format_t format)
{
    switch (format) {
    case CAIRO_FORMAT_ARGB32:
        return 4;
    case CAIRO_FORMAT_RGB24:
        return 3;
    default:
        return 0;
    }
}

// A finished surface keeps its size and format but its pixels are gone; cairo tells it only
// when something is to be drawn on it.
bool is_finished(cairo_surface_t* surface)
{
    cairo_t* cr = cairo_create(surface);
    bool finished = cairo_status(cr) == CAIRO_STATUS_SURFACE_FINISHED;
    cairo_destroy(cr);
    return finished;
}

} // namespace

cairo_surface_t* resample_picture(cairo_surface_t* surface, int width, int height, const char* filter_name)
{
    // A null surface is refused before any cairo call reads it.
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        log(LOG_ERROR, "resample_picture: the source surface is in an error state");
        return nullptr;
    }
    if (is_finished(surface)) {
        log(LOG_ERROR, "resample_picture: the source surface is finished");
        return nullptr;
    }
    // Drawing still queued on the source must land in its pixels before they are read.
    cairo_surface_flush(surface);
    cairo_format_t format = cairo_image_surface_get_format(surface);
    int channels = channels_of(format);
    if (channels == 0) {
        log(LOG_ERROR, "resample_picture: Unexpected surface format");
        return nullptr;
    }
    int src_width = cairo_image_surface_get_width(surface);
    int src_height = cairo_image_surface_get_height(surface);
    // The size limits are checked before the pixel pointer is fetched.
    if (src_width > RESAMPLE_MAX_SOURCE_SIZE || src_height > RESAMPLE_MAX_SOURCE_SIZE) {
        log(LOG_ERROR, "resample_picture: %dx%d is too large", src_width, src_height);
        return nullptr;
    }
    unsigned char* src = cairo_image_surface_get_data(surface);
    if (src_width < 1 || src_height < 1 || !src) {
        log(LOG_ERROR, "resample_picture: the source %dx%d has no pixels", src_width, src_height);
        return nullptr;
    }
    if (width < 1 || height < 1 || width > RESAMPLE_MAX_DESTINATION_SIZE || height > RESAMPLE_MAX_DESTINATION_SIZE) {
        log(LOG_ERROR, "resample_picture: cannot make a %dx%d picture", width, height);
        return nullptr;
    }
    if (!Resampler::is_filter_name(filter_name)) {
        log(LOG_ERROR, "resample_picture: unknown filter \"%s\"", filter_name ? filter_name : "(null)");
        return nullptr;
    }
    // The work check runs before the destination is created, so an oversized target is refused
    // without cairo ever allocating it.
    if (resample_work(src_width, src_height, width, height, channels, filter_name) > RESAMPLE_MAX_WORK) {
        log(LOG_ERROR, "resample_picture: %dx%d to %dx%d with \"%s\" is too much work", src_width, src_height, width,
            height, filter_name);
        return nullptr;
    }
    // cairo reports a failed creation through the surface's status rather than a null pointer, and
    // that surface still has to be destroyed.
    cairo_surface_t* result = cairo_image_surface_create(format, width, height);
    if (cairo_surface_status(result) != CAIRO_STATUS_SUCCESS) {
        log(LOG_ERROR, "resample_picture: cannot create a %dx%d surface: %s", width, height,
            cairo_status_to_string(cairo_surface_status(result)));
        cairo_surface_destroy(result);
        return nullptr;
    }
    // The new surface is flushed before its bytes are written directly.
    cairo_surface_flush(result);
    // The strides are passed separately because cairo rows may be wider than width × 4 bytes.
    if (!resample_impl(src, src_width, src_height, cairo_image_surface_get_stride(surface),
                       cairo_image_surface_get_data(result), width, height, cairo_image_surface_get_stride(result),
                       channels, filter_name)) {
        cairo_surface_destroy(result);
        return nullptr;
    }
    // This tells cairo that the pixels changed outside its drawing calls.
    cairo_surface_mark_dirty(result);
    return result;
}
