// Texts of an SVG image read in full: the text view and the drawing of its runs.
#include "platform/SVGText.h"

#include "platform/SVGParser.h"
#include "platform/SVGShape.h"
#include "platform/TextLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Sets the layout to one run's words and font; false when the run cannot be laid out (no
// words, a font size that is not drawn, words the layout refuses).
bool prepare_run(TextLayout* layout, const svg_text_run_t& run)
{
    // The negated test also rejects a NaN size.
    if (run.length == 0 || !(run.font_size > 0) || !std::isfinite(run.font_size)) {
        return false;
    }
    char message[TextLayout::MESSAGE_SIZE];
    if (!layout->check_text(run.text, run.length, message)) {
        return false;
    }
    char font[512];
    // The font description is the run's family list followed by the size, such as "Sans 12.5px".
    // %.4g keeps four significant digits, and snprintf truncates at 512 bytes.
    snprintf(font, sizeof font, "%s %.4gpx", run.font, static_cast<double>(run.font_size));
    if (!layout->set_font(font, message)) {
        return false;
    }
    // The layout keeps these words until the next prepare_run. Both advance_of and the ink extents
    // read this state, so they are only meaningful right after a successful call.
    layout->set_text(run.text, run.length);
    return true;
}

double advance_of(TextLayout* layout)
{
    // The advance is the laid-out width; the height is discarded.
    double width = 0, height = 0;
    layout->get_size(&width, &height);
    return width;
}

double anchor_factor(char anchor)
{
    // Start anchors shift by nothing, middle by half the chunk width and end by all of it.
    return anchor == SVG_ANCHOR_MIDDLE ? 0.5 : anchor == SVG_ANCHOR_END ? 1.0 : 0.0;
}

} // namespace

// Walks the runs in order, each laid out in the layout, with the top-left corner of its
// layout in the text's own space: visit(run, left, top). A chunk starts at each absolute
// position and is moved left by its anchor's share of its width.
template <class Visit>
void SVGText::place_runs(Visit visit) const
{
    // With no layout, nothing is visited: get_bounds returns false and draw draws nothing.
    if (!m_layout) {
        return;
    }
    const svg_text_run_t* runs = m_text->runs;
    int count = m_text->nruns;
    // The pen starts at (0, 0) and carries over from one chunk to the next.
    double x = 0, y = 0;
    for (int first = 0; first < count;) {
        int end = first + 1;
        // A chunk runs until the next run that has its own x or y.
        while (end < count && !runs[end].has_x && !runs[end].has_y) {
            end++;
        }
        double shift = 0;
        double factor = anchor_factor(runs[first].anchor);
        if (factor > 0) {
            double width = 0;
            for (int i = first; i < end; i++) {
                // The width includes the dx of every run after the first, since the first run's dx
                // moves the whole chunk. Example: advances 30 and 20 with a second dx of 10 make
                // 60, so a middle anchor shifts by 30.
                width += i > first ? runs[i].dx : 0;
                width += prepare_run(m_layout, runs[i]) ? advance_of(m_layout) : 0;
            }
            shift = width * factor;
        }
        for (int i = first; i < end; i++) {
            const svg_text_run_t& run = runs[i];
            // An absolute coordinate replaces the pen; otherwise the run continues from where the
            // last one ended.
            x = run.has_x ? run.x : x;
            y = run.has_y ? run.y : y;
            x += run.dx - (i == first ? shift : 0);
            y += run.dy;
            if (prepare_run(m_layout, run)) {
                // A run's y is its baseline, while the layout is placed by its top-left corner, so
                // the layout's baseline offset is subtracted.
                visit(run, x, y - m_layout->baseline());
                // A run that cannot be prepared is skipped and does not advance the pen.
                x += advance_of(m_layout);
            }
        }
        first = end;
    }
}

const char* SVGText::id() const
{
    return m_text->id;
}

const char* SVGText::label() const
{
    return svg_label_of(m_text->label, m_text->group);
}

const svg_group_t* SVGText::group() const
{
    return m_text->group;
}

int SVGText::run_count() const
{
    return m_text->nruns;
}

const char* SVGText::run_text(int index, size_t* length) const
{
    // An index out of range gives an empty string of length 0.
    if (index < 0 || index >= m_text->nruns) {
        *length = 0;
        return "";
    }
    *length = m_text->runs[index].length;
    return m_text->runs[index].text;
}

bool SVGText::set_text(const char* text, size_t length, char* message)
{
    // With a layout, the layout checks the text; without one, only the byte limit is enforced.
    if (m_layout && !m_layout->check_text(text, length, message)) {
        return false;
    }
    if (!m_layout && length > TextLayout::MAX_TEXT_BYTES) {
        snprintf(message, TextLayout::MESSAGE_SIZE, "text of %zu bytes is longer than %zu", length,
                 TextLayout::MAX_TEXT_BYTES);
        return false;
    }
    // The copy is made before the old words are freed, so a failed allocation leaves the text
    // unchanged.
    char* copy = static_cast<char*>(malloc(length + 1));
    if (!copy) {
        snprintf(message, TextLayout::MESSAGE_SIZE, "not enough memory");
        return false;
    }
    memcpy(copy, text, length);
    copy[length] = '\0';
    svg_text_run_t* runs = m_text->runs;
    free(runs[0].text);
    runs[0].text = copy;
    runs[0].length = length;
    for (int i = 1; i < m_text->nruns; i++) {
        runs[i].length = 0;  // the words are gone; the empty run keeps its own memory
        runs[i].text[0] = '\0';
    }
    return true;
}

