// SVG parsing on expat: the document is read into a small element tree, styled with the
// presentation attributes, the style sheets and the style attributes, and walked into shape,
// path and paint records whose geometry is all cubic Bézier segments in the units asked for.
// The topics live in files of their own: SVGValues (numbers, lengths, transforms), SVGStyle
// (the cascade), SVGPaint (colours, gradients), SVGPathData (geometry); this file reads the
// document, walks the element tree and builds the image.
#include "platform/SVGParserInternal.h"

#include "app/log.h"
#include "platform/TextEncoding.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace svg_parser {

// ---- The element tree ---------------------------------------------------------------------

element_kind_t element_kind(const char* name)
{
    // Names are compared exactly, case included, so "Rect" is ELEM_OTHER. Several animation
    // elements share one kind because they are only counted.
    static const struct {
        const char* name;
        element_kind_t kind;
    } KINDS[] = {{"svg", ELEM_SVG}, {"g", ELEM_G}, {"a", ELEM_A}, {"defs", ELEM_DEFS}, {"use", ELEM_USE},
                 {"symbol", ELEM_SYMBOL}, {"switch", ELEM_SWITCH}, {"path", ELEM_PATH}, {"rect", ELEM_RECT},
                 {"circle", ELEM_CIRCLE}, {"ellipse", ELEM_ELLIPSE}, {"line", ELEM_LINE},
                 {"polyline", ELEM_POLYLINE}, {"polygon", ELEM_POLYGON},
                 {"linearGradient", ELEM_LINEAR_GRADIENT}, {"radialGradient", ELEM_RADIAL_GRADIENT},
                 {"stop", ELEM_STOP}, {"style", ELEM_STYLE}, {"text", ELEM_TEXT}, {"tspan", ELEM_TSPAN}, {"clipPath", ELEM_CLIP_PATH}, {"textPath", ELEM_TEXT_PATH},
                 {"image", ELEM_IMAGE}, {"pattern", ELEM_PATTERN}, {"foreignObject", ELEM_FOREIGN_OBJECT},
                 {"animate", ELEM_ANIMATION}, {"animateTransform", ELEM_ANIMATION},
                 {"animateMotion", ELEM_ANIMATION}, {"animateColor", ELEM_ANIMATION}, {"set", ELEM_ANIMATION},
                 {"marker", ELEM_MARKER}};
    for (const auto& entry : KINDS) {
        if (strcmp(entry.name, name) == 0) {
            return entry.kind;
        }
    }
    return ELEM_OTHER;
}
// Releases the records a paint owns and clears the pointers, so a second call does nothing. A
// colour paint has neither record.
void free_paint(svg_paint_t* paint)
{
    if (paint->gradient) {
        free(paint->gradient->stops);
        free(paint->gradient);
        paint->gradient = nullptr;
    }
    free(paint->pattern);  // its content belongs to the image's list
    paint->pattern = nullptr;
}

// Releases the group list along next. Parents are members of the same list, so they are not
// followed separately.
static void free_groups(svg_group_t* group)
{
    while (group) {
        svg_group_t* next = group->next;
        free(group->id);
        free(group->label);
        free(group);
        group = next;
    }
}

// A copy of an attribute's text, or null when the element has none (or when memory runs out:
// a name is then missing, nothing else).
char* copy_attribute(const Element& element, const char* name)
{
    // An empty value is treated like a missing one.
    const char* value = element.attribute(name);
    return value && *value ? strdup(value) : nullptr;
}

// Releases a list of path records together with their point arrays.
static void free_paths(svg_path_t* path)
{
    while (path) {
        svg_path_t* next_path = path->next;
        free(path->pts);
        free(path);
        path = next_path;
    }
}

// Releases a clip list together with each clip's paths.
static void free_clips(svg_clip_t* clip)
{
    while (clip) {
        svg_clip_t* next = clip->next;
        free_paths(clip->paths);
        free(clip);
        clip = next;
    }
}

// Releases a shape list with what each shape owns: its paths, its marker placement, its paint
// records and its label.
void free_shapes(svg_shape_t* shape)
{
    while (shape) {
        svg_shape_t* next = shape->next;
        free_paths(shape->paths);
        svg_free_shape_markers(shape->markers);
        free_paint(&shape->fill);
        free_paint(&shape->stroke);
        free(shape->label);
        free(shape);
        shape = next;
    }
}

// Releases whatever was not handed to the image. build_image nulls each list it hands over, so
// after a build this frees only leftovers, and after a failure it frees everything built so far.
Parser::~Parser()
{
    free_shapes(m_first_shape);
    free_texts(m_first_text);
    free_clips(m_clips);
    svg_free_markers(m_markers);
    free_groups(m_groups);
    free_pictures(m_first_picture);
    free_pattern_contents(m_patterns);
    // The picture cache holds one reference to each surface it keeps.
    for (auto& cached : m_picture_cache) {
        cairo_surface_destroy(cached.second);  // null is allowed
    }
    if (m_xml) {
        XML_ParserFree(m_xml);
    }
}

// Only the first reason is logged. m_failed stays set, and the walk and build_image check it to
// stop and return no image.
void Parser::fail(const char* reason)
{
    if (!m_failed) {
        log(LOG_ERROR, "SVG %s: %s", m_name, reason);
    }
    m_failed = true;
}

