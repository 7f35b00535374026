// The values SVG attributes are written in: numbers, lengths with their units, affine
// transforms and transform lists, and the viewBox fit of preserveAspectRatio.
#include "platform/SVGParserInternal.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace svg_parser {

// The transform that applies `n` first and then `m`.
xform_t multiply(const xform_t& m, const xform_t& n)
{
    // Points are column vectors with x' = a*x + c*y + e and y' = b*x + d*y + f;
    // multiply(translation(10, 0), scaling(2, 2)) sends (1, 0) to (2, 0) and then to (12, 0).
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
    // A determinant that is not finite or below 1e-30 in size means no inverse, and `out` is left
    // unchanged.
    if (!std::isfinite(det) || std::fabs(det) < 1e-30) {
        return false;
    }
    double inv = 1.0 / det;
    out->a = m.d * inv;
    out->b = -m.b * inv;
    out->c = -m.c * inv;
    out->d = m.a * inv;
    // For translation(10, 20) the determinant is 1, and e and f come out as -10 and -20.
    out->e = (m.c * m.f - m.d * m.e) * inv;
    out->f = (m.b * m.e - m.a * m.f) * inv;
    return true;
}

// Stroke widths and dashes scale with the geometric mean of the transform's two scales.
double mean_scale(const xform_t& m)
{
    // scaling(4, 1) gives 2; fabs makes a mirrored transform count like an unmirrored one.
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
    // At most one comma is skipped, so in "1,,2" the next number read fails at the second comma.
    if (*s == ',') {
        s++;
        skip_spaces(s);
    }
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// `a` need not end in a terminator; the lengths are compared first, so "Scale" matches "scale" but
// "scales" does not.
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

// Powers up to 1e22 are exact doubles; larger ones go through pow and may round.
static double power_of_ten(int exponent)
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
            // `kept` counts only digits from the first non-zero one on, so leading zeros use none
            // of the 19 places: "0.000123" gives mantissa 123 with exponent -6.
            kept += mantissa != 0;
        } else {
            // An integer digit past the 19th is dropped but still multiplies the value by ten.
            exponent++;
        }
    }
    bool any_digit = p != digits;
    // A point is taken only next to a digit: "5." reads as 5 and consumes the point, ".5" reads,
    // and "." alone is no number.
    if (*p == '.' && (any_digit || is_digit(p[1]))) {
        p++;
        const char* fraction = p;
        // Fraction digits past the 19th are consumed and dropped without changing the exponent.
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
            // The exponent stops growing after it reaches 10000, so an endless run of digits
            // cannot overflow the int; the result then becomes infinite or zero.
            if (value < 10000) {
                value = value * 10 + (*p - '0');
            }
        }
        exponent += exponent_negative ? -value : value;
    }
    double value = static_cast<double>(mantissa);
    // A zero mantissa skips the scaling, so "0e400" gives 0 rather than NaN from zero times
    // infinity.
    if (mantissa != 0 && exponent != 0) {
        value = exponent < 0 ? value / power_of_ten(-exponent) : value * power_of_ten(exponent);
    }
    *out = negative ? -value : value;
    s = p;
    return true;
}

// ---- Lengths --------------------------------------------------------------------------

// Reads a number with an optional unit and moves `s` past both.
bool parse_length_at(const char*& s, length_t* out)
{
    const char* p = s;
    double value;
    if (!parse_number(p, &value)) {
        return false;
    }
    // Units are matched by case-sensitive prefix in table order, so "10PX" yields a unitless 10
    // with `s` left at "PX".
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
    // Anything after the length fails it: "10 px" reads 10, finds no unit at the space, and stops
    // at "px".
    return *s == '\0';
}

double to_user_units(const length_t& length, axis_t axis, const length_context_t& context)
{
    switch (length.unit) {
    case UNIT_NONE:
    case UNIT_PX:
        return length.value;
    case UNIT_PT:
        // At 96 dpi, 12pt is 12 * 96 / 72 = 16 user units.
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
        // One ex is taken as half the font size.
        return length.value * context.font_size * 0.5;
    case UNIT_PERCENT: {
        // A percentage on neither axis uses the diagonal reference sqrt((w² + h²) / 2): a 300 x
        // 400 viewport gives about 353.55.
        double reference = axis == AXIS_X   ? context.viewport_width
                           : axis == AXIS_Y ? context.viewport_height
                                            : std::sqrt((context.viewport_width * context.viewport_width +
                                                         context.viewport_height * context.viewport_height) /
                                                        2.0);
        return length.value / 100.0 * reference;
    }
    }
    // Reached only for a unit value outside the enum, which is then treated as user units.
    return length.value;
}

// ---- Transforms ---------------------------------------------------------------------------

