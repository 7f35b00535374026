// Telling why the bytes of a file that must be UTF-8 text are not.
#include "platform/TextEncoding.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

const char* text_encoding_problem(const char* data, size_t size, char* message, size_t message_size)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    // Text starts with a character from the ASCII range or a byte-order mark: in UTF-32 three
    // of its first four bytes are zero or the mark is FF FE 00 00 or 00 00 FE FF, in UTF-16
    // one of its first two bytes is zero or the mark is FF FE or FE FF.
    int zeros = 0;
    for (size_t i = 0; i < 4 && i < size; i++) {
        zeros += p[i] == 0;
    }
    bool utf32_mark = size >= 4 && (memcmp(p, "\xff\xfe\0\0", 4) == 0 || memcmp(p, "\0\0\xfe\xff", 4) == 0);
    if (utf32_mark || (size >= 4 && zeros == 3)) {
        return "the file is UTF-32; save it as UTF-8";
    }
    bool utf16_mark = size >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF));
    if (utf16_mark || (size >= 2 && (p[0] == 0) != (p[1] == 0))) {
        return "the file is UTF-16; save it as UTF-8";
    }
    const char* zero = size > 0 ? static_cast<const char*>(memchr(data, 0, size)) : nullptr;
    if (!zero) {
        return nullptr;
    }
    size_t offset = static_cast<size_t>(zero - data);
    size_t line = 1 + static_cast<size_t>(std::count(data, zero, '\n'));
    snprintf(message, message_size, "a zero byte at byte %zu (line %zu)", offset + 1, line);
    return message;
}

namespace {

// The length of the well-formed sequence at `p` (of `left` bytes), or 0. The second byte's
// range rules out overlong forms, surrogates and code points beyond U+10FFFF.
size_t utf8_sequence_length(const unsigned char* p, size_t left)
{
    unsigned char lead = p[0];
    if (lead < 0x80) {
        return 1;
    }
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (length > left || p[1] < low || p[1] > high) {
        return 0;
    }
    for (size_t i = 2; i < length; i++) {
        if ((p[i] & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

} // namespace

bool text_is_utf8(const char* data, size_t size)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    while (size > 0) {
        size_t length = utf8_sequence_length(p, size);
        if (length == 0) {
            return false;
        }
        p += length;
        size -= length;
    }
    return true;
}
