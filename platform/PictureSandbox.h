// Decoding a picture in a short-lived process of its own, with a time and a memory limit, so
// that a decoder that crashes, hangs or overruns on a hostile file costs only that picture.
//
// The process is forked from the runtime and does nothing but decode: it calls no allocator,
// no stdio, no SDL and no Lua, only system calls and the decoder's pure computation, because
// the runtime has other threads (SDL's timer) whose locks it may have inherited held. It
// sends the picture's size and then its outcome through a pipe and writes the pixels, as cairo
// words, into shared memory that becomes the new surface's pixel memory. The runtime waits
// for it with a time limit and kills it when the limit passes; only one such process exists at
// a time, as loading is synchronous.
#pragma once

#include "platform/PictureFailure.h"

#include <cairo.h>

#include <cstddef>
#include <cstdint>

// A decoder as the process runs it. Both functions run only in the decoder process and may
// only make system calls and pure computation. `user` is passed back first.
struct sandbox_decoder_t {
    // The size the file's header declares.
    bool (*read_size)(void* user, const unsigned char* bytes, size_t size, int* width, int* height,
                      picture_failure_t* failure);
    // The picture as width × height cairo words, rows without gaps.
    bool (*decode)(void* user, const unsigned char* bytes, size_t size, uint32_t* words, int width, int height,
                   picture_failure_t* failure);
    void* user;
};

// What the decoder process may use. Before the header is read it has `cpu_seconds` of
// processor time and `memory_bytes` of address space beyond the runtime's own and the file's;
// once the size is known, it also has `cpu_seconds_per_megapixel` and `memory_bytes_per_pixel`
// times the picture's size (beside the 4 bytes a pixel of the result). The runtime waits at
// most three times the processor time plus two seconds, for a process that sleeps or starves.
struct sandbox_limits_t {
    int cpu_seconds;
    double cpu_seconds_per_megapixel;
    size_t memory_bytes;
    size_t memory_bytes_per_pixel;
};

// The limits pictures are decoded with.
extern const sandbox_limits_t SANDBOX_PICTURE_LIMITS;

// Decodes the file's bytes in a decoder process into a new image surface of `format` (ARGB32
// or RGB24; both get the same words). Null, with the reason in *failure (may be null), when
// the decoder refuses the file, the picture is too large, or the process crashes, ends
// without an answer, or reaches a limit. Nothing is logged here.
cairo_surface_t* sandbox_decode(const unsigned char* bytes, size_t size, cairo_format_t format,
                                const sandbox_decoder_t& decoder, const sandbox_limits_t& limits,
                                picture_failure_t* failure);
