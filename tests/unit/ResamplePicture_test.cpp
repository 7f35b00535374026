// Tests of picture resampling: the gamma tables, the byte round trip of uniform areas, the
// channel layout of both formats, the size limits and every refusal.
#include "platform/ResamplePicture.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint32_t word_at(cairo_surface_t* surface, int x, int y)
{
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    uint32_t word;
    memcpy(&word, data + static_cast<size_t>(y) * cairo_image_surface_get_stride(surface) + 4 * x, 4);
    return word;
}

cairo_surface_t* filled_surface(cairo_format_t format, int width, int height, uint32_t word)
{
    cairo_surface_t* surface = cairo_image_surface_create(format, width, height);
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            memcpy(data + static_cast<size_t>(y) * stride + 4 * x, &word, 4);
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

// The colour byte that comes back from a uniform area: the encoding's 4096 steps are too
// coarse for the darkest values.
int round_trip_colour(int byte)
{
    if (byte >= 1 && byte <= 4) {
        return 0;
    }
    if (byte == 5 || byte == 7 || byte == 9) {
        return byte + 1;
    }
    return byte;
}

TEST(GammaTables, AreBuiltAsSpecifiedByTheirFormulas)
{
    gamma_tables_t tables;
    build_gamma_tables(&tables);
    EXPECT_EQ(tables.decode[0], 0.0f);
    EXPECT_EQ(tables.decode[255], 1.0f);
    EXPECT_EQ(tables.decode[128], static_cast<float>(std::pow(static_cast<double>(128 / 255.0f), 2.2000000476837158)));
    for (int i = 1; i < 256; i++) {
        EXPECT_GT(tables.decode[i], tables.decode[i - 1]) << i;
    }
    EXPECT_EQ(tables.encode[0], 0);
    EXPECT_EQ(tables.encode[1], 6);
    EXPECT_EQ(tables.encode[4095], 255);
    EXPECT_EQ(tables.encode[2048], static_cast<int>(std::pow(0.5, 0.45454543828964233) * 255.0 + 0.5));
    for (int j = 1; j < 4096; j++) {
        EXPECT_GE(tables.encode[j], tables.encode[j - 1]) << j;
    }
}

// The byte that averaging bytes p and q in linear light gives, worked out apart from the
// tables: gamma 2.2 by exp and log in long double, the linear value quantised to 4096 steps.
// -1 where the value lies too near a rounding boundary for the two computations to agree.
int linear_average_byte(int p, int q)
{
    auto decode = [](int byte) { return byte == 0 ? 0.0L : expl(2.2L * logl(byte / 255.0L)); };
    long double position = (decode(p) + decode(q)) / 2 * 4096 + 0.5L;
    long double fraction = position - floorl(position);
    if (fraction < 0.01L || fraction > 0.99L) {
        return -1;
    }
    long double step = std::min(floorl(position), 4095.0L);
    long double byte = step == 0 ? 0.5L : expl(logl(step / 4096) / 2.2L) * 255 + 0.5L;
    long double byte_fraction = byte - floorl(byte);
    if (byte_fraction < 1e-4L || byte_fraction > 1 - 1e-4L) {
        return -1;
    }
    return static_cast<int>(floorl(byte));
}

TEST(GammaTables, ColoursMixInLinearLightIn4096StepsAndAlphaMixesAsItIs)
{
    // Row y holds two pixels, byte c of the first p = 7y + 29c and of the second q = 13y + 50
    // + 29c (mod 256): every channel holds other values, and p + q is always even, so the
    // alpha average is a whole byte. The box filter at half width averages the two pixels.
    const int rows = 256;
    auto first = [](int y, int c) { return (y * 7 + c * 29) % 256; };
    auto second = [](int y, int c) { return (y * 13 + 50 + c * 29) % 256; };
    unsigned char src[rows][8];
    for (int y = 0; y < rows; y++) {
        for (int c = 0; c < 4; c++) {
            src[y][c] = static_cast<unsigned char>(first(y, c));
            src[y][4 + c] = static_cast<unsigned char>(second(y, c));
        }
    }
    for (int channels : {4, 3, 2}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        unsigned char dst[rows][4];
        memset(dst, 0xEE, sizeof dst);
        ASSERT_TRUE(resample_impl(&src[0][0], 2, rows, 8, &dst[0][0], 1, rows, 4, channels, "box"));
        // Alpha is channel 3 of four, channel 1 of two; three channels have none.
        int alpha = channels == 4 ? 3 : channels == 2 ? 1 : -1;
        int checked = 0;
        for (int y = 0; y < rows; y++) {
            for (int c = 0; c < channels; c++) {
                int p = first(y, c);
                int q = second(y, c);
                int colour = linear_average_byte(p, q);
                if (c == alpha) {
                    EXPECT_EQ(dst[y][c], (p + q) / 2) << "alpha of " << p << " and " << q;
                } else if (colour >= 0) {
                    EXPECT_EQ(dst[y][c], colour) << "channel " << c << " of " << p << " and " << q;
                    checked++;
                }
            }
        }
        EXPECT_GT(checked, rows / 2);
    }
    // A few by hand: black and white give linear 0.5, step 2048, 255 x 0.5^(1/2.2) = 186.07;
    // 128 and 64 give (0.2195 + 0.0482) / 2 = 0.1338, step 548, 255 x 0.1338^(1/2.2) = 102.1.
    unsigned char pairs[2][8] = {{0, 0, 0, 0, 255, 255, 255, 255}, {128, 128, 128, 128, 64, 64, 64, 64}};
    unsigned char out[2][4];
    ASSERT_TRUE(resample_impl(&pairs[0][0], 2, 2, 8, &out[0][0], 1, 2, 4, 4, "box"));
    EXPECT_EQ(out[0][0], 186);
    EXPECT_EQ(out[0][3], 128);
    EXPECT_EQ(out[1][2], 102);
    EXPECT_EQ(out[1][3], 96);
}

TEST(ResamplePicture, UniformAreasComeBackForEveryByteValue)
{
    for (const char* filter : {"box", "catmullrom", "lanczos4", "b-spline", "lanczos12"}) {
        for (int byte = 0; byte < 256; byte++) {
            // Blue, green and red all hold the byte; alpha holds its mirror image, so every
            // alpha value is tried as well.
            int alpha = 255 - byte;
            uint32_t word = uint32_t(alpha) << 24 | uint32_t(byte) << 16 | uint32_t(byte) << 8 | uint32_t(byte);
            cairo_surface_t* source = filled_surface(CAIRO_FORMAT_ARGB32, 9, 7, word);
            int c = round_trip_colour(byte);
            uint32_t expected = uint32_t(alpha) << 24 | uint32_t(c) << 16 | uint32_t(c) << 8 | uint32_t(c);
            for (auto size : {std::pair<int, int>{4, 3}, {20, 15}, {1, 1}}) {
                cairo_surface_t* result = resample_picture(source, size.first, size.second, filter);
                ASSERT_NE(result, nullptr);
                for (int y = 0; y < size.second; y++) {
                    for (int x = 0; x < size.first; x++) {
                        ASSERT_EQ(word_at(result, x, y), expected)
                            << filter << ", byte " << byte << ", " << size.first << "x" << size.second << " at " << x
                            << "," << y;
                    }
                }
                cairo_surface_destroy(result);
            }
            cairo_surface_destroy(source);
        }
    }
}

TEST(ResamplePicture, KeepsTheFormatAndLeavesTheRgb24TopByteZero)
{
    // The source's top bytes are set, as cairo may leave them in RGB24; the copy's stay 0.
    cairo_surface_t* source = filled_surface(CAIRO_FORMAT_RGB24, 6, 6, 0xAB336699u);
    cairo_surface_t* result = resample_picture(source, 11, 3, "tent");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(cairo_image_surface_get_format(result), CAIRO_FORMAT_RGB24);
    EXPECT_EQ(cairo_image_surface_get_width(result), 11);
    EXPECT_EQ(cairo_image_surface_get_height(result), 3);
    for (int x = 0; x < 11; x++) {
        EXPECT_EQ(word_at(result, x, 1), 0x00336699u) << x;
    }
    cairo_surface_destroy(result);
    cairo_surface_destroy(source);

    source = filled_surface(CAIRO_FORMAT_ARGB32, 6, 6, 0x80402010u);
    result = resample_picture(source, 2, 2, "box");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(cairo_image_surface_get_format(result), CAIRO_FORMAT_ARGB32);
    EXPECT_EQ(word_at(result, 1, 1), 0x80402010u);
    cairo_surface_destroy(result);
    cairo_surface_destroy(source);
}

TEST(ResamplePicture, ChannelsStayApartAndTheSourceIsUnchanged)
{
    // Left half opaque blue, right half opaque red, in one picture; the box filter at half
    // size averages within each half only.
    cairo_surface_t* source = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 4);
    cairo_t* cr = cairo_create(source);
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_rectangle(cr, 0, 0, 4, 4);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 4, 0, 4, 4);
    cairo_fill(cr);
    cairo_destroy(cr);
    // Drawn but not flushed: resample_picture must flush before reading.
    cairo_surface_t* result = resample_picture(source, 4, 2, "box");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(word_at(result, 0, 0), 0xFF0000FFu);
    EXPECT_EQ(word_at(result, 3, 1), 0xFFFF0000u);
    EXPECT_EQ(word_at(source, 0, 0), 0xFF0000FFu);
    cairo_surface_destroy(result);
    cairo_surface_destroy(source);
}

