// A paragraph of laid-out text: the checks that bound Pango's work, and the layout itself.
#include "platform/TextLayout.h"

#include "platform/JsonLua.h"
#include "platform/TextFonts.h"

#include <cmath>
#include <utility>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The "px" suffix makes this size absolute, so the default does not depend on RESOLUTION: layouts
// start at 16 pixels whatever the context's resolution.
const char* const DEFAULT_FONT = "Sans 16px";
// Set on every layout's context in create(), so a size given without a unit is in points and
// scales by 96/72: a 12-point font is 16 pixels.
const double RESOLUTION = 96; // points per inch are 72: a point is 4/3 of a pixel
const double POINT_PIXELS = RESOLUTION / 72;

// Lengths have been checked against TextLayout::MAX_LENGTH, far inside Pango's int units.
int to_units(double length)
{
    // PANGO_SCALE is 1024 units per user unit: 1.5 becomes 1536, and -2.5 becomes -2560. Even
    // MAX_LENGTH gives 1,024,000,000 units, below INT_MAX.
    return static_cast<int>(std::lround(length * PANGO_SCALE));
}

double from_units(int units)
{
    // The inverse of to_units: 1536 units give 1.5.
    return static_cast<double>(units) / PANGO_SCALE;
}

// A size in Pango units as pixels, as the layout's context sees it (96 per inch).
double size_pixels(int size, bool absolute)
{
    // Pango keeps absolute sizes in pixel units and others in point units: 16384 absolute gives 16
    // px, and 12288 in points gives 12 × 4/3 = 16 px.
    return from_units(size) * (absolute ? 1 : POINT_PIXELS);
}

// A context on a tiny image surface, with no transformation and cairo's default font options,
// as a window's context has them: layouts are made for it, so that their measures before the
// first drawing on a window are those of the drawing. Kept until the process ends.
cairo_t* reference_context()
{
    // Made on the first call and never destroyed; the surface is released at once because the
    // cairo context holds its own reference to its target.
    static cairo_t* cr = nullptr;
    if (!cr) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        cr = cairo_create(surface);
        cairo_surface_destroy(surface);
    }
    return cr;
}

// ---- Checks -------------------------------------------------------------------------------

bool check_length(size_t length, char* message)
{
    // Byte length, not characters: 65536 bytes pass, 65537 are refused.
    if (length > TextLayout::MAX_TEXT_BYTES) {
        snprintf(message, TextLayout::MESSAGE_SIZE, "text too long: %zu bytes (at most %zu)", length,
                 TextLayout::MAX_TEXT_BYTES);
        return false;
    }
    return true;
}

bool check_utf8(const pango_library_t& pango, const char* text, size_t length, char* message)
{
    const char* end = nullptr;
    // With an explicit length, GLib also refuses a zero byte inside it; `end` points at the first
    // bad byte. For "a\xff" that is offset 1, reported as byte 2.
    if (!pango.g_utf8_validate(text, static_cast<gssize>(length), &end)) {
        snprintf(message, TextLayout::MESSAGE_SIZE, "text is not valid UTF-8 at byte %zu",
                 static_cast<size_t>(end - text) + 1);
        return false;
    }
    return true;
}

// Shaping a cluster costs the square of its marks: a long run of them is refused. The text
// is valid UTF-8.
bool check_combining_marks(const pango_library_t& pango, const char* text, size_t length, char* message)
{
    int run = 0;
    size_t run_start = 0;
    // The step comes from the lead byte alone; this is sound only because the text passed
    // check_utf8 first.
    for (size_t i = 0; i < length; i += static_cast<size_t>(utf8_codepoint_byte_count(text[i]))) {
        // Class 0 is a starter (a base character), which ends any run of marks.
        if (pango.g_unichar_combining_class(pango.g_utf8_get_char(text + i)) == 0) {
            run = 0;
            continue;
        }
        // The post-increment records where the run began only at its first mark, for the message.
        if (run++ == 0) {
            run_start = i;
        }
        // With a bound of 64, a run of 64 marks passes and the 65th fails; the message names the
        // first mark of the run, counted from 1.
        if (run > TextLayout::MAX_COMBINING_MARKS) {
            snprintf(message, TextLayout::MESSAGE_SIZE, "text has more than %d combining marks in a row at byte %zu",
                     TextLayout::MAX_COMBINING_MARKS, run_start + 1);
            return false;
        }
    }
    return true;
}

