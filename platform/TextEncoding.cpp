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
