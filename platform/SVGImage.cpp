// A loaded SVG image and its drawing through cairo.
#include "platform/SVGImage.h"

#include "app/log.h"
#include "platform/SVGParser.h"

#include <cstdlib>
#include <cstring>

namespace {

const char* const DEFAULT_UNITS = "px";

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

// A gradient tag over a paint without a gradient (a script changed the tag) is transparent,
// like an unknown tag.
void set_source_from_paint(cairo_t* cr, const svg_paint_t& paint, float opacity)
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

// ---- Shapes -------------------------------------------------------------------------------

void add_path(cairo_t* cr, const svg_path_t& path)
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

bool is_drawn(const svg_shape_t& shape)
{
    return (shape.flags & SVG_FLAGS_VISIBLE) && (shape.fill.type != SVG_PAINT_NONE || shape.stroke.type != SVG_PAINT_NONE);
}

void draw_shape(cairo_t* cr, const svg_shape_t& shape)
{
    for (const svg_path_t* path = shape.paths; path; path = path->next) {
        add_path(cr, *path);
    }
    if (shape.fill.type != SVG_PAINT_NONE) {
        cairo_set_fill_rule(cr, shape.fill_rule == SVG_FILLRULE_EVENODD ? CAIRO_FILL_RULE_EVEN_ODD
                                                                         : CAIRO_FILL_RULE_WINDING);
        set_source_from_paint(cr, shape.fill, shape.opacity);
        if (shape.stroke.type == SVG_PAINT_NONE) {
            cairo_fill(cr);
            return;
        }
        cairo_fill_preserve(cr);
    }
    set_source_from_paint(cr, shape.stroke, shape.opacity);
    cairo_set_line_width(cr, shape.stroke_width);
    cairo_stroke(cr);
}

} // namespace

// ---- SVGImage -----------------------------------------------------------------------------

void SVGImage::shape_iterator::advance()
{
    if (m_shape) {
        m_shape = m_shape->next;
    }
}

SVGImage* SVGImage::load_from_file(const VFS::FileView& file, const char* units, int dpi, bool full)
{
    // The parser reads the archived bytes in place and by their size: they carry no terminator.
    svg_options_t options = {full};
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
    for (const svg_shape_t* shape = m_image->shapes; shape; shape = shape->next) {
        if (is_drawn(*shape)) {
            draw_shape(cr, *shape);
        }
    }
}

SVGImage::shape_iterator SVGImage::shapes()
{
    return shape_iterator(m_image->shapes);
}
