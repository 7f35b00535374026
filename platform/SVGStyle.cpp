// The SVG property cascade: property names, style sheets with simple selectors, the computed
// style of an element from its presentation attributes, matching rules and style attribute.
#include "platform/SVGParserInternal.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace svg_parser {

// ---- Property names ---------------------------------------------------------------------

// The property an attribute or declaration name sets; PROP_NONE for anything else.
property_t property_of(const char* name)
{
    static const struct {
        const char* name;
        property_t property;
    } PROPERTIES[] = {
        {"fill", PROP_FILL},
        {"stroke", PROP_STROKE},
        {"color", PROP_COLOR},
        {"fill-opacity", PROP_FILL_OPACITY},
        {"stroke-opacity", PROP_STROKE_OPACITY},
        {"opacity", PROP_OPACITY},
        {"fill-rule", PROP_FILL_RULE},
        {"clip-rule", PROP_CLIP_RULE},
        {"stroke-width", PROP_STROKE_WIDTH},
        {"stroke-dasharray", PROP_STROKE_DASHARRAY},
        {"stroke-dashoffset", PROP_STROKE_DASHOFFSET},
        {"stroke-linejoin", PROP_STROKE_LINEJOIN},
        {"stroke-linecap", PROP_STROKE_LINECAP},
        {"stroke-miterlimit", PROP_STROKE_MITERLIMIT},
        {"display", PROP_DISPLAY},
        {"visibility", PROP_VISIBILITY},
        {"font-size", PROP_FONT_SIZE},
        {"stop-color", PROP_STOP_COLOR},
        {"stop-opacity", PROP_STOP_OPACITY},
        {"filter", PROP_FILTER},
        {"font-family", PROP_FONT_FAMILY},
        {"font-weight", PROP_FONT_WEIGHT},
        {"font-style", PROP_FONT_STYLE},
        {"text-anchor", PROP_TEXT_ANCHOR},
        {"mask", PROP_MASK},
        {"clip-path", PROP_CLIP_PATH},
        {"marker-start", PROP_MARKER_START},
        {"marker-mid", PROP_MARKER_MID},
        {"marker-end", PROP_MARKER_END},
        {"marker", PROP_MARKER},
        {"overflow", PROP_OVERFLOW},
    };
    // Linear scan with an exact, case-sensitive strcmp, so "Fill" or " fill" gives PROP_NONE;
    // parse_declarations trims names before asking, and each name appears once in the table.
    for (const auto& entry : PROPERTIES) {
        if (strcmp(entry.name, name) == 0) {
            return entry.property;
        }
    }
    return PROP_NONE;
}

// ---- Style sheets -------------------------------------------------------------------------

// Splits "name: value; name: value" into declarations; "!important" is dropped.
void parse_declarations(const char* s, size_t len, std::vector<declaration_t>* out)
{
    const char* end = s + len;
    while (s < end) {
        // Each declaration ends at the next ';' or at the end of the span; memchr is bounded by
        // `end`, so the text need not be NUL-terminated.
        const char* stop = static_cast<const char*>(memchr(s, ';', static_cast<size_t>(end - s)));
        if (!stop) {
            stop = end;
        }
        // The colon is looked for only inside this declaration, so a piece without one, such as a
        // stray "foo;", is skipped whole.
        const char* colon = static_cast<const char*>(memchr(s, ':', static_cast<size_t>(stop - s)));
        if (colon) {
            const char* name = s;
            size_t name_len = static_cast<size_t>(colon - s);
            const char* value = colon + 1;
            size_t value_len = static_cast<size_t>(stop - value);
            trim(name, name_len);
            trim(value, value_len);
            // Everything from the first '!' is cut, so "red !important" becomes "red" and the rule
            // is applied like any other.
            const char* bang = static_cast<const char*>(memchr(value, '!', value_len));
            if (bang) {
                value_len = static_cast<size_t>(bang - value);
                trim(value, value_len);
            }
            property_t property = property_of(std::string(name, name_len).c_str());
            // Unknown names and empty values add nothing. Repeated properties are all kept in
            // order, so the last one wins when the list is applied. Example: "fill: red;
            // stroke:blue" gives two declarations.
            if (property != PROP_NONE && value_len > 0) {
                out->push_back({property, std::string(value, value_len)});
            }
        }
        // When stop == end this steps one past `end`; the loop condition s < end still ends the
        // walk.
        s = stop + 1;
    }
}