// ---- Reading the document -----------------------------------------------------------------

void XMLCALL on_start_element(void* user_data, const XML_Char* name, const XML_Char** attributes)
{
    // Expat passes back the Parser that read_document gave to XML_SetUserData.
    static_cast<Parser*>(user_data)->start_element(name, attributes);
}

void XMLCALL on_end_element(void* user_data, const XML_Char*)
{
    static_cast<Parser*>(user_data)->end_element();
}

void XMLCALL on_character_data(void* user_data, const XML_Char* data, int len)
{
    static_cast<Parser*>(user_data)->character_data(data, len);
}

// Records the first reason and halts expat for good, so XML_Parse returns an error. read_document
// then reports this reason instead of expat's own message.
void Parser::stop_reading(const char* reason)
{
    if (!m_stop_reason) {
        m_stop_reason = reason;
        XML_StopParser(m_xml, XML_FALSE);
    }
}

void Parser::start_element(const char* name, const char** attributes)
{
    // Once reading has stopped, any further callbacks from expat are ignored.
    if (m_stop_reason) {
        return;
    }
    // Only the literal prefix "svg:" is stripped; any other prefix leaves the name unknown.
    if (strncmp(name, "svg:", 4) == 0) {
        name += 4;
    }
    if (!m_root && strcmp(name, "svg") != 0) {
        stop_reading("the root element is not svg");
        return;
    }
    if (m_open.size() >= static_cast<size_t>(MAX_DEPTH)) {
        stop_reading("elements nested too deeply");
        return;
    }
    if (m_elements.size() >= MAX_ELEMENTS) {
        stop_reading("too many elements");
        return;
    }
    // Pointers to elements are kept in m_open, in children and in m_ids, so m_elements must keep
    // each element in place as it grows.
    m_elements.emplace_back();
    Element* element = &m_elements.back();
    element->kind = element_kind(name);
    element->name = name;
    element->parent = m_open.empty() ? nullptr : m_open.back();
    // Expat's attribute array alternates names and values and ends with a null name.
    for (const char** attr = attributes; attr[0]; attr += 2) {
        element->attributes.push_back({attr[0], attr[1], property_of(attr[0])});
    }
    element->id = element->attribute("id");
    element->class_list = element->attribute("class");
    element->style = element->attribute("style");
    const char* id = element->id;
    if (id && *id) {
        m_ids.emplace(id, element);  // the first element with an id wins
    }
    // The first element becomes the root; each later one joins the children of the element still
    // open, which keeps document order.
    if (m_open.empty()) {
        m_root = element;
    } else {
        m_open.back()->children.push_back(element);
    }
    m_open.push_back(element);
}

void Parser::end_element()
{
    // An end tag after a stop, or one with no open element, changes nothing.
    if (m_stop_reason || m_open.empty()) {
        return;
    }
    Element* element = m_open.back();
    m_open.pop_back();
    // A style sheet is parsed when its element closes, once all its text has arrived, so rules
    // enter m_rules in document order.
    if (element->kind == ELEM_STYLE) {
        const char* type = element->attribute("type");
        // A missing or empty type counts as CSS; a sheet of any other type is dropped.
        if (!type || strcmp(type, "text/css") == 0 || !*type) {
            parse_style_sheet(element->text, &m_rules);
        }
        // The sheet's text is no longer needed once it is parsed.
        element->text.clear();
    }
}

void Parser::character_data(const char* data, int len)
{
    if (m_stop_reason || m_open.empty()) {
        return;
    }
    Element* open = m_open.back();
    // Character data is kept only inside style, text and tspan; text anywhere else is dropped.
    if (open->kind == ELEM_STYLE) {
        open->text.append(data, static_cast<size_t>(len));
    } else if (open->kind == ELEM_TEXT || open->kind == ELEM_TSPAN) {
        add_text_data(open, data, static_cast<size_t>(len));
    }
}

// Character data of a text or tspan becomes a text node child in its place among the
// elements, so that runs keep the document's order.
void Parser::add_text_data(Element* parent, const char* data, size_t len)
{
    // Text has one byte budget across the document. A chunk that does not fit is dropped whole,
    // and m_text_cut makes build_image warn.
    if (m_text_bytes + len > MAX_TEXT_BYTES) {
        m_text_cut = true;
        return;
    }
    m_text_bytes += len;
    // Expat may split one run of text over several calls, and these join the last text node. An
    // element in between starts a new node: a<tspan>b</tspan>c gives two nodes, one on each side
    // of the tspan.
    if (parent->children.empty() || parent->children.back()->kind != ELEM_TEXT_NODE) {
        if (m_elements.size() >= MAX_ELEMENTS) {
            stop_reading("too many elements");
            return;
        }
        m_elements.emplace_back();
        Element* node = &m_elements.back();
        node->kind = ELEM_TEXT_NODE;
        node->parent = parent;
        parent->children.push_back(node);
    }
    parent->children.back()->text.append(data, len);
}