TEST(ResamplePicture, MixesInLinearLight)
{
    // Black and white columns averaged: linear light gives 0.5, which encodes to 186, not
    // the 128 of averaging bytes.
    cairo_surface_t* source = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 2, 1);
    cairo_surface_flush(source);
    uint32_t words[2] = {0x000000u, 0xFFFFFFu};
    memcpy(cairo_image_surface_get_data(source), words, sizeof words);
    cairo_surface_mark_dirty(source);
    cairo_surface_t* result = resample_picture(source, 1, 1, "box");
    ASSERT_NE(result, nullptr);
    gamma_tables_t tables;
    build_gamma_tables(&tables);
    int half = tables.encode[2048];
    EXPECT_EQ(word_at(result, 0, 0), uint32_t(half) << 16 | uint32_t(half) << 8 | uint32_t(half));
    EXPECT_GT(half, 180);
    cairo_surface_destroy(result);
    cairo_surface_destroy(source);
}

TEST(ResamplePicture, SourcesOfTheLargestSizeAreAcceptedAndLargerOnesRefused)
{
    struct {
        int width, height;
        bool accepted;
    } cases[] = {
        {16384, 1, true},
        {1, 16384, true},
        {16385, 10, false},
        {10, 16385, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        cairo_surface_t* source = filled_surface(CAIRO_FORMAT_ARGB32, c.width, c.height, 0xFF808080u);
        LogCapture capture;
        cairo_surface_t* result = resample_picture(source, 2, 2, "box");
        std::string log = capture.take();
        if (c.accepted) {
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(word_at(result, 1, 1), 0xFF808080u);
        } else {
            EXPECT_EQ(result, nullptr);
            std::string line = "[ERR] resample_picture: " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                               " is too large";
            EXPECT_NE(log.find(line), std::string::npos) << log;
        }
        cairo_surface_destroy(result);
        cairo_surface_destroy(source);
    }
}

TEST(ResamplePicture, RefusalsAreLoggedAndReturnNothing)
{
    cairo_surface_t* argb = filled_surface(CAIRO_FORMAT_ARGB32, 4, 4, 0xFF102030u);
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, 4, 4);
    cairo_surface_t* empty = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 0, 3);
    cairo_surface_t* finished = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
    cairo_surface_finish(finished);
    cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
    struct {
        const char* what;
        cairo_surface_t* source;
        int width, height;
        const char* filter;
        const char* log;
    } cases[] = {
        {"A8 source", mask, 2, 2, "box", "resample_picture: Unexpected surface format"},
        {"not an image", recording, 2, 2, "box", "resample_picture: Unexpected surface format"},
        {"empty source", empty, 2, 2, "box", "resample_picture: the source 0x3 has no pixels"},
        {"finished source", finished, 2, 2, "box", "resample_picture: the source surface is finished"},
        {"zero width", argb, 0, 2, "box", "resample_picture: cannot make a 0x2 picture"},
        {"negative height", argb, 2, -5, "box", "resample_picture: cannot make a 2x-5 picture"},
        {"beyond cairo", argb, 32768, 1, "box", "resample_picture: cannot make a 32768x1 picture"},
        {"unknown filter", argb, 2, 2, "sharp", "resample_picture: unknown filter \"sharp\""},
        {"no filter", argb, 2, 2, nullptr, "resample_picture: unknown filter \"(null)\""},
        {"no surface", nullptr, 2, 2, "box", "resample_picture: the source surface is in an error state"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture capture;
        cairo_surface_t* result = resample_picture(c.source, c.width, c.height, c.filter);
        std::string log = capture.take();
        EXPECT_EQ(result, nullptr);
        EXPECT_NE(log.find(std::string("[ERR] ") + c.log), std::string::npos) << log;
    }
    cairo_surface_destroy(recording);
    cairo_surface_destroy(finished);
    cairo_surface_destroy(empty);
    cairo_surface_destroy(mask);
    cairo_surface_destroy(argb);
}

