// Development mode: the error banner over a real window, tracebacks after script errors, and
// the window geometry kept from one run to the next.
#include "platform/DevMode.h"

#include "platform/Window.h"
#include "platform/WindowResource.h"
#include "fs_test_helpers.h"
#include "window_test_support.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using window_test::LogCapture;
using window_test::read_screen;
using window_test::Screen;

// Pixels from read_screen are compared in the 0xRRGGBB layout that is_banner_red also takes apart.
const uint32_t WHITE = 0xFFFFFF;

void paint_white(void*, cairo_t* cr)
{
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // State a draw function may leave behind must not reach the banner.
    cairo_translate(cr, 1000, 1000);
    // A clip to one unit square far outside the window: the banner is drawn in full only if this
    // state is dropped after the callback returns.
    cairo_rectangle(cr, 0, 0, 1, 1);
    cairo_clip(cr);
}

bool is_banner_red(uint32_t pixel)
{
    // Red strictly between 120 and 180 with green and blue under 50, so white and light text both
    // fail; 0x991010 (153, 16, 16) passes.
    int red = (pixel >> 16) & 0xFF, green = (pixel >> 8) & 0xFF, blue = pixel & 0xFF;
    return red > 120 && red < 180 && green < 50 && blue < 50;
}

std::string read_text(const std::string& path)
{
    // The whole file as text; a missing file gives an empty string.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class DevModeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("TAVREL_DEV");
        unsetenv("TAVREL_DEV_GEOMETRY");
        // Both variables are removed and the module reset before and after every test, so a test
        // that enables development mode or a geometry file does not carry into the next.
        dev_mode_reset_for_tests();
    }
    void TearDown() override
    {
        delete m_window;
        unsetenv("TAVREL_DEV");
        unsetenv("TAVREL_DEV_GEOMETRY");
        dev_mode_reset_for_tests();
        // Events the window queued are drained so that none reaches a later test.
        window_test::drain_events();
    }

    // Sets the switch and, when a path is given, the geometry file, then resets so the module
    // reads the environment again; with no path the geometry variable stays unset as SetUp left
    // it.
    void enable(const std::string& geometry_path = "")
    {
        setenv("TAVREL_DEV", "1", 1);
        if (!geometry_path.empty()) {
            setenv("TAVREL_DEV_GEOMETRY", geometry_path.c_str(), 1);
        }
        dev_mode_reset_for_tests();
    }

    Screen paint(int width, int height)
    {
        // The window is made on the first call only, so later calls ignore width and height and
        // repaint the same window.
        if (!m_window) {
            m_window = Window::create_size_border(width, height);
            m_window->set_draw_callback(paint_white, nullptr);
        }
        // Invalidating first makes draw run the callback and the banner again rather than skip an
        // unchanged window.
        m_window->invalidate();
        m_window->draw();
        return read_screen(m_window->resource()->renderer());
    }

    Window* m_window = nullptr;
};

// ---- Banner ------------------------------------------------------------------------------

TEST_F(DevModeTest, BannerCoversTheBottomOfTheWindowUntilItIsCleared)
{
    Screen plain = paint(320, 200);
    // Without a banner the bottom rows are the callback's white.
    EXPECT_EQ(plain.at(5, 195), WHITE);

    dev_mode_set_banner("window_draw_callback error: [string \"Tavrel_main.lua\"]:3: boom");
    Screen shown = paint(320, 200);
    EXPECT_EQ(shown.at(5, 5), WHITE) << "the task's own drawing stays above the banner";
    EXPECT_EQ(shown.at(160, 100), WHITE);
    // Points near both bottom corners lie in the strip, while the top and middle stay white.
    EXPECT_TRUE(is_banner_red(shown.at(2, 198))) << std::hex << shown.at(2, 198);
    EXPECT_TRUE(is_banner_red(shown.at(317, 180))) << std::hex << shown.at(317, 180);
    // The text is drawn: some pixel of the strip is light.
    bool text_seen = false;
    for (int x = 0; x < 320 && !text_seen; x++) {
        for (int y = 175; y < 200 && !text_seen; y++) {
            // A blue byte above 200 marks a light pixel, which the banner's red, with blue under
            // 50, never gives; rows 175 to 199 are the bottom 25.
            text_seen = (shown.at(x, y) & 0xFF) > 200;
        }
    }
    EXPECT_TRUE(text_seen);

    dev_mode_set_banner(nullptr);
    Screen cleared = paint(320, 200);
    EXPECT_EQ(cleared.at(2, 198), WHITE);
}

