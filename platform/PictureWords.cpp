// Decoded RGBA pixels turned into the words of cairo's image surfaces, four pixels at a time.
#include "platform/PictureWords.h"

#include <cstring>

namespace {

// The cairo word of one decoded pixel: colours premultiplied by alpha, exactly rounded.
inline uint32_t premultiplied_word(const unsigned char* rgba)
{
    uint32_t a = rgba[3];
    if (a == 255) {
        return 0xFF000000u | uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2];
    }
    if (a == 0) {
        return 0;
    }
    uint32_t r = (a * rgba[0] * 257 + 32768) >> 16;
    uint32_t g = (a * rgba[1] * 257 + 32768) >> 16;
    uint32_t b = (a * rgba[2] * 257 + 32768) >> 16;
    return a << 24 | r << 16 | g << 8 | b;
}

typedef uint32_t uint32x4 __attribute__((vector_size(16)));

inline uint32x4 load4(const unsigned char* p)
{
    uint32x4 w;
    memcpy(&w, p, sizeof w);
    return w;
}

inline void store4(uint32_t* p, uint32x4 w)
{
    memcpy(p, &w, sizeof w);
}

// Four opaque pixels, read as little-endian words A << 24 | B << 16 | G << 8 | R, become their
// cairo words by exchanging R and B.
inline uint32x4 swapped_words(uint32x4 w)
{
    const uint32x4 KEEP = {0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u};
    const uint32x4 BYTE = {0xFF, 0xFF, 0xFF, 0xFF};
    return (w & KEEP) | ((w >> 16) & BYTE) | ((w & BYTE) << 16);
}

// The same for pixels of any alpha. The formula is the exact one of premultiplied_word: for
// A = 255 it gives every colour back unchanged and for A = 0 it gives 0, so it needs no branch.
inline uint32x4 premultiplied_words(uint32x4 w)
{
    const uint32x4 BYTE = {0xFF, 0xFF, 0xFF, 0xFF};
    const uint32x4 HALF = {32768, 32768, 32768, 32768};
    uint32x4 a = w >> 24;
    uint32x4 k = a * 257;
    uint32x4 r = ((w & BYTE) * k + HALF) >> 16;
    uint32x4 g = (((w >> 8) & BYTE) * k + HALF) >> 16;
    uint32x4 b = (((w >> 16) & BYTE) * k + HALF) >> 16;
    return a << 24 | r << 16 | g << 8 | b;
}

// Whether every pixel of the row is opaque, the common case of photographs and most drawings.
bool row_is_opaque(const unsigned char* src, int width)
{
    const uint32x4 ALPHA = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
    uint32x4 all = ALPHA;
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        all &= load4(src + 4 * x);
    }
    uint32_t word = all[0] & all[1] & all[2] & all[3];
    for (; x < width; x++) {
        word &= uint32_t(src[4 * x + 3]) << 24;
    }
    return (word & 0xFF000000u) == 0xFF000000u;
}

} // namespace

// A plain channel swap when the row is opaque, the premultiplication otherwise.
void picture_words_from_rgba(const unsigned char* src, uint32_t* dst, int width)
{
    int x = 0;
    if (row_is_opaque(src, width)) {
        for (; x + 4 <= width; x += 4) {
            store4(dst + x, swapped_words(load4(src + 4 * x)));
        }
    } else {
        for (; x + 4 <= width; x += 4) {
            store4(dst + x, premultiplied_words(load4(src + 4 * x)));
        }
    }
    for (; x < width; x++) {
        dst[x] = premultiplied_word(src + 4 * x);
    }
}
