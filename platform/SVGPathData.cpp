// SVG geometry as cubic Bezier subpaths: the builder, elliptical arcs, path data, point lists,
// exact curve bounds, and the basic shapes (rect, circle, ellipse, line, polyline, polygon).
#include "platform/SVGParserInternal.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace svg_parser {

// ---- Geometry -----------------------------------------------------------------------------

void Parser::begin_geometry()
{
    // Counts go back to zero but the subpath vectors are kept, so their storage is reused; move_to
    // clears each one as it is taken again.
    m_subpath_count = 0;
    m_has_open = false;
}

Parser::subpath_t* Parser::open_subpath()
{
    // Only the last subpath can be open; after a close, or before any move, there is none to
    // extend.
    return m_has_open ? &m_subpaths[m_subpath_count - 1] : nullptr;
}

void Parser::move_to(double x, double y)
{
    // The vector grows only when every stored subpath is in use; otherwise the next entry, left
    // from an earlier shape, is overwritten.
    if (m_subpath_count == m_subpaths.size()) {
        m_subpaths.emplace_back();
    }
    // pts holds x,y pairs: the start point, then three points (two controls and an end) per cubic,
    // so a subpath with n cubics has 2 + 6n doubles.
    subpath_t& subpath = m_subpaths[m_subpath_count++];
    subpath.pts.clear();
    subpath.pts.push_back(x);
    subpath.pts.push_back(y);
    subpath.closed = false;
    subpath.segment_ends.clear();
    m_has_open = true;
}

bool Parser::current_point(double* x, double* y) const
{
    // No subpath yet means no current point; callers then drop the segment.
    if (m_subpath_count == 0) {
        return false;
    }
    // The last pair of the last subpath, open or closed; after close_path this is the start again,
    // since the close either added a line back to it or found the end already there.
    const std::vector<double>& pts = m_subpaths[m_subpath_count - 1].pts;
    *x = pts[pts.size() - 2];
    *y = pts[pts.size() - 1];
    return true;
}

void Parser::cubic_to(double x1, double y1, double x2, double y2, double x3, double y3)
{
    if (!m_has_open) {
        // Drawing on after a close starts a new subpath at the closed one's start.
        double x, y;
        // With no subpath at all a cubic has no start and is dropped.
        if (!current_point(&x, &y)) {
            return;
        }
        const std::vector<double>& closed = m_subpaths[m_subpath_count - 1].pts;
        move_to(closed[0], closed[1]);
    }
    subpath_t* subpath = open_subpath();
    std::vector<double>& pts = subpath->pts;
    // The cubic's start is the previous point of pts and is not stored again.
    pts.insert(pts.end(), {x1, y1, x2, y2, x3, y3});
    // segment_ends records, for each outline segment, how many cubics the subpath holds once that
    // segment ends: after the first cubic pts has 8 doubles, 4 points, and (4 - 1) / 3 = 1.
    subpath->segment_ends.push_back(static_cast<unsigned>((pts.size() / 2 - 1) / 3));
}

void Parser::line_to(double x, double y)
{
    double x0, y0;
    // As in cubic_to, a line drawn after a close starts from the closed subpath's first point.
    if (!m_has_open && m_subpath_count > 0) {
        const std::vector<double>& closed = m_subpaths[m_subpath_count - 1].pts;
        x0 = closed[0];
        y0 = closed[1];
    } else if (!current_point(&x0, &y0)) {
        return;
    }
    // Control points at one and two thirds keep the cubic straight and its speed even: from (0,0)
    // to (3,6) they are (1,2) and (2,4).
    cubic_to(x0 + (x - x0) / 3.0, y0 + (y - y0) / 3.0, x0 + 2.0 * (x - x0) / 3.0, y0 + 2.0 * (y - y0) / 3.0, x, y);
}

void Parser::close_path()
{
    subpath_t* subpath = open_subpath();
    if (!subpath) {
        return;
    }
    std::vector<double>& pts = subpath->pts;
    size_t n = pts.size();
    if (pts[n - 2] != pts[0] || pts[n - 1] != pts[1]) {
        // line_to pushes its own segment end, so the closing edge counts as one segment on either
        // branch.
        line_to(pts[0], pts[1]);
    } else {
        // Already back at the start: the closing segment has no length and no cubic.
        subpath->segment_ends.push_back(static_cast<unsigned>((n / 2 - 1) / 3));
    }
    subpath->closed = true;
    m_has_open = false;
}

