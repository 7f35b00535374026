// SVG parsing and drawing checked against librsvg as an independent renderer: every fixture
// is drawn by both onto image surfaces of the same size, and the pictures must agree within a
// small per-pixel tolerance. On a mismatch the two pictures and their difference are written
// as PNG files next to the test.
//
// Drawing strokes with the context's caps, joins and dashes, the context is set up the way the
// fixtures' defaults expect (butt caps, miter joins, miter limit 4, no dashes). The fixtures of
// the plain drawing (tests/fixtures/svg/oracle, real) avoid what it leaves out on purpose: focal points of radial gradients, text,
// raster images, clipping, masks, filters, markers, dashes, round caps and joins, group
// opacity over overlapping shapes and strokes under non-uniform scaling. Those of the full
// reading (tests/fixtures/svg/full, text) draw stroke styles, clip paths, opacity, hidden
// content and text; real drawings made in drawing programs are compared as a whole at the end.
// Clip edges that fall exactly on the clipped shape's edges are avoided: there librsvg and
// cairo's clip weigh the shared anti-aliased pixels differently.
#include "platform/SVGImage.h"
#include "platform/SVGParser.h"

#include "log_capture.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <librsvg/rsvg.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The longer side of every rendering, so that small icons are compared in detail.
const int RENDER_SIZE = 128;
// A pixel agrees when some pixel of the other picture within one pixel of it differs by at
// most this much in every channel: anti-aliased edges may fall half a pixel apart.
const int CHANNEL_TOLERANCE = 12;

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

bool file_exists(const std::string& path)
{
    std::ifstream in(path);
    return in.good();
}

std::vector<std::string> svg_files_in(const std::string& dir)
{
    std::vector<std::string> files;
    if (DIR* listing = opendir(dir.c_str())) {
        while (dirent* entry = readdir(listing)) {
            std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".svg") == 0) {
                files.push_back(dir + "/" + name);
            }
        }
        closedir(listing);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Owns an image surface.
class Picture {
public:
    Picture(int width, int height) : m_surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)) {}
    ~Picture() { cairo_surface_destroy(m_surface); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    cairo_surface_t* surface() const { return m_surface; }
    int width() const { return cairo_image_surface_get_width(m_surface); }
    int height() const { return cairo_image_surface_get_height(m_surface); }
    uint32_t pixel(int x, int y) const
    {
        const unsigned char* row = cairo_image_surface_get_data(m_surface) + y * cairo_image_surface_get_stride(m_surface);
        return reinterpret_cast<const uint32_t*>(row)[x];
    }
    void set_pixel(int x, int y, uint32_t value)
    {
        unsigned char* row = cairo_image_surface_get_data(m_surface) + y * cairo_image_surface_get_stride(m_surface);
        reinterpret_cast<uint32_t*>(row)[x] = value;
    }

private:
    cairo_surface_t* m_surface;
};

int channel_difference(uint32_t a, uint32_t b)
{
    int worst = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        int da = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        worst = std::max(worst, std::abs(da));
    }
    return worst;
}

// The smallest difference between a pixel of `a` and the pixels of `b` around the same place.
int neighbourhood_difference(const Picture& a, const Picture& b, int x, int y)
{
    int best = 255;
    for (int dy = -1; dy <= 1; dy++) {
        for (int dx = -1; dx <= 1; dx++) {
            int bx = x + dx, by = y + dy;
            if (bx >= 0 && by >= 0 && bx < b.width() && by < b.height()) {
                best = std::min(best, channel_difference(a.pixel(x, y), b.pixel(bx, by)));
            }
        }
    }
    return best;
}

struct Rendering {
    double width = 0;   // the document's size in pixels
    double height = 0;
    double scale = 1;   // drawn at this scale
    int surface_width = 0;
    int surface_height = 0;
};

bool plan_rendering(float width, float height, Rendering* plan)
{
    if (!(width > 0 && height > 0)) {
        return false;
    }
    plan->width = width;
    plan->height = height;
    plan->scale = RENDER_SIZE / std::max<double>(width, height);
    plan->surface_width = std::max(1, static_cast<int>(std::lround(width * plan->scale)));
    plan->surface_height = std::max(1, static_cast<int>(std::lround(height * plan->scale)));
    return true;
}

void draw_ours(SVGImage& image, const Rendering& plan, Picture& picture)
{
    cairo_t* cr = cairo_create(picture.surface());
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, 4);
    cairo_scale(cr, plan.scale, plan.scale);
    image.draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(picture.surface());
}

