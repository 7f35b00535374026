// Decoded RGBA pixels turned into the words of cairo's image surfaces.
#pragma once

#include <cstdint>

// Converts one row of `width` pixels of R, G, B, A bytes into cairo words A << 24 | R' << 16 |
// G' << 8 | B', each colour C' = (A × C × 257 + 32768) >> 16: premultiplied and exactly rounded,
// unchanged where A is 255 and the word 0 where A is 0. `words` may be the row itself (each
// pixel is read before it is written). Pure computation, safe in a process that only decodes.
void picture_words_from_rgba(const unsigned char* rgba, uint32_t* words, int width);