// Adds the unit-circle arc from angle `start` through `sweep` (at most a quarter turn), mapped
// by the ellipse's centre, radii and rotation; the cubic touches the arc at both ends and in
// its middle.
static void add_arc_segment(Parser* parser, double cx, double cy, double rx, double ry, double cos_phi, double sin_phi,
                     double start, double sweep, double end_x, double end_y)
{
    // k scales the tangents so the cubic's midpoint lies on the arc; for a quarter turn, sweep =
    // pi/2 gives k = 4/3 * tan(pi/8), about 0.5523.
    double k = 4.0 / 3.0 * std::tan(sweep / 4.0);
    double end = start + sweep;
    double c0 = std::cos(start), s0 = std::sin(start);
    double c1 = std::cos(end), s1 = std::sin(end);
    // The first control steps from the start along its tangent (-sin, cos), the second steps back
    // from the end along its tangent; the loop then stretches them by the radii, rotates by phi
    // and moves them to the centre.
    double unit[3][2] = {{c0 - k * s0, s0 + k * c0}, {c1 + k * s1, s1 - k * c1}, {c1, s1}};
    double out[3][2];
    for (int i = 0; i < 3; i++) {
        double ux = rx * unit[i][0];
        double uy = ry * unit[i][1];
        out[i][0] = cx + cos_phi * ux - sin_phi * uy;
        out[i][1] = cy + sin_phi * ux + cos_phi * uy;
    }
    // The start point is not emitted and must already be the current point; the end comes from the
    // caller, so the last piece lands exactly on the arc's target.
    parser->cubic_to(out[0][0], out[0][1], out[1][0], out[1][1], end_x, end_y);
}

static double vector_angle(double ux, double uy, double vx, double vy)
{
    // Signed angle from u to v in (-pi, pi]: atan2 of the cross product over the dot product,
    // positive when v lies counterclockwise of u.
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
}

// An elliptical arc from the current point, converted from its end points to its centre
// form, radii too small to reach the end point scaled up until they do.
void Parser::arc_to(double rx, double ry, double angle, bool large_arc, bool sweep, double x2, double y2)
{
    double x1, y1;
    if (!current_point(&x1, &y1)) {
        return;
    }
    // As in cubic_to, an arc after a close starts from the closed subpath's first point.
    if (m_has_open == false && m_subpath_count > 0) {
        const std::vector<double>& closed = m_subpaths[m_subpath_count - 1].pts;
        x1 = closed[0];
        y1 = closed[1];
    }
    // Identical end points draw nothing, so the arc is left out entirely.
    if (x1 == x2 && y1 == y2) {
        return;
    }
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    // A zero radius makes the arc a straight line.
    if (rx == 0 || ry == 0) {
        line_to(x2, y2);
        return;
    }
    double phi = std::fmod(angle, 360.0) * PI / 180.0;
    double cos_phi = std::cos(phi), sin_phi = std::sin(phi);
    // Half the chord, rotated into the ellipse's own axes: the end points sit at (x1p, y1p) and
    // (-x1p, -y1p) around the chord's midpoint.
    double dx = (x1 - x2) / 2, dy = (y1 - y2) / 2;
    double x1p = cos_phi * dx + sin_phi * dy;
    double y1p = -sin_phi * dx + cos_phi * dy;
    double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
    // lambda above 1 means the ellipse cannot reach both points; scaling both radii by
    // sqrt(lambda) makes it just fit. With rx = ry = 1 from (0,0) to (4,0): x1p = -2, lambda = 4,
    // radii become 2 and the centre falls on the chord's midpoint.
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    double numerator = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
    double denominator = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
    // Rounding after that scaling can leave the numerator slightly negative, so it is clamped to
    // zero; a zero denominator puts the centre on the chord's midpoint.
    double coefficient = denominator > 0 ? std::sqrt(std::max(0.0, numerator) / denominator) : 0;
    // Of the two possible centres the flags pick one: equal flags take the negative root.
    if (large_arc == sweep) {
        coefficient = -coefficient;
    }
    double cxp = coefficient * rx * y1p / ry;
    double cyp = -coefficient * ry * x1p / rx;
    double cx = cos_phi * cxp - sin_phi * cyp + (x1 + x2) / 2;
    double cy = sin_phi * cxp + cos_phi * cyp + (y1 + y2) / 2;
    double ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry;
    double vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
    // start is the angle of the first point on the unit circle, delta the turn to the second,
    // still within (-pi, pi].
    double start = vector_angle(1, 0, ux, uy);
    double delta = vector_angle(ux, uy, vx, vy);
    // delta moves by a full turn where needed so its sign matches the sweep flag; large_arc
    // already went into the choice of centre.
    if (!sweep && delta > 0) {
        delta -= 2 * PI;
    } else if (sweep && delta < 0) {
        delta += 2 * PI;
    }
    // Overflowing input can leave NaN or infinities here; the arc then falls back to a line.
    if (!std::isfinite(delta) || !std::isfinite(cx) || !std::isfinite(cy)) {
        line_to(x2, y2);
        return;
    }
    // One cubic per quarter turn or part of one: delta = pi gives 2, 3pi/2 gives 3; the 1e-9
    // tolerance keeps an exact quarter turn that rounding pushed a hair over at 1.
    int segments = std::max(1, static_cast<int>(std::ceil(std::fabs(delta) / (PI / 2) - 1e-9)));
    double step = delta / segments;
    for (int i = 0; i < segments; i++) {
        double a = start + i * step;
        double end_x, end_y;
        // The last piece ends on the given end point exactly, so rounding in cos and sin leaves no
        // gap there.
        if (i == segments - 1) {
            end_x = x2;
            end_y = y2;
        } else {
            double ex = rx * std::cos(a + step), ey = ry * std::sin(a + step);
            end_x = cx + cos_phi * ex - sin_phi * ey;
            end_y = cy + sin_phi * ex + cos_phi * ey;
        }
        add_arc_segment(this, cx, cy, rx, ry, cos_phi, sin_phi, a, step, end_x, end_y);
    }
    // The arc is one segment of the outline, however many cubics draw it.
    std::vector<unsigned>& ends = m_subpaths[m_subpath_count - 1].segment_ends;
    // Each cubic pushed its own end; all but the last of those segments entries are removed. With
    // one segment the range is empty.
    ends.erase(ends.end() - segments, ends.end() - 1);
}

