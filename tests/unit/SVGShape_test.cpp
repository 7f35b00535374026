// Shape and path views over hand-built records: paint types and colours, points, bounds,
// iteration, and the exact hit test.
#include "platform/SVGShape.h"

#include "platform/SVGParser.h"
#include "svg_test_records.h"
#include "window_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using svg_test::make_path;
using svg_test::make_polygon;
using svg_test::make_rect_path;
using svg_test::make_shape;
using svg_test::point_t;

struct image_deleter_t {
    void operator()(svg_image_t* image) const { svg_delete(image); }
};
using image_ptr = std::unique_ptr<svg_image_t, image_deleter_t>;

// One shape of the given paths, filled red, held in an image so that svg_delete releases it.
image_ptr one_shape_image(const std::vector<svg_path_t*>& paths, svg_paint_t fill = svg_test::color_paint(0xFF0000FF))
{
    return image_ptr(svg_test::make_image(100, 100, {make_shape("s", paths, fill, svg_test::no_paint())}));
}

// ---- Paint types and colours ---------------------------------------------------------------

TEST(SVGShapePaintType, TextsBothWays)
{
    struct {
        int value;
        const char* text;
    } cases[] = {{0, "none"}, {1, "color"}, {2, "linear-gradient"}, {3, "radial-gradient"}, {4, "pattern"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(SVGShape::paint_type_to_str(static_cast<SVGShape::PaintType>(c.value)), c.text);
        SVGShape::PaintType type = static_cast<SVGShape::PaintType>(99);
        EXPECT_TRUE(SVGShape::paint_type_from_str(c.text, &type)) << c.text;
        EXPECT_EQ(type, c.value) << c.text;
    }
    EXPECT_STREQ(SVGShape::paint_type_to_str(static_cast<SVGShape::PaintType>(7)), "<unknown>");
    EXPECT_STREQ(SVGShape::paint_type_to_str(static_cast<SVGShape::PaintType>(-1)), "<unknown>");
}

TEST(SVGShapePaintType, RefusesAnyOtherTextAndLeavesTheOutput)
{
    for (const char* text : {"Color", "", "none ", "colour", "linear", "radial-gradient2", "COLOR"}) {
        SVGShape::PaintType type = SVGShape::PAINT_TYPE_RADIAL_GRADIENT;
        EXPECT_FALSE(SVGShape::paint_type_from_str(text, &type)) << text;
        EXPECT_EQ(type, SVGShape::PAINT_TYPE_RADIAL_GRADIENT) << text;
    }
}

TEST(SVGShapeColors, BytesMapOntoThePackedColourAndLeaveTheType)
{
    image_ptr image = one_shape_image({make_rect_path(0, 0, 10, 10)});
    svg_shape_t* record = image->shapes;
    SVGShape shape(record);
    shape.set_fill_color_ub(0x11, 0x22, 0x33, 0x44);
    EXPECT_EQ(record->fill.color, 0x44332211u);
    EXPECT_EQ(shape.get_fill_type(), SVGShape::PAINT_TYPE_COLOR);
    shape.set_stroke_color_ub(1, 2, 3, 255);
    EXPECT_EQ(record->stroke.color, 0xFF030201u);
    EXPECT_EQ(shape.get_stroke_type(), SVGShape::PAINT_TYPE_NONE);

    unsigned char r = 0, g = 0, b = 0, a = 0;
    shape.get_fill_color_ub(&r, &g, &b, &a);
    EXPECT_EQ(r, 0x11);
    EXPECT_EQ(g, 0x22);
    EXPECT_EQ(b, 0x33);
    EXPECT_EQ(a, 0x44);
    // Null outputs are skipped.
    a = 7;
    shape.get_stroke_color_ub(nullptr, &g, nullptr, nullptr);
    EXPECT_EQ(g, 2);
    EXPECT_EQ(a, 7);
}

// Changing the tag never touches the colour or the gradient the paint holds, so a colour
// survives a round trip through a gradient tag.
TEST(SVGShapeColors, TypeChangesKeepColourAndGradient)
{
    const float identity[6] = {1, 0, 0, 1, 0, 0};
    svg_paint_t stroke = svg_test::gradient_paint(SVG_PAINT_LINEAR_GRADIENT, identity, SVG_SPREAD_PAD, {{0xFF0000FF, 0}});
    image_ptr image(svg_test::make_image(
        10, 10, {make_shape("s", {make_rect_path(0, 0, 1, 1)}, svg_test::color_paint(0x80402010), stroke)}));
    svg_shape_t* record = image->shapes;
    svg_gradient_t* gradient = record->stroke.gradient;
    SVGShape shape(record);

    shape.set_fill_type(SVGShape::PAINT_TYPE_RADIAL_GRADIENT);
    EXPECT_EQ(record->fill.type, SVG_PAINT_RADIAL_GRADIENT);
    EXPECT_EQ(record->fill.gradient, nullptr);
    shape.set_fill_type(SVGShape::PAINT_TYPE_COLOR);
    EXPECT_EQ(record->fill.color, 0x80402010u);

    shape.set_stroke_type(SVGShape::PAINT_TYPE_COLOR);
    shape.set_stroke_color_ub(9, 9, 9, 9);
    shape.set_stroke_type(SVGShape::PAINT_TYPE_LINEAR_GRADIENT);
    EXPECT_EQ(record->stroke.gradient, gradient);
    EXPECT_EQ(shape.get_stroke_type(), SVGShape::PAINT_TYPE_LINEAR_GRADIENT);
}

TEST(SVGShapeDeathTest, UnknownStoredTagIsAnInternalError)
{
    image_ptr image = one_shape_image({make_rect_path(0, 0, 10, 10)});
    image->shapes->fill.type = 9;
    SVGShape shape(image->shapes);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            window_test::route_log_to_stderr();
            shape.get_fill_type();
        },
        "Assertion failed: !\"Unknown value\"");
    EXPECT_DEATH(
        {
            window_test::route_log_to_stderr();
            shape.set_stroke_type(static_cast<SVGShape::PaintType>(5));
        },
        "Assertion failed: !\"Unknown value\"");
}

