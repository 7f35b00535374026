// Reading markers in the full reading: marker elements into marker records with their content,
// and, for each path, line, polyline and polygon that asks for markers, the segments of its
// outline and the budget of instances that drawing it may place.
#include "platform/SVGParserInternal.h"

#include "app/log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// ---- Release --------------------------------------------------------------------------------

void svg_free_shape_markers(svg_shape_markers_t* markers)
{
    if (!markers) {
        return;
    }
    free(markers->segment_counts);
    free(markers->segment_ends);
    free(markers);
}

void svg_free_markers(svg_marker_t* marker)
{
    while (marker) {
        svg_marker_t* next = marker->next;
        svg_parser::free_shapes(marker->shapes);
        svg_parser::free_texts(marker->texts);
        free(marker);
        marker = next;
    }
}

bool svg_markers_have_text(const svg_marker_t* markers)
{
    for (const svg_marker_t* marker = markers; marker; marker = marker->next) {
        if (marker->texts) {
            return true;
        }
    }
    return false;
}

namespace svg_parser {

// ---- Marker elements --------------------------------------------------------------------------

// orient: auto, auto-start-reverse, or an angle in deg (the default unit), rad, grad or turn;
// anything else is 0.
static void parse_orient(const char* value, char* orient, float* angle)
{
    *orient = SVG_ORIENT_ANGLE;
    *angle = 0;
    if (!value) {
        return;
    }
    size_t len = strlen(value);
    const char* s = value;
    trim(s, len);
    if (equals_nocase(s, len, "auto")) {
        *orient = SVG_ORIENT_AUTO;
        return;
    }
    if (equals_nocase(s, len, "auto-start-reverse")) {
        *orient = SVG_ORIENT_AUTO_START_REVERSE;
        return;
    }
    double number;
    if (!parse_number(s, &number)) {
        return;
    }
    const char* unit = s;
    size_t unit_len = strlen(unit);
    trim(unit, unit_len);
    double degrees = number;
    if (equals_nocase(unit, unit_len, "rad")) {
        degrees = number * 180 / PI;
    } else if (equals_nocase(unit, unit_len, "grad")) {
        degrees = number * 0.9;
    } else if (equals_nocase(unit, unit_len, "turn")) {
        degrees = number * 360;
    } else if (unit_len > 0 && !equals_nocase(unit, unit_len, "deg")) {
        return;
    }
    if (fits_float(degrees)) {
        *angle = static_cast<float>(std::fmod(degrees, 360.0));
    }
}

// The style the content of `marker` inherits: its ancestors', not the style of the shapes it
// is drawn on. What does not inherit (opacity, display, clips) starts afresh.
style_t Parser::marker_style(const Element& marker) const
{
    std::vector<const Element*> chain;
    for (const Element* ancestor = marker.parent; ancestor; ancestor = ancestor->parent) {
        chain.push_back(ancestor);
    }
    style_t style = initial_style();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        apply_styles(**it, &style);
    }
    style.overflow_visible = false;
    apply_styles(marker, &style);
    style.opacity = style.own_opacity = 1;
    style.display_none = false;
    style.has_filter = style.has_mask = style.has_clip_path = false;
    style.clip_path = nullptr;
    return style;
}

// Points of content one instance draws; a text counts as a few.
static unsigned content_cost(const svg_shape_t* shapes, const svg_text_t* texts)
{
    size_t cost = 1;
    for (const svg_shape_t* shape = shapes; shape; shape = shape->next) {
        for (const svg_path_t* path = shape->paths; path; path = path->next) {
            cost += static_cast<size_t>(path->npts);
        }
    }
    for (const svg_text_t* text = texts; text; text = text->next) {
        cost += 16;
    }
    return static_cast<unsigned>(std::min(cost, MAX_MARKER_POINTS + 1));
}

// The record of a marker element, read once however many shapes use it; null when the marker
// draws nothing (an empty viewport).
const svg_marker_t* Parser::marker_record(const Element& marker)
{
    auto found = m_marker_records.find(&marker);
    if (found != m_marker_records.end()) {
        return found->second;
    }
    m_marker_records[&marker] = nullptr;
    double width = length_attribute(marker, "markerWidth", AXIS_X, 3);
    double height = length_attribute(marker, "markerHeight", AXIS_Y, 3);
    if (!(width > 0 && height > 0) || !fits_float(width) || !fits_float(height)) {
        return nullptr;
    }
    xform_t view = IDENTITY;
    length_context_t saved_lengths = m_lengths;
    set_viewport_lengths(marker, viewbox_transform(marker, width, height, &view), width, height);
    double ref_x = length_attribute(marker, "refX", AXIS_X, 0);
    double ref_y = length_attribute(marker, "refY", AXIS_Y, 0);
    style_t style = marker_style(marker);

    // The content is walked like the document, into lists of its own.
    svg_shape_t* outer_first_shape = m_first_shape;
    svg_shape_t* outer_last_shape = m_last_shape;
    svg_text_t* outer_first_text = m_first_text;
    svg_text_t* outer_last_text = m_last_text;
    svg_group_t* outer_group = m_current_group;
    m_first_shape = m_last_shape = nullptr;
    m_first_text = m_last_text = nullptr;
    m_current_group = nullptr;
    m_in_marker = true;
    walk_children(marker, style, IDENTITY, nullptr);
    m_in_marker = false;
    svg_shape_t* shapes = m_first_shape;
    svg_text_t* texts = m_first_text;
    m_first_shape = outer_first_shape;
    m_last_shape = outer_last_shape;
    m_first_text = outer_first_text;
    m_last_text = outer_last_text;
    m_current_group = outer_group;
    m_lengths = saved_lengths;

    svg_marker_t* record = static_cast<svg_marker_t*>(calloc(1, sizeof(svg_marker_t)));
    if (!record) {
        free_shapes(shapes);
        free_texts(texts);
        fail("out of memory");
        return nullptr;
    }
    record->shapes = shapes;
    record->texts = texts;
    record->next = m_markers;
    m_markers = record;
    const double view_values[6] = {view.a, view.b, view.c, view.d, view.e, view.f};
    for (int i = 0; i < 6; i++) {
        record->view[i] = fits_float(view_values[i]) ? static_cast<float>(view_values[i]) : 0;
    }
    record->ref_x = static_cast<float>(view.a * ref_x + view.c * ref_y + view.e);
    record->ref_y = static_cast<float>(view.b * ref_x + view.d * ref_y + view.f);
    record->width = static_cast<float>(width);
    record->height = static_cast<float>(height);
    const char* units = marker.attribute("markerUnits");
    record->stroke_width_units = !(units && strcmp(units, "userSpaceOnUse") == 0);
    parse_orient(marker.attribute("orient"), &record->orient, &record->angle);
    record->clip = !style.overflow_visible;
    record->cost = content_cost(shapes, texts);
    m_marker_records[&marker] = record;
    return record;
}

