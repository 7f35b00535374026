// Tests of the SVG parser: shapes, ids, paints, transforms, units, viewBox, gradients, styles,
// use, path data, bounds and the refusal of bad documents.
#include "platform/SVGParser.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Owns a parsed image for the length of a test.
class Parsed {
public:
    // Parses the text with the given result units and dpi and names the document "test.svg", so
    // every log line a test searches for begins "SVG test.svg:". m_image stays null when the parse
    // fails.
    explicit Parsed(const std::string& text, const char* units = "px", float dpi = 96)
        : m_image(svg_parse(text.c_str(), units, dpi, "test.svg"))
    {
    }
    // Runs even when the parse failed; NullAndOddArguments calls svg_delete(nullptr) directly,
    // which shows a null image is accepted.
    ~Parsed() { svg_delete(m_image); }
    // Copying is deleted so that two objects never call svg_delete on the same image.
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;

    svg_image_t* image() const { return m_image; }
    // Follows the singly linked list from m_image->shapes through next. A failed parse gives an
    // empty vector, so tests can compare sizes without first checking image().
    std::vector<const svg_shape_t*> shapes() const
    {
        std::vector<const svg_shape_t*> list;
        for (const svg_shape_t* shape = m_image ? m_image->shapes : nullptr; shape; shape = shape->next) {
            list.push_back(shape);
        }
        return list;
    }
    // Rebuilds the whole list on each call and returns nullptr past the end, so tests that expect
    // "no shape" can compare shape(0) with nullptr.
    const svg_shape_t* shape(size_t index) const
    {
        std::vector<const svg_shape_t*> list = shapes();
        return index < list.size() ? list[index] : nullptr;
    }

private:
    // Owned; null after a refused document.
    svg_image_t* m_image;
};

// Wraps a body in an svg root that declares both the SVG and the xlink namespaces, so tests can
// use href and xlink:href alike. The default root attributes give a 100 by 100 image.
std::string document(const std::string& body, const std::string& root_attributes = "width=\"100\" height=\"100\"")
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" " +
           root_attributes + ">" + body + "</svg>";
}

// Counts the subpaths of a shape by following next; the shape must not be null.
int path_count(const svg_shape_t* shape)
{
    int count = 0;
    for (const svg_path_t* path = shape->paths; path; path = path->next) {
        count++;
    }
    return count;
}

// Packs the channels with red in the lowest byte and alpha in the highest, the layout that
// fill.color and stop colours are compared against. For example, rgba(255, 0, 0) is 0xFF0000FF,
// and alpha defaults to fully opaque.
unsigned int rgba(unsigned r, unsigned g, unsigned b, unsigned a = 255)
{
    return r | g << 8 | b << 16 | a << 24;
}

// Maps a user-space point through a gradient's stored transform.
void to_unit_space(const svg_gradient_t* gradient, double x, double y, double* u, double* v)
{
    // xform is a 2x3 affine matrix in column order: entries 0 and 1 multiply x, 2 and 3 multiply
    // y, and 4 and 5 translate. For a linear gradient only v matters, since stripes are lines of
    // constant v.
    const float* m = gradient->xform;
    *u = m[0] * x + m[2] * y + m[4];
    *v = m[1] * x + m[3] * y + m[5];
}

// The bounds arrays are laid out as min x, min y, max x, max y.
void expect_bounds(const float* bounds, double min_x, double min_y, double max_x, double max_y, double tolerance = 1e-3)
{
    EXPECT_NEAR(bounds[0], min_x, tolerance);
    EXPECT_NEAR(bounds[1], min_y, tolerance);
    EXPECT_NEAR(bounds[2], max_x, tolerance);
    EXPECT_NEAR(bounds[3], max_y, tolerance);
}

// Evaluates segment `segment` of a path at t.
void point_on(const svg_path_t* path, int segment, double t, double* x, double* y)
{
    // Consecutive cubic segments share end points, so segment k starts at point 3k, which is float
    // 6k. p[0..7] are then the start, two control points and end. This is why a path of n segments
    // has 1 + 3n points.
    const float* p = path->pts + 6 * segment;
    // The cubic Bernstein form, with u the complement of t.
    double u = 1 - t;
    *x = u * u * u * p[0] + 3 * u * u * t * p[2] + 3 * u * t * t * p[4] + t * t * t * p[6];
    *y = u * u * u * p[1] + 3 * u * u * t * p[3] + 3 * u * t * t * p[5] + t * t * t * p[7];
}

// ---- Shapes and ids -----------------------------------------------------------------------

TEST(SVGParser, BasicShapesInDocumentOrder)
{
    // Seven elements, one of each basic shape, each with its own id, so the list order and the id
    // of each shape show that shapes are recorded in document order.
    Parsed parsed(document("<rect id=\"r\" x=\"10\" y=\"20\" width=\"30\" height=\"40\"/>"
                           "<circle id=\"c\" cx=\"50\" cy=\"50\" r=\"10\"/>"
                           "<ellipse id=\"e\" cx=\"50\" cy=\"50\" rx=\"20\" ry=\"10\"/>"
                           "<line id=\"l\" x1=\"0\" y1=\"0\" x2=\"10\" y2=\"5\" stroke=\"black\"/>"
                           "<polyline id=\"pl\" points=\"0,0 10,0 10,10\"/>"
                           "<polygon id=\"pg\" points=\"0,0 10,0 10,10\"/>"
                           "<path id=\"p\" d=\"M0 0 L10 10\"/>"));
    ASSERT_NE(parsed.image(), nullptr);
    // The root's unitless width and height of 100 are taken as pixels, and the result is asked for
    // in px.
    EXPECT_FLOAT_EQ(parsed.image()->width, 100);
    EXPECT_FLOAT_EQ(parsed.image()->height, 100);
    std::vector<const svg_shape_t*> shapes = parsed.shapes();
    ASSERT_EQ(shapes.size(), 7u);
    const char* ids[] = {"r", "c", "e", "l", "pl", "pg", "p"};
    for (size_t i = 0; i < shapes.size(); i++) {
        EXPECT_STREQ(shapes[i]->id, ids[i]);
        // Every recorded shape starts visible unless display or visibility says otherwise.
        EXPECT_EQ(shapes[i]->flags & SVG_FLAGS_VISIBLE, SVG_FLAGS_VISIBLE);
        EXPECT_EQ(path_count(shapes[i]), 1);
        for (const svg_path_t* path = shapes[i]->paths; path; path = path->next) {
            // Every path is stored as whole cubic segments, whatever element produced it.
            EXPECT_EQ((path->npts - 1) % 3, 0) << ids[i];
        }
    }
    // rect: four line segments, closed, back at its start.
    const svg_path_t* rect = shapes[0]->paths;
    // Four straight sides give four segments, so 1 + 3 * 4 = 13 points. Floats 24 and 25 are point
    // 12, the last one, and it equals the start (10, 20).
    ASSERT_EQ(rect->npts, 13);
    EXPECT_TRUE(rect->closed);
    EXPECT_FLOAT_EQ(rect->pts[0], 10);
    EXPECT_FLOAT_EQ(rect->pts[1], 20);
    EXPECT_FLOAT_EQ(rect->pts[24], 10);
    EXPECT_FLOAT_EQ(rect->pts[25], 20);
    // x + width = 40 and y + height = 60.
    expect_bounds(shapes[0]->bounds, 10, 20, 40, 60);
    // circle: four quarter arcs.
    EXPECT_EQ(shapes[1]->paths->npts, 13);
    EXPECT_TRUE(shapes[1]->paths->closed);
    expect_bounds(shapes[1]->bounds, 40, 40, 60, 60);
    // The ellipse spans cx ± rx = 30..70 and cy ± ry = 40..60.
    expect_bounds(shapes[2]->bounds, 30, 40, 70, 60);
    // line: one segment with control points at a third and two thirds.
    const svg_path_t* line = shapes[3]->paths;
    // The line (0,0)-(10,5) becomes one cubic. Its control points sit at one and two thirds of the
    // way, (10/3, 5/3) and (20/3, 10/3), so the cubic stays on the straight line.
    ASSERT_EQ(line->npts, 4);
    EXPECT_FALSE(line->closed);
    EXPECT_NEAR(line->pts[2], 10.0 / 3, 1e-5);
    EXPECT_NEAR(line->pts[3], 5.0 / 3, 1e-5);
    EXPECT_NEAR(line->pts[4], 20.0 / 3, 1e-5);
    EXPECT_NEAR(line->pts[5], 10.0 / 3, 1e-5);
    // The polyline's three points make two segments, 7 points, and it stays open.
    EXPECT_FALSE(shapes[4]->paths->closed);
    EXPECT_EQ(shapes[4]->paths->npts, 7);
    EXPECT_TRUE(shapes[5]->paths->closed);
    EXPECT_EQ(shapes[5]->paths->npts, 10);  // the closing segment back to the start is added
}