// A full ellipse as four quarter arcs, starting at its rightmost point.
void add_ellipse(Parser* parser, double cx, double cy, double rx, double ry)
{
    // Unlike arc_to, nothing merges the four quarters, so they stay four entries in segment_ends.
    parser->move_to(cx + rx, cy);
    for (int i = 0; i < 4; i++) {
        double a = i * PI / 2;
        double end = a + PI / 2;
        // No rotation: cos_phi = 1 and sin_phi = 0.
        add_arc_segment(parser, cx, cy, rx, ry, 1, 0, a, PI / 2, cx + rx * std::cos(end), cy + ry * std::sin(end));
    }
    parser->close_path();
}

// ---- Path data ----------------------------------------------------------------------------

static bool parse_flag(const char*& s, bool* flag)
{
    skip_spaces(s);
    // A flag is exactly one character, so two flags written together, as in 11, read as two.
    if (*s != '0' && *s != '1') {
        return false;
    }
    *flag = *s == '1';
    s++;
    skip_separator(s);
    return true;
}

// Path commands are ASCII letters: these stay clear of the locale-aware character classes.
static bool is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

static char upper_case(char c)
{
    // ASCII only, matching is_ascii_letter.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

static int argument_count(char command)
{
    // Z and every letter that is no command give 0; callers tell Z apart themselves.
    switch (upper_case(command)) {
    case 'M':
    case 'L':
    case 'T':
        return 2;
    case 'H':
    case 'V':
        return 1;
    case 'C':
        return 6;
    case 'S':
    case 'Q':
        return 4;
    case 'A':
        return 7;
    default:
        return 0;
    }
}

// Reads the arguments of one command; arcs have flags at 3 and 4.
static bool read_arguments(const char*& s, char command, double* args)
{
    // args must hold 7 values, the most any command takes. On failure some are filled and the
    // caller drops the whole command.
    int count = argument_count(command);
    bool arc = upper_case(command) == 'A';
    for (int i = 0; i < count; i++) {
        if (arc && (i == 3 || i == 4)) {
            bool flag;
            if (!parse_flag(s, &flag)) {
                return false;
            }
            args[i] = flag ? 1 : 0;
            continue;
        }
        skip_spaces(s);
        if (!parse_number(s, &args[i])) {
            return false;
        }
        skip_separator(s);
    }
    return true;
}

// Path data: every command, absolute and relative. An error ends the path at the last
// complete command.
void parse_path_data(Parser* parser, const char* d)
{
    const char* s = d;
    char command = 0;
    double x = 0, y = 0;          // current point
    double start_x = 0, start_y = 0;
    double ctrl_x = 0, ctrl_y = 0;  // last control point, for the smooth forms
    // previous is the uppercase kind of the last drawn command, 0 before any; it decides the
    // smooth reflections and that a move comes first.
    char previous = 0;
    for (;;) {
        skip_spaces(s);
        if (!*s) {
            break;
        }
        if (is_ascii_letter(*s)) {
            command = *s++;
            // A letter that is no command, such as an exponent e standing alone, ends the path.
            if (argument_count(command) == 0 && upper_case(command) != 'Z') {
                break;  // not a command
            }
        } else if (!command || command == 'Z' || command == 'z') {
            break;  // numbers without a command
        }
        if (!previous && command != 'M' && command != 'm') {
            break;  // path data starts with a move
        }
        // After a close the current point is the subpath's start; previous becomes Z so a
        // following S or T draws without reflection.
        if (command == 'Z' || command == 'z') {
            parser->close_path();
            x = start_x;
            y = start_y;
            previous = 'Z';
            skip_separator(s);
            continue;
        }
        double args[7];
        if (!read_arguments(s, command, args)) {
            break;
        }
        // Lowercase letters are relative: their numbers are offsets from the current point.
        bool relative = command >= 'a';
        double base_x = relative ? x : 0, base_y = relative ? y : 0;
        char upper = upper_case(command);
        switch (upper) {
        case 'M':
            x = base_x + args[0];
            y = base_y + args[1];
            parser->move_to(x, y);
            start_x = x;
            start_y = y;
            // Number pairs after a move repeat as lines, while previous still becomes M.
            command = relative ? 'l' : 'L';  // further pairs are lines
            break;
        case 'L':
            x = base_x + args[0];
            y = base_y + args[1];
            parser->line_to(x, y);
            break;
        case 'H':
            x = base_x + args[0];
            parser->line_to(x, y);
            break;
        case 'V':
            y = base_y + args[0];
            parser->line_to(x, y);
            break;
        case 'C':
            ctrl_x = base_x + args[2];
            ctrl_y = base_y + args[3];
            parser->cubic_to(base_x + args[0], base_y + args[1], ctrl_x, ctrl_y, base_x + args[4], base_y + args[5]);
            x = base_x + args[4];
            y = base_y + args[5];
            break;
        case 'S': {
            // S reflects the previous cubic's second control point through the current point;
            // after anything else the first control is the current point. With x = 10 and ctrl_x =
            // 8, x1 = 12.
            bool smooth = previous == 'C' || previous == 'S';
            double x1 = smooth ? 2 * x - ctrl_x : x, y1 = smooth ? 2 * y - ctrl_y : y;
            ctrl_x = base_x + args[0];
            ctrl_y = base_y + args[1];
            parser->cubic_to(x1, y1, ctrl_x, ctrl_y, base_x + args[2], base_y + args[3]);
            x = base_x + args[2];
            y = base_y + args[3];
            break;
        }
        case 'Q':
        case 'T': {
            double qx, qy, end_x, end_y;
            if (upper == 'Q') {
                qx = base_x + args[0];
                qy = base_y + args[1];
                end_x = base_x + args[2];
                end_y = base_y + args[3];
            } else {
                // T reflects the previous quadratic's control the same way; ctrl_x holds a
                // quadratic control after Q or T but a cubic's after C or S, and previous keeps
                // the two from mixing.
                bool smooth = previous == 'Q' || previous == 'T';
                qx = smooth ? 2 * x - ctrl_x : x;
                qy = smooth ? 2 * y - ctrl_y : y;
                end_x = base_x + args[0];
                end_y = base_y + args[1];
            }
            // The cubic with control points two thirds of the way to the quadratic's one.
            parser->cubic_to(x + 2.0 / 3.0 * (qx - x), y + 2.0 / 3.0 * (qy - y), end_x + 2.0 / 3.0 * (qx - end_x),
                             end_y + 2.0 / 3.0 * (qy - end_y), end_x, end_y);
            // Stored as the quadratic's own control, not the cubic's, for the next T to reflect.
            ctrl_x = qx;
            ctrl_y = qy;
            x = end_x;
            y = end_y;
            break;
        }
        case 'A':
            parser->arc_to(args[0], args[1], args[2], args[3] != 0, args[4] != 0, base_x + args[5], base_y + args[6]);
            // The current point moves to the end even when arc_to drew only a line or nothing.
            x = base_x + args[5];
            y = base_y + args[6];
            break;
        }
        previous = upper;
    }
}

// Reads "x,y x,y ..." of polyline and polygon; an odd last number is dropped.
void parse_points(Parser* parser, const char* text, bool close)
{
    const char* s = text;
    bool first = true;
    for (;;) {
        skip_spaces(s);
        double x, y;
        // Parsing stops at the first thing that is not a number; the pairs before it are kept.
        if (!parse_number(s, &x)) {
            break;
        }
        skip_separator(s);
        // An odd last number has no y and is dropped here.
        if (!parse_number(s, &y)) {
            break;
        }
        skip_separator(s);
        if (first) {
            parser->move_to(x, y);
            first = false;
        } else {
            parser->line_to(x, y);
        }
    }
    // With no points there is nothing to close; a single point makes a move alone, which
    // build_geometry does not count as geometry.
    if (close && !first) {
        parser->close_path();
    }
}

// ---- Bounds -------------------------------------------------------------------------------

// Widens [min, max] by the extremes of one coordinate of a cubic (not its control points).
static void cubic_extent(double p0, double p1, double p2, double p3, double* min, double* max)
{
    // The end points always lie on the curve, so they widen the range first.
    double low = std::min(p0, p3), high = std::max(p0, p3);
    *min = std::min(*min, low);
    *max = std::max(*max, high);
    if (p1 >= low && p1 <= high && p2 >= low && p2 <= high) {
        return;  // the curve stays within its control points' hull: the ends are the extremes
    }
    // B'(t)/3 = a t^2 + b t + c
    double d0 = p1 - p0, d1 = p2 - p1, d2 = p3 - p2;
    // B'(t)/3 = (1-t)^2 d0 + 2(1-t)t d1 + t^2 d2, expanded into powers of t.
    double a = d0 - 2 * d1 + d2;
    double b = 2 * (d1 - d0);
    double c = d0;
    double roots[2];
    int count = 0;
    // A near-zero a leaves a linear derivative with one root; with b near zero too, the coordinate
    // has no turning point inside the segment.
    if (std::fabs(a) < 1e-12) {
        if (std::fabs(b) > 1e-12) {
            roots[count++] = -c / b;
        }
    } else {
        double discriminant = b * b - 4 * a * c;
        if (discriminant >= 0) {
            double root = std::sqrt(discriminant);
            roots[count++] = (-b + root) / (2 * a);
            roots[count++] = (-b - root) / (2 * a);
        }
    }
    for (int i = 0; i < count; i++) {
        double t = roots[i];
        // Only roots strictly inside (0, 1) lie on the segment, the ends being counted already.
        // For p = 0, 3, 3, 0: a = 0, b = -6, c = 3, t = 0.5, and the value 2.25 becomes the max.
        if (t > 0 && t < 1) {
            double u = 1 - t;
            double value = u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
            *min = std::min(*min, value);
            *max = std::max(*max, value);
        }
    }
}

// Exact bounds of a point array of a start point and cubic segments.
template <typename T>
void curve_bounds(const T* pts, int npts, double bounds[4])
{
    // bounds is min x, min y, max x, max y, starting from the first point.
    bounds[0] = bounds[2] = pts[0];
    bounds[1] = bounds[3] = pts[1];
    // npts counts points, not numbers; the cubic starting at point i needs points i to i+3, and
    // trailing points short of a full cubic are ignored.
    for (int i = 0; i + 3 < npts; i += 3) {
        const T* p = pts + 2 * i;
        // Even entries are x and odd ones y, each axis widened on its own.
        cubic_extent(p[0], p[2], p[4], p[6], &bounds[0], &bounds[2]);
        cubic_extent(p[1], p[3], p[5], p[7], &bounds[1], &bounds[3]);
    }
}

// ---- Shapes -------------------------------------------------------------------------------

double Parser::length_attribute(const Element& element, const char* name, axis_t axis, double fallback) const
{
    length_t length;
    // A missing or unparsable attribute gives the fallback as it is, not converted.
    if (!parse_length(element.attribute(name), &length)) {
        return fallback;
    }
    return to_user_units(length, axis, m_lengths);
}

// The geometry of a basic shape or path into the builder; false when it has none.
bool Parser::build_geometry(const Element& element)
{
    begin_geometry();
    switch (element.kind) {
    case ELEM_PATH: {
        const char* d = element.attribute("d");
        if (d) {
            parse_path_data(this, d);
        }
        break;
    }
    case ELEM_RECT: {
        double x = length_attribute(element, "x", AXIS_X, 0);
        double y = length_attribute(element, "y", AXIS_Y, 0);
        double w = length_attribute(element, "width", AXIS_X, 0);
        double h = length_attribute(element, "height", AXIS_Y, 0);
        // Written as !(... > 0) so a NaN size is rejected too.
        if (!(w > 0 && h > 0)) {
            return false;
        }
        // -1 marks an absent radius: one given radius serves for both, and none gives square
        // corners after the clamp below.
        double rx = length_attribute(element, "rx", AXIS_X, -1);
        double ry = length_attribute(element, "ry", AXIS_Y, -1);
        if (rx < 0) {
            rx = ry;
        }
        if (ry < 0) {
            ry = rx;
        }
        // Radii clamp to half the side: w = 10, h = 4 with rx = 3 alone gives ry = 3, clamped to
        // 2.
        rx = std::min(std::max(rx, 0.0), w / 2);
        ry = std::min(std::max(ry, 0.0), h / 2);
        if (rx > 0 && ry > 0) {
            // Clockwise in a y-down space from the end of the top-left corner; straight edges are
            // skipped where two corners meet, and each corner is a small arc with the sweep flag
            // set.
            move_to(x + rx, y);
            if (w > 2 * rx) {
                line_to(x + w - rx, y);
            }
            arc_to(rx, ry, 0, false, true, x + w, y + ry);
            if (h > 2 * ry) {
                line_to(x + w, y + h - ry);
            }
            arc_to(rx, ry, 0, false, true, x + w - rx, y + h);
            if (w > 2 * rx) {
                line_to(x + rx, y + h);
            }
            arc_to(rx, ry, 0, false, true, x, y + h - ry);
            if (h > 2 * ry) {
                line_to(x, y + ry);
            }
            arc_to(rx, ry, 0, false, true, x + rx, y);
        } else {
            // The fourth edge, back to (x, y), comes from close_path.
            move_to(x, y);
            line_to(x + w, y);
            line_to(x + w, y + h);
            line_to(x, y + h);
        }
        close_path();
        break;
    }
    case ELEM_CIRCLE: {
        double r = length_attribute(element, "r", AXIS_DIAGONAL, 0);
        if (!(r > 0)) {
            return false;
        }
        add_ellipse(this, length_attribute(element, "cx", AXIS_X, 0), length_attribute(element, "cy", AXIS_Y, 0), r,
                    r);
        break;
    }
    case ELEM_ELLIPSE: {
        double rx = length_attribute(element, "rx", AXIS_X, 0);
        double ry = length_attribute(element, "ry", AXIS_Y, 0);
        if (!(rx > 0 && ry > 0)) {
            return false;
        }
        add_ellipse(this, length_attribute(element, "cx", AXIS_X, 0), length_attribute(element, "cy", AXIS_Y, 0),
                    rx, ry);
        break;
    }
    case ELEM_LINE:
        // A line is never closed and always gets one cubic, even at zero length, so it passes the
        // test below.
        move_to(length_attribute(element, "x1", AXIS_X, 0), length_attribute(element, "y1", AXIS_Y, 0));
        line_to(length_attribute(element, "x2", AXIS_X, 0), length_attribute(element, "y2", AXIS_Y, 0));
        break;
    case ELEM_POLYLINE:
    case ELEM_POLYGON: {
        const char* points = element.attribute("points");
        if (points) {
            parse_points(this, points, element.kind == ELEM_POLYGON);
        }
        break;
    }
    default:
        return false;
    }
    // Geometry needs a subpath of at least 8 numbers, a start point and one cubic; lone moves, or
    // moves closed at their own start, do not count.
    for (size_t i = 0; i < m_subpath_count; i++) {
        if (m_subpaths[i].pts.size() >= 8) {
            return true;
        }
    }
    return false;
}

// Instantiated for both point types so code elsewhere can call either.
template void curve_bounds<float>(const float*, int, double[4]);
template void curve_bounds<double>(const double*, int, double[4]);

} // namespace svg_parser
