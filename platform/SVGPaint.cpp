// Paints of SVG shapes: colour values (keywords, hex, rgb()), paint references with their
// fallbacks, and gradients with their stops, units, transforms and href inheritance.
#include "platform/SVGParserInternal.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace svg_parser {

// ---- Colours ------------------------------------------------------------------------------

unsigned int make_color(unsigned r, unsigned g, unsigned b, unsigned a)
{
    // Packs the channels with red in the lowest byte and alpha in the highest. Callers pass values
    // 0..255, because a larger value would spill into the next channel's bits.
    return r | g << 8 | b << 16 | a << 24;
}

static unsigned int color_alpha(unsigned int color)
{
    return color >> 24;
}

// Scales the colour's alpha by a factor clamped into 0..1 and keeps its RGB. For example, alpha
// 255 with factor 0.5 gives round(127.5) = 128, and a factor of 2 leaves 255.
unsigned int with_alpha(unsigned int color, double alpha_factor)
{
    double alpha = std::round(color_alpha(color) * std::min(1.0, std::max(0.0, alpha_factor)));
    return (color & 0xFFFFFFu) | static_cast<unsigned>(alpha) << 24;
}

// One colour keyword with its channels; a named colour is always made fully opaque.
struct named_color_t {
    const char* name;
    unsigned char r, g, b;
};