TEST(SVGShapeFields, IdOpacityStrokeWidthAndBounds)
{
    image_ptr image = one_shape_image({make_rect_path(0, 0, 10, 10)});
    SVGShape shape(image->shapes);
    EXPECT_STREQ(shape.id(), "s");
    shape.set_opacity(0.25f);
    EXPECT_FLOAT_EQ(shape.get_opacity(), 0.25f);
    shape.set_stroke_width(3.5f);
    EXPECT_FLOAT_EQ(shape.get_stroke_width(), 3.5f);

    shape.set_bounds(1, 2, 3, 4);
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    shape.get_bounds(&min_x, &min_y, &max_x, &max_y);
    EXPECT_EQ(min_x, 1);
    EXPECT_EQ(min_y, 2);
    EXPECT_EQ(max_x, 3);
    EXPECT_EQ(max_y, 4);
    shape.get_bounds(nullptr, nullptr, &max_x, nullptr);
    EXPECT_EQ(max_x, 3);
    // The paths' stored bounds are their own.
    EXPECT_EQ(image->shapes->paths->bounds[2], 10);
}

// ---- Paths and iteration -------------------------------------------------------------------

TEST(SVGPathView, PointsWithinRangeOnly)
{
    image_ptr image = one_shape_image({make_path({{1, 2}, {3, 4}, {5, 6}, {7, 8}}, false)});
    SVGPath path(image->shapes->paths);
    ASSERT_EQ(path.npts(), 4);

    float x = -1, y = -1;
    EXPECT_TRUE(path.get_point(3, &x, &y));
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 8);
    EXPECT_TRUE(path.get_point(0, nullptr, &y));
    EXPECT_EQ(y, 2);

    for (int index : {-1, 4, 1000, std::numeric_limits<int>::min()}) {
        x = y = -1;
        EXPECT_FALSE(path.get_point(index, &x, &y)) << index;
        EXPECT_EQ(x, -1);
        EXPECT_FALSE(path.set_point(index, 0, 0)) << index;
    }
    const float before[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(memcmp(image->shapes->paths->pts, before, sizeof before), 0) << "failed sets touched nothing";

    float bounds_before[4];
    memcpy(bounds_before, image->shapes->paths->bounds, sizeof bounds_before);
    EXPECT_TRUE(path.set_point(1, 50, 60));
    EXPECT_TRUE(path.get_point(1, &x, &y));
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 60);
    EXPECT_EQ(memcmp(image->shapes->paths->bounds, bounds_before, sizeof bounds_before), 0)
        << "moving points leaves the stored bounds";
}