// Bytes of 0x80 and above count as identifier characters, so names written in UTF-8 pass through
// whole.
static bool is_ident_char(char c)
{
    return isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// Parses one compound selector; false for anything richer (combinators, pseudo-classes,
// attribute selectors), which such a rule then does not match at all.
static bool parse_selector(const char* s, size_t len, css_rule_t* rule)
{
    trim(s, len);
    const char* end = s + len;
    if (s == end) {
        return false;
    }
    int ids = 0;
    int classes = 0;
    int types = 0;
    // A leading '*' matches any element and adds no specificity; a type name is read only when the
    // selector starts with an identifier character.
    if (*s == '*') {
        s++;
    } else if (is_ident_char(*s)) {
        const char* start = s;
        while (s < end && is_ident_char(*s)) {
            s++;
        }
        rule->type.assign(start, static_cast<size_t>(s - start));
        types++;
    }
    // What follows must be a run of ".name" or "#name" pieces. A space, '>', ':', '[' or an empty
    // name rejects the whole selector.
    while (s < end) {
        char marker = *s++;
        const char* start = s;
        while (s < end && is_ident_char(*s)) {
            s++;
        }
        if (s == start || (marker != '.' && marker != '#')) {
            return false;
        }
        std::string name(start, static_cast<size_t>(s - start));
        if (marker == '.') {
            rule->classes.push_back(name);
            classes++;
        } else {
            // With more than one '#', the last id is the one matched, while each still adds to the
            // specificity.
            rule->id = name;
            ids++;
        }
    }
    // Ids outweigh classes, which outweigh types. Example: "rect.a.b" gives 2*100 + 1 = 201, and
    // "#x" gives 10000.
    rule->specificity = ids * 10000 + classes * 100 + types;
    return true;
}

// Text with the comments removed (and the markers some authors wrap style sheets in).
static std::string strip_css_comments(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "/*") == 0) {
            size_t close = text.find("*/", i + 2);
            i = close == std::string::npos ? text.size() : close + 2;
        } else if (text.compare(i, 4, "<!--") == 0) {
            i += 4;
        } else if (text.compare(i, 3, "-->") == 0) {
            i += 3;
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

// Skips an at-rule: to its semicolon, or over its block with nested blocks.
static size_t skip_at_rule(const std::string& css, size_t i)
{
    // The at-rule's prelude runs to its first ';' (a statement such as @import) or '{' (a block
    // such as @media).
    while (i < css.size() && css[i] != ';' && css[i] != '{') {
        i++;
    }
    // Counts braces so that nested rule blocks are skipped with the at-rule. The opening brace
    // raises the level to 1, and the walk stops at the brace that brings it back to 0.
    if (i < css.size() && css[i] == '{') {
        int level = 0;
        for (; i < css.size(); i++) {
            if (css[i] == '{') {
                level++;
            } else if (css[i] == '}' && --level == 0) {
                break;
            }
        }
    }
    // Returns one past the ';' or the closing '}'. For unterminated input, i is already
    // css.size(), so the result is past the end and the caller's loop ends.
    return i + 1;
}

void parse_style_sheet(const std::string& text, std::vector<css_rule_t>* rules)
{
    // Comments go first, so braces, commas or '@' inside them cannot split rules.
    std::string css = strip_css_comments(text);
    size_t i = 0;
    while (i < css.size()) {
        while (i < css.size() && is_space(css[i])) {
            i++;
        }
        if (i >= css.size()) {
            break;
        }
        if (css[i] == '@') {
            i = skip_at_rule(css, i);
            continue;
        }
        // The selector list is everything from here to the next '{'. Text with no '{' left ends
        // the sheet.
        size_t open = css.find('{', i);
        if (open == std::string::npos) {
            break;
        }
        // An ordinary rule block ends at its first '}', since nested braces are only handled
        // inside at-rules. An unclosed block runs to the end of the text.
        size_t close = css.find('}', open);
        if (close == std::string::npos) {
            close = css.size();
        }
        std::vector<declaration_t> declarations;
        // The block is parsed once, and its declarations are copied into every selector of a
        // comma-separated group.
        parse_declarations(css.data() + open + 1, close - open - 1, &declarations);
        size_t start = i;
        // Each comma-separated selector becomes its own rule. One that parse_selector rejects is
        // dropped without affecting its siblings, so "rect, a > b" still yields the rect rule.
        while (start < open) {
            size_t comma = css.find(',', start);
            if (comma == std::string::npos || comma > open) {
                comma = open;
            }
            css_rule_t rule;
            if (parse_selector(css.data() + start, comma - start, &rule)) {
                // `order` is the index among the kept rules and breaks ties between rules of equal
                // specificity in apply_styles.
                rule.order = rules->size();
                rule.declarations = declarations;
                rules->push_back(std::move(rule));
            }
            start = comma + 1;
        }
        // For an unclosed block this is past the end, which ends the loop.
        i = close + 1;
    }
}

static bool has_class(const char* class_list, const std::string& name)
{
    const char* s = class_list;
    // The class list is a NUL-terminated, whitespace-separated list. Only a whole, case-sensitive
    // token matches, so "a" does not match "ab".
    while (*s) {
        // Skipping spaces first also handles trailing spaces: the token is then empty and the loop
        // ends on the NUL.
        skip_spaces(s);
        const char* start = s;
        while (*s && !is_space(*s)) {
            s++;
        }
        size_t len = static_cast<size_t>(s - start);
        if (len > 0 && len == name.size() && memcmp(start, name.data(), len) == 0) {
            return true;
        }
    }
    return false;
}

bool rule_matches(const css_rule_t& rule, const Element& element)
{
    // An empty type, id or class list means the selector did not name one, so it places no
    // condition.
    if (!rule.type.empty() && rule.type != element.name) {
        return false;
    }
    if (!rule.id.empty()) {
        const char* id = element.id;
        // An element without an id never matches an id selector.
        if (!id || rule.id != id) {
            return false;
        }
    }
    if (!rule.classes.empty()) {
        const char* class_list = element.class_list;
        if (!class_list) {
            return false;
        }
        // Every class of the selector must be on the element: ".a.b" needs both.
        for (const std::string& name : rule.classes) {
            if (!has_class(class_list, name)) {
                return false;
            }
        }
    }
    return true;
}

// ---- Style properties ---------------------------------------------------------------------

style_t initial_style()
{
    style_t style;
    // Fill starts as opaque black paint and stroke as none; per channel, the colours are built by
    // make_color.
    style.fill = {PAINT_KIND_COLOR, make_color(0, 0, 0, 255), nullptr, PAINT_KIND_NONE, 0};
    style.stroke = {PAINT_KIND_NONE, 0, nullptr, PAINT_KIND_NONE, 0};
    style.fill_opacity = 1;
    style.stroke_opacity = 1;
    style.fill_rule = SVG_FILLRULE_NONZERO;
    style.clip_rule = SVG_FILLRULE_NONZERO;
    style.stroke_width = 1;
    style.dash_count = 0;
    style.dash_offset = 0;
    style.line_join = SVG_JOIN_MITER;
    style.line_cap = SVG_CAP_BUTT;
    style.miter_limit = 4;
    style.color = make_color(0, 0, 0, 255);
    style.font_size = 16;
    style.visibility = true;
    style.opacity = 1;
    style.own_opacity = 1;
    style.display_none = false;
    style.has_filter = false;
    style.has_mask = false;
    style.has_clip_path = false;
    style.clip_path = nullptr;
    style.has_markers = false;
    // The three marker slots are start, mid and end, in that order, as apply_marker indexes them.
    for (int i = 0; i < 3; i++) {
        style.marker_given[i] = false;
        style.marker[i] = nullptr;
    }
    style.overflow_visible = false;
    // -1 means no family was given. Otherwise the value is an index into m_strings, set by
    // apply_property.
    style.font_family = -1;
    style.font_weight = 400;
    style.font_style = 0;
    style.text_anchor = SVG_ANCHOR_START;
    style.stop_color = make_color(0, 0, 0, 255);
    style.stop_opacity = 1;
    return style;
}

bool parse_opacity(const char* value, double* out)
{
    const char* s = value;
    double number;
    // parse_number advances `s` past the number, so the checks below see what follows it.
    if (!parse_number(s, &number)) {
        return false;
    }
    // A percentage is scaled down: "50%" gives 0.5.
    if (*s == '%') {
        number /= 100.0;
        s++;
    }
    skip_spaces(s);
    // Trailing text rejects the value and leaves *out untouched. An accepted value is clamped to
    // 0..1, so "1.5" gives 1 and "-2" gives 0.
    if (*s) {
        return false;
    }
    *out = std::min(1.0, std::max(0.0, number));
    return true;
}

// ---- Styling ------------------------------------------------------------------------------

const Element* Parser::find_id(const char* reference) const
{
    // Only fragment references "#name" are looked up; m_ids is keyed by the id without its '#'.
    if (!reference || reference[0] != '#') {
        return nullptr;
    }
    auto found = m_ids.find(reference + 1);
    return found == m_ids.end() ? nullptr : found->second;
}

void Parser::parse_dash_array(style_t* style, const char* value, const length_context_t& lengths) const
{
    const char* s = value;
    skip_spaces(s);
    if (strcmp(s, "none") == 0) {
        style->dash_count = 0;
        return;
    }
    double dashes[16];
    int count = 0;
    double total = 0;
    // At most 16 entries are read; anything after them is ignored.
    while (*s && count < 16) {
        length_t length;
        if (!parse_length_at(s, &length)) {
            return;  // a malformed list leaves the inherited value
        }
        double dash = to_user_units(length, AXIS_DIAGONAL, lengths);
        // A single negative dash rejects the whole list, keeping the inherited pattern.
        if (dash < 0) {
            return;
        }
        dashes[count++] = dash;
        total += dash;
        skip_separator(s);
    }
    // An odd list repeats once to become even; dashes that all vanish mean a solid line.
    int final_count = count % 2 ? 2 * count : count;
    // Example: "5 3 2" repeats to 5,3,2,5,3,2, six entries, which is kept. Five values would give
    // 10 entries, more than the 8 slots, so the line is drawn solid. "0 0" totals 0 and is also
    // solid.
    if (total <= 0 || final_count > 8) {
        style->dash_count = 0;
        return;
    }
    for (int i = 0; i < final_count; i++) {
        style->dash[i] = dashes[i % count];
    }
    style->dash_count = final_count;
}

// normal, bold, bolder, lighter or a number 1..1000 (rounded to the hundreds Pango names).
static void apply_font_weight(style_t* style, const char* value)
{
    double number;
    const char* s = value;
    // "bolder" and "lighter" step 300 from the current, inherited weight within 100..900, so 400
    // becomes 700. A number rounds to the nearest hundred: 550 gives 600, and 30 rounds to 0 and
    // is clamped to 100. Unknown words change nothing.
    if (strcmp(value, "normal") == 0) {
        style->font_weight = 400;
    } else if (strcmp(value, "bold") == 0) {
        style->font_weight = 700;
    } else if (strcmp(value, "bolder") == 0) {
        style->font_weight = std::min(900, style->font_weight + 300);
    } else if (strcmp(value, "lighter") == 0) {
        style->font_weight = std::max(100, style->font_weight - 300);
    } else if (parse_number(s, &number) && number >= 1 && number <= 1000) {
        style->font_weight = std::min(900, std::max(100, static_cast<int>(std::lround(number / 100)) * 100));
    }
}

// marker-start, marker-mid, marker-end, or all three through the marker shorthand: none or a
// reference; anything else leaves the inherited value.
void Parser::apply_marker(style_t* style, property_t property, const char* value) const
{
    paint_spec_t reference;
    bool none = strcmp(value, "none") == 0;
    // A value that is neither "none" nor a URL paint reference is ignored.
    if (!none && !(parse_paint(value, &reference) && reference.kind == PAINT_KIND_URL)) {
        return;
    }
    // The shorthand fills all three slots. A single property's slot is its offset from
    // PROP_MARKER_START, which has to give start, mid and end as 0, 1 and 2.
    int first = property == PROP_MARKER ? 0 : property - PROP_MARKER_START;
    int last = property == PROP_MARKER ? 2 : first;
    for (int i = first; i <= last; i++) {
        style->marker_given[i] = !none;
        style->marker[i] = none ? nullptr : reference.ref;
    }
    // Recomputed from all three slots, so "marker-end: none" after the shorthand keeps has_markers
    // true.
    style->has_markers = style->marker_given[0] || style->marker_given[1] || style->marker_given[2];
}

void Parser::apply_property(style_t* style, property_t property, const char* value,
                            const length_context_t& lengths) const
{
    if (strcmp(value, "inherit") == 0) {
        return;  // inherited properties already hold the parent's value
    }
    double number;
    length_t length;
    if (property == PROP_FILL) {
        parse_paint(value, &style->fill);
    } else if (property == PROP_STROKE) {
        parse_paint(value, &style->stroke);
    } else if (property == PROP_COLOR) {
        parse_color(value, strlen(value), &style->color);
    } else if (property == PROP_FILL_OPACITY) {
        parse_opacity(value, &style->fill_opacity);
    } else if (property == PROP_STROKE_OPACITY) {
        parse_opacity(value, &style->stroke_opacity);
    } else if (property == PROP_OPACITY) {
        // The opacity property sets own_opacity, not the opacity field.
        parse_opacity(value, &style->own_opacity);
    } else if (property == PROP_FILL_RULE || property == PROP_CLIP_RULE) {
        char* rule = property == PROP_FILL_RULE ? &style->fill_rule : &style->clip_rule;
        if (strcmp(value, "evenodd") == 0) {
            *rule = SVG_FILLRULE_EVENODD;
        } else if (strcmp(value, "nonzero") == 0) {
            *rule = SVG_FILLRULE_NONZERO;
        }
    } else if (property == PROP_STROKE_WIDTH) {
        // A negative width is ignored, while zero is accepted. The dash offset below may be
        // negative.
        if (parse_length(value, &length)) {
            double width = to_user_units(length, AXIS_DIAGONAL, lengths);
            if (width >= 0) {
                style->stroke_width = width;
            }
        }
    } else if (property == PROP_STROKE_DASHARRAY) {
        parse_dash_array(style, value, lengths);
    } else if (property == PROP_STROKE_DASHOFFSET) {
        if (parse_length(value, &length)) {
            style->dash_offset = to_user_units(length, AXIS_DIAGONAL, lengths);
        }
    } else if (property == PROP_STROKE_LINEJOIN) {
        if (strcmp(value, "miter") == 0) {
            style->line_join = SVG_JOIN_MITER;
        } else if (strcmp(value, "round") == 0) {
            style->line_join = SVG_JOIN_ROUND;
        } else if (strcmp(value, "bevel") == 0) {
            style->line_join = SVG_JOIN_BEVEL;
        }
    } else if (property == PROP_STROKE_LINECAP) {
        if (strcmp(value, "butt") == 0) {
            style->line_cap = SVG_CAP_BUTT;
        } else if (strcmp(value, "round") == 0) {
            style->line_cap = SVG_CAP_ROUND;
        } else if (strcmp(value, "square") == 0) {
            style->line_cap = SVG_CAP_SQUARE;
        }
    } else if (property == PROP_STROKE_MITERLIMIT) {
        const char* s = value;
        // A miter limit below 1, or one that is not a number, is ignored.
        if (parse_number(s, &number) && number >= 1) {
            style->miter_limit = number;
        }
    } else if (property == PROP_DISPLAY) {
        // Only "none" has an effect; any other value leaves display_none as it was.
        if (strcmp(value, "none") == 0) {
            style->display_none = true;
        }
    } else if (property == PROP_VISIBILITY) {
        if (strcmp(value, "visible") == 0) {
            style->visibility = true;
        } else if (strcmp(value, "hidden") == 0 || strcmp(value, "collapse") == 0) {
            style->visibility = false;
        }
    } else if (property == PROP_FONT_SIZE) {
        if (parse_length(value, &length)) {
            length_context_t parent = lengths;
            // A percentage scales the inherited size: 150% of 16 gives 24. A size that is not
            // above zero is ignored.
            parent.viewport_width = parent.viewport_height = style->font_size;  // % of the parent's size
            double size = length.unit == UNIT_PERCENT ? length.value / 100.0 * style->font_size
                                                      : to_user_units(length, AXIS_X, parent);
            if (size > 0) {
                style->font_size = size;
            }
        }
    } else if (property == PROP_STOP_COLOR) {
        // currentColor takes the colour as it stands at this point in the cascade, so a color
        // declaration applied later does not reach the stop colour.
        if (strcmp(value, "currentColor") == 0) {
            style->stop_color = style->color;
        } else {
            parse_color(value, strlen(value), &style->stop_color);
        }
    } else if (property == PROP_STOP_OPACITY) {
        parse_opacity(value, &style->stop_opacity);
    } else if (property == PROP_FONT_FAMILY) {
        // Each font-family declaration appends a new string to m_strings, which grows even from a
        // const method, and the style keeps its index.
        m_strings.emplace_back(value);
        style->font_family = static_cast<int>(m_strings.size() - 1);
    } else if (property == PROP_FONT_WEIGHT) {
        apply_font_weight(style, value);
    } else if (property == PROP_FONT_STYLE) {
        // Any value other than italic or oblique, including unknown ones, resets the style to 0.
        style->font_style = strcmp(value, "italic") == 0 ? 1 : strcmp(value, "oblique") == 0 ? 2 : 0;
    } else if (property == PROP_TEXT_ANCHOR) {
        // Any value other than middle or end sets start.
        style->text_anchor = strcmp(value, "middle") == 0 ? SVG_ANCHOR_MIDDLE
                             : strcmp(value, "end") == 0  ? SVG_ANCHOR_END
                                                          : SVG_ANCHOR_START;
    } else if (property == PROP_FILTER) {
        // Filter and mask are only recorded as present or absent; the referenced element is not
        // kept.
        style->has_filter = strcmp(value, "none") != 0;
    } else if (property == PROP_MASK) {
        style->has_mask = strcmp(value, "none") != 0;
    } else if (property == PROP_CLIP_PATH) {
        style->has_clip_path = strcmp(value, "none") != 0;
        paint_spec_t reference;
        // The reference is cleared first. A URL that does not name a clipPath element therefore
        // leaves has_clip_path true but clip_path null.
        style->clip_path = nullptr;
        if (parse_paint(value, &reference) && reference.kind == PAINT_KIND_URL && reference.ref &&
            reference.ref->kind == ELEM_CLIP_PATH) {
            style->clip_path = reference.ref;
        }
    } else if (property >= PROP_MARKER_START && property <= PROP_MARKER) {
        apply_marker(style, property, value);
    } else if (property == PROP_OVERFLOW) {
        // Only visible and auto count as visible; hidden, scroll and unknown values set false.
        style->overflow_visible = strcmp(value, "visible") == 0 || strcmp(value, "auto") == 0;
    }
}

// The cascade: presentation attributes, then style sheet rules by specificity and order,
// then the style attribute. Font sizes go first, so that em lengths see this element's size.
void Parser::apply_styles(const Element& element, style_t* style) const
{
    // Property and value of each declaration, in cascade order.
    std::vector<std::pair<property_t, const char*>>& ordered = m_scratch_ordered;
    // The scratch vectors are members, reused across calls. `ordered` holds pointers into
    // attribute strings, rule values and inline_declarations, so none of these may change until
    // both passes below have run.
    ordered.clear();
    for (const attribute_t& attr : element.attributes) {
        // The marker shorthand is a property only, never an attribute.
        if (attr.property != PROP_NONE && attr.property != PROP_MARKER) {
            ordered.emplace_back(attr.property, attr.value.c_str());
        }
    }
    if (!m_rules.empty()) {
        // Every rule is tried on every element styled: a budget keeps huge style sheets over
        // huge drawings from taking unbounded time.
        m_rule_checks += m_rules.size();
        if (m_rule_checks > MAX_RULE_CHECKS) {
            m_rules_exhausted = true;
            return;
        }
        std::vector<const css_rule_t*>& matches = m_scratch_matches;
        matches.clear();
        for (const css_rule_t& rule : m_rules) {
            if (rule_matches(rule, element)) {
                matches.push_back(&rule);
            }
        }
        // Sorts ascending, so higher specificity is applied later and wins, with source order
        // breaking ties. Example: "rect" (1) is applied before ".a" (100).
        std::stable_sort(matches.begin(), matches.end(), [](const css_rule_t* x, const css_rule_t* y) {
            return x->specificity != y->specificity ? x->specificity < y->specificity : x->order < y->order;
        });
        for (const css_rule_t* rule : matches) {
            for (const declaration_t& declaration : rule->declarations) {
                ordered.emplace_back(declaration.property, declaration.value.c_str());
            }
        }
    }
    // Style attribute declarations come after every rule, so they override the style sheet.
    std::vector<declaration_t>& inline_declarations = m_scratch_inline;
    inline_declarations.clear();
    if (const char* inline_style = element.style) {
        parse_declarations(inline_style, strlen(inline_style), &inline_declarations);
    }
    for (const declaration_t& declaration : inline_declarations) {
        ordered.emplace_back(declaration.property, declaration.value.c_str());
    }
    length_context_t lengths = m_lengths;
    // First pass: only font sizes, measured against the inherited size. The last one in cascade
    // order wins.
    lengths.font_size = style->font_size;
    for (const auto& declaration : ordered) {
        if (declaration.first == PROP_FONT_SIZE) {
            apply_property(style, declaration.first, declaration.second, lengths);
        }
    }
    // Second pass: every other property sees this element's final font size. Under an inherited 16
    // with "font-size:20px", em lengths such as in stroke-width are measured against 20.
    lengths.font_size = style->font_size;
    for (const auto& declaration : ordered) {
        if (declaration.first != PROP_FONT_SIZE) {
            apply_property(style, declaration.first, declaration.second, lengths);
        }
    }
}

} // namespace svg_parser
