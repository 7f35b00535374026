// Clip paths in the full reading: a clipPath element becomes a clip record of parts, one per
// element inside it (shapes, and `use` of a shape), each under its clip-rule and narrowed by its
// own clip-path; the clipPath's own clip-path narrows the whole. References that lead back to a
// clipPath being built are dropped (drawn without that clip) and said once per file.
#include "platform/SVGParserInternal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace svg_parser {

namespace {

bool is_clip_shape(element_kind_t kind)
{
    return kind == ELEM_PATH || kind == ELEM_RECT || kind == ELEM_CIRCLE || kind == ELEM_ELLIPSE ||
           kind == ELEM_LINE || kind == ELEM_POLYLINE || kind == ELEM_POLYGON;
}

void widen(float bounds[4], const float more[4])
{
    bounds[0] = std::min(bounds[0], more[0]);
    bounds[1] = std::min(bounds[1], more[1]);
    bounds[2] = std::max(bounds[2], more[2]);
    bounds[3] = std::max(bounds[3], more[3]);
}

// The transform an element's own transform attribute adds to `base`.
xform_t with_own_transform(const Element& element, const xform_t& base)
{
    xform_t local;
    const char* transform = element.attribute("transform");
    if (transform && parse_transform(transform, &local)) {
        return multiply(base, local);
    }
    return base;
}

} // namespace

// The bounds of the shapes added after `before` (null: from the first), in the user space
// that `xform` maps into the image: the box around the corners of their bounds mapped back,
// exact unless the space is rotated or skewed. False when there are none.
bool Parser::shape_bounds_since(const svg_shape_t* before, const xform_t& xform, float bounds[4]) const
{
    const svg_shape_t* shape = before ? before->next : m_first_shape;
    xform_t back;
    if (!shape || !invert(xform, &back)) {
        return false;
    }
    float image_bounds[4];
    std::copy(shape->bounds, shape->bounds + 4, image_bounds);
    for (shape = shape->next; shape; shape = shape->next) {
        widen(image_bounds, shape->bounds);
    }
    for (int corner = 0; corner < 4; corner++) {
        double x = image_bounds[corner & 1 ? 2 : 0], y = image_bounds[corner & 2 ? 3 : 1];
        float point[4] = {static_cast<float>(back.a * x + back.c * y + back.e),
                          static_cast<float>(back.b * x + back.d * y + back.f)};
        point[2] = point[0];
        point[3] = point[1];
        if (corner == 0) {
            std::copy(point, point + 4, bounds);
        }
        widen(bounds, point);
    }
    return true;
}

// The bounds of the geometry builder's subpaths in their own coordinates; false when empty.
bool Parser::geometry_bounds(float bounds[4]) const
{
    bool any = false;
    for (size_t i = 0; i < m_subpath_count; i++) {
        const std::vector<double>& pts = m_subpaths[i].pts;
        if (pts.size() < 8) {
            continue;
        }
        double box[4];
        curve_bounds(pts.data(), static_cast<int>(pts.size() / 2), box);
        float more[4] = {static_cast<float>(box[0]), static_cast<float>(box[1]), static_cast<float>(box[2]),
                         static_cast<float>(box[3])};
        if (!any) {
            std::copy(more, more + 4, bounds);
            any = true;
        }
        widen(bounds, more);
    }
    return any;
}

// A record linked into the image's list; null when the clips are too many or memory runs out.
svg_clip_t* Parser::new_clip_record()
{
    if (m_clip_records >= MAX_CLIP_RECORDS) {
        fail("too many clip paths");
        return nullptr;
    }
    svg_clip_t* clip = static_cast<svg_clip_t*>(calloc(1, sizeof(svg_clip_t)));
    if (!clip) {
        fail("out of memory");
        return nullptr;
    }
    m_clip_records++;
    clip->next = m_clips;
    m_clips = clip;
    return clip;
}

