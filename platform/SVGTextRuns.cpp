// SVG text elements into text records: the text and tspan children in document order become
// runs of one style each, with their positions, fonts, anchors and paints, and the spaces
// collapsed the way xml:space says.
#include "platform/SVGParserInternal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace svg_parser {

// make_run falls back to this family when the style holds no family index, that is when
// font_family is below zero.
static const char* const DEFAULT_FONT_FAMILY = "Times New Roman";

// The first length of a list attribute such as x="10 20 30"; false when there is none.
static bool first_length(const Element& element, const char* name, axis_t axis, const length_context_t& lengths,
                         double* out)
{
    // A missing attribute and a value that does not start with a length both count as absent, so
    // the caller keeps what it had.
    const char* value = element.attribute(name);
    if (!value) {
        return false;
    }
    const char* s = value;
    skip_spaces(s);
    length_t length;
    // Only the first entry is read: for x="10 20 30" parsing stops after 10 and the rest is
    // ignored, so a whole run gets one position, not one per character.
    if (!parse_length_at(s, &length)) {
        return false;
    }
    *out = to_user_units(length, axis, lengths);
    // A value that converts to infinity or NaN also counts as absent, even though `out` has
    // already been written.
    return std::isfinite(*out);
}

// Default spacing drops newlines, turns tabs into spaces and keeps one space of a row (a row
// may run across runs: `last_space` carries it); preserved spacing only turns newlines and
// tabs into spaces.
static void append_spaced(const std::string& raw, bool preserve, bool* last_space, std::string* out)
{
    for (char c : raw) {
        // In default spacing a newline vanishes without counting as a space, so "a\n  b" becomes
        // "a b": the first space after the dropped newline is kept and the second collapses into
        // it.
        if (c == '\n' || c == '\r') {
            if (!preserve) {
                continue;
            }
            c = ' ';
        }
        if (c == '\t') {
            c = ' ';
        }
        // Only spaces collapse, and `last_space` is shared with the caller, so a space ending one
        // text node and a space starting the next leave a single space.
        if (c == ' ' && !preserve) {
            if (*last_space) {
                continue;
            }
            *last_space = true;
        } else {
            *last_space = false;
        }
        out->push_back(c);
    }
}

// x and y replace any pending absolute position, while dx and dy add up: a text with dx="5"
// holding a tspan with dx="3" before any text gives the first run a dx of 8.
static void read_position(const Element& element, const length_context_t& lengths, run_spec_t* pending)
{
    double value;
    if (first_length(element, "x", AXIS_X, lengths, &value)) {
        pending->has_x = true;
        pending->x = value;
    }
    if (first_length(element, "y", AXIS_Y, lengths, &value)) {
        pending->has_y = true;
        pending->y = value;
    }
    if (first_length(element, "dx", AXIS_X, lengths, &value)) {
        pending->dx += value;
    }
    if (first_length(element, "dy", AXIS_Y, lengths, &value)) {
        pending->dy += value;
    }
}

// No attribute inherits the parent's mode; any value other than exactly "preserve" switches back
// to default spacing.
static bool preserves_space(const Element& element, bool inherited)
{
    const char* space = element.attribute("xml:space");
    if (!space) {
        return inherited;
    }
    return strcmp(space, "preserve") == 0;
}

// Each text node becomes one run that takes the pending position; tspans only change the style and
// the pending position for what they contain, so nesting never produces a run by itself.
void Parser::collect_runs(const Element& element, const style_t& style, bool preserve, std::vector<run_spec_t>* runs,
                          bool* last_space, run_spec_t* pending) const
{
    for (const Element* child : element.children) {
        if (child->kind == ELEM_TEXT_NODE) {
            run_spec_t run = *pending;
            run.style = style;
            append_spaced(child->text, preserve, last_space, &run.text);
            // A node that collapses to nothing is dropped unless it carries a position, which must
            // still reach the runs that follow.
            if (run.text.empty() && !run.has_x && !run.has_y && run.dx == 0 && run.dy == 0) {
                continue;
            }
            runs->push_back(std::move(run));
            *pending = run_spec_t();
        } else if (child->kind == ELEM_TSPAN) {
            style_t span_style = style;
            // own_opacity is reset before apply_styles so it reads only the tspan's own opacity
            // rather than the parent's.
            span_style.own_opacity = 1;
            apply_styles(*child, &span_style);
            if (span_style.display_none) {
                continue;
            }
            // Opacity multiplies down the nesting: a text at 0.5 holding a tspan at 0.4 gives the
            // span's runs 0.2.
            span_style.opacity = style.opacity * span_style.own_opacity;
            span_style.own_opacity = 1;
            // The tspan's em and ex lengths resolve against its own font size, not the parent's.
            length_context_t lengths = m_lengths;
            lengths.font_size = span_style.font_size;
            read_position(*child, lengths, pending);
            // runs, last_space and pending pass through the recursion, so spacing and positions
            // carry across span boundaries in document order.
            collect_runs(*child, span_style, preserves_space(*child, preserve), runs, last_space, pending);
        }
    }
}

