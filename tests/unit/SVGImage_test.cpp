// Drawing hand-built SVG records through cairo: which shapes are drawn, with which fill rule,
// source and line width, and what drawing leaves in the context.
#include "platform/SVGImage.h"

#include "platform/SVGParser.h"
#include "log_capture.h"
#include "svg_canvas.h"
#include "svg_test_records.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using svg_test::Canvas;
using svg_test::color_paint;
using svg_test::gradient_paint;
using svg_test::make_path;
using svg_test::make_rect_path;
using svg_test::make_shape;
using svg_test::no_paint;

const unsigned int RED = 0xFF0000FF;
const unsigned int GREEN = 0xFF00FF00;
const unsigned int BLUE = 0xFFFF0000;

struct rgba_t {
    double r, g, b, a;
};

// The context's source as a solid colour; fails the test when it is not one.
rgba_t solid_source(cairo_t* cr)
{
    rgba_t c = {-1, -1, -1, -1};
    EXPECT_EQ(cairo_pattern_get_rgba(cairo_get_source(cr), &c.r, &c.g, &c.b, &c.a), CAIRO_STATUS_SUCCESS);
    return c;
}

void expect_solid_source(cairo_t* cr, rgba_t expected, const char* what)
{
    rgba_t c = solid_source(cr);
    EXPECT_DOUBLE_EQ(c.r, expected.r) << what;
    EXPECT_DOUBLE_EQ(c.g, expected.g) << what;
    EXPECT_DOUBLE_EQ(c.b, expected.b) << what;
    EXPECT_DOUBLE_EQ(c.a, expected.a) << what;
}

int path_element_count(cairo_t* cr)
{
    cairo_path_t* path = cairo_copy_path(cr);
    int count = 0;
    for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
        count++;
    }
    cairo_path_destroy(path);
    return count;
}

// Puts the context into a state drawing must not touch, with a marker source and no path.
void set_marker_state(cairo_t* cr)
{
    cairo_set_source_rgba(cr, 0.25, 0.5, 0.75, 1);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_line_width(cr, 7);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL);
    const double dashes[] = {3, 1};
    cairo_set_dash(cr, dashes, 2, 0.5);
}

void expect_marker_state(cairo_t* cr, const char* what)
{
    expect_solid_source(cr, {0.25, 0.5, 0.75, 1}, what);
    EXPECT_EQ(cairo_get_fill_rule(cr), CAIRO_FILL_RULE_EVEN_ODD) << what;
    EXPECT_EQ(cairo_get_line_width(cr), 7) << what;
    EXPECT_EQ(cairo_get_line_cap(cr), CAIRO_LINE_CAP_ROUND) << what;
    EXPECT_EQ(cairo_get_line_join(cr), CAIRO_LINE_JOIN_BEVEL) << what;
    EXPECT_EQ(cairo_get_dash_count(cr), 2) << what;
    EXPECT_EQ(path_element_count(cr), 0) << what;
}

// ---- Which shapes are drawn ----------------------------------------------------------------

TEST(SVGImageDraw, NothingToDrawLeavesTheContextAlone)
{
    svg_shape_t* unpainted = make_shape("none", {make_rect_path(0, 0, 30, 30)}, no_paint(), no_paint());
    svg_shape_t* hidden = make_shape("hidden", {make_rect_path(0, 0, 30, 30)}, color_paint(RED), color_paint(BLUE), 3);
    hidden->flags &= ~SVG_FLAGS_VISIBLE;
    struct {
        const char* what;
        std::vector<svg_shape_t*> shapes;
    } cases[] = {{"no shapes", {}}, {"fill and stroke none", {unpainted}}, {"visible flag clear", {hidden}}};
    for (auto& c : cases) {
        SVGImage image(svg_test::make_image(40, 40, c.shapes));
        Canvas canvas;
        set_marker_state(canvas.cr());
        image.draw(canvas.cr());
        expect_marker_state(canvas.cr(), c.what);
        for (uint32_t pixel : canvas.pixels()) {
            ASSERT_EQ(pixel, 0u) << c.what;
        }
    }
}

TEST(SVGImageDraw, FillsThenStrokesAlongTheSamePath)
{
    SVGImage image(svg_test::make_image(
        40, 40, {make_shape("both", {make_rect_path(10, 10, 30, 30)}, color_paint(RED), color_paint(BLUE), 4)}));
    Canvas canvas;
    image.draw(canvas.cr());
    EXPECT_EQ(canvas.pixel(20, 20), 0xFFFF0000u) << "filled red inside";
    EXPECT_EQ(canvas.pixel(10, 20), 0xFF0000FFu) << "stroked blue on the edge, over the fill";
    EXPECT_EQ(canvas.pixel(8, 20), 0xFF0000FFu) << "the stroke is centred on the edge";
    EXPECT_EQ(canvas.pixel(5, 20), 0u);
    EXPECT_EQ(path_element_count(canvas.cr()), 0) << "the stroke cleared the path";
}

TEST(SVGImageDraw, ShapesAreDrawnInListOrder)
{
    SVGImage image(svg_test::make_image(40, 40,
                                        {make_shape("under", {make_rect_path(0, 0, 20, 20)}, color_paint(RED), no_paint()),
                                         make_shape("over", {make_rect_path(10, 10, 30, 30)}, color_paint(GREEN), no_paint())}));
    Canvas canvas;
    image.draw(canvas.cr());
    EXPECT_EQ(canvas.pixel(5, 5), 0xFFFF0000u);
    EXPECT_EQ(canvas.pixel(15, 15), 0xFF00FF00u);
}

// ---- What drawing leaves in the context -----------------------------------------------------

TEST(SVGImageDraw, LeavesTheLastSourceFillRuleAndLineWidth)
{
    svg_shape_t* stroked = make_shape("stroked", {make_rect_path(2, 2, 10, 10)}, no_paint(), color_paint(RED), 3);
    svg_shape_t* filled = make_shape("filled", {make_rect_path(12, 12, 20, 20)}, color_paint(0x80FF8000), no_paint());
    filled->fill_rule = SVG_FILLRULE_NONZERO;
    SVGImage image(svg_test::make_image(40, 40, {stroked, filled}));
    Canvas canvas;
    set_marker_state(canvas.cr());
    image.draw(canvas.cr());

    expect_solid_source(canvas.cr(), {0, 128 / 255.0, 1, 128 / 255.0}, "source of the last paint used");
    EXPECT_EQ(cairo_get_fill_rule(canvas.cr()), CAIRO_FILL_RULE_WINDING) << "fill rule of the last filled shape";
    EXPECT_EQ(cairo_get_line_width(canvas.cr()), 3) << "line width of the last stroked shape";
    EXPECT_EQ(cairo_get_line_cap(canvas.cr()), CAIRO_LINE_CAP_ROUND);
    EXPECT_EQ(cairo_get_line_join(canvas.cr()), CAIRO_LINE_JOIN_BEVEL);
    EXPECT_EQ(cairo_get_dash_count(canvas.cr()), 2);
    EXPECT_EQ(path_element_count(canvas.cr()), 0);
}

TEST(SVGImageDraw, APathLeftInTheContextIsPaintedWithTheFirstShape)
{
    SVGImage image(svg_test::make_image(40, 40, {make_shape("s", {make_rect_path(20, 20, 30, 30)}, color_paint(RED), no_paint())}));
    Canvas canvas;
    cairo_rectangle(canvas.cr(), 0, 0, 10, 10);
    image.draw(canvas.cr());
    EXPECT_EQ(canvas.pixel(5, 5), 0xFFFF0000u);
    EXPECT_EQ(canvas.pixel(25, 25), 0xFFFF0000u);
    EXPECT_EQ(canvas.pixel(15, 15), 0u);
}

