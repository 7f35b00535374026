// Drawing the markers of a shape: the vertices of its outline with the directions the path
// runs in and out of them, and each marker's content placed on its vertex, turned, scaled
// with the stroke and clipped to its viewport. Read from the path records at every drawing,
// so markers follow points that a script moves.
#include "platform/SVGMarkers.h"
#include "platform/SVGDraw.h"

#include <cmath>
#include <cstdint>

namespace {

const double PI = 3.14159265358979323846;

struct direction_t {
    double x, y;
    bool valid;  // false: no direction (a segment without length)
};

// The segments of all paths of a shape, walked in order: segment `seg` of the path record
// `path` covers its cubics ends[seg - 1] .. ends[seg] - 1.
struct cursor_t {
    const svg_path_t* path;
    const unsigned* ends;
    int count;  // segments of the path
    int index;  // of the path among the shape's; npaths at the end
    int seg;

    bool at_end() const { return path == nullptr; }
    bool before(const cursor_t& other) const
    {
        return index != other.index ? index < other.index : seg < other.seg;
    }
    unsigned first_cubic() const { return seg == 0 ? 0 : ends[seg - 1]; }
    double x(unsigned point) const { return path->pts[2 * point]; }
    double y(unsigned point) const { return path->pts[2 * point + 1]; }

    void advance(const svg_shape_markers_t& markers)
    {
        if (++seg < count) {
            return;
        }
        ends += count;
        path = ++index < markers.npaths ? path->next : nullptr;
        count = path ? markers.segment_counts[index] : 0;
        seg = 0;
    }

    // Towards the first point of the segment that leaves its start.
    direction_t start_direction() const
    {
        unsigned from = 3 * first_cubic(), to = 3 * ends[seg];
        for (unsigned i = from + 1; i <= to; i++) {
            double dx = x(i) - x(from), dy = y(i) - y(from);
            if (dx != 0 || dy != 0) {
                return {dx, dy, true};
            }
        }
        return {0, 0, false};
    }

    // From the last point of the segment that differs from its end.
    direction_t end_direction() const
    {
        unsigned from = 3 * first_cubic(), to = 3 * ends[seg];
        for (unsigned i = to; i-- > from;) {
            double dx = x(to) - x(i), dy = y(to) - y(i);
            if (dx != 0 || dy != 0) {
                return {dx, dy, true};
            }
        }
        return {0, 0, false};
    }
};

// Whether the segment table fits the path record: ends never decrease and stay within it
// (a record built by hand, or points the table does not know, draws no markers).
bool table_fits(const svg_path_t& path, const unsigned* ends, int count)
{
    if (count < 1 || path.npts < 4) {
        return false;
    }
    unsigned cubics = static_cast<unsigned>((path.npts - 1) / 3);
    unsigned previous = 0;
    for (int j = 0; j < count; j++) {
        if (ends[j] < previous || ends[j] > cubics) {
            return false;
        }
        previous = ends[j];
    }
    return true;
}

// The angle of a direction given in image units, in the shape's user space (whose linear part
// into image units is `linear`).
double user_angle(const direction_t& d, const float linear[4])
{
    double a = linear[0], b = linear[1], c = linear[2], dd = linear[3];
    double sign = a * dd - b * c < 0 ? -1 : 1;
    return std::atan2(sign * (-b * d.x + a * d.y), sign * (dd * d.x - c * d.y));
}

// The direction a marker at a vertex points in: the bisector of the directions in and out
// when both exist, else the one that does, else along x.
double vertex_angle(const direction_t& in, const direction_t& out, const float linear[4])
{
    if (in.valid && out.valid) {
        double a1 = user_angle(in, linear);
        double a2 = user_angle(out, linear);
        double angle = (a1 + a2) / 2;
        if (std::fabs(a1 - a2) > PI) {
            angle += PI;
        }
        return angle;
    }
    if (in.valid) {
        return user_angle(in, linear);
    }
    return out.valid ? user_angle(out, linear) : 0;
}

class MarkerPainter {
public:
    MarkerPainter(cairo_t* cr, const svg_shape_t& shape, SVGDrawState* state)
        : m_cr(cr), m_shape(shape), m_markers(*shape.markers), m_state(state)
    {
    }

