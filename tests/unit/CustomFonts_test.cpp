// Tests of custom fonts with a real TrueType file: faces from file-system bytes, their life
// after the file changes, and the application object's font methods.
#include "platform/CustomFonts_linux.h"

#include "app/log.h"
#include "cairo_binding/cairo_binding.h"
#include "platform/Application.h"
#include "platform/ApplicationLua.h"
#include "platform/VFS.h"

#include <SDL.h>
#include <cairo-ft.h>
#include <dlfcn.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <lua.hpp>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

// ---- FreeType, observed ---------------------------------------------------------------------

// These stand in for FreeType's own functions (the program and cairo both reach them here) and
// pass every call on, so that a test can make initialisation fail and see faces released.
bool g_fail_freetype_init = false;
// Every face passed to FT_Done_Face in the whole run, across tests; it is never cleared, so a
// check looks for one particular face pointer rather than counting releases.
std::set<FT_Face> g_done_faces;

// Defined under the library's own name so calls resolve here. With g_fail_freetype_init set it
// returns the error before anything is created, leaving *library untouched; otherwise it forwards
// to the next definition in the search order after this object.
extern "C" FT_Error FT_Init_FreeType(FT_Library* library)
{
    if (g_fail_freetype_init) {
        return FT_Err_Out_Of_Memory;
    }
    using init_t = FT_Error (*)(FT_Library*);
    // Looked up once, on the first call that gets past the flag, and kept in a function-local
    // static for later calls.
    static init_t real_init = reinterpret_cast<init_t>(dlsym(RTLD_NEXT, "FT_Init_FreeType"));
    return real_init(library);
}

extern "C" FT_Error FT_Done_Face(FT_Face face)
{
    // The face is recorded before forwarding, so it is in the set even if the real release reports
    // an error.
    g_done_faces.insert(face);
    using done_t = FT_Error (*)(FT_Face);
    static done_t real_done = reinterpret_cast<done_t>(dlsym(RTLD_NEXT, "FT_Done_Face"));
    return real_done(face);
}

