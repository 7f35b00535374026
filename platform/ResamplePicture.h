// Resized copies of cairo image surfaces, filtered in linear light with a named filter.
#pragma once

#include <cairo.h>

// The widest and tallest source that resample_picture takes.
const int RESAMPLE_MAX_SOURCE_SIZE = 16384;
// The widest and tallest picture cairo makes.
const int RESAMPLE_MAX_DESTINATION_SIZE = 32767;
// The most work one call may take on, in samples read, filter taps weighed and samples
// written (resample_work): about a second. It bounds the destination too: every written
// sample costs at least 10, so no destination has more than 50 million pixels (37.5 million
// in ARGB32).
const double RESAMPLE_MAX_WORK = 1.5e9;

// The work of resizing `channels` channels from src to dst with the named filter (0 for an
// unknown name): per channel, each source sample read, each source row weighed into dst_width
// samples over the horizontal kernel's taps, and each destination sample weighed from the
// vertical kernel's taps plus 8 for its conversions and bookkeeping. A kernel spans twice its
// support, times the shrink factor when shrinking, plus one sample.
double resample_work(int src_width, int src_height, int dst_width, int dst_height, int channels,
                     const char* filter_name);

// A new image surface of width x height in the source's format (ARGB32 or RGB24) holding the
// resampled picture; the source is not changed. The caller owns the new surface's reference.
// Null, with the reason logged, for a source of another format, an empty or too large source,
// a destination size outside 1..RESAMPLE_MAX_DESTINATION_SIZE, an unknown filter name, more
// work than RESAMPLE_MAX_WORK, or when memory runs out.
cairo_surface_t* resample_picture(cairo_surface_t* surface, int width, int height, const char* filter_name);

// The worker behind resample_picture: resizes `channels` (1 to 4) byte channels of pixels
// that lie 4 bytes apart in both buffers. Channel 3 (or 1 of 2) is alpha and is filtered as
// it is; the others are decoded from gamma 2.2 to linear light, filtered and encoded again.
// Bytes of channels beyond `channels` are left as they are. False, with the reason logged,
// when the filter is unknown or memory runs out; the destination is then incomplete.
bool resample_impl(unsigned char* src, int src_width, int src_height, int src_stride, unsigned char* dst,
                   int dst_width, int dst_height, int dst_stride, int channels, const char* filter_name);

// The conversions between gamma-encoded bytes and linear light: decode[byte] is the linear
// value, encode[(int)(linear * 4096 + 0.5)], with the index clamped to 0..4095, the byte.
struct gamma_tables_t {
    float decode[256];
    unsigned char encode[4096];
};
void build_gamma_tables(gamma_tables_t* tables);
