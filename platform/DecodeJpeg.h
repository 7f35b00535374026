// JPEG files decoded by libjpeg-turbo into cairo image surfaces, in the runtime itself.
#pragma once

#include "platform/PictureFailure.h"

#include <cairo.h>

#include <cstddef>

// Progressive pictures of more scans are refused: real ones have about ten, and each scan
// costs a pass over the picture.
const int JPEG_MAX_SCANS = 100;

// Where the JPEG data start when the bytes are a JPEG file: its start-of-image marker,
// after any fill bytes 0xFF (which stb_image skipped too). -1 otherwise.
long jpeg_start_of(const unsigned char* bytes, size_t size);

// Decodes the file into a new, opaque image surface of `format`. Grey, colour and CMYK
// pictures are read; CMYK ones as stb_image read them (Adobe's inverted inks: each colour is
// ink × black / 255). Null, with the reason in *failure (may be null), when the file ends early,
// is damaged, uses a feature that is not supported, has too many scans, is too large (refused
// from its header, before any pixel memory is taken) or memory runs out. Nothing is logged here.
cairo_surface_t* decode_jpeg(const unsigned char* bytes, size_t size, cairo_format_t format,
                             picture_failure_t* failure);