namespace {

// The tests need this installed system font; SetUp stops every fixture test when reading it yields
// too few bytes.
const char* const FONT_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const FONT_FILE = "fonts/sans.ttf";

// Reads the whole file as raw bytes; a missing file gives an empty string rather than an error,
// which SetUp's size check catches.
std::string read_font()
{
    std::ifstream in(FONT_PATH, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The coverage of `text` drawn at 20 pixels, one byte per pixel, rows packed.
std::vector<uint8_t> render(cairo_font_face_t* face, const char* text)
{
    const int width = 120;
    const int height = 32;
    // A8 keeps one coverage byte per pixel; the baseline at y 24 leaves 8 rows below it for
    // descenders such as the 'g' in the test string.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_font_face(cr, face);
    cairo_set_font_size(cr, 20);
    cairo_move_to(cr, 2, 24);
    cairo_show_text(cr, text);
    // The context is destroyed before flushing so that drawing has ended when the pixels are read
    // through get_data.
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    std::vector<uint8_t> pixels;
    const uint8_t* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; y++) {
        // Rows may be padded past the width, so each row is copied from its own stride offset and
        // only its first 120 bytes are kept: 32 rows give 3840 bytes, comparable between renders.
        pixels.insert(pixels.end(), data + y * stride, data + y * stride + width);
    }
    cairo_surface_destroy(surface);
    return pixels;
}

bool has_ink(const std::vector<uint8_t>& pixels)
{
    // True when any pixel has nonzero coverage; an empty vector gives false.
    return std::any_of(pixels.begin(), pixels.end(), [](uint8_t p) { return p != 0; });
}

class CustomFontsTest : public ::testing::Test {
protected:
    // Logging is set up once for the suite, before any font load may write to it.
    static void SetUpTestSuite() { logger_initialize(LOG_INFO, nullptr); }

    void SetUp() override
    {
        font = read_font();
        // A real font file is far larger than 100000 bytes; a shorter read means the file is
        // missing or cut short, and the test stops here.
        ASSERT_GT(font.size(), 100000u) << "cannot read " << FONT_PATH;
        // Each test gets its own store holding the font under FONT_FILE, and tests load the font
        // through that store rather than from disk.
        ASSERT_TRUE(vfs.set_file_data(FONT_FILE, font.data(), font.size(), nullptr));
    }

    std::string font;
    VFS vfs{nullptr};
};

TEST_F(CustomFontsTest, EachLoadIsANewFaceDrawingTheFontsGlyphs)
{
    cairo_font_face_t* first = load_custom_font("Sans", vfs.get_file_data(FONT_FILE));
    cairo_font_face_t* second = load_custom_font("Sans", vfs.get_file_data(FONT_FILE));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(cairo_font_face_get_type(first), CAIRO_FONT_TYPE_FT);
    EXPECT_EQ(cairo_font_face_status(first), CAIRO_STATUS_SUCCESS);
    std::vector<uint8_t> drawn = render(first, "Tavrel Ag");
    EXPECT_TRUE(has_ink(drawn));
    // The second face draws exactly what the first drew, and a different string draws differently,
    // so the comparison cannot pass on output that ignores the text.
    EXPECT_EQ(render(second, "Tavrel Ag"), drawn);
    EXPECT_NE(render(second, "Other"), drawn);
    cairo_font_face_destroy(first);
    cairo_font_face_destroy(second);
}

TEST_F(CustomFontsTest, BytesThatAreNoFontGiveNull)
{
    // The length 29 is given explicitly because the bytes contain zeros, which would end a C
    // string early.
    const std::string png_start("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 29);
    // The cases are bytes of another format, no bytes at all, plain text, and only the first 12
    // bytes of the real font.
    const std::string cases[] = {png_start, "", "just some text", font.substr(0, 12)};
    for (const std::string& bytes : cases) {
        // A view over the local string, bypassing the store, so only the bytes decide the result.
        VFS::FileView file("not-a-font", bytes.data(), bytes.size());
        EXPECT_EQ(load_custom_font("Sans", file), nullptr) << bytes.size() << " bytes";
    }
}

TEST_F(CustomFontsTest, PreregisteringAcceptsAnything)
{
    const std::string text = "no font";
    // A real font, text that is no font, and a default-constructed view; each is accepted under a
    // name and under an empty name.
    const VFS::FileView files[] = {vfs.get_file_data(FONT_FILE), VFS::FileView("t", text.data(), text.size()),
                                   VFS::FileView()};
    for (const VFS::FileView& file : files) {
        EXPECT_TRUE(preregister_font_file("Any Name", file));
        EXPECT_TRUE(preregister_font_file("", file));
    }
}

// The face must draw the same after its file changed under it; with the bytes read in place,
// these are a read of freed memory (which AddressSanitizer reports) or of other bytes.
TEST_F(CustomFontsTest, FaceOutlivesChangesOfItsFile)
{
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas below may capture nothing; the font's size is
        // passed in instead.
        void (*change)(VFS& vfs, size_t font_size);
    };
    const Case cases[] = {
        {"replaced by a longer file (the data block moves)",
         [](VFS& vfs, size_t font_size) {
             std::string longer(font_size * 3, 'x');
             ASSERT_TRUE(vfs.set_file_data(FONT_FILE, longer.data(), longer.size(), nullptr));
         }},
        {"replaced by as many other bytes",
         [](VFS& vfs, size_t font_size) {
             // Same length as the font, so if the block is reused in place it now holds other
             // bytes where the glyphs were.
             std::string other(font_size, '\x55');
             ASSERT_TRUE(vfs.set_file_data(FONT_FILE, other.data(), other.size(), nullptr));
         }},
        {"its chained store removed", [](VFS& vfs, size_t) { ASSERT_TRUE(vfs.pop_chain()); }},
    };
    // Drawn by a face that no change reaches, and before the face under test draws anything:
    // the glyphs are then read only after the change.
    cairo_font_face_t* reference = load_custom_font("Sans", vfs.get_file_data(FONT_FILE));
    ASSERT_NE(reference, nullptr);
    std::vector<uint8_t> expected = render(reference, "Tavrel Ag");
    cairo_font_face_destroy(reference);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh store per case, with the font held in a chained store rather than the store
        // itself, so the third case can take the file away by removing the chain.
        VFS store(nullptr);
        VFS* chained = new VFS(nullptr);
        store.add_chain(chained);
        ASSERT_TRUE(chained->set_file_data(FONT_FILE, font.data(), font.size(), nullptr));
        cairo_font_face_t* face = load_custom_font("Sans", store.get_file_data(FONT_FILE));
        ASSERT_NE(face, nullptr);
        // The change is made through the outer store, which reaches the file through its chain.
        c.change(store, font.size());
        EXPECT_EQ(render(face, "Tavrel Ag"), expected);
        cairo_font_face_destroy(face);
    }
}

TEST_F(CustomFontsTest, FreeTypeFaceIsReleasedWhenCairoIsDoneWithIt)
{
    cairo_font_face_t* face = load_custom_font("Sans", vfs.get_file_data(FONT_FILE));
    ASSERT_NE(face, nullptr);
    cairo_matrix_t size;
    cairo_matrix_t identity;
    cairo_matrix_init_scale(&size, 12, 12);
    cairo_matrix_init_identity(&identity);
    cairo_font_options_t* options = cairo_font_options_create();
    // Locking a scaled font of the face is how the FT_Face behind it is reached; the pointer is
    // kept only to compare with the recorded releases.
    cairo_scaled_font_t* scaled = cairo_scaled_font_create(face, &size, &identity, options);
    cairo_font_options_destroy(options);
    FT_Face ft_face = cairo_ft_scaled_font_lock_face(scaled);
    ASSERT_NE(ft_face, nullptr);
    cairo_ft_scaled_font_unlock_face(scaled);
    // The scaled font and the face are both given up before the cache reset, so nothing but
    // cairo's cache can still hold the FreeType face.
    cairo_scaled_font_destroy(scaled);
    cairo_font_face_destroy(face);
    // cairo keeps recently used fonts after their last reference; this lets them go.
    cairo_debug_reset_static_data();
    // g_done_faces is a set, so the count is 1 when this face was released at least once and 0
    // otherwise.
    EXPECT_EQ(g_done_faces.count(ft_face), 1u);
}

TEST(CustomFontsDeathTest, FreeTypeThatCannotStartIsFatal)
{
    // In the threadsafe style the death statement runs in a freshly started copy of the test
    // binary, so setting the global flag inside it affects only that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The content does not matter: the failed start is expected to end the process.
    static const char bytes[] = "irrelevant";
    // The expected standard error holds the logged FreeType error, whose code is the one the
    // wrapper returns, followed later by an assertion failure on that error.
    EXPECT_DEATH(
        {
            // The log goes to standard output; death tests read standard error.
            dup2(STDERR_FILENO, STDOUT_FILENO);
            logger_initialize(LOG_INFO, nullptr);
            g_fail_freetype_init = true;
            load_custom_font("Sans", VFS::FileView("f", bytes, sizeof bytes));
        },
        "\\[ERR\\] FT_Init_FreeType error 64\n.*Assertion failed: err == 0");
}

// ---- Script methods -------------------------------------------------------------------------

const luaL_Reg FONT_METHODS[] = {
    {"preregister_font_file", application_preregister_font_file},
    {"load_custom_font", application_load_custom_font},
    {nullptr, nullptr},
};

class FontMethodsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The dummy video driver lets SDL start without a display; it is set before any test calls
        // SDL_Init.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        logger_initialize(LOG_INFO, nullptr);
    }

    void SetUp() override
    {
        // SDL is started for every test and quit in TearDown only after the test's application is
        // deleted.
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER), 0) << SDL_GetError();
        app = new Application(0, nullptr);
        std::string font = read_font();
        // The application's own store gets the font and a text file that is no font, under the
        // paths the scripts below use.
        ASSERT_TRUE(app->vfs()->set_file_data(FONT_FILE, font.data(), font.size(), nullptr));
        ASSERT_TRUE(app->vfs()->set_file_data("readme.txt", "no font", 7, nullptr));
        L = luaL_newstate();
        luaL_openlibs(L);
        luaopen_cairo_binding(L);
        // Stores the module table left on the stack by the binding as the global Cairo.
        lua_setglobal(L, "Cairo");
        register_application_type(L);
        luaL_getmetatable(L, "Tavrel.Application");
        // The two font methods are added to the application type's metatable after registration,
        // so scripts reach them as methods of the wrapped object; the pop removes the metatable
        // from the stack.
        luaL_setfuncs(L, FONT_METHODS, 0);
        lua_pop(L, 1);
        wrap_application(L, app);
        lua_setglobal(L, "application");
    }

    void TearDown() override
    {
        // The state is closed first so that anything finalised at close still finds the
        // application alive.
        lua_close(L);
        delete app;
        SDL_Quit();
    }

    // The chunk's result as a string, or its error without the position.
    std::string run(const std::string& code)
    {
        // The height is saved so that the result or error message is dropped at the end and each
        // call leaves the stack as it found it.
        int top = lua_gettop(L);
        std::string result;
        // Load and call failures both leave a message on top of the stack; one result is asked of
        // the chunk.
        if (luaL_loadbuffer(L, code.data(), code.size(), "test") != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
            result = "error: " + std::string(lua_tostring(L, -1));
            // Only errors raised on the chunk's single line carry this prefix, e.g. 'error:
            // [string "test"]:1: boom' becomes 'error: boom'; other messages keep their position.
            const std::string prefix = "error: [string \"test\"]:1: ";
            if (result.compare(0, prefix.size(), prefix) == 0) {
                result = "error: " + result.substr(prefix.size());
            }
        } else {
            // luaL_tolstring converts any value, so booleans read 'true' or 'false' and a missing
            // result reads 'nil'; what it pushes is dropped by the settop below.
            result = luaL_tolstring(L, -1, nullptr);
        }
        lua_settop(L, top);
        return result;
    }

    Application* app = nullptr;
    lua_State* L = nullptr;
};