bool Parser::read_document(const char* text, size_t len)
{
    char encoding_message[64];
    // The encoding is checked first, and a problem fails the document before expat sees it.
    const char* problem = text_encoding_problem(text, len, encoding_message, sizeof encoding_message);
    if (problem) {
        fail(problem);
        return false;
    }
    // XML_Parse takes the length as an int.
    if (len > static_cast<size_t>(INT_MAX)) {
        fail("the document is too large");
        return false;
    }
    m_xml = XML_ParserCreate(nullptr);
    if (!m_xml) {
        fail("out of memory for the XML parser");
        return false;
    }
    XML_SetUserData(m_xml, this);
    XML_SetElementHandler(m_xml, on_start_element, on_end_element);
    XML_SetCharacterDataHandler(m_xml, on_character_data);
    // Bounds how far entity expansion may grow the output relative to the input, and sets the size
    // from which that check applies.
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(m_xml, MAX_ENTITY_AMPLIFICATION);
    XML_SetBillionLaughsAttackProtectionActivationThreshold(m_xml, ENTITY_CHECK_THRESHOLD);
    // The whole text is given to expat in one final call.
    bool ok = XML_Parse(m_xml, text, static_cast<int>(len), XML_TRUE) == XML_STATUS_OK;
    if (!ok || !m_root) {
        // The message is chosen in this order: the reason stop_reading recorded, then expat's
        // error, then a well-formed text that held no element.
        const char* message = m_stop_reason ? m_stop_reason
                              : !ok          ? XML_ErrorString(XML_GetErrorCode(m_xml))
                                             : "no root element";
        log(LOG_ERROR, "SVG %s: line %lu, column %lu: %s", m_name,
            static_cast<unsigned long>(XML_GetCurrentLineNumber(m_xml)),
            static_cast<unsigned long>(XML_GetCurrentColumnNumber(m_xml)), message);
        // Set directly rather than through fail(), whose message would lack the position.
        m_failed = true;
        return false;
    }
    return true;
}

static bool is_group_like(element_kind_t kind)
{
    // These are the elements whose children are walked. use and svg are included, although only g,
    // a and switch become groups.
    return kind == ELEM_G || kind == ELEM_A || kind == ELEM_SWITCH || kind == ELEM_USE || kind == ELEM_SVG;
}

static bool is_shape(element_kind_t kind)
{
    return kind == ELEM_PATH || kind == ELEM_RECT || kind == ELEM_CIRCLE || kind == ELEM_ELLIPSE ||
           kind == ELEM_LINE || kind == ELEM_POLYLINE || kind == ELEM_POLYGON;
}

// The shapes that markers are drawn on.
static bool is_markable(element_kind_t kind)
{
    // Rect, circle and ellipse take no markers here, and are not counted as unsupported markers
    // either.
    return kind == ELEM_PATH || kind == ELEM_LINE || kind == ELEM_POLYLINE || kind == ELEM_POLYGON;
}

// A path record of one subpath mapped by `xform`, with its bounds; null when memory runs out.
svg_path_t* Parser::make_path_record(const subpath_t& subpath, const xform_t& xform)
{
    // pts holds x, y pairs, so the number of points is half its size.
    int npts = static_cast<int>(subpath.pts.size() / 2);
    svg_path_t* path = static_cast<svg_path_t*>(calloc(1, sizeof(svg_path_t)));
    float* pts = static_cast<float*>(malloc(sizeof(float) * 2 * static_cast<size_t>(npts)));
    if (!path || !pts) {
        free(path);
        free(pts);
        return nullptr;
    }
    // Each point goes through the affine transform: x' = a·x + c·y + e and y' = b·x + d·y + f.
    for (int p = 0; p < npts; p++) {
        double x = subpath.pts[2 * p], y = subpath.pts[2 * p + 1];
        pts[2 * p] = static_cast<float>(xform.a * x + xform.c * y + xform.e);
        pts[2 * p + 1] = static_cast<float>(xform.b * x + xform.d * y + xform.f);
    }
    path->pts = pts;
    path->npts = npts;
    path->closed = subpath.closed ? 1 : 0;
    double bounds[4];
    // The bounds are taken from the transformed floats, so they are in image units.
    curve_bounds(pts, npts, bounds);
    for (int k = 0; k < 4; k++) {
        path->bounds[k] = static_cast<float>(bounds[k]);
    }
    return path;
}

