// SVG parsing on expat: the document is read into a small element tree, styled with the
// presentation attributes, the style sheets and the style attributes, and walked into shape,
// path and paint records whose geometry is all cubic Bézier segments in the units asked for.
#include "platform/SVGParser.h"

#include "app/log.h"
#include "platform/TextEncoding.h"

// Debian's expat is built with DTD support; its entity-expansion limits are declared only
// when the application says so.
#define XML_DTD
#include <expat.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// ---- Limits -------------------------------------------------------------------------------
// No document may exhaust memory or time: nesting, references and output are all bounded.

const int MAX_DEPTH = 256;                  // element nesting, `use` indirections included
const int MAX_USE_DEPTH = 16;               // `use` of a `use` of ...
const int MAX_HREF_CHAIN = 16;              // gradient inheritance through href
const size_t MAX_ELEMENTS = 1000000;
const size_t MAX_VISITS = 1000000;          // elements walked, each `use` expansion again
const size_t MAX_SHAPES = 200000;
const size_t MAX_POINTS = 16000000;
// Gradient stops. cairo inserts each stop by a linear search and rebuilds every pattern on
// each draw, so a gradient's draw costs the square of its stops, and drawing walks the
// stops again at each pixel where the colour runs out of the current pair: one gradient may
// have MAX_GRADIENT_STOPS, all paints of the image together MAX_STOPS (each shape that uses a
// gradient holds its own copy). The drawing of the stops then takes milliseconds at worst.
const size_t MAX_GRADIENT_STOPS = 256;
const size_t MAX_STOPS = 1000000;
const size_t MAX_RULE_CHECKS = 50000000;    // style rules tried against elements, all told
// Entity expansion may make the document at most this many times longer than its text,
// checked once the expansion exceeds the threshold (a billion-laughs file fails at once).
const float MAX_ENTITY_AMPLIFICATION = 10.0f;
const unsigned long long ENTITY_CHECK_THRESHOLD = 1 << 20;

const double PI = 3.14159265358979323846;

// ---- Affine transforms --------------------------------------------------------------------

// (x, y) -> (a x + c y + e, b x + d y + f)
struct xform_t {
    double a, b, c, d, e, f;
};

const xform_t IDENTITY = {1, 0, 0, 1, 0, 0};

// The transform that applies `n` first and then `m`.
xform_t multiply(const xform_t& m, const xform_t& n)
{
    return {m.a * n.a + m.c * n.b, m.b * n.a + m.d * n.b,
            m.a * n.c + m.c * n.d, m.b * n.c + m.d * n.d,
            m.a * n.e + m.c * n.f + m.e, m.b * n.e + m.d * n.f + m.f};
}

xform_t translation(double x, double y)
{
    return {1, 0, 0, 1, x, y};
}

xform_t scaling(double x, double y)
{
    return {x, 0, 0, y, 0, 0};
}

bool invert(const xform_t& m, xform_t* out)
{
    double det = m.a * m.d - m.b * m.c;
    if (!std::isfinite(det) || std::fabs(det) < 1e-30) {
        return false;
    }
    double inv = 1.0 / det;
    out->a = m.d * inv;
    out->b = -m.b * inv;
    out->c = -m.c * inv;
    out->d = m.a * inv;
    out->e = (m.c * m.f - m.d * m.e) * inv;
    out->f = (m.b * m.e - m.a * m.f) * inv;
    return true;
}

// Stroke widths and dashes scale with the geometric mean of the transform's two scales.
double mean_scale(const xform_t& m)
{
    return std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
}

// ---- Lexical helpers ----------------------------------------------------------------------

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

void skip_spaces(const char*& s)
{
    while (is_space(*s)) {
        s++;
    }
}

