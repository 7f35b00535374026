// stb_image built for the decoder process. It calls nothing but system calls and pure
// computation: its memory comes straight from mmap, each block followed by an inaccessible
// page, so that the process never touches the allocator locks it inherited from a runtime with
// threads, and a write past a block's end stops the process instead of corrupting the next one.
// This file is built without sanitizers: the decoder is known to misbehave on hostile files,
// and its process, not a report, is what contains that.
#include "platform/StbDecode.h"

#include "platform/PictureWords.h"

#include <sys/mman.h>

#include <cstring>

namespace {

// ---- Memory ------------------------------------------------------------------------------

const size_t PAGE_SIZE = 4096;

// Sits right before each block; 32 bytes, so blocks keep malloc's 16-byte alignment.
struct block_header_t {
    void* mapping;
    size_t mapping_size;
    size_t size;
    size_t unused;
};

void* decoder_malloc(size_t size)
{
    if (size > (SIZE_MAX >> 2)) {
        return nullptr;
    }
    size_t rounded = (size + 15) & ~size_t(15);
    size_t used = rounded + sizeof(block_header_t);
    size_t mapping_size = (used + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE + PAGE_SIZE;
    void* mapping = mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (mapping == MAP_FAILED) {
        return nullptr;
    }
    char* guard = static_cast<char*>(mapping) + mapping_size - PAGE_SIZE;
    if (mprotect(guard, PAGE_SIZE, PROT_NONE) != 0) {
        munmap(mapping, mapping_size);
        return nullptr;
    }
    char* block = guard - rounded;
    block_header_t* header = reinterpret_cast<block_header_t*>(block - sizeof(block_header_t));
    header->mapping = mapping;
    header->mapping_size = mapping_size;
    header->size = size;
    return block;
}

block_header_t* header_of(void* block)
{
    return reinterpret_cast<block_header_t*>(static_cast<char*>(block) - sizeof(block_header_t));
}

void decoder_free(void* block)
{
    if (block) {
        block_header_t* header = header_of(block);
        munmap(header->mapping, header->mapping_size);
    }
}

void* decoder_realloc(void* block, size_t size)
{
    void* moved = decoder_malloc(size);
    if (moved && block) {
        size_t old_size = header_of(block)->size;
        memcpy(moved, block, old_size < size ? old_size : size);
        decoder_free(block);
    }
    return moved;
}

} // namespace

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_NO_JPEG // JPEG files go to libjpeg-turbo, in the runtime itself
#define STBI_MALLOC(size) decoder_malloc(size)
#define STBI_REALLOC(block, size) decoder_realloc(block, size)
#define STBI_FREE(block) decoder_free(block)
// A broken invariant ends the process by a signal, like any other fault of the decoder.
#define STBI_ASSERT(condition) ((condition) ? (void)0 : __builtin_trap())

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace {

// ---- Failures ----------------------------------------------------------------------------

bool reason_is(const char* reason, const char* const* names)
{
    for (; *names; names++) {
        if (strcmp(reason, *names) == 0) {
            return true;
        }
    }
    return false;
}

// The decoder's short reason, sorted into what a task author can act on.
bool fail_with_reason(picture_failure_t* failure, int width, int height)
{
    static const char* const ENDS_EARLY[] = {"bad file", "outofdata", "read past buffer", "not enough pixels", nullptr};
    static const char* const UNSUPPORTED[] = {
        "BMP JPEG/PNG", "BMP RLE", "unknown BMP", "unsupported", "unsupported format", "unsupported data layout",
        "unsupported bit depth", "wrong channel count", "wrong color format", "wrong version",
        "1/2/4/8/16-bit only", "bad bits_per_channel", "bad format", nullptr};
    const char* reason = stbi_failure_reason();
    if (!reason) {
        return picture_fail(failure, PICTURE_FAILURE_DAMAGED);
    }
    if (strcmp(reason, "unknown image type") == 0) {
        return picture_fail(failure, PICTURE_FAILURE_UNKNOWN_FORMAT);
    }
    if (strcmp(reason, "outofmem") == 0) {
        return picture_fail(failure, PICTURE_FAILURE_NO_MEMORY);
    }
    if (strcmp(reason, "too large") == 0) {
        return picture_fail_too_large(failure, width, height);
    }
    if (reason_is(reason, ENDS_EARLY)) {
        return picture_fail(failure, PICTURE_FAILURE_ENDS_EARLY);
    }
    if (reason_is(reason, UNSUPPORTED)) {
        return picture_fail(failure, PICTURE_FAILURE_UNSUPPORTED);
    }
    return picture_fail(failure, PICTURE_FAILURE_DAMAGED);
}

// Reading the header alone, every format but the file's own refuses it too and the reason
// left is "unknown image type". Decoding tells the reason of the format that took the file,
// and stops at the same header.
bool fail_without_size(const unsigned char* bytes, int length, picture_failure_t* failure)
{
    int width = 0;
    int height = 0;
    int components = 0;
    stbi_uc* pixels = stbi_load_from_memory(bytes, length, &width, &height, &components, 4);
    if (pixels) {
        stbi_image_free(pixels);
        return picture_fail(failure, PICTURE_FAILURE_UNKNOWN_FORMAT);
    }
    return fail_with_reason(failure, width, height);
}

bool is_pnm(const unsigned char* bytes, size_t size)
{
    return size >= 2 && bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '6');
}

bool is_blank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads the next number of a PGM or PPM header after blanks and comments; -1 when there is none.
long pnm_number(const unsigned char* bytes, size_t size, size_t* at)
{
    for (;;) {
        while (*at < size && is_blank(bytes[*at])) {
            (*at)++;
        }
        if (*at >= size || bytes[*at] != '#') {
            break;
        }
        while (*at < size && bytes[*at] != '\n' && bytes[*at] != '\r') {
            (*at)++;
        }
    }
    long value = -1;
    while (*at < size && bytes[*at] >= '0' && bytes[*at] <= '9' && value < (1L << 30)) {
        value = (value < 0 ? 0 : value * 10) + (bytes[*at] - '0');
        (*at)++;
    }
    return value;
}

// Whether a PGM or PPM file holds all the samples its header announces: stb_image leaves the
// rest of the picture as its memory happened to be.
bool pnm_is_complete(const unsigned char* bytes, size_t size, int width, int height)
{
    size_t at = 2;
    pnm_number(bytes, size, &at);
    pnm_number(bytes, size, &at);
    pnm_number(bytes, size, &at);
    at++; // the one blank after the largest sample value
    size_t channels = bytes[1] == '5' ? 1 : 3;
    return at <= size && (size - at) / channels / width >= static_cast<size_t>(height);
}

} // namespace

