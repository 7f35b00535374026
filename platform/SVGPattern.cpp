// Pattern paints of SVG shapes in the full reading: the tile a pattern element places (its
// units, x, y, width, height, patternTransform, viewBox and preserveAspectRatio, each taken
// from the first pattern along its href chain that gives it), and its content, read once into
// records of its own that drawing renders into one tile.
#include "platform/SVGParserInternal.h"

#include "app/log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace svg_parser {

namespace {

// The pattern and the patterns it inherits from through href, nearest first; stops at the
// first element that is not a pattern, at MAX_HREF_CHAIN and where the chain comes back.
class PatternChain {
public:
    PatternChain(const Element& pattern, const std::unordered_map<std::string, const Element*>& ids)
    {
        const Element* current = &pattern;
        while (current && current->kind == ELEM_PATTERN && m_chain.size() < static_cast<size_t>(MAX_HREF_CHAIN)) {
            if (std::find(m_chain.begin(), m_chain.end(), current) != m_chain.end()) {
                m_loops = true;
                break;
            }
            m_chain.push_back(current);
            const char* href = current->href();
            if (!href || href[0] != '#') {
                break;
            }
            auto found = ids.find(href + 1);
            current = found == ids.end() ? nullptr : found->second;
        }
    }

    const char* attribute(const char* name) const
    {
        for (const Element* element : m_chain) {
            if (const char* value = element->attribute(name)) {
                return value;
            }
        }
        return nullptr;
    }

    // The first pattern of the chain with child elements: its children are the content.
    const Element* content_owner() const
    {
        for (const Element* element : m_chain) {
            for (const Element* child : element->children) {
                if (child->kind != ELEM_TEXT_NODE) {
                    return element;
                }
            }
        }
        return nullptr;
    }

    bool loops() const { return m_loops; }

private:
    std::vector<const Element*> m_chain;
    bool m_loops = false;
};

bool is_bounding_box(const char* units, bool by_default)
{
    if (!units) {
        return by_default;
    }
    return strcmp(units, "objectBoundingBox") == 0;
}

// A tile coordinate: a fraction of the bounding box (a percentage is one hundredth), or a
// length in user space.
double tile_value(const char* value, bool bounding_box, axis_t axis, const length_context_t& lengths)
{
    length_t length;
    if (!parse_length(value, &length)) {
        return 0;
    }
    if (bounding_box) {
        return length.unit == UNIT_PERCENT ? length.value / 100.0 : length.value;
    }
    return to_user_units(length, axis, lengths);
}

bool xform_fits(const xform_t& m)
{
    return fits_float(m.a) && fits_float(m.b) && fits_float(m.c) && fits_float(m.d) && fits_float(m.e) &&
           fits_float(m.f);
}

} // namespace

void free_pattern_contents(svg_pattern_content_t* content)
{
    while (content) {
        svg_pattern_content_t* next = content->next;
        free_shapes(content->shapes);
        free_texts(content->texts);
        free_pictures(content->pictures);
        free(content);
        content = next;
    }
}

bool Parser::make_pattern(const Element& pattern, double paint_opacity, const xform_t& xform, svg_paint_t* paint,
                          bool* use_fallback)
{
    *use_fallback = false;
    PatternChain chain(pattern, m_ids);
    if (chain.loops() && !m_pattern_loop_warned) {
        m_pattern_loop_warned = true;
        log(LOG_WARNING, "%s: the href chain of pattern '%s' comes back to itself; it ends there", m_name,
            pattern.id ? pattern.id : "");
    }
    double bbox[4] = {0, 0, 0, 0};
    bool has_bbox = geometry_bounds(bbox);
    double box_width = bbox[2] - bbox[0], box_height = bbox[3] - bbox[1];
    has_bbox = has_bbox && box_width > 0 && box_height > 0;

    bool tile_in_box = is_bounding_box(chain.attribute("patternUnits"), true);
    double view_box[4];
    bool has_view_box = parse_view_box(chain.attribute("viewBox"), view_box);
    bool content_in_box = !has_view_box && is_bounding_box(chain.attribute("patternContentUnits"), false);
    if ((tile_in_box || content_in_box) && !has_bbox) {
        return true;  // a box without area gives the pattern nothing to fill
    }
    double x = tile_value(chain.attribute("x"), tile_in_box, AXIS_X, m_lengths);
    double y = tile_value(chain.attribute("y"), tile_in_box, AXIS_Y, m_lengths);
    double width = tile_value(chain.attribute("width"), tile_in_box, AXIS_X, m_lengths);
    double height = tile_value(chain.attribute("height"), tile_in_box, AXIS_Y, m_lengths);
    if (tile_in_box) {
        x = bbox[0] + x * box_width;
        y = bbox[1] + y * box_height;
        width *= box_width;
        height *= box_height;
    }
    if (!(width > 0 && height > 0) || !fits_float(x) || !fits_float(y) || !fits_float(width) || !fits_float(height)) {
        return true;  // no tile: nothing is drawn
    }
    xform_t pattern_xform = IDENTITY;
    if (const char* transform = chain.attribute("patternTransform")) {
        parse_transform(transform, &pattern_xform);
    }
    xform_t content_xform = IDENTITY;
    if (has_view_box) {
        content_xform = fit_box(chain.attribute("preserveAspectRatio"), view_box, width, height);
    } else if (content_in_box) {
        // Content in fractions of the box, placed from the tile's corner as all content is.
        content_xform = scaling(box_width, box_height);
    }
    xform_t to_image = multiply(xform, pattern_xform);
    if (!xform_fits(to_image) || !xform_fits(content_xform)) {
        return true;
    }

    const Element* owner = chain.content_owner();
    if (!owner) {
        return true;  // an empty tile
    }
    const svg_pattern_content_t* content = pattern_content(*owner, use_fallback);
    if (m_failed) {
        return false;
    }
    if (!content) {
        return true;
    }
    svg_pattern_t* record = static_cast<svg_pattern_t*>(calloc(1, sizeof(svg_pattern_t)));
    if (!record) {
        fail("out of memory");
        return false;
    }
    record->content = content;
    record->tile[0] = static_cast<float>(x);
    record->tile[1] = static_cast<float>(y);
    record->tile[2] = static_cast<float>(width);
    record->tile[3] = static_cast<float>(height);
    copy_xform(to_image, record->xform);
    copy_xform(content_xform, record->content_xform);
    record->opacity = static_cast<float>(std::min(1.0, std::max(0.0, paint_opacity)));
    paint->type = SVG_PAINT_PATTERN;
    paint->pattern = record;
    return true;
}