// The colour keywords of SVG, sorted by name for the binary search.
const named_color_t NAMED_COLORS[] = {
    {"aliceblue", 240, 248, 255}, {"antiquewhite", 250, 235, 215}, {"aqua", 0, 255, 255},
    {"aquamarine", 127, 255, 212}, {"azure", 240, 255, 255}, {"beige", 245, 245, 220},
    {"bisque", 255, 228, 196}, {"black", 0, 0, 0}, {"blanchedalmond", 255, 235, 205},
    {"blue", 0, 0, 255}, {"blueviolet", 138, 43, 226}, {"brown", 165, 42, 42},
    {"burlywood", 222, 184, 135}, {"cadetblue", 95, 158, 160}, {"chartreuse", 127, 255, 0},
    {"chocolate", 210, 105, 30}, {"coral", 255, 127, 80}, {"cornflowerblue", 100, 149, 237},
    {"cornsilk", 255, 248, 220}, {"crimson", 220, 20, 60}, {"cyan", 0, 255, 255},
    {"darkblue", 0, 0, 139}, {"darkcyan", 0, 139, 139}, {"darkgoldenrod", 184, 134, 11},
    {"darkgray", 169, 169, 169}, {"darkgreen", 0, 100, 0}, {"darkgrey", 169, 169, 169},
    {"darkkhaki", 189, 183, 107}, {"darkmagenta", 139, 0, 139}, {"darkolivegreen", 85, 107, 47},
    {"darkorange", 255, 140, 0}, {"darkorchid", 153, 50, 204}, {"darkred", 139, 0, 0},
    {"darksalmon", 233, 150, 122}, {"darkseagreen", 143, 188, 143}, {"darkslateblue", 72, 61, 139},
    {"darkslategray", 47, 79, 79}, {"darkslategrey", 47, 79, 79}, {"darkturquoise", 0, 206, 209},
    {"darkviolet", 148, 0, 211}, {"deeppink", 255, 20, 147}, {"deepskyblue", 0, 191, 255},
    {"dimgray", 105, 105, 105}, {"dimgrey", 105, 105, 105}, {"dodgerblue", 30, 144, 255},
    {"firebrick", 178, 34, 34}, {"floralwhite", 255, 250, 240}, {"forestgreen", 34, 139, 34},
    {"fuchsia", 255, 0, 255}, {"gainsboro", 220, 220, 220}, {"ghostwhite", 248, 248, 255},
    {"gold", 255, 215, 0}, {"goldenrod", 218, 165, 32}, {"gray", 128, 128, 128},
    {"green", 0, 128, 0}, {"greenyellow", 173, 255, 47}, {"grey", 128, 128, 128},
    {"honeydew", 240, 255, 240}, {"hotpink", 255, 105, 180}, {"indianred", 205, 92, 92},
    {"indigo", 75, 0, 130}, {"ivory", 255, 255, 240}, {"khaki", 240, 230, 140},
    {"lavender", 230, 230, 250}, {"lavenderblush", 255, 240, 245}, {"lawngreen", 124, 252, 0},
    {"lemonchiffon", 255, 250, 205}, {"lightblue", 173, 216, 230}, {"lightcoral", 240, 128, 128},
    {"lightcyan", 224, 255, 255}, {"lightgoldenrodyellow", 250, 250, 210}, {"lightgray", 211, 211, 211},
    {"lightgreen", 144, 238, 144}, {"lightgrey", 211, 211, 211}, {"lightpink", 255, 182, 193},
    {"lightsalmon", 255, 160, 122}, {"lightseagreen", 32, 178, 170}, {"lightskyblue", 135, 206, 250},
    {"lightslategray", 119, 136, 153}, {"lightslategrey", 119, 136, 153}, {"lightsteelblue", 176, 196, 222},
    {"lightyellow", 255, 255, 224}, {"lime", 0, 255, 0}, {"limegreen", 50, 205, 50},
    {"linen", 250, 240, 230}, {"magenta", 255, 0, 255}, {"maroon", 128, 0, 0},
    {"mediumaquamarine", 102, 205, 170}, {"mediumblue", 0, 0, 205}, {"mediumorchid", 186, 85, 211},
    {"mediumpurple", 147, 112, 219}, {"mediumseagreen", 60, 179, 113}, {"mediumslateblue", 123, 104, 238},
    {"mediumspringgreen", 0, 250, 154}, {"mediumturquoise", 72, 209, 204}, {"mediumvioletred", 199, 21, 133},
    {"midnightblue", 25, 25, 112}, {"mintcream", 245, 255, 250}, {"mistyrose", 255, 228, 225},
    {"moccasin", 255, 228, 181}, {"navajowhite", 255, 222, 173}, {"navy", 0, 0, 128},
    {"oldlace", 253, 245, 230}, {"olive", 128, 128, 0}, {"olivedrab", 107, 142, 35},
    {"orange", 255, 165, 0}, {"orangered", 255, 69, 0}, {"orchid", 218, 112, 214},
    {"palegoldenrod", 238, 232, 170}, {"palegreen", 152, 251, 152}, {"paleturquoise", 175, 238, 238},
    {"palevioletred", 219, 112, 147}, {"papayawhip", 255, 239, 213}, {"peachpuff", 255, 218, 185},
    {"peru", 205, 133, 63}, {"pink", 255, 192, 203}, {"plum", 221, 160, 221},
    {"powderblue", 176, 224, 230}, {"purple", 128, 0, 128}, {"red", 255, 0, 0},
    {"rosybrown", 188, 143, 143}, {"royalblue", 65, 105, 225}, {"saddlebrown", 139, 69, 19},
    {"salmon", 250, 128, 114}, {"sandybrown", 244, 164, 96}, {"seagreen", 46, 139, 87},
    {"seashell", 255, 245, 238}, {"sienna", 160, 82, 45}, {"silver", 192, 192, 192},
    {"skyblue", 135, 206, 235}, {"slateblue", 106, 90, 205}, {"slategray", 112, 128, 144},
    {"slategrey", 112, 128, 144}, {"snow", 255, 250, 250}, {"springgreen", 0, 255, 127},
    {"steelblue", 70, 130, 180}, {"tan", 210, 180, 140}, {"teal", 0, 128, 128},
    {"thistle", 216, 191, 216}, {"tomato", 255, 99, 71}, {"turquoise", 64, 224, 208},
    {"violet", 238, 130, 238}, {"wheat", 245, 222, 179}, {"white", 255, 255, 255},
    {"whitesmoke", 245, 245, 245}, {"yellow", 255, 255, 0}, {"yellowgreen", 154, 205, 50},
};
// The binary search in find_named_color relies on this table staying in strcmp order, so a new
// entry must go in its sorted place, not at the end.
static_assert(sizeof NAMED_COLORS / sizeof NAMED_COLORS[0] == 147, "SVG names 147 colours");