// Worked out by hand from the kernel widths: box reaches 0.5 on each side, tent 1, lanczos4
// 4; a kernel spans 2 x support x shrink + 1 samples.
TEST(ResamplePicture, WorkCountsSamplesAndTaps)
{
    struct {
        int src_width, src_height, dst_width, dst_height, channels;
        const char* filter;
        double work;
    } cases[] = {
        // 5000 read + 50 rows x 200 x 2 taps + 200 x 100 x (2 + 8), four times.
        {100, 50, 200, 100, 4, "box", 4 * (5000.0 + 20000.0 + 200000.0)},
        // Shrinking 100 times across: 201 taps; 10000 read + 10 x 10 x 201 + 10 x 10 x (3 + 8).
        {1000, 10, 10, 10, 3, "tent", 3 * (10000.0 + 20100.0 + 1100.0)},
        // 2 x 2 to the widest picture: 9 taps each way.
        {2, 2, 32767, 16383, 4, "lanczos4", 4 * (4.0 + 2.0 * 32767 * 9 + 32767.0 * 16383 * 17)},
        {2, 2, 4, 4, 4, "no such filter", 4 * (4.0 + 2.0 * 4 + 4.0 * 4 * 9)},
    };
    for (auto& c : cases) {
        EXPECT_DOUBLE_EQ(resample_work(c.src_width, c.src_height, c.dst_width, c.dst_height, c.channels, c.filter),
                         c.work)
            << c.src_width << "x" << c.src_height << " to " << c.dst_width << "x" << c.dst_height << " " << c.filter;
    }
}