bool draw_librsvg(const std::string& text, const Rendering& plan, Picture& picture, std::string* error_text)
{
    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &error);
    if (!handle) {
        *error_text = error ? error->message : "unknown";
        g_clear_error(&error);
        return false;
    }
    rsvg_handle_set_dpi(handle, 96);
    cairo_t* cr = cairo_create(picture.surface());
    RsvgRectangle viewport = {0, 0, plan.width * plan.scale, plan.height * plan.scale};
    bool ok = rsvg_handle_render_document(handle, cr, &viewport, &error);
    if (!ok) {
        *error_text = error ? error->message : "unknown";
        g_clear_error(&error);
    }
    cairo_destroy(cr);
    g_object_unref(handle);
    cairo_surface_flush(picture.surface());
    return ok;
}

std::string base_name(const std::string& path)
{
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.substr(0, name.size() - 4);
}

// Writes ours, theirs and the difference (scaled up to be visible) as PNG files.
std::string write_difference(const std::string& name, const Picture& ours, const Picture& theirs)
{
    std::string prefix = "svg_oracle_" + name;
    Picture difference(ours.width(), ours.height());
    for (int y = 0; y < ours.height(); y++) {
        for (int x = 0; x < ours.width(); x++) {
            int d = std::min(255, 4 * neighbourhood_difference(ours, theirs, x, y));
            difference.set_pixel(x, y, 0xFF000000u | static_cast<uint32_t>(d) << 16 | static_cast<uint32_t>(d) << 8 |
                                           static_cast<uint32_t>(d));
        }
    }
    cairo_surface_mark_dirty(difference.surface());
    cairo_surface_write_to_png(ours.surface(), (prefix + "_ours.png").c_str());
    cairo_surface_write_to_png(theirs.surface(), (prefix + "_librsvg.png").c_str());
    cairo_surface_write_to_png(difference.surface(), (prefix + "_difference.png").c_str());
    return prefix + "_{ours,librsvg,difference}.png";
}

// Both renderings of the file at `path`; a fatal failure when either cannot be made.
void render_both(const std::string& path, bool full, std::unique_ptr<Picture>* ours, std::unique_ptr<Picture>* theirs)
{
    std::string text = read_file(path);
    ASSERT_FALSE(text.empty()) << path;
    svg_options_t options = {full, nullptr};
    svg_image_t* parsed = svg_parse(text.c_str(), "px", 96, path.c_str(), &options);
    ASSERT_NE(parsed, nullptr) << path;
    SVGImage image(parsed);
    Rendering plan;
    ASSERT_TRUE(plan_rendering(image.width(), image.height(), &plan)) << path;
    ours->reset(new Picture(plan.surface_width, plan.surface_height));
    theirs->reset(new Picture(plan.surface_width, plan.surface_height));
    draw_ours(image, plan, **ours);
    std::string error;
    ASSERT_TRUE(draw_librsvg(text, plan, **theirs, &error)) << path << ": " << error;
}

void compare_with_librsvg(const std::string& path, bool full = false)
{
    std::unique_ptr<Picture> ours, theirs;
    render_both(path, full, &ours, &theirs);
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    int worst = 0;
    int mismatched = 0;
    for (int y = 0; y < ours->height(); y++) {
        for (int x = 0; x < ours->width(); x++) {
            int d = std::max(neighbourhood_difference(*ours, *theirs, x, y), neighbourhood_difference(*theirs, *ours, x, y));
            worst = std::max(worst, d);
            mismatched += d > CHANNEL_TOLERANCE;
        }
    }
    if (mismatched > 0) {
        std::string written = write_difference(base_name(path), *ours, *theirs);
        ADD_FAILURE() << path << ": " << mismatched << " pixels differ from librsvg's by more than "
                      << CHANNEL_TOLERANCE << " (worst " << worst << "); see " << written;
    }
}

// How closely two pictures agree as a whole: the root mean square of the channel differences
// over the whole picture, as a share of the full range, and the share of pixels whose largest
// channel difference is more than a tenth of the range. Pixel by pixel, with no allowance for
// edges that fall apart.
struct Agreement {
    double rmse = 0;
    double share_off = 0;
};

Agreement measure_agreement(const Picture& ours, const Picture& theirs)
{
    double squares = 0;
    size_t off = 0;
    for (int y = 0; y < ours.height(); y++) {
        for (int x = 0; x < ours.width(); x++) {
            uint32_t a = ours.pixel(x, y), b = theirs.pixel(x, y);
            for (int shift = 0; shift < 32; shift += 8) {
                double d = (static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) / 255.0;
                squares += d * d;
            }
            off += channel_difference(a, b) > 25.5;
        }
    }
    double pixels = static_cast<double>(ours.width()) * ours.height();
    Agreement agreement;
    agreement.rmse = std::sqrt(squares / (4 * pixels));
    agreement.share_off = off / pixels;
    return agreement;
}