TEST(SVGPathView, ClosedFlagAndBounds)
{
    image_ptr image = one_shape_image({make_path({{0, 0}, {1, 1}, {2, 2}, {3, 3}}, false)});
    SVGPath path(image->shapes->paths);
    EXPECT_FALSE(path.get_closed());
    path.set_closed(true);
    EXPECT_TRUE(path.get_closed());
    EXPECT_EQ(path.npts(), 4) << "closing adds no segment";
    path.set_closed(false);
    EXPECT_FALSE(path.get_closed());

    path.set_bounds(-1, -2, 5, 6);
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    path.get_bounds(&min_x, &min_y, &max_x, &max_y);
    EXPECT_EQ(min_x, -1);
    EXPECT_EQ(min_y, -2);
    EXPECT_EQ(max_x, 5);
    EXPECT_EQ(max_y, 6);
    EXPECT_EQ(image->shapes->bounds[2], 3) << "the shape's bounds are separate";
}

TEST(SVGPathView, IteratorVisitsEveryPathThenStays)
{
    image_ptr image = one_shape_image({make_rect_path(0, 0, 1, 1), make_path({{5, 5}}, false), make_rect_path(2, 2, 3, 3)});
    SVGShape shape(image->shapes);
    std::vector<int> counts;
    SVGShape::path_iterator it = shape.paths();
    for (; it.is_valid(); it.advance()) {
        counts.push_back(it.get().npts());
    }
    EXPECT_EQ(counts, (std::vector<int>{13, 1, 13}));
    it.advance();
    EXPECT_FALSE(it.is_valid());

    SVGShape::path_iterator copy = shape.paths();
    SVGShape::path_iterator second = copy;
    second.advance();
    EXPECT_EQ(copy.get().npts(), 13) << "iterators copy by value";
    EXPECT_EQ(second.get().npts(), 1);
}

// ---- Hit test ------------------------------------------------------------------------------

struct hit_case_t {
    float x;
    float y;
    bool hit;
};

void expect_hits(const SVGShape& shape, const std::vector<hit_case_t>& cases, const char* what)
{
    for (const hit_case_t& c : cases) {
        EXPECT_EQ(shape.hit_test(c.x, c.y), c.hit) << what << " at (" << c.x << ", " << c.y << ")";
    }
}

TEST(SVGShapeHitTest, SquareInsideOutsideAndEdges)
{
    image_ptr image = one_shape_image({make_rect_path(0, 0, 10, 10)});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    expect_hits(SVGShape(image->shapes),
                {
                    {5, 5, true},
                    {0.01f, 9.99f, true},
                    {-1, 5, false},  // bounds gate
                    {11, 5, false},  // bounds gate
                    {5, -0.5f, false},
                    {5, 10.5f, false},
                    {10, 5, true},   // the right edge lies on the ray once
                    {0, 5, false},   // the left edge and the right edge both lie on the ray
                    {5, 0, true},    // the top edge: the ray a hair below it crosses the right edge
                    {5, 10, false},  // the bottom edge: a hair below, the square is above the ray
                    {nan, 5, false},
                    {5, nan, false},
                },
                "square");
}