void Parser::add_shape(const Element& element, const style_t& style, const xform_t& xform, const char* group_id)
{
    // build_geometry leaves the element's outline in m_subpaths; nothing is added when it fails.
    if (!build_geometry(element)) {
        return;
    }
    // Subpaths that leave the range of the stored floats are dropped whole.
    size_t points = 0;
    for (size_t i = 0; i < m_subpath_count; i++) {
        std::vector<double>& pts = m_subpaths[i].pts;
        for (size_t p = 0; p + 1 < pts.size(); p += 2) {
            if (!fits_float(xform.a * pts[p] + xform.c * pts[p + 1] + xform.e) ||
                !fits_float(xform.b * pts[p] + xform.d * pts[p + 1] + xform.f)) {
                pts.clear();
                break;
            }
        }
        // Only subpaths of at least one cubic (8 numbers, 4 points) count. A point out of float
        // range cleared its subpath above, so that subpath is skipped here and in the loop below.
        if (pts.size() >= 8) {
            points += pts.size() / 2;
        }
    }
    // A shape with nothing left to draw adds no record and uses none of the budget.
    if (points == 0) {
        return;
    }
    // Both budgets are checked before anything is allocated; exceeding either fails the whole
    // document.
    if (m_shape_count >= MAX_SHAPES || m_point_count + points > MAX_POINTS) {
        fail("too many shapes or points");
        return;
    }
    svg_shape_t* shape = static_cast<svg_shape_t*>(calloc(1, sizeof(svg_shape_t)));
    if (!shape) {
        fail("out of memory");
        return;
    }
    // Linked at once, so that every failure below releases through the one list.
    if (m_last_shape) {
        m_last_shape->next = shape;
    } else {
        m_first_shape = shape;
    }
    m_last_shape = shape;
    m_shape_count++;
    m_point_count += points;

    const char* id = element.id;
    // A shape without an id of its own takes its nearest named ancestor's through group_id, or
    // else an empty name. snprintf cuts a long name to the field's size.
    if (!id || !*id) {
        id = group_id ? group_id : "";
    }
    snprintf(shape->id, sizeof shape->id, "%s", id);
    shape->label = copy_attribute(element, "inkscape:label");
    shape->group = m_current_group;
    // m_order numbers shapes in the order they are built, across the whole document.
    shape->order = m_order++;
    if (!make_paint(style.fill, style.fill_opacity, style, xform, &shape->fill) ||
        !make_paint(style.stroke, style.stroke_opacity, style, xform, &shape->stroke)) {
        fail("out of memory");
        return;
    }
    // Stroke lengths scale by mean_scale of the transform, one factor for both axes.
    double scale = mean_scale(xform);
    shape->opacity = static_cast<float>(style.opacity);
    shape->stroke_width = static_cast<float>(style.stroke_width * scale);
    shape->stroke_dash_offset = static_cast<float>(style.dash_offset * scale);
    for (int i = 0; i < style.dash_count; i++) {
        shape->stroke_dash_array[i] = static_cast<float>(style.dash[i] * scale);
    }
    shape->stroke_dash_count = static_cast<char>(style.dash_count);
    shape->stroke_line_join = style.line_join;
    shape->stroke_line_cap = style.line_cap;
    shape->miter_limit = static_cast<float>(style.miter_limit);
    shape->fill_rule = style.fill_rule;
    // Hidden shapes are still built, only without the visible flag.
    shape->flags = style.visibility && !style.display_none ? SVG_FLAGS_VISIBLE : 0;
    if (m_full) {
        shape->flags |= SVG_FLAGS_FULL;
    }

    svg_path_t** tail = &shape->paths;
    bool first = true;
    for (size_t i = 0; i < m_subpath_count; i++) {
        const subpath_t& subpath = m_subpaths[i];
        if (subpath.pts.size() < 8) {
            continue;  // a lone move draws nothing
        }
        svg_path_t* path = make_path_record(subpath, xform);
        if (!path) {
            fail("out of memory");
            return;
        }
        // The shape's bounds start as the first kept path's bounds and grow as each later path is
        // added.
        if (first) {
            std::copy(path->bounds, path->bounds + 4, shape->bounds);
            first = false;
        } else {
            shape->bounds[0] = std::min(shape->bounds[0], path->bounds[0]);
            shape->bounds[1] = std::min(shape->bounds[1], path->bounds[1]);
            shape->bounds[2] = std::max(shape->bounds[2], path->bounds[2]);
            shape->bounds[3] = std::max(shape->bounds[3], path->bounds[3]);
        }
        *tail = path;
        tail = &path->next;
    }
    // Markers need the full reading, a marker property in the style and a kind that takes them.
    if (m_full && style.has_markers && is_markable(element.kind)) {
        // Read from the builder's subpaths, before anything else reuses it.
        shape->markers = make_shape_markers(style, xform);
    }
    if (m_full && style.clip_path) {
        // Built after the shape's own paths: the clip's geometry reuses the builder.
        float bounds[4];
        shape->clip = make_clip(*style.clip_path, xform, geometry_bounds(bounds) ? bounds : nullptr);
    }
}

// ---- Walking the tree ---------------------------------------------------------------------

void Parser::walk_children(const Element& element, const style_t& style, const xform_t& xform, const char* group_id)
{
    for (const Element* child : element.children) {
        // Checked before each child, so a failure stops the walk at once without building more.
        if (m_failed) {
            return;
        }
        walk(*child, style, xform, group_id);
    }
}

// Children drawn in a new viewport (nested svg, symbol through use): the viewBox maps onto
// the rectangle at x, y of the given size, and percentages refer to it.
void Parser::walk_viewport(const Element& element, const style_t& style, const xform_t& xform, const char* group_id,
                           double x, double y, double width, double height)
{
    // The saved lengths come back after the children, so percentages outside refer again to the
    // outer viewport.
    length_context_t saved = m_lengths;
    // The viewport's position is applied first, then the viewBox fit inside it.
    xform_t inner = multiply(xform, translation(x, y));
    xform_t fit;
    bool fitted = viewbox_transform(element, width, height, &fit);
    if (fitted) {
        inner = multiply(inner, fit);
    }
    set_viewport_lengths(element, fitted, width, height);
    walk_children(element, style, inner, group_id);
    m_lengths = saved;
}

// Percentages inside `element` refer to its viewBox when it has a usable one (`fitted`), else
// to its viewport of `width` x `height`.
void Parser::set_viewport_lengths(const Element& element, bool fitted, double width, double height)
{
    // Without a usable viewBox, percentages refer to the viewport's own size.
    double box[4] = {0, 0, width, height};
    if (fitted) {
        const char* s = element.attribute("viewBox");
        // The viewBox holds min-x, min-y, width and height; only the last two become the reference
        // size.
        for (double& value : box) {
            skip_spaces(s);
            parse_number(s, &value);
            skip_separator(s);
        }
    }
    m_lengths.viewport_width = box[2];
    m_lengths.viewport_height = box[3];
}

