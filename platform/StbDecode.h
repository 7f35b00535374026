// stb_image built for the decoder process: the formats other than PNG and JPEG (GIF, BMP, TGA,
// PSD, HDR, PIC, PNM, and Apple's variant of PNG), which run only where a crash, a hang or an
// overrun costs nothing but the picture (platform/PictureSandbox).
#pragma once

#include "platform/PictureFailure.h"

#include <cstddef>
#include <cstdint>

// The size the file's header declares, or why it cannot be read. Refuses 16-bit PGM and PPM
// files, which this decoder reads past its buffers.
bool stb_read_size(const unsigned char* bytes, size_t size, int* width, int* height, picture_failure_t* failure);

// Decodes the picture into `words`: width × height cairo words, rows without gaps. Fails when
// the picture does not come out at the size read first.
bool stb_decode_words(const unsigned char* bytes, size_t size, uint32_t* words, int width, int height,
                      picture_failure_t* failure);