// The picture averaged over blocks of `cell` x `cell` pixels (a partial block at the edges
// averages what it holds).
std::unique_ptr<Picture> blurred(const Picture& picture, int cell)
{
    int width = (picture.width() + cell - 1) / cell, height = (picture.height() + cell - 1) / cell;
    std::unique_ptr<Picture> out(new Picture(width, height));
    for (int by = 0; by < height; by++) {
        for (int bx = 0; bx < width; bx++) {
            unsigned sums[4] = {0, 0, 0, 0};
            unsigned count = 0;
            for (int y = by * cell; y < std::min(picture.height(), (by + 1) * cell); y++) {
                for (int x = bx * cell; x < std::min(picture.width(), (bx + 1) * cell); x++) {
                    uint32_t p = picture.pixel(x, y);
                    for (int c = 0; c < 4; c++) {
                        sums[c] += (p >> (8 * c)) & 0xFF;
                    }
                    count++;
                }
            }
            uint32_t value = 0;
            for (int c = 0; c < 4; c++) {
                value |= static_cast<uint32_t>((sums[c] + count / 2) / count) << (8 * c);
            }
            out->set_pixel(bx, by, value);
        }
    }
    cairo_surface_mark_dirty(out->surface());
    return out;
}

// Renders the file both ways and measures their agreement, over blocks of `cell` pixels.
Agreement agreement_with_librsvg(const std::string& path, bool full, int cell = 1)
{
    std::unique_ptr<Picture> ours, theirs;
    render_both(path, full, &ours, &theirs);
    if (::testing::Test::HasFatalFailure()) {
        return Agreement{1, 1};
    }
    Agreement agreement = cell > 1 ? measure_agreement(*blurred(*ours, cell), *blurred(*theirs, cell))
                                   : measure_agreement(*ours, *theirs);
    if (agreement.rmse > 0.04) {
        // Far apart: the pictures are kept for a look, as a failing fixture's are.
        write_difference(base_name(path), *ours, *theirs);
    }
    return agreement;
}

// ---- Fixtures written for the purpose ------------------------------------------------------

class SVGOracleFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(SVGOracleFixture, AgreesWithLibrsvg)
{
    compare_with_librsvg(GetParam());
}