// A transform list such as "translate(10 20) rotate(45, 5, 5)"; false when malformed.
bool parse_transform(const char* text, xform_t* out)
{
    // Commas and spaces may separate items, and an empty list gives the identity.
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
        // A name is letters only; when it is missing its length is 0, which matches no name below,
        // so the list fails.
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
            // A seventh argument fails the whole list, and so does any token that is not a number.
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
            // A single scale factor scales both axes.
            step = scaling(args[0], count == 2 ? args[1] : args[0]);
        } else if (equals_nocase(name, name_len, "rotate") && (count == 1 || count == 3)) {
            double angle = args[0] * PI / 180.0;
            xform_t rotation = {std::cos(angle), std::sin(angle), -std::sin(angle), std::cos(angle), 0, 0};
            // Rotation about (cx, cy) moves the centre to the origin, rotates, and moves it back.
            step = count == 3 ? multiply(translation(args[1], args[2]),
                                         multiply(rotation, translation(-args[1], -args[2])))
                              : rotation;
        } else if (equals_nocase(name, name_len, "skewX") && count == 1) {
            step = {1, 0, std::tan(args[0] * PI / 180.0), 1, 0, 0};
        } else if (equals_nocase(name, name_len, "skewY") && count == 1) {
            step = {1, std::tan(args[0] * PI / 180.0), 0, 1, 0, 0};
        } else {
            // A known name with the wrong argument count fails too, for instance rotate with two
            // arguments.
            return false;
        }
        // Each step goes on the right, so the first listed transform is outermost: "translate(10)
        // scale(2)" maps x = 1 to 12.
        result = multiply(result, step);
    }
    *out = result;
    // `out` is written only when the whole list parsed.
    return true;
}

// The transform that fits a viewBox into a viewport of `width` x `height` after
// preserveAspectRatio; false when there is no usable viewBox.
xform_t fit_box(const char* aspect, const double box[4], double width, double height)
{
    // Width and height of the box must be non-zero; parse_view_box only accepts positive ones.
    double scale_x = width / box[2];
    double scale_y = height / box[3];
    std::string align = "xMidYMid";
    bool slice = false;
    if (aspect) {
        const char* a = aspect;
        skip_spaces(a);
        // A leading "defer" is skipped and has no other effect.
        if (strncmp(a, "defer", 5) == 0) {
            a += 5;
            skip_spaces(a);
        }
        const char* start = a;
        while (*a && !is_space(*a)) {
            a++;
        }
        // The alignment is the next word; an unknown word shifts by 0 on both axes but still
        // scales uniformly.
        align.assign(start, static_cast<size_t>(a - start));
        skip_spaces(a);
        slice = strncmp(a, "slice", 5) == 0;
    }
    // "none" stretches each axis on its own, so the aspect ratio is not kept.
    if (align == "none") {
        return multiply(scaling(scale_x, scale_y), translation(-box[0], -box[1]));
    }
    // Meet takes the smaller scale and slice the larger: a 100 x 50 box in 200 x 200 gets 2 with
    // meet and 4 with slice.
    double scale = slice ? std::max(scale_x, scale_y) : std::min(scale_x, scale_y);
    double extra_x = width - box[2] * scale;
    // With meet that box leaves extra_y = 100, which xMidYMid halves into a shift of 50; with
    // slice extra_x is -200 and the shift is -100, centring the overflow.
    double extra_y = height - box[3] * scale;
    double shift_x = align.find("xMid") != std::string::npos ? extra_x / 2
                     : align.find("xMax") != std::string::npos ? extra_x
                                                               : 0;
    double shift_y = align.find("YMid") != std::string::npos ? extra_y / 2
                     : align.find("YMax") != std::string::npos ? extra_y
                                                               : 0;
    return multiply(translation(shift_x, shift_y), multiply(scaling(scale, scale), translation(-box[0], -box[1])));
}

bool parse_view_box(const char* text, double box[4])
{
    if (!text) {
        return false;
    }
    const char* s = text;
    skip_spaces(s);
    for (int i = 0; i < 4; i++) {
        if (!parse_number(s, &box[i])) {
            return false;
        }
        skip_separator(s);
    }
    // A missing attribute, fewer than four numbers, or a zero or negative width or height gives no
    // box.
    return box[2] > 0 && box[3] > 0;
}

bool viewbox_transform(const Element& element, double width, double height, xform_t* out)
{
    double box[4];
    // Without a usable viewBox `out` is left unchanged and the caller keeps its own transform.
    if (!parse_view_box(element.attribute("viewBox"), box)) {
        return false;
    }
    *out = fit_box(element.attribute("preserveAspectRatio"), box, width, height);
    return true;
}

} // namespace svg_parser