TEST_F(DevModeTest, LongAndMalformedMessagesWrapInsideTheWindow)
{
    std::string message = "error: ";
    for (int i = 0; i < 40; i++) {
        // Forty repeats of a word with an invalid UTF-8 byte, a control byte and a tab, so
        // wrapping has to cope with bad encoding and odd whitespace.
        message += "word\xff\x01\tmore ";
    }
    // An unbroken run of 300 characters has no break point, and the newline forces a line end.
    message += std::string(300, 'x') + "\nsecond line";
    dev_mode_set_banner(message.c_str());
    Screen shown = paint(240, 300);
    // In a 240 by 300 window the strip must reach row 200, 100 rows up, but stop short of row 20.
    EXPECT_TRUE(is_banner_red(shown.at(2, 298)));
    EXPECT_TRUE(is_banner_red(shown.at(2, 200))) << "several lines tall";
    EXPECT_EQ(shown.at(2, 20), WHITE) << "at most a few lines tall";
}

// The advance of `text` in the banner's font.
double banner_text_width(const char* text)
{
    // A 1 by 1 surface suffices, since only text extents are measured.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    // Bold sans at size 14 is taken as the banner's font; the line-break test's arithmetic holds
    // only if it matches.
    cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 14);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text, &extents);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    // The advance rather than the ink width, so FIRST's trailing space counts in its width.
    return extents.x_advance;
}

bool has_light_pixel(const Screen& screen, int left, int right, int top, int bottom)
{
    // Half-open ranges: left and top are included, right and bottom are not.
    for (int y = top; y < bottom; y++) {
        for (int x = left; x < right; x++) {
            if ((screen.at(x, y) & 0xFF) > 200) {
                return true;
            }
        }
    }
    return false;
}

// A word that does not fit at the end of a line starts the next one whole: in a window wide
// enough for the long word alone, but not for both words, the first line ends after the
// first word.
TEST_F(DevModeTest, BannerBreaksLinesBetweenWords)
{
    const char* const FIRST = "MMMM ";
    const char* const SECOND = "WWWWWWWWWW";
    double first = banner_text_width(FIRST);
    double second = banner_text_width(SECOND);
    const int PADDING = 8;
    // Room for SECOND plus half of FIRST inside the padding: advances of 50 and 110 give 16 +
    // int(110 + 25) = 151.
    int width = 2 * PADDING + int(second + first / 2);
    // Both words together exceed the inner width while SECOND alone fits, so exactly one break,
    // after FIRST, is expected.
    ASSERT_GT(first + second, width - 2 * PADDING);
    ASSERT_LT(second, width - 2 * PADDING);

    dev_mode_set_banner((std::string(FIRST) + SECOND).c_str());
    Screen shown = paint(width, 200);
    int top = 0;
    // Scans down column 2 for the first red row, the top of the strip.
    while (top < 200 && !is_banner_red(shown.at(2, top))) {
        top++;
    }
    // The strip is taken as two lines plus padding above and below: a top of 150 gives (200 - 150
    // - 16) / 2 = 17 rows per line.
    int line_height = (200 - top - 2 * PADDING) / 2;
    ASSERT_GT(line_height, 10) << "two lines";
    int first_line = top + PADDING;
    int second_line = first_line + line_height;
    EXPECT_TRUE(has_light_pixel(shown, PADDING, PADDING + int(first), first_line, second_line)) << "the first word";
    // From 2 pixels past the first word's advance to the right edge, the first line must hold no
    // text.
    EXPECT_FALSE(has_light_pixel(shown, PADDING + int(first) + 2, width, first_line, second_line))
        << "nothing of the second word on the first line";
    // The last 10 pixels of the second word's width on the second line show that it landed there
    // complete.
    EXPECT_TRUE(has_light_pixel(shown, PADDING + int(second) - 10, PADDING + int(second), second_line, 200))
        << "the second word whole on the second line";
}

TEST_F(DevModeTest, BannerChangeIsReportedOncePerNewText)
{
    // Taking the change reports true once after each new text and then false; the same text again
    // is no change, while clearing the banner is one.
    EXPECT_FALSE(dev_mode_take_banner_change());
    dev_mode_set_banner("a");
    EXPECT_TRUE(dev_mode_take_banner_change());
    EXPECT_FALSE(dev_mode_take_banner_change());
    dev_mode_set_banner("a"); // the same error again, from the next repaint
    EXPECT_FALSE(dev_mode_take_banner_change());
    dev_mode_set_banner("b");
    EXPECT_TRUE(dev_mode_take_banner_change());
    EXPECT_STREQ(dev_mode_banner_text(), "b");
    dev_mode_set_banner(nullptr);
    EXPECT_TRUE(dev_mode_take_banner_change());
    EXPECT_EQ(dev_mode_banner_text(), nullptr);
}

// ---- Script errors -----------------------------------------------------------------------

const char* const FAILING_SCRIPT = "local function inner() error('boom') end\n"
                                   "function outer() inner() end\n";