// Each element before the last lacks geometry: a zero width, a missing height, a zero radius, a
// missing ry, empty data, a lone move and a single number in points. Only the final path, which
// draws a line, yields a shape.
TEST(SVGParser, ShapesWithoutGeometryGiveNoRecord)
{
    Parsed parsed(document("<rect width=\"0\" height=\"10\"/><rect width=\"10\"/><circle r=\"0\"/>"
                           "<ellipse rx=\"5\"/><path d=\"\"/><path d=\"M 5 5\"/><polygon points=\"1\"/>"
                           "<path id=\"kept\" d=\"M0 0 H 4\"/>"));
    ASSERT_NE(parsed.image(), nullptr);
    // Elements without geometry leave no record at all, not even a hidden one.
    ASSERT_EQ(parsed.shapes().size(), 1u);
    EXPECT_STREQ(parsed.shape(0)->id, "kept");
}

// The root's own id, the unnamed inner group and a 100-character id show how a shape's id is
// chosen and how long it may be.
TEST(SVGParser, IdsComeFromTheElementOrItsNearestGroup)
{
    Parsed parsed(document("<g id=\"outer\"><rect width=\"1\" height=\"1\"/>"
                           "<g><rect id=\"own\" width=\"1\" height=\"1\"/><rect width=\"1\" height=\"1\"/></g>"
                           "<g id=\"inner\"><rect width=\"1\" height=\"1\"/></g></g>"
                           "<rect width=\"1\" height=\"1\"/>"
                           "<rect id=\"" + std::string(100, 'x') + "\" width=\"1\" height=\"1\"/>",
                           "id=\"root\" width=\"10\" height=\"10\""));
    std::vector<const svg_shape_t*> shapes = parsed.shapes();
    ASSERT_EQ(shapes.size(), 6u);
    EXPECT_STREQ(shapes[0]->id, "outer");
    EXPECT_STREQ(shapes[1]->id, "own");
    // This rect sits in an unnamed group, so the lookup passes that group and takes "outer".
    EXPECT_STREQ(shapes[2]->id, "outer");
    EXPECT_STREQ(shapes[3]->id, "inner");
    // A top-level shape without an id gets an empty string; the root svg's id "root" is not used.
    EXPECT_STREQ(shapes[4]->id, "");
    // A 100-character id is kept to its first 63 characters.
    EXPECT_EQ(std::string(shapes[5]->id), std::string(63, 'x'));
}

// defs, symbol, text, mask, metadata and image draw nothing themselves. Shapes inside a, and a
// rect in the SVG namespace under another prefix, are drawn, so the namespace is matched and not
// the prefix.
TEST(SVGParser, NonRenderingAndUnknownElementsGiveNoShapes)
{
    Parsed parsed(document("<defs><rect id=\"d\" width=\"1\" height=\"1\"/></defs>"
                           "<symbol id=\"s\"><rect width=\"1\" height=\"1\"/></symbol>"
                           "<text x=\"1\" y=\"1\">hello<tspan>x</tspan></text>"
                           "<mask id=\"m\"><rect width=\"1\" height=\"1\"/></mask>"
                           "<metadata><rect width=\"1\" height=\"1\"/></metadata>"
                           "<image href=\"x.png\" width=\"5\" height=\"5\"/>"
                           "<a><rect id=\"linked\" width=\"1\" height=\"1\"/></a>"
                           "<svg:rect id=\"prefixed\" xmlns:svg=\"http://www.w3.org/2000/svg\" width=\"1\" height=\"1\"/>"));
    ASSERT_NE(parsed.image(), nullptr);
    ASSERT_EQ(parsed.shapes().size(), 2u);
    EXPECT_STREQ(parsed.shape(0)->id, "linked");
    EXPECT_STREQ(parsed.shape(1)->id, "prefixed");
}

// ---- Paints and styles --------------------------------------------------------------------

TEST(SVGParser, ColourSyntaxes)
{
    // Worked cases: "#0f8" doubles each digit to 0x00, 0xff and 0x88 = 136. 50% gives 127.5,
    // rounded to 128. 300 and -5 clamp to 255 and 0. Alpha 0.5 gives 128 and 25% gives 63.75,
    // rounded to 64. "transparent" is zero in every channel, alpha included. Names match
    // regardless of case.
    struct {
        const char* fill;
        unsigned int color;
    } cases[] = {
        {"red", rgba(255, 0, 0)},
        {"ReD", rgba(255, 0, 0)},
        {"lightgoldenrodyellow", rgba(250, 250, 210)},
        {"grey", rgba(128, 128, 128)},
        {"#0f8", rgba(0, 255, 136)},
        {"#1234AB", rgba(0x12, 0x34, 0xab)},
        {"#0f8a", rgba(0, 255, 136, 0xaa)},
        {"#1234AB7f", rgba(0x12, 0x34, 0xab, 0x7f)},
        {"rgb(1, 2, 3)", rgba(1, 2, 3)},
        {"rgb(100%,50%,0%)", rgba(255, 128, 0)},
        {"rgb( 300 , -5 , 7 )", rgba(255, 0, 7)},
        {"rgba(10,20,30,0.5)", rgba(10, 20, 30, 128)},
        {"rgba(10,20,30,25%)", rgba(10, 20, 30, 64)},
        {"transparent", 0},
    };
    // Each colour is parsed in a document of its own, so a failure names the fill text that caused
    // it.
    for (const auto& c : cases) {
        Parsed parsed(document(std::string("<rect width=\"1\" height=\"1\" fill=\"") + c.fill + "\"/>"));
        ASSERT_NE(parsed.shape(0), nullptr) << c.fill;
        EXPECT_EQ(parsed.shape(0)->fill.type, SVG_PAINT_COLOR) << c.fill;
        EXPECT_EQ(parsed.shape(0)->fill.color, c.color) << c.fill;
        // A plain colour carries no gradient pointer.
        EXPECT_EQ(parsed.shape(0)->fill.gradient, nullptr);
    }
}

// Defaults, inheritance from a group, currentColor, none, a missing url without a fallback, and a
// missing url with a fallback colour.
TEST(SVGParser, PaintDefaultsNoneCurrentColorAndInvalidValues)
{
    Parsed parsed(document("<rect width=\"1\" height=\"1\"/>"
                           "<g fill=\"blue\" color=\"lime\"><rect width=\"1\" height=\"1\" fill=\"nonsense\"/>"
                           "<rect width=\"1\" height=\"1\" fill=\"currentColor\" stroke=\"currentColor\"/>"
                           "<rect width=\"1\" height=\"1\" fill=\"none\" stroke=\"url(#missing)\"/>"
                           "<rect width=\"1\" height=\"1\" fill=\"url(#missing) red\"/></g>"));
    std::vector<const svg_shape_t*> shapes = parsed.shapes();
    ASSERT_EQ(shapes.size(), 5u);
    // An unstyled shape gets opaque black fill, no stroke, width 1, miter limit 4, opacity 1 and
    // the nonzero rule.
    EXPECT_EQ(shapes[0]->fill.type, SVG_PAINT_COLOR);
    EXPECT_EQ(shapes[0]->fill.color, rgba(0, 0, 0));
    EXPECT_EQ(shapes[0]->stroke.type, SVG_PAINT_NONE);
    EXPECT_FLOAT_EQ(shapes[0]->stroke_width, 1);
    EXPECT_FLOAT_EQ(shapes[0]->miter_limit, 4);
    EXPECT_FLOAT_EQ(shapes[0]->opacity, 1);
    EXPECT_EQ(shapes[0]->fill_rule, SVG_FILLRULE_NONZERO);
    EXPECT_EQ(shapes[1]->fill.color, rgba(0, 0, 255));  // the invalid value leaves the inherited one
    // currentColor takes the inherited color property, lime, for both fill and stroke.
    EXPECT_EQ(shapes[2]->fill.color, rgba(0, 255, 0));
    EXPECT_EQ(shapes[2]->stroke.type, SVG_PAINT_COLOR);
    EXPECT_EQ(shapes[2]->stroke.color, rgba(0, 255, 0));
    EXPECT_EQ(shapes[3]->fill.type, SVG_PAINT_NONE);
    // A url to an undefined id with no fallback colour paints nothing.
    EXPECT_EQ(shapes[3]->stroke.type, SVG_PAINT_NONE);
    EXPECT_EQ(shapes[4]->fill.type, SVG_PAINT_COLOR);
    // After an unresolved url, the colour that follows is used instead.
    EXPECT_EQ(shapes[4]->fill.color, rgba(255, 0, 0));
}