bool check_font_size(const PangoFontDescription* description, const pango_library_t& pango, const char* what,
                     char* message)
{
    // A description without a size, such as "Sans Bold", keeps the size already in effect, so
    // there is nothing to bound.
    if (!(pango.pango_font_description_get_set_fields(description) & PANGO_FONT_MASK_SIZE)) {
        return true;
    }
    // "Serif 9000" is in points: 9000 × 4/3 = 12000 px, which is refused, while "Serif 9000px"
    // passes.
    double pixels = size_pixels(pango.pango_font_description_get_size(description),
                                pango.pango_font_description_get_size_is_absolute(description));
    if (pixels > TextLayout::MAX_FONT_PIXELS) {
        snprintf(message, TextLayout::MESSAGE_SIZE, "%s size must be at most %g px", what,
                 TextLayout::MAX_FONT_PIXELS);
        return false;
    }
    return true;
}

// Each new family costs fontconfig a sort of every installed font; sizes are bounded so that
// glyphs stay within what FreeType renders.
class MarkupFontCheck {
public:
    // Holds a reference to the library table, which must outlive the check; a new check starts
    // with no families counted.
    explicit MarkupFontCheck(const pango_library_t& pango) : m_pango(pango) {}

    bool check(const PangoAttribute* attribute, char* message)
    {
        // Only attributes that pick a family or a size are bounded; any other attribute passes.
        switch (attribute->klass->type) {
        case PANGO_ATTR_FAMILY:
            return add_family(reinterpret_cast<const PangoAttrString*>(attribute)->value, message);
        case PANGO_ATTR_SIZE:
        case PANGO_ATTR_ABSOLUTE_SIZE: {
            const PangoAttrSize* size = reinterpret_cast<const PangoAttrSize*>(attribute);
            // One branch serves both size attributes, since the `absolute` field tells points from
            // pixels.
            return check_pixels(size_pixels(size->size, size->absolute), message);
        }
        case PANGO_ATTR_FONT_DESC: {
            const PangoFontDescription* description = reinterpret_cast<const PangoAttrFontDesc*>(attribute)->desc;
            const char* family = m_pango.pango_font_description_get_family(description);
            // A description may carry no family. The && skips the size check once the family check
            // fails, so the message keeps the first reason.
            return (!family || add_family(family, message)) &&
                   check_font_size(description, m_pango, "invalid markup: font", message);
        }
        default:
            return true;
        }
    }

private:
    bool add_family(const char* family, char* message)
    {
        // A linear search is enough: the list never grows past MAX_MARKUP_FAMILIES + 1 entries.
        for (const std::string& known : m_families) {
            if (known == family) {
                return true;
            }
        }
        // Stored before the bound is tested, so the 33rd distinct name fails. Repeated names are
        // not counted, but the comparison is exact: "Sans" and "sans" count as two.
        m_families.emplace_back(family);
        if (static_cast<int>(m_families.size()) > TextLayout::MAX_MARKUP_FAMILIES) {
            snprintf(message, TextLayout::MESSAGE_SIZE, "invalid markup: more than %d font families",
                     TextLayout::MAX_MARKUP_FAMILIES);
            return false;
        }
        return true;
    }

    bool check_pixels(double pixels, char* message)
    {
        // The same bound as check_font_size, with a message that names the markup.
        if (pixels > TextLayout::MAX_FONT_PIXELS) {
            snprintf(message, TextLayout::MESSAGE_SIZE, "invalid markup: font size must be at most %g px",
                     TextLayout::MAX_FONT_PIXELS);
            return false;
        }
        return true;
    }

    const pango_library_t& m_pango;
    std::vector<std::string> m_families;
};

bool check_markup_fonts(const pango_library_t& pango, PangoAttrList* attributes, char* message)
{
    // The list holds copies, released here.
    GSList* list = pango.pango_attr_list_get_attributes(attributes);
    MarkupFontCheck check(pango);
    bool ok = true;
    for (GSList* item = list; item; item = item->next) {
        PangoAttribute* attribute = static_cast<PangoAttribute*>(item->data);
        // After the first failure the check is no longer called, yet every copy is still
        // destroyed, so nothing leaks whichever attribute failed.
        ok = ok && check.check(attribute, message);
        pango.pango_attribute_destroy(attribute);
    }
    // Frees the list nodes only; their attributes were destroyed in the loop.
    pango.g_slist_free(list);
    return ok;
}

} // namespace

// ---- The layout ---------------------------------------------------------------------------