// Points level with a vertex: two segments meet there, and the ray through it crosses the
// outline once. A circle of radius 12 around (20, 20), as the parser makes it (four arcs meeting
// at (8, 20), (20, 8), (32, 20) and (20, 32)), is hit on every point of the grid well inside it,
// the row through its middle included, and on none well outside, the rows through its top and
// bottom vertices included. A diamond's rows through its side corners, where the outline only
// touches the row at the top and bottom corners, likewise.
TEST(SVGShapeHitTest, RowsLevelWithAVertexAreInside)
{
    const struct {
        const char* name;
        const char* element;
        double inside_at_most, outside_at_least;  // by the distance measure of the shape
        bool diamond;
    } shapes[] = {
        {"circle", "<circle cx=\"20\" cy=\"20\" r=\"12\"/>", 11.5, 12.5, false},
        {"diamond", "<polygon points=\"20,8 32,20 20,32 8,20\"/>", 11.5, 12.5, true},
    };
    for (const auto& c : shapes) {
        SCOPED_TRACE(c.name);
        std::string text = std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"40\">") +
                           c.element + "</svg>";
        image_ptr image(svg_parse(text.c_str(), "px", 96, "t.svg"));
        ASSERT_NE(image, nullptr);
        SVGShape shape(image->shapes);
        for (int y = 0; y <= 40; y++) {
            for (int x = 0; x <= 40; x++) {
                double dx = std::fabs(x - 20.0), dy = std::fabs(y - 20.0);
                double distance = c.diamond ? dx + dy : std::hypot(dx, dy);
                if (distance <= c.inside_at_most) {
                    EXPECT_TRUE(shape.hit_test(float(x), float(y))) << "at " << x << ", " << y;
                } else if (distance >= c.outside_at_least) {
                    EXPECT_FALSE(shape.hit_test(float(x), float(y))) << "at " << x << ", " << y;
                }
            }
        }
    }
}

TEST(SVGShapeHitTest, HoleIsEvenOddWhateverTheFillRule)
{
    image_ptr image = one_shape_image({make_rect_path(0, 0, 10, 10), make_rect_path(3, 3, 7, 7)});
    image->shapes->fill_rule = SVG_FILLRULE_NONZERO;
    expect_hits(SVGShape(image->shapes), {{5, 5, false}, {1, 5, true}, {8.5f, 2, true}, {6.9f, 6.9f, false}},
                "square with a hole");
}

TEST(SVGShapeHitTest, FillNoneStillHits)
{
    image_ptr image = one_shape_image({make_rect_path(0, 0, 10, 10)}, svg_test::no_paint());
    EXPECT_TRUE(SVGShape(image->shapes).hit_test(5, 5));
}

TEST(SVGShapeHitTest, StoredBoundsGateTheOutline)
{
    image_ptr image = one_shape_image({make_rect_path(0, 0, 10, 10)});
    SVGShape shape(image->shapes);
    shape.set_bounds(0, 0, 5, 5);
    expect_hits(shape, {{4, 4, true}, {5, 5, true}, {6, 4, false}, {4, 6, false}}, "narrowed bounds");

    // Moving the right side out to x = 20 leaves the stored bounds: the new area misses until
    // the bounds are widened.
    shape.set_bounds(0, 0, 10, 10);
    SVGPath path = shape.paths().get();
    for (int i = 0; i < path.npts(); i++) {
        float x = 0, y = 0;
        path.get_point(i, &x, &y);
        if (x > 5) {
            path.set_point(i, 20, y);
        }
    }
    expect_hits(shape, {{15, 5, false}, {5, 5, true}}, "moved points, old bounds");
    shape.set_bounds(0, 0, 20, 10);
    expect_hits(shape, {{15, 5, true}, {19.5f, 5, true}, {20.5f, 5, false}}, "moved points, widened bounds");
}

TEST(SVGShapeHitTest, NoPathsOrDegeneratePathsNeverHit)
{
    image_ptr empty(svg_test::make_image(10, 10, {make_shape("e", {}, svg_test::color_paint(0xFF000000), svg_test::no_paint())}));
    SVGShape shape(empty->shapes);
    shape.set_bounds(0, 0, 10, 10);
    EXPECT_FALSE(shape.hit_test(5, 5));

    // A single point and a short tail (not a whole segment) contribute no crossing.
    image_ptr points = one_shape_image({make_path({{0, 5}}, true), make_path({{0, 0}, {20, 5}, {0, 10}}, false)});
    SVGShape point_shape(points->shapes);
    point_shape.set_bounds(-10, -10, 30, 30);
    EXPECT_FALSE(point_shape.hit_test(-5, 5));
}