// A group sets opacity and stroke properties that its child path extends or overrides.
TEST(SVGParser, StrokePropertiesAndOpacities)
{
    Parsed parsed(document(
        "<g opacity=\"0.5\" stroke=\"red\" stroke-width=\"3\" stroke-linejoin=\"round\" stroke-linecap=\"square\">"
        "<path opacity=\"0.5\" fill-opacity=\"0.5\" stroke-opacity=\"0.25\" stroke-miterlimit=\"7\""
        " stroke-dasharray=\"1, 2 3\" stroke-dashoffset=\"2\" fill-rule=\"evenodd\" d=\"M0 0 H 5 V 5 Z\"/></g>"
        "<path stroke-dasharray=\"0 0\" d=\"M0 0 H 5\"/>"));
    std::vector<const svg_shape_t*> shapes = parsed.shapes();
    ASSERT_EQ(shapes.size(), 2u);
    const svg_shape_t* shape = shapes[0];
    // Opacity multiplies down the tree: 0.5 on the group times 0.5 on the path gives 0.25.
    EXPECT_FLOAT_EQ(shape->opacity, 0.25f);
    // fill-opacity is folded into the colour's alpha: 255 * 0.5 = 127.5, rounded to 128. The
    // stroke's 0.25 gives 63.75, rounded to 64, and its red and width 3 come from the group.
    EXPECT_EQ(shape->fill.color, rgba(0, 0, 0, 128));
    EXPECT_EQ(shape->stroke.color, rgba(255, 0, 0, 64));
    EXPECT_FLOAT_EQ(shape->stroke_width, 3);
    EXPECT_EQ(shape->stroke_line_join, SVG_JOIN_ROUND);
    EXPECT_EQ(shape->stroke_line_cap, SVG_CAP_SQUARE);
    EXPECT_FLOAT_EQ(shape->miter_limit, 7);
    EXPECT_EQ(shape->fill_rule, SVG_FILLRULE_EVENODD);
    // Commas and spaces both separate dash values, so "1, 2 3" has three entries.
    ASSERT_EQ(shape->stroke_dash_count, 6);  // an odd list is repeated
    const float dashes[] = {1, 2, 3, 1, 2, 3};
    for (int i = 0; i < 6; i++) {
        EXPECT_FLOAT_EQ(shape->stroke_dash_array[i], dashes[i]);
    }
    EXPECT_FLOAT_EQ(shape->stroke_dash_offset, 2);
    EXPECT_EQ(shapes[1]->stroke_dash_count, 0);  // dashes that all vanish draw a solid line
}

// Hidden shapes are still recorded, four here; only the visible flag tells a drawer to skip them.
TEST(SVGParser, DisplayAndVisibilityClearTheVisibleFlag)
{
    Parsed parsed(document("<rect id=\"a\" width=\"1\" height=\"1\" display=\"none\"/>"
                           "<g style=\"display:none\"><rect id=\"b\" width=\"1\" height=\"1\" display=\"inline\"/></g>"
                           "<g visibility=\"hidden\"><rect id=\"c\" width=\"1\" height=\"1\"/>"
                           "<rect id=\"d\" width=\"1\" height=\"1\" visibility=\"visible\"/></g>"));
    std::vector<const svg_shape_t*> shapes = parsed.shapes();
    ASSERT_EQ(shapes.size(), 4u);
    // display="none" on the element itself clears the flag.
    EXPECT_EQ(shapes[0]->flags & SVG_FLAGS_VISIBLE, 0);
    EXPECT_EQ(shapes[1]->flags & SVG_FLAGS_VISIBLE, 0);  // a hidden group hides its children
    // visibility="hidden" on the group reaches a child that does not set its own.
    EXPECT_EQ(shapes[2]->flags & SVG_FLAGS_VISIBLE, 0);
    EXPECT_EQ(shapes[3]->flags & SVG_FLAGS_VISIBLE, SVG_FLAGS_VISIBLE);  // visibility can be overridden
}

// One sheet exercises CDATA, comments, grouped selectors, !important, a type-and-class selector,
// an @media block, a combinator, a style element placed after shapes and one of a non-CSS type.
TEST(SVGParser, StyleSheetCascade)
{
    Parsed parsed(document(
        "<style type=\"text/css\"><![CDATA[\n"
        "/* drawing programs colour through classes */\n"
        ".st0 { fill: #ff0000; stroke: blue }\n"
        ".st1, #special { fill: lime !important; }\n"
        "rect.st2 { fill: yellow }\n"
        ".st2 { fill: navy; stroke-width: 4 }\n"
        "@media print { .st0 { fill: black } }\n"
        "g > rect { fill: black }\n"
        "circle { fill: teal }\n"
        "]]></style>"
        "<rect class=\"st0\" fill=\"green\" width=\"1\" height=\"1\"/>"
        "<rect class=\"st0\" style=\"fill: purple\" width=\"1\" height=\"1\"/>"
        "<rect id=\"special\" class=\"st0\" width=\"1\" height=\"1\"/>"
        "<rect class=\"other st2\" width=\"1\" height=\"1\"/>"
        "<g><rect width=\"1\" height=\"1\"/></g>"
        "<circle r=\"1\" class=\"st1\"/>"
        "<style>.late { fill: orange }</style><rect class=\"late\" width=\"1\" height=\"1\"/>"
        "<style type=\"text/other\">rect { fill: white }</style>"));
    std::vector<const svg_shape_t*> shapes = parsed.shapes();
    // The circle counts as a shape; style elements give none.
    ASSERT_EQ(shapes.size(), 7u);
    EXPECT_EQ(shapes[0]->fill.color, rgba(255, 0, 0));  // class rule over presentation attribute
    // The class rule's stroke applies alongside its fill.
    EXPECT_EQ(shapes[0]->stroke.color, rgba(0, 0, 255));
    EXPECT_EQ(shapes[1]->fill.color, rgba(128, 0, 128));  // style attribute over class rule
    EXPECT_EQ(shapes[2]->fill.color, rgba(0, 255, 0));  // id selector over class
    // rect.st2 beats the later .st2 for fill despite coming first, yet .st2's stroke-width still
    // applies, because each property is settled on its own.
    EXPECT_EQ(shapes[3]->fill.color, rgba(255, 255, 0));  // type and class over class alone
    EXPECT_FLOAT_EQ(shapes[3]->stroke_width, 4);
    EXPECT_EQ(shapes[4]->fill.color, rgba(0, 0, 0));  // combinators are not matched
    EXPECT_EQ(shapes[5]->fill.color, rgba(0, 255, 0));  // class over type
    // A style element placed mid-document still styles the rect that follows it.
    EXPECT_EQ(shapes[6]->fill.color, rgba(255, 165, 0));
}

// ---- Transforms, units and viewBox --------------------------------------------------------

TEST(SVGParser, TransformsApplyToPointsAndStrokeWidths)
{
    // Worked cases for the point (10,0): matrix(1 2 3 4 5 6) gives x = 1*10 + 5 = 15 and y = 2*10
    // + 6 = 26. rotate(90 10 10) turns (0,-10) about (10,10) into (10,0) and adds (10,10), giving
    // (20,10). "translate(1,1) scale(2)" scales first, giving (21,1); with the order reversed,
    // (11,1) doubles to (22,2). Every expected width is the square root of the matrix's absolute
    // determinant, for example sqrt(2*8) = 4 and sqrt(|4 - 6|) = sqrt 2.
    struct {
        const char* transform;
        double x, y;  // where (10, 0) goes
        double stroke_width;
    } cases[] = {
        {"translate(5)", 15, 0, 1},
        {"translate(5,-5)", 15, -5, 1},
        {"scale(2)", 20, 0, 2},
        {"scale(2 8)", 20, 0, 4},
        {"rotate(90)", 0, 10, 1},
        {"rotate(90 10 10)", 20, 10, 1},
        {"skewX(45)", 10, 0, 1},
        {"skewY(45)", 10, 10, 1},
        {"matrix(1 2 3 4 5 6)", 15, 26, std::sqrt(2.0)},
        {"translate(1,1) scale(2)", 21, 1, 2},
        {"scale(2),translate(1,1)", 22, 2, 2},
        {"translate(1,1) bogus(3)", 10, 0, 1},  // a malformed list is ignored whole
    };
    // The transform sits on a group, so these cases also show that a group's transform reaches its
    // children.
    for (const auto& c : cases) {
        Parsed parsed(document(std::string("<g transform=\"") + c.transform +
                               "\"><path stroke=\"red\" d=\"M10 0 L 10 5\"/></g>"));
        const svg_shape_t* shape = parsed.shape(0);
        ASSERT_NE(shape, nullptr) << c.transform;
        // pts[0] and pts[1] are the path's start point, the transformed (10,0).
        EXPECT_NEAR(shape->paths->pts[0], c.x, 1e-4) << c.transform;
        EXPECT_NEAR(shape->paths->pts[1], c.y, 1e-4) << c.transform;
        EXPECT_NEAR(shape->stroke_width, c.stroke_width, 1e-5) << c.transform;
    }
}

