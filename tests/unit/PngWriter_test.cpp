// Tests of PNG encoding: every picture is decoded again and compared pixel by pixel.
#include "platform/PngWriter.h"

#include "app/log.h"
#include "cairo_binding/cairo_binding.h"
#include "platform/Application.h"
#include "platform/ApplicationLua.h"
#include "platform/Buffer.h"
#include "platform/FinishedSurface.h"
#include "platform/VFS.h"
#include "fs_test_helpers.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <lua.hpp>
#include <stb_image.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

// A decoded PNG: the channel count stored in the file and the pixels in that many channels.
struct decoded_t {
    bool ok = false;
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;
};

// Asks stb_image for the file's own channel count (last argument 0), so a PNG written without
// alpha comes back with channels 3 and three bytes a pixel; a buffer stb_image rejects leaves ok
// false and pixels empty.
decoded_t decode(const Buffer& png)
{
    decoded_t result;
    stbi_uc* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &result.width, &result.height,
                                            &result.channels, 0);
    if (!pixels) {
        return result;
    }
    result.ok = true;
    // The size is computed in size_t from the first factor on; a 2 × 2 RGB file copies 2 × 2 × 3 =
    // 12 bytes.
    result.pixels.assign(pixels, pixels + static_cast<size_t>(result.width) * result.height * result.channels);
    // The pixels are copied out before stb_image's buffer is freed, so the result owns its own
    // copy.
    stbi_image_free(pixels);
    return result;
}

// An image surface over its own memory, whose rows are 8 bytes longer than the pixels need so
// that reading by width instead of stride shows. The padding holds a visible colour.
class TestSurface {
public:
    // m_stride is declared before m_memory, so it is already set when the memory's initializer
    // uses it; every byte starts as 0xEE and only the first width × 4 bytes of each row are
    // overwritten, e.g. a 2-wide row gets 8 pixel bytes followed by 8 padding bytes.
    TestSurface(cairo_format_t format, int width, int height, const std::vector<uint32_t>& words)
        : m_stride(width * 4 + 8), m_memory(static_cast<size_t>(m_stride) * height, 0xEE)
    {
        for (int y = 0; y < height; y++) {
            memcpy(&m_memory[static_cast<size_t>(y) * m_stride], &words[static_cast<size_t>(y) * width], width * 4);
        }
        // cairo draws on m_memory without copying it, so the vector must outlive the surface; the
        // destructor destroys the surface in its body, before the members are destroyed.
        m_surface = cairo_image_surface_create_for_data(m_memory.data(), format, width, height, m_stride);
    }
    ~TestSurface() { cairo_surface_destroy(m_surface); }
    // A copy would destroy the same surface twice.
    TestSurface(const TestSurface&) = delete;
    TestSurface& operator=(const TestSurface&) = delete;

    cairo_surface_t* get() const { return m_surface; }

private:
    int m_stride;
    std::vector<uint8_t> m_memory;
    cairo_surface_t* m_surface;
};

class PngWriterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { logger_initialize(LOG_INFO, nullptr); }
};

const uint32_t RED = 0xFFFF0000;
const uint32_t BLUE = 0xFF0000FF;
const uint32_t CLEAR = 0x00000000;