// Runs outer() as a handler would and returns the log.
std::string run_failing_handler(std::string* message)
{
    // A fresh state per call; running the chunk only defines outer, which calls the local inner
    // that raises.
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    EXPECT_EQ(luaL_loadbuffer(L, FAILING_SCRIPT, strlen(FAILING_SCRIPT), "task.lua"), LUA_OK);
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
    // The capture starts after loading, so the log holds only what the failed call and the report
    // write.
    LogCapture capture;
    lua_getglobal(L, "outer");
    // The height before the function was pushed; a failed call must leave exactly one value, the
    // error, in its place.
    int top = lua_gettop(L) - 1;
    EXPECT_NE(dev_mode_pcall(L, 0, 0), LUA_OK);
    EXPECT_EQ(lua_gettop(L), top + 1) << "only the error value is left";
    *message = lua_tostring(L, -1);
    // The failure is reported under a handler name, which becomes the banner's prefix.
    dev_mode_script_failed(L, "window_mouse_down_callback", message->c_str());
    lua_close(L);
    return capture.take();
}

TEST_F(DevModeTest, ScriptErrorsGetATracebackAndTheBanner)
{
    enable();
    std::string message;
    std::string log = run_failing_handler(&message);
    EXPECT_EQ(message, "[string \"task.lua\"]:1: boom") << "the error itself reads as without development mode";
    EXPECT_NE(log.find("[ERR] stack traceback:"), std::string::npos) << log;
    EXPECT_NE(log.find("[ERR]     [string \"task.lua\"]:1: in function 'inner'"), std::string::npos) << log;
    EXPECT_NE(log.find("[ERR]     [string \"task.lua\"]:2: in function <"), std::string::npos) << log;
    ASSERT_NE(dev_mode_banner_text(), nullptr);
    // The banner is the handler name, then ' error: ', then the message unchanged.
    EXPECT_EQ(std::string(dev_mode_banner_text()), "window_mouse_down_callback error: " + message);
}

TEST_F(DevModeTest, OutsideDevelopmentModeErrorsStayPlain)
{
    std::string message;
    std::string log = run_failing_handler(&message);
    EXPECT_EQ(message, "[string \"task.lua\"]:1: boom");
    // Without development mode the report writes nothing to the log and sets no banner.
    EXPECT_EQ(log, "");
    EXPECT_EQ(dev_mode_banner_text(), nullptr);
}

TEST_F(DevModeTest, TheVariableSwitchesOnlyWhenSetToSomethingOtherThanZero)
{
    const struct {
        const char* value;
        bool enabled;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
    for (const auto& c : cases) {
        if (c.value) {
            setenv("TAVREL_DEV", c.value, 1);
        } else {
            unsetenv("TAVREL_DEV");
        }
        // Reset after each change so that the new value is read.
        dev_mode_reset_for_tests();
        EXPECT_EQ(dev_mode_enabled(), c.enabled) << (c.value ? c.value : "(unset)");
    }
}

// ---- Window geometry ---------------------------------------------------------------------

TEST_F(DevModeTest, ResizableWindowTakesTheKeptGeometryAndKeepsItsOwnOnSave)
{
    fs_test::TempDir dir;
    std::string path = dir / "window-geometry";
    // The format as this file writes and expects it: x, y, width and height separated by spaces,
    // ending in a newline.
    fs_test::write_file(path, "30 40 500 400\n");
    enable(path);
    m_window = Window::create_size_border_resizable(320, 240);
    ASSERT_NE(m_window, nullptr);
    // The kept geometry is applied when the module is told of the window, not when the window is
    // made.
    dev_mode_window_created(m_window);
    SDL_Window* sdl_window = m_window->resource()->window();
    int x = 0, y = 0, width = 0, height = 0;
    SDL_GetWindowPosition(sdl_window, &x, &y);
    SDL_GetWindowSize(sdl_window, &width, &height);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 40);
    EXPECT_EQ(width, 500);
    EXPECT_EQ(height, 400);

    SDL_SetWindowPosition(sdl_window, 50, 60);
    SDL_SetWindowSize(sdl_window, 640, 480);
    // Tracking the window and then saving writes its current position and size over the file.
    dev_mode_track_window(m_window);
    dev_mode_save_window_geometry();
    EXPECT_EQ(read_text(path), "50 60 640 480\n");
}

TEST_F(DevModeTest, FixedSizeWindowsKeepTheirSizeAndOnlyTheFirstWindowIsPlaced)
{
    fs_test::TempDir dir;
    std::string path = dir / "window-geometry";
    fs_test::write_file(path, "30 40 500 400\n");
    enable(path);
    m_window = Window::create_size_border(320, 240);
    dev_mode_window_created(m_window);
    int x = 0, y = 0;
    SDL_GetWindowPosition(m_window->resource()->window(), &x, &y);
    // A window made without the resizable flag keeps its 320 by 240 but is still moved to the kept
    // position.
    EXPECT_EQ(m_window->width(), 320);
    EXPECT_EQ(m_window->height(), 240);
    EXPECT_EQ(x, 30);

    // Only the first window reported is placed; this resizable second window keeps the width it
    // was made with.
    Window* second = Window::create_size_border_resizable(200, 100);
    dev_mode_window_created(second);
    EXPECT_EQ(second->width(), 200) << "a later window is the task's own choice";
    delete second;
}