// Lengths in absolute units, percentages, font-relative units, and a range of result units and
// dpi.
TEST(SVGParser, UnitsOfLengthsAndOfTheResult)
{
    // 1in at 96 dpi is 96px; asked for in mm the image is 25.4 mm wide.
    Parsed parsed(document("<rect x=\"1in\" y=\"72pt\" width=\"2.54cm\" height=\"6pc\"/>"
                           "<rect x=\"25.4mm\" y=\"50%\" width=\"2em\" height=\"2ex\" style=\"font-size:10px\"/>",
                           "width=\"2in\" height=\"192px\""),
                  "px", 96);
    ASSERT_NE(parsed.image(), nullptr);
    // The root's 2in at 96 dpi is 192 px, and its height is given in px.
    EXPECT_FLOAT_EQ(parsed.image()->width, 192);
    EXPECT_FLOAT_EQ(parsed.image()->height, 192);
    // 1in = 96, 72pt = 96, 2.54cm = 96 and 6pc = 96 (a pica is 16 px), so the rect spans 96..192.
    expect_bounds(parsed.shape(0)->bounds, 96, 96, 192, 192);
    // 25.4mm = 96 and 50% of the 192 height = 96. With font-size 10px, 2em = 20 and 2ex = 10, so
    // the rect reaches 116 and 106.
    expect_bounds(parsed.shape(1)->bounds, 96, 96, 116, 106);

    Parsed in_mm(document("<rect width=\"96\" height=\"48\" stroke=\"red\" stroke-width=\"9.6\"/>",
                          "width=\"96\" height=\"48\""),
                 "mm", 96);
    ASSERT_NE(in_mm.image(), nullptr);
    // 96 px at 96 dpi is one inch, 25.4 mm; 48 px is 12.7 mm.
    EXPECT_NEAR(in_mm.image()->width, 25.4, 1e-4);
    EXPECT_NEAR(in_mm.image()->height, 12.7, 1e-4);
    expect_bounds(in_mm.shape(0)->bounds, 0, 0, 25.4, 12.7);
    // Stroke widths are converted as well: 9.6 px is 0.1 in, 2.54 mm.
    EXPECT_NEAR(in_mm.shape(0)->stroke_width, 2.54, 1e-4);

    Parsed at_72(document("", "width=\"1in\" height=\"2in\""), "pt", 72);
    // At 72 dpi, asked for in pt, 1in becomes 72 and 2in becomes 144.
    EXPECT_FLOAT_EQ(at_72.image()->width, 72);
    EXPECT_FLOAT_EQ(at_72.image()->height, 144);
    Parsed in_inches(document("", "width=\"300\" height=\"150\""), "in", 300);
    // 300 px at 300 dpi is 1 in, and 150 px is 0.5 in.
    EXPECT_FLOAT_EQ(in_inches.image()->width, 1);
    EXPECT_FLOAT_EQ(in_inches.image()->height, 0.5);
}

TEST(SVGParser, ViewBoxScalingAndAlignment)
{
    // Worked cases: a 10x10 box in 200x100 with the default meet scales by min(20, 10) = 10, and
    // the 100-wide result is centred at (200 - 100) / 2 = 50. slice scales by 20 and centres a
    // height of 200 at -50. With no size the root takes the box, 30x10; with only width 60 the
    // height is 60 * 10 / 30 = 20. 100% and 50% of the box give 10x5, the scale is 0.5, and the
    // 5-wide result starts at 2.5.
    struct {
        const char* root;
        double width, height;
        double x0, y0, x1, y1;  // where viewBox corners land
    } cases[] = {
        {"viewBox=\"0 0 10 10\" width=\"100\" height=\"100\"", 100, 100, 0, 0, 100, 100},
        {"viewBox=\"-5 -5 10 10\" width=\"20\" height=\"20\"", 20, 20, 0, 0, 20, 20},
        {"viewBox=\"0 0 10 10\" width=\"200\" height=\"100\"", 200, 100, 50, 0, 150, 100},
        {"viewBox=\"0 0 10 10\" width=\"200\" height=\"100\" preserveAspectRatio=\"xMinYMin meet\"", 200, 100, 0, 0,
         100, 100},
        {"viewBox=\"0 0 10 10\" width=\"200\" height=\"100\" preserveAspectRatio=\"xMaxYMax\"", 200, 100, 100, 0, 200,
         100},
        {"viewBox=\"0 0 10 10\" width=\"200\" height=\"100\" preserveAspectRatio=\"none\"", 200, 100, 0, 0, 200, 100},
        {"viewBox=\"0 0 10 10\" width=\"200\" height=\"100\" preserveAspectRatio=\"xMidYMid slice\"", 200, 100, 0,
         -50, 200, 150},
        {"viewBox=\"0,0,30,10\"", 30, 10, 0, 0, 30, 10},
        {"viewBox=\"0 0 30 10\" width=\"60\"", 60, 20, 0, 0, 60, 20},
        {"viewBox=\"0 0 10 10\" width=\"100%\" height=\"50%\"", 10, 5, 2.5, 0, 7.5, 5},
    };
    for (const auto& c : cases) {
        // The rect covers the whole box; its corners show the mapping.
        std::string body = "<rect x=\"-5\" y=\"-5\" width=\"40\" height=\"40\"/>";
        // Reads the four numbers after the nine characters of viewBox=", skipping runs of spaces
        // or commas without storing them, so both separator styles parse.
        const char* vb = strstr(c.root, "viewBox=\"");
        double box[4];
        sscanf(vb + 9, "%lf%*[ ,]%lf%*[ ,]%lf%*[ ,]%lf", &box[0], &box[1], &box[2], &box[3]);
        // The rect covers exactly the viewBox, so its bounds are where the box's corners land.
        // std::to_string writes six decimals, such as "-5.000000".
        body = "<rect x=\"" + std::to_string(box[0]) + "\" y=\"" + std::to_string(box[1]) + "\" width=\"" +
               std::to_string(box[2]) + "\" height=\"" + std::to_string(box[3]) + "\"/>";
        Parsed parsed(document(body, c.root));
        ASSERT_NE(parsed.image(), nullptr) << c.root;
        EXPECT_NEAR(parsed.image()->width, c.width, 1e-4) << c.root;
        EXPECT_NEAR(parsed.image()->height, c.height, 1e-4) << c.root;
        ASSERT_NE(parsed.shape(0), nullptr) << c.root;
        // Bounds are compared in result units, after the viewBox mapping.
        expect_bounds(parsed.shape(0)->bounds, c.x0, c.y0, c.x1, c.y1);
    }
}

// With neither a size nor a viewBox, the size comes from the drawing's maximum extent.
TEST(SVGParser, SizeFromTheDrawingWhenTheDocumentGivesNone)
{
    Parsed parsed("<svg xmlns=\"http://www.w3.org/2000/svg\"><rect x=\"5\" y=\"5\" width=\"20\" height=\"30\"/></svg>");
    ASSERT_NE(parsed.image(), nullptr);
    // The size is the bounds' maximum, 5 + 20 = 25, not the rect's width, so the space from the
    // origin to the drawing is included.
    EXPECT_FLOAT_EQ(parsed.image()->width, 25);
    EXPECT_FLOAT_EQ(parsed.image()->height, 35);
    // Percentages without a viewBox refer to nothing either; a given height is kept.
    Parsed percent("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100%\" height=\"50\">"
                   "<rect x=\"5\" y=\"5\" width=\"20\" height=\"30\"/></svg>");
    ASSERT_NE(percent.image(), nullptr);
    EXPECT_FLOAT_EQ(percent.image()->width, 25);
    EXPECT_FLOAT_EQ(percent.image()->height, 50);
}

// ---- Path data ----------------------------------------------------------------------------

TEST(SVGParser, PathCommandsAbsoluteAndRelativeReachTheSamePoints)
{
    // Each pair reaches the same points in absolute and relative form. In the last pair, z returns
    // the current point to (10,20), so the relative l20 10 lands on (30,30) like the absolute L30
    // 30. The arc pair's relative end is (10+30, 20+10) = (40,30).
    const char* pairs[][2] = {
        {"M10 20 L30 40 H50 V60 Z", "m10 20 l20 20 h20 v20 z"},
        {"M10 20 C20 20 30 30 40 40 S60 60 70 50", "m10 20 c10 0 20 10 30 20 s20 20 30 10"},
        {"M10 20 Q20 0 30 20 T50 20", "m10 20 q10 -20 20 0 t20 0"},
        {"M10 20 A10 5 30 1 0 40 30", "m10 20 a10 5 30 1 0 30 10"},
        {"M10 20 L20 20 Z L30 30", "m10 20 l10 0 z l20 10"},
    };
    for (const auto& pair : pairs) {
        Parsed absolute(document(std::string("<path d=\"") + pair[0] + "\"/>"));
        Parsed relative(document(std::string("<path d=\"") + pair[1] + "\"/>"));
        ASSERT_NE(absolute.shape(0), nullptr) << pair[0];
        ASSERT_NE(relative.shape(0), nullptr) << pair[1];
        ASSERT_EQ(path_count(absolute.shape(0)), path_count(relative.shape(0))) << pair[0];
        const svg_path_t* a = absolute.shape(0)->paths;
        const svg_path_t* r = relative.shape(0)->paths;
        // Walks both subpath lists in step and compares every coordinate, 2 * npts floats per
        // path.
        for (; a && r; a = a->next, r = r->next) {
            ASSERT_EQ(a->npts, r->npts) << pair[0];
            EXPECT_EQ(a->closed, r->closed);
            for (int i = 0; i < 2 * a->npts; i++) {
                EXPECT_NEAR(a->pts[i], r->pts[i], 1e-4) << pair[0] << " at " << i;
            }
        }
    }
}

