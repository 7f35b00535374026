// The byte container: exact-size blocks, whole-file I/O, the compressed envelope, Base64, CRC-32.
// The DES operations of Buffer live with the key derivation in platform/Password.cpp.
#include "platform/Buffer.h"

#include "app/log.h"
#include "platform/Filesystem.h"
#include "platform/Memory.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- Block management --------------------------------------------------------------------

namespace {

// Gives back the unused tail of a block that turned out longer than needed. Shrinking in
// place practically never fails; if it does, the longer block serves just as well.
uint8_t* shrink_block(uint8_t* block, size_t size)
{
    if (size == 0) {
        free(block);
        return nullptr;
    }
    uint8_t* shrunk = static_cast<uint8_t*>(realloc(block, size));
    return shrunk ? shrunk : block;
}

} // namespace

// A block of `size` bytes, or null for size 0 (malloc(0) may give either, and null would
// then look like a failure). `*ok` is false only when memory could not be obtained.
uint8_t* Buffer::allocate_block(size_t size, bool* ok)
{
    *ok = true;
    if (size == 0) {
        return nullptr;
    }
    uint8_t* block = static_cast<uint8_t*>(allocate_bytes(size));
    if (!block) {
        log(LOG_ERROR, "Could not allocate %zu bytes", size);
        *ok = false;
    }
    return block;
}

Buffer::Buffer() : m_data(nullptr), m_size(0) {}

Buffer::Buffer(size_t size) : m_data(nullptr), m_size(0)
{
    bool ok;
    m_data = allocate_block(size, &ok);
    if (ok) {
        m_size = size;
    }
}

Buffer::~Buffer()
{
    free(m_data);
}

void Buffer::replace_block(uint8_t* block, size_t size)
{
    free(m_data);
    m_data = block;
    m_size = size;
}

bool Buffer::set_data(const void* src, size_t size)
{
    if (size != m_size) {
        bool ok;
        uint8_t* block = allocate_block(size, &ok);
        if (!ok) {
            return false;
        }
        // Copied before the old block goes: `src` may point into it.
        if (src && size > 0) {
            memcpy(block, src, size);
        }
        replace_block(block, size);
        return true;
    }
    if (src && size > 0) {
        memmove(m_data, src, size);
    }
    return true;
}

bool Buffer::resize(size_t size)
{
    return set_data(nullptr, size);
}

// ---- Compressed envelope -----------------------------------------------------------------

