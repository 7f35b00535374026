// Views over one shape and one path of a loaded SVG image, and the exact hit test.
#include "platform/SVGShape.h"

#include "app/log.h"
#include "platform/SVGParser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>

namespace {

const char* const PAINT_TYPE_TEXTS[] = {"none", "color", "linear-gradient", "radial-gradient", "pattern"};
const int NUM_PAINT_TYPES = 5;

// Below this a polynomial coefficient counts as zero, and the equation drops a degree.
const double COEFFICIENT_EPSILON = 1e-6;
// Below this the imaginary part of the cubic's complex pair counts as zero: the pair is a
// (double) real root.
const double IMAGINARY_EPSILON = 1e-4;

void read_bounds(const float bounds[4], float* min_x, float* min_y, float* max_x, float* max_y)
{
    if (min_x) {
        *min_x = bounds[0];
    }
    if (min_y) {
        *min_y = bounds[1];
    }
    if (max_x) {
        *max_x = bounds[2];
    }
    if (max_y) {
        *max_y = bounds[3];
    }
}

void write_bounds(float bounds[4], float min_x, float min_y, float max_x, float max_y)
{
    bounds[0] = min_x;
    bounds[1] = min_y;
    bounds[2] = max_x;
    bounds[3] = max_y;
}

SVGShape::PaintType paint_type_of(const svg_paint_t& paint)
{
    if (paint.type < 0 || paint.type >= NUM_PAINT_TYPES) {
        tavrel_assert(!"Unknown value");
    }
    return static_cast<SVGShape::PaintType>(paint.type);
}

void set_paint_type(svg_paint_t* paint, SVGShape::PaintType type)
{
    if (type < 0 || type >= NUM_PAINT_TYPES) {
        tavrel_assert(!"Unknown value");
    }
    paint->type = static_cast<signed char>(type);
}

void read_color(unsigned int color, unsigned char* r, unsigned char* g, unsigned char* b, unsigned char* a)
{
    if (r) {
        *r = color & 0xFF;
    }
    if (g) {
        *g = (color >> 8) & 0xFF;
    }
    if (b) {
        *b = (color >> 16) & 0xFF;
    }
    if (a) {
        *a = (color >> 24) & 0xFF;
    }
}

unsigned int pack_color(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    return static_cast<unsigned int>(r) | static_cast<unsigned int>(g) << 8 | static_cast<unsigned int>(b) << 16 |
           static_cast<unsigned int>(a) << 24;
}

// ---- Hit test ------------------------------------------------------------------------------

// The real roots of A t³ + B t² + C t + D = 0 (at most three, not sorted, repeated roots
// possibly once). Coefficients below COEFFICIENT_EPSILON lower the degree.
int solve_cubic(double A, double B, double C, double D, double roots[3])
{
    if (fabs(A) >= COEFFICIENT_EPSILON) {
        double a = B / A;
        double b = C / A;
        double c = D / A;
        double Q = (3 * b - a * a) / 9;
        double R = (9 * a * b - 27 * c - 2 * a * a * a) / 54;
        double delta = Q * Q * Q + R * R;
        if (delta >= 0) {
            double root = sqrt(delta);
            double S = cbrt(R + root);
            double T = cbrt(R - root);
            roots[0] = -a / 3 + (S + T);
            if (fabs(sqrt(3.0) / 2 * (S - T)) < IMAGINARY_EPSILON) {
                roots[1] = -a / 3 - (S + T) / 2;
                return 2;
            }
            return 1;
        }
        double theta = acos(R / sqrt(-Q * Q * Q));
        for (int k = 0; k < 3; k++) {
            roots[k] = 2 * sqrt(-Q) * cos((theta + 2 * M_PI * k) / 3) - a / 3;
        }
        return 3;
    }
    if (fabs(B) >= COEFFICIENT_EPSILON) {
        // Rounded to single precision on purpose: the quadratic case is solved at the
        // precision of the stored points.
        double p = static_cast<float>(C / B);
        double q = static_cast<float>(D / B);
        double delta = p * p - 4 * q;
        if (delta > 0) {
            roots[0] = (-p + sqrt(delta)) / 2;
            roots[1] = (-p - sqrt(delta)) / 2;
            return 2;
        }
        if (delta == 0) {
            roots[0] = -p / 2;
            return 1;
        }
        return 0;
    }
    if (fabs(C) >= COEFFICIENT_EPSILON) {
        roots[0] = -D / C;
        return 1;
    }
    return 0;
}

// Power-basis coefficients {t³, t², t, 1} of one coordinate of a cubic Bézier segment.
void power_basis(double p0, double p1, double p2, double p3, double out[4])
{
    out[0] = -p0 + 3 * p1 - 3 * p2 + p3;
    out[1] = 3 * p0 - 6 * p1 + 3 * p2;
    out[2] = -3 * p0 + 3 * p1;
    out[3] = p0;
}

// The sign of the first of the terms that is not zero (0 when all are, or when one is not a
// finite number: a segment through a point moved to infinity has no direction).
int first_sign(double a, double b, double c)
{
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c)) {
        return 0;
    }
    double first = a != 0 ? a : b != 0 ? b : c;
    return first > 0 ? 1 : first < 0 ? -1 : 0;
}