// A minus sign or a second dot starts a new number, so "-1-2" is -1, -2 and ".5.5" is 0.5, 0.5.
// Exponents accept either case and a sign, so "1e1-1E+1" is 10, -10. The last case closes with z,
// which adds a fourth segment back to (0,0).
TEST(SVGParser, NumberSyntaxOfPathData)
{
    struct {
        const char* d;
        std::vector<float> ends;  // end points of the segments after the start point
    } cases[] = {
        {"M0,0L10,10", {10, 10}},
        {"M0 0L-1-2", {-1, -2}},
        {"M0 0L.5.5", {0.5f, 0.5f}},
        {"M0 0L1e1-1E+1", {10, -10}},
        {"M0 0L1.5e-1,2", {0.15f, 2}},
        {"M 0 0 10 10 20 0", {10, 10, 20, 0}},  // pairs after a move are lines
        {"M0 0\n\tL  3 ,  4", {3, 4}},
        {"M0 0h10v10h-10z", {10, 0, 10, 10, 0, 10, 0, 0}},
    };
    for (const auto& c : cases) {
        Parsed parsed(document(std::string("<path d=\"") + c.d + "\"/>"));
        ASSERT_NE(parsed.shape(0), nullptr) << c.d;
        const svg_path_t* path = parsed.shape(0)->paths;
        // Each end pair is one segment of three new points: four pairs give 1 + 3 * 4 = 13.
        ASSERT_EQ(path->npts, static_cast<int>(1 + 3 * c.ends.size() / 2)) << c.d;
        for (size_t i = 0; i < c.ends.size() / 2; i++) {
            // Segment i ends at float 6i + 6, which is point 3(i + 1).
            EXPECT_NEAR(path->pts[2 + 6 * i + 4], c.ends[2 * i], 1e-5) << c.d;
            EXPECT_NEAR(path->pts[2 + 6 * i + 5], c.ends[2 * i + 1], 1e-5) << c.d;
        }
    }
}

// An incomplete command, an unknown letter or a stray character ends the data, and commands after
// it are dropped, even valid ones. A trailing comma and a stray number after Z do not remove the
// segments before them.
TEST(SVGParser, MalformedPathDataEndsAtTheLastValidCommand)
{
    struct {
        const char* d;
        int npts;  // of the first path; 0 means no shape
    } cases[] = {
        {"M0 0 L10 10 L20", 4},
        {"M0 0 L10 10 X 5 5 L20 20", 4},
        {"M0 0 L10 10 L20 20,", 7},
        {"M0 0 L10 10 #", 4},
        {"L10 10 L20 20", 0},          // must start with a move
        {"M0 0 A5 5 0 2 0 10 10", 0},  // a flag must be 0 or 1
        {"M0 0 L 1 1 A5 5 0 1 0 10 10 L 3", 10},  // the arc needs two quarters
        {"M0 0 L10 10 Z 5", 7},
    };
    for (const auto& c : cases) {
        Parsed parsed(document(std::string("<path d=\"") + c.d + "\"/>"));
        ASSERT_NE(parsed.image(), nullptr) << c.d;
        // Zero means that nothing before the failure drew, so no shape is recorded.
        if (c.npts == 0) {
            EXPECT_EQ(parsed.shape(0), nullptr) << c.d;
            continue;
        }
        ASSERT_NE(parsed.shape(0), nullptr) << c.d;
        EXPECT_EQ(parsed.shape(0)->paths->npts, c.npts) << c.d;
    }
}

// In "0 1110 0" the two flags are single digits 1 and 1, and "10" is the next coordinate, so the
// compact form must match the spaced one.
TEST(SVGParser, ArcFlagsWithoutSeparators)
{
    Parsed compact(document("<path d=\"M0 0a5 5 0 1110 0\"/>"));
    Parsed spaced(document("<path d=\"M0 0 a 5 5 0 1 1 10 0\"/>"));
    ASSERT_NE(compact.shape(0), nullptr);
    ASSERT_NE(spaced.shape(0), nullptr);
    ASSERT_EQ(compact.shape(0)->paths->npts, spaced.shape(0)->paths->npts);
    for (int i = 0; i < 2 * compact.shape(0)->paths->npts; i++) {
        EXPECT_FLOAT_EQ(compact.shape(0)->paths->pts[i], spaced.shape(0)->paths->pts[i]);
    }
}

// Raising a quadratic gives control points two thirds of the way to its control point: (0,0) + 2/3
// * (30,60) = (20,40), and (90,0) + 2/3 * (-60,60) = (50,40).
TEST(SVGParser, QuadraticsAreRaisedExactly)
{
    Parsed parsed(document("<path d=\"M0 0 Q30 60 90 0\"/>"));
    const svg_path_t* path = parsed.shape(0)->paths;
    ASSERT_EQ(path->npts, 4);
    EXPECT_NEAR(path->pts[2], 20, 1e-5);
    EXPECT_NEAR(path->pts[3], 40, 1e-5);
    EXPECT_NEAR(path->pts[4], 50, 1e-5);
    EXPECT_NEAR(path->pts[5], 40, 1e-5);
    // The cubic passes through the quadratic's points.
    for (double t = 0; t <= 1; t += 0.125) {
        double x, y;
        point_on(path, 0, t, &x, &y);
        double u = 1 - t;
        // With a start at the origin, the quadratic is 2ut times the control point plus t squared
        // times the end.
        EXPECT_NEAR(x, 2 * u * t * 30 + t * t * 90, 1e-4);
        EXPECT_NEAR(y, 2 * u * t * 60, 1e-4);
    }
}

// Half circles, radii too small for their chord, large sweeps, zero radii and a rotated ellipse,
// all checked against the ellipse's equation.
TEST(SVGParser, ArcsStayOnTheEllipseInQuarterSegments)
{
    // A half circle of radius 50 around (50, 0), drawn from (0, 0) to (100, 0).
    Parsed half(document("<path d=\"M0 0 A50 50 0 0 1 100 0\"/>"));
    const svg_path_t* path = half.shape(0)->paths;
    ASSERT_EQ(path->npts, 7);  // two quarter segments
    for (int segment = 0; segment < 2; segment++) {
        for (double t = 0; t <= 1; t += 0.0625) {
            double x, y;
            point_on(path, segment, t, &x, &y);
            // The cubics approximate the circle, so the radius is checked within 0.02 of 50.
            EXPECT_NEAR(std::hypot(x - 50, y), 50, 0.02);
            EXPECT_LE(y, 1e-4);  // sweep 1 goes through negative y
        }
    }
    // Sweep 1 bulges to y = -50, and the x bounds are the chord 0..100.
    expect_bounds(path->bounds, 0, -50, 100, 0, 1e-3);

    // Radii too small are scaled up: the arc becomes the half circle through both ends.
    Parsed small(document("<path d=\"M0 0 A1 1 0 0 0 100 0\"/>"));
    // The radii grow to 50, half the 100 chord, and sweep 0 bulges towards positive y, up to 50.
    expect_bounds(small.shape(0)->paths->bounds, 0, 0, 100, 50, 1e-3);

    // A large sweep takes three or four segments; zero radii make a line.
    Parsed large(document("<path d=\"M0 0 A50 50 0 1 1 50 50\"/>"));
    // A large sweep of more than three quarters from (0,0) to (50,50) takes three segments, 10
    // points.
    EXPECT_EQ(large.shape(0)->paths->npts, 10);
    Parsed flat(document("<path d=\"M0 0 A0 5 0 0 1 10 10\"/>"));
    // With a zero radius, the arc becomes one straight segment of 4 points.
    EXPECT_EQ(flat.shape(0)->paths->npts, 4);

    // A rotated ellipse: every point satisfies the rotated equation.
    Parsed rotated(document("<path d=\"M-20 0 A20 10 90 0 1 20 0\"/>"));
    ASSERT_NE(rotated.shape(0), nullptr);
    const svg_path_t* r = rotated.shape(0)->paths;
    int segments = (r->npts - 1) / 3;
    for (int s = 0; s < segments; s++) {
        for (double t = 0; t <= 1; t += 0.125) {
            double x, y;
            point_on(r, s, t, &x, &y);
            // Rotated by 90 degrees: x radius along y.
            double value = (x / 10) * (x / 10) + (y / 20) * (y / 20);
            EXPECT_NEAR(value, 4, 0.01);  // the radii were doubled to reach the ends
        }
    }
}

TEST(SVGParser, SubpathsAreSeparatePaths)
{
    // The inner square is a separate path. Together with the evenodd rule, this shows how a hole
    // is represented.
    Parsed parsed(document("<path fill-rule=\"evenodd\" d=\"M0 0 H10 V10 H0 Z M3 3 H7 V7 H3 Z M 20 20\"/>"));
    const svg_shape_t* shape = parsed.shape(0);
    ASSERT_NE(shape, nullptr);
    ASSERT_EQ(path_count(shape), 2);  // the lone move adds nothing
    expect_bounds(shape->paths->bounds, 0, 0, 10, 10);
    expect_bounds(shape->paths->next->bounds, 3, 3, 7, 7);
    // The shape's bounds are the union of its paths' bounds; the lone move to (20,20) does not
    // widen them.
    expect_bounds(shape->bounds, 0, 0, 10, 10);
}

