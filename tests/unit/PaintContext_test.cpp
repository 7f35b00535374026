// Tests of one repaint: the context is scaled and clipped to the dirty rectangles, exactly
// the scaled dirty areas reach the texture, and the whole texture is presented.
#include "platform/PaintContext.h"

#include "platform/WindowResource.h"
#include "window_test_support.h"

#include <cairo.h>

#include <memory>
#include <vector>

using window_test::point_in_rects;
using window_test::read_screen;
using window_test::Screen;

namespace {

const uint32_t WHITE = 0x00FFFFFF;
const uint32_t GREEN = 0x0000FF00; // top byte 0: the frame buffer's spare byte carries nothing
const uint32_t RED = 0x00FF0000;

struct RepaintCase {
    const char* name;
    int fb_width;
    int fb_height;
    double scale;
    std::vector<SDL_Rect> dirty;         // window coordinates
    std::vector<SDL_Rect> painted;       // frame-buffer pixels painted fully
    std::vector<SDL_Rect> touched;       // frame-buffer pixels painted at least in part
    std::vector<SDL_Rect> uploaded;      // frame-buffer pixels that must reach the screen
};

uint32_t surface_pixel(const SDL_Surface* surface, int x, int y)
{
    const uint8_t* row = static_cast<const uint8_t*>(surface->pixels) + size_t(y) * surface->pitch;
    return reinterpret_cast<const uint32_t*>(row)[x] & 0x00FFFFFF;
}

class Repaint : public ::testing::TestWithParam<RepaintCase> {};

// The screen starts white (texture included); the frame buffer is then filled with green
// behind cairo's back, and the repaint paints red everywhere it may. So on the screen red or
// green marks an uploaded pixel and white one that was left alone.
TEST_P(Repaint, PaintsAndUploadsExactlyTheScaledDirtyAreas)
{
    const RepaintCase& c = GetParam();
    std::unique_ptr<WindowResource> resource(WindowResource::create_size(c.fb_width, c.fb_height));
    ASSERT_TRUE(resource);
    SDL_Surface* surface = resource->surface();
    ASSERT_EQ(SDL_FillRect(surface, nullptr, WHITE), 0);
    ASSERT_EQ(SDL_UpdateTexture(resource->texture(), nullptr, surface->pixels, surface->pitch), 0);
    ASSERT_EQ(SDL_FillRect(surface, nullptr, GREEN), 0);

    {
        PaintContext paint(surface, resource->texture(), resource->renderer(), c.dirty.data(), c.dirty.size(),
                           c.scale);
        cairo_t* cr = paint.get_cairo();
        cairo_set_source_rgb(cr, 1.0, 0.0, 0.0);
        cairo_paint(cr);
    }

    Screen screen = read_screen(resource->renderer());
    ASSERT_EQ(screen.width, c.fb_width);
    int wrong_surface = 0;
    int wrong_screen = 0;
    for (int y = 0; y < c.fb_height; y++) {
        for (int x = 0; x < c.fb_width; x++) {
            uint32_t fb = surface_pixel(surface, x, y);
            bool painted = point_in_rects(x, y, c.painted);
            bool touched = point_in_rects(x, y, c.touched) || painted;
            if ((painted && fb != RED) || (!touched && fb != GREEN)) {
                if (wrong_surface++ < 5) {
                    ADD_FAILURE() << "frame buffer (" << x << "," << y << ") = " << std::hex << fb;
                }
            }
            uint32_t shown = screen.at(x, y);
            bool uploaded = point_in_rects(x, y, c.uploaded);
            if (uploaded ? shown != fb : shown != WHITE) {
                if (wrong_screen++ < 5) {
                    ADD_FAILURE() << "screen (" << x << "," << y << ") = " << std::hex << shown << ", frame buffer "
                                  << fb;
                }
            }
        }
    }
    EXPECT_EQ(wrong_surface, 0);
    EXPECT_EQ(wrong_screen, 0);
    EXPECT_TRUE(SDL_MUSTLOCK(surface) == 0 || surface->locked == 0);
}

const RepaintCase REPAINT_CASES[] = {
    {"scale_1", 64, 48, 1.0, {{10, 10, 5, 5}, {30, 20, 8, 4}}, {{10, 10, 5, 5}, {30, 20, 8, 4}}, {},
     {{10, 10, 5, 5}, {30, 20, 8, 4}}},
    // The overlapping pair is painted and uploaded as listed, the shared part twice.
    {"scale_1_overlapping", 64, 48, 1.0, {{0, 0, 10, 10}, {5, 5, 10, 10}}, {{0, 0, 10, 10}, {5, 5, 10, 10}}, {},
     {{0, 0, 10, 10}, {5, 5, 10, 10}}},
    {"scale_2", 128, 96, 2.0, {{10, 10, 5, 5}}, {{20, 20, 10, 10}}, {}, {{20, 20, 10, 10}}},
    // Integral after scaling: painted and uploaded alike.
    {"scale_1_5_whole_pixels", 64, 48, 1.5, {{2, 2, 4, 4}}, {{3, 3, 6, 6}}, {}, {{3, 3, 6, 6}}},
    // 1.5 x (1, 1, 1, 1) covers 1.5..3.0 but each value is truncated on its own: (1, 1, 1, 1)
    // is uploaded, while pixel (2, 2), fully painted, stays off the screen.
    {"scale_1_5_truncated", 64, 48, 1.5, {{1, 1, 1, 1}}, {{2, 2, 1, 1}}, {{1, 1, 2, 2}}, {{1, 1, 1, 1}}},
    // (60, 40, 10, 10) x 2 = (120, 80, 20, 20) reaches past 128 x 96.
    {"beyond_the_frame_buffer", 128, 96, 2.0, {{60, 40, 10, 10}}, {{120, 80, 8, 16}}, {}, {{120, 80, 8, 16}}},
    // Empty clip: nothing drawn or uploaded; the unchanged texture is presented again.
    {"no_dirty_rects", 32, 24, 1.0, {}, {}, {}, {}},
    // Scale 0 leaves the context unscaled; the zero-sized uploads are skipped.
    {"scale_0", 32, 24, 0.0, {{4, 4, 6, 6}}, {{4, 4, 6, 6}}, {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Repaint, ::testing::ValuesIn(REPAINT_CASES),
                         [](const ::testing::TestParamInfo<RepaintCase>& info) { return std::string(info.param.name); });

TEST(PaintContext, ContextIsInWindowCoordinates)
{
    std::unique_ptr<WindowResource> resource(WindowResource::create_size(64, 48));
    ASSERT_TRUE(resource);
    SDL_Rect all = {0, 0, 32, 24};
    PaintContext paint(resource->surface(), resource->texture(), resource->renderer(), &all, 1, 2.0);
    cairo_t* cr = paint.get_cairo();
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    double x1, y1, x2, y2;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    EXPECT_DOUBLE_EQ(x2, 32.0);
    EXPECT_DOUBLE_EQ(y2, 24.0);
    EXPECT_EQ(cairo_image_surface_get_format(cairo_get_target(cr)), CAIRO_FORMAT_RGB24);
    EXPECT_EQ(cairo_image_surface_get_data(cairo_get_target(cr)), resource->surface()->pixels);
}

TEST(PaintContextDeathTest, MissingTextureIsAnInvariantViolation)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            window_test::route_log_to_stderr();
            std::unique_ptr<WindowResource> resource(WindowResource::create_size(16, 16));
            PaintContext paint(resource->surface(), nullptr, resource->renderer(), nullptr, 0, 1.0);
        },
        "Assertion failed: m_sdl_dst_texture != __null");
}

} // namespace