void SVGText::get_fill_color_ub(unsigned char* r, unsigned char* g, unsigned char* b, unsigned char* a) const
{
    // Colours pack red in the low byte: r=0x11, g=0x22, b=0x33, a=0xFF is 0xFF332211.
    unsigned int color = m_text->runs[0].fill.color;
    *r = color & 0xFF;
    *g = (color >> 8) & 0xFF;
    *b = (color >> 16) & 0xFF;
    *a = (color >> 24) & 0xFF;
}

void SVGText::set_fill_color_ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    // Alpha is made unsigned before the shift, since 255 << 24 does not fit in an int.
    unsigned int color = r | g << 8 | b << 16 | static_cast<unsigned int>(a) << 24;
    for (int i = 0; i < m_text->nruns; i++) {
        m_text->runs[i].fill.color = color;
    }
}

bool SVGText::get_visible() const
{
    return (m_text->flags & SVG_FLAGS_VISIBLE) != 0;
}

void SVGText::set_visible(bool visible)
{
    // The flags are promoted to int by the bit operations and narrowed back to the field's type.
    m_text->flags = static_cast<unsigned char>(visible ? m_text->flags | SVG_FLAGS_VISIBLE
                                                       : m_text->flags & ~SVG_FLAGS_VISIBLE);
}

bool SVGText::get_bounds(float* min_x, float* min_y, float* max_x, float* max_y) const
{
    // The transform holds six affine terms in cairo's order (xx, yx, xy, yy, x0, y0), as draw
    // passes them to cairo_matrix_init.
    const float* t = m_text->xform;
    // The box starts inverted, so the first corner sets it.
    double box[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    place_runs([&](const svg_text_run_t&, double left, double top) {
        double ink_x, ink_y, ink_width, ink_height;
        m_layout->get_ink_extents(&ink_x, &ink_y, &ink_width, &ink_height);
        // Runs with empty ink, such as spaces only, add nothing.
        if (ink_width <= 0 || ink_height <= 0) {
            return;
        }
        // All four corners are transformed, so a rotated or skewed text gets the box around its
        // transformed corners.
        const double xs[2] = {left + ink_x, left + ink_x + ink_width};
        const double ys[2] = {top + ink_y, top + ink_y + ink_height};
        for (double px : xs) {
            for (double py : ys) {
                double ix = t[0] * px + t[2] * py + t[4];
                double iy = t[1] * px + t[3] * py + t[5];
                box[0] = std::min(box[0], ix);
                box[1] = std::min(box[1], iy);
                box[2] = std::max(box[2], ix);
                box[3] = std::max(box[3], iy);
            }
        }
    });
    // Stays true when no corner was added (INFINITY > -INFINITY) or when a value is NaN.
    if (!(box[0] <= box[2])) {
        return false;
    }
    float* outputs[4] = {min_x, min_y, max_x, max_y};
    for (int i = 0; i < 4; i++) {
        if (outputs[i]) {
            *outputs[i] = static_cast<float>(box[i]);
        }
    }
    return true;
}

bool SVGText::hit_test(float x, float y) const
{
    float box[4];
    // Tests the whole text's visibility and its group's clips, then the ink box. Individual run
    // visibility flags are not consulted.
    if (!get_visible() || !svg_inside_clips(nullptr, m_text->group, x, y) ||
        !get_bounds(&box[0], &box[1], &box[2], &box[3])) {
        return false;
    }
    return x >= box[0] && x <= box[2] && y >= box[1] && y <= box[3];
}

void SVGText::draw(cairo_t* cr) const
{
    if (!get_visible()) {
        return;
    }
    const float* t = m_text->xform;
    cairo_matrix_t matrix;
    cairo_matrix_init(&matrix, t[0], t[1], t[2], t[3], t[4], t[5]);
    // Save and restore keep the text's transform from leaking into later drawing.
    cairo_save(cr);
    cairo_transform(cr, &matrix);
    place_runs([&](const svg_text_run_t& run, double left, double top) {
        if (!(run.flags & SVG_FLAGS_VISIBLE)) {
            return;
        }
        cairo_new_path(cr);
        // Sets the current point to the run's top-left, where the layout is placed.
        cairo_move_to(cr, left, top);
        // With no stroke, the layout is drawn directly in the fill paint. Otherwise the glyph
        // outlines become a path that is filled, kept by fill_preserve, and then stroked over the
        // fill.
        if (run.stroke.type == SVG_PAINT_NONE) {
            if (run.fill.type != SVG_PAINT_NONE) {
                svg_set_source_from_paint(cr, run.fill, run.opacity);
                m_layout->draw(cr);
            }
            return;
        }
        m_layout->add_to_path(cr);
        if (run.fill.type != SVG_PAINT_NONE) {
            svg_set_source_from_paint(cr, run.fill, run.opacity);
            cairo_fill_preserve(cr);
        }
        svg_set_source_from_paint(cr, run.stroke, run.opacity);
        // The stroke width is in the text's own units, since the transform is already applied.
        cairo_set_line_width(cr, run.stroke_width);
        cairo_stroke(cr);
    });
    cairo_restore(cr);
}