TEST_F(PngWriterTest, Argb32PixelsAreStraightAlphaWithTransparentPixelsFilled)
{
    struct Case {
        const char* what;
        int width;
        int height;
        std::vector<uint32_t> words;
        std::vector<uint8_t> rgba;
    };
    // Words are cairo's premultiplied ARGB and the expected bytes are straight RGBA: for
    // 0x80804000, alpha 128 turns red 128 into 128 × 255 / 128 = 255 and green 64 into 127.5,
    // written as 127; in the clamped case red 255 over alpha 16 can only give 255.
    const Case cases[] = {
        {"opaque colours", 2, 1, {0xFF102030, 0xFFFFFFFF}, {16, 32, 48, 255, 255, 255, 255, 255}},
        {"half-transparent orange", 1, 1, {0x80804000}, {255, 127, 0, 128}},
        {"colour above alpha is clamped", 2, 1, {0x10FF0000, 0x10080000}, {255, 0, 0, 16, 127, 0, 0, 16}},
        {"fully transparent", 2, 2, {CLEAR, CLEAR, CLEAR, CLEAR}, std::vector<uint8_t>(16, 0)},
        {"transparent with colour, no visible neighbour", 1, 1, {0x00FF0000}, {255, 0, 0, 0}},
        // Filled from the straight colour of the neighbour, not its premultiplied one.
        {"filled from a half-transparent neighbour", 2, 1, {CLEAR, 0x80804000}, {255, 127, 0, 0, 255, 127, 0, 128}},
        // The centre averages red and blue; the top and bottom middle pixels see only filled
        // transparent pixels and stay black, the corners take their one visible neighbour.
        {"neighbours in a 3x3 grid", 3, 3,
         {CLEAR, CLEAR, CLEAR, RED, CLEAR, BLUE, CLEAR, CLEAR, CLEAR},
         {255, 0, 0, 0,   0, 0, 0, 0,     0, 0, 255, 0,
          255, 0, 0, 255, 127, 0, 127, 0, 0, 0, 255, 255,
          255, 0, 0, 0,   0, 0, 0, 0,     0, 0, 255, 0}},
    };
    // In the 3x3 case the top middle pixel has red and blue diagonally yet stays black, so a fill
    // takes only left, right, upper and lower neighbours.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSurface surface(CAIRO_FORMAT_ARGB32, c.width, c.height, c.words);
        Buffer png;
        ASSERT_TRUE(cairo_surface_to_png(surface.get(), png));
        decoded_t image = decode(png);
        ASSERT_TRUE(image.ok);
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        // Every ARGB32 case, the fully opaque one included, is written with four channels.
        EXPECT_EQ(image.channels, 4);
        EXPECT_EQ(image.pixels, c.rgba);
    }
}

TEST_F(PngWriterTest, Rgb24IgnoresTheTopByteAndWritesNoAlpha)
{
    // The top byte of an RGB24 word is padding: 0xAB123456 gives 0x12, 0x34, 0x56 and 0x7F800001
    // gives 0x80, 0x00, 0x01, whatever that byte holds.
    TestSurface surface(CAIRO_FORMAT_RGB24, 2, 2, {0xAB123456, 0x00FFFFFF, 0xFF000000, 0x7F800001});
    Buffer png;
    ASSERT_TRUE(cairo_surface_to_png(surface.get(), png));
    decoded_t image = decode(png);
    ASSERT_TRUE(image.ok);
    // Three channels means the file carries no alpha at all.
    EXPECT_EQ(image.channels, 3);
    EXPECT_EQ(image.pixels, (std::vector<uint8_t>{0x12, 0x34, 0x56, 255, 255, 255, 0, 0, 0, 0x80, 0x00, 0x01}));
}

// A surface that cairo allocated and drew on, with the stride cairo chose.
TEST_F(PngWriterTest, EncodesWhatCairoDrew)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 3);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgba(cr, 0, 0, 1, 1);
    cairo_rectangle(cr, 2, 0, 2, 3);
    cairo_fill(cr);
    cairo_destroy(cr);
    Buffer png;
    bool encoded = cairo_surface_to_png(surface, png);
    // The surface is destroyed before the assertion, so a failed encode does not leak it.
    cairo_surface_destroy(surface);
    ASSERT_TRUE(encoded);
    decoded_t image = decode(png);
    ASSERT_TRUE(image.ok);
    // Row y = 1 starts 4 pixels × 4 channels = 16 bytes in; column 1 is transparent but takes the
    // blue of its right neighbour, while column 0 has no visible neighbour and stays zero.
    const uint8_t* row = &image.pixels[4 * 4];
    // left to right: transparent and untouched, transparent beside blue, blue, blue
    EXPECT_EQ(std::vector<uint8_t>(row, row + 16),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 255, 255, 0, 0, 255, 255}));
}

// cairo frees the pixels of a finished image surface.
cairo_surface_t* finished_surface()
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 300, 300);
    finish_surface(surface);
    return surface;
}