// Whitespace, at most one comma, whitespace: the separator of number lists.
void skip_separator(const char*& s)
{
    skip_spaces(s);
    if (*s == ',') {
        s++;
        skip_spaces(s);
    }
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool equals_nocase(const char* a, size_t a_len, const char* b)
{
    size_t b_len = strlen(b);
    if (a_len != b_len) {
        return false;
    }
    for (size_t i = 0; i < a_len; i++) {
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The text without leading and trailing whitespace, as a pointer and a length.
void trim(const char*& s, size_t& len)
{
    while (len > 0 && is_space(*s)) {
        s++;
        len--;
    }
    while (len > 0 && is_space(s[len - 1])) {
        len--;
    }
}

double power_of_ten(int exponent)
{
    static const double EXACT[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (exponent >= 0 && exponent <= 22) {
        return EXACT[exponent];
    }
    return std::pow(10.0, exponent);
}

// Reads a number in the SVG and CSS syntax (sign, digits, optional fraction, optional
// exponent) at `s` and moves `s` past it; false, with `s` unchanged, when there is none.
// Written out rather than strtod, which follows the process's locale.
bool parse_number(const char*& s, double* out)
{
    const char* p = s;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    // Up to 19 digits fit the mantissa exactly; further integer digits only scale it.
    uint64_t mantissa = 0;
    int kept = 0;
    int exponent = 0;
    const char* digits = p;
    for (; is_digit(*p); p++) {
        if (kept < 19) {
            mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
            kept += mantissa != 0;
        } else {
            exponent++;
        }
    }
    bool any_digit = p != digits;
    if (*p == '.' && (any_digit || is_digit(p[1]))) {
        p++;
        const char* fraction = p;
        for (; is_digit(*p); p++) {
            if (kept < 19) {
                mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
                kept += mantissa != 0;
                exponent--;
            }
        }
        any_digit = any_digit || p != fraction;
    }
    if (!any_digit) {
        return false;
    }
    // An exponent only when digits follow, so that "2em" keeps its unit.
    if ((*p == 'e' || *p == 'E') &&
        (is_digit(p[1]) || ((p[1] == '+' || p[1] == '-') && is_digit(p[2])))) {
        p++;
        bool exponent_negative = false;
        if (*p == '+' || *p == '-') {
            exponent_negative = *p == '-';
            p++;
        }
        int value = 0;
        for (; is_digit(*p); p++) {
            if (value < 10000) {
                value = value * 10 + (*p - '0');
            }
        }
        exponent += exponent_negative ? -value : value;
    }
    double value = static_cast<double>(mantissa);
    if (mantissa != 0 && exponent != 0) {
        value = exponent < 0 ? value / power_of_ten(-exponent) : value * power_of_ten(exponent);
    }
    *out = negative ? -value : value;
    s = p;
    return true;
}

// ---- Lengths ------------------------------------------------------------------------------

enum unit_t { UNIT_NONE, UNIT_PX, UNIT_PT, UNIT_PC, UNIT_MM, UNIT_CM, UNIT_IN, UNIT_PERCENT, UNIT_EM, UNIT_EX };

struct length_t {
    double value;
    unit_t unit;
};

// What percentages of a length refer to.
enum axis_t { AXIS_X, AXIS_Y, AXIS_DIAGONAL };

// Reads a number with an optional unit and moves `s` past both.
bool parse_length_at(const char*& s, length_t* out)
{
    const char* p = s;
    double value;
    if (!parse_number(p, &value)) {
        return false;
    }
    static const struct {
        const char* name;
        unit_t unit;
    } UNITS[] = {{"px", UNIT_PX}, {"pt", UNIT_PT}, {"pc", UNIT_PC}, {"mm", UNIT_MM}, {"cm", UNIT_CM},
                 {"in", UNIT_IN}, {"%", UNIT_PERCENT}, {"em", UNIT_EM}, {"ex", UNIT_EX}};
    unit_t unit = UNIT_NONE;
    for (const auto& entry : UNITS) {
        size_t n = strlen(entry.name);
        if (strncmp(p, entry.name, n) == 0) {
            unit = entry.unit;
            p += n;
            break;
        }
    }
    out->value = value;
    out->unit = unit;
    s = p;
    return true;
}

// A whole attribute value that is one length.
bool parse_length(const char* text, length_t* out)
{
    if (!text) {
        return false;
    }
    const char* s = text;
    skip_spaces(s);
    if (!parse_length_at(s, out)) {
        return false;
    }
    skip_spaces(s);
    return *s == '\0';
}

// Sizes that lengths are resolved against: the viewport for percentages, the font size for
// em and ex, and the resolution for physical units.
struct length_context_t {
    double viewport_width;
    double viewport_height;
    double font_size;
    double dpi;
};

double to_user_units(const length_t& length, axis_t axis, const length_context_t& context)
{
    switch (length.unit) {
    case UNIT_NONE:
    case UNIT_PX:
        return length.value;
    case UNIT_PT:
        return length.value * context.dpi / 72.0;
    case UNIT_PC:
        return length.value * context.dpi / 6.0;
    case UNIT_MM:
        return length.value * context.dpi / 25.4;
    case UNIT_CM:
        return length.value * context.dpi / 2.54;
    case UNIT_IN:
        return length.value * context.dpi;
    case UNIT_EM:
        return length.value * context.font_size;
    case UNIT_EX:
        return length.value * context.font_size * 0.5;
    case UNIT_PERCENT: {
        double reference = axis == AXIS_X   ? context.viewport_width
                           : axis == AXIS_Y ? context.viewport_height
                                            : std::sqrt((context.viewport_width * context.viewport_width +
                                                         context.viewport_height * context.viewport_height) /
                                                        2.0);
        return length.value / 100.0 * reference;
    }
    }
    return length.value;
}

// ---- Colours ------------------------------------------------------------------------------

unsigned int make_color(unsigned r, unsigned g, unsigned b, unsigned a)
{
    return r | g << 8 | b << 16 | a << 24;
}

unsigned int color_alpha(unsigned int color)
{
    return color >> 24;
}

unsigned int with_alpha(unsigned int color, double alpha_factor)
{
    double alpha = std::round(color_alpha(color) * std::min(1.0, std::max(0.0, alpha_factor)));
    return (color & 0xFFFFFFu) | static_cast<unsigned>(alpha) << 24;
}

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
static_assert(sizeof NAMED_COLORS / sizeof NAMED_COLORS[0] == 147, "SVG names 147 colours");

bool find_named_color(const char* s, size_t len, unsigned int* color)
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
        if (order < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return false;
}

int hex_value(char c)
{
    if (is_digit(c)) {
        return c - '0';
    }
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// #rgb, #rgba, #rrggbb, #rrggbbaa (the text after '#').
bool parse_hex_color(const char* s, size_t len, unsigned int* color)
{
    if (len != 3 && len != 4 && len != 6 && len != 8) {
        return false;
    }
    unsigned channels[4] = {0, 0, 0, 255};
    bool short_form = len <= 4;
    size_t count = short_form ? len : len / 2;
    for (size_t i = 0; i < count; i++) {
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

unsigned clamp_byte(double value)
{
    return static_cast<unsigned>(std::round(std::min(255.0, std::max(0.0, value))));
}

// rgb(r, g, b) and rgba(r, g, b, a): numbers 0..255 or percentages, alpha 0..1 or a percentage
// (the text after the opening parenthesis).
bool parse_functional_color(const char* s, const char* end, bool with_alpha_channel, unsigned int* color)
{
    double channels[4] = {0, 0, 0, 1};
    int count = with_alpha_channel ? 4 : 3;
    for (int i = 0; i < count; i++) {
        skip_spaces(s);
        double value;
        if (s >= end || !parse_number(s, &value)) {
            return false;
        }
        bool percent = *s == '%';
        if (percent) {
            s++;
        }
        if (i < 3) {
            channels[i] = percent ? value * 255.0 / 100.0 : value;
        } else {
            channels[i] = percent ? value / 100.0 : value;
        }
        skip_separator(s);
    }
    skip_spaces(s);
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
    trim(s, len);
    if (len == 0) {
        return false;
    }
    if (s[0] == '#') {
        return parse_hex_color(s + 1, len - 1, color);
    }
    if (len > 4 && strncasecmp(s, "rgb(", 4) == 0) {
        return parse_functional_color(s + 4, s + len, false, color);
    }
    if (len > 5 && strncasecmp(s, "rgba(", 5) == 0) {
        return parse_functional_color(s + 5, s + len, true, color);
    }
    if (equals_nocase(s, len, "transparent")) {
        *color = 0;
        return true;
    }
    return find_named_color(s, len, color);
}

// ---- Property names ---------------------------------------------------------------------

enum property_t {
    PROP_NONE,
    PROP_FILL,
    PROP_STROKE,
    PROP_COLOR,
    PROP_FILL_OPACITY,
    PROP_STROKE_OPACITY,
    PROP_OPACITY,
    PROP_FILL_RULE,
    PROP_STROKE_WIDTH,
    PROP_STROKE_DASHARRAY,
    PROP_STROKE_DASHOFFSET,
    PROP_STROKE_LINEJOIN,
    PROP_STROKE_LINECAP,
    PROP_STROKE_MITERLIMIT,
    PROP_DISPLAY,
    PROP_VISIBILITY,
    PROP_FONT_SIZE,
    PROP_STOP_COLOR,
    PROP_STOP_OPACITY,
};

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
    };
    for (const auto& entry : PROPERTIES) {
        if (strcmp(entry.name, name) == 0) {
            return entry.property;
        }
    }
    return PROP_NONE;
}

// ---- The element tree ---------------------------------------------------------------------

enum element_kind_t {
    ELEM_OTHER,
    ELEM_SVG,
    ELEM_G,
    ELEM_A,
    ELEM_DEFS,
    ELEM_USE,
    ELEM_SYMBOL,
    ELEM_SWITCH,
    ELEM_PATH,
    ELEM_RECT,
    ELEM_CIRCLE,
    ELEM_ELLIPSE,
    ELEM_LINE,
    ELEM_POLYLINE,
    ELEM_POLYGON,
    ELEM_LINEAR_GRADIENT,
    ELEM_RADIAL_GRADIENT,
    ELEM_STOP,
    ELEM_STYLE,
};

element_kind_t element_kind(const char* name)
{
    static const struct {
        const char* name;
        element_kind_t kind;
    } KINDS[] = {{"svg", ELEM_SVG}, {"g", ELEM_G}, {"a", ELEM_A}, {"defs", ELEM_DEFS}, {"use", ELEM_USE},
                 {"symbol", ELEM_SYMBOL}, {"switch", ELEM_SWITCH}, {"path", ELEM_PATH}, {"rect", ELEM_RECT},
                 {"circle", ELEM_CIRCLE}, {"ellipse", ELEM_ELLIPSE}, {"line", ELEM_LINE},
                 {"polyline", ELEM_POLYLINE}, {"polygon", ELEM_POLYGON},
                 {"linearGradient", ELEM_LINEAR_GRADIENT}, {"radialGradient", ELEM_RADIAL_GRADIENT},
                 {"stop", ELEM_STOP}, {"style", ELEM_STYLE}};
    for (const auto& entry : KINDS) {
        if (strcmp(entry.name, name) == 0) {
            return entry.kind;
        }
    }
    return ELEM_OTHER;
}

struct attribute_t {
    std::string name;
    std::string value;
    property_t property;
};

struct Element {
    element_kind_t kind;
    std::string name;  // without an "svg:" prefix
    const Element* parent;
    std::vector<attribute_t> attributes;
    std::vector<Element*> children;
    std::string text;  // the content of a style element
    // Looked up for every element and style rule, so found once: null when absent.
    const char* id = nullptr;
    const char* class_list = nullptr;
    const char* style = nullptr;

    const char* attribute(const char* attr_name) const
    {
        for (const attribute_t& attr : attributes) {
            if (attr.name == attr_name) {
                return attr.value.c_str();
            }
        }
        return nullptr;
    }
    const char* href() const
    {
        const char* value = attribute("href");
        return value ? value : attribute("xlink:href");
    }
};

// ---- Style sheets -------------------------------------------------------------------------

struct declaration_t {
    property_t property;
    std::string value;
};

// One compound selector: an optional type, an optional id and any number of classes.
struct css_rule_t {
    std::string type;
    std::string id;
    std::vector<std::string> classes;
    int specificity;
    size_t order;
    std::vector<declaration_t> declarations;
};

// Splits "name: value; name: value" into declarations; "!important" is dropped.
void parse_declarations(const char* s, size_t len, std::vector<declaration_t>* out)
{
    const char* end = s + len;
    while (s < end) {
        const char* stop = static_cast<const char*>(memchr(s, ';', static_cast<size_t>(end - s)));
        if (!stop) {
            stop = end;
        }
        const char* colon = static_cast<const char*>(memchr(s, ':', static_cast<size_t>(stop - s)));
        if (colon) {
            const char* name = s;
            size_t name_len = static_cast<size_t>(colon - s);
            const char* value = colon + 1;
            size_t value_len = static_cast<size_t>(stop - value);
            trim(name, name_len);
            trim(value, value_len);
            const char* bang = static_cast<const char*>(memchr(value, '!', value_len));
            if (bang) {
                value_len = static_cast<size_t>(bang - value);
                trim(value, value_len);
            }
            property_t property = property_of(std::string(name, name_len).c_str());
            if (property != PROP_NONE && value_len > 0) {
                out->push_back({property, std::string(value, value_len)});
            }
        }
        s = stop + 1;
    }
}

bool is_ident_char(char c)
{
    return isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// Parses one compound selector; false for anything richer (combinators, pseudo-classes,
// attribute selectors), which such a rule then does not match at all.
bool parse_selector(const char* s, size_t len, css_rule_t* rule)
{
    trim(s, len);
    const char* end = s + len;
    if (s == end) {
        return false;
    }
    int ids = 0;
    int classes = 0;
    int types = 0;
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
            rule->id = name;
            ids++;
        }
    }
    rule->specificity = ids * 10000 + classes * 100 + types;
    return true;
}

// Text with the comments removed (and the markers some authors wrap style sheets in).
std::string strip_css_comments(const std::string& text)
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
size_t skip_at_rule(const std::string& css, size_t i)
{
    while (i < css.size() && css[i] != ';' && css[i] != '{') {
        i++;
    }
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
    return i + 1;
}

void parse_style_sheet(const std::string& text, std::vector<css_rule_t>* rules)
{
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
        size_t open = css.find('{', i);
        if (open == std::string::npos) {
            break;
        }
        size_t close = css.find('}', open);
        if (close == std::string::npos) {
            close = css.size();
        }
        std::vector<declaration_t> declarations;
        parse_declarations(css.data() + open + 1, close - open - 1, &declarations);
        size_t start = i;
        while (start < open) {
            size_t comma = css.find(',', start);
            if (comma == std::string::npos || comma > open) {
                comma = open;
            }
            css_rule_t rule;
            if (parse_selector(css.data() + start, comma - start, &rule)) {
                rule.order = rules->size();
                rule.declarations = declarations;
                rules->push_back(std::move(rule));
            }
            start = comma + 1;
        }
        i = close + 1;
    }
}

bool has_class(const char* class_list, const std::string& name)
{
    const char* s = class_list;
    while (*s) {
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
    if (!rule.type.empty() && rule.type != element.name) {
        return false;
    }
    if (!rule.id.empty()) {
        const char* id = element.id;
        if (!id || rule.id != id) {
            return false;
        }
    }
    if (!rule.classes.empty()) {
        const char* class_list = element.class_list;
        if (!class_list) {
            return false;
        }
        for (const std::string& name : rule.classes) {
            if (!has_class(class_list, name)) {
                return false;
            }
        }
    }
    return true;
}

// ---- Style properties ---------------------------------------------------------------------

enum paint_kind_t { PAINT_KIND_NONE, PAINT_KIND_COLOR, PAINT_KIND_CURRENT, PAINT_KIND_URL };

struct paint_spec_t {
    paint_kind_t kind;
    unsigned int color;
    const Element* ref;              // the element of url(#id); null when it does not exist
    paint_kind_t fallback_kind;      // none, colour or current colour
    unsigned int fallback_color;
};

struct style_t {
    // Inherited properties.
    paint_spec_t fill;
    paint_spec_t stroke;
    double fill_opacity;
    double stroke_opacity;
    char fill_rule;
    double stroke_width;  // user units
    double dash[8];
    int dash_count;
    double dash_offset;
    char line_join;
    char line_cap;
    double miter_limit;
    unsigned int color;
    double font_size;
    bool visibility;
    // Not inherited: opacity multiplies along the tree, display none hides the whole subtree.
    double opacity;
    double own_opacity;
    bool display_none;
    unsigned int stop_color;
    double stop_opacity;
};

style_t initial_style()
{
    style_t style;
    style.fill = {PAINT_KIND_COLOR, make_color(0, 0, 0, 255), nullptr, PAINT_KIND_NONE, 0};
    style.stroke = {PAINT_KIND_NONE, 0, nullptr, PAINT_KIND_NONE, 0};
    style.fill_opacity = 1;
    style.stroke_opacity = 1;
    style.fill_rule = SVG_FILLRULE_NONZERO;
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
    style.stop_color = make_color(0, 0, 0, 255);
    style.stop_opacity = 1;
    return style;
}

bool parse_opacity(const char* value, double* out)
{
    const char* s = value;
    double number;
    if (!parse_number(s, &number)) {
        return false;
    }
    if (*s == '%') {
        number /= 100.0;
        s++;
    }
    skip_spaces(s);
    if (*s) {
        return false;
    }
    *out = std::min(1.0, std::max(0.0, number));
    return true;
}

// A gradient stop as the document gives it, before the opacity of the paint that uses it.
struct stop_spec_t {
    unsigned int color;
    double opacity;
    float offset;
};

// ---- Parser state -------------------------------------------------------------------------

class Parser {
public:
    Parser(const char* name, double dpi, double unit_scale)
        : m_name(name ? name : "(unnamed)"), m_dpi(dpi), m_unit_scale(unit_scale)
    {
    }
    ~Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    bool read_document(const char* text, size_t len);
    svg_image_t* build_image();

private:
    friend void XMLCALL on_start_element(void*, const XML_Char*, const XML_Char**);
    friend void XMLCALL on_end_element(void*, const XML_Char*);
    friend void XMLCALL on_character_data(void*, const XML_Char*, int);

    // Tree building.
    void start_element(const char* name, const char** attributes);
    void end_element();
    void character_data(const char* data, int len);
    void stop_reading(const char* reason);

    // Styling.
    void apply_property(style_t* style, property_t property, const char* value, const length_context_t& lengths) const;
    bool parse_paint(const char* value, paint_spec_t* paint) const;
    void parse_dash_array(style_t* style, const char* value, const length_context_t& lengths) const;
    void apply_styles(const Element& element, style_t* style) const;

    // Walking.
    void walk(const Element& element, const style_t& parent_style, const xform_t& parent_xform,
              const char* group_id);
    void walk_content(const Element& element, const style_t& style, const xform_t& xform, const char* group_id);
    void walk_children(const Element& element, const style_t& style, const xform_t& xform, const char* group_id);
    void walk_use(const Element& use, const style_t& style, const xform_t& xform, const char* group_id);
    void walk_viewport(const Element& element, const style_t& style, const xform_t& xform, const char* group_id,
                       double x, double y, double width, double height);
    bool build_geometry(const Element& element);
    void add_shape(const Element& element, const style_t& style, const xform_t& xform, const char* group_id);
    bool make_paint(const paint_spec_t& spec, double paint_opacity, const style_t& style, const xform_t& xform,
                    svg_paint_t* paint);
    bool make_gradient(const Element& gradient, double paint_opacity, const xform_t& xform, svg_paint_t* paint);
    const std::vector<stop_spec_t>* gradient_stops(const Element& gradient);
    bool read_stops(const Element& owner, std::vector<stop_spec_t>* stops);
    const Element* find_id(const char* reference) const;
    double length_attribute(const Element& element, const char* name, axis_t axis, double fallback) const;
    void fail(const char* reason);

    const char* m_name;
    double m_dpi;
    double m_unit_scale;
    XML_Parser m_xml = nullptr;
    const char* m_stop_reason = nullptr;

    std::deque<Element> m_elements;
    std::vector<Element*> m_open;
    Element* m_root = nullptr;
    std::unordered_map<std::string, const Element*> m_ids;
    std::vector<css_rule_t> m_rules;
    // Reused by every styling, which never nests.
    mutable std::vector<std::pair<property_t, const char*>> m_scratch_ordered;
    mutable std::vector<const css_rule_t*> m_scratch_matches;
    mutable std::vector<declaration_t> m_scratch_inline;
    mutable size_t m_rule_checks = 0;
    mutable bool m_rules_exhausted = false;

    length_context_t m_lengths = {0, 0, 16, 96};
    std::vector<const Element*> m_use_stack;
    size_t m_visits = 0;
    size_t m_shape_count = 0;
    size_t m_point_count = 0;
    size_t m_stop_count = 0;
    // The stops of each gradient element that a paint used, read once: many shapes may share
    // one gradient.
    std::unordered_map<const Element*, std::vector<stop_spec_t>> m_gradient_stops;
    bool m_failed = false;

    // The geometry of the current element in its own coordinates: subpaths of cubic points.
    struct subpath_t {
        std::vector<double> pts;
        bool closed;
    };
    std::vector<subpath_t> m_subpaths;
    size_t m_subpath_count = 0;

    svg_shape_t* m_first_shape = nullptr;
    svg_shape_t* m_last_shape = nullptr;

public:
    // ---- Geometry builder, used by the path data reader ----
    void begin_geometry();
    void move_to(double x, double y);
    void line_to(double x, double y);
    void cubic_to(double x1, double y1, double x2, double y2, double x3, double y3);
    void close_path();
    bool current_point(double* x, double* y) const;
    void arc_to(double rx, double ry, double angle, bool large_arc, bool sweep, double x, double y);

private:
    subpath_t* open_subpath();
    bool m_has_open = false;
};

void free_paint(svg_paint_t* paint)
{
    if (paint->gradient) {
        free(paint->gradient->stops);
        free(paint->gradient);
        paint->gradient = nullptr;
    }
}

void free_shapes(svg_shape_t* shape)
{
    while (shape) {
        svg_shape_t* next = shape->next;
        svg_path_t* path = shape->paths;
        while (path) {
            svg_path_t* next_path = path->next;
            free(path->pts);
            free(path);
            path = next_path;
        }
        free_paint(&shape->fill);
        free_paint(&shape->stroke);
        free(shape);
        shape = next;
    }
}

Parser::~Parser()
{
    free_shapes(m_first_shape);
    if (m_xml) {
        XML_ParserFree(m_xml);
    }
}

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

void Parser::stop_reading(const char* reason)
{
    if (!m_stop_reason) {
        m_stop_reason = reason;
        XML_StopParser(m_xml, XML_FALSE);
    }
}

void Parser::start_element(const char* name, const char** attributes)
{
    if (m_stop_reason) {
        return;
    }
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
    m_elements.emplace_back();
    Element* element = &m_elements.back();
    element->kind = element_kind(name);
    element->name = name;
    element->parent = m_open.empty() ? nullptr : m_open.back();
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
    if (m_open.empty()) {
        m_root = element;
    } else {
        m_open.back()->children.push_back(element);
    }
    m_open.push_back(element);
}

void Parser::end_element()
{
    if (m_stop_reason || m_open.empty()) {
        return;
    }
    Element* element = m_open.back();
    m_open.pop_back();
    if (element->kind == ELEM_STYLE) {
        const char* type = element->attribute("type");
        if (!type || strcmp(type, "text/css") == 0 || !*type) {
            parse_style_sheet(element->text, &m_rules);
        }
        element->text.clear();
    }
}

void Parser::character_data(const char* data, int len)
{
    if (!m_stop_reason && !m_open.empty() && m_open.back()->kind == ELEM_STYLE) {
        m_open.back()->text.append(data, static_cast<size_t>(len));
    }
}

bool Parser::read_document(const char* text, size_t len)
{
    char encoding_message[64];
    const char* problem = text_encoding_problem(text, len, encoding_message, sizeof encoding_message);
    if (problem) {
        fail(problem);
        return false;
    }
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
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(m_xml, MAX_ENTITY_AMPLIFICATION);
    XML_SetBillionLaughsAttackProtectionActivationThreshold(m_xml, ENTITY_CHECK_THRESHOLD);
    bool ok = XML_Parse(m_xml, text, static_cast<int>(len), XML_TRUE) == XML_STATUS_OK;
    if (!ok || !m_root) {
        const char* message = m_stop_reason ? m_stop_reason
                              : !ok          ? XML_ErrorString(XML_GetErrorCode(m_xml))
                                             : "no root element";
        log(LOG_ERROR, "SVG %s: line %lu, column %lu: %s", m_name,
            static_cast<unsigned long>(XML_GetCurrentLineNumber(m_xml)),
            static_cast<unsigned long>(XML_GetCurrentColumnNumber(m_xml)), message);
        m_failed = true;
        return false;
    }
    return true;
}

// ---- Styling ------------------------------------------------------------------------------

const Element* Parser::find_id(const char* reference) const
{
    if (!reference || reference[0] != '#') {
        return nullptr;
    }
    auto found = m_ids.find(reference + 1);
    return found == m_ids.end() ? nullptr : found->second;
}

// none, currentColor, a colour, or url(#id) with an optional fallback.
bool Parser::parse_paint(const char* value, paint_spec_t* paint) const
{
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
        paint_spec_t result = {PAINT_KIND_URL, 0, find_id(std::string(ref, ref_len).c_str()), PAINT_KIND_NONE, 0};
        const char* rest = close + 1;
        size_t rest_len = static_cast<size_t>(s + len - rest);
        trim(rest, rest_len);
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
    if (!parse_color(s, len, &color)) {
        return false;
    }
    *paint = {PAINT_KIND_COLOR, color, nullptr, PAINT_KIND_NONE, 0};
    return true;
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
    while (*s && count < 16) {
        length_t length;
        if (!parse_length_at(s, &length)) {
            return;  // a malformed list leaves the inherited value
        }
        double dash = to_user_units(length, AXIS_DIAGONAL, lengths);
        if (dash < 0) {
            return;
        }
        dashes[count++] = dash;
        total += dash;
        skip_separator(s);
    }
    // An odd list repeats once to become even; dashes that all vanish mean a solid line.
    int final_count = count % 2 ? 2 * count : count;
    if (total <= 0 || final_count > 8) {
        style->dash_count = 0;
        return;
    }
    for (int i = 0; i < final_count; i++) {
        style->dash[i] = dashes[i % count];
    }
    style->dash_count = final_count;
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
        parse_opacity(value, &style->own_opacity);
    } else if (property == PROP_FILL_RULE) {
        if (strcmp(value, "evenodd") == 0) {
            style->fill_rule = SVG_FILLRULE_EVENODD;
        } else if (strcmp(value, "nonzero") == 0) {
            style->fill_rule = SVG_FILLRULE_NONZERO;
        }
    } else if (property == PROP_STROKE_WIDTH) {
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
        if (parse_number(s, &number) && number >= 1) {
            style->miter_limit = number;
        }
    } else if (property == PROP_DISPLAY) {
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
            parent.viewport_width = parent.viewport_height = style->font_size;  // % of the parent's size
            double size = length.unit == UNIT_PERCENT ? length.value / 100.0 * style->font_size
                                                      : to_user_units(length, AXIS_X, parent);
            if (size > 0) {
                style->font_size = size;
            }
        }
    } else if (property == PROP_STOP_COLOR) {
        if (strcmp(value, "currentColor") == 0) {
            style->stop_color = style->color;
        } else {
            parse_color(value, strlen(value), &style->stop_color);
        }
    } else if (property == PROP_STOP_OPACITY) {
        parse_opacity(value, &style->stop_opacity);
    }
}

// The cascade: presentation attributes, then style sheet rules by specificity and order,
// then the style attribute. Font sizes go first, so that em lengths see this element's size.
void Parser::apply_styles(const Element& element, style_t* style) const
{
    // Property and value of each declaration, in cascade order.
    std::vector<std::pair<property_t, const char*>>& ordered = m_scratch_ordered;
    ordered.clear();
    for (const attribute_t& attr : element.attributes) {
        if (attr.property != PROP_NONE) {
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
        std::stable_sort(matches.begin(), matches.end(), [](const css_rule_t* x, const css_rule_t* y) {
            return x->specificity != y->specificity ? x->specificity < y->specificity : x->order < y->order;
        });
        for (const css_rule_t* rule : matches) {
            for (const declaration_t& declaration : rule->declarations) {
                ordered.emplace_back(declaration.property, declaration.value.c_str());
            }
        }
    }
    std::vector<declaration_t>& inline_declarations = m_scratch_inline;
    inline_declarations.clear();
    if (const char* inline_style = element.style) {
        parse_declarations(inline_style, strlen(inline_style), &inline_declarations);
    }
    for (const declaration_t& declaration : inline_declarations) {
        ordered.emplace_back(declaration.property, declaration.value.c_str());
    }
    length_context_t lengths = m_lengths;
    lengths.font_size = style->font_size;
    for (const auto& declaration : ordered) {
        if (declaration.first == PROP_FONT_SIZE) {
            apply_property(style, declaration.first, declaration.second, lengths);
        }
    }
    lengths.font_size = style->font_size;
    for (const auto& declaration : ordered) {
        if (declaration.first != PROP_FONT_SIZE) {
            apply_property(style, declaration.first, declaration.second, lengths);
        }
    }
}

// ---- Transforms ---------------------------------------------------------------------------

// A transform list such as "translate(10 20) rotate(45, 5, 5)"; false when malformed.
bool parse_transform(const char* text, xform_t* out)
{
    xform_t result = IDENTITY;
    const char* s = text;
    for (;;) {
        skip_spaces(s);
        while (*s == ',') {
            s++;
            skip_spaces(s);
        }
        if (!*s) {
            break;
        }
        const char* name = s;
        while (isalpha(static_cast<unsigned char>(*s))) {
            s++;
        }
        size_t name_len = static_cast<size_t>(s - name);
        skip_spaces(s);
        if (*s != '(') {
            return false;
        }
        s++;
        double args[6];
        int count = 0;
        skip_spaces(s);
        while (*s != ')') {
            if (count == 6 || !parse_number(s, &args[count])) {
                return false;
            }
            count++;
            skip_separator(s);
        }
        s++;
        xform_t step;
        if (equals_nocase(name, name_len, "matrix") && count == 6) {
            step = {args[0], args[1], args[2], args[3], args[4], args[5]};
        } else if (equals_nocase(name, name_len, "translate") && (count == 1 || count == 2)) {
            step = translation(args[0], count == 2 ? args[1] : 0);
        } else if (equals_nocase(name, name_len, "scale") && (count == 1 || count == 2)) {
            step = scaling(args[0], count == 2 ? args[1] : args[0]);
        } else if (equals_nocase(name, name_len, "rotate") && (count == 1 || count == 3)) {
            double angle = args[0] * PI / 180.0;
            xform_t rotation = {std::cos(angle), std::sin(angle), -std::sin(angle), std::cos(angle), 0, 0};
            step = count == 3 ? multiply(translation(args[1], args[2]),
                                         multiply(rotation, translation(-args[1], -args[2])))
                              : rotation;
        } else if (equals_nocase(name, name_len, "skewX") && count == 1) {
            step = {1, 0, std::tan(args[0] * PI / 180.0), 1, 0, 0};
        } else if (equals_nocase(name, name_len, "skewY") && count == 1) {
            step = {1, std::tan(args[0] * PI / 180.0), 0, 1, 0, 0};
        } else {
            return false;
        }
        result = multiply(result, step);
    }
    *out = result;
    return true;
}

// The transform that fits a viewBox into a viewport of `width` x `height` after
// preserveAspectRatio; false when there is no usable viewBox.
bool viewbox_transform(const Element& element, double width, double height, xform_t* out)
{
    const char* view_box = element.attribute("viewBox");
    if (!view_box) {
        return false;
    }
    double box[4];
    const char* s = view_box;
    skip_spaces(s);
    for (double& value : box) {
        if (!parse_number(s, &value)) {
            return false;
        }
        skip_separator(s);
    }
    if (box[2] <= 0 || box[3] <= 0) {
        return false;
    }
    double scale_x = width / box[2];
    double scale_y = height / box[3];
    const char* aspect = element.attribute("preserveAspectRatio");
    std::string align = "xMidYMid";
    bool slice = false;
    if (aspect) {
        const char* a = aspect;
        skip_spaces(a);
        if (strncmp(a, "defer", 5) == 0) {
            a += 5;
            skip_spaces(a);
        }
        const char* start = a;
        while (*a && !is_space(*a)) {
            a++;
        }
        align.assign(start, static_cast<size_t>(a - start));
        skip_spaces(a);
        slice = strncmp(a, "slice", 5) == 0;
    }
    if (align == "none") {
        *out = multiply(scaling(scale_x, scale_y), translation(-box[0], -box[1]));
        return true;
    }
    double scale = slice ? std::max(scale_x, scale_y) : std::min(scale_x, scale_y);
    double extra_x = width - box[2] * scale;
    double extra_y = height - box[3] * scale;
    double shift_x = align.find("xMid") != std::string::npos ? extra_x / 2
                     : align.find("xMax") != std::string::npos ? extra_x
                                                               : 0;
    double shift_y = align.find("YMid") != std::string::npos ? extra_y / 2
                     : align.find("YMax") != std::string::npos ? extra_y
                                                               : 0;
    *out = multiply(translation(shift_x, shift_y), multiply(scaling(scale, scale), translation(-box[0], -box[1])));
    return true;
}

// ---- Geometry -----------------------------------------------------------------------------

void Parser::begin_geometry()
{
    m_subpath_count = 0;
    m_has_open = false;
}

Parser::subpath_t* Parser::open_subpath()
{
    return m_has_open ? &m_subpaths[m_subpath_count - 1] : nullptr;
}

void Parser::move_to(double x, double y)
{
    if (m_subpath_count == m_subpaths.size()) {
        m_subpaths.emplace_back();
    }
    subpath_t& subpath = m_subpaths[m_subpath_count++];
    subpath.pts.clear();
    subpath.pts.push_back(x);
    subpath.pts.push_back(y);
    subpath.closed = false;
    m_has_open = true;
}

bool Parser::current_point(double* x, double* y) const
{
    if (m_subpath_count == 0) {
        return false;
    }
    const std::vector<double>& pts = m_subpaths[m_subpath_count - 1].pts;
    *x = pts[pts.size() - 2];
    *y = pts[pts.size() - 1];
    return true;
}

void Parser::cubic_to(double x1, double y1, double x2, double y2, double x3, double y3)
{
    if (!m_has_open) {
        // Drawing on after a close starts a new subpath at the closed one's start.
        double x, y;
        if (!current_point(&x, &y)) {
            return;
        }
        const std::vector<double>& closed = m_subpaths[m_subpath_count - 1].pts;
        move_to(closed[0], closed[1]);
    }
    std::vector<double>& pts = open_subpath()->pts;
    pts.insert(pts.end(), {x1, y1, x2, y2, x3, y3});
}

void Parser::line_to(double x, double y)
{
    double x0, y0;
    if (!m_has_open && m_subpath_count > 0) {
        const std::vector<double>& closed = m_subpaths[m_subpath_count - 1].pts;
        x0 = closed[0];
        y0 = closed[1];
    } else if (!current_point(&x0, &y0)) {
        return;
    }
    cubic_to(x0 + (x - x0) / 3.0, y0 + (y - y0) / 3.0, x0 + 2.0 * (x - x0) / 3.0, y0 + 2.0 * (y - y0) / 3.0, x, y);
}

void Parser::close_path()
{
    subpath_t* subpath = open_subpath();
    if (!subpath) {
        return;
    }
    std::vector<double>& pts = subpath->pts;
    size_t n = pts.size();
    if (pts[n - 2] != pts[0] || pts[n - 1] != pts[1]) {
        line_to(pts[0], pts[1]);
    }
    subpath->closed = true;
    m_has_open = false;
}

// Adds the unit-circle arc from angle `start` through `sweep` (at most a quarter turn), mapped
// by the ellipse's centre, radii and rotation; the cubic touches the arc at both ends and in
// its middle.
void add_arc_segment(Parser* parser, double cx, double cy, double rx, double ry, double cos_phi, double sin_phi,
                     double start, double sweep, double end_x, double end_y)
{
    double k = 4.0 / 3.0 * std::tan(sweep / 4.0);
    double end = start + sweep;
    double c0 = std::cos(start), s0 = std::sin(start);
    double c1 = std::cos(end), s1 = std::sin(end);
    double unit[3][2] = {{c0 - k * s0, s0 + k * c0}, {c1 + k * s1, s1 - k * c1}, {c1, s1}};
    double out[3][2];
    for (int i = 0; i < 3; i++) {
        double ux = rx * unit[i][0];
        double uy = ry * unit[i][1];
        out[i][0] = cx + cos_phi * ux - sin_phi * uy;
        out[i][1] = cy + sin_phi * ux + cos_phi * uy;
    }
    parser->cubic_to(out[0][0], out[0][1], out[1][0], out[1][1], end_x, end_y);
}

double vector_angle(double ux, double uy, double vx, double vy)
{
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
}

// An elliptical arc from the current point, converted from its end points to its centre
// form, radii too small to reach the end point scaled up until they do.
void Parser::arc_to(double rx, double ry, double angle, bool large_arc, bool sweep, double x2, double y2)
{
    double x1, y1;
    if (!current_point(&x1, &y1)) {
        return;
    }
    if (m_has_open == false && m_subpath_count > 0) {
        const std::vector<double>& closed = m_subpaths[m_subpath_count - 1].pts;
        x1 = closed[0];
        y1 = closed[1];
    }
    if (x1 == x2 && y1 == y2) {
        return;
    }
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    if (rx == 0 || ry == 0) {
        line_to(x2, y2);
        return;
    }
    double phi = std::fmod(angle, 360.0) * PI / 180.0;
    double cos_phi = std::cos(phi), sin_phi = std::sin(phi);
    double dx = (x1 - x2) / 2, dy = (y1 - y2) / 2;
    double x1p = cos_phi * dx + sin_phi * dy;
    double y1p = -sin_phi * dx + cos_phi * dy;
    double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    double numerator = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
    double denominator = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
    double coefficient = denominator > 0 ? std::sqrt(std::max(0.0, numerator) / denominator) : 0;
    if (large_arc == sweep) {
        coefficient = -coefficient;
    }
    double cxp = coefficient * rx * y1p / ry;
    double cyp = -coefficient * ry * x1p / rx;
    double cx = cos_phi * cxp - sin_phi * cyp + (x1 + x2) / 2;
    double cy = sin_phi * cxp + cos_phi * cyp + (y1 + y2) / 2;
    double ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry;
    double vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
    double start = vector_angle(1, 0, ux, uy);
    double delta = vector_angle(ux, uy, vx, vy);
    if (!sweep && delta > 0) {
        delta -= 2 * PI;
    } else if (sweep && delta < 0) {
        delta += 2 * PI;
    }
    if (!std::isfinite(delta) || !std::isfinite(cx) || !std::isfinite(cy)) {
        line_to(x2, y2);
        return;
    }
    int segments = std::max(1, static_cast<int>(std::ceil(std::fabs(delta) / (PI / 2) - 1e-9)));
    double step = delta / segments;
    for (int i = 0; i < segments; i++) {
        double a = start + i * step;
        double end_x, end_y;
        if (i == segments - 1) {
            end_x = x2;
            end_y = y2;
        } else {
            double ex = rx * std::cos(a + step), ey = ry * std::sin(a + step);
            end_x = cx + cos_phi * ex - sin_phi * ey;
            end_y = cy + sin_phi * ex + cos_phi * ey;
        }
        add_arc_segment(this, cx, cy, rx, ry, cos_phi, sin_phi, a, step, end_x, end_y);
    }
}

// A full ellipse as four quarter arcs, starting at its rightmost point.
void add_ellipse(Parser* parser, double cx, double cy, double rx, double ry)
{
    parser->move_to(cx + rx, cy);
    for (int i = 0; i < 4; i++) {
        double a = i * PI / 2;
        double end = a + PI / 2;
        add_arc_segment(parser, cx, cy, rx, ry, 1, 0, a, PI / 2, cx + rx * std::cos(end), cy + ry * std::sin(end));
    }
    parser->close_path();
}

// ---- Path data ----------------------------------------------------------------------------

bool parse_flag(const char*& s, bool* flag)
{
    skip_spaces(s);
    if (*s != '0' && *s != '1') {
        return false;
    }
    *flag = *s == '1';
    s++;
    skip_separator(s);
    return true;
}

// Path commands are ASCII letters: these stay clear of the locale-aware character classes.
bool is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char upper_case(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

int argument_count(char command)
{
    switch (upper_case(command)) {
    case 'M':
    case 'L':
    case 'T':
        return 2;
    case 'H':
    case 'V':
        return 1;
    case 'C':
        return 6;
    case 'S':
    case 'Q':
        return 4;
    case 'A':
        return 7;
    default:
        return 0;
    }
}

// Reads the arguments of one command; arcs have flags at 3 and 4.
bool read_arguments(const char*& s, char command, double* args)
{
    int count = argument_count(command);
    bool arc = upper_case(command) == 'A';
    for (int i = 0; i < count; i++) {
        if (arc && (i == 3 || i == 4)) {
            bool flag;
            if (!parse_flag(s, &flag)) {
                return false;
            }
            args[i] = flag ? 1 : 0;
            continue;
        }
        skip_spaces(s);
        if (!parse_number(s, &args[i])) {
            return false;
        }
        skip_separator(s);
    }
    return true;
}

// Path data: every command, absolute and relative. An error ends the path at the last
// complete command.
void parse_path_data(Parser* parser, const char* d)
{
    const char* s = d;
    char command = 0;
    double x = 0, y = 0;          // current point
    double start_x = 0, start_y = 0;
    double ctrl_x = 0, ctrl_y = 0;  // last control point, for the smooth forms
    char previous = 0;
    for (;;) {
        skip_spaces(s);
        if (!*s) {
            break;
        }
        if (is_ascii_letter(*s)) {
            command = *s++;
            if (argument_count(command) == 0 && upper_case(command) != 'Z') {
                break;  // not a command
            }
        } else if (!command || command == 'Z' || command == 'z') {
            break;  // numbers without a command
        }
        if (!previous && command != 'M' && command != 'm') {
            break;  // path data starts with a move
        }
        if (command == 'Z' || command == 'z') {
            parser->close_path();
            x = start_x;
            y = start_y;
            previous = 'Z';
            skip_separator(s);
            continue;
        }
        double args[7];
        if (!read_arguments(s, command, args)) {
            break;
        }
        bool relative = command >= 'a';
        double base_x = relative ? x : 0, base_y = relative ? y : 0;
        char upper = upper_case(command);
        switch (upper) {
        case 'M':
            x = base_x + args[0];
            y = base_y + args[1];
            parser->move_to(x, y);
            start_x = x;
            start_y = y;
            command = relative ? 'l' : 'L';  // further pairs are lines
            break;
        case 'L':
            x = base_x + args[0];
            y = base_y + args[1];
            parser->line_to(x, y);
            break;
        case 'H':
            x = base_x + args[0];
            parser->line_to(x, y);
            break;
        case 'V':
            y = base_y + args[0];
            parser->line_to(x, y);
            break;
        case 'C':
            ctrl_x = base_x + args[2];
            ctrl_y = base_y + args[3];
            parser->cubic_to(base_x + args[0], base_y + args[1], ctrl_x, ctrl_y, base_x + args[4], base_y + args[5]);
            x = base_x + args[4];
            y = base_y + args[5];
            break;
        case 'S': {
            bool smooth = previous == 'C' || previous == 'S';
            double x1 = smooth ? 2 * x - ctrl_x : x, y1 = smooth ? 2 * y - ctrl_y : y;
            ctrl_x = base_x + args[0];
            ctrl_y = base_y + args[1];
            parser->cubic_to(x1, y1, ctrl_x, ctrl_y, base_x + args[2], base_y + args[3]);
            x = base_x + args[2];
            y = base_y + args[3];
            break;
        }
        case 'Q':
        case 'T': {
            double qx, qy, end_x, end_y;
            if (upper == 'Q') {
                qx = base_x + args[0];
                qy = base_y + args[1];
                end_x = base_x + args[2];
                end_y = base_y + args[3];
            } else {
                bool smooth = previous == 'Q' || previous == 'T';
                qx = smooth ? 2 * x - ctrl_x : x;
                qy = smooth ? 2 * y - ctrl_y : y;
                end_x = base_x + args[0];
                end_y = base_y + args[1];
            }
            // The cubic with control points two thirds of the way to the quadratic's one.
            parser->cubic_to(x + 2.0 / 3.0 * (qx - x), y + 2.0 / 3.0 * (qy - y), end_x + 2.0 / 3.0 * (qx - end_x),
                             end_y + 2.0 / 3.0 * (qy - end_y), end_x, end_y);
            ctrl_x = qx;
            ctrl_y = qy;
            x = end_x;
            y = end_y;
            break;
        }
        case 'A':
            parser->arc_to(args[0], args[1], args[2], args[3] != 0, args[4] != 0, base_x + args[5], base_y + args[6]);
            x = base_x + args[5];
            y = base_y + args[6];
            break;
        }
        previous = upper;
    }
}

// Reads "x,y x,y ..." of polyline and polygon; an odd last number is dropped.
void parse_points(Parser* parser, const char* text, bool close)
{
    const char* s = text;
    bool first = true;
    for (;;) {
        skip_spaces(s);
        double x, y;
        if (!parse_number(s, &x)) {
            break;
        }
        skip_separator(s);
        if (!parse_number(s, &y)) {
            break;
        }
        skip_separator(s);
        if (first) {
            parser->move_to(x, y);
            first = false;
        } else {
            parser->line_to(x, y);
        }
    }
    if (close && !first) {
        parser->close_path();
    }
}

// ---- Bounds -------------------------------------------------------------------------------

// Widens [min, max] by the extremes of one coordinate of a cubic (not its control points).
void cubic_extent(double p0, double p1, double p2, double p3, double* min, double* max)
{
    double low = std::min(p0, p3), high = std::max(p0, p3);
    *min = std::min(*min, low);
    *max = std::max(*max, high);
    if (p1 >= low && p1 <= high && p2 >= low && p2 <= high) {
        return;  // the curve stays within its control points' hull: the ends are the extremes
    }
    // B'(t)/3 = a t^2 + b t + c
    double d0 = p1 - p0, d1 = p2 - p1, d2 = p3 - p2;
    double a = d0 - 2 * d1 + d2;
    double b = 2 * (d1 - d0);
    double c = d0;
    double roots[2];
    int count = 0;
    if (std::fabs(a) < 1e-12) {
        if (std::fabs(b) > 1e-12) {
            roots[count++] = -c / b;
        }
    } else {
        double discriminant = b * b - 4 * a * c;
        if (discriminant >= 0) {
            double root = std::sqrt(discriminant);
            roots[count++] = (-b + root) / (2 * a);
            roots[count++] = (-b - root) / (2 * a);
        }
    }
    for (int i = 0; i < count; i++) {
        double t = roots[i];
        if (t > 0 && t < 1) {
            double u = 1 - t;
            double value = u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
            *min = std::min(*min, value);
            *max = std::max(*max, value);
        }
    }
}

// Exact bounds of a point array of a start point and cubic segments.
template <typename T>
void curve_bounds(const T* pts, int npts, double bounds[4])
{
    bounds[0] = bounds[2] = pts[0];
    bounds[1] = bounds[3] = pts[1];
    for (int i = 0; i + 3 < npts; i += 3) {
        const T* p = pts + 2 * i;
        cubic_extent(p[0], p[2], p[4], p[6], &bounds[0], &bounds[2]);
        cubic_extent(p[1], p[3], p[5], p[7], &bounds[1], &bounds[3]);
    }
}

// ---- Shapes -------------------------------------------------------------------------------

double Parser::length_attribute(const Element& element, const char* name, axis_t axis, double fallback) const
{
    length_t length;
    if (!parse_length(element.attribute(name), &length)) {
        return fallback;
    }
    return to_user_units(length, axis, m_lengths);
}

// The geometry of a basic shape or path into the builder; false when it has none.
bool Parser::build_geometry(const Element& element)
{
    begin_geometry();
    switch (element.kind) {
    case ELEM_PATH: {
        const char* d = element.attribute("d");
        if (d) {
            parse_path_data(this, d);
        }
        break;
    }
    case ELEM_RECT: {
        double x = length_attribute(element, "x", AXIS_X, 0);
        double y = length_attribute(element, "y", AXIS_Y, 0);
        double w = length_attribute(element, "width", AXIS_X, 0);
        double h = length_attribute(element, "height", AXIS_Y, 0);
        if (!(w > 0 && h > 0)) {
            return false;
        }
        double rx = length_attribute(element, "rx", AXIS_X, -1);
        double ry = length_attribute(element, "ry", AXIS_Y, -1);
        if (rx < 0) {
            rx = ry;
        }
        if (ry < 0) {
            ry = rx;
        }
        rx = std::min(std::max(rx, 0.0), w / 2);
        ry = std::min(std::max(ry, 0.0), h / 2);
        if (rx > 0 && ry > 0) {
            move_to(x + rx, y);
            if (w > 2 * rx) {
                line_to(x + w - rx, y);
            }
            arc_to(rx, ry, 0, false, true, x + w, y + ry);
            if (h > 2 * ry) {
                line_to(x + w, y + h - ry);
            }
            arc_to(rx, ry, 0, false, true, x + w - rx, y + h);
            if (w > 2 * rx) {
                line_to(x + rx, y + h);
            }
            arc_to(rx, ry, 0, false, true, x, y + h - ry);
            if (h > 2 * ry) {
                line_to(x, y + ry);
            }
            arc_to(rx, ry, 0, false, true, x + rx, y);
        } else {
            move_to(x, y);
            line_to(x + w, y);
            line_to(x + w, y + h);
            line_to(x, y + h);
        }
        close_path();
        break;
    }
    case ELEM_CIRCLE: {
        double r = length_attribute(element, "r", AXIS_DIAGONAL, 0);
        if (!(r > 0)) {
            return false;
        }
        add_ellipse(this, length_attribute(element, "cx", AXIS_X, 0), length_attribute(element, "cy", AXIS_Y, 0), r,
                    r);
        break;
    }
    case ELEM_ELLIPSE: {
        double rx = length_attribute(element, "rx", AXIS_X, 0);
        double ry = length_attribute(element, "ry", AXIS_Y, 0);
        if (!(rx > 0 && ry > 0)) {
            return false;
        }
        add_ellipse(this, length_attribute(element, "cx", AXIS_X, 0), length_attribute(element, "cy", AXIS_Y, 0),
                    rx, ry);
        break;
    }
    case ELEM_LINE:
        move_to(length_attribute(element, "x1", AXIS_X, 0), length_attribute(element, "y1", AXIS_Y, 0));
        line_to(length_attribute(element, "x2", AXIS_X, 0), length_attribute(element, "y2", AXIS_Y, 0));
        break;
    case ELEM_POLYLINE:
    case ELEM_POLYGON: {
        const char* points = element.attribute("points");
        if (points) {
            parse_points(this, points, element.kind == ELEM_POLYGON);
        }
        break;
    }
    default:
        return false;
    }
    for (size_t i = 0; i < m_subpath_count; i++) {
        if (m_subpaths[i].pts.size() >= 8) {
            return true;
        }
    }
    return false;
}

bool fits_float(double value)
{
    return std::fabs(value) <= FLT_MAX;  // false for NaN too
}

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
const char* Parser_gradient_attribute(const Element& gradient, const char* name,
                                      const std::unordered_map<std::string, const Element*>& ids)
{
    const Element* current = &gradient;
    for (int i = 0; current && i < MAX_HREF_CHAIN; i++) {
        const char* value = current->attribute(name);
        if (value) {
            return value;
        }
        const char* href = current->href();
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
double gradient_coordinate(const char* value, double fallback, bool bounding_box, axis_t axis,
                           const length_context_t& lengths)
{
    length_t length;
    if (!parse_length(value, &length)) {
        return fallback;
    }
    if (bounding_box) {
        return length.unit == UNIT_PERCENT ? length.value / 100.0 : length.value;
    }
    return to_user_units(length, axis, lengths);
}

// The stop children of `owner`, offsets clamped into 0..1 and never decreasing; false (and
// the document fails) beyond MAX_GRADIENT_STOPS.
bool Parser::read_stops(const Element& owner, std::vector<stop_spec_t>* stops)
{
    for (const Element* child : owner.children) {
        if (child->kind != ELEM_STOP) {
            continue;
        }
        if (stops->size() == MAX_GRADIENT_STOPS) {
            fail("a gradient has more than 256 stops");
            return false;
        }
        style_t stop_style = initial_style();
        apply_styles(*child, &stop_style);
        double offset = 0;
        length_t length;
        if (parse_length(child->attribute("offset"), &length)) {
            offset = length.unit == UNIT_PERCENT ? length.value / 100.0 : length.value;
        }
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
    auto known = m_gradient_stops.find(&gradient);
    if (known != m_gradient_stops.end()) {
        return &known->second;
    }
    const Element* stop_owner = nullptr;
    const Element* current = &gradient;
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
    if (stop_owner && !read_stops(*stop_owner, &stops)) {
        return nullptr;
    }
    return &m_gradient_stops.emplace(&gradient, std::move(stops)).first->second;
}

bool Parser::make_gradient(const Element& gradient, double paint_opacity, const xform_t& xform, svg_paint_t* paint)
{
    const std::vector<stop_spec_t>* specs = gradient_stops(gradient);
    if (!specs) {
        return false;
    }
    std::vector<svg_gradient_stop_t> stops;
    stops.reserve(specs->size());
    for (const stop_spec_t& spec : *specs) {
        stops.push_back({with_alpha(spec.color, spec.opacity * paint_opacity), spec.offset});
    }
    if (stops.empty()) {
        paint->type = SVG_PAINT_NONE;
        return true;
    }
    paint->color = stops.front().color;
    if (stops.size() == 1) {
        paint->type = SVG_PAINT_COLOR;
        return true;
    }

    auto attribute = [&](const char* name) { return Parser_gradient_attribute(gradient, name, m_ids); };
    const char* units = attribute("gradientUnits");
    bool bounding_box = !units || strcmp(units, "userSpaceOnUse") != 0;
    xform_t gradient_xform = IDENTITY;
    const char* transform = attribute("gradientTransform");
    if (transform) {
        parse_transform(transform, &gradient_xform);
    }
    const char* spread_text = attribute("spreadMethod");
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
        double x2 = gradient_coordinate(attribute("x2"), bounding_box ? 1 : m_lengths.viewport_width, bounding_box,
                                        AXIS_X, m_lengths);
        double y2 = gradient_coordinate(attribute("y2"), 0, bounding_box, AXIS_Y, m_lengths);
        double dx = x2 - x1, dy = y2 - y1;
        // Unit y runs along the vector; unit x along a perpendicular of the same length, so
        // the stripes stay square to the vector in the gradient's coordinates.
        unit_to_gradient = {dy, -dx, dx, dy, x1, y1};
        degenerate = dx == 0 && dy == 0;
    } else {
        double half_x = bounding_box ? 0.5 : m_lengths.viewport_width / 2;
        double half_y = bounding_box ? 0.5 : m_lengths.viewport_height / 2;
        double cx = gradient_coordinate(attribute("cx"), half_x, bounding_box, AXIS_X, m_lengths);
        double cy = gradient_coordinate(attribute("cy"), half_y, bounding_box, AXIS_Y, m_lengths);
        length_context_t diagonal = m_lengths;
        double r = gradient_coordinate(attribute("r"), bounding_box ? 0.5 : to_user_units({50, UNIT_PERCENT}, AXIS_DIAGONAL, diagonal),
                                       bounding_box, AXIS_DIAGONAL, m_lengths);
        double focus_x = gradient_coordinate(attribute("fx"), cx, bounding_box, AXIS_X, m_lengths);
        double focus_y = gradient_coordinate(attribute("fy"), cy, bounding_box, AXIS_Y, m_lengths);
        unit_to_gradient = {r, 0, 0, r, cx, cy};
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
    xform_t box = IDENTITY;
    if (bounding_box) {
        // The object's box, in its own coordinates before any transform.
        double bounds[4] = {0, 0, 0, 0};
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
        double width = bounds[2] - bounds[0], height = bounds[3] - bounds[1];
        if (!(width > 0 && height > 0)) {
            paint->type = SVG_PAINT_NONE;  // a box without area gives the gradient nothing to fill
            return true;
        }
        box = {width, 0, 0, height, bounds[0], bounds[1]};
    }
    xform_t unit_to_user = multiply(xform, multiply(box, multiply(gradient_xform, unit_to_gradient)));
    xform_t user_to_unit;
    if (!invert(unit_to_user, &user_to_unit) || !fits_float(user_to_unit.a) || !fits_float(user_to_unit.b) ||
        !fits_float(user_to_unit.c) || !fits_float(user_to_unit.d) || !fits_float(user_to_unit.e) ||
        !fits_float(user_to_unit.f)) {
        paint->type = SVG_PAINT_COLOR;
        paint->color = stops.back().color;
        return true;
    }
    if (m_stop_count + stops.size() > MAX_STOPS) {
        fail("more than 1000000 gradient stops in all");
        return false;
    }
    m_stop_count += stops.size();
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
    paint->type = SVG_PAINT_NONE;
    paint->color = 0;
    paint->gradient = nullptr;
    paint_kind_t kind = spec.kind;
    unsigned int color = spec.color;
    if (kind == PAINT_KIND_URL) {
        const Element* ref = spec.ref;
        if (ref && (ref->kind == ELEM_LINEAR_GRADIENT || ref->kind == ELEM_RADIAL_GRADIENT)) {
            if (!make_gradient(*ref, paint_opacity, xform, paint)) {
                return false;
            }
            if (paint->gradient && spec.fallback_kind != PAINT_KIND_NONE) {
                unsigned int fallback = spec.fallback_kind == PAINT_KIND_CURRENT ? style.color : spec.fallback_color;
                paint->color = with_alpha(fallback, paint_opacity);
            }
            return true;
        }
        kind = spec.fallback_kind;
        color = spec.fallback_color;
    }
    if (kind == PAINT_KIND_CURRENT) {
        kind = PAINT_KIND_COLOR;
        color = style.color;
    }
    if (kind == PAINT_KIND_COLOR) {
        paint->type = SVG_PAINT_COLOR;
        paint->color = with_alpha(color, paint_opacity);
    }
    return true;
}

void Parser::add_shape(const Element& element, const style_t& style, const xform_t& xform, const char* group_id)
{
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
        if (pts.size() >= 8) {
            points += pts.size() / 2;
        }
    }
    if (points == 0) {
        return;
    }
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
    if (!id || !*id) {
        id = group_id ? group_id : "";
    }
    snprintf(shape->id, sizeof shape->id, "%s", id);
    if (!make_paint(style.fill, style.fill_opacity, style, xform, &shape->fill) ||
        !make_paint(style.stroke, style.stroke_opacity, style, xform, &shape->stroke)) {
        fail("out of memory");
        return;
    }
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
    shape->flags = style.visibility && !style.display_none ? SVG_FLAGS_VISIBLE : 0;

    svg_path_t** tail = &shape->paths;
    bool first = true;
    for (size_t i = 0; i < m_subpath_count; i++) {
        const subpath_t& subpath = m_subpaths[i];
        if (subpath.pts.size() < 8) {
            continue;  // a lone move draws nothing
        }
        int npts = static_cast<int>(subpath.pts.size() / 2);
        svg_path_t* path = static_cast<svg_path_t*>(calloc(1, sizeof(svg_path_t)));
        float* pts = static_cast<float*>(malloc(sizeof(float) * 2 * static_cast<size_t>(npts)));
        if (!path || !pts) {
            free(path);
            free(pts);
            fail("out of memory");
            return;
        }
        for (int p = 0; p < npts; p++) {
            double x = subpath.pts[2 * p], y = subpath.pts[2 * p + 1];
            pts[2 * p] = static_cast<float>(xform.a * x + xform.c * y + xform.e);
            pts[2 * p + 1] = static_cast<float>(xform.b * x + xform.d * y + xform.f);
        }
        path->pts = pts;
        path->npts = npts;
        path->closed = subpath.closed ? 1 : 0;
        double bounds[4];
        curve_bounds(pts, npts, bounds);
        for (int k = 0; k < 4; k++) {
            path->bounds[k] = static_cast<float>(bounds[k]);
        }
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
}

// ---- Walking the tree ---------------------------------------------------------------------

void Parser::walk_children(const Element& element, const style_t& style, const xform_t& xform, const char* group_id)
{
    for (const Element* child : element.children) {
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
    length_context_t saved = m_lengths;
    xform_t inner = multiply(xform, translation(x, y));
    xform_t fit;
    if (viewbox_transform(element, width, height, &fit)) {
        inner = multiply(inner, fit);
        const char* view_box = element.attribute("viewBox");
        double box[4] = {0, 0, width, height};
        const char* s = view_box;
        for (double& value : box) {
            skip_spaces(s);
            parse_number(s, &value);
            skip_separator(s);
        }
        m_lengths.viewport_width = box[2];
        m_lengths.viewport_height = box[3];
    } else {
        m_lengths.viewport_width = width;
        m_lengths.viewport_height = height;
    }
    walk_children(element, style, inner, group_id);
    m_lengths = saved;
}

void Parser::walk_use(const Element& use, const style_t& style, const xform_t& xform, const char* group_id)
{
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
    double x = length_attribute(use, "x", AXIS_X, 0);
    double y = length_attribute(use, "y", AXIS_Y, 0);
    xform_t placed = multiply(xform, translation(x, y));
    m_use_stack.push_back(&use);
    m_use_stack.push_back(target);
    if (target->kind == ELEM_SYMBOL) {
        style_t symbol_style = style;
        apply_styles(*target, &symbol_style);
        symbol_style.opacity *= symbol_style.own_opacity;
        symbol_style.own_opacity = 1;
        const char* target_id = target->id;
        double width = length_attribute(use, "width", AXIS_X, m_lengths.viewport_width);
        double height = length_attribute(use, "height", AXIS_Y, m_lengths.viewport_height);
        if (width > 0 && height > 0) {
            walk_viewport(*target, symbol_style, placed, target_id && *target_id ? target_id : group_id, 0, 0, width,
                          height);
        }
    } else {
        walk(*target, style, placed, group_id);
    }
    m_use_stack.pop_back();
    m_use_stack.pop_back();
}

bool is_group_like(element_kind_t kind)
{
    return kind == ELEM_G || kind == ELEM_A || kind == ELEM_SWITCH || kind == ELEM_USE || kind == ELEM_SVG;
}

bool is_shape(element_kind_t kind)
{
    return kind == ELEM_PATH || kind == ELEM_RECT || kind == ELEM_CIRCLE || kind == ELEM_ELLIPSE ||
           kind == ELEM_LINE || kind == ELEM_POLYLINE || kind == ELEM_POLYGON;
}

void Parser::walk(const Element& element, const style_t& parent_style, const xform_t& parent_xform,
                  const char* group_id)
{
    if (!is_group_like(element.kind) && !is_shape(element.kind)) {
        return;  // definitions, unknown elements and their children draw nothing here
    }
    if (++m_visits > MAX_VISITS) {
        fail("too many elements to draw");
        return;
    }

    style_t style = parent_style;
    style.own_opacity = 1;
    apply_styles(element, &style);
    if (m_rules_exhausted) {
        return;  // reported once the walk ends
    }
    style.opacity = parent_style.opacity * style.own_opacity;
    style.own_opacity = 1;
    xform_t xform = parent_xform;
    const char* transform = element.attribute("transform");
    xform_t local;
    if (transform && parse_transform(transform, &local)) {
        xform = multiply(parent_xform, local);
    }
    // Lengths in em and ex of this element and its children use its font size.
    double saved_font_size = m_lengths.font_size;
    m_lengths.font_size = style.font_size;
    walk_content(element, style, xform, group_id);
    m_lengths.font_size = saved_font_size;
}

void Parser::walk_content(const Element& element, const style_t& style, const xform_t& xform, const char* group_id)
{
    if (is_shape(element.kind)) {
        add_shape(element, style, xform, group_id);
        return;
    }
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
    const Element& root = *m_root;
    m_lengths = {0, 0, 16, m_dpi};
    // The viewport: width and height when given in absolute units, else the viewBox's size.
    double box[4] = {0, 0, 0, 0};
    bool has_box = false;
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
    m_lengths.viewport_width = has_box ? box[2] : 100;
    m_lengths.viewport_height = has_box ? box[3] : 100;
    // Percentages without a viewBox have nothing to refer to: such a size counts as not given.
    bool width_given = parse_length(root.attribute("width"), &length) && length.value > 0 &&
                       (has_box || length.unit != UNIT_PERCENT);
    double width = width_given ? to_user_units(length, AXIS_X, m_lengths) : (has_box ? box[2] : 0);
    bool height_given = parse_length(root.attribute("height"), &length) && length.value > 0 &&
                        (has_box || length.unit != UNIT_PERCENT);
    double height = height_given ? to_user_units(length, AXIS_Y, m_lengths) : (has_box ? box[3] : 0);
    if (has_box && width_given != height_given) {
        // One size given: the other follows the viewBox's aspect.
        if (width_given) {
            height = width * box[3] / box[2];
        } else {
            width = height * box[2] / box[3];
        }
    }
    xform_t root_xform = scaling(m_unit_scale, m_unit_scale);
    xform_t fit;
    if (has_box && width > 0 && height > 0 && viewbox_transform(root, width, height, &fit)) {
        root_xform = multiply(root_xform, fit);
    }
    if (!has_box) {
        m_lengths.viewport_width = width > 0 ? width : 100;
        m_lengths.viewport_height = height > 0 ? height : 100;
    }

    style_t style = initial_style();
    apply_styles(root, &style);
    style.opacity = style.own_opacity;
    style.own_opacity = 1;
    xform_t root_local;
    const char* transform = root.attribute("transform");
    if (transform && parse_transform(transform, &root_local)) {
        root_xform = multiply(root_xform, root_local);
    }
    walk_children(root, style, root_xform, nullptr);
    if (m_rules_exhausted) {
        fail("too many style rules for the number of elements");
    }
    if (m_failed) {
        return nullptr;
    }
    svg_image_t* image = static_cast<svg_image_t*>(calloc(1, sizeof(svg_image_t)));
    if (!image) {
        fail("out of memory");
        return nullptr;
    }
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
    image->shapes = m_first_shape;
    m_first_shape = m_last_shape = nullptr;
    return image;
}

// How many pixels one of the units asked for is.
double pixels_per_unit(const char* units, double dpi)
{
    if (!units || strcmp(units, "px") == 0) {
        return 1;
    }
    length_t one = {1, UNIT_PX};
    static const struct {
        const char* name;
        unit_t unit;
    } UNITS[] = {{"pt", UNIT_PT}, {"pc", UNIT_PC}, {"mm", UNIT_MM}, {"cm", UNIT_CM}, {"in", UNIT_IN}};
    for (const auto& entry : UNITS) {
        if (strcmp(units, entry.name) == 0) {
            one.unit = entry.unit;
        }
    }
    length_context_t context = {0, 0, 16, dpi};
    return to_user_units(one, AXIS_X, context);
}

} // namespace

svg_image_t* svg_parse_bytes(const char* data, size_t size, const char* units, float dpi, const char* name)
{
    if (!data && size > 0) {
        log(LOG_ERROR, "SVG %s: no text", name ? name : "(unnamed)");
        return nullptr;
    }
    double resolution = dpi > 0 && std::isfinite(dpi) ? dpi : 96.0;
    Parser parser(name, resolution, 1.0 / pixels_per_unit(units, resolution));
    if (!parser.read_document(size > 0 ? data : "", size)) {
        return nullptr;
    }
    return parser.build_image();
}

svg_image_t* svg_parse(const char* text, const char* units, float dpi, const char* name)
{
    if (!text) {
        log(LOG_ERROR, "SVG %s: no text", name ? name : "(unnamed)");
        return nullptr;
    }
    return svg_parse_bytes(text, strlen(text), units, dpi, name);
}

void svg_delete(svg_image_t* image)
{
    if (!image) {
        return;
    }
    free_shapes(image->shapes);
    free(image);
}