// The content of `owner`, read once; null (with `*use_fallback` set) when it is being read
// already, so a pattern that leads back to itself, directly or through other patterns, is
// painted with the fallback of the paint that closes the loop.
const svg_pattern_content_t* Parser::pattern_content(const Element& owner, bool* use_fallback)
{
    auto known = m_pattern_contents.find(&owner);
    if (known != m_pattern_contents.end()) {
        return known->second;
    }
    bool loops = std::find(m_pattern_stack.begin(), m_pattern_stack.end(), &owner) != m_pattern_stack.end();
    if (loops || m_pattern_stack.size() >= static_cast<size_t>(MAX_PATTERN_DEPTH)) {
        if (!m_pattern_loop_warned) {
            m_pattern_loop_warned = true;
            log(LOG_WARNING, "%s: pattern '%s' %s; drawn with the fallback colour", m_name, owner.id ? owner.id : "",
                loops ? "uses itself in its content" : "nests patterns too deeply");
        }
        *use_fallback = true;
        return nullptr;
    }
    svg_pattern_content_t* content = static_cast<svg_pattern_content_t*>(calloc(1, sizeof(svg_pattern_content_t)));
    if (!content) {
        fail("out of memory");
        return nullptr;
    }
    content->next = m_patterns;
    m_patterns = content;
    m_pattern_stack.push_back(&owner);
    walk_pattern_content(owner, content);
    m_pattern_stack.pop_back();
    m_pattern_contents.emplace(&owner, content);
    return content;
}

// Walks the pattern's children into the content's own lists, with the style the pattern
// inherits from where it stands in the document (not from the shape that uses it). The
// walk happens in the middle of building a shape, whose geometry and lists are kept aside.
void Parser::walk_pattern_content(const Element& owner, svg_pattern_content_t* content)
{
    std::vector<const Element*> ancestors;
    for (const Element* e = &owner; e; e = e->parent) {
        ancestors.push_back(e);
    }
    style_t style = initial_style();
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
        apply_styles(**it, &style);
    }
    // The pattern's content is drawn whatever hides or clips the definitions around it.
    style.opacity = style.own_opacity = 1;
    style.display_none = false;
    style.has_filter = style.has_mask = style.has_clip_path = false;
    style.clip_path = nullptr;

    std::vector<subpath_t> saved_subpaths;
    saved_subpaths.swap(m_subpaths);
    size_t saved_subpath_count = m_subpath_count;
    bool saved_has_open = m_has_open;
    begin_geometry();
    svg_shape_t* saved_shapes[2] = {m_first_shape, m_last_shape};
    svg_text_t* saved_texts[2] = {m_first_text, m_last_text};
    svg_picture_t* saved_pictures[2] = {m_first_picture, m_last_picture};
    svg_group_t* saved_group = m_current_group;
    double saved_group_opacity = m_group_opacity;
    length_context_t saved_lengths = m_lengths;
    m_first_shape = m_last_shape = nullptr;
    m_first_text = m_last_text = nullptr;
    m_first_picture = m_last_picture = nullptr;
    m_current_group = nullptr;
    m_group_opacity = 1;
    m_lengths.font_size = style.font_size;

    walk_children(owner, style, IDENTITY, nullptr);

    content->shapes = m_first_shape;
    content->texts = m_first_text;
    content->pictures = m_first_picture;
    m_first_shape = saved_shapes[0];
    m_last_shape = saved_shapes[1];
    m_first_text = saved_texts[0];
    m_last_text = saved_texts[1];
    m_first_picture = saved_pictures[0];
    m_last_picture = saved_pictures[1];
    m_current_group = saved_group;
    m_group_opacity = saved_group_opacity;
    m_lengths = saved_lengths;
    m_subpaths.swap(saved_subpaths);
    m_subpath_count = saved_subpath_count;
    m_has_open = saved_has_open;
}

} // namespace svg_parser
