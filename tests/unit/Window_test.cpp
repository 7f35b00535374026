// Tests of the window object: creation and re-creation, event entry points, repaint on a
// black background, size changes, text input and the window timer.
#include "platform/Window.h"

#include "window_test_support.h"

#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

using window_test::LogCapture;
using window_test::point_in_rects;
using window_test::read_screen;
using window_test::Screen;

namespace {

// Pixel values in the 0x00RRGGBB form that the screen comparisons below use, with the top byte
// zero.
const uint32_t WHITE = 0x00FFFFFF;
const uint32_t BLACK = 0x00000000;

// ---- Recording callbacks --------------------------------------------------------------------

struct Calls {
    // When set, add() tags each line with is_busy() at the moment of the call. Left null, every
    // line reads idle whatever the window is doing.
    Window* window = nullptr;
    std::vector<std::string> log;

    void add(const std::string& line) { log.push_back(line + (window && window->is_busy() ? " busy" : " idle")); }
    // Each line is followed by "; ", so expected strings end in "; ", and an empty log gives "".
    std::string joined() const
    {
        std::string text;
        for (const std::string& line : log) {
            text += line + "; ";
        }
        return text;
    }
};

Calls* calls_of(void* data)
{
    // Casts back the user datum each recorder is installed with; every recorder here expects a
    // Calls.
    return static_cast<Calls*>(data);
}

void record_close(void* data, Window::close_reason_t reason)
{
    // Any reason other than CLOSE_BY_SIGNAL is logged as "close window".
    calls_of(data)->add(reason == Window::CLOSE_BY_SIGNAL ? "close signal" : "close window");
}

void record_mouse_move(void* data, int x, int y)
{
    calls_of(data)->add("move " + std::to_string(x) + " " + std::to_string(y));
}

void record_mouse_down(void* data, int x, int y, int button)
{
    calls_of(data)->add("down " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(button));
}

void record_wheel(void* data, double dx, double dy, int x, int y)
{
    char text[96];
    // %g prints doubles without trailing zeros, so -0.5 and 2.0 become "-0.5" and "2".
    snprintf(text, sizeof text, "wheel %g %g at %d %d", dx, dy, x, y);
    calls_of(data)->add(text);
}

void record_mouse_up(void* data, int x, int y, int button)
{
    calls_of(data)->add("up " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(button));
}

std::string key_text(const char* key, bool shift, bool ctrl, bool alt)
{
    // Modifiers follow the key in the fixed order shift, ctrl, alt, and only those pressed appear.
    // For example, ("Return", true, false, true) gives "Return shift alt".
    return std::string(key) + (shift ? " shift" : "") + (ctrl ? " ctrl" : "") + (alt ? " alt" : "");
}

void record_key_down(void* data, const char* key, bool shift, bool ctrl, bool alt)
{
    calls_of(data)->add("keydown " + key_text(key, shift, ctrl, alt));
}

void record_key_up(void* data, const char* key, bool shift, bool ctrl, bool alt)
{
    calls_of(data)->add("keyup " + key_text(key, shift, ctrl, alt));
}

void record_text(void* data, const char* text)
{
    calls_of(data)->add(std::string("text ") + text);
}

void record_size(void* data, int width, int height)
{
    calls_of(data)->add("size " + std::to_string(width) + " " + std::to_string(height));
}

void record_timer(void* data)
{
    calls_of(data)->add("timer");
}

// ---- Creation -------------------------------------------------------------------------------

struct CreateCase {
    const char* name;
    // The captureless lambdas in the table convert to this pointer.
    Window* (*create)();
    // Fullscreen windows take their size from the display, so their width and height are not
    // checked against 300 x 200.
    bool fullscreen;
};

const CreateCase CREATE_CASES[] = {
    {"border", [] { return Window::create_size_border(300, 200); }, false},
    {"resizable", [] { return Window::create_size_border_resizable(300, 200); }, false},
    {"borderless", [] { return Window::create_size(300, 200); }, false},
    {"fullscreen", [] { return Window::create_fullscreen(); }, true},
};

class WindowCreate : public ::testing::TestWithParam<CreateCase> {};

// A Window, unlike a freshly created WindowResource, starts with one dirty rectangle covering its
// whole size, so its first draw paints everything.
TEST_P(WindowCreate, HasAResourceThatIsDirtyAllOver)
{
    const CreateCase& c = GetParam();
    std::unique_ptr<Window> window(c.create());
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->resource());
    EXPECT_EQ(window->is_fullscreen(), c.fullscreen);
    // The window reports the size of the resource it owns.
    EXPECT_EQ(window->width(), window->resource()->width());
    if (!c.fullscreen) {
        EXPECT_EQ(window->width(), 300);
        EXPECT_EQ(window->height(), 200);
    }
    EXPECT_TRUE(window->needs_redraw());
    ASSERT_EQ(window->resource()->num_dirty_rects(), 1u);
    const SDL_Rect& r = window->resource()->dirty_rects()[0];
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.w, window->width());
    EXPECT_EQ(r.h, window->height());
}

INSTANTIATE_TEST_SUITE_P(Modes, WindowCreate, ::testing::ValuesIn(CREATE_CASES),
                         [](const ::testing::TestParamInfo<CreateCase>& info) { return std::string(info.param.name); });

TEST(WindowCreateFailure, ReturnsNull)
{
    LogCapture capture;
    // Too wide for SDL_CreateWindow, so the window factory returns null and the SDL error is
    // logged.
    Window* window = Window::create_size(100000, 10);
    std::string log = capture.take();
    EXPECT_EQ(window, nullptr);
    EXPECT_NE(log.find("[ERR] SDL_CreateWindow failed: "), std::string::npos) << log;
}

