// Drawing the markers of a shape: the vertices of its outline with the directions the path
// runs in and out of them, and each marker's content placed on its vertex, turned, scaled
// with the stroke and clipped to its viewport. Read from the path records at every drawing,
// so markers follow points that a script moves.
#include "platform/SVGMarkers.h"

#include <cmath>
#include <cstdint>

namespace {

const double PI = 3.14159265358979323846;

struct direction_t {
    double x, y;
    bool valid;  // false: no direction (a segment without length)
};

// One path record with its segments: segment j covers the cubics ends[j - 1] .. ends[j] - 1.
struct segmented_path_t {
    const float* pts;
    const unsigned* ends;
    int count;
    bool closed;

    unsigned first_cubic(int j) const { return j == 0 ? 0 : ends[j - 1]; }
    double x(unsigned point) const { return pts[2 * point]; }
    double y(unsigned point) const { return pts[2 * point + 1]; }

    // Towards the first point of segment j that leaves its start.
    direction_t start_direction(int j) const
    {
        unsigned from = 3 * first_cubic(j), to = 3 * ends[j];
        for (unsigned i = from + 1; i <= to; i++) {
            double dx = x(i) - x(from), dy = y(i) - y(from);
            if (dx != 0 || dy != 0) {
                return {dx, dy, true};
            }
        }
        return {0, 0, false};
    }

    // From the last point of segment j that differs from its end.
    direction_t end_direction(int j) const
    {
        unsigned from = 3 * first_cubic(j), to = 3 * ends[j];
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
    MarkerPainter(cairo_t* cr, const svg_shape_t& shape, TextLayout* layout)
        : m_cr(cr), m_shape(shape), m_markers(*shape.markers), m_layout(layout)
    {
    }

    // Places the marker of each vertex of the path at `index`; false once the budget is spent.
    bool draw_path(const svg_path_t& path, int index, const unsigned* ends, bool last_path)
    {
        segmented_path_t p = {path.pts, ends, m_markers.segment_counts[index], path.closed != 0};
        // Directions in come from the last segment with a length before the vertex, directions
        // out from the first one after it; a closed path wraps around.
        direction_t last_in = {0, 0, false};
        direction_t first_out = {0, 0, false};
        if (p.closed) {
            for (int k = p.count - 1; k >= 0 && !last_in.valid; k--) {
                last_in = p.end_direction(k);
            }
        }
        int next = -1;
        direction_t next_out = {0, 0, false};
        direction_t in = {0, 0, false};
        for (int j = 0; j <= p.count; j++) {
            if (j > 0) {
                direction_t d = p.end_direction(j - 1);
                if (d.valid) {
                    in = d;
                }
            }
            if (next < j) {
                next = j;
                next_out = {0, 0, false};
                for (; next < p.count && !next_out.valid; next++) {
                    next_out = p.start_direction(next);
                }
                next = next_out.valid ? next - 1 : p.count;
            }
            if (j == 0) {
                first_out = next_out;
            }
            direction_t out = next < p.count ? next_out : direction_t{0, 0, false};
            bool first = index == 0 && j == 0;
            bool last = last_path && j == p.count;
            const svg_marker_t* marker = first ? m_markers.start : last ? m_markers.end : m_markers.mid;
            if (!marker) {
                continue;
            }
            if (m_drawn >= m_markers.limit) {
                return false;
            }
            m_drawn++;
            direction_t vin = in.valid || !p.closed ? in : last_in;
            direction_t vout = out.valid || !p.closed ? out : first_out;
            double angle = vertex_angle(vin, vout, m_markers.linear);
            if (marker->orient == SVG_ORIENT_ANGLE) {
                angle = marker->angle * PI / 180;
            } else if (marker->orient == SVG_ORIENT_AUTO_START_REVERSE && first) {
                angle += PI;
            }
            unsigned point = j == 0 ? 0 : 3 * ends[j - 1];
            draw_instance(*marker, p.x(point), p.y(point), angle);
        }
        return true;
    }

private:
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
        svg_draw_content(m_cr, marker.shapes, marker.texts, m_layout, &context);
        cairo_restore(m_cr);
    }

    cairo_t* m_cr;
    const svg_shape_t& m_shape;
    const svg_shape_markers_t& m_markers;
    TextLayout* m_layout;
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

void svg_draw_markers(cairo_t* cr, const svg_shape_t& shape, TextLayout* layout)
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
    MarkerPainter painter(cr, shape, layout);
    offset = 0;
    int index = 0;
    for (const svg_path_t* path = shape.paths; path && index < paths; path = path->next) {
        if (!painter.draw_path(*path, index, markers->segment_ends + offset, index + 1 == paths)) {
            return;
        }
        offset += static_cast<size_t>(markers->segment_counts[index]);
        index++;
    }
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