// No call may take on more than about a second of work or make a picture of gigabytes:
// enlarging 2 x 2 to 32767 x 16383 would take 2 GiB and tens of seconds.
TEST(ResamplePicture, CallsOfTooMuchWorkAreRefusedBeforeAnythingIsMade)
{
    cairo_surface_t* small = filled_surface(CAIRO_FORMAT_ARGB32, 2, 2, 0xFF808080u);
    cairo_surface_t* rgb = filled_surface(CAIRO_FORMAT_RGB24, 2, 2, 0xFF808080u);
    struct {
        cairo_surface_t* source;
        int width, height;
        const char* filter;
        const char* log; // null: accepted
    } cases[] = {
        {small, 32767, 16383, "lanczos4", "resample_picture: 2x2 to 32767x16383 with \"lanczos4\" is too much work"},
        {small, 8192, 8192, "box", "resample_picture: 2x2 to 8192x8192 with \"box\" is too much work"},
        {rgb, 8000, 8000, "box", "resample_picture: 2x2 to 8000x8000 with \"box\" is too much work"},
        {small, 512, 512, "lanczos12", nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.filter);
        LogCapture capture;
        cairo_surface_t* result = resample_picture(c.source, c.width, c.height, c.filter);
        std::string log = capture.take();
        if (c.log) {
            EXPECT_EQ(result, nullptr);
            EXPECT_NE(log.find(std::string("[ERR] ") + c.log + "\n"), std::string::npos) << log;
        } else {
            ASSERT_NE(result, nullptr) << log;
            EXPECT_EQ(word_at(result, 300, 300), 0xFF808080u);
        }
        cairo_surface_destroy(result);
    }
    cairo_surface_destroy(rgb);
    cairo_surface_destroy(small);
}