    // Places a marker at the start of every segment (marker-start at the first, marker-mid at
    // the others) and at the end of the last one (marker-end). The direction into a vertex is
    // that of the last segment before it that has a length, the direction out that of the
    // first one from it on, whichever paths they belong to.
    void draw(const svg_shape_t& shape)
    {
        cursor_t cur = {shape.paths, m_markers.segment_ends, m_markers.segment_counts[0], 0, 0};
        cursor_t ahead = cur;  // the first segment from `cur` on with a direction out
        direction_t out = find_out(&ahead);
        direction_t in = {0, 0, false};
        bool first = true;
        for (; !cur.at_end(); cur.advance(m_markers)) {
            if (ahead.before(cur)) {
                ahead = cur;
                out = find_out(&ahead);
            }
            if (!place(first ? m_markers.start : m_markers.mid, cur.x(3 * cur.first_cubic()),
                       cur.y(3 * cur.first_cubic()), in, out, first)) {
                return;
            }
            first = false;
            direction_t d = cur.end_direction();
            if (d.valid) {
                in = d;
            }
            if (cur.seg + 1 == cur.count && cur.index + 1 == m_markers.npaths) {
                // The end of a closed path runs on into its first segment.
                direction_t wrap = {0, 0, false};
                if (cur.path->closed) {
                    cursor_t from_start = {cur.path, cur.ends, cur.count, cur.index, 0};
                    for (; from_start.seg < from_start.count && !wrap.valid; from_start.seg++) {
                        wrap = from_start.start_direction();
                    }
                }
                unsigned end = 3 * cur.ends[cur.seg];
                place(m_markers.end, cur.x(end), cur.y(end), in, wrap, false);
                return;
            }
        }
    }

private:
    direction_t find_out(cursor_t* cursor) const
    {
        for (; !cursor->at_end(); cursor->advance(m_markers)) {
            direction_t d = cursor->start_direction();
            if (d.valid) {
                return d;
            }
        }
        return {0, 0, false};
    }

    // False once the image's budget of instances is spent.
    bool place(const svg_marker_t* marker, double x, double y, const direction_t& in, const direction_t& out,
               bool first)
    {
        if (!marker) {
            return true;
        }
        if (m_drawn >= m_markers.limit) {
            return false;
        }
        m_drawn++;
        double angle = vertex_angle(in, out, m_markers.linear);
        if (marker->orient == SVG_ORIENT_ANGLE) {
            angle = marker->angle * PI / 180;
        } else if (marker->orient == SVG_ORIENT_AUTO_START_REVERSE && first) {
            angle += PI;
        }
        draw_instance(*marker, x, y, angle);
        return true;
    }

    // The marker's content with its viewport's origin at the reference point's offset from
    // the vertex (x, y), turned by `angle` in the shape's user space.
    void draw_instance(const svg_marker_t& marker, double x, double y, double angle)
    {
        double scale = 1;
        if (marker.stroke_width_units) {
            scale = m_markers.stroke_scale > 0 ? m_shape.stroke_width / m_markers.stroke_scale : 0;
        }
        cairo_matrix_t place;
        cairo_matrix_t linear;
        cairo_matrix_init_translate(&place, x, y);
        cairo_matrix_init(&linear, m_markers.linear[0], m_markers.linear[1], m_markers.linear[2], m_markers.linear[3],
                          0, 0);
        cairo_matrix_multiply(&place, &linear, &place);
        cairo_matrix_rotate(&place, angle);
        cairo_matrix_scale(&place, scale, scale);
        cairo_matrix_translate(&place, -marker.ref_x, -marker.ref_y);
        cairo_matrix_t view;
        cairo_matrix_init(&view, marker.view[0], marker.view[1], marker.view[2], marker.view[3], marker.view[4],
                          marker.view[5]);
        svg_context_paint_t context = {&m_shape.fill, &m_shape.stroke, {}};
        cairo_matrix_multiply(&context.to_image, &view, &place);
        // A matrix that cairo cannot invert would put the context in an error state for good:
        // such an instance (a stroke width of 0, a flat transform) shows nothing anyway.
        cairo_matrix_t check = context.to_image;
        if (!std::isfinite(angle) || cairo_matrix_invert(&check) != CAIRO_STATUS_SUCCESS) {
            return;
        }
        cairo_save(m_cr);
        cairo_transform(m_cr, &place);
        if (marker.clip) {
            cairo_new_path(m_cr);
            cairo_rectangle(m_cr, 0, 0, marker.width, marker.height);
            cairo_clip(m_cr);
        }
        cairo_transform(m_cr, &view);
        svg_draw_content(m_cr, marker.shapes, marker.texts, nullptr, m_state, &context);
        cairo_restore(m_cr);
    }

