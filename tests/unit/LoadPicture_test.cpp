// Tests of picture loading: the exact words of the surface for every alpha and colour, both
// surface formats, other file formats, and the files that must be refused.
#include "platform/LoadPicture.h"

#include "log_capture.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- Fixtures ------------------------------------------------------------------------------

struct rgba_t {
    uint8_t r, g, b, a;
};

void append_bytes(void* context, void* data, int size)
{
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
}

std::string png_of(int width, int height, const std::vector<rgba_t>& pixels)
{
    std::string out;
    stbi_write_png_to_func(append_bytes, &out, width, height, 4, pixels.data(), width * 4);
    return out;
}

std::string jpeg_of(int width, int height, const std::vector<rgba_t>& pixels)
{
    std::string out;
    stbi_write_jpg_to_func(append_bytes, &out, width, height, 4, pixels.data(), 95);
    return out;
}

// The word the surface must hold for a decoded pixel, computed apart from the loader.
uint32_t expected_word(rgba_t p)
{
    auto premultiply = [&](uint32_t c) { return (p.a * c * 257 + 32768) >> 16; };
    return uint32_t(p.a) << 24 | premultiply(p.r) << 16 | premultiply(p.g) << 8 | premultiply(p.b);
}

uint32_t word_at(cairo_surface_t* surface, int x, int y)
{
    const unsigned char* data = cairo_image_surface_get_data(surface);
    uint32_t word;
    memcpy(&word, data + static_cast<size_t>(y) * cairo_image_surface_get_stride(surface) + 4 * x, 4);
    return word;
}

VFS::FileView view_of(const std::string& bytes, const char* name = "picture.png")
{
    return VFS::FileView(name, bytes.data(), bytes.size());
}

// Every alpha against every colour value, 256 rows of `width` pixels. With `alpha_by_row`, row
// y has alpha y and pixel x colour x (row 255 is opaque throughout, rows 0-254 have no opaque
// pixel); otherwise alpha and colour change along each row, so opaque, transparent and
// partial pixels meet in one row. The width is odd so that the last pixels of a row are
// converted one by one.
std::vector<rgba_t> every_alpha_and_colour(int width, bool alpha_by_row)
{
    std::vector<rgba_t> pixels;
    for (int y = 0; y < 256; y++) {
        for (int x = 0; x < width; x++) {
            int a = alpha_by_row ? y : (x * 37 + y) % 256;
            uint8_t c = static_cast<uint8_t>(alpha_by_row ? x : (x + y * 11) % 256);
            pixels.push_back({c, static_cast<uint8_t>(255 - c), static_cast<uint8_t>(c * 7), static_cast<uint8_t>(a)});
        }
    }
    return pixels;
}

// ---- Pixel words ---------------------------------------------------------------------------

TEST(LoadPicture, NamedPixelsGiveTheirWords)
{
    struct {
        rgba_t pixel;
        uint32_t word;
    } cases[] = {
        {{255, 128, 0, 128}, 0x80804000u},
        {{10, 20, 30, 0}, 0x00000000u},
        {{255, 255, 255, 0}, 0x00000000u},
        {{1, 2, 3, 255}, 0xFF010203u},
        {{255, 255, 255, 255}, 0xFFFFFFFFu},
        {{255, 255, 255, 1}, 0x01010101u},
    };
    for (auto& c : cases) {
        // Five equal pixels: four take the block conversion, the fifth the single one.
        std::vector<rgba_t> pixels(5, c.pixel);
        std::string png = png_of(5, 1, pixels);
        for (LoadPictureMode mode : {LOAD_PICTURE_DEFAULT, LOAD_PICTURE_ARGB32, LOAD_PICTURE_RGB24}) {
            cairo_surface_t* surface = load_picture(view_of(png), mode);
            ASSERT_NE(surface, nullptr);
            for (int x = 0; x < 5; x++) {
                EXPECT_EQ(word_at(surface, x, 0), c.word) << "mode " << mode << ", pixel " << x;
            }
            cairo_surface_destroy(surface);
        }
    }
}