void Parser::walk_use(const Element& use, const style_t& style, const xform_t& xform, const char* group_id)
{
    // The use stack holds both the use element and its target for each active use, so each level
    // adds two entries. MAX_USE_DEPTH entries therefore allow about half as many nested uses.
    const Element* target = find_id(use.href());
    if (!target || m_use_stack.size() >= static_cast<size_t>(MAX_USE_DEPTH) ||
        std::find(m_use_stack.begin(), m_use_stack.end(), target) != m_use_stack.end()) {
        return;  // missing, too deep or referring to itself: nothing is drawn
    }
    for (const Element* ancestor = &use; ancestor; ancestor = ancestor->parent) {
        if (ancestor == target) {
            return;  // a use inside what it uses
        }
    }
    // x and y shift the referenced content; both default to 0.
    double x = length_attribute(use, "x", AXIS_X, 0);
    double y = length_attribute(use, "y", AXIS_Y, 0);
    xform_t placed = multiply(xform, translation(x, y));
    m_use_stack.push_back(&use);
    m_use_stack.push_back(target);
    // A symbol is drawn in a viewport of the use's width and height. These default to the current
    // viewport's (100%) and must be positive.
    if (target->kind == ELEM_SYMBOL) {
        style_t symbol_style = style;
        apply_styles(*target, &symbol_style);
        // A symbol is not drawn as a group, so its opacity is folded into the inherited one here.
        symbol_style.opacity *= symbol_style.own_opacity;
        symbol_style.own_opacity = 1;
        const char* target_id = target->id;
        double width = length_attribute(use, "width", AXIS_X, m_lengths.viewport_width);
        double height = length_attribute(use, "height", AXIS_Y, m_lengths.viewport_height);
        if (width > 0 && height > 0) {
            // The symbol's id, when it has one, names its shapes in place of the enclosing group's
            // id.
            walk_viewport(*target, symbol_style, placed, target_id && *target_id ? target_id : group_id, 0, 0, width,
                          height);
        }
    } else {
        // Any other target is walked as if it stood in place of the use, with the use's style and
        // position.
        walk(*target, style, placed, group_id);
    }
    // Both entries pushed above are popped, which keeps the stack balanced for the caller.
    m_use_stack.pop_back();
    m_use_stack.pop_back();
}

// The elements whose names scripts see among a shape's ancestors, and which the full reading
// draws as a whole with their opacity.
static bool composes_as_group(element_kind_t kind)
{
    // Only these become svg_group_t records; use and svg pass their content straight through.
    return kind == ELEM_G || kind == ELEM_A || kind == ELEM_SWITCH;
}

void Parser::walk(const Element& element, const style_t& parent_style, const xform_t& parent_xform,
                  const char* group_id)
{
    // Images are drawn only in the full reading. In the default reading they are counted, like the
    // other kinds that draw nothing here.
    bool drawn_kind = is_group_like(element.kind) || is_shape(element.kind) || element.kind == ELEM_TEXT ||
                      (m_full && element.kind == ELEM_IMAGE);
    if (!drawn_kind) {
        count_unsupported(element, parent_style);
        return;  // definitions, unknown elements and their children draw nothing here
    }
    // Every visit counts, so content reused many times through use is bounded as well.
    if (++m_visits > MAX_VISITS) {
        fail("too many elements to draw");
        return;
    }

    style_t style = parent_style;
    style.own_opacity = 1;
    // These properties apply to one element only, so they are cleared before its own styles are
    // applied.
    style.has_filter = style.has_mask = style.has_clip_path = false;
    style.clip_path = nullptr;
    apply_styles(element, &style);
    if (m_rules_exhausted) {
        return;  // reported once the walk ends
    }
    count_unsupported(element, style);
    // The group's own opacity is passed through m_group_opacity to push_group, which walk_content
    // calls next, so no other group may be pushed in between.
    if (m_full && composes_as_group(element.kind)) {
        // Drawn as a whole with its opacity: its content keeps only its own.
        m_group_opacity = style.own_opacity;
        style.opacity = parent_style.opacity;
    } else {
        // Otherwise opacity is multiplied down to the shapes: a group at 0.5 holding a shape at
        // 0.5 gives 0.25.
        style.opacity = parent_style.opacity * style.own_opacity;
    }
    style.own_opacity = 1;
    xform_t xform = parent_xform;
    const char* transform = element.attribute("transform");
    xform_t local;
    // A transform that does not parse is ignored, and the parent's transform stays.
    if (transform && parse_transform(transform, &local)) {
        xform = multiply(parent_xform, local);
    }
    // Lengths in em and ex of this element and its children use its font size.
    double saved_font_size = m_lengths.font_size;
    m_lengths.font_size = style.font_size;
    walk_content(element, style, xform, group_id);
    m_lengths.font_size = saved_font_size;
}

