// Telling why the bytes of a file are not UTF-8 text: the encodings editors save in besides
// UTF-8, and the first zero byte.
#include "platform/TextEncoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextEncoding, NamesTheEncodingOrTheFirstZeroByte)
{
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
        char message[64] = "untouched";
        const char* problem = text_encoding_problem(c.bytes.data(), c.bytes.size(), message, sizeof message);
        EXPECT_EQ(problem ? std::string(problem) : std::string(), c.problem);
    }
}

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
