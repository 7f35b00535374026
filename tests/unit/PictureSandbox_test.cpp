// Tests of the decoder process: the words it hands back, and decoders planted to crash, hang,
// overrun, lie or fail, each of which must cost only its picture and tell why.
#include "platform/PictureSandbox.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// ---- Planted decoders ----------------------------------------------------------------------

// The size is the first two bytes of the file.
bool size_from_bytes(void*, const unsigned char* bytes, size_t size, int* width, int* height, picture_failure_t*)
{
    *width = size > 0 ? bytes[0] : 0;
    *height = size > 1 ? bytes[1] : 0;
    return true;
}

// Pixel i gets the word 0x01000000 × i + the file's third byte.
bool counting_words(void*, const unsigned char* bytes, size_t, uint32_t* words, int width, int height,
                    picture_failure_t*)
{
    for (int i = 0; i < width * height; i++) {
        words[i] = 0x01000000u * static_cast<uint32_t>(i) + bytes[2];
    }
    return true;
}

// A write to an address nothing is mapped at (not null, which a sanitizer would report first).
bool wild_write(void*, const unsigned char*, size_t, uint32_t*, int, int, picture_failure_t*)
{
    volatile uintptr_t address = 64;
    *reinterpret_cast<volatile int*>(address) = 1;
    return true;
}

bool spin(void*, const unsigned char*, size_t, uint32_t*, int, int, picture_failure_t*)
{
    for (volatile unsigned long i = 0;; i++) {
    }
    return true;
}

bool spin_on_header(void*, const unsigned char*, size_t, int*, int*, picture_failure_t*)
{
    for (volatile unsigned long i = 0;; i++) {
    }
    return true;
}

// Blocks without using the processor: only the runtime's own clock can end it.
bool wait_for_ever(void*, const unsigned char*, size_t, int*, int*, picture_failure_t*)
{
    sigset_t none;
    sigemptyset(&none);
    for (;;) {
        sigsuspend(&none);
    }
    return true;
}

// Takes address space twice the decode limit of a 2 x 2 picture: refused when the limit
// holds, in which case it reports the memory failure as stb_image does.
bool take_memory(void*, const unsigned char*, size_t, uint32_t*, int, int, picture_failure_t* failure)
{
    void* block = mmap(nullptr, size_t(256) << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
        return picture_fail(failure, PICTURE_FAILURE_NO_MEMORY);
    }
    return picture_fail(failure, PICTURE_FAILURE_DAMAGED);
}

bool refuse_as_damaged(void*, const unsigned char*, size_t, uint32_t*, int, int, picture_failure_t* failure)
{
    return picture_fail(failure, PICTURE_FAILURE_DAMAGED);
}

bool refuse_unknown(void*, const unsigned char*, size_t, int*, int*, picture_failure_t* failure)
{
    return picture_fail(failure, PICTURE_FAILURE_UNKNOWN_FORMAT);
}

bool exit_quietly(void*, const unsigned char*, size_t, uint32_t*, int, int, picture_failure_t*)
{
    _exit(3);
}

// Sends the processor-time limit it finds (header phase in read_size, decode phase here) as
// the number of its refusal.
bool report_cpu_limit_on_header(void*, const unsigned char*, size_t, int*, int*, picture_failure_t* failure)
{
    struct rlimit limit;
    getrlimit(RLIMIT_CPU, &limit);
    return picture_fail(failure, PICTURE_FAILURE_DAMAGED, static_cast<long long>(limit.rlim_cur));
}

bool report_cpu_limit(void*, const unsigned char*, size_t, uint32_t*, int, int, picture_failure_t* failure)
{
    struct rlimit limit;
    getrlimit(RLIMIT_CPU, &limit);
    return picture_fail(failure, PICTURE_FAILURE_DAMAGED, static_cast<long long>(limit.rlim_cur));
}

bool raise_user_signal(void*, const unsigned char* bytes, size_t size, uint32_t* words, int width, int height,
                       picture_failure_t* failure)
{
    raise(SIGUSR1);
    return counting_words(nullptr, bytes, size, words, width, height, failure);
}

// Reads one byte past the end of the file.
bool read_past_end(void*, const unsigned char* bytes, size_t size, uint32_t* words, int, int, picture_failure_t*)
{
    words[0] = static_cast<const volatile unsigned char*>(bytes)[size];
    return true;
}

const sandbox_limits_t TEST_LIMITS = {1, 0.0, 64 << 20, 32};

struct run_t {
    cairo_surface_t* surface;
    picture_failure_t failure;
    std::string text;
};

run_t run(const std::string& file, const sandbox_decoder_t& decoder, const sandbox_limits_t& limits = TEST_LIMITS,
          cairo_format_t format = CAIRO_FORMAT_ARGB32)
{
    run_t result = {};
    result.surface = sandbox_decode(reinterpret_cast<const unsigned char*>(file.data()), file.size(), format, decoder,
                                    limits, &result.failure);
    char text[160];
    picture_failure_text(result.failure, text, sizeof text);
    result.text = result.surface ? "" : text;
    return result;
}

uint32_t word_at(cairo_surface_t* surface, int x, int y)
{
    uint32_t word;
    memcpy(&word, cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface) + 4 * x, 4);
    return word;
}

// ---- Tests ---------------------------------------------------------------------------------