TextLayout* TextLayout::create()
{
    // Builds the font map on its first call; null means text layouts are not available, and
    // create() returns null too.
    PangoFontMap* map = text_fonts_map();
    if (!map) {
        return nullptr;
    }
    const pango_library_t& pango = *pango_library();
    context_ptr context(pango.pango_font_map_create_context(map));
    // Gives the 96 per inch that size_pixels assumes, so the size checks measure what Pango will
    // draw.
    pango.pango_cairo_context_set_resolution(context.get(), RESOLUTION);
    font_description_ptr font(pango.pango_font_description_from_string(DEFAULT_FONT));
    pango.pango_context_set_font_description(context.get(), font.get());
    // Must match m_resolved's initial DIRECTION_LTR: resolve_direction touches the context only
    // when the resolved direction differs from m_resolved.
    pango.pango_context_set_base_dir(context.get(), PANGO_DIRECTION_LTR);
    // Makes the first measures those of a window's context with no transformation and default font
    // options.
    pango.pango_cairo_update_context(reference_context(), context.get());
    layout_ptr layout(pango.pango_layout_new(context.get()));
    // One base direction for the whole text, chosen here rather than by Pango per paragraph.
    pango.pango_layout_set_auto_dir(layout.get(), FALSE);
    // The object takes the context and layout; the caller owns the returned pointer.
    return new TextLayout(pango, std::move(context), std::move(layout));
}

// m_laid_out_matrix starts zeroed, so it can never equal the reference context's identity matrix.
// The body's takes_new_context call therefore always records that context's matrix and options,
// without a second Pango update.
TextLayout::TextLayout(const pango_library_t& pango, context_ptr context, layout_ptr layout)
    : m_pango(pango),
      m_context(std::move(context)),
      m_layout(std::move(layout)),
      m_laid_out_matrix(),
      m_laid_out_options(cairo_font_options_create()),
      m_scratch_options{font_options_ptr(cairo_font_options_create()), font_options_ptr(cairo_font_options_create())},
      m_direction(DIRECTION_AUTO),
      m_resolved(DIRECTION_LTR)
{
    // create() has laid the context out for the reference context already.
    takes_new_context(reference_context());
}

bool TextLayout::check_text(const char* text, size_t length, char* message) const
{
    // Length first, so the later scans never run over more than MAX_TEXT_BYTES; UTF-8 before
    // marks, because the mark scan steps by lead bytes.
    return check_length(length, message) && check_utf8(m_pango, text, length, message) &&
           check_combining_marks(m_pango, text, length, message);
}

// These are Pango context options, separate from the cairo options that takes_new_context
// compares.
void TextLayout::set_unhinted()
{
    font_options_ptr options(cairo_font_options_create());
    cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
    m_pango.pango_cairo_context_set_font_options(m_context.get(), options.get());
    m_pango.pango_context_set_round_glyph_positions(m_context.get(), FALSE);
    // The layout keeps its shaping until told that the context changed; without this call the old
    // hinted glyphs would stay.
    m_pango.pango_layout_context_changed(m_layout.get());
}

void TextLayout::set_text(const char* text, size_t length)
{
    // Attributes hold byte ranges of the old text, so they are dropped before the new text
    // arrives.
    m_pango.pango_layout_set_attributes(m_layout.get(), nullptr);
    m_pango.pango_layout_set_text(m_layout.get(), text, static_cast<int>(length));
    // Automatic direction reads the text, so it is resolved again after each change.
    resolve_direction();
}

bool TextLayout::set_markup(const char* markup, size_t length, char* message)
{
    // Marks are checked later, on the parsed text: a run of marks split by tags in the markup is
    // one run once the tags are gone.
    if (!check_length(length, message) || !check_utf8(m_pango, markup, length, message)) {
        return false;
    }
    PangoAttrList* parsed_attributes = nullptr;
    char* parsed_text = nullptr;
    GError* error = nullptr;
    // An accelerator marker of 0 means no character is treated as an accelerator, and no
    // accelerator is asked for.
    if (!m_pango.pango_parse_markup(markup, static_cast<int>(length), 0, &parsed_attributes, &parsed_text, nullptr,
                                    &error)) {
        // GLib's parse message is copied into `message`, then the error is freed.
        snprintf(message, MESSAGE_SIZE, "invalid markup: %s", error->message);
        m_pango.g_error_free(error);
        return false;
    }
    // Owned at once, so every return below frees the parsed list and text.
    attr_list_ptr attributes(parsed_attributes);
    g_text_ptr text(parsed_text);
    size_t text_length = strlen(text.get());
    if (!check_combining_marks(m_pango, text.get(), text_length, message) ||
        !check_markup_fonts(m_pango, attributes.get(), message)) {
        // Returns before anything is set, so a refused markup leaves the layout unchanged.
        return false;
    }
    m_pango.pango_layout_set_text(m_layout.get(), text.get(), static_cast<int>(text_length));
    // Pango keeps its own reference to the list; attr_list_ptr drops this one on return.
    m_pango.pango_layout_set_attributes(m_layout.get(), attributes.get());
    resolve_direction();
    return true;
}