// The family list without quotes and the style words Pango reads after it, ending in a comma
// so that no family is taken for a style word: "DejaVu Sans,sans-serif, Bold Italic".
static std::string pango_font(const std::string& families, int weight, char font_style)
{
    // Quotes are removed: "'DejaVu Sans', serif" with weight 700 and italic becomes "DejaVu Sans,
    // serif, Bold Italic".
    std::string out;
    for (char c : families) {
        if (c != '\'' && c != '"') {
            out.push_back(c);
        }
    }
    out += ",";
    static const char* const WEIGHTS[] = {"Thin", "Ultra-Light", "Light", "", "Medium", "Semi-Bold", "Bold",
                                          "Ultra-Bold", "Heavy"};
    // Each hundred steps the index: 400 gives index 3, the empty entry, so nothing is added; 700
    // gives Bold; 50 is clamped to Thin and 1000 to Heavy.
    int index = std::min(8, std::max(0, weight / 100 - 1));
    if (*WEIGHTS[index]) {
        out += std::string(" ") + WEIGHTS[index];
    }
    // font_style 1 means italic and 2 oblique; any other value adds no style word.
    if (font_style == 1) {
        out += " Italic";
    } else if (font_style == 2) {
        out += " Oblique";
    }
    return out;
}

// Text paints are colours: a gradient or pattern reference falls back to its fallback colour.
static paint_spec_t colour_only(const paint_spec_t& spec)
{
    // Colours and other non-reference paints pass through unchanged.
    if (spec.kind != PAINT_KIND_URL) {
        return spec;
    }
    paint_spec_t fallback = spec;
    fallback.kind = spec.fallback_kind;
    fallback.color = spec.fallback_color;
    // The reference is cleared so the copy no longer points at the gradient or pattern.
    fallback.ref = nullptr;
    return fallback;
}

// Cuts the text to at most MAX_RUN_BYTES, at the start of a UTF-8 character.
static size_t run_length(const std::string& text)
{
    size_t length = text.size();
    if (length <= MAX_RUN_BYTES) {
        return length;
    }
    length = MAX_RUN_BYTES;
    // text[length] is the first byte left out; it exists because the text is longer than
    // MAX_RUN_BYTES. While that byte is a UTF-8 continuation byte (10xxxxxx), the cut moves back,
    // so a three-byte character starting one byte before the limit is left out entirely.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
        length--;
    }
    return length;
}

bool Parser::make_run(const run_spec_t& spec, const xform_t& xform, svg_text_run_t* run)
{
    const style_t& style = spec.style;
    run->length = run_length(spec.text);
    // Both allocations are made before either is checked; add_text counts the run before this
    // call, so free_texts still releases whichever one succeeded.
    run->text = static_cast<char*>(malloc(run->length + 1));
    std::string families = style.font_family >= 0 ? m_strings[static_cast<size_t>(style.font_family)]
                                                   : std::string(DEFAULT_FONT_FAMILY);
    run->font = strdup(pango_font(families, style.font_weight, style.font_style).c_str());
    if (!run->text || !run->font) {
        return false;
    }
    memcpy(run->text, spec.text.data(), run->length);
    run->text[run->length] = '\0';
    run->has_x = spec.has_x;
    run->has_y = spec.has_y;
    run->x = static_cast<float>(spec.x);
    run->y = static_cast<float>(spec.y);
    run->dx = static_cast<float>(spec.dx);
    run->dy = static_cast<float>(spec.dy);
    run->font_size = static_cast<float>(style.font_size);
    // An oversized font is recorded on the parser, and the run keeps its text at size 0.
    if (style.font_size > MAX_FONT_SIZE) {
        m_font_too_large = true;
        run->font_size = 0;  // not drawn
    }
    run->anchor = style.text_anchor;
    run->stroke_width = static_cast<float>(style.stroke_width);
    run->opacity = static_cast<float>(style.opacity);
    // The run's flag follows visibility only; display is settled on the whole text in add_text.
    run->flags = style.visibility ? SVG_FLAGS_VISIBLE : 0;
    // Gradient and pattern fills and strokes on text become their fallback colours before
    // make_paint sees them.
    return make_paint(colour_only(style.fill), style.fill_opacity, style, xform, &run->fill) &&
           make_paint(colour_only(style.stroke), style.stroke_opacity, style, xform, &run->stroke);
}