// Roots this close to an end of the segment are that end.
const double END_ROOT_TOLERANCE = 1e-6;

// The crossings of the ray from (x, y) towards +x with the segment whose first point is `p`
// (four x, y pairs); points of the segment at x itself count. Plainly counted, or with
// `WINDING` counted +1 where the segment runs down the y axis (y growing) and -1 where it runs
// up: their sum over an outline is its winding number around the point.
//
// An end of the segment that lies on the ray's line is where two segments meet. Counted by
// both, a crossing there would count twice, and a whole row of points level with a vertex
// (the row through the middle of a circle) would fall outside the outline. Such an end counts
// as if the ray ran a hair below it (towards greater y): once, for the segment that lies below
// the line next to that end, and not at all where the outline only touches the line there.
template <bool WINDING>
int ray_crossings(const float* p, double x, double y)
{
    double cx[4];
    double cy[4];
    power_basis(p[0], p[2], p[4], p[6], cx);
    power_basis(p[1], p[3], p[5], p[7], cy);
    bool start_on_line = p[1] == y;
    bool end_on_line = p[7] == y;
    double roots[3];
    int count = solve_cubic(-cy[0], -cy[1], -cy[2], y - cy[3], roots);
    int crossings = 0;
    for (int i = 0; i < count; i++) {
        double t = roots[i];
        if ((start_on_line && std::fabs(t) <= END_ROOT_TOLERANCE) ||
            (end_on_line && std::fabs(1 - t) <= END_ROOT_TOLERANCE)) {
            continue;
        }
        if (t >= 0 && t <= 1 && cx[0] * (t * t * t) + cx[1] * (t * t) + cx[2] * t + cx[3] - x >= 0) {
            if (WINDING) {
                double slope = 3 * cy[0] * t * t + 2 * cy[1] * t + cy[2];
                crossings += slope > 0 ? 1 : slope < 0 ? -1 : 0;
            } else {
                crossings++;
            }
        }
    }
    // Leaving the start downwards: y(t) - y = c t + b t^2 + a t^3 for small t (power basis).
    // Coming into the end from below: y(1 - s) - y = -y'(1) s + y''(1) s^2 / 2 - y'''(1) s^3 / 6.
    if (start_on_line && p[0] >= x && first_sign(cy[2], cy[1], cy[0]) > 0) {
        crossings++;
    }
    if (end_on_line && p[6] >= x && first_sign(-(3 * cy[0] + 2 * cy[1] + cy[2]), 6 * cy[0] + 2 * cy[1], -cy[0]) > 0) {
        crossings += WINDING ? -1 : 1;
    }
    return crossings;
}

// The margin by which a segment's control points must clear the ray to be skipped: a few
// millionths of the largest coordinate of the path or of the point. Not a number when a
// coordinate of the path is not finite (or so large that their sum is not), so that every
// comparison with it fails and nothing is skipped.
float gate_margin(const svg_path_t* path, float x, float y)
{
    const __m128 sign_bit = _mm_set1_ps(-0.0f);
    // Two running maxima and sums, so that each waits on its own previous value only.
    __m128 largest0 = _mm_setzero_ps(), largest1 = largest0, sum0 = largest0, sum1 = largest0;
    const float* pts = path->pts;
    int count = 2 * path->npts;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128 first = _mm_loadu_ps(pts + i), second = _mm_loadu_ps(pts + i + 4);
        largest0 = _mm_max_ps(largest0, _mm_andnot_ps(sign_bit, first));
        largest1 = _mm_max_ps(largest1, _mm_andnot_ps(sign_bit, second));
        sum0 = _mm_add_ps(sum0, first);
        sum1 = _mm_add_ps(sum1, second);
    }
    float lanes[4];
    _mm_storeu_ps(lanes, _mm_max_ps(largest0, largest1));
    float largest = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    _mm_storeu_ps(lanes, _mm_add_ps(sum0, sum1));
    float sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    for (; i < count; i++) {
        largest = std::max(largest, fabsf(pts[i]));
        sum += pts[i];
    }
    if (!std::isfinite(sum)) {
        return NAN;
    }
    return 4e-6f * (1 + std::max(fabsf(x), fabsf(y)) + largest);
}

