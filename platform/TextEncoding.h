// Telling why the bytes of a file that must be UTF-8 text are not: a file saved as UTF-16 or
// UTF-32, or one with a zero byte, which text parsers report only as a syntax error somewhere.
#pragma once

#include <cstddef>

// Why the `size` bytes at `data` cannot be UTF-8 text, or null when nothing is wrong with
// them in that way: "the file is UTF-16; save it as UTF-8" (or UTF-32), or "a zero byte at
// byte N (line L)" for the first zero byte, bytes and lines counted from 1. The returned text
// is a constant or is written into `message` (`message_size` bytes; 64 are always enough).
// Whether the rest is well-formed UTF-8 is left to the caller's parser.
const char* text_encoding_problem(const char* data, size_t size, char* message, size_t message_size);

// True when the `size` bytes at `data` are well-formed UTF-8: no overlong forms, no
// surrogates, nothing beyond U+10FFFF, no sequence cut short. Zero bytes count as characters.
bool text_is_utf8(const char* data, size_t size);
