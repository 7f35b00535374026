// Tests of picture loading: the exact words of the surface for every alpha and colour, both
// surface formats, every file format (with the pixels stb_image gave before), the largest
// sizes, and the files that must be refused, hostile ones included, with their messages.
#include "platform/LoadPicture.h"

#include "log_capture.h"
#include "picture_files.h"

#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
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
    // Write callback for stb_image_write's *_to_func functions. The context is the std::string
    // passed as their first argument, and every chunk they produce is appended to it, so the
    // string ends up holding the whole file.
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
}

std::string png_of(int width, int height, const std::vector<rgba_t>& pixels)
{
    std::string out;
    // Writes four components per pixel with a row stride of width * 4 bytes, producing a PNG held
    // in memory.
    stbi_write_png_to_func(append_bytes, &out, width, height, 4, pixels.data(), width * 4);
    return out;
}

std::string jpeg_of(int width, int height, const std::vector<rgba_t>& pixels)
{
    std::string out;
    // Quality is 95 on stb_image_write's 1 to 100 scale. JPEG is lossy, so tests that load this
    // file compare channels with a tolerance rather than exactly.
    stbi_write_jpg_to_func(append_bytes, &out, width, height, 4, pixels.data(), 95);
    return out;
}

// The word the surface must hold for a decoded pixel, computed apart from the loader.
uint32_t expected_word(rgba_t p)
{
    // Rounds a × c / 255 to the nearest integer without dividing. For a = 128 and c = 255: 128 ×
    // 255 × 257 + 32768 = 8421248, and shifting right by 16 gives 128. For c = 128 the same steps
    // give 64. These are the 0x80 and 0x40 of the 0x80804000 case below.
    auto premultiply = [&](uint32_t c) { return (p.a * c * 257 + 32768) >> 16; };
    // Alpha goes in the top byte, with premultiplied red, green and blue below it. This is the
    // layout of a cairo ARGB32 word read in native byte order, which is how word_at reads it.
    return uint32_t(p.a) << 24 | premultiply(p.r) << 16 | premultiply(p.g) << 8 | premultiply(p.b);
}

uint32_t word_at(cairo_surface_t* surface, int x, int y)
{
    const unsigned char* data = cairo_image_surface_get_data(surface);
    uint32_t word;
    // Rows lie stride bytes apart, and the stride can exceed 4 × width, so the offset uses the
    // surface's own stride. The memcpy reads the word without casting the byte pointer.
    memcpy(&word, data + static_cast<size_t>(y) * cairo_image_surface_get_stride(surface) + 4 * x, 4);
    return word;
}

VFS::FileView view_of(const std::string& bytes, const char* name = "picture.png")
{
    // The default name picture.png is what the refusal tests expect to find in the logged line, as
    // in "load_picture: picture.png: ".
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
            // Example without alpha_by_row: at x = 2, y = 3, alpha is (74 + 3) % 256 = 77 and
            // colour is (2 + 33) % 256 = 35. Because 37 is odd, the alphas of 255 neighbouring
            // pixels in a row are all different.
            int a = alpha_by_row ? y : (x * 37 + y) % 256;
            uint8_t c = static_cast<uint8_t>(alpha_by_row ? x : (x + y * 11) % 256);
            // Green is 255 - c and blue is c * 7 wrapped to a byte (c = 40 gives 280, stored as
            // 24). The three channels therefore differ, and any swap of two channels would show
            // up.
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
        // All three modes must give the same word, alpha byte included, even when the surface is
        // RGB24.
        for (LoadPictureMode mode : {LOAD_PICTURE_DEFAULT, LOAD_PICTURE_ARGB32, LOAD_PICTURE_RGB24}) {
            cairo_surface_t* surface = load_picture(view_of(png), mode);
            ASSERT_NE(surface, nullptr);
            for (int x = 0; x < 5; x++) {
                // The mode and pixel index go into the message, so that one failure among the
                // eighteen loads (six pixels × three modes) can be told apart.
                EXPECT_EQ(word_at(surface, x, 0), c.word) << "mode " << mode << ", pixel " << x;
            }
            cairo_surface_destroy(surface);
        }
    }
}