// Counts what `element` asks for that is not drawn (elements outside the drawing's own kinds
// are counted by kind only, with their parent's style).
void Parser::count_unsupported(const Element& element, const style_t& style) const
{
    // text, image and foreignObject are counted once by kind, whatever their style.
    switch (element.kind) {
    case ELEM_TEXT:
        count_not_drawn(NOT_DRAWN_TEXT);
        return;
    case ELEM_IMAGE:
        count_not_drawn(NOT_DRAWN_IMAGE);
        return;
    case ELEM_FOREIGN_OBJECT:
        count_not_drawn(NOT_DRAWN_FOREIGN_OBJECT);
        return;
    default:
        break;
    }
    if (!is_group_like(element.kind) && !is_shape(element.kind)) {
        return;
    }
    if (style.has_filter) {
        count_not_drawn(NOT_DRAWN_FILTER);
    }
    if (style.has_mask) {
        count_not_drawn(NOT_DRAWN_MASK);
    }
    if (style.has_clip_path) {
        count_not_drawn(NOT_DRAWN_CLIP_PATH);
    }
    // Counted in both readings; report_not_drawn leaves out what the full reading draws.
    if (is_markable(element.kind) && style.has_markers) {
        count_not_drawn(NOT_DRAWN_MARKER);
    }
    if (is_shape(element.kind) && style.dash_count > 0 && style.stroke.kind != PAINT_KIND_NONE) {
        count_not_drawn(NOT_DRAWN_DASHES);
    }
    // fill and stroke are counted separately, so a shape with patterns for both counts twice.
    for (const paint_spec_t* paint : {&style.fill, &style.stroke}) {
        if (is_shape(element.kind) && paint->kind == PAINT_KIND_URL && paint->ref && paint->ref->kind == ELEM_PATTERN) {
            count_not_drawn(NOT_DRAWN_PATTERN);
        }
    }
}

// One warning line for the file: what neither reading draws, and in the default reading also
// what the full one would add.
void Parser::report_not_drawn() const
{
    // Animation and textPath elements are counted anywhere in the document, inside definitions
    // too, since the walk never reaches them.
    for (const Element& element : m_elements) {
        if (element.kind == ELEM_ANIMATION) {
            count_not_drawn(NOT_DRAWN_ANIMATION);
        } else if (element.kind == ELEM_TEXT_PATH) {
            count_not_drawn(NOT_DRAWN_TEXT_PATH);
        }
    }
    // One entry per NOT_DRAWN_* value, in the order of their values, which is how the counts index
    // it.
    static const struct {
        const char* name;
        bool drawn_by_full;
    } KINDS[NOT_DRAWN_COUNT] = {
        {"filter", false}, {"mask", false},          {"clip-path", true},      {"marker", true},
        {"text", true},   {"text on a path", false}, {"pattern", true},        {"image", true},
        {"foreignObject", false}, {"animation", false}, {"dashed stroke", true},
    };
    std::string drawn_by_full;
    std::string not_drawn;
    for (int what = 0; what < NOT_DRAWN_COUNT; what++) {
        size_t count = m_not_drawn[what];
        // In the full reading, what it draws is left out. drawn_by_full then stays empty, and only
        // the first form of the message is logged.
        if (count == 0 || (m_full && KINDS[what].drawn_by_full)) {
            continue;
        }
        // For example, a default reading with one filter and two markers logs "not drawn: 1
        // filter, 2 marker (full mode would add: 2 marker)".
        std::string item = std::to_string(count) + " " + KINDS[what].name;
        not_drawn += (not_drawn.empty() ? "" : ", ") + item;
        if (KINDS[what].drawn_by_full) {
            drawn_by_full += (drawn_by_full.empty() ? "" : ", ") + item;
        }
    }
    if (not_drawn.empty()) {
        return;
    }
    if (drawn_by_full.empty()) {
        log(LOG_WARNING, "%s: not drawn: %s", m_name, not_drawn.c_str());
    } else {
        log(LOG_WARNING, "%s: not drawn: %s (full mode would add: %s)", m_name, not_drawn.c_str(),
            drawn_by_full.c_str());
    }
}

// Makes `element` the current group; false when memory ran out (the document fails).
bool Parser::push_group(const Element& element)
{
    // Groups are put at the front of m_groups, so the list runs newest first. Each group links to
    // the group that was current as its parent.
    svg_group_t* group = static_cast<svg_group_t*>(calloc(1, sizeof(svg_group_t)));
    if (!group) {
        fail("out of memory");
        return false;
    }
    group->id = copy_attribute(element, "id");
    group->label = copy_attribute(element, "inkscape:label");
    // The opacity that walk stored is consumed here and reset, so it applies to this group alone.
    group->opacity = static_cast<float>(m_group_opacity);
    m_group_opacity = 1;
    group->parent = m_current_group;
    group->next = m_groups;
    m_groups = group;
    m_current_group = group;
    return true;
}

void Parser::walk_content(const Element& element, const style_t& style, const xform_t& xform, const char* group_id)
{
    // Both are taken before the content is walked, so the group's shapes are those added after
    // shape_before.
    svg_group_t* outer_group = m_current_group;
    svg_shape_t* shape_before = m_last_shape;
    // For any other element the current group stays the enclosing one.
    if (composes_as_group(element.kind)) {
        if (!push_group(element)) {
            return;
        }
    }
    svg_group_t* group = m_current_group;
    walk_inside(element, style, xform, group_id);
    // group differs from outer_group only when this element pushed a group.
    if (group != outer_group && m_full && style.clip_path) {
        // Built once the content is known: objectBoundingBox units refer to its bounds.
        float bounds[4];
        bool has_bounds = shape_bounds_since(shape_before, xform, bounds);
        group->clip = make_clip(*style.clip_path, xform, has_bounds ? bounds : nullptr);
    }
    // Restored whatever was walked, so siblings join the enclosing group.
    m_current_group = outer_group;
}

