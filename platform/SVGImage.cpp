// A loaded SVG image and its drawing through cairo.
#include "platform/SVGImage.h"

#include "app/log.h"
#include "platform/SVGDraw.h"
#include "platform/SVGMarkers.h"
#include "platform/SVGParser.h"
#include "platform/SVGText.h"
#include "platform/TextLayout.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char* const DEFAULT_UNITS = "px";
// Beyond this many dashes along one shape, a dashed stroke is drawn solid: a hair-thin dash
// pattern along a long outline would otherwise keep cairo busy for minutes.
const double MAX_DASHES_PER_SHAPE = 200000;

// ---- Sources ------------------------------------------------------------------------------

double color_channel(unsigned int color, int shift)
{
    return ((color >> shift) & 0xFF) / 255.0;
}

double color_alpha(unsigned int color, float opacity)
{
    return color_channel(color, 24) * opacity;
}

void set_source_from_color(cairo_t* cr, unsigned int color, float opacity)
{
    cairo_set_source_rgba(cr, color_channel(color, 0), color_channel(color, 8), color_channel(color, 16),
                          color_alpha(color, opacity));
}

void set_pattern_extend(cairo_pattern_t* pattern, char spread)
{
    switch (spread) {
    case SVG_SPREAD_PAD:
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
        break;
    case SVG_SPREAD_REFLECT:
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REFLECT);
        break;
    case SVG_SPREAD_REPEAT:
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
        break;
    default:
        break; // the pattern's own default
    }
}

// The gradient lives in its unit space: linear from (0, 0) to (0, 1), radial from the centre
// to radius 1 (the focal point is not drawn). Its transform maps user space into that space,
// which is exactly what cairo's pattern matrix does.
void set_source_from_gradient(cairo_t* cr, const svg_gradient_t& gradient, bool radial, float opacity)
{
    cairo_pattern_t* pattern = radial ? cairo_pattern_create_radial(0, 0, 0, 0, 0, 1)
                                      : cairo_pattern_create_linear(0, 0, 0, 1);
    for (int i = 0; i < gradient.nstops; i++) {
        const svg_gradient_stop_t& stop = gradient.stops[i];
        cairo_pattern_add_color_stop_rgba(pattern, stop.offset, color_channel(stop.color, 0),
                                          color_channel(stop.color, 8), color_channel(stop.color, 16),
                                          color_alpha(stop.color, opacity));
    }
    set_pattern_extend(pattern, gradient.spread);
    const float* t = gradient.xform;
    cairo_matrix_t matrix;
    cairo_matrix_init(&matrix, t[0], t[1], t[2], t[3], t[4], t[5]);
    cairo_pattern_set_matrix(pattern, &matrix);
    cairo_set_source(cr, pattern);
    cairo_pattern_destroy(pattern);
}

} // namespace

// A gradient tag over a paint without a gradient (a script changed the tag) is transparent,
// like an unknown tag.
void svg_set_source_from_paint(cairo_t* cr, const svg_paint_t& paint, float opacity)
{
    switch (paint.type) {
    case SVG_PAINT_COLOR:
        set_source_from_color(cr, paint.color, opacity);
        return;
    case SVG_PAINT_LINEAR_GRADIENT:
    case SVG_PAINT_RADIAL_GRADIENT:
        if (paint.gradient) {
            set_source_from_gradient(cr, *paint.gradient, paint.type == SVG_PAINT_RADIAL_GRADIENT, opacity);
            return;
        }
        break;
    default:
        break;
    }
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
}

void svg_add_path(cairo_t* cr, const svg_path_t& path)
{
    if (path.npts < 1) {
        return;
    }
    const float* p = path.pts;
    cairo_new_sub_path(cr);
    cairo_move_to(cr, p[0], p[1]);
    // Each segment takes three points after the one it starts from; a short tail is ignored.
    for (int i = 1; i + 2 < path.npts; i += 3) {
        const float* q = p + 2 * i;
        cairo_curve_to(cr, q[0], q[1], q[2], q[3], q[4], q[5]);
    }
    if (path.closed) {
        cairo_close_path(cr);
    }
}