void free_texts(svg_text_t* text)
{
    // The next pointer is read before the node is freed.
    while (text) {
        svg_text_t* next = text->next;
        for (int i = 0; i < text->nruns; i++) {
            svg_text_run_t& run = text->runs[i];
            free(run.text);
            free(run.font);
            free_paint(&run.fill);
            free_paint(&run.stroke);
        }
        free(text->runs);
        free(text->label);
        free(text);
        text = next;
    }
}

void Parser::add_text(const Element& element, const style_t& style, const xform_t& xform, const char* group_id)
{
    // Past MAX_TEXTS the parse fails instead of dropping the text quietly.
    if (m_text_count >= MAX_TEXTS) {
        fail("too many texts");
        return;
    }
    std::vector<run_spec_t> specs;
    run_spec_t pending;
    read_position(element, m_lengths, &pending);
    // Starting as if a space had just been written makes leading spaces collapse away.
    bool last_space = true;  // leading spaces go
    // The text element itself starts from default spacing unless it says "preserve".
    bool preserve = preserves_space(element, false);
    collect_runs(element, style, preserve, &specs, &last_space, &pending);
    if (!preserve) {
        // Trailing spaces go too.
        for (auto run = specs.rbegin(); run != specs.rend(); ++run) {
            while (!run->text.empty() && run->text.back() == ' ') {
                run->text.pop_back();
            }
            if (!run->text.empty()) {
                break;
            }
        }
        // Runs that trimming or collapsing left empty are removed unless they carry a position.
        specs.erase(std::remove_if(specs.begin(), specs.end(),
                                   [](const run_spec_t& run) {
                                       return run.text.empty() && !run.has_x && !run.has_y && run.dx == 0 &&
                                              run.dy == 0;
                                   }),
                    specs.end());
    }
    svg_text_t* text = static_cast<svg_text_t*>(calloc(1, sizeof(svg_text_t)));
    if (!text) {
        fail("out of memory");
        return;
    }
    // The text is linked in before its runs are built, so an out-of-memory failure below still
    // leaves it reachable for free_texts.
    if (m_last_text) {
        m_last_text->next = text;
    } else {
        m_first_text = text;
    }
    m_last_text = text;
    m_text_count++;
    // An empty id counts as none and falls back to the group's id, then to an empty string.
    const char* id = element.id && *element.id ? element.id : (group_id ? group_id : "");
    // snprintf truncates an id longer than the fixed field and always ends it with a terminator.
    snprintf(text->id, sizeof text->id, "%s", id);
    text->label = copy_attribute(element, "inkscape:label");
    text->group = m_current_group;
    text->order = m_order++;
    const double matrix[6] = {xform.a, xform.b, xform.c, xform.d, xform.e, xform.f};
    for (int i = 0; i < 6; i++) {
        text->xform[i] = static_cast<float>(matrix[i]);
    }
    // A text with display none or visibility off gets no visible flag at all.
    text->flags = (style.display_none || !style.visibility ? 0 : SVG_FLAGS_VISIBLE) | (m_full ? SVG_FLAGS_FULL : 0);
    // At least one run, so that a script can give an empty text its words.
    size_t count = std::max<size_t>(specs.size(), 1);
    if (specs.empty()) {
        // The placeholder run has empty text, no position and the text element's own style.
        specs.emplace_back();
        specs.back().style = style;
    }
    text->runs = static_cast<svg_text_run_t*>(calloc(count, sizeof(svg_text_run_t)));
    if (!text->runs) {
        fail("out of memory");
        return;
    }
    for (size_t i = 0; i < count; i++) {
        // nruns grows before make_run, so a run that fails halfway is still freed by free_texts.
        text->nruns++;
        if (!make_run(specs[i], xform, &text->runs[i])) {
            fail("out of memory");
            return;
        }
    }
}

} // namespace svg_parser