TEST(WindowWithoutResource, QueriesAndRequestsAreHarmless)
{
    Calls calls;
    // A default-constructed Window owns no resource. Every request is ignored, the draw callback
    // never runs, and all queries report zero or false.
    Window window;
    window.set_draw_callback([](void* data, cairo_t*) { calls_of(data)->add("draw"); }, &calls);
    window.invalidate();
    window.invalidate_rect(0, 0, 10, 10);
    window.maximize();
    window.draw();
    EXPECT_EQ(window.width(), 0);
    EXPECT_EQ(window.height(), 0);
    EXPECT_FALSE(window.is_fullscreen());
    EXPECT_FALSE(window.needs_redraw());
    EXPECT_EQ(calls.joined(), "");
}

// ---- Event entry points -------------------------------------------------------------------

struct EntryCase {
    const char* name;
    void (*install)(Window&, void*); // a null user datum uninstalls
    // Calls the entry point directly, as the event loop would.
    void (*fire)(Window&);
    // The whole joined log. It holds one line, since only the middle of the three fires has a
    // callback installed.
    const char* expected;
};

// Every expected line says busy, because each callback runs while the window marks itself busy.
// The size_change case passes 1 x 1 yet expects "size 0 0": the size reported is the window's own,
// and a window without a resource is 0 x 0.
const EntryCase ENTRY_CASES[] = {
    {"close", [](Window& w, void* d) { w.set_close_callback(d ? record_close : nullptr, d); },
     [](Window& w) { w.on_close_requested(Window::CLOSE_BY_WINDOW); }, "close window busy; "},
    {"close_by_signal", [](Window& w, void* d) { w.set_close_callback(d ? record_close : nullptr, d); },
     [](Window& w) { w.on_close_requested(Window::CLOSE_BY_SIGNAL); }, "close signal busy; "},
    {"mouse_move", [](Window& w, void* d) { w.set_mouse_move_callback(d ? record_mouse_move : nullptr, d); },
     [](Window& w) { w.on_mouse_move(12, -3); }, "move 12 -3 busy; "},
    {"mouse_down", [](Window& w, void* d) { w.set_mouse_down_callback(d ? record_mouse_down : nullptr, d); },
     [](Window& w) { w.on_mouse_down(5, 6, 3); }, "down 5 6 3 busy; "},
    {"mouse_up", [](Window& w, void* d) { w.set_mouse_up_callback(d ? record_mouse_up : nullptr, d); },
     [](Window& w) { w.on_mouse_up(7, 8, 1); }, "up 7 8 1 busy; "},
    {"key_down", [](Window& w, void* d) { w.set_key_down_callback(d ? record_key_down : nullptr, d); },
     [](Window& w) { w.on_key_down("Return", true, false, true); }, "keydown Return shift alt busy; "},
    {"key_up", [](Window& w, void* d) { w.set_key_up_callback(d ? record_key_up : nullptr, d); },
     [](Window& w) { w.on_key_up("Left", false, true, false); }, "keyup Left ctrl busy; "},
    {"text_input", [](Window& w, void* d) { w.set_text_input_callback(d ? record_text : nullptr, d); },
     [](Window& w) { w.on_text_input("ж"); }, "text ж busy; "},
    {"size_change", [](Window& w, void* d) { w.set_size_change_callback(d ? record_size : nullptr, d); },
     [](Window& w) { w.on_size_changed(1, 1); }, "size 0 0 busy; "},
    {"mouse_wheel", [](Window& w, void* d) { w.set_mouse_wheel_callback(d ? record_wheel : nullptr, d); },
     [](Window& w) { w.on_mouse_wheel(-0.5, 2.0, 30, 40); }, "wheel -0.5 2 at 30 40 busy; "},
};

class EntryPoints : public ::testing::TestWithParam<EntryCase> {};