TEST(ResampleImpl, TakesOneToFourChannelsAndLeavesTheOthers)
{
    // Two channels: channel 1 is alpha (linear), channel 0 a colour; bytes 2 and 3 untouched.
    unsigned char src[4 * 4];
    for (int i = 0; i < 4; i++) {
        src[4 * i + 0] = 100;
        src[4 * i + 1] = 77;
        src[4 * i + 2] = 1;
        src[4 * i + 3] = 2;
    }
    unsigned char dst[4 * 3];
    memset(dst, 0xEE, sizeof dst);
    ASSERT_TRUE(resample_impl(src, 2, 2, 8, dst, 3, 1, 12, 2, "catmullrom"));
    for (int x = 0; x < 3; x++) {
        EXPECT_EQ(dst[4 * x + 0], 100);
        EXPECT_EQ(dst[4 * x + 1], 77);
        EXPECT_EQ(dst[4 * x + 2], 0xEE);
        EXPECT_EQ(dst[4 * x + 3], 0xEE);
    }
    LogCapture capture;
    bool five_channels = resample_impl(src, 2, 2, 8, dst, 3, 1, 12, 5, "box");
    bool unknown_filter = resample_impl(src, 2, 2, 8, dst, 3, 1, 12, 4, "unknown");
    std::string log = capture.take();
    EXPECT_FALSE(five_channels);
    EXPECT_FALSE(unknown_filter);
    EXPECT_NE(log.find("[ERR] resample_picture: 5 channels, expected 1 to 4"), std::string::npos) << log;
    EXPECT_NE(log.find("[ERR] Resampler: unknown filter \"unknown\""), std::string::npos) << log;
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(ResamplePictureDeath, RunningOutOfMemoryIsAFailureNotAnAbort)
{
    // A tall column shrunk to a few rows with the widest filter makes every resampler keep
    // tens of thousands of rows at once, far more than the source and destination take
    // (and still within the work one call may do).
    // Under a low address-space limit the rows cannot be kept: the call must fail cleanly.
    cairo_surface_t* source = filled_surface(CAIRO_FORMAT_ARGB32, 1, 16384, 0xFF808080u);
    EXPECT_EXIT(
        {
            fflush(stdout);
            dup2(STDERR_FILENO, STDOUT_FILENO);
            logger_initialize(LOG_TRACE, nullptr);
            struct rlimit limit;
            getrlimit(RLIMIT_AS, &limit);
            // Enough for what is already mapped and the small buffers, not for the rows.
            FILE* status = fopen("/proc/self/statm", "r");
            unsigned long pages = 0;
            if (!status || fscanf(status, "%lu", &pages) != 1) {
                _exit(3);
            }
            fclose(status);
            limit.rlim_cur = pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + (48ul << 20);
            setrlimit(RLIMIT_AS, &limit);
            cairo_surface_t* result = resample_picture(source, 384, 4, "lanczos12");
            fflush(stdout);
            _exit(result == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "Out of memory!");
    cairo_surface_destroy(source);
}
#endif

} // namespace