bool stb_read_size(const unsigned char* bytes, size_t size, int* width, int* height, picture_failure_t* failure)
{
    int components = 0;
    int length = static_cast<int>(size);
    if (!stbi_info_from_memory(bytes, length, width, height, &components)) {
        return fail_without_size(bytes, length, failure);
    }
    if (is_pnm(bytes, size) && stbi_is_16_bit_from_memory(bytes, length)) {
        return picture_fail(failure, PICTURE_FAILURE_16_BIT_PNM);
    }
    if (is_pnm(bytes, size) && *width > 0 && !pnm_is_complete(bytes, size, *width, *height)) {
        return picture_fail(failure, PICTURE_FAILURE_ENDS_EARLY);
    }
    return true;
}

bool stb_decode_words(const unsigned char* bytes, size_t size, uint32_t* words, int width, int height,
                      picture_failure_t* failure)
{
    int decoded_width = 0;
    int decoded_height = 0;
    int components = 0;
    stbi_uc* pixels = stbi_load_from_memory(bytes, static_cast<int>(size), &decoded_width, &decoded_height,
                                            &components, 4);
    if (!pixels) {
        return fail_with_reason(failure, width, height);
    }
    if (decoded_width != width || decoded_height != height) {
        stbi_image_free(pixels);
        return picture_fail(failure, PICTURE_FAILURE_DAMAGED);
    }
    for (int y = 0; y < height; y++) {
        size_t row = static_cast<size_t>(y) * width;
        picture_words_from_rgba(pixels + 4 * row, words + row, width);
    }
    stbi_image_free(pixels);
    return true;
}