TEST(SVGParser, BoundsAreTheCurvesExtremaNotTheControlPoints)
{
    Parsed parsed(document("<path d=\"M0 0 C0 100 100 100 100 0\"/>"));
    const svg_shape_t* shape = parsed.shape(0);
    ASSERT_NE(shape, nullptr);
    // y(t) = 300 t (1 - t), which peaks at 75 when t = 0.5, although the control points reach 100.
    expect_bounds(shape->bounds, 0, 0, 100, 75);
    expect_bounds(shape->paths->bounds, 0, 0, 100, 75);
    Parsed s_curve(document("<path d=\"M0 0 C100 0 -50 10 50 10\"/>"));
    // x(t) = 300t(1-t)^2 - 150 t^2 (1-t) + 50 t^3: extrema where x'(t) = 0.
    double min_x = 0, max_x = 50;
    for (double t = 0; t <= 1; t += 1e-5) {
        double u = 1 - t;
        double x = 300 * t * u * u - 150 * t * t * u + 50 * t * t * t;
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
    }
    EXPECT_NEAR(s_curve.shape(0)->bounds[0], min_x, 1e-3);
    EXPECT_NEAR(s_curve.shape(0)->bounds[2], max_x, 1e-3);
}

// rx alone sets ry too, and radii larger than the rect are clamped.
TEST(SVGParser, RoundedRectangles)
{
    Parsed parsed(document("<rect width=\"100\" height=\"50\" rx=\"10\"/>"
                           "<rect width=\"100\" height=\"50\" ry=\"80\"/>"));
    const svg_path_t* rounded = parsed.shape(0)->paths;
    // Four sides and four corner arcs make eight segments.
    EXPECT_EQ(rounded->npts, 1 + 3 * 8);
    EXPECT_TRUE(rounded->closed);
    expect_bounds(rounded->bounds, 0, 0, 100, 50);
    // The corner arc passes at distance 10 from its centre (10, 10).
    double x, y;
    // The last segment is a corner arc. Its midpoint lies 10 from the corner centre (10,10).
    point_on(rounded, 7, 0.5, &x, &y);
    EXPECT_NEAR(std::hypot(x - 10, y - 10), 10, 0.01);
    // Radii are clamped to half the sides: an ellipse without straight edges.
    const svg_path_t* pill = parsed.shape(1)->paths;
    expect_bounds(pill->bounds, 0, 0, 100, 50);
    // ry of 80 with rx taken from it clamps to 50 and 25, half of each side. The sides vanish,
    // leaving four arcs.
    EXPECT_EQ(pill->npts, 1 + 3 * 4);
}

// ---- use ----------------------------------------------------------------------------------

TEST(SVGParser, UseOfShapesGroupsAndSymbolsDefinedBeforeOrAfter)
{
    // Uses reference a shape defined earlier, a group defined later, and a symbol with a viewBox.
    Parsed parsed(document("<rect id=\"base\" width=\"10\" height=\"10\" fill=\"red\"/>"
                           "<use href=\"#base\" x=\"20\"/>"
                           "<use xlink:href=\"#later\" x=\"5\" y=\"5\" fill=\"blue\" transform=\"scale(2)\"/>"
                           "<use id=\"named\" xlink:href=\"#sym\" x=\"50\" y=\"50\" width=\"20\" height=\"20\"/>"
                           "<defs><g id=\"later\"><rect width=\"1\" height=\"1\"/><circle r=\"1\"/></g>"
                           "<symbol id=\"sym\" viewBox=\"0 0 10 10\"><rect width=\"10\" height=\"10\"/></symbol></defs>"));
    std::vector<const svg_shape_t*> shapes = parsed.shapes();
    // The referenced rect draws once itself and once through its use; the group gives two shapes
    // and the symbol one.
    ASSERT_EQ(shapes.size(), 5u);
    EXPECT_STREQ(shapes[1]->id, "base");
    // x="20" moves the rect from 0..10 to 20..30. The rect keeps its own red fill.
    expect_bounds(shapes[1]->bounds, 20, 0, 30, 10);
    EXPECT_EQ(shapes[1]->fill.color, rgba(255, 0, 0));
    // The group inherits the use's fill; its shapes take the group's id.
    expect_bounds(shapes[2]->bounds, 10, 10, 12, 12);
    EXPECT_EQ(shapes[2]->fill.color, rgba(0, 0, 255));
    EXPECT_STREQ(shapes[2]->id, "later");
    // The circle's -1..1 becomes (4..6) * 2 = 8..12.
    expect_bounds(shapes[3]->bounds, 8, 8, 12, 12);
    // The symbol's viewBox is fitted into the use's size.
    expect_bounds(shapes[4]->bounds, 50, 50, 70, 70);
    EXPECT_STREQ(shapes[4]->id, "sym");
}

// A group that uses itself, two uses that point at each other, and a use of an undefined id.
TEST(SVGParser, UseRecursionIsCutOff)
{
    Parsed self(document("<g id=\"loop\"><rect width=\"1\" height=\"1\"/><use href=\"#loop\" x=\"1\"/></g>"
                         "<use id=\"a\" href=\"#b\"/><use id=\"b\" href=\"#a\"/>"
                         "<use href=\"#missing\"/>"));
    ASSERT_NE(self.image(), nullptr);
    // Only the group's own rect is drawn; the document still loads.
    EXPECT_EQ(self.shapes().size(), 1u);
}

TEST(SVGParser, ExponentialUseExpansionFailsInsteadOfExhaustingMemory)
{
    // Each level uses the previous one ten times: 10^12 shapes if expanded.
    std::string body = "<defs><rect id=\"l0\" width=\"1\" height=\"1\"/>";
    // Level n holds ten uses of level n - 1, so level 12 would expand to 10^12 rects.
    for (int level = 1; level <= 12; level++) {
        body += "<g id=\"l" + std::to_string(level) + "\">";
        for (int i = 0; i < 10; i++) {
            body += "<use href=\"#l" + std::to_string(level - 1) + "\"/>";
        }
        body += "</g>";
    }
    body += "</defs><use href=\"#l12\"/>";
    LogCapture capture(LOG_INFO);
    Parsed parsed(document(body));
    // The parse is refused as a whole, not cut short, and the reason is logged under the
    // document's name.
    EXPECT_EQ(parsed.image(), nullptr);
    EXPECT_NE(capture.take().find("SVG test.svg: too many"), std::string::npos);
}

// ---- Gradients ----------------------------------------------------------------------------

TEST(SVGParser, LinearGradientInObjectBoundingBoxUnits)
{
    // fill-opacity 0.5 scales stop alphas: red becomes 128, and lime with stop-opacity 0.5 becomes
    // 255 * 0.25 = 63.75, rounded to 64.
    Parsed parsed(document("<rect x=\"10\" y=\"20\" width=\"100\" height=\"50\" fill=\"url(#g)\" fill-opacity=\"0.5\"/>"
                           "<linearGradient id=\"g\">"
                           "<stop offset=\"0\" stop-color=\"red\"/>"
                           "<stop offset=\"50%\" style=\"stop-color: lime; stop-opacity: 0.5\"/>"
                           "<stop offset=\"0.2\" stop-color=\"blue\"/>"
                           "</linearGradient>"));
    const svg_shape_t* shape = parsed.shape(0);
    ASSERT_NE(shape, nullptr);
    ASSERT_EQ(shape->fill.type, SVG_PAINT_LINEAR_GRADIENT);
    const svg_gradient_t* gradient = shape->fill.gradient;
    ASSERT_NE(gradient, nullptr);
    EXPECT_EQ(gradient->spread, SVG_SPREAD_PAD);
    ASSERT_EQ(gradient->nstops, 3);
    EXPECT_EQ(gradient->stops[0].color, rgba(255, 0, 0, 128));
    EXPECT_EQ(gradient->stops[1].color, rgba(0, 255, 0, 64));
    EXPECT_FLOAT_EQ(gradient->stops[1].offset, 0.5f);
    // The third stop's 0.2 lies below the previous 0.5, so it is raised to 0.5.
    EXPECT_FLOAT_EQ(gradient->stops[2].offset, 0.5f);  // offsets never decrease
    // Default vector: left edge to right edge of the box; unit space runs (0,0) -> (0,1).
    double u, v;
    // In bounding-box units the vector runs from x = 10 to x = 110 across the rect, so v is 0 at
    // the left edge and 1 at the right.
    to_unit_space(gradient, 10, 20, &u, &v);
    EXPECT_NEAR(v, 0, 1e-5);
    to_unit_space(gradient, 110, 70, &u, &v);
    EXPECT_NEAR(v, 1, 1e-5);
    to_unit_space(gradient, 60, 45, &u, &v);
    EXPECT_NEAR(v, 0.5, 1e-5);
    to_unit_space(gradient, 60, 0, &u, &v);
    // v depends on x alone: x = 60 gives 0.5 at any y.
    EXPECT_NEAR(v, 0.5, 1e-5);  // stripes are vertical
    EXPECT_EQ(shape->fill.color, rgba(255, 0, 0, 128));  // a colour to fall back on
}