TEST_P(EntryPoints, CallTheInstalledCallbackWithItsData)
{
    const EntryCase& c = GetParam();
    Window window;
    Calls calls;
    // Pointing calls at the window makes add() record the real busy state, which the expected
    // strings depend on.
    calls.window = &window;
    c.fire(window); // nothing installed: a no-op
    c.install(window, &calls);
    c.fire(window);
    // Once the callback has returned, is_busy() is false again, so the busy state covers only the
    // call itself.
    EXPECT_FALSE(window.is_busy());
    // Installing a null callback removes it, so the third fire records nothing.
    c.install(window, nullptr);
    c.fire(window);
    EXPECT_EQ(calls.joined(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Events, EntryPoints, ::testing::ValuesIn(ENTRY_CASES),
                         [](const ::testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

TEST(WindowEvents, RequestCloseQueuesAQuitEvent)
{
    // Emptying the queue first means a quit event found below comes from request_close.
    window_test::drain_events();
    Window::request_close();
    SDL_Event event;
    bool quit = false;
    // Polls until the queue is empty, setting quit if any event taken is SDL_QUIT.
    while (SDL_PollEvent(&event)) {
        quit = quit || event.type == SDL_QUIT;
    }
    EXPECT_TRUE(quit);
}

TEST(WindowEvents, TextInputIsProcessWideAndEndsWithTheWindow)
{
    // Text input is driven by static methods and so is process-wide. The window exists because
    // destroying it is part of what is checked.
    std::unique_ptr<Window> window(Window::create_size(64, 64));
    ASSERT_TRUE(window);
    Window::stop_text_input();
    EXPECT_FALSE(Window::is_text_input_active());
    Window::start_text_input();
    // Two starts followed by one stop end text input, so starts are not counted.
    Window::start_text_input();
    EXPECT_TRUE(Window::is_text_input_active());
    Window::stop_text_input();
    EXPECT_FALSE(Window::is_text_input_active());
    Window::start_text_input();
    // Destroying the window stops text input that is still on.
    window.reset();
    EXPECT_FALSE(Window::is_text_input_active());
}

// ---- Size changes ---------------------------------------------------------------------------

TEST(WindowSize, SameSizeStillReportsTheSize)
{
    std::unique_ptr<Window> window(Window::create_size_border_resizable(160, 120));
    ASSERT_TRUE(window);
    // calls.window stays null, so both lines read idle and say nothing about the busy state.
    Calls calls;
    window->set_size_change_callback(record_size, &calls);
    // draw() clears the initial full-window dirty state, so needs_redraw below reflects only the
    // size changes.
    window->draw();
    const SDL_Surface* surface = window->resource()->surface();

    // With the size unchanged, the surface is kept and nothing is dirtied, yet the size callback
    // still runs with the real 160 x 120.
    window->on_size_changed(999, 999);
    EXPECT_EQ(window->resource()->surface(), surface);
    EXPECT_FALSE(window->needs_redraw());

    SDL_SetWindowSize(window->resource()->window(), 200, 100);
    // A real change rebuilds the frame buffer 200 wide, dirties the whole new window and reports
    // 200 x 100 to the callback.
    window->on_size_changed(0, 0);
    EXPECT_EQ(window->resource()->surface()->w, 200);
    EXPECT_TRUE(window->needs_redraw());
    ASSERT_EQ(window->resource()->num_dirty_rects(), 1u);
    EXPECT_EQ(window->resource()->dirty_rects()[0].w, 200);
    EXPECT_EQ(calls.joined(), "size 160 120 idle; size 200 100 idle; ");
}

// ---- Repaint --------------------------------------------------------------------------------

void paint_white(void*, cairo_t* cr)
{
    // cairo_paint fills the whole current clip region with the opaque white source.
    cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
    cairo_paint(cr);
}

// A 96 x 64 window painted white all over.
std::unique_ptr<Window> make_white_window()
{
    std::unique_ptr<Window> window(Window::create_size(96, 64));
    if (window) {
        window->set_draw_callback(paint_white, nullptr);
        // The first draw paints the initial full-window dirty rectangle, so the whole screen
        // starts white.
        window->draw();
    }
    return window;
}

int count_mismatches(const Screen& screen, const std::vector<SDL_Rect>& rects, uint32_t inside, uint32_t outside)
{
    // Counts pixels that differ from `inside` at points within any of `rects`, and from `outside`
    // elsewhere. 0 means an exact match.
    int mismatches = 0;
    for (int y = 0; y < screen.height; y++) {
        for (int x = 0; x < screen.width; x++) {
            uint32_t expected = point_in_rects(x, y, rects) ? inside : outside;
            mismatches += screen.at(x, y) != expected;
        }
    }
    return mismatches;
}

TEST(WindowDraw, ClearsExactlyTheDirtyAreasToBlackBeforeTheCallback)
{
    auto window = make_white_window();
    ASSERT_TRUE(window);
    EXPECT_EQ(count_mismatches(read_screen(window->resource()->renderer()), {}, WHITE, WHITE), 0);

    struct Seen {
        // The -1 starting values stay if the callback never runs.
        double r = -1, g = -1, b = -1, a = -1;
        Window* window = nullptr;
        bool busy = false;
    } seen;
    seen.window = window.get();
    window->set_draw_callback(
        [](void* data, cairo_t* cr) {
            Seen* s = static_cast<Seen*>(data);
            // Reads the context's source before the callback draws anything, showing what draw()
            // set up for it.
            cairo_pattern_get_rgba(cairo_get_source(cr), &s->r, &s->g, &s->b, &s->a);
            s->busy = s->window->is_busy();
        },
        &seen);
    std::vector<SDL_Rect> dirty = {{10, 10, 20, 20}, {50, 30, 10, 10}};
    for (const SDL_Rect& r : dirty) {
        window->invalidate_rect(r.x, r.y, r.w, r.h);
    }
    // The callback paints nothing, so the screen afterwards shows only what draw() itself did to
    // the dirty areas.
    window->draw();

    // Exactly the two dirty rectangles turned black and everything else stayed white, so the clear
    // is limited to the dirty areas.
    EXPECT_EQ(count_mismatches(read_screen(window->resource()->renderer()), dirty, BLACK, WHITE), 0);
    // A zero sum rules out the -1 starting values and, with cairo's components in 0..1, means the
    // source is black. Alpha 1 makes it opaque.
    EXPECT_EQ(seen.r + seen.g + seen.b, 0.0);
    EXPECT_EQ(seen.a, 1.0);
    EXPECT_TRUE(seen.busy);
    EXPECT_FALSE(window->needs_redraw());
    EXPECT_FALSE(window->is_busy());
}

TEST(WindowDraw, WithoutCallbackDropsTheInvalidation)
{
    auto window = make_white_window();
    ASSERT_TRUE(window);
    // With no draw callback, draw() still drops the invalidation but leaves the screen white all
    // over.
    window->set_draw_callback(nullptr, nullptr);
    window->invalidate();
    window->draw();
    EXPECT_FALSE(window->needs_redraw());
    EXPECT_EQ(window->resource()->num_dirty_rects(), 0u);
    EXPECT_EQ(count_mismatches(read_screen(window->resource()->renderer()), {}, WHITE, WHITE), 0);
}

TEST(WindowDraw, KeptContextDrawsHarmlesslyAfterTheFrameBufferIsGone)
{
    std::unique_ptr<Window> window(Window::create_size_border_resizable(64, 48));
    ASSERT_TRUE(window);
    cairo_t* kept = nullptr;
    // cairo_reference keeps the context alive past the repaint that handed it out.
    window->set_draw_callback([](void* data, cairo_t* cr) { *static_cast<cairo_t**>(data) = cairo_reference(cr); },
                              &kept);
    window->draw();
    ASSERT_TRUE(kept);

    SDL_SetWindowSize(window->resource()->window(), 80, 60); // frees the old frame buffer
    window->on_size_changed(80, 60);
    cairo_set_source_rgb(kept, 1.0, 1.0, 1.0);
    cairo_paint(kept);
    cairo_rectangle(kept, 0, 0, 64, 48);
    cairo_fill(kept);
    // The test expects drawing through the kept context to end in an error status once its frame
    // buffer has been replaced.
    EXPECT_NE(cairo_status(kept), CAIRO_STATUS_SUCCESS);
    // Releases the reference taken in the callback.
    cairo_destroy(kept);
}

TEST(WindowDraw, InvalidationsDuringTheRepaintAreDropped)
{
    auto window = make_white_window();
    ASSERT_TRUE(window);
    // Enough rectangles to grow the dirty list that the repaint is still using.
    window->set_draw_callback(
        [](void* data, cairo_t*) {
            Window* w = static_cast<Window*>(data);
            for (int i = 0; i < 100; i++) {
                // The 5 x 5 rectangles on a 9 by 6 step are disjoint and inside 96 x 64, so
                // storing all 100 would overflow the 32 slots.
                w->invalidate_rect((i % 10) * 9, (i / 10) * 6, 5, 5);
            }
            w->invalidate();
        },
        window.get());
    // One dirty rectangle gives draw() something to repaint, so the callback runs.
    window->invalidate_rect(0, 0, 8, 8);
    window->draw();
    EXPECT_FALSE(window->needs_redraw());
    // Nothing is left dirty and the capacity is still 32, so every invalidation made inside the
    // callback was dropped rather than stored.
    EXPECT_EQ(window->resource()->dirty_rects_capacity(), 32u);
}

TEST(WindowDraw, MissingFrameBufferSkipsRepaintsUntilASizeChangeSucceeds)
{
    std::unique_ptr<Window> window(Window::create_size_border_resizable(64, 48));
    ASSERT_TRUE(window);
    Calls calls;
    // calls.window is null, so each recorded draw reads idle.
    window->set_draw_callback([](void* data, cairo_t*) { calls_of(data)->add("draw"); }, &calls);
    window->draw();

    LogCapture capture;
    SDL_SetWindowSize(window->resource()->window(), 1 << 29, 1); // the rebuild fails at once
    window->on_size_changed(0, 0);
    // The rebuild failed, so the window now has no frame buffer.
    ASSERT_FALSE(window->resource()->has_framebuffer());
    window->draw();
    EXPECT_FALSE(window->needs_redraw());
    window->invalidate_rect(0, 0, 10, 1);
    window->draw();
    std::string log = capture.take();
    // Two draws run without a frame buffer, the second with a fresh dirty rectangle. The error is
    // logged exactly once, the callback does not run, and nothing stays dirty.
    EXPECT_EQ(window_test::count_occurrences(log, "[ERR] Window::draw: no frame buffer, repaint skipped\n"), 1u)
        << log;

    SDL_SetWindowSize(window->resource()->window(), 70, 50);
    window->on_size_changed(0, 0);
    window->draw();
    // The two draws are the one before the failure and the one after the successful rebuild.
    EXPECT_EQ(calls.joined(), "draw idle; draw idle; ");
    EXPECT_FALSE(window->needs_redraw());
}

// ---- Re-creation ----------------------------------------------------------------------------

TEST(WindowMake, ReplacesTheOsWindowAndKeepsEverythingElse)
{
    std::unique_ptr<Window> window(Window::create_size_border(120, 80));
    ASSERT_TRUE(window);
    Calls calls;
    window->set_key_down_callback(record_key_down, &calls);
    // A 100000 ms interval keeps the timer from firing during the test; only its existence is
    // checked.
    ASSERT_TRUE(window->set_timer(100000, record_timer, &calls));
    // An animation with no callbacks, which only has to survive the re-creation.
    window->start_animation_timer(100, nullptr, nullptr, nullptr);
    window->draw();
    // The old OS window's ID, used below to check that make_size destroyed that window.
    Uint32 old_id = SDL_GetWindowID(window->resource()->window());

    // make_size builds a new OS window. The old ID no longer resolves, and the size and
    // full-window dirty rectangle follow the new window, while callbacks, timer and animations
    // carry over.
    ASSERT_TRUE(window->make_size(140, 90));
    EXPECT_EQ(SDL_GetWindowFromID(old_id), nullptr);
    EXPECT_EQ(window->width(), 140);
    EXPECT_TRUE(window->needs_redraw());
    ASSERT_EQ(window->resource()->num_dirty_rects(), 1u);
    EXPECT_EQ(window->resource()->dirty_rects()[0].w, 140);
    EXPECT_TRUE(window->have_timer());
    EXPECT_TRUE(window->have_active_animations());
    window->on_key_down("A", false, false, false);
    // The key callback installed before the re-creation still runs. The line reads idle only
    // because calls.window is null.
    EXPECT_EQ(calls.joined(), "keydown A idle; ");

    // Each make_ method switches mode in place: fullscreen, then resizable, then a plain bordered
    // window.
    ASSERT_TRUE(window->make_fullscreen());
    EXPECT_TRUE(window->is_fullscreen());
    ASSERT_TRUE(window->make_size_border_resizable(50, 40));
    EXPECT_FALSE(window->is_fullscreen());
    EXPECT_TRUE(SDL_GetWindowFlags(window->resource()->window()) & SDL_WINDOW_RESIZABLE);
    ASSERT_TRUE(window->make_size_border(60, 40));
    EXPECT_EQ(window->width(), 60);
}

TEST(WindowMake, KeepsTitleAndMinimumSize)
{
    std::unique_ptr<Window> window(Window::create_size_border_resizable(120, 80));
    ASSERT_TRUE(window);
    EXPECT_STREQ(SDL_GetWindowTitle(window->resource()->window()), "Конкурс Люмик");
    // The OS window shows a default title, yet title() is null until set_title is called.
    EXPECT_EQ(window->title(), nullptr);
    ASSERT_TRUE(window->set_title("Задача 1"));
    ASSERT_TRUE(window->set_minimum_size(200, 0));
    EXPECT_EQ(window->width(), 200); // grown at once
    EXPECT_EQ(window->height(), 80);

    // Re-creation carries the title and the minimum size to the new OS window, so the requested
    // 100 wide grows to 200 while the height 90 is kept.
    ASSERT_TRUE(window->make_size_border_resizable(100, 90));
    SDL_Window* os_window = window->resource()->window();
    EXPECT_STREQ(SDL_GetWindowTitle(os_window), "Задача 1");
    int min_w = -1, min_h = -1;
    SDL_GetWindowMinimumSize(os_window, &min_w, &min_h);
    EXPECT_EQ(min_w, 200);
    EXPECT_EQ(min_h, 1); // a free side
    EXPECT_EQ(window->width(), 200);
    EXPECT_EQ(window->height(), 90);
    // The frame buffer follows the grown size before any size event arrives.
    EXPECT_EQ(window->resource()->surface()->w, 200);

    LogCapture log;
    // A negative side is refused and logged, and the minimum already set stays in force.
    EXPECT_FALSE(window->set_minimum_size(-1, 10));
    std::string out = log.take();
    EXPECT_NE(out.find("[ERR] Window::set_minimum_size: negative size -1x10"), std::string::npos) << out;
    SDL_GetWindowMinimumSize(os_window, &min_w, &min_h);
    EXPECT_EQ(min_w, 200); // unchanged

    // 0 by 0 takes the minimum off the window there is, not only off the next one.
    ASSERT_TRUE(window->set_minimum_size(0, 0));
    SDL_GetWindowMinimumSize(os_window, &min_w, &min_h);
    EXPECT_EQ(min_w, 1);
    EXPECT_EQ(min_h, 1);
}

TEST(WindowIcon, AcceptsNonEmptyArgbAndRgbImagesUpToTheLimit)
{
    struct Case {
        cairo_format_t format;
        int width, height;
        const char* problem; // null: accepted
    };
    // The size limit is inclusive, so 1024 x 1024 passes and 1025 on either side fails. A zero
    // side counts as empty, and any format other than ARGB32 and RGB24 is refused.
    const Case cases[] = {
        {CAIRO_FORMAT_ARGB32, 1, 1, nullptr},
        {CAIRO_FORMAT_RGB24, 16, 16, nullptr},
        {CAIRO_FORMAT_ARGB32, 1024, 1024, nullptr},
        {CAIRO_FORMAT_A8, 4, 4, "the image's format is neither ARGB32 nor RGB24"},
        {CAIRO_FORMAT_A1, 4, 4, "the image's format is neither ARGB32 nor RGB24"},
        {CAIRO_FORMAT_RGB16_565, 4, 4, "the image's format is neither ARGB32 nor RGB24"},
        {CAIRO_FORMAT_ARGB32, 0, 4, "the image is empty"},
        {CAIRO_FORMAT_RGB24, 4, 0, "the image is empty"},
        {CAIRO_FORMAT_ARGB32, 1025, 1, "the image is larger than 1024 x 1024 pixels"},
        {CAIRO_FORMAT_ARGB32, 1, 1025, "the image is larger than 1024 x 1024 pixels"},
    };
    std::unique_ptr<Window> window(Window::create_size_border(40, 30));
    ASSERT_TRUE(window);
    for (const Case& c : cases) {
        // Labels each failure with the format's enum value and the size.
        SCOPED_TRACE(std::to_string(int(c.format)) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        cairo_surface_t* surface = cairo_image_surface_create(c.format, c.width, c.height);
        // icon_surface_problem returns null for an acceptable image, otherwise a reason. set_icon
        // logs that reason after "Window::set_icon: " and returns false.
        const char* problem = Window::icon_surface_problem(surface);
        // Null maps to "" on both sides, so a wrong reason and a wrong acceptance both show as a
        // string mismatch.
        EXPECT_EQ(problem ? std::string(problem) : "", c.problem ? std::string(c.problem) : "");
        LogCapture log;
        EXPECT_EQ(window->set_icon(surface), c.problem == nullptr);
        std::string out = log.take();
        if (c.problem) {
            EXPECT_NE(out.find(std::string("Window::set_icon: ") + c.problem), std::string::npos) << out;
        }
        cairo_surface_destroy(surface);
    }
    // A surface in an error state is no image.
    cairo_surface_t* broken = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, -1, 1);
    EXPECT_STREQ(Window::icon_surface_problem(broken), "not an image surface");
    cairo_surface_destroy(broken);
}

TEST(WindowMake, FailureLeavesTheWindowAsItWas)
{
    std::unique_ptr<Window> window(Window::create_size(120, 80));
    ASSERT_TRUE(window);
    // draw() clears the initial dirty state, so the one rectangle added next is all the list
    // holds.
    window->draw();
    window->invalidate_rect(5, 5, 10, 10);
    // Kept to show that a failed make_size leaves the window on the same resource.
    const WindowResource* resource = window->resource();

    LogCapture capture;
    EXPECT_FALSE(window->make_size(100000, 80));
    // Consumes the logged SDL error, whose text is not checked here.
    capture.take();
    EXPECT_EQ(window->resource(), resource);
    EXPECT_EQ(window->width(), 120);
    ASSERT_EQ(resource->num_dirty_rects(), 1u);
    EXPECT_EQ(resource->dirty_rects()[0].x, 5);
    EXPECT_EQ(resource->dirty_rects()[0].w, 10);
    // The existing OS window still resolves from its ID.
    EXPECT_NE(SDL_GetWindowFromID(SDL_GetWindowID(resource->window())), nullptr);
}

// The draw callback runs inside a paint context that borrows the current surface, texture
// and renderer: a re-creation asked for there happens after the repaint.
TEST(WindowMake, FromTheDrawCallbackHappensAfterTheRepaint)
{
    std::unique_ptr<Window> window(Window::create_size(120, 80));
    ASSERT_TRUE(window);
    struct State {
        Window* window;
        std::vector<std::string> log;
    } state{window.get(), {}};
    window->set_draw_callback(
        [](void* data, cairo_t* cr) {
            State* s = static_cast<State*>(data);
            // Each draw paints the whole window white.
            cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
            cairo_paint(cr);
            s->log.push_back("draw " + std::to_string(s->window->width()));
            if (s->window->width() == 120) {
                // Inside the callback make_size is accepted, yet the width still reads 120 right
                // after it, because the re-creation waits until the repaint ends.
                bool accepted = s->window->make_size(200, 100);
                s->log.push_back(std::string("make ") + (accepted ? "accepted" : "refused") + " " +
                                 std::to_string(s->window->width()));
            }
        },
        &state);

    // After draw() returns the window is 200 wide with one full-window dirty rectangle, so the
    // next draw paints the new window.
    window->draw();
    EXPECT_EQ(window->width(), 200);
    EXPECT_TRUE(window->needs_redraw());
    ASSERT_EQ(window->resource()->num_dirty_rects(), 1u);
    EXPECT_EQ(window->resource()->dirty_rects()[0].w, 200);

    window->draw();
    EXPECT_FALSE(window->needs_redraw());
    // The second draw left every pixel of the 200 x 100 window white.
    EXPECT_EQ(count_mismatches(read_screen(window->resource()->renderer()), {}, WHITE, WHITE), 0);
    std::string log;
    for (const std::string& line : state.log) {
        log += line + "; ";
    }
    // The callback ran once per draw, and make_size was called only on the first.
    EXPECT_EQ(log, "draw 120; make accepted 120; draw 200; ");
}

TEST(WindowMake, AdoptingAResourceWhilePaintingIsRefused)
{
    std::unique_ptr<Window> window(Window::create_size(64, 48));
    ASSERT_TRUE(window);
    window->set_draw_callback(
        [](void* data, cairo_t*) {
            Window* w = static_cast<Window*>(data);
            // Called from inside the repaint, so it is refused and logged, and the window keeps
            // its 64-wide resource.
            w->set_window_internal(WindowResource::create_size(32, 32));
        },
        window.get());
    LogCapture capture;
    window->draw();
    std::string log = capture.take();
    EXPECT_EQ(window->width(), 64);
    EXPECT_NE(log.find("[ERR] Window::set_window_internal: refused while the window is painting\n"),
              std::string::npos)
        << log;
}

// ---- Destruction ----------------------------------------------------------------------------

TEST(WindowDestroy, CancelsAnimationsInOrderBeforeTheOsWindowCloses)
{
    std::unique_ptr<Window> window(Window::create_size(64, 48));
    ASSERT_TRUE(window);
    struct State {
        Window* window;
        Uint32 os_window_id;
        std::vector<std::string> log;
    } state{window.get(), SDL_GetWindowID(window->resource()->window()), {}};
    // Records the reason and, at the moment of the call, whether the OS window still exists and
    // whether the window is busy.
    auto done = [](void* data, AnimationTimer::CompletionReason reason) {
        State* s = static_cast<State*>(data);
        s->log.push_back(std::string(AnimationTimer::completion_reason_to_string(reason)) +
                         (SDL_GetWindowFromID(s->os_window_id) ? " open" : " closed") +
                         (s->window->is_busy() ? " busy" : " idle"));
    };
    window->start_animation_timer(100, nullptr, done, &state);
    window->start_animation_timer(200, nullptr, done, &state);
    window->update_animations(0);
    // Destroying the window completes both animations as canceled while its OS window is still
    // open and the window is busy. The OS window is gone once the destructor returns.
    window.reset();
    ASSERT_EQ(state.log.size(), 2u);
    EXPECT_EQ(state.log[0], "canceled open busy");
    EXPECT_EQ(state.log[1], "canceled open busy");
    EXPECT_EQ(SDL_GetWindowFromID(state.os_window_id), nullptr);
}

TEST(WindowDestroy, CompletionCallbacksCannotRestartTimersOnAClosingWindow)
{
    std::unique_ptr<Window> window(Window::create_size(64, 48));
    ASSERT_TRUE(window);
    struct State {
        Window* window;
        // Starts true, so false below shows that set_timer ran and was refused.
        bool timer_started = true;
        std::vector<std::string> completions;
    } state{window.get(), true, {}};
    // Static, so the captureless restart lambda can call it without a capture and still convert to
    // a function pointer.
    static auto record = [](void* data, AnimationTimer::CompletionReason reason) {
        static_cast<State*>(data)->completions.push_back(AnimationTimer::completion_reason_to_string(reason));
    };
    auto restart = [](void* data, AnimationTimer::CompletionReason reason) {
        State* s = static_cast<State*>(data);
        record(data, reason);
        // Runs while the window is being destroyed. Both a new timer and a new animation are
        // attempted from inside the completion callback.
        s->timer_started = s->window->set_timer(10, [](void*) {}, nullptr);
        s->window->start_animation_timer(100, nullptr, record, data);
    };
    window->start_animation_timer(100, nullptr, restart, &state);
    LogCapture log;
    window.reset();
    // The nested animation ended at once, so its one completion still came; no timer outlives
    // the window.
    EXPECT_FALSE(state.timer_started);
    EXPECT_EQ(state.completions, (std::vector<std::string>{"canceled", "canceled"}));
    EXPECT_NE(log.take().find("[ERR] Window::set_timer: the window is closing\n"), std::string::npos);
}

// ---- Window timer ---------------------------------------------------------------------------

struct TimerCalls {
    // Set when the struct is built, on the test's thread, which is also the thread that pumps
    // events.
    SDL_threadID main_thread = SDL_ThreadID();
    int calls = 0;
    int off_main_thread = 0;
};

void count_timer_call(void* data)
{
    TimerCalls* t = static_cast<TimerCalls*>(data);
    t->calls++;
    // Counts calls made on any other thread; the tests expect this to stay 0.
    t->off_main_thread += SDL_ThreadID() != t->main_thread;
}

struct PumpResult {
    // Events that on_timer_event accepted, returning true.
    int dispatched = 0;
    // Events that on_timer_event reported stale, returning false.
    int stale = 0;
};

// The main loop's share for timer events: hands each one that names `window` to it. Runs
// until `stop` holds or `timeout_ms` has passed.
template <typename Stop>
PumpResult pump_timer_events(Window* window, Uint32 timeout_ms, Stop stop)
{
    PumpResult result;
    Uint32 start = SDL_GetTicks();
    // Unsigned subtraction of tick counts stays correct across a wrap of SDL_GetTicks.
    while (!stop() && SDL_GetTicks() - start < timeout_ms) {
        SDL_Event event;
        // Waits at most 10 ms per round, so stop() and the deadline are checked often.
        if (!SDL_WaitEventTimeout(&event, 10)) {
            continue;
        }
        // Other events, and timer events naming other windows, are taken from the queue and
        // discarded.
        if (event.type == SDL_USEREVENT && event.user.data1 == window) {
            if (window->on_timer_event(event.user)) {
                result.dispatched++;
            } else {
                result.stale++;
            }
            window->end_event_drain(); // one event per drain, as in the main loop
        }
    }
    return result;
}

// Lets a running timer put at least one event into the queue, without dispatching any.
bool wait_for_queued_timer_event()
{
    Uint32 start = SDL_GetTicks();
    // With a null array and SDL_PEEKEVENT, SDL_PeepEvents counts matching events without removing
    // them.
    while (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_USEREVENT, SDL_USEREVENT) < 1) {
        // Gives up after 10 seconds, so a timer that never posts fails the test instead of hanging
        // it.
        if (SDL_GetTicks() - start > 10000) {
            return false;
        }
        SDL_Delay(1);
    }
    return true;
}

PumpResult pump_timer_events_for(Window* window, Uint32 ms)
{
    // The stop condition never holds, so the pump runs for the full duration.
    return pump_timer_events(window, ms, [] { return false; });
}

TEST(WindowTimer, CallsBackOnTheMainThreadUntilKilled)
{
    window_test::drain_events();
    Window window;
    TimerCalls calls;
    EXPECT_FALSE(window.have_timer());
    ASSERT_TRUE(window.set_timer(5, count_timer_call, &calls));
    EXPECT_TRUE(window.have_timer());
    // Waits for events, not for time: the deadline only bounds a broken timer.
    pump_timer_events(&window, 10000, [&] { return calls.calls >= 3; });
    EXPECT_GE(calls.calls, 3);
    EXPECT_EQ(calls.off_main_thread, 0);

    window.kill_timer();
    EXPECT_FALSE(window.have_timer());
    int calls_at_kill = calls.calls;
    // After kill_timer nothing is dispatched; any event still queued from the old timer comes back
    // stale.
    PumpResult after = pump_timer_events_for(&window, 60);
    EXPECT_EQ(after.dispatched, 0);
    EXPECT_EQ(calls.calls, calls_at_kill);
    window.on_timer(); // no timer runs: the stored callback is ignored
    EXPECT_EQ(calls.calls, calls_at_kill);
    window.kill_timer(); // a no-op now
}

TEST(WindowTimer, EventsOfAReplacedTimerAreStale)
{
    window_test::drain_events();
    Window window;
    TimerCalls first;
    TimerCalls second;
    ASSERT_TRUE(window.set_timer(1, count_timer_call, &first));
    // The 1 ms timer has queued at least one event before it is replaced.
    ASSERT_TRUE(wait_for_queued_timer_event());
    // Replaces the running timer; its queued events must not reach the new callback.
    ASSERT_TRUE(window.set_timer(100000, count_timer_call, &second));
    PumpResult result = pump_timer_events_for(&window, 60);
    // The first timer's queued events come back stale, so neither callback runs, and the 100000 ms
    // replacement does not fire within the 60 ms pump.
    EXPECT_GT(result.stale, 0);
    EXPECT_EQ(result.dispatched, 0);
    EXPECT_EQ(first.calls, 0);
    EXPECT_EQ(second.calls, 0);
}

TEST(WindowTimer, EventsOfADestroyedWindowNeverReachItsSuccessor)
{
    window_test::drain_events();
    TimerCalls old_calls;
    TimerCalls new_calls;
    Window* old_window = new Window();
    ASSERT_TRUE(old_window->set_timer(1, count_timer_call, &old_calls));
    ASSERT_TRUE(wait_for_queued_timer_event());
    const void* old_address = old_window;
    // The window dies with a timer event still queued that carries its address in data1.
    delete old_window;

    // The allocator usually hands out the same address again, the case to guard against.
    std::unique_ptr<Window> successor(new Window());
    ASSERT_TRUE(successor->set_timer(100000, count_timer_call, &new_calls));
    PumpResult result = pump_timer_events_for(successor.get(), 60);
    EXPECT_EQ(result.dispatched, 0);
    EXPECT_EQ(new_calls.calls, 0);
    // Only a reused address makes the pump hand the old events to the successor, which must report
    // them stale. Otherwise the data1 check already skips them.
    if (successor.get() == old_address) {
        EXPECT_GT(result.stale, 0);
    }
}

TEST(WindowTimer, TimerEventCarriesTheWindow)
{
    window_test::drain_events();
    Window window;
    TimerCalls calls;
    ASSERT_TRUE(window.set_timer(1, count_timer_call, &calls));
    SDL_Event event;
    bool found = false;
    Uint32 start = SDL_GetTicks();
    while (!found && SDL_GetTicks() - start < 10000) {
        // Stops at the first timer event; events of other types are taken and discarded.
        if (SDL_WaitEventTimeout(&event, 10) && event.type == SDL_USEREVENT) {
            found = true;
        }
    }
    window.kill_timer();
    ASSERT_TRUE(found);
    // The event carries the window's address in data1, code 0 and no window ID.
    EXPECT_EQ(event.user.data1, &window);
    EXPECT_EQ(event.user.code, 0);
    EXPECT_EQ(event.user.windowID, 0u);
}

// Timer events that wait in SDL's queue now.
int queued_timer_events()
{
    // Pumping first brings pending events into the queue before they are counted.
    SDL_PumpEvents();
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_USEREVENT, SDL_USEREVENT);
}

// The oldest queued timer event, taken from the queue.
SDL_UserEvent take_timer_event()
{
    SDL_Event event;
    // Zeroed, so the returned fields are defined even if no event was taken.
    SDL_zero(event);
    EXPECT_EQ(SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_USEREVENT, SDL_USEREVENT), 1);
    return event.user;
}

// A 1 ms timer whose events are not handled for many of its periods leaves one event in the
// queue, not one per period; the next one comes once the drain that took it has ended.
TEST(WindowTimer, AtMostOneEventOfATimerWaitsInTheQueue)
{
    window_test::drain_events();
    Window window;
    TimerCalls calls;
    ASSERT_TRUE(window.set_timer(1, count_timer_call, &calls));
    ASSERT_TRUE(wait_for_queued_timer_event());
    // 40 ms spans many 1 ms periods, yet only one event is expected to wait.
    SDL_Delay(40);
    EXPECT_EQ(queued_timer_events(), 1);

    // Handling the event runs the callback once, and no new event is posted until end_event_drain.
    EXPECT_TRUE(window.on_timer_event(take_timer_event()));
    EXPECT_EQ(calls.calls, 1);
    SDL_Delay(40);
    EXPECT_EQ(queued_timer_events(), 0) << "no new event while the drain runs";
    // Ending the drain lets the timer post again.
    window.end_event_drain();
    ASSERT_TRUE(wait_for_queued_timer_event());
    SDL_Delay(40);
    EXPECT_EQ(queued_timer_events(), 1);

    // Discarded unseen, as a flushed event stream does.
    window.drop_timer_event(take_timer_event());
    // drop_timer_event consumed the event without running the callback, and ending the drain still
    // lets the next event come, so calls stays 1.
    window.end_event_drain();
    EXPECT_TRUE(wait_for_queued_timer_event());
    window.kill_timer();
    EXPECT_EQ(calls.calls, 1);
}

TEST(WindowTimer, IntervalZeroIsTheSmallestAndANegativeOneIsRefused)
{
    window_test::drain_events();
    Window window;
    TimerCalls calls;
    // An interval of 0 is accepted as the shortest period and fires repeatedly.
    ASSERT_TRUE(window.set_timer(0, count_timer_call, &calls));
    // Waits for events, not for time: the deadline only bounds a timer that stopped.
    pump_timer_events(&window, 10000, [&] { return calls.calls >= 3; });
    window.kill_timer();
    EXPECT_GE(calls.calls, 3);

    LogCapture log;
    // A negative interval is refused and logged, and no timer is left running.
    EXPECT_FALSE(window.set_timer(-5, count_timer_call, &calls));
    EXPECT_FALSE(window.have_timer());
    EXPECT_NE(log.take().find("[ERR] Window::set_timer: negative interval -5\n"), std::string::npos);
}

} // namespace