namespace {

// ---- Shapes -------------------------------------------------------------------------------

bool is_painted(const svg_shape_t& shape)
{
    return shape.fill.type != SVG_PAINT_NONE || shape.stroke.type != SVG_PAINT_NONE;
}

// Markers (only ever in the full reading) show even on a shape without fill and stroke.
bool is_drawn(const svg_shape_t& shape)
{
    return (shape.flags & SVG_FLAGS_VISIBLE) && (is_painted(shape) || shape.markers);
}

// A dash pattern that cairo accepts and that stays cheap: finite, non-negative lengths of a
// positive total, and no more dashes along the shape than MAX_DASHES_PER_SHAPE (the length
// of the control polygons bounds the length of the curves). Otherwise the stroke is solid.
int usable_dashes(const svg_shape_t& shape, double dashes[8])
{
    int count = shape.stroke_dash_count;
    if (count <= 0 || count > 8 || !std::isfinite(shape.stroke_dash_offset)) {
        return 0;
    }
    double period = 0;
    for (int i = 0; i < count; i++) {
        double dash = shape.stroke_dash_array[i];
        if (!(dash >= 0) || !std::isfinite(dash)) {
            return 0;
        }
        dashes[i] = dash;
        period += dash;
    }
    double length = 0;
    for (const svg_path_t* path = shape.paths; path; path = path->next) {
        for (int i = 1; i < path->npts; i++) {
            length += std::hypot(path->pts[2 * i] - path->pts[2 * i - 2], path->pts[2 * i + 1] - path->pts[2 * i - 1]);
        }
    }
    // A total of zero (dashes that vanished as floats) fails here too.
    if (!(length / period * count <= MAX_DASHES_PER_SHAPE)) {
        return 0;
    }
    return count;
}

void set_stroke_style(cairo_t* cr, const svg_shape_t& shape)
{
    static const cairo_line_cap_t CAPS[] = {CAIRO_LINE_CAP_BUTT, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_SQUARE};
    static const cairo_line_join_t JOINS[] = {CAIRO_LINE_JOIN_MITER, CAIRO_LINE_JOIN_ROUND, CAIRO_LINE_JOIN_BEVEL};
    int cap = shape.stroke_line_cap;
    int join = shape.stroke_line_join;
    cairo_set_line_cap(cr, cap >= 0 && cap <= 2 ? CAPS[cap] : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, join >= 0 && join <= 2 ? JOINS[join] : CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, std::isfinite(shape.miter_limit) && shape.miter_limit >= 1 ? shape.miter_limit : 4);
    double dashes[8];
    int count = usable_dashes(shape, dashes);
    cairo_set_dash(cr, dashes, count, count > 0 ? shape.stroke_dash_offset : 0);
}

// Pattern paints are drawn only in the full reading (`state`); otherwise, and when a tile
// cannot be drawn, they take their fallback colour.
void set_source(cairo_t* cr, const svg_paint_t& paint, float opacity, SVGDrawState* state)
{
    if (paint.type != SVG_PAINT_PATTERN) {
        svg_set_source_from_paint(cr, paint, opacity);
        return;
    }
    if (!paint.pattern || !state || !svg_set_source_from_pattern(cr, *paint.pattern, opacity, state)) {
        set_source_from_color(cr, paint.color, opacity);
    }
}

// In the full reading (`state`) the shape's own stroke style is used; otherwise the context's.
void paint_shape(cairo_t* cr, const svg_shape_t& shape, float opacity, SVGDrawState* state)
{
    bool full = state != nullptr;
    for (const svg_path_t* path = shape.paths; path; path = path->next) {
        svg_add_path(cr, *path);
    }
    if (shape.fill.type != SVG_PAINT_NONE) {
        cairo_set_fill_rule(cr, shape.fill_rule == SVG_FILLRULE_EVENODD ? CAIRO_FILL_RULE_EVEN_ODD
                                                                         : CAIRO_FILL_RULE_WINDING);
        set_source(cr, shape.fill, opacity, state);
        if (shape.stroke.type == SVG_PAINT_NONE) {
            cairo_fill(cr);
            return;
        }
        cairo_fill_preserve(cr);
    }
    set_source(cr, shape.stroke, opacity, state);
    cairo_set_line_width(cr, shape.stroke_width);
    if (full) {
        set_stroke_style(cr, shape);
    }
    cairo_stroke(cr);
}

void paint_with_markers(cairo_t* cr, const svg_shape_t& shape, float opacity, SVGDrawState* state)
{
    if (is_painted(shape)) {
        paint_shape(cr, shape, opacity, state);
    }
    if (state && shape.markers) {
        svg_draw_markers(cr, shape, state);
    }
}

// In the full reading (`state`) a translucent shape with both fill and stroke, or with
// markers, is drawn opaque aside and laid on once with its opacity, so that no darker band
// shows where its parts overlap.
void draw_shape(cairo_t* cr, const svg_shape_t& shape, SVGDrawState* state)
{
    bool markers = state && shape.markers;
    bool composed = state && shape.opacity < 1 &&
                    ((shape.fill.type != SVG_PAINT_NONE && shape.stroke.type != SVG_PAINT_NONE) || markers);
    if (!composed) {
        paint_with_markers(cr, shape, shape.opacity, state);
        return;
    }
    cairo_push_group(cr);
    paint_with_markers(cr, shape, 1, state);
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, shape.opacity);
}

} // namespace