TEST(SVGParser, LinearGradientInUserSpaceWithTransformAndSpread)
{
    // rotate(-90) maps (x, y) to (y, -x), so the end (0,50) becomes (50,0). The group then moves
    // the whole vector to run from (100,0) to (150,0).
    Parsed parsed(document("<g transform=\"translate(100 0)\">"
                           "<rect width=\"100\" height=\"100\" fill=\"url(#g)\" stroke=\"url(#r) green\"/></g>"
                           "<linearGradient id=\"g\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"50\""
                           " gradientTransform=\"rotate(-90)\" spreadMethod=\"reflect\">"
                           "<stop offset=\"0\" stop-color=\"red\"/><stop offset=\"1\" stop-color=\"blue\"/></linearGradient>"
                           "<linearGradient id=\"r\" xlink:href=\"#g\" spreadMethod=\"repeat\"/>"));
    const svg_shape_t* shape = parsed.shape(0);
    ASSERT_NE(shape, nullptr);
    ASSERT_EQ(shape->fill.type, SVG_PAINT_LINEAR_GRADIENT);
    const svg_gradient_t* gradient = shape->fill.gradient;
    EXPECT_EQ(gradient->spread, SVG_SPREAD_REFLECT);
    // rotate(-90) turns the downward vector to the right: (0,50) -> (50,0), then the group moves it.
    double u, v;
    to_unit_space(gradient, 100, 30, &u, &v);
    // At x = 100 v is 0 and at x = 150 it is 1, whatever y is.
    EXPECT_NEAR(v, 0, 1e-5);
    to_unit_space(gradient, 150, 77, &u, &v);
    EXPECT_NEAR(v, 1, 1e-5);
    // The stroke inherits everything but its spread; the fallback colour is kept beside it.
    ASSERT_EQ(shape->stroke.type, SVG_PAINT_LINEAR_GRADIENT);
    EXPECT_EQ(shape->stroke.gradient->spread, SVG_SPREAD_REPEAT);
    EXPECT_EQ(shape->stroke.gradient->nstops, 2);
    // "url(#r) green" keeps the green, rgba(0, 128, 0), beside the gradient.
    EXPECT_EQ(shape->stroke.color, rgba(0, 128, 0));
}

TEST(SVGParser, RadialGradientCentreRadiusAndFocus)
{
    // The first gradient uses the defaults in bounding-box units; the second gives user-space
    // values and inherits the first's stops through href.
    Parsed parsed(document("<rect x=\"0\" y=\"0\" width=\"200\" height=\"100\" fill=\"url(#bbox)\"/>"
                           "<rect x=\"0\" y=\"0\" width=\"200\" height=\"100\" fill=\"url(#user)\"/>"
                           "<radialGradient id=\"bbox\" fx=\"0.75\">"
                           "<stop offset=\"0\" stop-color=\"white\"/><stop offset=\"1\" stop-color=\"black\"/></radialGradient>"
                           "<radialGradient id=\"user\" gradientUnits=\"userSpaceOnUse\" cx=\"50\" cy=\"40\" r=\"20\" fx=\"50\" fy=\"50\""
                           " href=\"#bbox\"/>"));
    ASSERT_EQ(parsed.shapes().size(), 2u);
    const svg_gradient_t* bbox = parsed.shape(0)->fill.gradient;
    ASSERT_EQ(parsed.shape(0)->fill.type, SVG_PAINT_RADIAL_GRADIENT);
    ASSERT_NE(bbox, nullptr);
    double u, v;
    // By default cx, cy and r are 50% of the box, so the centre is (100,50) and the radius is 100
    // along x and 50 along y. The centre maps to (0,0).
    to_unit_space(bbox, 100, 50, &u, &v);
    EXPECT_NEAR(u, 0, 1e-5);
    EXPECT_NEAR(v, 0, 1e-5);
    to_unit_space(bbox, 200, 50, &u, &v);  // the box's edge is radius 1 along each axis
    EXPECT_NEAR(u, 1, 1e-5);
    to_unit_space(bbox, 100, 100, &u, &v);
    EXPECT_NEAR(v, 1, 1e-5);
    // fx 0.75 lies 0.25 from the centre at 0.5, which is half the 0.5 radius, so 0.5 in unit
    // space. fy defaults to the centre.
    EXPECT_NEAR(bbox->fx, 0.5, 1e-5);
    EXPECT_NEAR(bbox->fy, 0, 1e-5);

    const svg_gradient_t* user = parsed.shape(1)->fill.gradient;
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->nstops, 2);  // stops inherited through href
    to_unit_space(user, 50, 40, &u, &v);
    EXPECT_NEAR(u, 0, 1e-5);
    EXPECT_NEAR(v, 0, 1e-5);
    to_unit_space(user, 50, 60, &u, &v);
    // The centre (50,40) with radius 20 puts (50,60) at v = 1 and (30,40) at u = -1.
    EXPECT_NEAR(v, 1, 1e-5);
    to_unit_space(user, 30, 40, &u, &v);
    EXPECT_NEAR(u, -1, 1e-5);
    EXPECT_NEAR(user->fx, 0, 1e-5);
    // The focus (50,50) is 10 below the centre, half of the radius 20.
    EXPECT_NEAR(user->fy, 0.5, 1e-5);

    // A focal point outside the circle moves onto it; fx defaults to cx even through href.
    Parsed far(document("<rect width=\"10\" height=\"10\" fill=\"url(#far)\"/>"
                        "<radialGradient id=\"far\" fy=\"3\"><stop offset=\"0\" stop-color=\"red\"/>"
                        "<stop offset=\"1\" stop-color=\"blue\"/></radialGradient>"));
    ASSERT_NE(far.shape(0)->fill.gradient, nullptr);
    EXPECT_NEAR(far.shape(0)->fill.gradient->fx, 0, 1e-5);
    // fy = 3 in box units is (3 - 0.5) / 0.5 = 5 radii away, so it is moved onto the circle at
    // (0,1).
    EXPECT_NEAR(far.shape(0)->fill.gradient->fy, 1, 1e-5);
}

// No stops, one stop, a zero-length vector, a box without height and a loop through href.
TEST(SVGParser, DegenerateGradients)
{
    Parsed parsed(document("<rect width=\"10\" height=\"10\" fill=\"url(#none)\"/>"
                           "<rect width=\"10\" height=\"10\" fill=\"url(#one)\"/>"
                           "<rect width=\"10\" height=\"10\" fill=\"url(#point)\"/>"
                           "<path d=\"M0 0 H 10\" stroke=\"url(#two)\"/>"
                           "<rect width=\"10\" height=\"10\" fill=\"url(#loop1)\"/>"
                           "<linearGradient id=\"none\"/>"
                           "<linearGradient id=\"one\"><stop offset=\"0.3\" stop-color=\"red\"/></linearGradient>"
                           "<linearGradient id=\"point\" x2=\"0\"><stop offset=\"0\" stop-color=\"red\"/>"
                           "<stop offset=\"1\" stop-color=\"blue\"/></linearGradient>"
                           "<linearGradient id=\"two\"><stop offset=\"0\" stop-color=\"red\"/>"
                           "<stop offset=\"1\" stop-color=\"blue\"/></linearGradient>"
                           "<linearGradient id=\"loop1\" href=\"#loop2\"/><linearGradient id=\"loop2\" href=\"#loop1\"/>"));
    std::vector<const svg_shape_t*> shapes = parsed.shapes();
    ASSERT_EQ(shapes.size(), 5u);
    // A gradient without stops paints nothing.
    EXPECT_EQ(shapes[0]->fill.type, SVG_PAINT_NONE);
    EXPECT_EQ(shapes[1]->fill.type, SVG_PAINT_COLOR);
    // A single stop paints as its plain colour, and its offset does not matter.
    EXPECT_EQ(shapes[1]->fill.color, rgba(255, 0, 0));
    EXPECT_EQ(shapes[2]->fill.type, SVG_PAINT_COLOR);  // a zero-length vector paints the last stop
    EXPECT_EQ(shapes[2]->fill.color, rgba(0, 0, 255));
    EXPECT_EQ(shapes[3]->stroke.type, SVG_PAINT_NONE);  // a box without height has no gradient
    // Two gradients whose hrefs point at each other paint nothing, and the parse still completes.
    EXPECT_EQ(shapes[4]->fill.type, SVG_PAINT_NONE);
    for (const svg_shape_t* shape : shapes) {
        EXPECT_EQ(shape->fill.gradient, nullptr);
    }
}

// cairo's stop insertion and the drawing of a gradient grow with the square of its stops:
// one gradient may have 256, the paints of an image 1000000 in all (each shape that uses a
// gradient has its own copy), so that no draw of an image takes long for its gradients.
TEST(SVGParser, GradientStopsAreBoundedPerGradientAndInAll)
{
    // 256 * 3906 = 999,936 stays within 1,000,000, while 3907 shapes give 1,000,192. The last case
    // shows that the shape count alone is not limited.
    struct {
        int stops;
        int shapes;
        const char* refusal; // null when the document loads
    } cases[] = {
        {256, 1, nullptr},
        {257, 1, "SVG test.svg: a gradient has more than 256 stops\n"},
        {256, 3906, nullptr}, // 999,936 stops
        {256, 3907, "SVG test.svg: more than 1000000 gradient stops in all\n"},
        {2, 20000, nullptr}, // many shapes, few stops each
    };
    for (const auto& c : cases) {
        std::string body = "<linearGradient id=\"g\">";
        for (int i = 0; i < c.stops; i++) {
            // Offsets rise evenly as i / stops, and colours alternate blue for even i and red for
            // odd, so stop 1 is red.
            body += "<stop offset=\"" + std::to_string(double(i) / c.stops) + "\" stop-color=\"#" +
                    (i % 2 ? "ff0000" : "0000ff") + "\"/>";
        }
        body += "</linearGradient>";
        for (int i = 0; i < c.shapes; i++) {
            body += "<rect width=\"10\" height=\"10\" fill=\"url(#g)\"/>";
        }
        // Each case captures its own log, so one refusal cannot satisfy a later case's search.
        LogCapture capture(LOG_INFO);
        Parsed parsed(document(body));
        std::string logged = capture.take();
        if (c.refusal) {
            EXPECT_EQ(parsed.image(), nullptr) << c.stops << " x " << c.shapes;
            EXPECT_NE(logged.find(c.refusal), std::string::npos) << logged;
            continue;
        }
        ASSERT_NE(parsed.image(), nullptr) << c.stops << " x " << c.shapes << "\n" << logged;
        std::vector<const svg_shape_t*> shapes = parsed.shapes();
        ASSERT_EQ(shapes.size(), size_t(c.shapes));
        // Checking only the first and last shapes shows that each has its own full set of stops.
        for (const svg_shape_t* shape : {shapes.front(), shapes.back()}) {
            ASSERT_NE(shape->fill.gradient, nullptr);
            EXPECT_EQ(shape->fill.gradient->nstops, c.stops);
            EXPECT_EQ(shape->fill.gradient->stops[1].color, rgba(255, 0, 0));
        }
    }
}