void Parser::walk_inside(const Element& element, const style_t& style, const xform_t& xform, const char* group_id)
{
    if (is_shape(element.kind)) {
        add_shape(element, style, xform, group_id);
        return;
    }
    if (element.kind == ELEM_TEXT) {
        add_text(element, style, xform, group_id);
        return;
    }
    if (element.kind == ELEM_IMAGE) {
        add_picture(element, style, xform);
        return;
    }
    // Children take this element's id as their group name when it has one.
    const char* id = element.id;
    const char* inner_group_id = id && *id ? id : group_id;
    switch (element.kind) {
    case ELEM_USE:
        walk_use(element, style, xform, inner_group_id);
        break;
    case ELEM_SWITCH:
        // The first child that can be drawn; this renderer supports no optional features.
        for (const Element* child : element.children) {
            if ((is_group_like(child->kind) || is_shape(child->kind)) && !child->attribute("requiredExtensions") &&
                !child->attribute("systemLanguage")) {
                walk(*child, style, xform, inner_group_id);
                break;
            }
        }
        break;
    case ELEM_SVG: {
        // A nested svg's position defaults to 0 and its size to the current viewport's (100%). A
        // zero or negative size draws nothing.
        double x = length_attribute(element, "x", AXIS_X, 0);
        double y = length_attribute(element, "y", AXIS_Y, 0);
        double width = length_attribute(element, "width", AXIS_X, m_lengths.viewport_width);
        double height = length_attribute(element, "height", AXIS_Y, m_lengths.viewport_height);
        if (width > 0 && height > 0) {
            walk_viewport(element, style, xform, inner_group_id, x, y, width, height);
        }
        break;
    }
    default:
        walk_children(element, style, xform, inner_group_id);
        break;
    }
}

// ---- The image ----------------------------------------------------------------------------

svg_image_t* Parser::build_image()
{
    // A root exists here, because read_document returns true only when it found one.
    const Element& root = *m_root;
    m_lengths = {0, 0, 16, m_dpi};
    // The viewport: width and height when given in absolute units, else the viewBox's size.
    double box[4] = {0, 0, 0, 0};
    bool has_box = false;
    // All four numbers must parse and the width and height must be positive; otherwise the viewBox
    // is not used.
    if (const char* view_box = root.attribute("viewBox")) {
        const char* s = view_box;
        skip_spaces(s);
        has_box = true;
        for (double& value : box) {
            has_box = has_box && parse_number(s, &value);
            skip_separator(s);
        }
        has_box = has_box && box[2] > 0 && box[3] > 0;
    }
    length_t length;
    // These values are provisional: percentages in the root's width and height refer to the
    // viewBox, or to 100 without one.
    m_lengths.viewport_width = has_box ? box[2] : 100;
    m_lengths.viewport_height = has_box ? box[3] : 100;
    // Percentages without a viewBox have nothing to refer to: such a size counts as not given.
    bool width_given = parse_length(root.attribute("width"), &length) && length.value > 0 &&
                       (has_box || length.unit != UNIT_PERCENT);
    double width = width_given ? to_user_units(length, AXIS_X, m_lengths) : (has_box ? box[2] : 0);
    bool height_given = parse_length(root.attribute("height"), &length) && length.value > 0 &&
                        (has_box || length.unit != UNIT_PERCENT);
    double height = height_given ? to_user_units(length, AXIS_Y, m_lengths) : (has_box ? box[3] : 0);
    // For example, viewBox "0 0 200 100" with only width 50 gives height 25.
    if (has_box && width_given != height_given) {
        // One size given: the other follows the viewBox's aspect.
        if (width_given) {
            height = width * box[3] / box[2];
        } else {
            width = height * box[2] / box[3];
        }
    }
    // The unit scale comes first, so every coordinate below ends in the units asked for.
    xform_t root_xform = scaling(m_unit_scale, m_unit_scale);
    xform_t fit;
    if (has_box && width > 0 && height > 0 && viewbox_transform(root, width, height, &fit)) {
        root_xform = multiply(root_xform, fit);
    }
    // Without a viewBox, the root's size, or 100 when missing, is what percentages in the content
    // refer to.
    if (!has_box) {
        m_lengths.viewport_width = width > 0 ? width : 100;
        m_lengths.viewport_height = height > 0 ? height : 100;
    }

    style_t style = initial_style();
    apply_styles(root, &style);
    // The root's own opacity becomes the inherited opacity of everything under it.
    style.opacity = style.own_opacity;
    style.own_opacity = 1;
    xform_t root_local;
    const char* transform = root.attribute("transform");
    // The root's transform applies inside the viewBox fit.
    if (transform && parse_transform(transform, &root_local)) {
        root_xform = multiply(root_xform, root_local);
    }
    walk_children(root, style, root_xform, nullptr);
    // An exhausted style-rule budget is reported only now, once the walk has stopped.
    if (m_rules_exhausted) {
        fail("too many style rules for the number of elements");
    }
    if (m_failed) {
        return nullptr;
    }
    // Warnings are logged only for an image that is built.
    report_not_drawn();
    report_markers();
    if (m_text_cut) {
        log(LOG_WARNING, "%s: more than %zu bytes of text; the rest is not drawn", m_name, MAX_TEXT_BYTES);
    }
    if (m_clip_cycle) {
        log(LOG_WARNING, "%s: a clip-path refers back to itself or nests too deeply; drawn without it", m_name);
    }
    if (m_font_too_large) {
        log(LOG_WARNING, "%s: a font is larger than %g units; its text is not drawn", m_name, MAX_FONT_SIZE);
    }
    svg_image_t* image = static_cast<svg_image_t*>(calloc(1, sizeof(svg_image_t)));
    if (!image) {
        fail("out of memory");
        return nullptr;
    }
    // Without a size, the image extends from the origin to the furthest right and bottom edges of
    // its shapes. Those bounds are already in image units, so they are not scaled again.
    if (width <= 0 || height <= 0) {
        // No size anywhere: the drawing's extent from the origin.
        double max_x = 0, max_y = 0;
        for (svg_shape_t* shape = m_first_shape; shape; shape = shape->next) {
            max_x = std::max(max_x, static_cast<double>(shape->bounds[2]));
            max_y = std::max(max_y, static_cast<double>(shape->bounds[3]));
        }
        image->width = static_cast<float>(width > 0 ? width * m_unit_scale : max_x);
        image->height = static_cast<float>(height > 0 ? height * m_unit_scale : max_y);
    } else {
        image->width = static_cast<float>(width * m_unit_scale);
        image->height = static_cast<float>(height * m_unit_scale);
    }
    // Each list is handed to the image and its member nulled, so the destructor does not release
    // it as well.
    image->shapes = m_first_shape;
    image->groups = m_groups;
    m_groups = nullptr;
    image->clips = m_clips;
    m_clips = nullptr;
    image->markers = m_markers;
    m_markers = nullptr;
    image->texts = m_first_text;
    m_first_text = m_last_text = nullptr;
    image->full = m_full ? 1 : 0;
    image->pictures = m_first_picture;
    m_first_picture = m_last_picture = nullptr;
    image->patterns = m_patterns;
    m_patterns = nullptr;
    image->name = strdup(m_name);
    m_first_shape = m_last_shape = nullptr;
    return image;
}