    cairo_t* m_cr;
    const svg_shape_t& m_shape;
    const svg_shape_markers_t& m_markers;
    SVGDrawState* m_state;
    unsigned m_drawn = 0;
};

// A context paint of marker content as the paint of the shape it stands for, with the
// content's own paint opacity (kept in the colour's alpha).
void resolve_paint(const svg_paint_t& paint, const svg_context_paint_t& context, svg_paint_t* out,
                   svg_gradient_t* gradient)
{
    const svg_paint_t* source = paint.type == SVG_PAINT_CONTEXT_FILL ? context.fill : context.stroke;
    out->type = SVG_PAINT_NONE;
    out->color = 0;
    out->gradient = nullptr;
    if (!source) {
        return;
    }
    if (source->type == SVG_PAINT_COLOR) {
        double alpha = (source->color >> 24) * ((paint.color >> 24) / 255.0);
        out->type = SVG_PAINT_COLOR;
        out->color = (source->color & 0xFFFFFFu) | static_cast<uint32_t>(std::lround(alpha)) << 24;
        return;
    }
    if ((source->type == SVG_PAINT_LINEAR_GRADIENT || source->type == SVG_PAINT_RADIAL_GRADIENT) &&
        source->gradient) {
        // The shape's gradient lies in the image's units: the content's space is mapped there first.
        *gradient = *source->gradient;
        const float* g = source->gradient->xform;
        cairo_matrix_t to_gradient;
        cairo_matrix_init(&to_gradient, g[0], g[1], g[2], g[3], g[4], g[5]);
        cairo_matrix_t m;
        cairo_matrix_multiply(&m, &context.to_image, &to_gradient);
        const double values[6] = {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
        for (int i = 0; i < 6; i++) {
            gradient->xform[i] = static_cast<float>(values[i]);
        }
        out->type = source->type;
        out->color = source->color;
        out->gradient = gradient;
    }
}

bool is_context_paint(const svg_paint_t& paint)
{
    return paint.type == SVG_PAINT_CONTEXT_FILL || paint.type == SVG_PAINT_CONTEXT_STROKE;
}

} // namespace

void svg_draw_markers(cairo_t* cr, const svg_shape_t& shape, SVGDrawState* state)
{
    const svg_shape_markers_t* markers = shape.markers;
    if (!markers || markers->limit == 0) {
        return;
    }
    // The table must fit every path it covers before anything is drawn.
    int paths = 0;
    size_t offset = 0;
    for (const svg_path_t* path = shape.paths; path && paths < markers->npaths; path = path->next) {
        if (!table_fits(*path, markers->segment_ends + offset, markers->segment_counts[paths])) {
            return;
        }
        offset += static_cast<size_t>(markers->segment_counts[paths]);
        paths++;
    }
    if (paths < markers->npaths) {
        return;
    }
    MarkerPainter(cr, shape, state).draw(shape);
}

const svg_shape_t& svg_with_context_paints(const svg_shape_t& shape, const svg_context_paint_t& context,
                                           svg_shape_t* scratch, svg_gradient_t gradients[2])
{
    if (!is_context_paint(shape.fill) && !is_context_paint(shape.stroke)) {
        return shape;
    }
    *scratch = shape;
    if (is_context_paint(shape.fill)) {
        resolve_paint(shape.fill, context, &scratch->fill, &gradients[0]);
    }
    if (is_context_paint(shape.stroke)) {
        resolve_paint(shape.stroke, context, &scratch->stroke, &gradients[1]);
    }
    return *scratch;
}