// A display may have gone, or been larger, when the geometry was kept: a position whose
// window would lie outside every display, and a size no display holds, stay the task's own.
TEST_F(DevModeTest, KeptGeometryOutsideEveryDisplayIsNotApplied)
{
    // The cases assume a single display, whose bounds give the edges below.
    ASSERT_EQ(SDL_GetNumVideoDisplays(), 1);
    SDL_Rect display;
    ASSERT_EQ(SDL_GetDisplayBounds(0, &display), 0);
    int right = display.x + display.w;
    int bottom = display.y + display.h;
    // A position is refused when the kept rectangle does not overlap the display: at x equal to
    // right it only touches the edge, while overlapping the corner by 10 pixels is enough. A size
    // is refused only when larger than the display in a dimension, and position and size are
    // judged separately.
    const struct {
        const char* name;
        int x, y, width, height;
        bool position_applied, size_applied;
    } cases[] = {
        {"right of the display", right + 50, 40, 500, 400, false, true},
        {"touching the right edge from outside", right, 40, 500, 400, false, true},
        {"above the display", 30, display.y - 410, 500, 400, false, true},
        {"over the bottom right corner", right - 10, bottom - 10, 500, 400, true, true},
        {"wider than the display", 30, 40, display.w + 1, 400, true, false},
        {"taller than the display", 30, 40, 500, display.h + 1, true, false},
        {"as large as the display", display.x, display.y, display.w, display.h, true, true},
        {"too large and outside", right + 50, 40, display.w + 1, 400, false, false},
    };
    fs_test::TempDir dir;
    std::string path = dir / "window-geometry";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs_test::write_file(path, std::to_string(c.x) + " " + std::to_string(c.y) + " " + std::to_string(c.width) +
                                      " " + std::to_string(c.height) + "\n");
        enable(path);
        Window* window = Window::create_size_border_resizable(320, 240);
        ASSERT_NE(window, nullptr);
        SDL_Window* sdl_window = window->resource()->window();
        int x0 = 0, y0 = 0;
        // The position before the report is what an unapplied position must still match.
        SDL_GetWindowPosition(sdl_window, &x0, &y0);
        dev_mode_window_created(window);
        int x = 0, y = 0, width = 0, height = 0;
        SDL_GetWindowPosition(sdl_window, &x, &y);
        SDL_GetWindowSize(sdl_window, &width, &height);
        EXPECT_EQ(x, c.position_applied ? c.x : x0);
        EXPECT_EQ(y, c.position_applied ? c.y : y0);
        // An unapplied size leaves the 320 by 240 the window was made with.
        EXPECT_EQ(width, c.size_applied ? c.width : 320);
        EXPECT_EQ(height, c.size_applied ? c.height : 240);
        delete window;
    }
}

TEST_F(DevModeTest, UnusableGeometryIsIgnored)
{
    fs_test::TempDir dir;
    std::string path = dir / "window-geometry";
    // Not numbers, a zero width, only three numbers, and a width of 99999; each is logged as
    // ignored and leaves the width at 320.
    const char* contents[] = {"garbage", "1 2 0 400", "1 2 300", "1 2 99999 300"};
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        fs_test::write_file(path, content);
        enable(path);
        Window* window = Window::create_size_border_resizable(320, 240);
        // The capture starts after the window is made, so only what the report logs is checked.
        LogCapture capture;
        dev_mode_window_created(window);
        EXPECT_NE(capture.take().find("ignoring the window geometry"), std::string::npos);
        EXPECT_EQ(window->width(), 320);
        delete window;
    }
}

TEST_F(DevModeTest, NothingIsKeptOutsideDevelopmentMode)
{
    fs_test::TempDir dir;
    std::string path = dir / "window-geometry";
    fs_test::write_file(path, "30 40 500 400\n");
    // Only the geometry path is set; the switch stays unset from SetUp.
    setenv("TAVREL_DEV_GEOMETRY", path.c_str(), 1);
    dev_mode_reset_for_tests();
    m_window = Window::create_size_border_resizable(320, 240);
    dev_mode_window_created(m_window);
    EXPECT_EQ(m_window->width(), 320);
    dev_mode_track_window(m_window);
    dev_mode_save_window_geometry();
    // The file still holds what the test wrote, so neither placing nor saving happened outside
    // development mode.
    EXPECT_EQ(read_text(path), "30 40 500 400\n");
}

} // namespace