// Looks a keyword up without regard to case: the text is lowered into a local buffer and bisected
// against the table. Text too long for the buffer cannot be a keyword and fails at once, which
// also keeps the copy and its terminator within the 24 bytes.
static bool find_named_color(const char* s, size_t len, unsigned int* color)
{
    char name[24];
    if (len >= sizeof name) {
        return false;
    }
    for (size_t i = 0; i < len; i++) {
        name[i] = static_cast<char>(tolower(static_cast<unsigned char>(s[i])));
    }
    name[len] = '\0';
    size_t lo = 0;
    size_t hi = sizeof NAMED_COLORS / sizeof NAMED_COLORS[0];
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int order = strcmp(NAMED_COLORS[mid].name, name);
        if (order == 0) {
            const named_color_t& found = NAMED_COLORS[mid];
            *color = make_color(found.r, found.g, found.b, 255);
            return true;
        }
        // The table entry sorts before the name, so the name can only lie above mid.
        if (order < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return false;
}

// The value of one hex digit in either case, or -1 for any other character.
static int hex_value(char c)
{
    if (is_digit(c)) {
        return c - '0';
    }
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// #rgb, #rgba, #rrggbb, #rrggbbaa (the text after '#').
static bool parse_hex_color(const char* s, size_t len, unsigned int* color)
{
    // Only the four CSS hex lengths are accepted; anything else fails, including nothing at all
    // after '#'.
    if (len != 3 && len != 4 && len != 6 && len != 8) {
        return false;
    }
    // Alpha stays 255 for the three- and six-digit forms, which give only three channels.
    unsigned channels[4] = {0, 0, 0, 255};
    bool short_form = len <= 4;
    size_t count = short_form ? len : len / 2;
    for (size_t i = 0; i < count; i++) {
        // In the short form both nibbles come from the same digit, so "f80" gives 255, 136, 0. In
        // the long form the digits pair up, so "ff8800" gives the same colour.
        int high = hex_value(s[short_form ? i : 2 * i]);
        int low = hex_value(s[short_form ? i : 2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        channels[i] = static_cast<unsigned>(high * 16 + low);
    }
    *color = make_color(channels[0], channels[1], channels[2], channels[3]);
    return true;
}

// Clamps into 0..255 before rounding, so out-of-range numbers saturate: 300 gives 255 and -5 gives
// 0.
static unsigned clamp_byte(double value)
{
    return static_cast<unsigned>(std::round(std::min(255.0, std::max(0.0, value))));
}

// rgb(r, g, b) and rgba(r, g, b, a): numbers 0..255 or percentages, alpha 0..1 or a percentage
// (the text after the opening parenthesis).
static bool parse_functional_color(const char* s, const char* end, bool with_alpha_channel, unsigned int* color)
{
    // Alpha defaults to 1, so rgb() yields an opaque colour.
    double channels[4] = {0, 0, 0, 1};
    int count = with_alpha_channel ? 4 : 3;
    for (int i = 0; i < count; i++) {
        skip_spaces(s);
        double value;
        if (s >= end || !parse_number(s, &value)) {
            return false;
        }
        // A percent sign after a number makes it relative: 50% red is 127.5, which clamp_byte
        // rounds to 128.
        bool percent = *s == '%';
        if (percent) {
            s++;
        }
        if (i < 3) {
            channels[i] = percent ? value * 255.0 / 100.0 : value;
        } else {
            // Alpha percentages become fractions too, so 50% and 0.5 both end as alpha 128 after
            // the scaling by 255 below.
            channels[i] = percent ? value / 100.0 : value;
        }
        skip_separator(s);
    }
    skip_spaces(s);
    // The values must be followed by the closing parenthesis after optional spaces. A fourth value
    // in rgb() fails here, because it stands where ')' is expected.
    if (*s != ')') {
        return false;
    }
    *color = make_color(clamp_byte(channels[0]), clamp_byte(channels[1]), clamp_byte(channels[2]),
                        clamp_byte(channels[3] * 255.0));
    return true;
}

// A colour value, without none and currentColor.
bool parse_color(const char* s, size_t len, unsigned int* color)
{
    // Surrounding spaces are trimmed first, so " red " parses; an all-space text is then empty and
    // fails.
    trim(s, len);
    if (len == 0) {
        return false;
    }
    if (s[0] == '#') {
        return parse_hex_color(s + 1, len - 1, color);
    }
    // The prefix checks ignore case and need at least one character after the parenthesis.
    if (len > 4 && strncasecmp(s, "rgb(", 4) == 0) {
        return parse_functional_color(s + 4, s + len, false, color);
    }
    if (len > 5 && strncasecmp(s, "rgba(", 5) == 0) {
        return parse_functional_color(s + 5, s + len, true, color);
    }
    // transparent is zero in every channel, alpha included.
    if (equals_nocase(s, len, "transparent")) {
        *color = 0;
        return true;
    }
    // Whatever is left must be a keyword; an unknown word fails.
    return find_named_color(s, len, color);
}

// ---- Paints ---------------------------------------------------------------------------

// none, currentColor, a colour, or url(#id) with an optional fallback.
bool Parser::parse_paint(const char* value, paint_spec_t* paint) const
{
    // Keywords are compared without case after trimming. A paint that parses sets every field of
    // *paint; false leaves it untouched.
    size_t len = strlen(value);
    const char* s = value;
    trim(s, len);
    if (equals_nocase(s, len, "none")) {
        *paint = {PAINT_KIND_NONE, 0, nullptr, PAINT_KIND_NONE, 0};
        return true;
    }
    if (equals_nocase(s, len, "currentColor")) {
        *paint = {PAINT_KIND_CURRENT, 0, nullptr, PAINT_KIND_NONE, 0};
        return true;
    }
    if (equals_nocase(s, len, "context-fill") || equals_nocase(s, len, "context-stroke")) {
        // Both context keywords share their first eight characters, so the ninth ('f' or 's', in
        // either case) tells them apart.
        paint_kind_t kind = s[8] == 'f' || s[8] == 'F' ? PAINT_KIND_CONTEXT_FILL : PAINT_KIND_CONTEXT_STROKE;
        *paint = {kind, 0, nullptr, PAINT_KIND_NONE, 0};
        return true;
    }
    // Only the exact lowercase "url(" prefix opens a reference. The reference runs to the first
    // ')' and may be quoted, so url('#a') and url(#a) name the same target.
    if (len > 4 && strncmp(s, "url(", 4) == 0) {
        const char* close = static_cast<const char*>(memchr(s, ')', len));
        if (!close) {
            return false;
        }
        const char* ref = s + 4;
        size_t ref_len = static_cast<size_t>(close - ref);
        trim(ref, ref_len);
        if (ref_len >= 2 && (ref[0] == '\'' || ref[0] == '"') && ref[ref_len - 1] == ref[0]) {
            ref++;
            ref_len -= 2;
        }
        // find_id resolves the reference now. An unknown target leaves ref null, which make_paint
        // treats like any unusable reference by using the fallback.
        paint_spec_t result = {PAINT_KIND_URL, 0, find_id(std::string(ref, ref_len).c_str()), PAINT_KIND_NONE, 0};
        const char* rest = close + 1;
        size_t rest_len = static_cast<size_t>(s + len - rest);
        trim(rest, rest_len);
        // Text after the ')' is a fallback. One that is neither currentColor nor a colour is
        // ignored, leaving no fallback, rather than failing the paint.
        if (rest_len > 0) {
            if (equals_nocase(rest, rest_len, "currentColor")) {
                result.fallback_kind = PAINT_KIND_CURRENT;
            } else if (parse_color(rest, rest_len, &result.fallback_color)) {
                result.fallback_kind = PAINT_KIND_COLOR;
            }
        }
        *paint = result;
        return true;
    }
    unsigned int color;
    // Anything else must be a plain colour; text that is no colour makes the whole paint fail.
    if (!parse_color(s, len, &color)) {
        return false;
    }
    *paint = {PAINT_KIND_COLOR, color, nullptr, PAINT_KIND_NONE, 0};
    return true;
}

// Rejects values that the float fields of the records cannot hold, infinity included.
bool fits_float(double value)
{
    return std::fabs(value) <= FLT_MAX;  // false for NaN too
}

// Copies a transform into the six-float layout a, b, c, d, e, f of the records. Values outside the
// float range must be rejected beforehand, as make_gradient does with fits_float.
void copy_xform(const xform_t& m, float out[6])
{
    out[0] = static_cast<float>(m.a);
    out[1] = static_cast<float>(m.b);
    out[2] = static_cast<float>(m.c);
    out[3] = static_cast<float>(m.d);
    out[4] = static_cast<float>(m.e);
    out[5] = static_cast<float>(m.f);
}

// An attribute of a gradient or of the first gradient it inherits from through href.
static const char* Parser_gradient_attribute(const Element& gradient, const char* name,
                                      const std::unordered_map<std::string, const Element*>& ids)
{
    // Walks at most MAX_HREF_CHAIN links, so a chain that loops back ends without a value instead
    // of looping forever.
    const Element* current = &gradient;
    for (int i = 0; current && i < MAX_HREF_CHAIN; i++) {
        const char* value = current->attribute(name);
        if (value) {
            return value;
        }
        const char* href = current->href();
        // Only a local reference of the form #id is followed. The target may be a linear or a
        // radial gradient, whatever the kind of the first one; any other kind ends the search.
        if (!href || href[0] != '#') {
            return nullptr;
        }
        auto found = ids.find(href + 1);
        current = found == ids.end() ? nullptr : found->second;
        if (current && current->kind != ELEM_LINEAR_GRADIENT && current->kind != ELEM_RADIAL_GRADIENT) {
            return nullptr;
        }
    }
    return nullptr;
}

// A gradient coordinate: a fraction of the bounding box, or a length in user space.
static double gradient_coordinate(const char* value, double fallback, bool bounding_box, axis_t axis,
                           const length_context_t& lengths)
{
    // An attribute that is absent or is no length takes the fallback the caller gives.
    length_t length;
    if (!parse_length(value, &length)) {
        return fallback;
    }
    // In bounding-box units both "50%" and "0.5" give 0.5, a fraction of the box. In user space a
    // percentage goes through to_user_units against the current viewport.
    if (bounding_box) {
        return length.unit == UNIT_PERCENT ? length.value / 100.0 : length.value;
    }
    return to_user_units(length, axis, lengths);
}

// The stop children of `owner`, offsets clamped into 0..1 and never decreasing; false (and
// the document fails) beyond MAX_GRADIENT_STOPS.
bool Parser::read_stops(const Element& owner, std::vector<stop_spec_t>* stops)
{
    // Only stop children count; other children are skipped.
    for (const Element* child : owner.children) {
        if (child->kind != ELEM_STOP) {
            continue;
        }
        // Checked before adding, so a list of exactly MAX_GRADIENT_STOPS stops still passes.
        if (stops->size() == MAX_GRADIENT_STOPS) {
            fail("a gradient has more than 256 stops");
            return false;
        }
        // Each stop starts from the initial style, not the gradient's, and takes its stop-color
        // and stop-opacity from apply_styles on the stop itself.
        style_t stop_style = initial_style();
        apply_styles(*child, &stop_style);
        double offset = 0;
        length_t length;
        if (parse_length(child->attribute("offset"), &length)) {
            offset = length.unit == UNIT_PERCENT ? length.value / 100.0 : length.value;
        }
        // Offsets 0.3, 1.5 and 0.2 become 0.3, 1 and 1: the second is clamped, and the third is
        // raised to the one before it.
        offset = std::min(1.0, std::max(0.0, offset));
        if (!stops->empty()) {
            offset = std::max(offset, static_cast<double>(stops->back().offset));
        }
        stops->push_back({stop_style.stop_color, stop_style.stop_opacity, static_cast<float>(offset)});
    }
    return true;
}

// The stops of `gradient`: those of the first gradient along its href chain that has any
// (none at all is an empty list). Null when the document failed.
const std::vector<stop_spec_t>* Parser::gradient_stops(const Element& gradient)
{
    // Results are cached per gradient element, empty lists included, so each chain is followed
    // once however many shapes use the gradient.
    auto known = m_gradient_stops.find(&gradient);
    if (known != m_gradient_stops.end()) {
        return &known->second;
    }
    const Element* stop_owner = nullptr;
    const Element* current = &gradient;
    // The first element along the chain with a stop child owns the stops. The loop ends once an
    // owner is found, after MAX_HREF_CHAIN links, or at a link that is missing or is not a
    // gradient.
    for (int i = 0; current && i < MAX_HREF_CHAIN && !stop_owner; i++) {
        for (const Element* child : current->children) {
            if (child->kind == ELEM_STOP) {
                stop_owner = current;
                break;
            }
        }
        current = find_id(current->href());
        if (current && current->kind != ELEM_LINEAR_GRADIENT && current->kind != ELEM_RADIAL_GRADIENT) {
            current = nullptr;
        }
    }
    std::vector<stop_spec_t> stops;
    // A failed read is not cached, and the null return makes make_gradient fail.
    if (stop_owner && !read_stops(*stop_owner, &stops)) {
        return nullptr;
    }
    return &m_gradient_stops.emplace(&gradient, std::move(stops)).first->second;
}

// Takes the union of the bounds of the builder's subpaths that hold at least one cubic (8 numbers:
// a start point and three more). It returns false, with `bounds` untouched, when none does. The
// points are taken before any transform.
bool Parser::geometry_bounds(double bounds[4]) const
{
    bool any = false;
    for (size_t i = 0; i < m_subpath_count; i++) {
        const std::vector<double>& pts = m_subpaths[i].pts;
        if (pts.size() < 8) {
            continue;
        }
        double sub[4];
        curve_bounds(pts.data(), static_cast<int>(pts.size() / 2), sub);
        if (!any) {
            std::copy(sub, sub + 4, bounds);
            any = true;
        } else {
            bounds[0] = std::min(bounds[0], sub[0]);
            bounds[1] = std::min(bounds[1], sub[1]);
            bounds[2] = std::max(bounds[2], sub[2]);
            bounds[3] = std::max(bounds[3], sub[3]);
        }
    }
    return any;
}

bool Parser::make_gradient(const Element& gradient, double paint_opacity, const xform_t& xform, svg_paint_t* paint)
{
    // The stops come through the href chain, and each stop's opacity is multiplied by fill- or
    // stroke-opacity into its alpha.
    const std::vector<stop_spec_t>* specs = gradient_stops(gradient);
    if (!specs) {
        return false;
    }
    std::vector<svg_gradient_stop_t> stops;
    stops.reserve(specs->size());
    for (const stop_spec_t& spec : *specs) {
        stops.push_back({with_alpha(spec.color, spec.opacity * paint_opacity), spec.offset});
    }
    // With no stops nothing is painted; with one stop its colour is painted flat, with no gradient
    // record.
    if (stops.empty()) {
        paint->type = SVG_PAINT_NONE;
        return true;
    }
    // The first stop's colour also stays in paint->color for a gradient, unless make_paint
    // replaces it with a fallback colour.
    paint->color = stops.front().color;
    if (stops.size() == 1) {
        paint->type = SVG_PAINT_COLOR;
        return true;
    }

    // Every attribute below may come from a gradient further along the href chain.
    auto attribute = [&](const char* name) { return Parser_gradient_attribute(gradient, name, m_ids); };
    const char* units = attribute("gradientUnits");
    // Bounding-box units are the default: anything other than exactly userSpaceOnUse, a
    // misspelling included, means objectBoundingBox.
    bool bounding_box = !units || strcmp(units, "userSpaceOnUse") != 0;
    xform_t gradient_xform = IDENTITY;
    const char* transform = attribute("gradientTransform");
    if (transform) {
        parse_transform(transform, &gradient_xform);
    }
    const char* spread_text = attribute("spreadMethod");
    // Spread is pad unless the attribute is exactly reflect or repeat.
    char spread = SVG_SPREAD_PAD;
    if (spread_text && strcmp(spread_text, "reflect") == 0) {
        spread = SVG_SPREAD_REFLECT;
    } else if (spread_text && strcmp(spread_text, "repeat") == 0) {
        spread = SVG_SPREAD_REPEAT;
    }

    // The unit space of the gradient into the gradient's own coordinates.
    xform_t unit_to_gradient;
    float fx = 0, fy = 0;
    bool degenerate = false;
    if (gradient.kind == ELEM_LINEAR_GRADIENT) {
        double x1 = gradient_coordinate(attribute("x1"), 0, bounding_box, AXIS_X, m_lengths);
        double y1 = gradient_coordinate(attribute("y1"), 0, bounding_box, AXIS_Y, m_lengths);
        // The default vector runs from the left edge to the right: x2 is 1 in box units, or the
        // viewport's width (100%) in user space.
        double x2 = gradient_coordinate(attribute("x2"), bounding_box ? 1 : m_lengths.viewport_width, bounding_box,
                                        AXIS_X, m_lengths);
        double y2 = gradient_coordinate(attribute("y2"), 0, bounding_box, AXIS_Y, m_lengths);
        double dx = x2 - x1, dy = y2 - y1;
        // Unit y runs along the vector; unit x along a perpendicular of the same length, so
        // the stripes stay square to the vector in the gradient's coordinates.
        unit_to_gradient = {dy, -dx, dx, dy, x1, y1};
        // A zero-length vector cannot spread the stops, so it is treated as degenerate below.
        degenerate = dx == 0 && dy == 0;
    } else {
        // The centre and the radius default to 50%: 0.5 of the box, or half the viewport in user
        // space (and 50% of the diagonal for r).
        double half_x = bounding_box ? 0.5 : m_lengths.viewport_width / 2;
        double half_y = bounding_box ? 0.5 : m_lengths.viewport_height / 2;
        double cx = gradient_coordinate(attribute("cx"), half_x, bounding_box, AXIS_X, m_lengths);
        double cy = gradient_coordinate(attribute("cy"), half_y, bounding_box, AXIS_Y, m_lengths);
        length_context_t diagonal = m_lengths;
        double r = gradient_coordinate(attribute("r"), bounding_box ? 0.5 : to_user_units({50, UNIT_PERCENT}, AXIS_DIAGONAL, diagonal),
                                       bounding_box, AXIS_DIAGONAL, m_lengths);
        double focus_x = gradient_coordinate(attribute("fx"), cx, bounding_box, AXIS_X, m_lengths);
        double focus_y = gradient_coordinate(attribute("fy"), cy, bounding_box, AXIS_Y, m_lengths);
        // The radial unit space is the circle of radius r centred on (cx, cy), so unit distance 1
        // is the edge of the circle.
        unit_to_gradient = {r, 0, 0, r, cx, cy};
        // Written as !(r > 0) so that a NaN radius is degenerate, as well as a zero or negative
        // one.
        degenerate = !(r > 0);
        if (!degenerate) {
            // A focal point outside the circle moves onto it.
            double ux = (focus_x - cx) / r, uy = (focus_y - cy) / r;
            double distance = std::hypot(ux, uy);
            if (distance > 1) {
                ux /= distance;
                uy /= distance;
            }
            fx = static_cast<float>(ux);
            fy = static_cast<float>(uy);
        }
    }
    if (degenerate) {
        // Nothing to spread over: the area takes the last stop's colour.
        paint->type = SVG_PAINT_COLOR;
        paint->color = stops.back().color;
        return true;
    }
    // Only bounding-box units need the box; in user space the gradient sits directly in the
    // shape's coordinates.
    xform_t box = IDENTITY;
    if (bounding_box) {
        // The object's box, in its own coordinates before any transform.
        double bounds[4] = {0, 0, 0, 0};
        geometry_bounds(bounds);
        double width = bounds[2] - bounds[0], height = bounds[3] - bounds[1];
        if (!(width > 0 && height > 0)) {
            paint->type = SVG_PAINT_NONE;  // a box without area gives the gradient nothing to fill
            return true;
        }
        // Maps the unit square onto the box: (0, 0) goes to its top-left corner and (1, 1) to the
        // opposite corner.
        box = {width, 0, 0, height, bounds[0], bounds[1]};
    }
    // The chain from unit space to image units: the gradient's geometry, then gradientTransform,
    // then the bounding box, then the shape's transform into the image.
    xform_t unit_to_user = multiply(xform, multiply(box, multiply(gradient_xform, unit_to_gradient)));
    // The record stores the inverse, from image units to unit space, so drawing can map each point
    // of the image straight into the gradient.
    xform_t user_to_unit;
    // When that inverse does not exist or leaves the float range, the area is painted flat with
    // the last stop, as for a degenerate gradient.
    if (!invert(unit_to_user, &user_to_unit) || !fits_float(user_to_unit.a) || !fits_float(user_to_unit.b) ||
        !fits_float(user_to_unit.c) || !fits_float(user_to_unit.d) || !fits_float(user_to_unit.e) ||
        !fits_float(user_to_unit.f)) {
        paint->type = SVG_PAINT_COLOR;
        paint->color = stops.back().color;
        return true;
    }
    // The stops of all gradients in the document share one budget; going beyond it fails the whole
    // document.
    if (m_stop_count + stops.size() > MAX_STOPS) {
        fail("more than 1000000 gradient stops in all");
        return false;
    }
    m_stop_count += stops.size();
    // The record and its stops are heap blocks owned by the paint and released by free_paint. A
    // failed allocation returns false without fail(), and the caller reports it.
    svg_gradient_t* record = static_cast<svg_gradient_t*>(calloc(1, sizeof(svg_gradient_t)));
    svg_gradient_stop_t* stop_records =
        static_cast<svg_gradient_stop_t*>(malloc(stops.size() * sizeof(svg_gradient_stop_t)));
    if (!record || !stop_records) {
        free(record);
        free(stop_records);
        return false;
    }
    std::copy(stops.begin(), stops.end(), stop_records);
    copy_xform(user_to_unit, record->xform);
    record->spread = spread;
    record->fx = fx;
    record->fy = fy;
    record->nstops = static_cast<int>(stops.size());
    record->stops = stop_records;
    paint->type = gradient.kind == ELEM_LINEAR_GRADIENT ? SVG_PAINT_LINEAR_GRADIENT : SVG_PAINT_RADIAL_GRADIENT;
    paint->gradient = record;
    return true;
}

// Turns a paint as specified into a record; `paint_opacity` is fill-opacity or stroke-opacity.
bool Parser::make_paint(const paint_spec_t& spec, double paint_opacity, const style_t& style, const xform_t& xform,
                        svg_paint_t* paint)
{
    // Every field is reset first, so a failed or empty paint is NONE with no records, and
    // free_paint can release it whatever happens below.
    paint->type = SVG_PAINT_NONE;
    paint->color = 0;
    paint->gradient = nullptr;
    paint->pattern = nullptr;
    paint_kind_t kind = spec.kind;
    unsigned int color = spec.color;
    // A URL paint tries the referenced element first and falls back only when that yields nothing
    // usable.
    if (kind == PAINT_KIND_URL) {
        const Element* ref = spec.ref;
        if (ref && (ref->kind == ELEM_LINEAR_GRADIENT || ref->kind == ELEM_RADIAL_GRADIENT)) {
            if (!make_gradient(*ref, paint_opacity, xform, paint)) {
                return false;
            }
            // With a real gradient record, the fallback colour rides in paint->color, scaled by
            // the paint's opacity. A gradient that turned into a flat colour keeps its stop
            // colour.
            if (paint->gradient && spec.fallback_kind != PAINT_KIND_NONE) {
                unsigned int fallback = spec.fallback_kind == PAINT_KIND_CURRENT ? style.color : spec.fallback_color;
                paint->color = with_alpha(fallback, paint_opacity);
            }
            return true;
        }
        bool use_fallback = true;
        // Patterns are read only in the full reading; make_pattern decides through use_fallback
        // whether the fallback is still needed.
        if (ref && ref->kind == ELEM_PATTERN && m_full) {
            if (!make_pattern(*ref, paint_opacity, xform, paint, &use_fallback)) {
                return false;
            }
            if (paint->pattern && spec.fallback_kind != PAINT_KIND_NONE) {
                unsigned int fallback = spec.fallback_kind == PAINT_KIND_CURRENT ? style.color : spec.fallback_color;
                paint->color = with_alpha(fallback, paint_opacity);
            }
        }
        // A missing target, or one of any other kind, keeps use_fallback true, so the fallback
        // paint is used instead, and it may be none.
        if (!use_fallback) {
            return true;
        }
        kind = spec.fallback_kind;
        color = spec.fallback_color;
    }
    // currentColor, as a paint or as a fallback, takes the color property of the shape's style.
    if (kind == PAINT_KIND_CURRENT) {
        kind = PAINT_KIND_COLOR;
        color = style.color;
    }
    if ((kind == PAINT_KIND_CONTEXT_FILL || kind == PAINT_KIND_CONTEXT_STROKE) && m_in_marker) {
        // Resolved when the marker is drawn on a shape; outside markers there is no context.
        paint->type = kind == PAINT_KIND_CONTEXT_FILL ? SVG_PAINT_CONTEXT_FILL : SVG_PAINT_CONTEXT_STROKE;
        // The colour is black, with the paint's opacity as its alpha; svg_with_context_paints
        // later puts the shape's own paint in its place.
        paint->color = with_alpha(make_color(0, 0, 0, 255), paint_opacity);
        return true;
    }
    // Outside markers a context paint reaches no branch and stays NONE, so nothing is painted.
    if (kind == PAINT_KIND_COLOR) {
        paint->type = SVG_PAINT_COLOR;
        paint->color = with_alpha(color, paint_opacity);
    }
    return true;
}

} // namespace svg_parser