const int Y_LANES = 0xA;  // lanes 1 and 3 of x0 y0 x1 y1
const int X_LANES = 0x5;  // lanes 0 and 2

// The lines beyond which a segment's control points give no crossing with the ray.
struct ray_gate_t {
    __m128 above_line;
    __m128 below_line;
    __m128 left_of_point;
};

// Whether points whose least and greatest coordinates, lane by lane over x y x y vectors, are
// `least` and `greatest` may give a crossing: false when all of them lie above or all below
// the ray's line, or all left of the point. Taking the points four coordinates at a time
// needs no branch per point.
bool hull_may_cross(__m128 least, __m128 greatest, const ray_gate_t& gate)
{
    int above = _mm_movemask_ps(_mm_cmpgt_ps(least, gate.above_line)) & Y_LANES;
    int below = _mm_movemask_ps(_mm_cmplt_ps(greatest, gate.below_line)) & Y_LANES;
    int left = _mm_movemask_ps(_mm_cmplt_ps(greatest, gate.left_of_point)) & X_LANES;
    return above != Y_LANES && below != Y_LANES && left != X_LANES;
}

// The four points of the segment from `p`.
bool segment_may_cross(const float* p, const ray_gate_t& gate)
{
    __m128 first = _mm_loadu_ps(p);
    __m128 second = _mm_loadu_ps(p + 4);
    return hull_may_cross(_mm_min_ps(first, second), _mm_max_ps(first, second), gate);
}

const int BLOCK_SEGMENTS = 4;
const int BLOCK_POINTS_READ = 14;  // the block's thirteen points and the one after them

// The points of the four segments from `p`, and the point after them, which only widens the
// hull. Reduced as a tree, so that the steps do not wait on each other.
bool block_may_cross(const float* p, const ray_gate_t& gate)
{
    __m128 v0 = _mm_loadu_ps(p), v1 = _mm_loadu_ps(p + 4), v2 = _mm_loadu_ps(p + 8), v3 = _mm_loadu_ps(p + 12);
    __m128 v4 = _mm_loadu_ps(p + 16), v5 = _mm_loadu_ps(p + 20), v6 = _mm_loadu_ps(p + 24);
    __m128 least = _mm_min_ps(_mm_min_ps(_mm_min_ps(v0, v1), _mm_min_ps(v2, v3)), _mm_min_ps(_mm_min_ps(v4, v5), v6));
    __m128 greatest =
        _mm_max_ps(_mm_max_ps(_mm_max_ps(v0, v1), _mm_max_ps(v2, v3)), _mm_max_ps(_mm_max_ps(v4, v5), v6));
    return hull_may_cross(least, greatest, gate);
}

// Whether a half of the segment from `p`, split at t = 1/2, may give a crossing. The halves'
// hulls hug the curve far more closely than the whole one, so most segments whose hull meets
// the ray but whose curve does not are skipped without solving. The split points are computed
// in single precision, whose rounding stays far inside the margin.
bool halves_may_cross(const float* p, const ray_gate_t& gate)
{
    const __m128 half = _mm_set1_ps(0.5f);
    __m128 p01 = _mm_loadu_ps(p);      // P0 P1
    __m128 p23 = _mm_loadu_ps(p + 4);  // P2 P3
    __m128 p12 = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(1, 0, 3, 2));
    __m128 first = _mm_mul_ps(_mm_add_ps(p01, p12), half);   // P01 P12
    __m128 second = _mm_mul_ps(_mm_add_ps(p12, p23), half);  // P12 P23
    __m128 third = _mm_mul_ps(_mm_add_ps(first, second), half);  // P012 P123
    __m128 middle = _mm_mul_ps(_mm_add_ps(third, _mm_shuffle_ps(third, third, _MM_SHUFFLE(1, 0, 3, 2))), half);
    // The left half is P0 P01 P012 P0123, the right half P0123 P123 P23 P3.
    __m128 left_a = _mm_shuffle_ps(p01, first, _MM_SHUFFLE(1, 0, 1, 0));
    __m128 left_b = _mm_shuffle_ps(third, middle, _MM_SHUFFLE(1, 0, 1, 0));
    __m128 right_a = _mm_shuffle_ps(middle, third, _MM_SHUFFLE(3, 2, 1, 0));
    __m128 right_b = _mm_shuffle_ps(second, p23, _MM_SHUFFLE(3, 2, 3, 2));
    return hull_may_cross(_mm_min_ps(left_a, left_b), _mm_max_ps(left_a, left_b), gate) ||
           hull_may_cross(_mm_min_ps(right_a, right_b), _mm_max_ps(right_a, right_b), gate);
}