// ---- SVGImage -----------------------------------------------------------------------------

void SVGImage::shape_iterator::advance()
{
    if (m_shape) {
        m_shape = m_shape->next;
    }
}

SVGImage* SVGImage::load_from_file(const VFS::FileView& file, const char* units, int dpi, bool full,
                                   const VFS* files)
{
    // The parser reads the archived bytes in place and by their size: they carry no terminator.
    svg_options_t options = {full, files};
    svg_image_t* parsed = svg_parse_bytes(file.data, file.size, units ? units : DEFAULT_UNITS, static_cast<float>(dpi),
                                          file.name ? file.name : "", &options);
    if (!parsed) {
        return nullptr;
    }
    return new SVGImage(parsed);
}

SVGImage::SVGImage(svg_image_t* image) : m_image(image), m_width(image->width), m_height(image->height)
{
}

SVGImage::~SVGImage()
{
    svg_delete(m_image);
}

void SVGImage::draw(cairo_t* cr)
{
    if (m_image->full) {
        draw_full(cr);
        return;
    }
    for (const svg_shape_t* shape = m_image->shapes; shape; shape = shape->next) {
        if (is_drawn(*shape)) {
            draw_shape(cr, *shape, nullptr);
        }
    }
}

namespace {

// The translucent groups drawn as a whole that are open on the context, outermost first.
class GroupStack {
public:
    explicit GroupStack(cairo_t* cr) : m_cr(cr) {}
    GroupStack(const GroupStack&) = delete;
    GroupStack& operator=(const GroupStack&) = delete;

    // Closes the groups that do not hold `group` and opens the translucent ones around it that
    // are not open yet. The content of a group is contiguous in document order, so each group
    // is opened once.
    void enter(const svg_group_t* group)
    {
        const svg_group_t* chain[MAX_OPEN];
        int depth = 0;
        for (const svg_group_t* g = group; g; g = g->parent) {
            if (g->opacity < 1 && depth < MAX_OPEN) {
                chain[depth++] = g;
            }
        }
        std::reverse(chain, chain + depth);
        size_t common = 0;
        while (common < m_open.size() && common < static_cast<size_t>(depth) && m_open[common] == chain[common]) {
            common++;
        }
        close_to(common);
        for (int i = static_cast<int>(common); i < depth; i++) {
            cairo_push_group(m_cr);
            m_open.push_back(chain[i]);
        }
    }