TEST(SVGImageDraw, FillRuleDecidesAboutTheInnerPath)
{
    // Both squares run the same way round, so only even-odd leaves a hole.
    for (char rule : {SVG_FILLRULE_NONZERO, SVG_FILLRULE_EVENODD}) {
        svg_shape_t* shape = make_shape("s", {make_rect_path(0, 0, 40, 40), make_rect_path(10, 10, 30, 30)},
                                        color_paint(RED), no_paint());
        shape->fill_rule = rule;
        SVGImage image(svg_test::make_image(40, 40, {shape}));
        Canvas canvas;
        image.draw(canvas.cr());
        EXPECT_EQ(canvas.pixel(5, 5), 0xFFFF0000u);
        EXPECT_EQ(canvas.pixel(20, 20), rule == SVG_FILLRULE_EVENODD ? 0u : 0xFFFF0000u) << int(rule);
        EXPECT_EQ(cairo_get_fill_rule(canvas.cr()),
                  rule == SVG_FILLRULE_EVENODD ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    }
}

// ---- Paths -----------------------------------------------------------------------------------

// A single point adds only a move, and a close when the path is closed: with round caps the
// closed one strokes a dot, the open one nothing.
TEST(SVGImageDraw, SinglePointPathIsAMoveAndMaybeAClose)
{
    for (bool closed : {false, true}) {
        SVGImage image(svg_test::make_image(
            40, 40, {make_shape("dot", {make_path({{20, 20}}, closed)}, no_paint(), color_paint(RED), 10)}));
        Canvas canvas;
        cairo_set_line_cap(canvas.cr(), CAIRO_LINE_CAP_ROUND);
        image.draw(canvas.cr());
        EXPECT_EQ(canvas.pixel(20, 20), closed ? 0xFFFF0000u : 0u) << "closed " << closed;
    }
}

TEST(SVGImageDraw, ClosedFlagClosesWithAStraightLine)
{
    // Two sides of a triangle; closing draws the third with a straight line.
    for (bool closed : {false, true}) {
        SVGImage image(svg_test::make_image(
            40, 40,
            {make_shape("open", {make_path({{5, 5}, {15, 5}, {25, 5}, {35, 5}, {35, 15}, {35, 25}, {35, 35}}, closed)},
                        no_paint(), color_paint(RED), 2)}));
        Canvas canvas;
        image.draw(canvas.cr());
        EXPECT_EQ(canvas.pixel(20, 20), closed ? 0xFFFF0000u : 0u) << "on the diagonal, closed " << closed;
    }
}

TEST(SVGImageDraw, ChangedPointsShowInTheNextDrawing)
{
    SVGImage image(svg_test::make_image(40, 40, {make_shape("s", {make_rect_path(0, 0, 10, 10)}, color_paint(RED), no_paint())}));
    SVGShape shape = image.shapes().get();
    SVGPath path = shape.paths().get();
    for (int i = 0; i < path.npts(); i++) {
        float x = 0, y = 0;
        path.get_point(i, &x, &y);
        path.set_point(i, x + 20, y + 20);
    }
    shape.set_fill_color_ub(0, 0, 255, 255);
    Canvas canvas;
    image.draw(canvas.cr());
    EXPECT_EQ(canvas.pixel(5, 5), 0u);
    EXPECT_EQ(canvas.pixel(25, 25), 0xFF0000FFu);
}

// ---- Paints ----------------------------------------------------------------------------------

TEST(SVGImageDraw, OpacityScalesAlphaAndZeroStillSetsTheSource)
{
    svg_shape_t* shape = make_shape("s", {make_rect_path(0, 0, 40, 40)}, color_paint(0x80336699), no_paint());
    shape->opacity = 0;
    SVGImage image(svg_test::make_image(40, 40, {shape}));
    Canvas canvas;
    set_marker_state(canvas.cr());
    image.draw(canvas.cr());
    EXPECT_EQ(canvas.pixel(20, 20), 0u) << "fully transparent";
    expect_solid_source(canvas.cr(), {0x99 / 255.0, 0x66 / 255.0, 0x33 / 255.0, 0}, "opacity 0");

    image.shapes().get().set_opacity(0.5f);
    image.draw(canvas.cr());
    expect_solid_source(canvas.cr(), {0x99 / 255.0, 0x66 / 255.0, 0x33 / 255.0, 0x80 / 255.0 * 0.5}, "opacity 0.5");
}

TEST(SVGImageDraw, NoneOrUnknownOrMissingGradientPaintsTransparent)
{
    const float identity[6] = {1, 0, 0, 1, 0, 0};
    svg_shape_t* missing = make_shape("missing", {make_rect_path(0, 0, 20, 20)}, color_paint(RED), no_paint());
    missing->fill.type = SVG_PAINT_LINEAR_GRADIENT; // a gradient tag over a paint without one
    svg_shape_t* radial_missing = make_shape("radial", {make_rect_path(0, 0, 20, 20)}, color_paint(RED), no_paint());
    radial_missing->fill.type = SVG_PAINT_RADIAL_GRADIENT;
    svg_shape_t* unknown = make_shape("unknown", {make_rect_path(0, 0, 20, 20)}, color_paint(RED), no_paint());
    unknown->fill.type = 9;
    svg_shape_t* stroke_none = make_shape("stroke none", {make_rect_path(0, 0, 20, 20)}, no_paint(), color_paint(RED));
    stroke_none->stroke.type = SVG_PAINT_NONE;
    stroke_none->fill = gradient_paint(SVG_PAINT_LINEAR_GRADIENT, identity, SVG_SPREAD_PAD, {{RED, 0}});
    stroke_none->fill.type = SVG_PAINT_COLOR; // keeps its gradient, drawn with its colour
    stroke_none->fill.color = 0;
    for (svg_shape_t* shape : {missing, radial_missing, unknown, stroke_none}) {
        SVGImage image(svg_test::make_image(40, 40, {shape}));
        Canvas canvas;
        set_marker_state(canvas.cr());
        image.draw(canvas.cr());
        EXPECT_EQ(canvas.pixel(10, 10), 0u) << shape->id;
        expect_solid_source(canvas.cr(), {0, 0, 0, 0}, shape->id);
    }
}

TEST(SVGImageDraw, GradientPatternTakesStopsSpreadAndTransform)
{
    const float xform[6] = {0.5f, 0.25f, -0.125f, 2, 3, -4};
    struct {
        signed char type;
        char spread;
        cairo_pattern_type_t pattern_type;
        cairo_extend_t extend;
    } cases[] = {
        {SVG_PAINT_LINEAR_GRADIENT, SVG_SPREAD_PAD, CAIRO_PATTERN_TYPE_LINEAR, CAIRO_EXTEND_PAD},
        {SVG_PAINT_LINEAR_GRADIENT, SVG_SPREAD_REFLECT, CAIRO_PATTERN_TYPE_LINEAR, CAIRO_EXTEND_REFLECT},
        {SVG_PAINT_RADIAL_GRADIENT, SVG_SPREAD_REPEAT, CAIRO_PATTERN_TYPE_RADIAL, CAIRO_EXTEND_REPEAT},
        {SVG_PAINT_RADIAL_GRADIENT, 7, CAIRO_PATTERN_TYPE_RADIAL, CAIRO_EXTEND_PAD}, // cairo's default
        {SVG_PAINT_LINEAR_GRADIENT, 7, CAIRO_PATTERN_TYPE_LINEAR, CAIRO_EXTEND_PAD},
    };
    for (const auto& c : cases) {
        svg_paint_t fill = gradient_paint(c.type, xform, c.spread, {{0x80FF0000, 0.25f}, {0xFF00FF00, 0.75f}});
        svg_shape_t* shape = make_shape("g", {make_rect_path(0, 0, 40, 40)}, fill, no_paint());
        shape->opacity = 0.5f;
        SVGImage image(svg_test::make_image(40, 40, {shape}));
        Canvas canvas;
        image.draw(canvas.cr());

        cairo_pattern_t* pattern = cairo_get_source(canvas.cr());
        ASSERT_EQ(cairo_pattern_get_type(pattern), c.pattern_type);
        EXPECT_EQ(cairo_pattern_get_extend(pattern), c.extend) << int(c.spread);
        cairo_matrix_t m;
        cairo_pattern_get_matrix(pattern, &m);
        EXPECT_DOUBLE_EQ(m.xx, 0.5);
        EXPECT_DOUBLE_EQ(m.yx, 0.25);
        EXPECT_DOUBLE_EQ(m.xy, -0.125);
        EXPECT_DOUBLE_EQ(m.yy, 2);
        EXPECT_DOUBLE_EQ(m.x0, 3);
        EXPECT_DOUBLE_EQ(m.y0, -4);
        int count = 0;
        ASSERT_EQ(cairo_pattern_get_color_stop_count(pattern, &count), CAIRO_STATUS_SUCCESS);
        ASSERT_EQ(count, 2);
        double offset, r, g, b, a;
        cairo_pattern_get_color_stop_rgba(pattern, 0, &offset, &r, &g, &b, &a);
        EXPECT_DOUBLE_EQ(offset, 0.25);
        EXPECT_DOUBLE_EQ(b, 1);
        EXPECT_DOUBLE_EQ(a, 0x80 / 255.0 * 0.5) << "stop alpha times the shape's opacity";
        cairo_pattern_get_color_stop_rgba(pattern, 1, &offset, &r, &g, &b, &a);
        EXPECT_DOUBLE_EQ(offset, 0.75);
        EXPECT_DOUBLE_EQ(g, 1);
        EXPECT_DOUBLE_EQ(a, 0.5);
        if (c.type == SVG_PAINT_LINEAR_GRADIENT) {
            double x0, y0, x1, y1;
            cairo_pattern_get_linear_points(pattern, &x0, &y0, &x1, &y1);
            EXPECT_EQ(x0, 0);
            EXPECT_EQ(y0, 0);
            EXPECT_EQ(x1, 0);
            EXPECT_EQ(y1, 1);
        } else {
            double x0, y0, r0, x1, y1, r1;
            cairo_pattern_get_radial_circles(pattern, &x0, &y0, &r0, &x1, &y1, &r1);
            EXPECT_EQ(r0, 0);
            EXPECT_EQ(r1, 1);
            EXPECT_EQ(x0 + y0 + x1 + y1, 0);
        }
    }
}

// A vertical linear gradient over 40 pixels: the transform maps y = 0..40 onto 0..1.
TEST(SVGImageDraw, LinearGradientRunsAlongItsUnitSpace)
{
    const float xform[6] = {1, 0, 0, 1 / 40.0f, 0, 0};
    SVGImage image(svg_test::make_image(
        40, 40,
        {make_shape("g", {make_rect_path(0, 0, 40, 40)},
                    gradient_paint(SVG_PAINT_LINEAR_GRADIENT, xform, SVG_SPREAD_PAD, {{RED, 0}, {BLUE, 1}}), no_paint())}));
    Canvas canvas;
    image.draw(canvas.cr());
    uint32_t top = canvas.pixel(20, 0);
    uint32_t bottom = canvas.pixel(20, 39);
    EXPECT_GE((top >> 16) & 0xFF, 0xF0u) << "red at the top";
    EXPECT_LE(top & 0xFF, 0x10u);
    EXPECT_GE(bottom & 0xFF, 0xF0u) << "blue at the bottom";
    EXPECT_LE((bottom >> 16) & 0xFF, 0x10u);
    uint32_t middle = canvas.pixel(20, 20);
    EXPECT_NEAR(double((middle >> 16) & 0xFF), 0x7F, 8);
    EXPECT_NEAR(double(middle & 0xFF), 0x7F, 8);
}

TEST(SVGImageDraw, FocalPointIsDrawnAtTheCentre)
{
    const float xform[6] = {1 / 20.0f, 0, 0, 1 / 20.0f, -1, -1}; // centre (20, 20), radius 20
    std::vector<uint32_t> drawn[2];
    for (int i = 0; i < 2; i++) {
        svg_paint_t fill = gradient_paint(SVG_PAINT_RADIAL_GRADIENT, xform, SVG_SPREAD_PAD, {{RED, 0}, {BLUE, 1}});
        fill.gradient->fx = i == 0 ? 0 : 0.6f;
        fill.gradient->fy = i == 0 ? 0 : -0.3f;
        SVGImage image(svg_test::make_image(40, 40, {make_shape("g", {make_rect_path(0, 0, 40, 40)}, fill, no_paint())}));
        Canvas canvas;
        image.draw(canvas.cr());
        drawn[i] = canvas.pixels();
    }
    EXPECT_EQ(drawn[0], drawn[1]);
    EXPECT_NE(drawn[0][0], 0u);
}

TEST(SVGImageDraw, EmptyGradientAndStrokeGradientDrawWithoutFault)
{
    const float identity[6] = {1, 0, 0, 1, 0, 0};
    svg_paint_t stroke = gradient_paint(SVG_PAINT_RADIAL_GRADIENT, identity, SVG_SPREAD_REFLECT, {});
    SVGImage image(svg_test::make_image(40, 40, {make_shape("g", {make_rect_path(5, 5, 35, 35)}, no_paint(), stroke, 2)}));
    Canvas canvas;
    image.draw(canvas.cr());
    EXPECT_EQ(cairo_status(canvas.cr()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_pattern_get_type(cairo_get_source(canvas.cr())), CAIRO_PATTERN_TYPE_RADIAL);
    EXPECT_EQ(cairo_get_line_width(canvas.cr()), 2);
}

// ---- Loading ---------------------------------------------------------------------------------

TEST(SVGImageShapes, IteratorWalksTheShapesInOrder)
{
    SVGImage image(svg_test::make_image(12.5f, 7.25f,
                                        {make_shape("a", {}, no_paint(), no_paint()), make_shape("b", {}, no_paint(), no_paint())}));
    EXPECT_EQ(image.width(), 12.5f);
    EXPECT_EQ(image.height(), 7.25f);
    std::vector<std::string> ids;
    SVGImage::shape_iterator it = image.shapes();
    for (; it.is_valid(); it.advance()) {
        ids.push_back(it.get().id());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
    it.advance();
    EXPECT_FALSE(it.is_valid());
}

// The archived bytes carry no terminator: loading reads exactly the file's bytes (a heap block
// of exactly that size, so that reading one byte past it is caught) and leaves them unchanged.
TEST(SVGImageLoad, ReadsExactlyTheArchivedBytes)
{
    const std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1in\" height=\"2in\">"
                             "<rect id=\"r\" width=\"10\" height=\"10\"/></svg>";
    std::vector<char> bytes(text.begin(), text.end());
    std::unique_ptr<char[]> exact(new char[bytes.size()]);
    memcpy(exact.get(), bytes.data(), bytes.size());
    VFS::FileView file("art.svg", exact.get(), bytes.size());

    struct {
        const char* units;
        int dpi;
        float width;
    } cases[] = {{nullptr, 96, 96}, {"px", 96, 96}, {"px", 150, 150}, {"in", 96, 1}, {"pt", 300, 72}};
    for (const auto& c : cases) {
        std::unique_ptr<SVGImage> image(SVGImage::load_from_file(file, c.units, c.dpi));
        ASSERT_NE(image, nullptr);
        EXPECT_FLOAT_EQ(image->width(), c.width) << (c.units ? c.units : "no units") << " at " << c.dpi;
        EXPECT_FLOAT_EQ(image->height(), 2 * c.width);
        ASSERT_TRUE(image->shapes().is_valid());
        EXPECT_STREQ(image->shapes().get().id(), "r");
    }
    EXPECT_EQ(memcmp(exact.get(), bytes.data(), bytes.size()), 0) << "the file's bytes are unchanged";
}

// A file saved in another encoding than UTF-8, or with a zero byte in it, fails with a log
// line that says so, not with the XML parser's view of the bytes before the first zero. A
// UTF-8 byte-order mark is fine.
TEST(SVGImageLoad, FilesThatAreNotUtf8TextSayWhy)
{
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"><rect width=\"4\" "
                            "height=\"4\"/></svg>";
    std::string utf16 = "\xff\xfe";
    for (char c : svg) {
        utf16 += std::string(1, c) + '\0';
    }
    std::string with_zero = svg;
    with_zero.insert(svg.find("<rect"), 1, '\0');
    const struct {
        const char* name;
        std::string bytes;
        const char* logged; // null: loads
    } cases[] = {
        {"UTF-16", utf16, "[ERR] SVG art.svg: the file is UTF-16; save it as UTF-8\n"},
        {"zero byte", with_zero, "[ERR] SVG art.svg: a zero byte at byte 62 (line 1)\n"},
        {"UTF-8 with a byte-order mark", "\xef\xbb\xbf" + svg, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<char[]> exact(new char[c.bytes.size()]);
        memcpy(exact.get(), c.bytes.data(), c.bytes.size());
        VFS::FileView file("art.svg", exact.get(), c.bytes.size());
        LogCapture capture(LOG_INFO);
        std::unique_ptr<SVGImage> image(SVGImage::load_from_file(file, "px", 96));
        std::string logged = capture.take();
        if (!c.logged) {
            EXPECT_NE(image, nullptr);
            EXPECT_EQ(logged, "");
            continue;
        }
        EXPECT_EQ(image, nullptr);
        EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    }
}

TEST(SVGImageLoad, RefusesWhatIsNotAnSvgDocument)
{
    for (std::string text : {std::string(""), std::string("<svg"), std::string("<html/>"), std::string("not xml at all"),
                             std::string("<svg xmlns=\"http://www.w3.org/2000/svg\">\0</svg>", 40)}) {
        std::unique_ptr<char[]> exact(new char[text.size() + 1]);
        memcpy(exact.get(), text.data(), text.size());
        VFS::FileView file("bad.svg", exact.get(), text.size());
        std::unique_ptr<SVGImage> image(SVGImage::load_from_file(file, "px", 96));
        EXPECT_EQ(image, nullptr) << text;
    }
}

// ---- Images read in full ------------------------------------------------------------------

std::unique_ptr<SVGImage> load_text(const std::string& body, bool full, const char* size = "width=\"40\" height=\"40\"")
{
    std::string text = std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" ") + size + ">" + body + "</svg>";
    VFS::FileView file("t.svg", text.data(), text.size());
    return std::unique_ptr<SVGImage>(SVGImage::load_from_file(file, "px", 96, full));
}

unsigned alpha_at(const Canvas& canvas, int x, int y)
{
    return canvas.pixel(x, y) >> 24;
}

// Stroke styles come from the file in the full reading and from the context by default (a
// fresh context: butt caps, miter joins with limit 10, no dashes). Each case probes one pixel,
// worked out from the geometry: painted means alpha of at least 0xC0, empty at most 0x40.
TEST(SVGImageFull, StrokeStylesComeFromTheFile)
{
    const char* const LINE = "<path d=\"M0 10 H40\" stroke=\"red\" stroke-width=\"4\" ";
    const char* const SHORT = "<path d=\"M10 20 H30\" stroke=\"red\" stroke-width=\"6\" ";
    // The V's outer miter tip is 3 / sin(36.87 deg) = 5 above its vertex (20, 10); the bevel
    // edge lies at y = 8.2, and the miter ratio is 1 / 0.6 = 1.67.
    const char* const VEE = "<path d=\"M5 30 L20 10 L35 30\" fill=\"none\" stroke=\"red\" stroke-width=\"6\" ";
    const struct {
        const char* name;
        std::string element;
        int x, y;
        bool painted_full;
        bool painted_default;
    } cases[] = {
        {"dash", std::string(LINE) + "stroke-dasharray=\"10 10\"/>", 14, 10, false, true},
        {"dash on", std::string(LINE) + "stroke-dasharray=\"10 10\"/>", 4, 10, true, true},
        {"dash offset", std::string(LINE) + "stroke-dasharray=\"10 10\" stroke-dashoffset=\"5\"/>", 8, 10, false, true},
        {"dash offset on", std::string(LINE) + "stroke-dasharray=\"10 10\" stroke-dashoffset=\"5\"/>", 16, 10, true,
         true},
        {"odd dash list repeats", std::string(LINE) + "stroke-dasharray=\"5\"/>", 6, 10, false, true},
        {"square cap", std::string(SHORT) + "stroke-linecap=\"square\"/>", 7, 17, true, false},
        {"round cap", std::string(SHORT) + "stroke-linecap=\"round\"/>", 8, 20, true, false},
        {"round cap corner", std::string(SHORT) + "stroke-linecap=\"round\"/>", 7, 17, false, false},
        {"miter join", std::string(VEE) + "stroke-linejoin=\"miter\"/>", 20, 6, true, true},
        {"bevel join", std::string(VEE) + "stroke-linejoin=\"bevel\"/>", 20, 6, false, true},
        {"round join", std::string(VEE) + "stroke-linejoin=\"round\"/>", 20, 6, false, true},
        {"miter limit below the ratio", std::string(VEE) + "stroke-miterlimit=\"1.5\"/>", 20, 6, false, true},
        {"miter limit above the ratio", std::string(VEE) + "stroke-miterlimit=\"1.8\"/>", 20, 6, true, true},
    };
    for (const auto& c : cases) {
        for (bool full : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (full ? " (full)" : " (default)"));
            std::unique_ptr<SVGImage> image = load_text(c.element, full);
            ASSERT_NE(image, nullptr);
            Canvas canvas;
            image->draw(canvas.cr());
            bool painted = full ? c.painted_full : c.painted_default;
            if (painted) {
                EXPECT_GE(alpha_at(canvas, c.x, c.y), 0xC0u);
            } else {
                EXPECT_LE(alpha_at(canvas, c.x, c.y), 0x40u);
            }
        }
    }
}

// The full reading sets the stroke style per shape but hands the context back as it was, and
// a path the caller left is not painted with the drawing.
TEST(SVGImageFull, LeavesTheContextAsItWas)
{
    std::unique_ptr<SVGImage> image = load_text(
        "<rect width=\"10\" height=\"10\" fill=\"blue\" stroke=\"red\" stroke-dasharray=\"1 2\" "
        "stroke-linecap=\"square\" stroke-linejoin=\"miter\" stroke-miterlimit=\"2\" stroke-width=\"3\"/>",
        true);
    ASSERT_NE(image, nullptr);
    Canvas canvas;
    set_marker_state(canvas.cr());
    cairo_set_miter_limit(canvas.cr(), 6);
    cairo_rectangle(canvas.cr(), 30, 30, 5, 5);
    image->draw(canvas.cr());
    EXPECT_EQ(cairo_get_miter_limit(canvas.cr()), 6);
    double dashes[2];
    double offset;
    cairo_get_dash(canvas.cr(), dashes, &offset);
    EXPECT_EQ(dashes[0], 3);
    EXPECT_EQ(offset, 0.5);
    EXPECT_EQ(alpha_at(canvas, 32, 32), 0u) << "the caller's path is not painted";
    cairo_new_path(canvas.cr());
    expect_marker_state(canvas.cr(), "after a full drawing");
}

// Dash lists that cairo refuses or that would take it minutes come out solid, and the context
// stays usable.
TEST(SVGImageFull, HostileDashesDrawSolid)
{
    const struct {
        const char* name;
        const char* dashes;
        const char* path;
    } cases[] = {
        {"all zero", "0 0", "M0 10 H40"},
        {"negative", "-5 5", "M0 10 H40"},
        {"zero gap", "5 0", "M0 10 H40"},
        {"more than the record holds", "1 1 1 1 1 1 1 1 1 1 1 1", "M0 10 H40"},
        {"lengths that vanish as floats", "1e-50 1e-50", "M0 10 H40"},
        {"more dashes along the outline than drawn", "0.5 0.5", nullptr},
    };
    // 6000 times across the canvas, each subpath dashed alike from its start: 240000 units of
    // outline, 480000 dashes.
    std::string long_outline;
    for (int i = 0; i < 6000; i++) {
        long_outline += "M0 10 H40 ";
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SVGImage> image =
            load_text(std::string("<path d=\"") + (c.path ? c.path : long_outline.c_str()) +
                          "\" stroke=\"red\" stroke-width=\"4\" stroke-dasharray=\"" + c.dashes + "\"/>",
                      true);
        ASSERT_NE(image, nullptr);
        Canvas canvas;
        image->draw(canvas.cr());
        EXPECT_EQ(cairo_status(canvas.cr()), CAIRO_STATUS_SUCCESS);
        for (int x : {1, 5, 11, 15, 21, 25, 31, 35}) {
            EXPECT_GE(alpha_at(canvas, x, 10), 0xC0u) << "x = " << x;
        }
    }
}

// Hidden content: neither reading draws it; only the full one also keeps it from clicks.
TEST(SVGImageFull, HiddenContentIsNeitherDrawnNorHit)
{
    const std::string body = "<g style=\"display:none\"><rect id=\"layer\" width=\"20\" height=\"20\"/></g>"
                             "<rect id=\"ghost\" x=\"20\" width=\"20\" height=\"20\" visibility=\"hidden\"/>"
                             "<g visibility=\"hidden\"><rect id=\"shown\" y=\"20\" width=\"20\" height=\"20\" "
                             "visibility=\"visible\"/></g>";
    const struct {
        const char* id;
        float x, y;
        bool visible;
    } shapes[] = {{"layer", 10, 10, false}, {"ghost", 30, 10, false}, {"shown", 10, 30, true}};
    for (bool full : {true, false}) {
        SCOPED_TRACE(full ? "full" : "default");
        std::unique_ptr<SVGImage> image = load_text(body, full);
        ASSERT_NE(image, nullptr);
        Canvas canvas;
        image->draw(canvas.cr());
        SVGImage::shape_iterator it = image->shapes();
        for (const auto& expected : shapes) {
            ASSERT_TRUE(it.is_valid());
            SVGShape shape = it.get();
            EXPECT_STREQ(shape.id(), expected.id);
            EXPECT_EQ(shape.get_visible(), expected.visible) << expected.id;
            EXPECT_EQ(alpha_at(canvas, static_cast<int>(expected.x), static_cast<int>(expected.y)) != 0,
                      expected.visible)
                << expected.id;
            // By default every outline is hit, hidden or not; in full only what is shown.
            EXPECT_EQ(shape.hit_test(expected.x, expected.y), expected.visible || !full) << expected.id;
            it.advance();
        }
    }
}

// One warning line per file names what is not drawn, with counts; the default reading adds
// what the full one would draw. A file with nothing of the kind logs nothing.
TEST(SVGImageFull, NotDrawnContentIsNamedOnceAtLoad)
{
    const std::string body = "<defs><filter id=\"f\"/><mask id=\"m\"/></defs>"
                             "<g filter=\"url(#f)\"><rect width=\"5\" height=\"5\" style=\"mask:url(#m)\"/>"
                             "<rect width=\"5\" height=\"5\" filter=\"url(#f)\"/></g>"
                             "<text x=\"1\" y=\"1\">label<textPath href=\"#p\">along</textPath></text>"
                             "<foreignObject width=\"5\" height=\"5\"/>"
                             "<rect width=\"5\" height=\"5\"><animate attributeName=\"x\" to=\"5\"/></rect>"
                             "<path d=\"M0 0 H9\" stroke=\"red\" stroke-dasharray=\"1\"/>"
                             "<path d=\"M0 0 H9\" stroke=\"none\" stroke-dasharray=\"1\"/>";
    const std::string MARKED = "<defs><marker id=\"m\"/></defs><line x2=\"9\" marker-end=\"url(#m)\"/>"
                               "<line x2=\"9\" marker-end=\"url(#m)\" marker-start=\"none\"/>"
                               "<rect width=\"5\" height=\"5\" style=\"marker:url(#m)\"/>"
                               "<line x2=\"9\" marker=\"url(#m)\"/>";
    const struct {
        bool full;
        std::string body;
        const char* line;
    } cases[] = {
        {true, body, "[WRN] t.svg: not drawn: 2 filter, 1 mask, 1 text on a path, 1 foreignObject, 1 animation\n"},
        {false, body, "[WRN] t.svg: not drawn: 2 filter, 1 mask, 1 text, 1 text on a path, 1 foreignObject, "
                      "1 animation, 1 dashed stroke (full mode would add: 1 text, 1 dashed stroke)\n"},
        {false, "<path d=\"M0 0 H9\" stroke=\"red\" style=\"stroke-dasharray:2 1\"/>",
         "[WRN] t.svg: not drawn: 1 dashed stroke (full mode would add: 1 dashed stroke)\n"},
        {true, "<path d=\"M0 0 H9\" stroke=\"red\" style=\"stroke-dasharray:2 1\"/>", ""},
        {false, "<rect width=\"5\" height=\"5\" filter=\"none\" mask=\"none\"/>", ""},
        // Markers are full mode's; they are drawn on paths, lines, polylines and polygons only,
        // and the shorthand is no attribute.
        {false, MARKED, "[WRN] t.svg: not drawn: 2 marker (full mode would add: 2 marker)\n"},
        {true, MARKED, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body + (c.full ? " (full)" : " (default)"));
        LogCapture capture(LOG_INFO);
        std::unique_ptr<SVGImage> image = load_text(c.body, c.full);
        std::string logged = capture.take();
        ASSERT_NE(image, nullptr);
        size_t tag = logged.find("[WRN]");
        EXPECT_EQ(tag == std::string::npos ? "" : logged.substr(tag), c.line);
    }
}


// Texts: runs, spacing, positions and anchors, measured through the text layouts.
TEST(SVGImageText, RunsKeepTheWordsInOrder)
{
    std::unique_ptr<SVGImage> image =
        load_text("<text id=\"t\" x=\"10\" y=\"40\" font-size=\"30\">  Hello \n  <tspan font-weight=\"bold\">world"
                  "</tspan>  </text>",
                  true, "width=\"200\" height=\"100\"");
    ASSERT_NE(image, nullptr);
    SVGImage::text_iterator it = image->texts();
    ASSERT_TRUE(it.is_valid());
    SVGText text = it.get();
    std::string words;
    for (int i = 0; i < text.run_count(); i++) {
        size_t length;
        const char* run = text.run_text(i, &length);
        words += std::string(run, length) + "|";
    }
    EXPECT_EQ(words, "Hello |world|");
    float box[4];
    ASSERT_TRUE(text.get_bounds(&box[0], &box[1], &box[2], &box[3]));
    EXPECT_GT(box[0], 10);
    EXPECT_LT(box[3], 41);
}


// Hostile texts load, bounded, with a warning line that says what was left out.
TEST(SVGImageText, HostileTextsAreBoundedWithAWarning)
{
    const std::string megabytes(5 << 20, 'a');
    const struct {
        const char* name;
        std::string body;
        const char* warning;
        size_t first_run_bytes;
    } cases[] = {
        {"five megabytes of text", "<text y=\"20\">" + megabytes + "</text>",
         "[WRN] t.svg: more than 4194304 bytes of text; the rest is not drawn\n", 0},
        {"a run longer than one layout", "<text y=\"20\">" + std::string(70000, 'b') + "</text>", nullptr, 65536},
        {"a giant font", "<text y=\"20\" font-size=\"1e7\">big</text>",
         "[WRN] t.svg: a font is larger than 10000 units; its text is not drawn\n", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture(LOG_INFO);
        std::unique_ptr<SVGImage> image = load_text(c.body, true);
        std::string logged = capture.take();
        ASSERT_NE(image, nullptr);
        if (c.warning) {
            EXPECT_NE(logged.find(c.warning), std::string::npos) << logged;
        }
        SVGImage::text_iterator it = image->texts();
        ASSERT_TRUE(it.is_valid());
        size_t length;
        it.get().run_text(0, &length);
        if (c.first_run_bytes == 0) {
            EXPECT_EQ(length, 0u) << "the text beyond the limit is dropped whole";
            continue;
        }
        EXPECT_EQ(length, c.first_run_bytes);
        Canvas canvas;
        image->draw(canvas.cr());
        EXPECT_EQ(cairo_status(canvas.cr()), CAIRO_STATUS_SUCCESS);
        if (std::string(c.name) == "a giant font") {
            EXPECT_EQ(canvas.pixels(), std::vector<uint32_t>(40 * 40, 0)) << "not drawn";
        }
    }
}


// Translucent content is laid on as a whole in the full reading. Each probe gives the
// premultiplied bytes a, r, g, b worked out by hand for both readings.
// - A rect with a half-opaque blue fill under a red stroke 10 wide, opacity 0.5: where the
//   stroke covers the fill the full reading shows red at half alpha (0x80 red); the plain
//   drawing lays the stroke over the fill (alpha 0.5 + 0.5 * 0.5 = 0.75, blue 0.25 left).
// - Two opaque squares in a group of opacity 0.5, overlapping at (15, 15): the full reading
//   shows the blue one on top at half alpha; the plain drawing gives each square the group's
//   opacity (alpha 0.75, red 0.25, blue 0.5).
TEST(SVGImageFull, TranslucentContentIsComposedAsAWhole)
{
    struct probe_t {
        int x, y;
        unsigned full[4];
        unsigned plain[4];
    };
    const struct {
        const char* name;
        std::string body;
        std::vector<probe_t> probes;
    } cases[] = {
        {"fill and stroke",
         "<rect x=\"5\" y=\"5\" width=\"30\" height=\"30\" fill=\"blue\" stroke=\"red\" stroke-width=\"10\" "
         "opacity=\"0.5\"/>",
         {{7, 20, {0x80, 0x80, 0, 0}, {0xBF, 0x80, 0, 0x40}},
          {20, 20, {0x80, 0, 0, 0x80}, {0x80, 0, 0, 0x80}},
          {1, 20, {0x80, 0x80, 0, 0}, {0x80, 0x80, 0, 0}}}},
        {"group opacity",
         "<g opacity=\"0.5\"><rect width=\"20\" height=\"20\" fill=\"red\"/>"
         "<rect x=\"10\" y=\"10\" width=\"20\" height=\"20\" fill=\"blue\"/></g>"
         "<rect x=\"30\" y=\"30\" width=\"10\" height=\"10\" fill=\"lime\"/>",
         {{15, 15, {0x80, 0, 0, 0x80}, {0xBF, 0x40, 0, 0x80}},
          {5, 5, {0x80, 0x80, 0, 0}, {0x80, 0x80, 0, 0}},
          {35, 35, {0xFF, 0, 0xFF, 0}, {0xFF, 0, 0xFF, 0}}}},
    };
    for (const auto& c : cases) {
        for (bool full : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (full ? " (full)" : " (default)"));
            std::unique_ptr<SVGImage> image = load_text(c.body, full);
            ASSERT_NE(image, nullptr);
            Canvas canvas;
            image->draw(canvas.cr());
            for (const probe_t& probe : c.probes) {
                const unsigned* want = full ? probe.full : probe.plain;
                uint32_t pixel = canvas.pixel(probe.x, probe.y);
                const unsigned got[4] = {pixel >> 24, (pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF};
                for (int i = 0; i < 4; i++) {
                    EXPECT_NEAR(static_cast<int>(got[i]), static_cast<int>(want[i]), 2)
                        << "at " << probe.x << ", " << probe.y << ", channel " << i;
                }
            }
        }
    }
}

// Clip paths: the full reading draws only what the clip leaves and hits only there; the plain
// drawing draws and hits the whole square (0..40 wide, red). Each case leaves x 0..20 (or
// 20..40) of it.
TEST(SVGImageFull, ClipPathsNarrowDrawingAndHits)
{
    const std::string square = "<rect width=\"40\" height=\"40\" fill=\"red\" ";
    const struct {
        const char* name;
        std::string body;
        int inside_x, outside_x;
    } cases[] = {
        {"user space", "<clipPath id=\"c\"><rect width=\"20\" height=\"40\"/></clipPath>" + square + "clip-path=\"url(#c)\"/>",
         10, 30},
        {"on a group", "<clipPath id=\"c\"><rect width=\"20\" height=\"40\"/></clipPath><g style=\"clip-path:url(#c)\">" +
                           square + "/></g>",
         10, 30},
        {"bounding box units", "<clipPath id=\"c\" clipPathUnits=\"objectBoundingBox\"><rect width=\"0.5\" height=\"1\"/>"
                               "</clipPath>" + square + "clip-path=\"url(#c)\"/>",
         10, 30},
        {"transformed clip", "<clipPath id=\"c\" transform=\"translate(20 0)\"><rect width=\"20\" height=\"40\"/>"
                             "</clipPath>" + square + "clip-path=\"url(#c)\"/>",
         30, 10},
        {"shape moved under its clip", "<clipPath id=\"c\"><rect width=\"20\" height=\"40\"/></clipPath>"
                                       "<g transform=\"translate(20 0)\"><rect x=\"-20\" width=\"40\" height=\"40\" "
                                       "fill=\"red\" clip-path=\"url(#c)\"/></g>",
         30, 10},
    };
    for (const auto& c : cases) {
        for (bool full : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (full ? " (full)" : " (default)"));
            std::unique_ptr<SVGImage> image = load_text(c.body, full);
            ASSERT_NE(image, nullptr);
            Canvas canvas;
            image->draw(canvas.cr());
            EXPECT_EQ(canvas.pixel(c.inside_x, 20), 0xFFFF0000u);
            EXPECT_EQ(canvas.pixel(c.outside_x, 20), full ? 0u : 0xFFFF0000u);
            SVGShape shape = image->shapes().get();
            EXPECT_TRUE(shape.hit_test(static_cast<float>(c.inside_x), 20));
            EXPECT_EQ(shape.hit_test(static_cast<float>(c.outside_x), 20), !full);
        }
    }
}

// ---- Markers ---------------------------------------------------------------------------------

const unsigned int OPAQUE_BLUE = 0xFF0000FFu;  // premultiplied ARGB words of the canvas
const unsigned int OPAQUE_RED = 0xFFFF0000u;

// A marker whose content fills its viewport (4 x 2 units unless said) with blue.
std::string bar_marker(const std::string& id, const std::string& attributes, const std::string& content = "")
{
    return "<marker id=\"" + id + "\" " + attributes + ">" +
           (content.empty() ? std::string("<rect width=\"4\" height=\"2\" fill=\"blue\"/>") : content) + "</marker>";
}

// Each case places one marker on a red line 2 wide from (20, 5) down to (20, 25), and probes
// pixels worked out by hand. The bar marker's viewport is 4 x 2 with its reference point at
// (0, 1): scaled by the stroke width it becomes 8 x 4, and turned to point down the line
// (orient auto, 90 degrees) it covers x 18..22, y 25..33 at the end.
TEST(SVGImageMarkers, PlacedTurnedAndScaledByHand)
{
    const std::string BAR = "markerWidth=\"4\" markerHeight=\"2\" refX=\"0\" refY=\"1\" ";
    const std::string BIG = "<rect x=\"-10\" y=\"-10\" width=\"24\" height=\"22\" fill=\"blue\"/>";
    struct probe_t {
        int x, y;
        uint32_t pixel;
    };
    const struct {
        const char* name;
        std::string marker;
        const char* use;
        std::vector<probe_t> probes;
    } cases[] = {
        {"orient auto at the end", bar_marker("m", BAR + "orient=\"auto\""), "marker-end",
         {{20, 30, OPAQUE_BLUE}, {20, 32, OPAQUE_BLUE}, {20, 34, 0}, {27, 25, 0}}},
        // Not turned: along x from the vertex, x 20..28, y 23..27.
        {"no orient", bar_marker("m", BAR), "marker-end", {{27, 25, OPAQUE_BLUE}, {20, 30, 0}}},
        // At the start, turned back up the line: y -3..5 above the start.
        {"auto-start-reverse at the start", bar_marker("m", BAR + "orient=\"auto-start-reverse\""), "marker-start",
         {{20, 1, OPAQUE_BLUE}, {20, 9, OPAQUE_RED}}},
        {"auto at the start", bar_marker("m", BAR + "orient=\"auto\""), "marker-start",
         {{20, 9, OPAQUE_BLUE}, {20, 1, 0}}},
        // Half a turn: x 12..20, y 23..27.
        {"a fixed angle", bar_marker("m", BAR + "orient=\"180deg\""), "marker-end",
         {{13, 25, OPAQUE_BLUE}, {20, 30, 0}, {27, 25, 0}}},
        {"a fixed angle in turns", bar_marker("m", BAR + "orient=\"0.5turn\""), "marker-end", {{13, 25, OPAQUE_BLUE}}},
        // Not scaled by the stroke: x 19..21, y 25..29.
        {"user space units", bar_marker("m", BAR + "orient=\"auto\" markerUnits=\"userSpaceOnUse\""), "marker-end",
         {{20, 27, OPAQUE_BLUE}, {20, 30, 0}}},
        // The viewBox 2 x 1 fits the 4 x 2 viewport at scale 2: the 1 x 1 square fills its left
        // half, the reference point (0, 0.5) of the viewBox is (0, 1) of the viewport; so
        // x 18..22, y 25..29.
        {"viewBox", bar_marker("m", "markerWidth=\"4\" markerHeight=\"2\" refY=\"0.5\" orient=\"auto\" "
                                    "viewBox=\"0 0 2 1\"",
                               "<rect width=\"1\" height=\"1\" fill=\"blue\"/>"),
         "marker-end", {{20, 28, OPAQUE_BLUE}, {20, 30, 0}}},
        // Content beyond the viewport is cut away unless overflow shows it.
        {"content clipped to the viewport", bar_marker("m", BAR + "orient=\"auto\"", BIG), "marker-end",
         {{20, 30, OPAQUE_BLUE}, {30, 30, 0}, {10, 36, 0}}},
        {"overflow visible", bar_marker("m", BAR + "orient=\"auto\" style=\"overflow:visible\"", BIG), "marker-end",
         {{20, 30, OPAQUE_BLUE}, {30, 30, OPAQUE_BLUE}, {10, 36, OPAQUE_BLUE}}},
        {"a marker of zero size", bar_marker("m", "markerWidth=\"0\" markerHeight=\"2\" orient=\"auto\""), "marker-end",
         {{20, 30, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SVGImage> image =
            load_text("<defs>" + c.marker + "</defs><line x1=\"20\" y1=\"5\" x2=\"20\" y2=\"25\" stroke=\"red\" "
                      "stroke-width=\"2\" " + c.use + "=\"url(#m)\"/>",
                      true);
        ASSERT_NE(image, nullptr);
        Canvas canvas;
        image->draw(canvas.cr());
        for (const probe_t& probe : c.probes) {
            EXPECT_EQ(canvas.pixel(probe.x, probe.y), probe.pixel) << "at " << probe.x << ", " << probe.y;
        }
    }
}

// Mid markers sit on every vertex between the first and the last, turned along the bisector
// of the directions in and out; a shape without fill and stroke still shows its markers. The
// bar is 8 x 2 with its reference point in its middle (user space units).
TEST(SVGImageMarkers, MidMarkersOnThePolylineVertices)
{
    const std::string marker = bar_marker("m", "markerWidth=\"8\" markerHeight=\"2\" refX=\"4\" refY=\"1\" "
                                                "markerUnits=\"userSpaceOnUse\" orient=\"auto\"",
                                          "<rect width=\"8\" height=\"2\" fill=\"blue\"/>");
    const struct {
        const char* name;
        const char* points;
        std::vector<std::pair<int, int>> blue;
        std::vector<std::pair<int, int>> empty;
    } cases[] = {
        // In along (1, -1), out along (1, 1): the bisector is along x, x 16..24, y 4..6.
        {"a peak", "5,20 20,5 35,20", {{17, 5}, {23, 5}}, {{20, 8}, {6, 19}, {34, 19}}},
        // Straight on at x = 15 and 25: x 11..19 and 21..29, y 29..31; none at the ends.
        {"a straight run", "5,30 15,30 25,30 35,30", {{12, 30}, {18, 30}, {22, 30}, {28, 30}}, {{6, 30}, {34, 30}}},
        // Down then right at (10, 20): bisector 45 degrees, the bar from (7.2, 17.2) to (12.8, 22.8).
        {"a corner", "10,5 10,20 30,20", {{8, 18}, {11, 21}}, {{13, 18}, {7, 21}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SVGImage> image =
            load_text("<defs>" + marker + "</defs><polyline points=\"" + c.points +
                          "\" fill=\"none\" stroke=\"none\" marker-mid=\"url(#m)\"/>",
                      true);
        ASSERT_NE(image, nullptr);
        Canvas canvas;
        image->draw(canvas.cr());
        for (const auto& p : c.blue) {
            EXPECT_EQ(canvas.pixel(p.first, p.second), OPAQUE_BLUE) << "at " << p.first << ", " << p.second;
        }
        for (const auto& p : c.empty) {
            EXPECT_EQ(canvas.pixel(p.first, p.second), 0u) << "at " << p.first << ", " << p.second;
        }
    }
}

// Markers are drawing only: no shapes of their own, never hit; they follow the shape's
// points and paints at every drawing, and take context-fill and context-stroke from it.
TEST(SVGImageMarkers, FollowTheShapeAndAreNotShapes)
{
    std::unique_ptr<SVGImage> image = load_text(
        "<defs>" +
            bar_marker("m", "markerWidth=\"4\" markerHeight=\"4\" refX=\"2\" refY=\"2\" markerUnits=\"userSpaceOnUse\"",
                       "<rect width=\"4\" height=\"2\" fill=\"context-stroke\"/>"
                       "<rect y=\"2\" width=\"4\" height=\"2\" fill=\"context-fill\"/>") +
            "</defs><path d=\"M5 5 L30 5 L30 30 Z\" fill=\"lime\" stroke=\"blue\" marker-start=\"url(#m)\"/>",
        true);
    ASSERT_NE(image, nullptr);
    Canvas canvas;
    image->draw(canvas.cr());
    // Centred on (5, 5): the stroke's blue above, the fill's lime below.
    EXPECT_EQ(canvas.pixel(4, 3), OPAQUE_BLUE);
    EXPECT_EQ(canvas.pixel(3, 6), 0xFF00FF00u);

    int shapes = 0;
    for (SVGImage::shape_iterator it = image->shapes(); it.is_valid(); it.advance()) {
        shapes++;
    }
    EXPECT_EQ(shapes, 1) << "the marker's content is not a shape of the image";
    SVGShape shape = image->shapes().get();
    EXPECT_FALSE(shape.hit_test(3.5f, 6.5f)) << "the marker is not hit";

    // The start moved by a script: the marker goes with it, in the paints set since.
    SVGPath path = shape.paths().get();
    path.set_point(0, 20, 30);
    shape.set_stroke_color_ub(255, 0, 0, 255);
    Canvas moved;
    image->draw(moved.cr());
    EXPECT_EQ(moved.pixel(19, 28), OPAQUE_RED);
    EXPECT_EQ(moved.pixel(3, 6), 0u);
}

// A translucent shape is laid on once with its markers. The marker at the start of the red
// line (opacity 0.5) covers x 18..22, y 5..13 over the stroke: composed, (20, 9) shows only
// the blue of the marker at half alpha; laid on one by one, blue over red (alpha 0.75).
TEST(SVGImageMarkers, TranslucentShapeIsComposedWithItsMarkers)
{
    std::unique_ptr<SVGImage> image = load_text(
        "<defs>" + bar_marker("m", "markerWidth=\"4\" markerHeight=\"2\" refY=\"1\" orient=\"auto\"") +
            "</defs><line x1=\"20\" y1=\"5\" x2=\"20\" y2=\"25\" stroke=\"red\" stroke-width=\"2\" "
            "fill=\"none\" opacity=\"0.5\" marker-start=\"url(#m)\"/>",
        true);
    ASSERT_NE(image, nullptr);
    Canvas canvas;
    image->draw(canvas.cr());
    uint32_t pixel = canvas.pixel(20, 9);
    EXPECT_NEAR(static_cast<int>(pixel >> 24), 0x80, 1);
    EXPECT_EQ((pixel >> 16) & 0xFF, 0u) << "no red under the marker";
    EXPECT_NEAR(static_cast<int>(pixel & 0xFF), 0x80, 1);
    EXPECT_NEAR(static_cast<int>(canvas.pixel(20, 20) >> 24), 0x80, 1) << "the line alone";
}

// Hostile markers load and draw bounded, each kind with one warning line.
TEST(SVGImageMarkers, HostileMarkersAreBoundedWithAWarning)
{
    // Mid markers of a long run along y = 20 px, 1 unit apart in a space a thousand times
    // smaller: each marker a 1 x 4 px bar on its vertex. Only the first 20000 are drawn, up
    // to x = 20 px.
    std::string run = "M0 20000";
    for (int i = 0; i < 30000; i++) {
        run += " h1";
    }
    const std::string tick = "<marker id=\"t\" markerWidth=\"1000\" markerHeight=\"4000\" refX=\"500\" "
                             "refY=\"2000\" markerUnits=\"userSpaceOnUse\"><rect width=\"1000\" height=\"4000\" "
                             "fill=\"blue\"/></marker>";
    // Marker content of 2998 points: 1333 instances fill the budget of points.
    std::string heavy_points;
    for (int i = 0; i < 1000; i++) {
        heavy_points += std::to_string(i % 4) + "," + std::to_string(i % 3) + " ";
    }
    std::string heavy_run = "M0 0";
    for (int i = 0; i < 1500; i++) {
        heavy_run += " h0.02";
    }
    const struct {
        const char* name;
        std::string body;
        const char* warning;
        std::vector<std::pair<int, int>> blue;
        std::vector<std::pair<int, int>> empty;
    } cases[] = {
        // The marker shows x 15..25, y 5..15; its own use at its content's end would show
        // x 25..35, y 10..20.
        {"a marker using itself",
         "<defs><marker id=\"m\" markerWidth=\"10\" markerHeight=\"10\" markerUnits=\"userSpaceOnUse\" "
         "overflow=\"visible\"><path d=\"M0 5 H10\" stroke=\"blue\" stroke-width=\"10\" marker-end=\"url(#m)\"/>"
         "</marker></defs><line x1=\"5\" y1=\"5\" x2=\"15\" y2=\"5\" stroke=\"red\" marker-end=\"url(#m)\"/>",
         "[WRN] t.svg: markers inside a marker are not drawn\n", {{20, 10}}, {{30, 15}}},
        {"references to nothing and to a gradient",
         "<defs><linearGradient id=\"g\"/></defs><line x1=\"5\" y1=\"5\" x2=\"30\" y2=\"5\" stroke=\"red\" "
         "stroke-width=\"2\" marker-start=\"url(#g)\" marker-end=\"url(#missing)\"/>",
         "[WRN] t.svg: 2 marker references name no marker element; they are not drawn\n", {}, {{32, 5}}},
        {"more instances than one image draws",
         "<defs>" + tick + "</defs><path transform=\"scale(0.001)\" fill=\"none\" stroke=\"none\" d=\"" + run +
             "\" marker-mid=\"url(#t)\"/>",
         "[WRN] t.svg: too many markers; 9999 of 29999 are not drawn\n", {{1, 21}, {10, 21}, {19, 21}},
         {{21, 21}, {30, 21}}},
        {"more content than one image draws",
         "<defs><marker id=\"h\" markerUnits=\"userSpaceOnUse\"><polyline points=\"" + heavy_points +
             "\"/></marker></defs><path fill=\"none\" stroke=\"none\" d=\"" + heavy_run + "\" marker-mid=\"url(#h)\"/>",
         "[WRN] t.svg: too many markers; 166 of 1499 are not drawn\n", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture(LOG_INFO);
        std::unique_ptr<SVGImage> image = load_text(c.body, true);
        std::string logged = capture.take();
        ASSERT_NE(image, nullptr);
        size_t tag = logged.find("[WRN]");
        EXPECT_EQ(tag == std::string::npos ? "" : logged.substr(tag), c.warning);
        Canvas canvas;
        image->draw(canvas.cr());
        EXPECT_EQ(cairo_status(canvas.cr()), CAIRO_STATUS_SUCCESS);
        for (const auto& p : c.blue) {
            EXPECT_EQ(canvas.pixel(p.first, p.second), OPAQUE_BLUE) << "at " << p.first << ", " << p.second;
        }
        for (const auto& p : c.empty) {
            EXPECT_EQ(canvas.pixel(p.first, p.second), 0u) << "at " << p.first << ", " << p.second;
        }
    }
}

// Clips made of clips: a clip-path on a clipPath or on its children, clip-rule, use of a shape
// and bounding-box units on a group. The clipped content is the 40 x 40 red square (or the
// group's squares); each case names points worked out from the outlines by hand that must be
// drawn and hit, and points that must be neither.
TEST(SVGImageFull, ClipsOfClipsRulesAndUnits)
{
    const std::string square = "<rect width=\"40\" height=\"40\" fill=\"red\" clip-path=\"url(#c)\"/>";
    // Outer square clockwise (in y-down space), inner square 10..30 clockwise too, or reversed.
    const std::string same_way = "M0 0 H40 V40 H0 Z M10 10 H30 V30 H10 Z";
    const std::string reversed = "M0 0 H40 V40 H0 Z M10 10 V30 H30 V10 Z";
    struct point_t {
        int x, y;
    };
    const struct {
        const char* name;
        std::string body;
        std::vector<point_t> inside, outside;
    } cases[] = {
        {"a clipPath narrowed by its own clip-path",
         "<clipPath id=\"b\"><rect width=\"40\" height=\"20\"/></clipPath>"
         "<clipPath id=\"c\" clip-path=\"url(#b)\"><rect width=\"30\" height=\"40\"/></clipPath>" + square,
         {{10, 10}}, {{10, 30}, {35, 10}}},
        {"a child of the clipPath narrowed by its clip-path",
         "<clipPath id=\"b\"><rect width=\"40\" height=\"20\"/></clipPath>"
         "<clipPath id=\"c\"><rect width=\"20\" height=\"40\"/>"
         "<rect x=\"20\" width=\"20\" height=\"40\" clip-path=\"url(#b)\"/></clipPath>" + square,
         {{10, 30}, {30, 10}}, {{30, 30}}},
        {"evenodd clip-rule", "<clipPath id=\"c\"><path clip-rule=\"evenodd\" d=\"" + same_way + "\"/></clipPath>" + square,
         {{5, 5}}, {{20, 20}}},
        {"nonzero clip-rule, inner outline the same way", "<clipPath id=\"c\"><path d=\"" + same_way + "\"/></clipPath>" + square,
         {{5, 5}, {20, 20}}, {}},
        {"nonzero clip-rule, inner outline reversed", "<clipPath id=\"c\"><path d=\"" + reversed + "\"/></clipPath>" + square,
         {{5, 5}}, {{20, 20}}},
        {"use of a shape", "<defs><rect id=\"r\" width=\"20\" height=\"40\"/></defs>"
                           "<clipPath id=\"c\"><use href=\"#r\" x=\"20\"/></clipPath>" + square,
         {{30, 20}}, {{10, 20}}},
        {"bounding-box units on a group",
         "<clipPath id=\"c\" clipPathUnits=\"objectBoundingBox\"><rect width=\"0.5\" height=\"1\"/></clipPath>"
         "<g clip-path=\"url(#c)\"><rect x=\"10\" y=\"10\" width=\"20\" height=\"20\" fill=\"red\"/></g>",
         {{15, 20}}, {{25, 20}}},
        {"bounding-box units in a rotated user space",
         // The rect's own box is 0..40 x 0..20; the clip's half of each, 0..20 x 0..10, lands
         // at x 10..20, y 0..20 of the image (the box of the image's outline would give 0..10).
         "<clipPath id=\"c\" clipPathUnits=\"objectBoundingBox\"><rect width=\"0.5\" height=\"0.5\"/></clipPath>"
         "<rect width=\"40\" height=\"20\" fill=\"red\" clip-path=\"url(#c)\" transform=\"translate(20 0) rotate(90)\"/>",
         {{15, 10}}, {{5, 10}, {15, 30}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SVGImage> image = load_text(c.body, true);
        ASSERT_NE(image, nullptr);
        Canvas canvas;
        image->draw(canvas.cr());
        SVGShape shape = image->shapes().get();
        for (const point_t& p : c.inside) {
            EXPECT_EQ(canvas.pixel(p.x, p.y), 0xFFFF0000u) << "at " << p.x << ", " << p.y;
            EXPECT_TRUE(shape.hit_test(p.x + 0.5f, p.y + 0.5f)) << "at " << p.x << ", " << p.y;
        }
        for (const point_t& p : c.outside) {
            EXPECT_EQ(canvas.pixel(p.x, p.y), 0u) << "at " << p.x << ", " << p.y;
            EXPECT_FALSE(shape.hit_test(p.x + 0.5f, p.y + 0.5f)) << "at " << p.x << ", " << p.y;
        }
    }
}

// A clip-path that leads back to a clipPath being built is dropped there: the rest of the clip
// applies, and one warning says so for the file however many shapes use it.
TEST(SVGImageFull, ClipPathCyclesAreDroppedWithOneWarning)
{
    const std::string shapes = "<rect width=\"40\" height=\"40\" fill=\"red\" clip-path=\"url(#a)\"/>"
                               "<rect width=\"40\" height=\"40\" fill=\"red\" clip-path=\"url(#a)\"/>";
    // a, a1, ..., a19: each x below 20, narrowed by the next; those beyond 16 deep are left out.
    std::string chain;
    for (int i = 0; i < 20; i++) {
        std::string id = i == 0 ? "a" : "a" + std::to_string(i);
        chain += "<clipPath id=\"" + id + "\" clip-path=\"url(#a" + std::to_string(i + 1) +
                 ")\"><rect width=\"20\" height=\"40\"/></clipPath>";
    }
    const struct {
        const char* name;
        std::string defs;
        int inside_x, inside_y, outside_x, outside_y;
    } cases[] = {
        {"a chain too deep", chain, 10, 30, 30, 30},
        // a: x below 20, referring to itself: x below 20 alone.
        {"itself", "<clipPath id=\"a\" clip-path=\"url(#a)\"><rect width=\"20\" height=\"40\"/></clipPath>", 10, 30, 30, 30},
        // a: x below 20 narrowed by b (y below 20), b back to a: dropped inside b.
        {"through another",
         "<clipPath id=\"a\" clip-path=\"url(#b)\"><rect width=\"20\" height=\"40\"/></clipPath>"
         "<clipPath id=\"b\" clip-path=\"url(#a)\"><rect width=\"40\" height=\"20\"/></clipPath>",
         10, 10, 10, 30},
        // a child of a refers to a: that child keeps its own outline (x from 20), unnarrowed.
        {"through a child",
         "<clipPath id=\"a\"><rect x=\"20\" width=\"20\" height=\"40\" clip-path=\"url(#a)\"/></clipPath>", 30, 30,
         10, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture(LOG_INFO);
        std::unique_ptr<SVGImage> image = load_text(c.defs + shapes, true);
        std::string logged = capture.take();
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(logged.substr(std::min(logged.size(), logged.find("[WRN]"))),
                  "[WRN] t.svg: a clip-path refers back to itself or nests too deeply; drawn without it\n");
        Canvas canvas;
        image->draw(canvas.cr());
        EXPECT_EQ(canvas.pixel(c.inside_x, c.inside_y), 0xFFFF0000u);
        EXPECT_EQ(canvas.pixel(c.outside_x, c.outside_y), 0u);
        SVGShape shape = image->shapes().get();
        EXPECT_TRUE(shape.hit_test(c.inside_x + 0.5f, c.inside_y + 0.5f));
        EXPECT_FALSE(shape.hit_test(c.outside_x + 0.5f, c.outside_y + 0.5f));
    }
}

} // namespace