int segment_crossings_if_any(const float* segment, const ray_gate_t& gate, float x, float y)
{
    if (!segment_may_cross(segment, gate) || !halves_may_cross(segment, gate)) {
        return 0;
    }
    return ray_crossings<false>(segment, x, y);
}

// Counts the crossings of the ray from (x, y) towards +x with the path's segments.
//
// A cubic stays within the hull of its control points, so a segment whose control points all
// lie above or all below the ray's line, or all left of the point, gives no crossing; solving
// it would only cost time, and almost every segment of a large outline is such a segment. The
// margin is far wider than the rounding of the solver, of x(t) and of the single-precision
// comparisons (a few millionths of the largest coordinate), so that skipping never changes
// a count. A path with a coordinate that is not finite is solved segment by segment.
//
// Blocks of four segments are tested first: their thirteen points, and the point after them,
// which only widens the hull. Only the segments of a block that may cross are tested one by
// one, then by their halves, and only those that pass are solved.
int path_crossings(const svg_path_t* path, float x, float y)
{
    float margin = gate_margin(path, x, y);
    const ray_gate_t gate = {_mm_set1_ps(y + margin), _mm_set1_ps(y - margin), _mm_set1_ps(x - margin)};
    // A segment needs three points after its start; a short tail is not a segment.
    int segments = path->npts >= 1 ? (path->npts - 1) / 3 : 0;
    int crossings = 0;
    int first = 0;
    for (; 3 * first + BLOCK_POINTS_READ <= path->npts; first += BLOCK_SEGMENTS) {
        if (block_may_cross(path->pts + 6 * first, gate)) {
            for (int k = first; k < first + BLOCK_SEGMENTS; k++) {
                crossings += segment_crossings_if_any(path->pts + 6 * k, gate, x, y);
            }
        }
    }
    for (int k = first; k < segments; k++) {
        crossings += segment_crossings_if_any(path->pts + 6 * k, gate, x, y);
    }
    return crossings;
}

bool inside_bounds(const float bounds[4], float x, float y)
{
    // Written so that a NaN coordinate is outside.
    return x >= bounds[0] && x <= bounds[2] && y >= bounds[1] && y <= bounds[3];
}

// Inside one part of a clip by its rule (clip outlines are few and small: no gating).
bool inside_outline(const svg_clip_t* part, float x, float y)
{
    int crossings = 0;
    int winding = 0;
    for (const svg_path_t* path = part->paths; path; path = path->next) {
        if (!inside_bounds(path->bounds, x, y) && part->rule == SVG_FILLRULE_EVENODD) {
            continue;
        }
        if (part->rule == SVG_FILLRULE_EVENODD) {
            crossings += path_crossings(path, x, y);
        } else {
            for (int k = 0; 3 * k + 3 < path->npts; k++) {
                winding += ray_crossings<true>(path->pts + 6 * k, x, y);
            }
        }
    }
    return part->rule == SVG_FILLRULE_EVENODD ? crossings % 2 == 1 : winding != 0;
}

// Inside what a clip leaves: some part (within its own clip), and the clipPath's own clip.
bool inside_clip(const svg_clip_t* clip, float x, float y)
{
    bool inside = false;
    for (const svg_clip_t* part = clip; part && !inside; part = part->more) {
        inside = inside_outline(part, x, y) && (!part->clip || inside_clip(part->clip, x, y));
    }
    return inside && (!clip->outer || inside_clip(clip->outer, x, y));
}

} // namespace

// ---- SVGPath -------------------------------------------------------------------------------

int SVGPath::npts() const
{
    return m_path->npts;
}

bool SVGPath::get_point(int index, float* x, float* y) const
{
    if (index < 0 || index >= m_path->npts) {
        return false;
    }
    if (x) {
        *x = m_path->pts[2 * index];
    }
    if (y) {
        *y = m_path->pts[2 * index + 1];
    }
    return true;
}

bool SVGPath::set_point(int index, float x, float y)
{
    if (index < 0 || index >= m_path->npts) {
        return false;
    }
    m_path->pts[2 * index] = x;
    m_path->pts[2 * index + 1] = y;
    return true;
}

bool SVGPath::get_closed() const
{
    return m_path->closed != 0;
}

void SVGPath::set_closed(bool closed)
{
    m_path->closed = closed ? 1 : 0;
}