// ---- Shapes with markers ----------------------------------------------------------------------

// The placement of the markers `style` asks for on the shape just built from the builder's
// subpaths with `xform`; null when none is drawn. Inside a marker, markers are not drawn.
svg_shape_markers_t* Parser::make_shape_markers(const style_t& style, const xform_t& xform)
{
    if (m_in_marker) {
        m_nested_markers = true;
        return nullptr;
    }
    // Taken before reading the markers, whose content reuses the builder. The subpaths kept
    // are those that became the shape's path records.
    std::vector<int> counts;
    std::vector<unsigned> ends;
    for (size_t i = 0; i < m_subpath_count; i++) {
        const subpath_t& subpath = m_subpaths[i];
        if (subpath.pts.size() < 8) {
            continue;
        }
        counts.push_back(static_cast<int>(subpath.segment_ends.size()));
        ends.insert(ends.end(), subpath.segment_ends.begin(), subpath.segment_ends.end());
    }
    if (counts.empty()) {
        return nullptr;
    }
    const svg_marker_t* chosen[3] = {nullptr, nullptr, nullptr};
    for (int k = 0; k < 3; k++) {
        if (!style.marker_given[k]) {
            continue;
        }
        const Element* ref = style.marker[k];
        if (!ref || ref->kind != ELEM_MARKER) {
            m_bad_marker_refs++;
            continue;
        }
        chosen[k] = marker_record(*ref);
    }
    if (!chosen[0] && !chosen[1] && !chosen[2]) {
        return nullptr;
    }
    // Instances in vertex order while the image's budget lasts. The vertices are the start
    // of every segment and the end of the last one: where a path moves on to a new start, the
    // end of the part before is no vertex of its own.
    size_t vertices = ends.size() + 1;
    unsigned limit = 0;
    bool exhausted = false;
    for (size_t v = 0; v < vertices; v++) {
        const svg_marker_t* marker = v == 0 ? chosen[0] : v + 1 == vertices ? chosen[2] : chosen[1];
        if (!marker) {
            continue;
        }
        exhausted = exhausted || m_marker_instances >= MAX_MARKER_INSTANCES ||
                    m_marker_points + marker->cost > MAX_MARKER_POINTS;
        if (exhausted) {
            m_markers_dropped++;
            continue;
        }
        m_marker_instances++;
        m_marker_points += marker->cost;
        limit++;
    }
    svg_shape_markers_t* markers = static_cast<svg_shape_markers_t*>(calloc(1, sizeof(svg_shape_markers_t)));
    int* segment_counts = static_cast<int*>(malloc(sizeof(int) * counts.size()));
    unsigned* segment_ends = static_cast<unsigned*>(malloc(sizeof(unsigned) * std::max<size_t>(ends.size(), 1)));
    if (!markers || !segment_counts || !segment_ends) {
        free(markers);
        free(segment_counts);
        free(segment_ends);
        fail("out of memory");
        return nullptr;
    }
    std::copy(counts.begin(), counts.end(), segment_counts);
    std::copy(ends.begin(), ends.end(), segment_ends);
    markers->start = chosen[0];
    markers->mid = chosen[1];
    markers->end = chosen[2];
    markers->linear[0] = static_cast<float>(xform.a);
    markers->linear[1] = static_cast<float>(xform.b);
    markers->linear[2] = static_cast<float>(xform.c);
    markers->linear[3] = static_cast<float>(xform.d);
    markers->stroke_scale = static_cast<float>(mean_scale(xform));
    markers->npaths = static_cast<int>(counts.size());
    markers->segment_counts = segment_counts;
    markers->segment_ends = segment_ends;
    markers->limit = limit;
    return markers;
}

// One line for each way markers of the file went undrawn.
void Parser::report_markers() const
{
    if (m_bad_marker_refs > 0) {
        log(LOG_WARNING, "%s: %zu marker references name no marker element; they are not drawn", m_name,
            m_bad_marker_refs);
    }
    if (m_nested_markers) {
        log(LOG_WARNING, "%s: markers inside a marker are not drawn", m_name);
    }
    if (m_markers_dropped > 0) {
        log(LOG_WARNING, "%s: too many markers; %zu of %zu are not drawn", m_name, m_markers_dropped,
            m_markers_dropped + m_marker_instances);
    }
}

} // namespace svg_parser