TEST(SVGShapeHitTest, OpenPathsAreNotClosed)
{
    // A "U" open at the top: a point between its arms sees only the right arm.
    image_ptr image = one_shape_image({make_path({{0, 0}, {0, 3}, {0, 7}, {0, 10}, {3, 10}, {7, 10}, {10, 10},
                                                  {10, 7}, {10, 3}, {10, 0}},
                                                 false)});
    SVGShape shape(image->shapes);
    EXPECT_TRUE(shape.hit_test(5, 5));
    EXPECT_FALSE(shape.hit_test(-0.5f, 5)) << "outside the bounds";
}

// A circle of radius 10 around (20, 20) from four cubic quarter arcs.
svg_path_t* make_circle_path()
{
    const float k = 0.5522847498f * 10;
    return make_path({{30, 20}, {30, 20 + k}, {20 + k, 30}, {20, 30}, {20 - k, 30}, {10, 20 + k}, {10, 20},
                      {10, 20 - k}, {20 - k, 10}, {20, 10}, {20 + k, 10}, {30, 20 - k}, {30, 20}},
                     true);
}

TEST(SVGShapeHitTest, CurvesAreFollowedExactlyNotTheirControlPolygon)
{
    image_ptr image = one_shape_image({make_circle_path()});
    expect_hits(SVGShape(image->shapes),
                {
                    {20, 20, true},
                    {29.9f, 20.5f, true},
                    {27.0f, 27.0f, true},   // 9.9 from the centre
                    {27.3f, 27.3f, false},  // 10.3 from the centre, inside the control polygon
                    {13.0f, 13.0f, true},
                    {12.7f, 12.6f, false},
                    {20.5f, 29.9f, true},
                    {20.5f, 30.0f, false},
                },
                "circle");
}

// Crossings of the ray from (x, y) towards +x with a cubic flattened into many straight
// pieces, counted half-open so that shared ends count once.
int reference_crossings(const float* p, double x, double y)
{
    const int pieces = 1000;
    auto point = [p](double t, double* px, double* py) {
        double u = 1 - t;
        *px = u * u * u * p[0] + 3 * u * u * t * p[2] + 3 * u * t * t * p[4] + t * t * t * p[6];
        *py = u * u * u * p[1] + 3 * u * u * t * p[3] + 3 * u * t * t * p[5] + t * t * t * p[7];
    };
    int crossings = 0;
    double x0, y0;
    point(0, &x0, &y0);
    for (int i = 1; i <= pieces; i++) {
        double x1, y1;
        point(static_cast<double>(i) / pieces, &x1, &y1);
        if ((y0 <= y) != (y1 <= y)) {
            double cross_x = x0 + (y - y0) * (x1 - x0) / (y1 - y0);
            if (cross_x >= x) {
                crossings++;
            }
        }
        x0 = x1;
        y0 = y1;
    }
    return crossings;
}

double distance_to_curve(const float* p, double x, double y)
{
    double best = 1e30;
    for (int i = 0; i <= 200; i++) {
        double t = i / 200.0;
        double u = 1 - t;
        double px = u * u * u * p[0] + 3 * u * u * t * p[2] + 3 * u * t * t * p[4] + t * t * t * p[6];
        double py = u * u * u * p[1] + 3 * u * u * t * p[3] + 3 * u * t * t * p[5] + t * t * t * p[7];
        best = std::min(best, std::hypot(px - x, py - y));
    }
    return best;
}