TEST(LoadPicture, EveryAlphaAndColourIsPremultipliedExactly)
{
    // With alpha_by_row, each row then holds colours 0 to 254.
    const int width = 255;
    for (bool alpha_by_row : {true, false}) {
        std::vector<rgba_t> pixels = every_alpha_and_colour(width, alpha_by_row);
        std::string png = png_of(width, 256, pixels);
        // Both modes must hold the same premultiplied words, so the RGB24 surface keeps the alpha
        // byte as well.
        for (LoadPictureMode mode : {LOAD_PICTURE_DEFAULT, LOAD_PICTURE_RGB24}) {
            cairo_surface_t* surface = load_picture(view_of(png), mode);
            ASSERT_NE(surface, nullptr);
            EXPECT_EQ(cairo_image_surface_get_width(surface), width);
            EXPECT_EQ(cairo_image_surface_get_height(surface), 256);
            int mismatches = 0;
            for (int y = 0; y < 256; y++) {
                for (int x = 0; x < width; x++) {
                    uint32_t expected = expected_word(pixels[static_cast<size_t>(y) * width + x]);
                    // Because of the &&, mismatches grows only when a word differs, and only the
                    // first five mismatches are reported. Counting goes on past five, so the check
                    // below sees the total.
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
    // All six pixels share one colour; only the format and the size are checked here.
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
    // In RGB24 mode cairo ignores the alpha byte, so the colour bytes decide how transparent
    // pixels draw. Premultiplied, transparent red has the word zero, which draws as black.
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
    // Only the low 24 bits are compared, since cairo leaves the top byte of an RGB24 word unused.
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
    // The written pixels are opaque, so alpha must come out exactly 0xFF. The colour channels may
    // be off by up to 4 steps of JPEG loss.
    EXPECT_EQ(word >> 24, 0xFFu);
    EXPECT_NEAR(static_cast<int>(word >> 16 & 0xFF), 200, 4);
    EXPECT_NEAR(static_cast<int>(word >> 8 & 0xFF), 100, 4);
    EXPECT_NEAR(static_cast<int>(word & 0xFF), 50, 4);
    cairo_surface_destroy(jpeg);

    // A grey picture without alpha: stb_image gives it four channels, all opaque.
    std::string grey;
    uint8_t values[6] = {0, 50, 100, 150, 200, 255};
    // One component per pixel and a 3-byte row stride make this a 3 × 2 grey PNG with no alpha
    // channel.
    stbi_write_png_to_func(append_bytes, &grey, 3, 2, 1, values, 3);
    cairo_surface_t* surface = load_picture(view_of(grey), LOAD_PICTURE_ARGB32);
    ASSERT_NE(surface, nullptr);
    // Grey 50 is 0x32 in each colour channel, with alpha 0xFF.
    EXPECT_EQ(word_at(surface, 1, 0), 0xFF323232u);
    EXPECT_EQ(word_at(surface, 2, 1), 0xFFFFFFFFu);
    cairo_surface_destroy(surface);
}

TEST(LoadPicture, TheSurfaceOutlivesTheFileAndCanBeDrawnOn)
{
    std::string png = png_of(4, 4, std::vector<rgba_t>(16, rgba_t{0, 0, 255, 255}));
    cairo_surface_t* surface = load_picture(view_of(png), LOAD_PICTURE_DEFAULT);
    ASSERT_NE(surface, nullptr);
    // Every byte of the file is overwritten after the load, so the checks below show that the
    // surface's pixels do not depend on the file's bytes any more.
    png.assign(png.size(), 'x');
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 0, 0, 2, 4);
    cairo_fill(cr);
    cairo_destroy(cr);
    // The flush lets cairo finish pending drawing before the pixel memory is read directly.
    cairo_surface_flush(surface);
    // The two left columns are now red. Column 3, outside the rectangle, keeps the loaded opaque
    // blue.
    EXPECT_EQ(word_at(surface, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(word_at(surface, 3, 3), 0xFF0000FFu);
    cairo_surface_destroy(surface);
}

// ---- Every format, against stb_image ---------------------------------------------------------

using namespace picture_files;

// The words the surface must hold: stb_image's decoding of the same bytes (the decoder all
// pictures went through before), premultiplied as expected_word says.
std::vector<uint32_t> words_of_stb(const std::string& file, int* width, int* height)
{
    int components = 0;
    // Asks for four channels whatever the file holds. components receives the file's own channel
    // count, which is not used afterwards.
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(file.data()), static_cast<int>(file.size()),
                                            width, height, &components, 4);
    std::vector<uint32_t> words;
    // On failure the vector comes back empty. The caller's loop checks for this, so a fixture that
    // stb_image cannot read adds a failure instead of indexing an empty vector.
    if (!pixels) {
        ADD_FAILURE() << "stb_image cannot decode the fixture: " << stbi_failure_reason();
        return words;
    }
    for (int i = 0; i < *width * *height; i++) {
        const stbi_uc* p = pixels + 4 * i;
        words.push_back(expected_word({p[0], p[1], p[2], p[3]}));
    }
    stbi_image_free(pixels);
    return words;
}

// How far each channel of the loaded picture lies from stb_image's at most.
int largest_difference_from_stb(const std::string& file, const char* name, LoadPictureMode mode = LOAD_PICTURE_DEFAULT)
{
    int width = 0;
    int height = 0;
    std::vector<uint32_t> expected = words_of_stb(file, &width, &height);
    load_picture_error_t error = {};
    cairo_surface_t* surface = load_picture(view_of(file, name), mode, &error);
    if (!surface) {
        ADD_FAILURE() << name << " does not load: " << error.text;
        // 256 is larger than any possible channel difference (0 to 255), so every tolerance check
        // on a picture that fails to load fails as well.
        return 256;
    }
    EXPECT_EQ(cairo_image_surface_get_width(surface), width) << name;
    EXPECT_EQ(cairo_image_surface_get_height(surface), height) << name;
    int largest = 0;
    for (int y = 0; y < height && !expected.empty(); y++) {
        for (int x = 0; x < width; x++) {
            uint32_t got = word_at(surface, x, y);
            uint32_t want = expected[static_cast<size_t>(y) * width + x];
            // Shifts of 0, 8, 16 and 24 compare the blue, green, red and alpha bytes separately,
            // and the largest difference over all pixels and channels is kept.
            for (int shift = 0; shift < 32; shift += 8) {
                int difference = std::abs(static_cast<int>(got >> shift & 0xFF) - static_cast<int>(want >> shift & 0xFF));
                largest = std::max(largest, difference);
            }
        }
    }
    cairo_surface_destroy(surface);
    return largest;
}

TEST(LoadPicture, PngsOfEveryColourTypeAndDepthGiveStbImagesPixels)
{
    struct {
        int color_type;
        std::vector<int> depths;
    } types[] = {
        {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}}, {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
        {PNG_COLOR_TYPE_RGB, {8, 16}},           {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}},
        {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},
    };
    for (auto& type : types) {
        for (int depth : type.depths) {
            for (bool interlaced : {false, true}) {
                for (bool transparency : {false, true}) {
                    // PNG does not allow a tRNS chunk in grey-alpha and RGBA pictures, whose
                    // colour types have the alpha bit set, so those combinations are skipped.
                    if (transparency && (type.color_type & PNG_COLOR_MASK_ALPHA)) {
                        continue;
                    }
                    // At 13 × 11 pixels, rows of depths below 8 bits end partway through a byte,
                    // which exercises the unpacking of partial bytes.
                    png_layout_t layout = {13, 11, type.color_type, depth, interlaced, transparency};
                    std::string what = "type " + std::to_string(type.color_type) + ", " + std::to_string(depth) +
                                       " bits" + (interlaced ? ", interlaced" : "") +
                                       (transparency ? ", transparency" : "");
                    SCOPED_TRACE(what);
                    // Every colour type, depth, interlacing and transparency combination must
                    // match stb_image exactly.
                    EXPECT_EQ(largest_difference_from_stb(png_file(layout), "picture.png"), 0);
                }
            }
        }
    }
}

TEST(LoadPicture, JpegsOfEveryColourSpaceGiveStbImagesPixels)
{
    // libjpeg-turbo and stb_image compute the inverse transform and the chroma upsampling
    // slightly differently; CMYK pictures are read as Adobe writes them.
    struct {
        const char* what;
        jpeg_layout_t layout;
        int tolerance;
    } cases[] = {
        {"colour", {61, 47, JCS_RGB, false, {}}, 6},
        {"grey", {61, 47, JCS_GRAYSCALE, false, {}}, 3},
        {"progressive colour", {61, 47, JCS_RGB, true, {}}, 6},
        {"CMYK", {61, 47, JCS_CMYK, false, {}}, 6},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string jpeg = jpeg_file(c.layout);
        EXPECT_LE(largest_difference_from_stb(jpeg, "photo.jpg"), c.tolerance);
        // The RGB24 surface is held to the same tolerance because the words are compared byte by
        // byte, alpha included.
        EXPECT_LE(largest_difference_from_stb(jpeg, "photo.jpg", LOAD_PICTURE_RGB24), c.tolerance);
    }
    // Fill bytes before the start of the picture, which stb_image skipped.
    std::string filled = "\xFF\xFF" + jpeg_file(cases[0].layout);
    EXPECT_LE(largest_difference_from_stb(filled, "filled.jpg"), 6);
}

TEST(LoadPicture, CmykJpegsTakeEachInkTimesBlack)
{
    // One CMYK colour (inks as Adobe stores them, inverted) over the whole picture, so that
    // the decoding is exact: R = C × K / 255 rounded, and so on.
    std::vector<uint8_t> samples(16 * 16 * 4);
    for (size_t i = 0; i < samples.size(); i += 4) {
        samples[i] = 200;
        samples[i + 1] = 100;
        samples[i + 2] = 255;
        samples[i + 3] = 128;
    }
    struct jpeg_compress_struct info = {};
    struct jpeg_error_mgr errors;
    // jpeg_std_error installs libjpeg's default error handler, which ends the process on a fatal
    // error. It has to be in place before jpeg_create_compress.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows buffer itself, and it sets size once compression finishes.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = 16;
    info.image_height = 16;
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    // jpeg_set_defaults reads in_color_space to choose the colour space written to the file, so
    // in_color_space is set before the call.
    jpeg_set_defaults(&info);
    // Quality 100 together with a picture of one flat colour lets the decoded inks come back
    // exactly.
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < 16) {
        // Each row is 16 × 4 = 64 bytes, and next_scanline advances by one with each call.
        JSAMPROW row = samples.data() + info.next_scanline * 64;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The bytes are copied into the string before the library's buffer is released.
    std::string jpeg(reinterpret_cast<const char*>(buffer), size);
    free(buffer);
    cairo_surface_t* surface = load_picture(view_of(jpeg, "cmyk.jpg"), LOAD_PICTURE_DEFAULT);
    ASSERT_NE(surface, nullptr);
    // 200 × 128 / 255 = 100.4, 100 × 128 / 255 = 50.2, 255 × 128 / 255 = 128.
    EXPECT_EQ(word_at(surface, 7, 9), 0xFF643280u);
    cairo_surface_destroy(surface);
}

TEST(LoadPicture, TheOtherFormatsGiveStbImagesPixels)
{
    std::vector<uint8_t> opaque = rgba_pixels(19, 13, false);
    std::vector<uint8_t> clear = rgba_pixels(19, 13, true);
    // 768 bytes hold 256 palette entries of three bytes each.
    std::vector<uint8_t> palette(768);
    Noise noise(9);
    for (auto& entry : palette) {
        entry = noise.next();
    }
    std::vector<uint8_t> indices;
    for (int i = 0; i < 19 * 13; i++) {
        // One palette index per pixel, 19 × 13 = 247 of them.
        indices.push_back(noise.next());
    }
    std::vector<float> light;
    for (int i = 0; i < 19 * 13 * 3; i++) {
        // Three floats per pixel, with the noise bytes scaled down by 64.
        light.push_back(noise.next() / 64.0f);
    }
    struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"opaque.bmp", bmp_file(19, 13, 3, opaque)},
        {"clear.bmp", bmp_file(19, 13, 4, clear)},
        {"clear.tga", tga_file(19, 13, clear)},
        {"palette.gif", gif_file(19, 13, indices, palette)},
        {"transparent.gif", gif_file(19, 13, indices, palette, indices[5])},
        {"opaque.psd", psd_file(19, 13, 3, opaque)},
        {"clear.psd", psd_file(19, 13, 4, clear)},
        {"light.hdr", hdr_file(19, 13, light)},
        {"clear.pic", pic_file(19, 13, clear)},
        {"grey.pgm", pnm_file(19, 13, 1, 255)},
        {"colour.ppm", pnm_file(19, 13, 3, 255)},
        {"dim.ppm", pnm_file(19, 13, 3, 100)},
        {"apple.png", apple_png_file(19, 13, clear)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The other formats must match stb_image exactly in both modes.
        EXPECT_EQ(largest_difference_from_stb(c.file, c.name), 0);
        EXPECT_EQ(largest_difference_from_stb(c.file, c.name, LOAD_PICTURE_RGB24), 0);
    }
}

TEST(LoadPicture, PicturesExactly16384PixelsWideLoad)
{
    // This row serves both for the pictures 16384 pixels wide and, through bmp_file(1, 16384,
    // ...), for the one 16384 pixels tall.
    std::vector<uint8_t> row = rgba_pixels(16384, 1, true);
    struct {
        const char* name;
        std::string file;
        int height;
    } cases[] = {
        {"wide.png", png_of_rgba(16384, 1, row), 1},
        {"wide.jpg", jpeg_file({16384, 8, JCS_RGB, false, {}}), 8},
        {"wide.bmp", bmp_file(16384, 1, 3, row), 1},
        {"tall.bmp", bmp_file(1, 16384, 3, row), 16384},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        load_picture_error_t error = {};
        cairo_surface_t* surface = load_picture(view_of(c.file, c.name), LOAD_PICTURE_DEFAULT, &error);
        ASSERT_NE(surface, nullptr) << error.text;
        // The table holds only heights, so the width is chosen by name: tall.bmp is a single
        // column.
        int width = std::string(c.name) == "tall.bmp" ? 1 : 16384;
        EXPECT_EQ(cairo_image_surface_get_width(surface), width);
        EXPECT_EQ(cairo_image_surface_get_height(surface), c.height);
        cairo_surface_destroy(surface);
    }
}

TEST(LoadPicture, OversizedPicturesAreRefusedFromTheirHeaderBeforeDecoding)
{
    // Each file holds the data of a small picture only: decoded regardless, it would end
    // early or come out at another size, and say so instead.
    std::string jpeg = jpeg_file({16, 16, JCS_RGB, false, {}});
    struct {
        const char* name;
        std::string file;
        const char* text;
    } cases[] = {
        {"wide.jpg", jpeg_declaring(jpeg, 16385, 8), "16385x8 pixels is too large"},
        {"tall.jpg", jpeg_declaring(jpeg, 8, 16385), "8x16385 pixels is too large"},
        {"many.jpg", jpeg_declaring(jpeg, 8193, 8192), "8193x8192 pixels is too large"},
        {"wide.bmp", bmp_declaring(16385, 1, 64), "16385x1 pixels is too large"},
        {"many.bmp", bmp_declaring(8192, 8193, 64), "8192x8193 pixels is too large"},
        {"huge.bmp", bmp_declaring(60000, 60000, 64), "60000x60000 pixels is too large"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        load_picture_error_t error = {};
        EXPECT_EQ(load_picture(view_of(c.file, c.name), LOAD_PICTURE_DEFAULT, &error), nullptr);
        // The message gives the sizes as the header declares them, followed by both limits.
        EXPECT_EQ(std::string(error.text), std::string(c.text) + " (at most 16384 a side and 67108864 in all)");
    }
}

TEST(LoadPicture, ProgressiveJpegsOfUpTo100ScansLoad)
{
    // 64 and 100 scans must load, and 101 and 127 must be refused, which puts the limit between
    // 100 and 101.
    for (int scans : {64, 100, 101, 127}) {
        SCOPED_TRACE(std::to_string(scans) + " scans");
        jpeg_layout_t layout = {24, 16, JCS_GRAYSCALE, true, grey_scans(scans)};
        std::string jpeg = jpeg_file(layout);
        load_picture_error_t error = {};
        cairo_surface_t* surface = load_picture(view_of(jpeg, "scans.jpg"), LOAD_PICTURE_DEFAULT, &error);
        if (scans <= 100) {
            EXPECT_NE(surface, nullptr) << error.text;
            // The helper loads the picture again and compares it with stb_image at tolerance 3,
            // the same as the grey case above.
            EXPECT_LE(largest_difference_from_stb(jpeg, "scans.jpg"), 3);
        } else {
            EXPECT_EQ(surface, nullptr);
            EXPECT_STREQ(error.text, "progressive JPEG pictures of more than 100 scans are not supported");
        }
        cairo_surface_destroy(surface);
    }
}

// ---- Refusals ------------------------------------------------------------------------------

// A valid PNG header (and one pixel of data) that declares another size. stb_image reads the
// size from the header before anything else and does not check chunk checksums.
std::string png_declaring(uint32_t width, uint32_t height)
{
    // In a PNG the 8-byte signature is followed by the IHDR chunk's length and name (8 bytes), so
    // the width starts at byte 16 and the height at byte 20.
    std::string png = png_of(1, 1, {rgba_t{1, 2, 3, 4}});
    for (int i = 0; i < 4; i++) {
        // Big-endian: byte i holds bits 31 - 8i down to 24 - 8i. A width of 16385 = 0x00004001 is
        // written as 00 00 40 01.
        png[16 + i] = static_cast<char>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<char>(height >> (24 - 8 * i));
    }
    return png;
}

TEST(LoadPicture, FilesThatCannotBeReadAreRefusedWithTheirReason)
{
    std::string png = png_of(16, 16, std::vector<rgba_t>(256, rgba_t{9, 9, 9, 9}));
    // The compressed stream's own header spoilt (it follows the signature, the header chunk
    // and the data chunk's length and name, at byte 41).
    std::string damaged_png = png;
    damaged_png[41] = '\xFF';
    damaged_png[42] = '\xFF';
    std::string jpeg = jpeg_file({32, 32, JCS_RGB, false, {}});
    std::string gif = gif_file(8, 8, std::vector<uint8_t>(64, 3), std::vector<uint8_t>(768, 7));
    // In the cases below, byte 33 is where the IHDR chunk ends (8 + 4 + 4 + 13 + 4). The PNM
    // offsets take the header to be 11 bytes, so the PPM lacks one byte and the PGM holds four of
    // its five rows. A maxval above 255 means 16-bit samples. BMP byte 30 is the compression
    // field, and 5 there marks PNG data. "JPEG without frame" is a start-of-image marker followed
    // directly by end-of-image.
    struct {
        const char* what;
        std::string bytes;
        const char* text;
    } cases[] = {
        {"text", "this is no picture at all", "not a picture format that can be read"},
        {"empty", "", "the file is empty"},
        {"truncated PNG", png.substr(0, png.size() / 2), "the file ends early"},
        {"PNG header only", png.substr(0, 33), "the file ends early"},
        {"PNG signature only", png.substr(0, 8), "the file ends early"},
        {"damaged PNG data", damaged_png, "the picture data are damaged"},
        {"PNG of zero width", png_declaring(0, 5), "the picture data are damaged"},
        {"truncated JPEG", jpeg.substr(0, jpeg.size() / 2), "the file ends early"},
        {"JPEG start only", jpeg.substr(0, 2), "the file ends early"},
        {"JPEG without frame", jpeg.substr(0, 2) + "\xFF\xD9", "the picture data are damaged"},
        {"truncated GIF header", gif.substr(0, 10), "the picture data are damaged"},
        {"truncated PPM", pnm_file(7, 5, 3, 255).substr(0, 11 + 7 * 5 * 3 - 1), "the file ends early"},
        {"truncated PGM", pnm_file(7, 5, 1, 255).substr(0, 11 + 7 * 4), "the file ends early"},
        {"16-bit PGM", pnm_file(4, 4, 1, 65535), "16-bit PGM and PPM pictures are not supported"},
        {"16-bit PPM", pnm_file(4, 4, 3, 1000), "16-bit PGM and PPM pictures are not supported"},
        {"large 16-bit PPM", pnm_file(2048, 2048, 3, 65535), "16-bit PGM and PPM pictures are not supported"},
        {"BMP of PNG data", bmp_declaring(4, 4, 16).replace(30, 4, std::string("\x05\0\0\0", 4)),
         "the file uses a feature of its format that is not supported"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        load_picture_error_t error = {};
        // The bytes are copied so that a read past their end shows under the sanitizer.
        std::vector<char> copy(c.bytes.begin(), c.bytes.end());
        // An empty vector's data() may be null, so empty input is given a pointer to a literal;
        // the size stays zero. Every case is named bad.png whatever its format, which is the name
        // the log check expects.
        VFS::FileView file("bad.png", copy.empty() ? "" : copy.data(), copy.size());
        // Collects what is logged during the load; take() hands it over as one string.
        LogCapture capture;
        cairo_surface_t* surface = load_picture(file, LOAD_PICTURE_DEFAULT, &error);
        std::string log = capture.take();
        EXPECT_EQ(surface, nullptr);
        EXPECT_STREQ(error.text, c.text);
        // The whole line is matched, name and trailing newline included, so each refusal must log
        // its reason under the file's name.
        EXPECT_NE(log.find("[ERR] load_picture: bad.png: " + std::string(c.text) + "\n"), std::string::npos) << log;
    }
}

TEST(LoadPicture, AFileThatMakesItsDecoderLoopCostsOnlyThatPicture)
{
    // stb_image loops for ever on this file; its process is stopped when its processor time
    // (one second, one more for its 8 x 8 pixels) has run out.
    std::string endless = endless_hdr_file();
    load_picture_error_t error = {};
    LogCapture capture;
    EXPECT_EQ(load_picture(view_of(endless, "endless.hdr"), LOAD_PICTURE_DEFAULT, &error), nullptr);
    std::string log = capture.take();
    EXPECT_STREQ(error.text, "decoding it takes longer than 2 seconds");
    EXPECT_NE(log.find("[ERR] load_picture: endless.hdr: decoding it takes longer than 2 seconds"), std::string::npos);
    // The next picture loads as ever.
    std::vector<uint8_t> pixels = rgba_pixels(5, 5, true);
    // A picture loaded right after the endless one must still match stb_image exactly.
    EXPECT_EQ(largest_difference_from_stb(tga_file(5, 5, pixels), "after.tga"), 0);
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
        // 0x7FFFFFFF is the largest signed 32-bit value; png_declaring writes it into the header
        // big-endian like any other size.
        std::string png = png_declaring(c.width, c.height);
        LogCapture capture;
        cairo_surface_t* surface = load_picture(view_of(png), LOAD_PICTURE_DEFAULT, &error);
        std::string log = capture.take();
        EXPECT_EQ(surface, nullptr);
        std::string text = error.text;
        // The message repeats the declared sides in decimal, even 2147483647 × 2147483647.
        EXPECT_EQ(text, std::to_string(c.width) + "x" + std::to_string(c.height) +
                            " pixels is too large (at most 16384 a side and 67108864 in all)");
        EXPECT_NE(log.find("[ERR] load_picture: picture.png: "), std::string::npos) << log;
    }
}

TEST(LoadPicture, AMissingFileIsRefused)
{
    LogCapture capture;
    // A default-constructed view has no name, and the log line shows it as "(unnamed)".
    cairo_surface_t* surface = load_picture(VFS::FileView(), LOAD_PICTURE_DEFAULT);
    std::string log = capture.take();
    EXPECT_EQ(surface, nullptr);
    EXPECT_NE(log.find("[ERR] load_picture: (unnamed): not a readable file"), std::string::npos) << log;
}

TEST(LoadPictureDeath, AnUnknownModeIsAnInternalError)
{
    std::string png = png_of(1, 1, {rgba_t{1, 2, 3, 4}});
    // The block flushes stdout and points it at stderr, the stream EXPECT_DEATH matches. It then
    // starts the logger at trace level and loads with mode 7, which is not one of the three modes
    // used above. The process must die with that number in its message.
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