void SVGPath::get_bounds(float* min_x, float* min_y, float* max_x, float* max_y) const
{
    read_bounds(m_path->bounds, min_x, min_y, max_x, max_y);
}

void SVGPath::set_bounds(float min_x, float min_y, float max_x, float max_y)
{
    write_bounds(m_path->bounds, min_x, min_y, max_x, max_y);
}

// ---- SVGShape ------------------------------------------------------------------------------

void SVGShape::path_iterator::advance()
{
    if (m_path) {
        m_path = m_path->next;
    }
}

const char* SVGShape::paint_type_to_str(PaintType type)
{
    if (type < 0 || type >= NUM_PAINT_TYPES) {
        return "<unknown>";
    }
    return PAINT_TYPE_TEXTS[type];
}

bool SVGShape::paint_type_from_str(const char* text, PaintType* type)
{
    for (int i = 0; i < NUM_PAINT_TYPES; i++) {
        if (strcmp(text, PAINT_TYPE_TEXTS[i]) == 0) {
            *type = static_cast<PaintType>(i);
            return true;
        }
    }
    return false;
}

const char* SVGShape::id() const
{
    return m_shape->id;
}

const char* SVGShape::label() const
{
    return svg_label_of(m_shape->label, m_shape->group);
}

const svg_group_t* SVGShape::group() const
{
    return m_shape->group;
}

void SVGShape::get_bounds(float* min_x, float* min_y, float* max_x, float* max_y) const
{
    read_bounds(m_shape->bounds, min_x, min_y, max_x, max_y);
}

void SVGShape::set_bounds(float min_x, float min_y, float max_x, float max_y)
{
    write_bounds(m_shape->bounds, min_x, min_y, max_x, max_y);
}

float SVGShape::get_opacity() const
{
    return m_shape->opacity;
}

void SVGShape::set_opacity(float opacity)
{
    m_shape->opacity = opacity;
}

SVGShape::PaintType SVGShape::get_fill_type() const
{
    return paint_type_of(m_shape->fill);
}

void SVGShape::set_fill_type(PaintType type)
{
    set_paint_type(&m_shape->fill, type);
}

void SVGShape::get_fill_color_ub(unsigned char* r, unsigned char* g, unsigned char* b, unsigned char* a) const
{
    read_color(m_shape->fill.color, r, g, b, a);
}

void SVGShape::set_fill_color_ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    m_shape->fill.color = pack_color(r, g, b, a);
}

SVGShape::PaintType SVGShape::get_stroke_type() const
{
    return paint_type_of(m_shape->stroke);
}

void SVGShape::set_stroke_type(PaintType type)
{
    set_paint_type(&m_shape->stroke, type);
}

void SVGShape::get_stroke_color_ub(unsigned char* r, unsigned char* g, unsigned char* b, unsigned char* a) const
{
    read_color(m_shape->stroke.color, r, g, b, a);
}

void SVGShape::set_stroke_color_ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    m_shape->stroke.color = pack_color(r, g, b, a);
}

float SVGShape::get_stroke_width() const
{
    return m_shape->stroke_width;
}

void SVGShape::set_stroke_width(float width)
{
    m_shape->stroke_width = width;
}

bool SVGShape::hit_test(float x, float y) const
{
    if (!m_shape->paths || !inside_bounds(m_shape->bounds, x, y)) {
        return false;
    }
    if ((m_shape->flags & SVG_FLAGS_FULL) && !(m_shape->flags & SVG_FLAGS_VISIBLE)) {
        return false;  // read as its author drew it: hidden content catches no clicks
    }
    if (!svg_inside_clips(m_shape->clip, m_shape->group, x, y)) {
        return false;  // clipped away
    }
    int crossings = 0;
    for (const svg_path_t* path = m_shape->paths; path; path = path->next) {
        crossings += path_crossings(path, x, y);
    }
    return crossings % 2 == 1;
}

bool SVGShape::get_visible() const
{
    return (m_shape->flags & SVG_FLAGS_VISIBLE) != 0;
}

SVGShape::path_iterator SVGShape::paths()
{
    return path_iterator(m_shape->paths);
}

const char* svg_label_of(const char* own, const svg_group_t* group)
{
    if (own) {
        return own;
    }
    for (; group; group = group->parent) {
        if (group->label) {
            return group->label;
        }
    }
    return nullptr;
}

bool svg_inside_clips(const svg_clip_t* own, const svg_group_t* group, float x, float y)
{
    if (own && !inside_clip(own, x, y)) {
        return false;
    }
    for (; group; group = group->parent) {
        if (group->clip && !inside_clip(group->clip, x, y)) {
            return false;
        }
    }
    return true;
}