// A gradient that no paint uses is never read, whatever it holds.
TEST(SVGParser, UnusedGradientsDoNotCountTowardsTheBounds)
{
    // 300 stops exceed the 256-stop limit for one gradient, but no paint refers to this gradient.
    std::string stops;
    for (int i = 0; i < 300; i++) {
        stops += "<stop offset=\"0.5\" stop-color=\"red\"/>";
    }
    Parsed parsed(document("<linearGradient id=\"big\">" + stops + "</linearGradient><rect width=\"1\" height=\"1\"/>"));
    ASSERT_NE(parsed.image(), nullptr);
    EXPECT_EQ(parsed.shapes().size(), 1u);
}

// ---- Bad input ----------------------------------------------------------------------------

TEST(SVGParser, BadDocumentsFailWithOneLogLine)
{
    // Each message appears with its line and column where the XML parser reports them, or alone
    // for a wrong root element.
    struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "line 1, column 0: no element found"},
        {"<svg><rect></svg>", "line 1, column 13: mismatched tag"},
        {"<svg>\n<rect width=\"1\" width=\"2\"/></svg>", "line 2, column 16: duplicate attribute"},
        {"<html><svg/></html>", "line 1, column 6: the root element is not svg"},
        {"<?xml version=\"1.0\"?>\n<notsvg/>", "line 2, column 9: the root element is not svg"},
        {"not xml at all", "syntax error"},
    };
    for (const auto& c : cases) {
        LogCapture capture(LOG_INFO);
        // Called directly rather than through Parsed, so that the document name is "bad.svg".
        svg_image_t* image = svg_parse(c.text, "px", 96, "bad.svg");
        std::string logged = capture.take();
        EXPECT_EQ(image, nullptr) << c.text;
        // The image is null here, so this call shows again that deleting null is accepted.
        svg_delete(image);
        EXPECT_NE(logged.find("SVG bad.svg: "), std::string::npos) << logged;
        EXPECT_NE(logged.find(c.message), std::string::npos) << logged;
        // Exactly one newline: a refusal logs a single line, never a series.
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    }
}

// 20000 rules tried on 5000 elements make 10^8 rule and element pairs.
TEST(SVGParser, HugeStyleSheetsOverHugeDrawingsFail)
{
    // 20000 rules tried on 5000 elements: more than the styling budget.
    std::string body = "<style>";
    for (int i = 0; i < 20000; i++) {
        body += ".c" + std::to_string(i) + "{fill:red}";
    }
    body += "</style>";
    for (int i = 0; i < 5000; i++) {
        body += "<rect class=\"c1\" width=\"1\" height=\"1\"/>";
    }
    LogCapture capture(LOG_INFO);
    Parsed parsed(document(body));
    std::string logged = capture.take();
    EXPECT_EQ(parsed.image(), nullptr);
    EXPECT_NE(logged.find("too many style rules"), std::string::npos) << logged;
}

TEST(SVGParser, BillionLaughsFailsFast)
{
    // The base entity is 30 characters and each level holds ten references to the level below, so
    // lol9 would expand to 30 * 10^9 characters.
    std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [\n<!ENTITY lol \"lollollollollollollollollollol\">\n";
    for (int level = 1; level <= 9; level++) {
        text += "<!ENTITY lol" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; i++) {
            text += level == 1 ? "&lol;" : "&lol" + std::to_string(level - 1) + ";";
        }
        text += "\">\n";
    }
    text += "]>\n<svg xmlns=\"http://www.w3.org/2000/svg\"><style>&lol9;</style></svg>";
    LogCapture capture(LOG_INFO);
    svg_image_t* image = svg_parse(text.c_str(), "px", 96, "laughs.svg");
    std::string logged = capture.take();
    EXPECT_EQ(image, nullptr);
    // The refusal carries a line position and names the amplification as its reason.
    EXPECT_NE(logged.find("SVG laughs.svg: line"), std::string::npos) << logged;
    EXPECT_NE(logged.find("amplification"), std::string::npos) << logged;
}

TEST(SVGParser, SmallEntitiesOfDrawingProgramsStillWork)
{
    // Entities used for the namespace and for a colour are small, so they expand normally.
    Parsed parsed("<?xml version=\"1.0\"?>\n<!DOCTYPE svg [\n<!ENTITY ns_svg \"http://www.w3.org/2000/svg\">\n"
                  "<!ENTITY colour \"red\">]>\n"
                  "<svg xmlns=\"&ns_svg;\" width=\"10\" height=\"10\"><rect width=\"5\" height=\"5\" fill=\"&colour;\"/></svg>");
    ASSERT_NE(parsed.shape(0), nullptr);
    EXPECT_EQ(parsed.shape(0)->fill.color, rgba(255, 0, 0));
}

TEST(SVGParser, DeepNestingFails)
{
    std::string body;
    // 300 nested groups go past the nesting limit; the 100 below stay within it.
    for (int i = 0; i < 300; i++) {
        body += "<g>";
    }
    body += "<rect width=\"1\" height=\"1\"/>";
    for (int i = 0; i < 300; i++) {
        body += "</g>";
    }
    LogCapture capture(LOG_INFO);
    Parsed parsed(document(body));
    std::string logged = capture.take();
    EXPECT_EQ(parsed.image(), nullptr);
    EXPECT_NE(logged.find("nested too deeply"), std::string::npos) << logged;

    std::string fine;
    for (int i = 0; i < 100; i++) {
        fine += "<g>";
    }
    fine += "<rect width=\"1\" height=\"1\"/>";
    for (int i = 0; i < 100; i++) {
        fine += "</g>";
    }
    Parsed shallow(document(fine));
    // The shape inside 100 groups is still drawn.
    EXPECT_EQ(shallow.shapes().size(), 1u);
}

TEST(SVGParser, CoordinatesBeyondTheFloatRangeDropTheirSubpath)
{
    // 1e300 lies beyond the float range of about 3.4e38, and so do 1e200 scaled by 1e200 and a
    // width of 1e39. 1e30 lies within it.
    Parsed parsed(document("<path id=\"far\" d=\"M0 0 L1e300 0 L 5 5 Z M 1 1 L 2 2\"/>"
                           "<path id=\"scaled\" transform=\"scale(1e200)\" d=\"M0 0 L1e200 1\"/>"
                           "<rect id=\"huge\" width=\"1e39\" height=\"1\"/>"
                           "<rect id=\"fine\" width=\"1e30\" height=\"1\"/>"));
    std::vector<const svg_shape_t*> shapes = parsed.shapes();
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_STREQ(shapes[0]->id, "far");
    // Only the subpath that holds the out-of-range point is dropped; the later subpath M1 1 L2 2
    // survives.
    EXPECT_EQ(path_count(shapes[0]), 1);  // only the second subpath is kept
    expect_bounds(shapes[0]->bounds, 1, 1, 2, 2);
    EXPECT_STREQ(shapes[1]->id, "fine");
}

TEST(SVGParser, NullAndOddArguments)
{
    LogCapture capture(LOG_INFO);
    // Null text gives no image, but the document name is still logged.
    EXPECT_EQ(svg_parse(nullptr, "px", 96, "none.svg"), nullptr);
    EXPECT_NE(capture.take().find("none.svg"), std::string::npos);
    svg_delete(nullptr);
    // Unknown units and a non-positive dpi fall back to pixels at 96 dpi.
    Parsed parsed(document("<rect width=\"1in\" height=\"1\"/>"), "furlong", 0);
    ASSERT_NE(parsed.shape(0), nullptr);
    // With units falling back to px at 96 dpi, 1in is 96.
    EXPECT_FLOAT_EQ(parsed.shape(0)->bounds[2], 96);
    // Null units also fall back to pixels, so the 100 root width is unchanged.
    Parsed unnamed_units(document("<rect width=\"1\" height=\"1\"/>"), nullptr, 96);
    EXPECT_FLOAT_EQ(unnamed_units.image()->width, 100);
}

} // namespace