    void close_to(size_t depth)
    {
        while (m_open.size() > depth) {
            cairo_pop_group_to_source(m_cr);
            cairo_paint_with_alpha(m_cr, std::max(0.0f, m_open.back()->opacity));
            m_open.pop_back();
        }
    }

private:
    // Deeper translucent nesting is drawn without its innermost groups' opacity.
    static const int MAX_OPEN = 32;
    cairo_t* m_cr;
    std::vector<const svg_group_t*> m_open;
};

} // namespace

void svg_draw_content(cairo_t* cr, const svg_shape_t* shape, svg_text_t* text, const svg_picture_t* picture,
                      SVGDrawState* state, const svg_context_paint_t* context)
{
    GroupStack groups(cr);
    while (shape || text || picture) {
        unsigned shape_order = shape ? shape->order : UINT_MAX;
        unsigned text_order = text ? text->order : UINT_MAX;
        unsigned picture_order = picture ? picture->order : UINT_MAX;
        if (text && text_order < shape_order && text_order < picture_order) {
            if (state->layout() && (text->flags & SVG_FLAGS_VISIBLE)) {
                groups.enter(text->group);
                svg_clip_state_t clipped = svg_begin_clips(cr, nullptr, text->group);
                SVGText(text, state->layout()).draw(cr);
                svg_end_clips(cr, nullptr, text->group, clipped);
            }
            text = text->next;
        } else if (picture && picture_order < shape_order) {
            if (picture->flags & SVG_FLAGS_VISIBLE) {
                groups.enter(picture->group);
                svg_clip_state_t clipped = svg_begin_clips(cr, picture->clip, picture->group);
                svg_draw_picture(cr, *picture);
                svg_end_clips(cr, picture->clip, picture->group, clipped);
            }
            picture = picture->next;
        } else {
            svg_shape_t resolved;
            svg_gradient_t gradients[2];
            const svg_shape_t& drawn =
                context ? svg_with_context_paints(*shape, *context, &resolved, gradients) : *shape;
            if (is_drawn(drawn)) {
                groups.enter(shape->group);
                svg_clip_state_t clipped = svg_begin_clips(cr, shape->clip, shape->group);
                draw_shape(cr, drawn, state);
                svg_end_clips(cr, shape->clip, shape->group, clipped);
            }
            shape = shape->next;
        }
    }
    groups.close_to(0);
}

// The file's drawing alone: no path the caller left, and the context's own state back as it
// was when drawing ends.
void SVGImage::draw_full(cairo_t* cr)
{
    cairo_save(cr);
    cairo_new_path(cr);
    // Pattern content and markers may hold texts too.
    bool texts = m_image->texts || m_image->patterns || svg_markers_have_text(m_image->markers);
    SVGDrawState state(m_image, texts ? layout() : nullptr);
    svg_draw_content(cr, m_image->shapes, m_image->texts, m_image->pictures, &state);
    cairo_restore(cr);
}

TextLayout* SVGImage::layout()
{
    if (!m_layout_tried) {
        m_layout_tried = true;
        m_layout.reset(TextLayout::create());
        if (m_layout) {
            // Texts keep the places and widths their author drew at every scale.
            m_layout->set_unhinted();
        }
    }
    return m_layout.get();
}

SVGImage::text_iterator SVGImage::texts()
{
    return text_iterator(m_image->texts, m_image->texts ? layout() : nullptr);
}

void SVGImage::text_iterator::advance()
{
    if (m_text) {
        m_text = m_text->next;
    }
}

SVGImage::shape_iterator SVGImage::shapes()
{
    return shape_iterator(m_image->shapes);
}