// Adds the outline of `child` (a shape, or a `use` of one) as a part: into `*part` when it has
// no paths yet, else into a new part linked after it, which `*part` then becomes. False only
// when the document fails.
bool Parser::add_clip_part(const Element& child, const style_t& clip_style, const xform_t& base, svg_clip_t** part)
{
    const Element* shape = &child;
    xform_t xform = with_own_transform(child, base);
    style_t style = clip_style;
    apply_styles(child, &style);
    if (child.kind == ELEM_USE) {
        shape = find_id(child.href());
        if (!shape || !is_clip_shape(shape->kind)) {
            return true;  // a use inside a clipPath names a shape directly, or adds nothing
        }
        xform = multiply(xform, translation(length_attribute(child, "x", AXIS_X, 0),
                                            length_attribute(child, "y", AXIS_Y, 0)));
        xform = with_own_transform(*shape, xform);
        apply_styles(*shape, &style);
    }
    if (!is_clip_shape(shape->kind) || style.display_none || !style.visibility || !build_geometry(*shape)) {
        return true;
    }
    svg_clip_t* target = *part;
    if (target->paths) {
        target = new_clip_record();
        if (!target) {
            return false;
        }
        (*part)->more = target;
        *part = target;
    }
    target->rule = style.clip_rule;
    svg_path_t** tail = &target->paths;
    float bounds[4] = {0, 0, 0, 0};
    geometry_bounds(bounds);
    for (size_t i = 0; i < m_subpath_count; i++) {
        if (m_subpaths[i].pts.size() < 8) {
            continue;
        }
        m_point_count += m_subpaths[i].pts.size() / 2;
        if (m_point_count > MAX_POINTS) {
            fail("too many shapes or points");
            return false;
        }
        svg_path_t* path = make_path_record(m_subpaths[i], xform);
        if (!path) {
            fail("out of memory");
            return false;
        }
        *tail = path;
        tail = &path->next;
    }
    if (target->paths && style.clip_path) {
        // After the paths are kept: the nested clip's geometry reuses the builder.
        target->clip = make_clip(*style.clip_path, xform, bounds);
    }
    return true;
}

// The clip of `clip_path` for content drawn with `xform`; objectBoundingBox units map the unit
// square onto `bounds`, the content's box in its own user space (before `xform`), and without
// bounds such a clip is not applied (null).
// Null too for a reference back to a clipPath being built, or nested too deeply.
svg_clip_t* Parser::make_clip(const Element& clip_path, const xform_t& xform, const float* bounds)
{
    const char* units = clip_path.attribute("clipPathUnits");
    bool bounding_box = units && strcmp(units, "objectBoundingBox") == 0;
    if ((bounding_box && !bounds) || m_failed) {
        return nullptr;
    }
    if (m_clip_stack.size() >= MAX_CLIP_DEPTH ||
        std::find(m_clip_stack.begin(), m_clip_stack.end(), &clip_path) != m_clip_stack.end()) {
        m_clip_cycle = true;
        return nullptr;
    }
    svg_clip_t* first = new_clip_record();
    if (!first) {
        return nullptr;
    }
    m_clip_stack.push_back(&clip_path);
    style_t clip_style = initial_style();
    apply_styles(clip_path, &clip_style);
    if (clip_style.clip_path) {
        // The clipPath's own clip-path is in the user space of the content it clips.
        first->outer = make_clip(*clip_style.clip_path, xform, bounds);
    }
    clip_style.clip_path = nullptr;
    xform_t base = bounding_box ? multiply(xform, multiply(translation(bounds[0], bounds[1]),
                                                           scaling(bounds[2] - bounds[0], bounds[3] - bounds[1])))
                                : xform;
    base = with_own_transform(clip_path, base);
    svg_clip_t* last = first;
    for (const Element* child : clip_path.children) {
        if (!add_clip_part(*child, clip_style, base, &last)) {
            break;
        }
    }
    m_clip_stack.pop_back();
    return first;
}

} // namespace svg_parser