bool TextLayout::set_font(const char* description, char* message)
{
    // Parsing a description always yields one; any part it does not recognise is taken as part of
    // the family name.
    font_description_ptr font(m_pango.pango_font_description_from_string(description));
    if (!check_font_size(font.get(), m_pango, "font", message)) {
        return false;
    }
    m_pango.pango_layout_set_font_description(m_layout.get(), font.get());
    return true;
}

void TextLayout::set_width(double width)
{
    // For example, a width of 200.5 becomes 205312 units.
    m_pango.pango_layout_set_width(m_layout.get(), to_units(width));
}

void TextLayout::clear_width()
{
    // -1 is Pango's value for no width.
    m_pango.pango_layout_set_width(m_layout.get(), -1);
}

void TextLayout::set_height(double height)
{
    m_pango.pango_layout_set_height(m_layout.get(), to_units(height));
}

void TextLayout::clear_height()
{
    m_pango.pango_layout_set_height(m_layout.get(), -1);
}

void TextLayout::set_wrap(wrap_t wrap)
{
    // Indexed by wrap_t, so the enum's order must match this table's.
    static const PangoWrapMode MODES[] = {PANGO_WRAP_WORD, PANGO_WRAP_CHAR, PANGO_WRAP_WORD_CHAR};
    m_pango.pango_layout_set_wrap(m_layout.get(), MODES[wrap]);
}

void TextLayout::set_alignment(alignment_t alignment)
{
    // Without automatic direction Pango keeps left and right as they are in both directions.
    static const PangoAlignment ALIGNMENTS[] = {PANGO_ALIGN_LEFT, PANGO_ALIGN_CENTER, PANGO_ALIGN_RIGHT};
    // Indexed by alignment_t; the two orders must match.
    m_pango.pango_layout_set_alignment(m_layout.get(), ALIGNMENTS[alignment]);
}

void TextLayout::set_justify(bool justify)
{
    m_pango.pango_layout_set_justify(m_layout.get(), justify);
}

void TextLayout::set_ellipsize(ellipsize_t ellipsize)
{
    // Indexed by ellipsize_t; the two orders must match.
    static const PangoEllipsizeMode MODES[] = {PANGO_ELLIPSIZE_NONE, PANGO_ELLIPSIZE_START, PANGO_ELLIPSIZE_MIDDLE,
                                               PANGO_ELLIPSIZE_END};
    m_pango.pango_layout_set_ellipsize(m_layout.get(), MODES[ellipsize]);
}

void TextLayout::set_line_spacing(double factor)
{
    m_pango.pango_layout_set_line_spacing(m_layout.get(), static_cast<float>(factor));
}

void TextLayout::set_indent(double indent)
{
    // The indent may be negative; lround keeps the sign.
    m_pango.pango_layout_set_indent(m_layout.get(), to_units(indent));
}

void TextLayout::set_direction(direction_t direction)
{
    m_direction = direction;
    // A changed choice may change the base direction, so it is resolved at once.
    resolve_direction();
}

TextLayout::direction_t TextLayout::resolved_direction() const
{
    return m_resolved;
}

void TextLayout::resolve_direction()
{
    direction_t resolved = m_direction;
    if (resolved == DIRECTION_AUTO) {
        // Pango reports the first strongly directed character; neutral text, or empty text, gives
        // a value other than RTL and so resolves to LTR.
        PangoDirection found = m_pango.pango_find_base_dir(text(), static_cast<int>(text_length()));
        resolved = found == PANGO_DIRECTION_RTL ? DIRECTION_RTL : DIRECTION_LTR;
    }
    // The context is touched only when the direction changes, so an unchanged direction leaves it
    // as it is.
    if (resolved != m_resolved) {
        m_resolved = resolved;
        m_pango.pango_context_set_base_dir(m_context.get(),
                                           resolved == DIRECTION_RTL ? PANGO_DIRECTION_RTL : PANGO_DIRECTION_LTR);
    }
}

// Pango's own copy of the text, valid until the text is next replaced.
const char* TextLayout::text() const
{
    return m_pango.pango_layout_get_text(m_layout.get());
}

size_t TextLayout::text_length() const
{
    // strlen suffices because validated text holds no zero byte; it rescans the text on each call.
    return strlen(text());
}