TEST(PictureSandbox, HandsBackTheDecodedWordsAsASurface)
{
    for (cairo_format_t format : {CAIRO_FORMAT_ARGB32, CAIRO_FORMAT_RGB24}) {
        run_t result = run(std::string("\x05\x03\x07", 3), {size_from_bytes, counting_words, nullptr}, TEST_LIMITS,
                           format);
        ASSERT_NE(result.surface, nullptr) << result.text;
        EXPECT_EQ(cairo_image_surface_get_format(result.surface), format);
        EXPECT_EQ(cairo_image_surface_get_width(result.surface), 5);
        EXPECT_EQ(cairo_image_surface_get_height(result.surface), 3);
        EXPECT_EQ(word_at(result.surface, 0, 0), 0x00000007u);
        EXPECT_EQ(word_at(result.surface, 4, 2), 0x0E000007u);
        // The surface's memory is the runtime's own to draw on, and outlives the process.
        cairo_t* cr = cairo_create(result.surface);
        cairo_set_source_rgb(cr, 1, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(result.surface);
        EXPECT_EQ(word_at(result.surface, 2, 1) & 0xFFFFFF, 0xFF0000u);
        cairo_surface_destroy(result.surface);
    }
}

TEST(PictureSandbox, ADecoderThatMisbehavesCostsOnlyItsPicture)
{
    sandbox_limits_t tight = TEST_LIMITS;
    struct {
        const char* what;
        std::string file;
        sandbox_decoder_t decoder;
        const char* text;
    } cases[] = {
        {"crash", "\x02\x02", {size_from_bytes, wild_write, nullptr}, "the decoder crashed on it (Segmentation fault)"},
        {"read past the file", "\x02\x02", {size_from_bytes, read_past_end, nullptr},
         "the decoder crashed on it (Segmentation fault)"},
        {"endless decoding", "\x02\x02", {size_from_bytes, spin, nullptr}, "decoding it takes longer than 2 seconds"},
        {"endless header", "\x02\x02", {spin_on_header, counting_words, nullptr},
         "decoding it takes longer than 1 second"},
        {"asleep", "\x02\x02", {wait_for_ever, counting_words, nullptr}, "decoding it takes longer than 1 second"},
        {"too much memory", "\x02\x02", {size_from_bytes, take_memory, nullptr},
         "decoding it needs more than 65 MiB of memory"},
        {"refusal", "\x02\x02", {size_from_bytes, refuse_as_damaged, nullptr}, "the picture data are damaged"},
        {"refusal of the header", "\x02\x02", {refuse_unknown, counting_words, nullptr},
         "not a picture format that can be read"},
        {"exit", "\x02\x02", {size_from_bytes, exit_quietly, nullptr},
         "the decoder stopped without an answer (exit status 3)"},
        {"no pixels", "\x00\x02", {size_from_bytes, counting_words, nullptr}, "the picture data are damaged"},
    };
    // One second more for the picture's pixels, so the two phases' limits differ.
    tight.cpu_seconds_per_megapixel = 1e-6;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        run_t result = run(std::string(c.file.data(), 2), c.decoder, tight);
        EXPECT_EQ(result.surface, nullptr);
        EXPECT_EQ(result.text, c.text);
    }
}

TEST(PictureSandbox, TheLimitsFollowThePicturesSize)
{
    sandbox_limits_t limits = {3, 2.0, 64 << 20, 32};
    // Before the header is read: the base limit.
    run_t header = run(std::string("\x02\x02", 2), {report_cpu_limit_on_header, counting_words, nullptr}, limits);
    EXPECT_EQ(header.failure.number, 3);
    // 250 x 250 pixels at 2 seconds a megapixel: 0.125 s, rounded up to a second.
    run_t small = run(std::string("\xFA\xFA", 2), {size_from_bytes, report_cpu_limit, nullptr}, limits);
    EXPECT_EQ(small.failure.number, 4);
    limits.cpu_seconds_per_megapixel = 100.0;
    run_t large = run(std::string("\xFA\xFA", 2), {size_from_bytes, report_cpu_limit, nullptr}, limits);
    EXPECT_EQ(large.failure.number, 3 + 7);
}

TEST(PictureSandbox, TheRuntimesSignalHandlersDoNotRunInTheDecoder)
{
    struct sigaction action = {};
    action.sa_handler = [](int) { _exit(42); };
    struct sigaction previous;
    sigaction(SIGUSR1, &action, &previous);
    run_t result = run(std::string("\x02\x02\x09", 3), {size_from_bytes, raise_user_signal, nullptr});
    sigaction(SIGUSR1, &previous, nullptr);
    ASSERT_NE(result.surface, nullptr) << result.text;
    EXPECT_EQ(word_at(result.surface, 1, 1), 0x03000009u);
    cairo_surface_destroy(result.surface);
}

TEST(PictureSandbox, SizesBeyondTheLimitsAreRefusedBeforeDecoding)
{
    // 16385 wide: the size is refused, the crashing decoder never runs.
    struct wide_t {
        static bool size(void*, const unsigned char*, size_t, int* width, int* height, picture_failure_t*)
        {
            *width = 16385;
            *height = 1;
            return true;
        }
    };
    run_t result = run(std::string("\x02\x02", 2), {wide_t::size, wild_write, nullptr});
    EXPECT_EQ(result.surface, nullptr);
    EXPECT_EQ(result.text, "16385x1 pixels is too large (at most 16384 a side and 67108864 in all)");
}

} // namespace
