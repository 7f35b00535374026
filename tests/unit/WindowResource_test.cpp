// Tests of the OS window resource: creation in the four modes, frame buffer rebuilds and the
// clip-and-merge rule of the dirty-rectangle list.
#include "platform/WindowResource.h"

#include "window_test_support.h"

#include <climits>
#include <memory>
#include <vector>

using window_test::LogCapture;

namespace {

// Copies the num_dirty_rects() entries starting at dirty_rects() into a vector, so a list can be
// compared by value even after the resource changes again.
std::vector<SDL_Rect> dirty_list(const WindowResource& resource)
{
    return std::vector<SDL_Rect>(resource.dirty_rects(), resource.dirty_rects() + resource.num_dirty_rects());
}

// Renders each rectangle as "(x,y,w,h) " in list order, and an empty list gives an empty string.
// EXPECT_EQ on two descriptions therefore checks count and order, and prints both lists on
// failure.
std::string describe(const std::vector<SDL_Rect>& rects)
{
    std::string text;
    for (const SDL_Rect& r : rects) {
        text += "(" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," +
                std::to_string(r.h) + ") ";
    }
    return text;
}

// A fresh 100 x 80 window with an empty dirty list.
std::unique_ptr<WindowResource> make_validated_window()
{
    std::unique_ptr<WindowResource> resource(WindowResource::create_size_border(100, 80));
    // validate() empties the dirty list, so each case sees only its own invalidations. A null
    // resource is passed back for the caller's ASSERT_TRUE to catch.
    if (resource) {
        resource->validate();
    }
    return resource;
}

// ---- Clip and merge ----------------------------------------------------------------------

struct MergeCase {
    // Becomes the test name suffix through the naming lambda at the instantiation, so it must be
    // unique and hold only letters, digits and underscores.
    const char* name;
    // Applied in this order, and the merge result depends on that order.
    std::vector<SDL_Rect> invalidations;
    // The expected list in storage order. It is compared as text, not as a set.
    std::vector<SDL_Rect> expected;
};

class DirtyRectMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(DirtyRectMerge, ListMatches)
{
    const MergeCase& c = GetParam();
    auto resource = make_validated_window();
    ASSERT_TRUE(resource);
    for (const SDL_Rect& r : c.invalidations) {
        // Each invalidation is clipped to the 100 x 80 window first. For clipped_left_top,
        // (-5,-6,20,20) spans x -5..15 and y -6..14, and clipping at 0 gives (0,0,15,14).
        resource->invalidate_rect(r.x, r.y, r.w, r.h);
    }
    // For moved_entry_tested_again, D (5,5,3,20) overlaps A, so A's slot takes the last entry, C.
    // C is then tested against the grown box (0,0,10,25), overlaps it, and the result (0,0,10,30)
    // goes to the end, after B.
    std::vector<SDL_Rect> list = dirty_list(*resource);
    EXPECT_EQ(describe(list), describe(c.expected));
    // needs_redraw holds exactly when something was kept. For edges_that_overflow_int, the first
    // rectangle starts at the right edge and the second ends at x 0, so both are dropped. The
    // third clips to (50,50,50,30), and no edge sum may wrap around.
    EXPECT_EQ(resource->needs_redraw(), !c.expected.empty());
}

// The window is 100 x 80. The list order follows the rule: a merged entry's slot takes the
// last entry, which is tested in turn; the grown rectangle goes to the end.
const MergeCase MERGE_CASES[] = {
    {"inside_kept_as_is", {{10, 10, 20, 20}}, {{10, 10, 20, 20}}},
    {"clipped_left_top", {{-5, -6, 20, 20}}, {{0, 0, 15, 14}}},
    {"clipped_right_bottom", {{90, 70, 50, 50}}, {{90, 70, 10, 10}}},
    {"larger_than_window", {{-10, -10, 500, 500}}, {{0, 0, 100, 80}}},
    {"outside_right", {{100, 0, 10, 10}}, {}},
    {"outside_left", {{-10, 5, 10, 10}}, {}},
    {"outside_below", {{0, 80, 10, 10}}, {}},
    {"zero_width", {{5, 5, 0, 10}}, {}},
    {"negative_height", {{5, 5, 10, -3}}, {}},
    {"edges_that_overflow_int", {{INT_MAX, 0, INT_MAX, 10}, {-INT_MAX, 0, INT_MAX, 10}, {50, 50, INT_MAX, INT_MAX}},
     {{50, 50, 50, 30}}},
    {"edge_touching_kept", {{0, 0, 10, 10}, {10, 0, 10, 10}, {0, 10, 10, 10}}, {{0, 0, 10, 10}, {10, 0, 10, 10}, {0, 10, 10, 10}}},
    {"corner_touching_kept", {{0, 0, 10, 10}, {10, 10, 10, 10}}, {{0, 0, 10, 10}, {10, 10, 10, 10}}},
    {"contained_grows_nothing", {{10, 10, 30, 30}, {15, 15, 5, 5}}, {{10, 10, 30, 30}}},
    // C overlaps both disjoint A and B: one entry, the box of all three.
    {"three_way_merge", {{0, 0, 10, 10}, {20, 0, 10, 10}, {5, 2, 20, 5}}, {{0, 0, 30, 10}}},
    // C overlaps only B; B u C overlaps A but A was passed over already.
    {"one_pass_leaves_overlap", {{0, 0, 10, 10}, {12, 5, 10, 10}, {5, 12, 10, 10}}, {{0, 0, 10, 10}, {5, 5, 17, 17}}},
    // D overlaps A and C: C moves into A's slot and is tested again there.
    {"moved_entry_tested_again",
     {{0, 0, 10, 10}, {40, 0, 10, 10}, {0, 20, 10, 10}, {5, 5, 3, 20}},
     {{40, 0, 10, 10}, {0, 0, 10, 30}}},
};

// The lambda names each instance after MergeCase::name, so a failure names its case.
INSTANTIATE_TEST_SUITE_P(Cases, DirtyRectMerge, ::testing::ValuesIn(MERGE_CASES),
                         [](const ::testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

// An off-window rectangle and an empty one are dropped without clearing the entry or the redraw
// flag that the first call set.
TEST(DirtyRects, RejectedRectangleKeepsPendingState)
{
    auto resource = make_validated_window();
    ASSERT_TRUE(resource);
    resource->invalidate_rect(1, 1, 2, 2);
    resource->invalidate_rect(200, 200, 5, 5);
    resource->invalidate_rect(1, 1, 0, 0);
    EXPECT_TRUE(resource->needs_redraw());
    EXPECT_EQ(resource->num_dirty_rects(), 1u);
}

TEST(DirtyRects, GrowsFrom32To64BeforeMerging)
{
    auto resource = make_validated_window();
    ASSERT_TRUE(resource);
    EXPECT_EQ(resource->dirty_rects_capacity(), 0u);
    for (int i = 0; i < 32; i++) {
        // The 32 rectangles sit on a 12-pixel grid of 8 columns and 4 rows, reaching x 94 and y
        // 46. With a 2-pixel gap, none overlaps, touches or gets clipped.
        resource->invalidate_rect((i % 8) * 12, (i / 8) * 12, 10, 10);
    }
    EXPECT_EQ(resource->num_dirty_rects(), 32u);
    EXPECT_EQ(resource->dirty_rects_capacity(), 32u);

    // Merges with the first stored rectangle: the count stays, the array grows all the same.
    resource->invalidate_rect(1, 1, 2, 2);
    EXPECT_EQ(resource->num_dirty_rects(), 32u);
    // A full array is doubled before the new rectangle is compared, even though (1,1,2,2) then
    // merges into (0,0,10,10) and the count stays 32.
    EXPECT_EQ(resource->dirty_rects_capacity(), 64u);
}

TEST(DirtyRects, ValidateKeepsTheAllocation)
{
    auto resource = make_validated_window();
    ASSERT_TRUE(resource);
    resource->invalidate_rect(0, 0, 10, 10);
    // The pointer is kept to check that validate() resets the count without freeing or moving the
    // array.
    const SDL_Rect* array = resource->dirty_rects();
    resource->validate();
    EXPECT_FALSE(resource->needs_redraw());
    EXPECT_EQ(resource->num_dirty_rects(), 0u);
    resource->invalidate_rect(5, 5, 10, 10);
    EXPECT_EQ(resource->dirty_rects(), array);
    EXPECT_EQ(resource->dirty_rects_capacity(), 32u);
}

TEST(DirtyRects, InvalidateMergesEverythingIntoTheWindow)
{
    auto resource = make_validated_window();
    ASSERT_TRUE(resource);
    resource->invalidate_rect(0, 0, 10, 10);
    resource->invalidate_rect(50, 50, 10, 10);
    resource->invalidate_rect(90, 70, 10, 10);
    // invalidate() adds the whole window, which overlaps every stored rectangle, so the three
    // entries merge into a single full-window entry.
    resource->invalidate();
    std::vector<SDL_Rect> expected = {{0, 0, 100, 80}};
    EXPECT_EQ(describe(dirty_list(*resource)), describe(expected));
}

TEST(DirtyRects, WindowOfZeroSizeIgnoresEverything)
{
    // A default-constructed resource has a 0 x 0 window, so every rectangle clips to empty, the
    // whole-window one included, and the array is never allocated.
    WindowResource empty;
    empty.invalidate();
    empty.invalidate_rect(0, 0, 10, 10);
    EXPECT_FALSE(empty.needs_redraw());
    EXPECT_EQ(empty.num_dirty_rects(), 0u);
    EXPECT_EQ(empty.dirty_rects_capacity(), 0u);
}

TEST(DirtyRectsDeathTest, ShrinkingBelowTheCountIsAnInvariantViolation)
{
    // The threadsafe style runs the death statement in a child that re-executes the test binary.
    // The assertion text is expected through the log, which route_log_to_stderr sends to the
    // stderr that EXPECT_DEATH matches against.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Two stored rectangles and a requested size of 1 break the rule that the array holds at least
    // the current count.
    EXPECT_DEATH(
        {
            window_test::route_log_to_stderr();
            auto window = make_validated_window();
            window->invalidate_rect(0, 0, 5, 5);
            window->invalidate_rect(10, 10, 5, 5);
            window->reallocate_dirty_rects(1);
        },
        "Assertion failed: new_size >= m_num_dirty_rects");
}

// ---- Creation ------------------------------------------------------------------------------

struct ModeCase {
    const char* name;
    // Factory for the mode, called once per test; the test owns the resource it returns.
    WindowResource* (*create)();
    // Every one of these bits must be set in SDL_GetWindowFlags.
    Uint32 required_flags;
    // None of these bits may be set.
    Uint32 absent_flags;
    bool fullscreen;
};

// Plain functions, so they convert to the function pointer in ModeCase. The three sized modes use
// 320 x 200, and the fullscreen factory takes no size.
WindowResource* make_border() { return WindowResource::create_size_border(320, 200); }
WindowResource* make_resizable() { return WindowResource::create_size_border_resizable(320, 200); }
WindowResource* make_borderless() { return WindowResource::create_size(320, 200); }
WindowResource* make_fullscreen() { return WindowResource::create_fullscreen(); }

// Only the resizable mode expects the resizable bit. Fullscreen is expected to be borderless as
// well.
const ModeCase MODE_CASES[] = {
    {"border", make_border, SDL_WINDOW_SHOWN, SDL_WINDOW_RESIZABLE | SDL_WINDOW_BORDERLESS | SDL_WINDOW_FULLSCREEN,
     false},
    {"resizable", make_resizable, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE, SDL_WINDOW_BORDERLESS | SDL_WINDOW_FULLSCREEN,
     false},
    {"borderless", make_borderless, SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS, SDL_WINDOW_RESIZABLE | SDL_WINDOW_FULLSCREEN,
     false},
    {"fullscreen", make_fullscreen, SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_FULLSCREEN,
     SDL_WINDOW_RESIZABLE, true},
};

class WindowModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(WindowModes, BuildsWindowRendererAndFrameBuffer)
{
    const ModeCase& c = GetParam();
    std::unique_ptr<WindowResource> resource(c.create());
    ASSERT_TRUE(resource);

    Uint32 flags = SDL_GetWindowFlags(resource->window());
    EXPECT_EQ(flags & c.required_flags, c.required_flags);
    EXPECT_EQ(flags & c.absent_flags, 0u);
    EXPECT_EQ(resource->is_fullscreen(), c.fullscreen);
    // Every mode sets the same fixed title.
    EXPECT_STREQ(SDL_GetWindowTitle(resource->window()), "Конкурс Люмик");

    int expected_w = 320;
    int expected_h = 200;
    // Fullscreen sizes come from the current mode of display 0 instead of 320 x 200.
    if (c.fullscreen) {
        SDL_DisplayMode mode;
        ASSERT_EQ(SDL_GetCurrentDisplayMode(0, &mode), 0);
        expected_w = mode.w;
        expected_h = mode.h;
    }
    EXPECT_EQ(resource->width(), expected_w);
    EXPECT_EQ(resource->height(), expected_h);
    EXPECT_EQ(resource->render_width(), expected_w);
    EXPECT_EQ(resource->render_height(), expected_h);
    // A scale of 1 goes with render sizes equal to the window sizes checked above.
    EXPECT_DOUBLE_EQ(resource->dpi_scale(), 1.0);

    SDL_RendererInfo info;
    ASSERT_EQ(SDL_GetRendererInfo(resource->renderer(), &info), 0);
    EXPECT_TRUE(info.flags & SDL_RENDERER_SOFTWARE);

    SDL_Surface* surface = resource->surface();
    ASSERT_TRUE(surface);
    EXPECT_EQ(surface->w, expected_w);
    EXPECT_EQ(surface->h, expected_h);
    // A 32-bit surface with red, green and blue in the low three bytes and no alpha. That is the
    // same layout as the RGB888 texture checked below, at the same size.
    EXPECT_EQ(surface->format->BitsPerPixel, 32);
    EXPECT_EQ(surface->format->Rmask, 0x00FF0000u);
    EXPECT_EQ(surface->format->Gmask, 0x0000FF00u);
    EXPECT_EQ(surface->format->Bmask, 0x000000FFu);
    EXPECT_EQ(surface->format->Amask, 0u);

    Uint32 format = 0;
    int access = 0;
    int tw = 0;
    int th = 0;
    ASSERT_EQ(SDL_QueryTexture(resource->texture(), &format, &access, &tw, &th), 0);
    EXPECT_EQ(format, Uint32(SDL_PIXELFORMAT_RGB888));
    EXPECT_EQ(access, int(SDL_TEXTUREACCESS_STREAMING));
    EXPECT_EQ(tw, expected_w);
    EXPECT_EQ(th, expected_h);

    // A fresh resource has nothing dirty; its owner invalidates it.
    EXPECT_FALSE(resource->needs_redraw());
}

INSTANTIATE_TEST_SUITE_P(Modes, WindowModes, ::testing::ValuesIn(MODE_CASES),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// create_internal takes raw SDL flags as an int. A maximized or desktop-fullscreen window counts
// as fullscreen, while a plainly shown one does not.
TEST(WindowResourceCreate, FullscreenLikeFlagsTakeTheScreenPosition)
{
    struct {
        Uint32 flags;
        bool fullscreen;
    } cases[] = {
        {SDL_WINDOW_SHOWN, false},
        {SDL_WINDOW_SHOWN | SDL_WINDOW_MAXIMIZED, true},
        {SDL_WINDOW_SHOWN | SDL_WINDOW_FULLSCREEN_DESKTOP, true},
    };
    for (const auto& c : cases) {
        std::unique_ptr<WindowResource> resource(WindowResource::create_internal(200, 100, int(c.flags)));
        ASSERT_TRUE(resource);
        // The streamed flags value names the failing case.
        EXPECT_EQ(resource->is_fullscreen(), c.fullscreen) << "flags " << c.flags;
    }
}

TEST(WindowResourceCreate, FailureLogsAndReturnsNull)
{
    LogCapture capture;
    // 100000 pixels wide is expected to make SDL_CreateWindow fail. The factory logs the SDL error
    // under [ERR] and returns null.
    WindowResource* resource = WindowResource::create_size(100000, 100);
    std::string log = capture.take();
    EXPECT_EQ(resource, nullptr);
    EXPECT_NE(log.find("[ERR] SDL_CreateWindow failed: "), std::string::npos) << log;
}

// Each log line carries a level tag and ends in a newline. The trace lines report the renderer
// output size and the resulting window size, both 64x32 here.
TEST(WindowResourceCreate, InitializeLogsTheRenderer)
{
    LogCapture capture;
    std::unique_ptr<WindowResource> resource(WindowResource::create_size(64, 32));
    std::string log = capture.take();
    ASSERT_TRUE(resource);
    EXPECT_NE(log.find("[INF] Initialized SDL renderer: software\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[TRA] WindowResource::recreate_framebuffer: renderer output size is 64x32\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[TRA] WindowResource::create_internal(64x32): window size is 64x32\n"), std::string::npos)
        << log;
}

// ---- Size changes --------------------------------------------------------------------------

TEST(WindowResourceSize, SameSizeChangesNothing)
{
    auto resource = make_validated_window();
    ASSERT_TRUE(resource);
    // The pointers are kept to show that a size check which finds nothing changed rebuilds neither
    // the surface nor the texture.
    SDL_Surface* surface = resource->surface();
    SDL_Texture* texture = resource->texture();
    resource->on_size_changed(640, 480); // the arguments are not used
    EXPECT_EQ(resource->surface(), surface);
    EXPECT_EQ(resource->texture(), texture);
    // The width stays 100 because the OS window's real size is compared, not the 640 x 480 passed
    // in.
    EXPECT_EQ(resource->width(), 100);
    EXPECT_FALSE(resource->needs_redraw());
}

TEST(WindowResourceSize, RealChangeRebuildsAndInvalidatesTheWholeWindow)
{
    auto resource = make_validated_window();
    ASSERT_TRUE(resource);
    resource->invalidate_rect(0, 0, 10, 10);
    resource->invalidate_rect(50, 50, 10, 10);
    // The OS window is resized directly, and on_size_changed(0, 0) then makes the resource read
    // the new 150 x 90 itself.
    SDL_SetWindowSize(resource->window(), 150, 90);
    resource->on_size_changed(0, 0);

    EXPECT_EQ(resource->width(), 150);
    EXPECT_EQ(resource->height(), 90);
    EXPECT_EQ(resource->render_width(), 150);
    EXPECT_EQ(resource->surface()->w, 150);
    EXPECT_EQ(resource->surface()->h, 90);
    int tw = 0;
    int th = 0;
    SDL_QueryTexture(resource->texture(), nullptr, nullptr, &tw, &th);
    EXPECT_EQ(tw, 150);
    EXPECT_EQ(th, 90);
    // Both earlier rectangles are replaced by one entry covering the whole new size.
    std::vector<SDL_Rect> expected = {{0, 0, 150, 90}};
    EXPECT_EQ(describe(dirty_list(*resource)), describe(expected));
}

TEST(WindowResourceSize, FailedRebuildLeavesNoFrameBufferUntilALaterChange)
{
    auto resource = make_validated_window();
    ASSERT_TRUE(resource);
    // A row too long for SDL's surface size arithmetic: fails at once, allocates nothing.
    const int too_wide = 1 << 29;
    LogCapture capture;
    SDL_SetWindowSize(resource->window(), too_wide, 1);
    // The failed rebuild leaves the resource without a surface. The log names the requested size:
    // 1 << 29 is 536870912, by 1.
    resource->on_size_changed(0, 0);
    std::string log = capture.take();
    EXPECT_FALSE(resource->has_framebuffer());
    EXPECT_EQ(resource->surface(), nullptr);
    EXPECT_NE(log.find("[ERR] SDL_CreateRGBSurface(536870912 x 1) failed: "), std::string::npos) << log;

    // A later change to a size that fits rebuilds the frame buffer, 120 wide.
    SDL_SetWindowSize(resource->window(), 120, 60);
    resource->on_size_changed(0, 0);
    EXPECT_TRUE(resource->has_framebuffer());
    EXPECT_EQ(resource->surface()->w, 120);
}

} // namespace