void TextLayout::get_size(double* width, double* height) const
{
    int w = 0;
    int h = 0;
    // The logical size, in Pango units until converted.
    m_pango.pango_layout_get_size(m_layout.get(), &w, &h);
    *width = from_units(w);
    *height = from_units(h);
}

void TextLayout::get_ink_extents(double* x, double* y, double* width, double* height) const
{
    PangoRectangle ink;
    // Only the ink rectangle is asked for; the logical one is left out.
    m_pango.pango_layout_get_extents(m_layout.get(), &ink, nullptr);
    *x = from_units(ink.x);
    *y = from_units(ink.y);
    *width = from_units(ink.width);
    *height = from_units(ink.height);
}

double TextLayout::baseline() const
{
    // Measured to the first line's baseline.
    return from_units(m_pango.pango_layout_get_baseline(m_layout.get()));
}

int TextLayout::line_count() const
{
    return m_pango.pango_layout_get_line_count(m_layout.get());
}

bool TextLayout::index_at(double x, double y, size_t* index, size_t* caret) const
{
    int found = 0;
    int trailing = 0;
    // Even when the point is outside, Pango still reports the nearest character, so index and
    // caret are always written.
    bool inside = m_pango.pango_layout_xy_to_index(m_layout.get(), to_units(x), to_units(y), &found, &trailing);
    // `trailing` counts the characters of the grapheme when the point is on its far half.
    const char* start = text();
    // For "aé" (é is two bytes), a point on é's far half gives found 1 and trailing 1: index 1,
    // caret 3.
    const char* after = m_pango.g_utf8_offset_to_pointer(start + found, trailing);
    *index = static_cast<size_t>(found);
    *caret = static_cast<size_t>(after - start);
    return inside;
}

void TextLayout::cursor_at(size_t index, double* x, double* y, double* height) const
{
    PangoRectangle strong;
    // Only the strong cursor is asked for; in text of mixed direction the weak cursor can be
    // elsewhere.
    m_pango.pango_layout_get_cursor_pos(m_layout.get(), static_cast<int>(index), &strong, nullptr);
    *x = from_units(strong.x);
    *y = from_units(strong.y);
    *height = from_units(strong.height);
}

bool TextLayout::takes_new_context(cairo_t* cr)
{
    cairo_matrix_t matrix;
    // Only xx, yx, xy and yy are compared below, so moving the context never lays the text out
    // again.
    cairo_get_matrix(cr, &matrix);
    // The two scratch buffers are reused on every call, so drawing allocates no options.
    cairo_font_options_t* options = m_scratch_options[0].get();
    cairo_surface_get_font_options(cairo_get_target(cr), options);
    cairo_get_font_options(cr, m_scratch_options[1].get());
    cairo_font_options_merge(options, m_scratch_options[1].get());
    bool same = matrix.xx == m_laid_out_matrix.xx && matrix.yx == m_laid_out_matrix.yx &&
                matrix.xy == m_laid_out_matrix.xy && matrix.yy == m_laid_out_matrix.yy &&
                cairo_font_options_equal(options, m_laid_out_options.get());
    if (same) {
        return false;
    }
    m_laid_out_matrix = matrix;
    // The merged options become the laid-out ones, and the old buffer becomes the scratch for the
    // next call.
    std::swap(m_laid_out_options, m_scratch_options[0]);
    return true;
}

// Pango's update marks the layout changed whatever the context, and the next drawing would
// shape the whole text again: it is asked only when the context differs from the last one.
void TextLayout::update_for(cairo_t* cr)
{
    if (takes_new_context(cr)) {
        // Lays the text out for this context's matrix and font options.
        m_pango.pango_cairo_update_layout(cr, m_layout.get());
    }
}

void TextLayout::draw(cairo_t* cr)
{
    update_for(cr);
    // Drawn at the context's current point, after any layout that update_for needed.
    m_pango.pango_cairo_show_layout(cr, m_layout.get());
}

void TextLayout::add_to_path(cairo_t* cr)
{
    update_for(cr);
    m_pango.pango_cairo_layout_path(cr, m_layout.get());
}

unsigned TextLayout::serial() const
{
    // Lets callers tell whether cached measures are stale.
    return m_pango.pango_layout_get_serial(m_layout.get());
}

size_t TextLayout::memory_estimate() const
{
    // The context and layout objects, then Pango's per-character records once laid out
    // (attributes, glyphs, clusters, runs and lines).
    const size_t FIXED_BYTES = 4096;
    // For a 100-byte text: 4096 + 64 × 100 = 10496 bytes.
    const size_t BYTES_PER_TEXT_BYTE = 64;
    return FIXED_BYTES + BYTES_PER_TEXT_BYTE * text_length();
}