TEST(LoadPicture, EveryAlphaAndColourIsPremultipliedExactly)
{
    const int width = 255;
    for (bool alpha_by_row : {true, false}) {
        std::vector<rgba_t> pixels = every_alpha_and_colour(width, alpha_by_row);
        std::string png = png_of(width, 256, pixels);
        for (LoadPictureMode mode : {LOAD_PICTURE_DEFAULT, LOAD_PICTURE_RGB24}) {
            cairo_surface_t* surface = load_picture(view_of(png), mode);
            ASSERT_NE(surface, nullptr);
            EXPECT_EQ(cairo_image_surface_get_width(surface), width);
            EXPECT_EQ(cairo_image_surface_get_height(surface), 256);
            int mismatches = 0;
            for (int y = 0; y < 256; y++) {
                for (int x = 0; x < width; x++) {
                    uint32_t expected = expected_word(pixels[static_cast<size_t>(y) * width + x]);
                    if (word_at(surface, x, y) != expected && mismatches++ < 5) {
                        ADD_FAILURE() << "mode " << mode << " at " << x << "," << y << ": " << std::hex
                                      << word_at(surface, x, y) << " instead of " << expected;
                    }
                }
            }
            EXPECT_EQ(mismatches, 0);
            cairo_surface_destroy(surface);
        }
    }
}

TEST(LoadPicture, ModesChooseTheSurfaceFormat)
{
    std::string png = png_of(2, 3, std::vector<rgba_t>(6, rgba_t{1, 2, 3, 4}));
    struct {
        LoadPictureMode mode;
        cairo_format_t format;
    } cases[] = {
        {LOAD_PICTURE_DEFAULT, CAIRO_FORMAT_ARGB32},
        {LOAD_PICTURE_RGB24, CAIRO_FORMAT_RGB24},
        {LOAD_PICTURE_ARGB32, CAIRO_FORMAT_ARGB32},
    };
    for (auto& c : cases) {
        cairo_surface_t* surface = load_picture(view_of(png), c.mode);
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
        EXPECT_EQ(cairo_image_surface_get_format(surface), c.format);
        EXPECT_EQ(cairo_image_surface_get_width(surface), 2);
        EXPECT_EQ(cairo_image_surface_get_height(surface), 3);
        cairo_surface_destroy(surface);
    }
}

TEST(LoadPicture, TransparentPartsOfAnRgb24PictureAreBlack)
{
    // Left half transparent red, right half opaque green; drawn onto white, the transparent
    // half must show black.
    std::vector<rgba_t> pixels;
    for (int i = 0; i < 8 * 8; i++) {
        pixels.push_back(i % 8 < 4 ? rgba_t{255, 0, 0, 0} : rgba_t{0, 255, 0, 255});
    }
    cairo_surface_t* picture = load_picture(view_of(png_of(8, 8, pixels)), LOAD_PICTURE_RGB24);
    ASSERT_NE(picture, nullptr);
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 8);
    cairo_t* cr = cairo_create(target);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    EXPECT_EQ(word_at(target, 1, 1) & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(word_at(target, 6, 1) & 0xFFFFFF, 0x00FF00u);
    cairo_surface_destroy(target);
    cairo_surface_destroy(picture);
}

TEST(LoadPicture, OtherFormatsLoad)
{
    std::vector<rgba_t> pixels(16 * 16, rgba_t{200, 100, 50, 255});
    cairo_surface_t* jpeg = load_picture(view_of(jpeg_of(16, 16, pixels), "photo.jpg"), LOAD_PICTURE_DEFAULT);
    ASSERT_NE(jpeg, nullptr);
    uint32_t word = word_at(jpeg, 8, 8);
    EXPECT_EQ(word >> 24, 0xFFu);
    EXPECT_NEAR(static_cast<int>(word >> 16 & 0xFF), 200, 4);
    EXPECT_NEAR(static_cast<int>(word >> 8 & 0xFF), 100, 4);
    EXPECT_NEAR(static_cast<int>(word & 0xFF), 50, 4);
    cairo_surface_destroy(jpeg);

    // A grey picture without alpha: stb_image gives it four channels, all opaque.
    std::string grey;
    uint8_t values[6] = {0, 50, 100, 150, 200, 255};
    stbi_write_png_to_func(append_bytes, &grey, 3, 2, 1, values, 3);
    cairo_surface_t* surface = load_picture(view_of(grey), LOAD_PICTURE_ARGB32);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(word_at(surface, 1, 0), 0xFF323232u);
    EXPECT_EQ(word_at(surface, 2, 1), 0xFFFFFFFFu);
    cairo_surface_destroy(surface);
}

