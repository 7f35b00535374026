// Telling why the bytes of a file are not UTF-8 text: the encodings editors save in besides
// UTF-8, and the first zero byte.
#include "platform/TextEncoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each case names the message text_encoding_problem should return, with the empty string standing
// for a null return. A UTF-16 byte-order mark alone is enough to report UTF-16, while "\0\0<s" is
// reported as a zero byte at byte 1 rather than as UTF-32.
TEST(TextEncoding, NamesTheEncodingOrTheFirstZeroByte)
{
    // The same two messages serve every UTF-16 and every UTF-32 case, whatever the byte order and
    // whether a mark is present.
    const std::string UTF16 = "the file is UTF-16; save it as UTF-8";
    const std::string UTF32 = "the file is UTF-32; save it as UTF-8";
    const struct {
        const char* name;
        std::string bytes;
        std::string problem; // empty: none
    } cases[] = {
        {"empty", "", ""},
        {"one character", "<", ""},
        {"UTF-8 with its byte-order mark", "\xef\xbb\xbf<svg/>", ""},
        {"UTF-8 beyond ASCII", "<svg id=\"caf\xc3\xa9\"/>", ""},
        {"UTF-16 little-endian with its mark", std::string("\xff\xfe<\0s\0", 6), UTF16},
        {"UTF-16 big-endian with its mark", std::string("\xfe\xff\0<\0s", 6), UTF16},
        {"UTF-16 little-endian without a mark", std::string("<\0s\0v\0g\0", 8), UTF16},
        {"UTF-16 big-endian without a mark", std::string("\0<\0s\0v\0g", 8), UTF16},
        {"UTF-16 mark alone", "\xff\xfe", UTF16},
        {"UTF-32 little-endian with its mark", std::string("\xff\xfe\0\0<\0\0\0", 8), UTF32},
        {"UTF-32 big-endian without a mark", std::string("\0\0\0<\0\0\0s", 8), UTF32},
        {"zero byte first", std::string("\0\0<s", 4), "a zero byte at byte 1 (line 1)"},
        {"zero byte on the third line", std::string("<svg>\n<g>\n<rect/>\0</g></svg>", 28),
         "a zero byte at byte 18 (line 3)"},
        {"zero byte last", std::string("<svg/>\n\0", 8), "a zero byte at byte 8 (line 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The function is told through sizeof that it has 64 bytes of room; only the returned
        // pointer is compared, never what the buffer holds afterwards.
        char message[64] = "untouched";
        const char* problem = text_encoding_problem(c.bytes.data(), c.bytes.size(), message, sizeof message);
        EXPECT_EQ(problem ? std::string(problem) : std::string(), c.problem);
    }
}

// The size passed is the only bound. With size 6 the zero byte at index 6 is never read, and with
// size 0 nothing is read, even at a zero byte or through a null pointer.
TEST(TextEncoding, ReadsNothingBeyondTheSize)
{
    // The bytes past the size would be a zero byte and a UTF-16 pattern.
    const char bytes[] = {'<', 's', 'v', 'g', '/', '>', '\0', 'x'};
    char message[64];
    EXPECT_EQ(text_encoding_problem(bytes, 6, message, sizeof message), nullptr);
    EXPECT_EQ(text_encoding_problem(bytes + 6, 0, message, sizeof message), nullptr);
    EXPECT_EQ(text_encoding_problem(nullptr, 0, message, sizeof message), nullptr);
}

} // namespace

namespace {

// Unlike text_encoding_problem, this check lets a zero byte pass. Overlong forms, surrogates, code
// points past U+10FFFF, the lead byte F5 and sequences cut short by the end or by an ASCII byte
// all fail.
TEST(TextEncoding, TellsWellFormedUtf8)
{
    const struct {
        const char* name;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"empty", "", true},
        {"ASCII", "Task 1", true},
        {"two-byte letters", "Zo\xc3\xab", true},
        {"three-byte letters and signs", "\xd0\x97\xd0\xb0 \xe2\x84\x96 \xe2\x98\x83", true},
        {"four bytes: U+1F600", "\xf0\x9f\x98\x80", true},
        {"the highest code point, U+10FFFF", "\xf4\x8f\xbf\xbf", true},
        {"a zero byte is a character", std::string("a\0b", 3), true},
        {"Latin-1", "caf\xe9", false},
        {"a lone continuation byte", "\x80", false},
        {"overlong two bytes for '/'", "\xc0\xaf", false},
        {"overlong three bytes", "\xe0\x80\xaf", false},
        {"overlong four bytes", "\xf0\x80\x80\xaf", false},
        {"a surrogate, U+D800", "\xed\xa0\x80", false},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", false},
        {"a lead byte F5", "\xf5\x80\x80\x80", false},
        {"cut short at the end", "ab\xe2\x82", false},
        {"cut short by ASCII", "\xe2\x82" "a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_is_utf8(c.bytes.data(), c.bytes.size()), c.valid);
    }
}

} // namespace
