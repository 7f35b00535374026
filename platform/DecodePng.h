// PNG files decoded by libpng into cairo image surfaces, in the runtime itself.
#pragma once

#include "platform/PictureFailure.h"

#include <cairo.h>

#include <cstddef>

// Whether the bytes start as a PNG file that libpng reads (Apple's variant, which stores
// its pixels another way, does not).
bool png_is_readable(const unsigned char* bytes, size_t size);

// Decodes the file into a new image surface of `format` with the words picture_words_from_rgba
// gives, exactly the pixels stb_image gave: 16-bit samples keep their high byte, grey, palette
// and transparency-key pictures become RGBA, and gamma is not applied. Checksums are not
// checked. Null, with the reason in *failure (may be null), when the file ends early, is
// damaged, is too large (refused from its header, before any pixel memory is taken) or memory
// runs out. Nothing is logged here.
cairo_surface_t* decode_png(const unsigned char* bytes, size_t size, cairo_format_t format,
                            picture_failure_t* failure);