TEST_F(PngWriterTest, RefusesSurfacesItCannotEncode)
{
    struct Case {
        const char* what;
        cairo_surface_t* surface;
    };
    const Case cases[] = {
        {"A8", cairo_image_surface_create(CAIRO_FORMAT_A8, 4, 4)},
        {"A1", cairo_image_surface_create(CAIRO_FORMAT_A1, 4, 4)},
        {"RGB16_565", cairo_image_surface_create(CAIRO_FORMAT_RGB16_565, 4, 4)},
        {"not an image", cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr)},
        {"no pixels", cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 0, 3)},
        {"in error", cairo_image_surface_create(CAIRO_FORMAT_ARGB32, -1, 3)},
        {"finished", finished_surface()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Buffer png;
        // Filling the buffer first shows that a refusal empties it instead of leaving the 9
        // earlier bytes behind.
        ASSERT_TRUE(png.set_data("left over", 9));
        EXPECT_FALSE(cairo_surface_to_png(c.surface, png));
        EXPECT_EQ(png.size(), 0u);
        // Each case's surface, the error and finished ones included, is released here.
        cairo_surface_destroy(c.surface);
    }
}

// Noise does not compress: its PNG is longer than the initial output area, which must grow
// rather than cut the file short.
TEST_F(PngWriterTest, OutputLongerThanTheInitialAreaIsComplete)
{
    const int width = 2048;
    const int height = 1800;
    // 2048 × 1800 pixels of noise are about 11 MB of raw colour.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    // A fixed seed makes the noise the same on every run.
    std::mt19937 random(7);
    std::vector<uint8_t> expected;
    expected.reserve(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            // The top byte stays zero, and RGB24 ignores it anyway; expected receives R, G and B
            // from bits 16, 8 and 0.
            uint32_t word = random() & 0xFFFFFF;
            // memcpy stores the word in the machine's byte order, which is how cairo's image
            // formats hold a pixel.
            memcpy(data + static_cast<size_t>(y) * stride + 4 * x, &word, 4);
            expected.push_back(static_cast<uint8_t>(word >> 16));
            expected.push_back(static_cast<uint8_t>(word >> 8));
            expected.push_back(static_cast<uint8_t>(word));
        }
    }
    // Marks the direct writes so cairo does not rely on anything it cached before them.
    cairo_surface_mark_dirty(surface);
    Buffer png;
    bool encoded = cairo_surface_to_png(surface, png);
    cairo_surface_destroy(surface);
    ASSERT_TRUE(encoded);
    EXPECT_GT(png.size(), png_output_t::INITIAL_CAPACITY);
    decoded_t image = decode(png);
    ASSERT_TRUE(image.ok);
    // EXPECT_TRUE rather than EXPECT_EQ keeps a failure from printing two 11-million-byte vectors.
    EXPECT_TRUE(image.pixels == expected);
}

TEST_F(PngWriterTest, CallbackAppendsAndGrowsByDoubling)
{
    // The fields are data, size, capacity and failed, in that order; the data comes from malloc
    // and is released with free at the end.
    png_output_t output = {static_cast<uint8_t*>(malloc(4)), 0, 4, false};
    char first[] = "abc";
    char second[] = "defgh";
    // 3 bytes fit in 4, so the capacity stays 4.
    surface_to_png_callback(&output, first, 3);
    EXPECT_EQ(output.capacity, 4u);
    // 3 + 5 = 8 exceeds 4, so the capacity doubles once to 8, exactly enough.
    surface_to_png_callback(&output, second, 5);
    // A zero-length write changes neither the size nor the capacity.
    surface_to_png_callback(&output, second, 0);
    EXPECT_EQ(output.capacity, 8u);
    EXPECT_FALSE(output.failed);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(output.data), output.size), "abcdefgh");
    free(output.data);
}

// ---- application:save_image_png -----------------------------------------------------------

const luaL_Reg PNG_METHODS[] = {
    {"save_image_png", application_save_image_png},
    {nullptr, nullptr},
};

class SaveImagePngTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // This is set before SDL_Init runs in SetUp, so SDL's video subsystem starts without a
        // display.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        logger_initialize(LOG_INFO, nullptr);
    }

    void SetUp() override
    {
        // Each test gets a fresh SDL, application and Lua state; TearDown releases them in the
        // reverse order.
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER), 0) << SDL_GetError();
        app = new Application(0, nullptr);
        L = luaL_newstate();
        luaL_openlibs(L);
        // The module table it pushes is stored as the global Cairo.
        luaopen_cairo_binding(L);
        lua_setglobal(L, "Cairo");
        register_application_type(L);
        // Adds save_image_png to the application type's metatable, then pops it, so the stack is
        // empty again before wrap_application pushes the object stored as the global application.
        luaL_getmetatable(L, "Tavrel.Application");
        luaL_setfuncs(L, PNG_METHODS, 0);
        lua_pop(L, 1);
        wrap_application(L, app);
        lua_setglobal(L, "application");
    }

    void TearDown() override
    {
        lua_close(L);
        delete app;
        SDL_Quit();
    }

    void set_surface_global(const char* name, cairo_surface_t* surface)
    {
        cairo_binding_wrap_surface(L, surface);
        lua_setglobal(L, name);
        // Drops the reference made by cairo_image_surface_create; from here on the test reaches
        // the surface only through the Lua global.
        cairo_surface_destroy(surface);
    }

    // Runs `code` with the file name as `...`; returns "" or the error without its position.
    std::string error_of(const std::string& code, const std::string& file)
    {
        // The stack height is restored at the end whether loading or running failed, so repeated
        // calls leave nothing behind.
        int top = lua_gettop(L);
        std::string error;
        if (luaL_loadbuffer(L, code.data(), code.size(), "test") != LUA_OK) {
            error = lua_tostring(L, -1);
        } else {
            // The single pushed argument is what the chunk sees as `...`.
            lua_pushstring(L, file.c_str());
            if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
                error = lua_tostring(L, -1);
                const std::string prefix = "[string \"test\"]:1: ";
                if (error.compare(0, prefix.size(), prefix) == 0) {
                    error = error.substr(prefix.size());
                }
            }
        }
        lua_settop(L, top);
        return error;
    }

    Application* app = nullptr;
    lua_State* L = nullptr;
    fs_test::TempDir dir;
};

TEST_F(SaveImagePngTest, StoresAndSavesThePng)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 3, 2);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 1, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    set_surface_global("surface", surface);
    std::string path = dir / "out.png";
    // select('#', ...) being zero checks that the method returns no values at all, not even nil.
    ASSERT_EQ(error_of("assert(select('#', application:save_image_png(surface, ...)) == 0)", path), "");

    VFS::FileView file = app->vfs()->get_file_data(path.c_str());
    ASSERT_TRUE(file.is_valid());
    std::string stored(file.data, file.size);
    // The bytes held in the VFS and those written to disk must be identical.
    EXPECT_EQ(fs_test::read_file(path), stored);
    Buffer png;
    ASSERT_TRUE(png.set_data(file.data, file.size));
    decoded_t image = decode(png);
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    // Opaque green reads back as 0, 255, 0, 255.
    EXPECT_EQ(std::vector<uint8_t>(image.pixels.begin(), image.pixels.begin() + 4),
              (std::vector<uint8_t>{0, 255, 0, 255}));
}