TEST(LoadPicture, TheSurfaceOutlivesTheFileAndCanBeDrawnOn)
{
    std::string png = png_of(4, 4, std::vector<rgba_t>(16, rgba_t{0, 0, 255, 255}));
    cairo_surface_t* surface = load_picture(view_of(png), LOAD_PICTURE_DEFAULT);
    ASSERT_NE(surface, nullptr);
    png.assign(png.size(), 'x');
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 0, 0, 2, 4);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    EXPECT_EQ(word_at(surface, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(word_at(surface, 3, 3), 0xFF0000FFu);
    cairo_surface_destroy(surface);
}

// ---- Refusals ------------------------------------------------------------------------------

// A valid PNG header (and one pixel of data) that declares another size. stb_image reads the
// size from the header before anything else and does not check chunk checksums.
std::string png_declaring(uint32_t width, uint32_t height)
{
    std::string png = png_of(1, 1, {rgba_t{1, 2, 3, 4}});
    for (int i = 0; i < 4; i++) {
        png[16 + i] = static_cast<char>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<char>(height >> (24 - 8 * i));
    }
    return png;
}

TEST(LoadPicture, FilesThatAreNoPictureAreRefusedWithTheDecodersReason)
{
    std::string png = png_of(16, 16, std::vector<rgba_t>(256, rgba_t{9, 9, 9, 9}));
    struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"text", "this is no picture at all"},
        {"empty", ""},
        {"truncated PNG", png.substr(0, png.size() / 2)},
        {"header only", png.substr(0, 33)},
        {"zero width", png_declaring(0, 5)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        load_picture_error_t error = {};
        // The bytes are copied so that a read past their end shows under the sanitizer.
        std::vector<char> copy(c.bytes.begin(), c.bytes.end());
        VFS::FileView file("bad.png", copy.empty() ? "" : copy.data(), copy.size());
        LogCapture capture;
        cairo_surface_t* surface = load_picture(file, LOAD_PICTURE_DEFAULT, &error);
        std::string log = capture.take();
        EXPECT_EQ(surface, nullptr);
        EXPECT_EQ(std::string(error.text).find("cannot be decoded"), 0u) << error.text;
        EXPECT_NE(log.find("[ERR] load_picture: bad.png: " + std::string(error.text)), std::string::npos) << log;
    }
}

TEST(LoadPicture, AbsurdSizesAreRefusedFromTheHeader)
{
    struct {
        uint32_t width, height;
    } cases[] = {
        {60000, 60000}, {16385, 1}, {1, 16385}, {8193, 8192}, {0x7FFFFFFF, 0x7FFFFFFF},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        load_picture_error_t error = {};
        std::string png = png_declaring(c.width, c.height);
        LogCapture capture;
        cairo_surface_t* surface = load_picture(view_of(png), LOAD_PICTURE_DEFAULT, &error);
        std::string log = capture.take();
        EXPECT_EQ(surface, nullptr);
        std::string text = error.text;
        EXPECT_EQ(text, std::to_string(c.width) + "x" + std::to_string(c.height) +
                            " pixels is too large (at most 16384 a side and 67108864 in all)");
        EXPECT_NE(log.find("[ERR] load_picture: picture.png: "), std::string::npos) << log;
    }
}

TEST(LoadPicture, AMissingFileIsRefused)
{
    LogCapture capture;
    cairo_surface_t* surface = load_picture(VFS::FileView(), LOAD_PICTURE_DEFAULT);
    std::string log = capture.take();
    EXPECT_EQ(surface, nullptr);
    EXPECT_NE(log.find("[ERR] load_picture: (unnamed): not a readable file"), std::string::npos) << log;
}

TEST(LoadPictureDeath, AnUnknownModeIsAnInternalError)
{
    std::string png = png_of(1, 1, {rgba_t{1, 2, 3, 4}});
    EXPECT_DEATH(
        {
            fflush(stdout);
            dup2(STDERR_FILENO, STDOUT_FILENO);
            logger_initialize(LOG_TRACE, nullptr);
            load_picture(view_of(png), static_cast<LoadPictureMode>(7));
        },
        "Unexpected mode: 7");
}

} // namespace