// How many pixels one of the units asked for is.
static double pixels_per_unit(const char* units, double dpi)
{
    // The result is in CSS pixels: px, or no units at all, is 1.
    if (!units || strcmp(units, "px") == 0) {
        return 1;
    }
    length_t one = {1, UNIT_PX};
    static const struct {
        const char* name;
        unit_t unit;
    } UNITS[] = {{"pt", UNIT_PT}, {"pc", UNIT_PC}, {"mm", UNIT_MM}, {"cm", UNIT_CM}, {"in", UNIT_IN}};
    // An unknown name keeps the unit px.
    for (const auto& entry : UNITS) {
        if (strcmp(units, entry.name) == 0) {
            one.unit = entry.unit;
        }
    }
    // Absolute units convert at the given resolution.
    length_context_t context = {0, 0, 16, dpi};
    return to_user_units(one, AXIS_X, context);
}

} // namespace svg_parser

using namespace svg_parser;

svg_image_t* svg_parse_bytes(const char* data, size_t size, const char* units, float dpi, const char* name,
                             const svg_options_t* options)
{
    // A null text is allowed only with size 0, which reads as an empty document.
    if (!data && size > 0) {
        log(LOG_ERROR, "SVG %s: no text", name ? name : "(unnamed)");
        return nullptr;
    }
    // A resolution that is zero, negative, infinite or NaN falls back to 96.
    double resolution = dpi > 0 && std::isfinite(dpi) ? dpi : 96.0;
    // The scale passed is one over pixels_per_unit, so a unit of 4 px gives 0.25. The parser's
    // destructor releases whatever is not handed to the image.
    Parser parser(name, resolution, 1.0 / pixels_per_unit(units, resolution), options && options->full,
                  options ? options->files : nullptr);
    // An empty text reaches expat as "", so expat never gets a null pointer. Such a text has no
    // root and fails.
    if (!parser.read_document(size > 0 ? data : "", size)) {
        return nullptr;
    }
    return parser.build_image();
}

svg_image_t* svg_parse(const char* text, const char* units, float dpi, const char* name, const svg_options_t* options)
{
    // The text must end with a NUL, and reading stops at the first one.
    if (!text) {
        log(LOG_ERROR, "SVG %s: no text", name ? name : "(unnamed)");
        return nullptr;
    }
    return svg_parse_bytes(text, strlen(text), units, dpi, name, options);
}

void svg_delete(svg_image_t* image)
{
    // Null is accepted and does nothing.
    if (!image) {
        return;
    }
    // Releases every list that build_image handed over, then the image's copy of the name and the
    // image itself.
    free_shapes(image->shapes);
    free_texts(image->texts);
    free_clips(image->clips);
    svg_free_markers(image->markers);
    free_groups(image->groups);
    free_pictures(image->pictures);
    free_pattern_contents(image->patterns);
    free(image->name);
    free(image);
}