std::vector<std::string> fixture_files()
{
    std::vector<std::string> files = svg_files_in(std::string(TAVREL_SOURCE_DIR) + "/tests/fixtures/svg/oracle");
    std::vector<std::string> real = svg_files_in(std::string(TAVREL_SOURCE_DIR) + "/tests/fixtures/svg/real");
    files.insert(files.end(), real.begin(), real.end());
    // A developer can add a directory of drawings to compare, for example a whole icon set.
    if (const char* extra_dir = getenv("SVG_ORACLE_EXTRA_DIR")) {
        std::vector<std::string> extra = svg_files_in(extra_dir);
        files.insert(files.end(), extra.begin(), extra.end());
    }
    return files;
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info)
{
    std::string name = base_name(info.param);
    for (char& c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SVGOracleFixture, ::testing::ValuesIn(fixture_files()), test_name);

// Drawn as their authors drew them: stroke styles, clip paths, opacity, hidden content,
// markers, patterns and embedded pictures, read with the full option.
class SVGOracleFull : public ::testing::TestWithParam<std::string> {};

TEST_P(SVGOracleFull, AgreesWithLibrsvg)
{
    compare_with_librsvg(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SVGOracleFull,
                         ::testing::ValuesIn(svg_files_in(std::string(TAVREL_SOURCE_DIR) + "/tests/fixtures/svg/full")),
                         test_name);

// Text, read with the full option. It names DejaVu Sans, which both renderers find through
// fontconfig as the same face, and both place glyphs unhinted at unrounded advances; but
// librsvg fills the glyphs' outlines as paths where the text layouts draw them as glyphs, so
// edges differ by a fraction of a pixel, and the pictures are compared as a whole, averaged
// over blocks of 4 x 4 pixels (a glyph's size at the sizes drawn). Measured on the fixture: a
// root mean square of 0.0175 and 1.0 % of blocks off by more than a tenth; with the glyphs
// hinted as for the interface 0.024 and 2.9 %, with the text anchors read as start 0.053 and
// 7.3 %, with dy ignored 0.034 and 4.4 %, with every weight normal 0.042 and 5.3 %.
const int TEXT_CELL = 4;
const double TEXT_RMSE_LIMIT = 0.021;
const double TEXT_SHARE_OFF_LIMIT = 0.02;

class SVGOracleText : public ::testing::TestWithParam<std::string> {};

TEST_P(SVGOracleText, AgreesWithLibrsvgAsAWhole)
{
    Agreement agreement = agreement_with_librsvg(GetParam(), true, TEXT_CELL);
    std::printf("%s: rmse %.4f, %.2f %% of pixels off\n", base_name(GetParam()).c_str(), agreement.rmse,
                100 * agreement.share_off);
    EXPECT_LE(agreement.rmse, TEXT_RMSE_LIMIT) << GetParam();
    EXPECT_LE(agreement.share_off, TEXT_SHARE_OFF_LIMIT) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SVGOracleText,
                         ::testing::ValuesIn(svg_files_in(std::string(TAVREL_SOURCE_DIR) + "/tests/fixtures/svg/text")),
                         test_name);

// ---- Icons that Debian packages install ------------------------------------------------------

// Drawn by drawing programs (Inkscape mostly): Adwaita from adwaita-icon-theme, Tango from
// tango-icon-theme, Breeze from breeze-icon-theme. Read where the packages put them.
const std::vector<std::string> SYSTEM_ICONS = {
    "/usr/share/icons/Adwaita/scalable/actions/system-run-symbolic.svg",
    "/usr/share/icons/Adwaita/scalable/status/weather-fog-symbolic.svg",
    "/usr/share/icons/Adwaita/scalable/categories/applications-system-symbolic.svg",
    "/usr/share/icons/Adwaita/scalable/emblems/emblem-system-symbolic.svg",
    "/usr/share/icons/Adwaita/scalable/categories/system-help-symbolic.svg",
    "/usr/share/icons/Adwaita/scalable/status/weather-snow-symbolic.svg",
    "/usr/share/icons/Adwaita/scalable/devices/modem-symbolic.svg",
    "/usr/share/icons/Adwaita/scalable/actions/edit-cut-symbolic.svg",
    "/usr/share/icons/Adwaita/scalable/status/weather-few-clouds-symbolic.svg",
    "/usr/share/icons/Adwaita/scalable/devices/input-keyboard-symbolic.svg",
    "/usr/share/icons/Adwaita/scalable/devices/auth-fingerprint-symbolic.svg",
    "/usr/share/icons/Adwaita/scalable/actions/zoom-fit-best-symbolic.svg",
    "/usr/share/icons/breeze/actions/32/colors-luma.svg",
    "/usr/share/icons/breeze/actions/32/help-about.svg",
    "/usr/share/icons/breeze/actions/32/home.svg",
    "/usr/share/icons/breeze/actions/32/institution.svg",
    "/usr/share/icons/breeze/actions/32/address-book-new.svg",
    "/usr/share/icons/breeze/actions/32/align-horizontal-center.svg",
    "/usr/share/icons/breeze/actions/32/flashlight-on.svg",
    "/usr/share/icons/breeze/actions/32/view-sort-ascending.svg",
    "/usr/share/icons/breeze/apps/48/yast.svg",
    "/usr/share/icons/breeze/apps/48/systemsettings.svg",
    "/usr/share/icons/breeze/apps/48/ktimetracker.svg",
    "/usr/share/icons/breeze/categories/32/applications-graphics.svg",
    "/usr/share/icons/breeze/categories/32/applications-multimedia.svg",
    "/usr/share/icons/breeze/categories/32/applications-games.svg",
    "/usr/share/icons/Tango/scalable/status/weather-overcast.svg",
};

class SVGOracleSystemIcon : public ::testing::TestWithParam<std::string> {};

TEST_P(SVGOracleSystemIcon, AgreesWithLibrsvg)
{
    if (!file_exists(GetParam())) {
        GTEST_SKIP() << GetParam() << " is not installed (scripts/bootstrap installs the icon themes)";
    }
    compare_with_librsvg(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Debian, SVGOracleSystemIcon, ::testing::ValuesIn(SYSTEM_ICONS), test_name);

// ---- Real drawings read in full ----------------------------------------------------------------

// Drawings made in drawing programs (Inkscape mostly) that carry text, dashes, clip paths or
// markers, from Debian packages the tests install: the GNOME help's figures (gnome-user-docs)
// and icons of the Breeze and Tango themes. None of them was looked at while the full reading
// was written: they are held out, read where the packages put them and never copied.
// Measured over the whole picture at the oracle's size, pixel by pixel (see measure_agreement).
const char* const HELP_FIGURES = "/usr/share/help/C/gnome-help/figures/";
const std::vector<std::string> HELD_OUT_DRAWINGS = {
    std::string(HELP_FIGURES) + "keyboard-key-play.svg",
    std::string(HELP_FIGURES) + "keyboard-key-media.svg",
    std::string(HELP_FIGURES) + "keyboard-key-eject.svg",
    std::string(HELP_FIGURES) + "ps-create.svg",
    std::string(HELP_FIGURES) + "topbar-network-wireless-connected.svg",
    std::string(HELP_FIGURES) + "yelp-icon-big.svg",
    "/usr/share/icons/breeze/apps/48/bomi.svg",
    "/usr/share/icons/breeze/apps/48/smartgit.svg",
    "/usr/share/icons/breeze/apps/48/kile.svg",
    "/usr/share/icons/breeze/apps/48/xorg.svg",
    "/usr/share/icons/breeze/apps/48/kbruch.svg",
    "/usr/share/icons/breeze/apps/48/gpick.svg",
    "/usr/share/icons/breeze/apps/48/audacity.svg",
    "/usr/share/icons/breeze/apps/48/qalculate.svg",
    "/usr/share/icons/breeze/apps/48/zanshin.svg",
    "/usr/share/icons/breeze/apps/48/ksirk.svg",
    "/usr/share/icons/breeze/apps/48/kteatime.svg",
    "/usr/share/icons/breeze/apps/48/kiten.svg",
    "/usr/share/icons/breeze/apps/48/khangman.svg",
    "/usr/share/icons/Tango/scalable/apps/internet-news-reader.svg",
    "/usr/share/icons/Tango/scalable/apps/system-installer.svg",
    "/usr/share/icons/Tango/scalable/emblems/emblem-photos.svg",
    "/usr/share/icons/Tango/scalable/mimetypes/x-office-drawing-template.svg",
    "/usr/share/icons/Tango/scalable/mimetypes/x-office-document-template.svg",
};
// Drawings with what neither reading draws, or whose arrowheads (markers) full mode does not
// draw yet: measured and listed, not counted. kwave's shadow is a blur filter.
const std::vector<std::string> NOT_COUNTED = {
    "/usr/share/icons/breeze/apps/48/kwave.svg",
    std::string(HELP_FIGURES) + "touch-tap.svg",
    std::string(HELP_FIGURES) + "touch-pinch-to-zoom.svg",
    std::string(HELP_FIGURES) + "touch-rotate.svg",
    std::string(HELP_FIGURES) + "touch-scroll.svg",
};

// Measured: 20 of the 24 counted agree within a root mean square of 0.04 and 3 % of pixels off
// (most within 0.02), the rest are keyboard-key-media, keyboard-key-eject and ps-create, whose
// single glyphs scaled up eightfold have their edges filled a little differently (0.025 to
// 0.035, 3.1 to 5 %), and yelp-icon-big's highlight rings (0.076, 15.5 %). With the glyphs
// hinted as for the interface 19 agree, those three at 0.10 to 0.16; with clip paths not
// drawn, 15.
const double REAL_RMSE_LIMIT = 0.04;
const double REAL_SHARE_OFF_LIMIT = 0.03;

TEST(SVGOracleRealDrawings, MostAgreeCloselyWithLibrsvg)
{
    size_t measured = 0, agreeing = 0;
    for (const auto* list : {&HELD_OUT_DRAWINGS, &NOT_COUNTED}) {
        for (const std::string& path : *list) {
            if (!file_exists(path)) {
                std::printf("%s: not installed (scripts/bootstrap installs it)\n", path.c_str());
                continue;
            }
            Agreement agreement = agreement_with_librsvg(path, true);
            bool close = agreement.rmse <= REAL_RMSE_LIMIT && agreement.share_off <= REAL_SHARE_OFF_LIMIT;
            bool counted = list == &HELD_OUT_DRAWINGS;
            std::printf("%-60s rmse %.4f, %5.2f %% of pixels off%s\n", path.c_str(), agreement.rmse,
                        100 * agreement.share_off, counted ? (close ? "" : "  (differs)") : "  (not counted)");
            measured += counted;
            agreeing += counted && close;
        }
    }
    if (measured == 0) {
        GTEST_SKIP() << "none of the drawings is installed (scripts/bootstrap installs them)";
    }
    // Three in four at least: the drawings that differ are named above.
    EXPECT_GE(agreeing * 4, measured * 3) << agreeing << " of " << measured << " drawings agree closely";
}

} // namespace