// A closed outline whose segments meet a horizontal line in three places (an S), along a
// quadratic in y (an arch) and along straight lines, so that every branch of the root solving
// is compared with a flattened reference on a grid of points away from the outline.
TEST(SVGShapeHitTest, AgreesWithAFlattenedReferenceOnEveryKindOfSegment)
{
    std::vector<point_t> points = {{0, 0},     {30, 120},  {60, -120}, {90, 0},   // S: up to three roots
                                   {90, -80},  {0, -80},   {0, 0},                // arch: quadratic in y
                                   {-10, -30}, {-20, -30}, {-30, 0},              // arch the other way
                                   {-20, 10},  {-10, 10},  {0, 10},               // a slanted cubic
                                   {0, 6.66f}, {0, 3.33f}, {0, 0}};               // straight back down
    image_ptr image = one_shape_image({make_path(points, true)});
    SVGShape shape(image->shapes);
    const svg_path_t* path = image->shapes->paths;

    int compared = 0;
    for (double y = -79.63; y < 60; y += 2.37) {
        for (double x = -31.3; x < 92; x += 2.71) {
            double nearest = 1e30;
            int expected = 0;
            for (int i = 0; i + 3 < path->npts; i += 3) {
                nearest = std::min(nearest, distance_to_curve(path->pts + 2 * i, x, y));
                expected += reference_crossings(path->pts + 2 * i, x, y);
            }
            if (nearest < 0.2) {
                continue;
            }
            compared++;
            ASSERT_EQ(shape.hit_test(static_cast<float>(x), static_cast<float>(y)), expected % 2 == 1)
                << "at (" << x << ", " << y << ")";
        }
    }
    EXPECT_GT(compared, 1000);
}

// The crossing count exactly as the hit test is defined, solving every segment: the oracle
// that the hit test's shortcuts (segments that cannot reach the ray are not solved) must
// match on every point, including points level with control points and on the outline.
int literal_crossings(const svg_path_t* path, double x, double y)
{
    int crossings = 0;
    for (int i = 0; i < path->npts - 1; i += 3) {
        const float* p = path->pts + 2 * i;
        double ax = -p[0] + 3.0 * p[2] - 3.0 * p[4] + p[6], bx = 3.0 * p[0] - 6.0 * p[2] + 3.0 * p[4];
        double cx = -3.0 * p[0] + 3.0 * p[2], dx = p[0];
        double ay = -p[1] + 3.0 * p[3] - 3.0 * p[5] + p[7], by = 3.0 * p[1] - 6.0 * p[3] + 3.0 * p[5];
        double cy = -3.0 * p[1] + 3.0 * p[3], dy = p[1];
        double A = -ay, B = -by, C = -cy, D = y - dy;
        std::vector<double> roots;
        if (std::fabs(A) >= 1e-6) {
            double a = B / A, b = C / A, c = D / A;
            double Q = (3 * b - a * a) / 9, R = (9 * a * b - 27 * c - 2 * a * a * a) / 54;
            double delta = Q * Q * Q + R * R;
            if (delta >= 0) {
                double S = std::cbrt(R + std::sqrt(delta)), T = std::cbrt(R - std::sqrt(delta));
                roots.push_back(-a / 3 + (S + T));
                if (std::fabs(std::sqrt(3.0) / 2 * (S - T)) < 1e-4) {
                    roots.push_back(-a / 3 - (S + T) / 2);
                }
            } else {
                double theta = std::acos(R / std::sqrt(-Q * Q * Q));
                for (int k = 0; k < 3; k++) {
                    roots.push_back(2 * std::sqrt(-Q) * std::cos((theta + 2 * M_PI * k) / 3) - a / 3);
                }
            }
        } else if (std::fabs(B) >= 1e-6) {
            double pp = static_cast<float>(C / B), q = static_cast<float>(D / B);
            double delta = pp * pp - 4 * q;
            if (delta > 0) {
                roots.push_back((-pp + std::sqrt(delta)) / 2);
                roots.push_back((-pp - std::sqrt(delta)) / 2);
            } else if (delta == 0) {
                roots.push_back(-pp / 2);
            }
        } else if (std::fabs(C) >= 1e-6) {
            roots.push_back(-D / C);
        }
        // An end on the ray's line counts once: for the segment that lies below the line next
        // to it, looked at a little way into the segment (a segment through a point moved to
        // infinity has no way into it).
        auto below_at = [&](double t) {
            double at = ay * (t * t * t) + by * (t * t) + cy * t + dy;
            return std::isfinite(at) && at > y;
        };
        bool start_on_line = p[1] == y, end_on_line = p[7] == y;
        for (double t : roots) {
            if ((start_on_line && std::fabs(t) <= 1e-6) || (end_on_line && std::fabs(1 - t) <= 1e-6)) {
                continue;
            }
            if (t >= 0 && t <= 1 && ax * (t * t * t) + bx * (t * t) + cx * t + dx - x >= 0) {
                crossings++;
            }
        }
        crossings += start_on_line && p[0] >= x && below_at(1e-3);
        crossings += end_on_line && p[6] >= x && below_at(1 - 1e-3);
    }
    return crossings;
}