namespace {

const size_t ENVELOPE_HEADER_SIZE = 4;

void write_le32(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t read_le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

bool Buffer::compress()
{
    // The envelope records 32 bits of length; more would come back wrong.
    if (m_size > UINT32_MAX) {
        return false;
    }
    uLong bound = compressBound(m_size);
    bool ok;
    uint8_t* block = allocate_block(ENVELOPE_HEADER_SIZE + bound, &ok);
    if (!ok) {
        return false;
    }
    // Compressing straight behind the header saves copying the stream once more.
    uLongf stream_size = bound;
    if (compress2(block + ENVELOPE_HEADER_SIZE, &stream_size, m_data, m_size, 9) != Z_OK) {
        free(block);
        return false;
    }
    write_le32(block, static_cast<uint32_t>(m_size));
    size_t size = ENVELOPE_HEADER_SIZE + stream_size;
    replace_block(shrink_block(block, size), size);
    return true;
}

bool Buffer::uncompress()
{
    if (m_size < ENVELOPE_HEADER_SIZE) {
        return false;
    }
    uint32_t declared = read_le32(m_data);
    if (declared > MAX_UNCOMPRESSED_SIZE) {
        return false;
    }

    bool ok;
    uint8_t* block = allocate_block(declared, &ok);
    if (!ok) {
        return false;
    }
    // An envelope of empty data still needs somewhere to write, so that a stream that does
    // yield bytes is caught rather than accepted.
    uint8_t spare;
    uint8_t* out = declared > 0 ? block : &spare;
    uLongf produced = declared > 0 ? declared : 1;
    int result = ::uncompress(out, &produced, m_data + ENVELOPE_HEADER_SIZE, m_size - ENVELOPE_HEADER_SIZE);
    if (result != Z_OK || produced > declared) {
        free(block);
        return false;
    }
    if (produced < declared) {
        block = shrink_block(block, produced);
    }
    replace_block(block, produced);
    return true;
}

// ---- Base64 ------------------------------------------------------------------------------

namespace {

constexpr char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of each alphabet character, and -1 for every other byte (which ends
// decoding): one look-up per character, as the organizers' reader decodes thousands of records.
struct base64_values_t {
    int8_t of[256];

    constexpr base64_values_t() : of()
    {
        for (int c = 0; c < 256; c++) {
            of[c] = -1;
        }
        for (int i = 0; i < 64; i++) {
            of[static_cast<uint8_t>(BASE64_ALPHABET[i])] = static_cast<int8_t>(i);
        }
    }
};

constexpr base64_values_t BASE64_VALUES;

} // namespace

int Buffer::b64_value(uint8_t c)
{
    return BASE64_VALUES.of[c];
}

bool Buffer::b64_encode()
{
    if (m_size > SIZE_MAX / 4 * 3) {
        return false;
    }
    size_t groups = (m_size + 2) / 3;
    size_t out_size = groups * 4;
    bool ok;
    uint8_t* out = allocate_block(out_size, &ok);
    if (!ok) {
        return false;
    }

    const uint8_t* in = m_data;
    uint8_t* p = out;
    size_t whole = m_size / 3 * 3;
    for (size_t i = 0; i < whole; i += 3) {
        uint32_t v = static_cast<uint32_t>(in[i]) << 16 | static_cast<uint32_t>(in[i + 1]) << 8 | in[i + 2];
        *p++ = BASE64_ALPHABET[v >> 18];
        *p++ = BASE64_ALPHABET[(v >> 12) & 63];
        *p++ = BASE64_ALPHABET[(v >> 6) & 63];
        *p++ = BASE64_ALPHABET[v & 63];
    }
    size_t rest = m_size - whole;
    if (rest > 0) {
        uint32_t v = static_cast<uint32_t>(in[whole]) << 16;
        if (rest == 2) {
            v |= static_cast<uint32_t>(in[whole + 1]) << 8;
        }
        *p++ = BASE64_ALPHABET[v >> 18];
        *p++ = BASE64_ALPHABET[(v >> 12) & 63];
        *p++ = rest == 2 ? BASE64_ALPHABET[(v >> 6) & 63] : '=';
        *p++ = '=';
    }
    replace_block(out, out_size);
    return true;
}

bool Buffer::b64_decode()
{
    size_t chars = 0;
    while (chars < m_size && b64_value(m_data[chars]) >= 0) {
        chars++;
    }
    // A final group of 2 or 3 characters holds 1 or 2 bytes; a lone character holds none.
    static const size_t TAIL_BYTES[4] = {0, 0, 1, 2};
    size_t out_size = chars / 4 * 3 + TAIL_BYTES[chars % 4];
    bool ok;
    uint8_t* out = allocate_block(out_size, &ok);
    if (!ok) {
        return false;
    }

    uint8_t* p = out;
    const uint8_t* in = m_data;
    size_t whole = chars / 4 * 4;
    for (size_t i = 0; i < whole; i += 4) {
        uint32_t group = static_cast<uint32_t>(b64_value(in[i])) << 18 |
                         static_cast<uint32_t>(b64_value(in[i + 1])) << 12 |
                         static_cast<uint32_t>(b64_value(in[i + 2])) << 6 |
                         static_cast<uint32_t>(b64_value(in[i + 3]));
        *p++ = static_cast<uint8_t>(group >> 16);
        *p++ = static_cast<uint8_t>(group >> 8);
        *p++ = static_cast<uint8_t>(group);
    }
    uint32_t v = 0;
    for (size_t i = whole; i < chars; i++) {
        v = v << 6 | static_cast<uint32_t>(b64_value(in[i]));
    }
    if (chars % 4 == 2) {
        *p++ = static_cast<uint8_t>(v >> 4);
    } else if (chars % 4 == 3) {
        *p++ = static_cast<uint8_t>(v >> 10);
        *p++ = static_cast<uint8_t>(v >> 2);
    }
    replace_block(out, out_size);
    return true;
}

bool Buffer::strip_utf8_bom()
{
    static const uint8_t BOM[3] = {0xEF, 0xBB, 0xBF};
    if (m_size < 3 || memcmp(m_data, BOM, 3) != 0) {
        return false;
    }
    return set_data(m_data + 3, m_size - 3);
}

// ---- Files -------------------------------------------------------------------------------

namespace {

// The length of a regular file, with the position back at the start; false for a pipe or
// a device, whose length only shows by reading to the end.
bool seekable_length(FILE* file, size_t* length)
{
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    if (fseeko(file, 0, SEEK_END) != 0) {
        return false;
    }
    off_t end = ftello(file);
    if (end < 0 || fseeko(file, 0, SEEK_SET) != 0) {
        return false;
    }
    *length = static_cast<size_t>(end);
    return true;
}

// Reads exactly `length` bytes into `block`.
bool read_exactly(FILE* file, const char* path, uint8_t* block, size_t length)
{
    if (length > 0 && fread(block, 1, length, file) != length) {
        log(LOG_ERROR, "Could not read %zu bytes from file %s", length, path);
        return false;
    }
    return true;
}

bool refuse_oversized(const char* path, size_t max_size)
{
    log(LOG_ERROR, "Could not read file %s: it is larger than %zu bytes", path, max_size);
    return false;
}

// Reads until the end in growing chunks, but never more than `max_size` + 1 bytes: a device
// such as /dev/zero has no end. The block is trimmed to the bytes read.
uint8_t* read_until_eof(FILE* file, const char* path, size_t max_size, size_t* length, bool* ok)
{
    size_t capacity = 0;
    size_t used = 0;
    uint8_t* block = nullptr;
    *ok = false;
    for (;;) {
        if (used > max_size) {
            free(block);
            refuse_oversized(path, max_size);
            return nullptr;
        }
        if (used == capacity) {
            size_t grown = capacity ? capacity * 2 : 65536;
            size_t enough = max_size < SIZE_MAX ? max_size + 1 : SIZE_MAX;
            grown = grown > enough ? enough : grown;
            uint8_t* bigger = grown > capacity ? static_cast<uint8_t*>(realloc(block, grown)) : nullptr;
            if (!bigger) {
                log(LOG_ERROR, "Could not allocate %zu bytes", grown);
                free(block);
                return nullptr;
            }
            block = bigger;
            capacity = grown;
        }
        used += fread(block + used, 1, capacity - used, file);
        if (ferror(file)) {
            log(LOG_ERROR, "Could not read file %s: %s", path, strerror(errno));
            free(block);
            return nullptr;
        }
        if (feof(file)) {
            break;
        }
    }
    *ok = true;
    *length = used;
    return shrink_block(block, used);
}

} // namespace

bool Buffer::read_from_file(const char* path)
{
    return read_from_file(path, SIZE_MAX);
}

bool Buffer::read_from_file(const char* path, size_t max_size)
{
    FILE* file = fopen_utf8(path, "rb");
    if (!file) {
        log(LOG_ERROR, "Could not open file %s for reading", path);
        return false;
    }
    size_t length = 0;
    uint8_t* block;
    bool ok;
    if (seekable_length(file, &length)) {
        block = nullptr;
        ok = length <= max_size || refuse_oversized(path, max_size);
        if (ok) {
            block = allocate_block(length, &ok);
            ok = ok && read_exactly(file, path, block, length);
        }
    } else {
        block = read_until_eof(file, path, max_size, &length, &ok);
    }
    fclose(file);
    if (!ok) {
        free(block);
        return false;
    }
    replace_block(block, length);
    return true;
}

bool Buffer::write_to_file(const char* path) const
{
    FILE* file = fopen_utf8(path, "wb");
    if (!file) {
        log(LOG_ERROR, "Could not open file %s for writing", path);
        return false;
    }
    bool written = m_size == 0 || fwrite(m_data, 1, m_size, file) == m_size;
    // Buffered bytes reach the file only on close, so its result counts as much as fwrite's.
    bool closed = fclose(file) == 0;
    if (!written || !closed) {
        log(LOG_ERROR, "Could not write file %s: %s", path, strerror(errno));
        return false;
    }
    return true;
}

// ---- CRC-32 ------------------------------------------------------------------------------

uint32_t Buffer::compute_crc32() const
{
    uLong crc = crc32(0, nullptr, 0);
    const uint8_t* p = m_data;
    size_t left = m_size;
    // zlib counts a length in 32 bits; longer content goes in pieces.
    while (left > 0) {
        uInt piece = left > UINT_MAX ? UINT_MAX : static_cast<uInt>(left);
        crc = crc32(crc, p, piece);
        p += piece;
        left -= piece;
    }
    return static_cast<uint32_t>(crc);
}