TEST_F(SaveImagePngTest, ReportsEachFailedStep)
{
    set_surface_global("rgb", cairo_image_surface_create(CAIRO_FORMAT_RGB24, 2, 2));
    set_surface_global("alpha_only", cairo_image_surface_create(CAIRO_FORMAT_A8, 2, 2));
    std::string unsaveable = dir / "missing-dir/out.png";
    std::string fine = dir / "fine.png";
    struct Case {
        const char* code;
        std::string file;
        std::string error;
    };
    // The cases cover encoding failure (A8 cannot be encoded), saving failure (a missing parent
    // directory), a string instead of a surface, a missing file name, and a call with a dot, where
    // rgb takes the place of the application.
    const Case cases[] = {
        {"application:save_image_png(alpha_only, ...)", fine, "Could not generate png data for " + fine},
        {"application:save_image_png(rgb, ...)", unsaveable, "Could not save file " + unsaveable},
        {"application:save_image_png('rgb', ...)", fine,
         "bad argument #1 to 'save_image_png' (6d31a064-6711-11dd-bdd8-00e081225ce5 expected, got string)"},
        {"application:save_image_png(rgb)", fine, "bad argument #2 to 'save_image_png' (string expected, got no value)"},
        {"application.save_image_png(rgb, rgb, ...)", fine,
         "bad argument #1 to 'save_image_png' (Tavrel.Application expected, got userdata)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of(c.code, c.file), c.error) << c.code;
    }
    // The A8 case fails before saving, and the other cases naming fine.png fail on their
    // arguments, so that name never reaches the VFS.
    EXPECT_FALSE(app->vfs()->have_file(fine.c_str())) << "a picture that was not encoded is not stored";
}

// Pixels that PNG cannot compress, so that the file is far larger than the limit below.
cairo_surface_t* noise_surface(int width, int height)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Xorshift with shifts 13, 17 and 5; the state must start non-zero, since zero maps to zero
    // forever.
    uint32_t state = 2463534242u;
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; y++) {
        uint32_t* row = reinterpret_cast<uint32_t*>(data + y * stride);
        for (int x = 0; x < width; x++) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // Forcing alpha to 0xFF makes every word opaque, so each one is already a valid
            // premultiplied pixel.
            row[x] = state | 0xFF000000u;
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

TEST_F(SaveImagePngTest, PictureThatDoesNotFitLeavesTheOldFileAndSaysWhy)
{
    // 300 × 300 opaque noise carries 270,000 bytes of colour, far beyond the 64 KiB file size
    // limit.
    set_surface_global("noise", noise_surface(300, 300));
    std::string path = dir / "out.png";
    fs_test::write_file(path, "old picture");
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit small = old_limit;
    // Only the soft limit is lowered and the hard limit stays, so the later setrlimit can raise it
    // back.
    small.rlim_cur = 64 * 1024;
    // With SIGXFSZ ignored, a write past the limit fails with "File too large" instead of ending
    // the test process.
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    // Once this succeeds, no ASSERT runs before the limit and handler are restored, so no early
    // return can leave later tests under 64 KiB.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    testing::internal::CaptureStdout();
    std::string error = error_of("application:save_image_png(noise, ...)", path);
    std::string logged = testing::internal::GetCapturedStdout();
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);

    EXPECT_EQ(error, "Could not save file " + path);
    EXPECT_NE(logged.find("[ERR] Could not write file " + path + ": File too large\n"), std::string::npos) << logged;
    EXPECT_EQ(fs_test::read_file(path), "old picture");
    // Only out.png remains in the directory, so the failed save left no other file behind.
    EXPECT_EQ(fs_test::list_names(dir.path()), std::vector<std::string>{"out.png"});
}

TEST_F(SaveImagePngTest, FileNameWithAZeroByteIsRefused)
{
    set_surface_global("rgb", cairo_image_surface_create(CAIRO_FORMAT_RGB24, 2, 2));
    std::string cut = dir / "out.png";
    testing::internal::CaptureStdout();
    // In Lua '\\0' is an escaped zero byte, so the name passed is the path of out.png followed by
    // a zero byte and /../other.png; the expected error and log show only the part before the zero
    // byte.
    std::string error = error_of("application:save_image_png(rgb, ... .. '\\0/../other.png')", cut);
    std::string logged = testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, "Could not save file " + cut);
    EXPECT_NE(logged.find("[ERR] Refusing a path that contains a zero byte: " + cut), std::string::npos) << logged;
    // The directory stays empty, and the VFS holds nothing under the shortened name either.
    EXPECT_EQ(fs_test::list_names(dir.path()), std::vector<std::string>{});
    EXPECT_FALSE(app->vfs()->have_file(cut.c_str()));
}

} // namespace