TEST(SVGShapeHitTest, ShortcutsNeverChangeTheDefinedAnswer)
{
    unsigned int seed = 2024;
    auto next = [&seed](float low, float high) {
        seed = seed * 1103515245u + 12345u;
        return low + (high - low) * float((seed >> 8) & 0xFFFF) / 65535.0f;
    };
    int compared = 0;
    for (int round = 0; round < 60; round++) {
        // Coordinates from small to large, segments from tiny to wild; some straight, some
        // with coinciding control points, some with horizontal tangents.
        float scale = round % 3 == 0 ? 1 : round % 3 == 1 ? 100 : 5000;
        std::vector<point_t> points = {{next(0, scale), next(0, scale)}};
        // From 8 to 23 segments, so that the outline is tested in blocks and one by one.
        int segments = 8 + (round % 4) * 5;
        for (int segment = 0; segment < segments; segment++) {
            point_t from = points.back();
            point_t to = segment == segments - 1 ? points.front() : point_t{next(0, scale), next(0, scale)};
            switch ((round + segment) % 4) {
            case 0: // straight, control points at the thirds
                points.push_back({from.first + (to.first - from.first) / 3, from.second + (to.second - from.second) / 3});
                points.push_back({from.first + 2 * (to.first - from.first) / 3, from.second + 2 * (to.second - from.second) / 3});
                break;
            case 1: // horizontal tangents at both ends
                points.push_back({next(0, scale), from.second});
                points.push_back({next(0, scale), to.second});
                break;
            case 2: // control points on the ends
                points.push_back(from);
                points.push_back(to);
                break;
            default:
                points.push_back({next(-scale, 2 * scale), next(-scale, 2 * scale)});
                points.push_back({next(-scale, 2 * scale), next(-scale, 2 * scale)});
                break;
            }
            points.push_back(to);
        }
        image_ptr image = one_shape_image({make_path(points, true)});
        SVGShape shape(image->shapes);
        svg_path_t* path = image->shapes->paths;
        // Points a script moved to not-a-number or infinity are solved like the others.
        if (round % 10 == 9) {
            path->pts[2 * (round % path->npts) + 1] = round % 20 == 9 ? NAN : INFINITY;
        } else if (round % 10 == 8) {
            path->pts[2 * (round % path->npts)] = round % 20 == 8 ? NAN : -INFINITY;
        } else if (round % 10 == 7) {
            // Not a number before an infinity in the same path.
            path->pts[2 * (round % path->npts) + 1] = NAN;
            path->pts[2 * ((round + 5) % path->npts) + 1] = INFINITY;
        }

        std::vector<point_t> probes;
        for (int i = 0; i < 200; i++) {
            probes.push_back({next(-scale, 2 * scale), next(-scale, 2 * scale)});
        }
        for (const point_t& point : points) {
            probes.push_back(point);                                   // on the outline's points
            probes.push_back({next(-scale, 2 * scale), point.second});  // level with every point
        }
        for (const point_t& probe : probes) {
            bool expected = literal_crossings(path, probe.first, probe.second) % 2 == 1 &&
                            probe.first >= path->bounds[0] && probe.first <= path->bounds[2] &&
                            probe.second >= path->bounds[1] && probe.second <= path->bounds[3];
            ASSERT_EQ(shape.hit_test(probe.first, probe.second), expected)
                << "round " << round << " at (" << probe.first << ", " << probe.second << ")";
            compared++;
        }
    }
    EXPECT_GT(compared, 15000);
}

} // namespace