TEST_F(FontMethodsTest, ResultsAndErrors)
{
    struct Case {
        const char* code;
        const char* result;
    };
    // The cases cover the result type, a distinct face per call, that preregistering returns
    // nothing, and the errors for a non-font, a missing file, a missing argument, a wrong argument
    // type and a wrong self.
    const Case cases[] = {
        {"return getmetatable(application:load_custom_font('Sans', 'fonts/sans.ttf'))._NAME", "cairo font face object"},
        {"return application:load_custom_font('Sans', 'fonts/sans.ttf') == "
         "application:load_custom_font('Sans', 'fonts/sans.ttf')",
         "false"},
        {"return select('#', application:preregister_font_file('Sans', 'readme.txt'))", "0"},
        {"return application:load_custom_font('Sans', 'readme.txt')", "error: Could not load font 'Sans'"},
        {"return application:load_custom_font('Sans', 'missing.ttf')", "error: Could not open file missing.ttf"},
        {"return application:preregister_font_file('Sans', 'missing.ttf')", "error: Could not open file missing.ttf"},
        {"return application:load_custom_font('Sans')",
         "error: bad argument #2 to 'load_custom_font' (string expected, got no value)"},
        {"return application:preregister_font_file({}, 'readme.txt')",
         "error: bad argument #1 to 'preregister_font_file' (string expected, got table)"},
        {"return application.load_custom_font(1, 'Sans', 'fonts/sans.ttf')",
         "error: bad argument #1 to 'load_custom_font' (Tavrel.Application expected, got number)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.code), c.result) << c.code;
    }
}

TEST_F(FontMethodsTest, LoadedFaceDrawsThroughAContext)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 80, 30);
    // The surface is published to scripts as the global surface.
    cairo_binding_wrap_surface(L, surface);
    lua_setglobal(L, "surface");
    ASSERT_EQ(run("local cr = Cairo.context_create(surface)\n"
                  "cr:set_font_face(application:load_custom_font('Sans', 'fonts/sans.ttf'))\n"
                  "cr:set_font_size(20)\n"
                  "cr:move_to(2, 24)\n"
                  "cr:show_text('Ag')\n"
                  "return cr:get_font_face() ~= nil"),
              "true");
    // A full collection lets the script's context and face go while the state is still open,
    // before the C side reads and destroys the surface.
    lua_gc(L, LUA_GCCOLLECT, 0);
    cairo_surface_flush(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    // Unlike render, this copies whole rows of stride bytes, padding past the 80 columns included.
    std::vector<uint8_t> pixels(data, data + stride * 30);
    cairo_surface_destroy(surface);
    EXPECT_TRUE(has_ink(pixels));
}

} // namespace
