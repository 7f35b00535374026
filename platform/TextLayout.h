// A paragraph of laid-out text: Pango's layout of a plain text or of a marked-up one, in a
// font, wrapped to a width, aligned, in either direction, measured, hit-tested and drawn
// through cairo.
//
// Lengths are in the user units of the context the layout is drawn on (pixels for a window's
// context); Pango's own units (1/1024) stay inside. Positions in the text are 0-based byte
// offsets here; the script type adds 1.
//
// Until the layout is drawn, its measures are those for a context with no transformation and
// cairo's default font options; drawing on a context with another transformation or other
// font options lays the text out again for that context, and later measures follow it.
#pragma once

#include "platform/PangoLibrary.h"

#include <cairo.h>

#include <cstddef>
#include <memory>

class TextLayout {
public:
    // Bounds that keep every call short (Pango's work grows with the text, and faster than
    // that with long runs of combining marks) and every length inside Pango's integer units.
    static const size_t MAX_TEXT_BYTES = 65536;
    static const int MAX_COMBINING_MARKS = 64; // in a row
    static const int MAX_MARKUP_FAMILIES = 32;
    static constexpr double MAX_FONT_PIXELS = 10000;
    static constexpr double MAX_LENGTH = 1000000; // width, height, indent, positions
    static constexpr double MAX_LINE_SPACING = 10;
    // Room for the longest message the checks below write.
    static const size_t MESSAGE_SIZE = 512;

    enum wrap_t { WRAP_WORD, WRAP_CHAR, WRAP_WORD_CHAR };
    enum alignment_t { ALIGN_LEFT, ALIGN_CENTER, ALIGN_RIGHT };
    enum ellipsize_t { ELLIPSIZE_NONE, ELLIPSIZE_START, ELLIPSIZE_MIDDLE, ELLIPSIZE_END };
    enum direction_t { DIRECTION_AUTO, DIRECTION_LTR, DIRECTION_RTL };

    // A layout of the empty text in the default font ("Sans 16px"), or null (logged once) when
    // text layouts are not available on this machine.
    static TextLayout* create();
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;

    // True when the text can be laid out; otherwise false with the reason in `message`: too
    // long, not valid UTF-8 (a zero byte counts as invalid), or too many combining marks in
    // a row. Byte positions in messages count from 1.
    bool check_text(const char* text, size_t length, char* message) const;

    // Glyphs placed as their outlines say, as drawing programs show them: no hinting of outlines
    // or metrics and no rounding of positions to whole pixels, whatever the surface prefers. For
    // text that is part of a drawing (SVG text), which must keep its place and width at every
    // scale; text of the interface keeps the surface's crisper hinted look.
    void set_unhinted();

    // Replace the text and drop any markup. The text must have passed check_text.
    void set_text(const char* text, size_t length);
    // Replaces text and attributes with those of Pango's markup. False with the reason in
    // `message`, the layout unchanged, when the markup is too long, not UTF-8, does not parse
    // or asks for too many families or too large a font.
    bool set_markup(const char* markup, size_t length, char* message);
    // A Pango font description ("DejaVu Sans Bold 14px"; a size without a unit is in points
    // at 96 per inch). False with the reason in `message`, nothing changed, when its size is
    // above MAX_FONT_PIXELS.
    bool set_font(const char* description, char* message);

    // Lengths must be finite, positive (the indent: any sign) and at most MAX_LENGTH.
    void set_width(double width);
    void clear_width(); // no wrapping
    void set_height(double height); // with ellipsizing: lines beyond it go
    void clear_height(); // with ellipsizing: each paragraph is one line
    void set_wrap(wrap_t wrap);
    void set_alignment(alignment_t alignment);
    void set_justify(bool justify);
    void set_ellipsize(ellipsize_t ellipsize);
    // A factor of the font's line height, 0 to MAX_LINE_SPACING; 0 is the font's own spacing.
    void set_line_spacing(double factor);
    void set_indent(double indent);
    // "auto": the first character of the text with a strong direction decides, left to right
    // when there is none. The base direction holds for every paragraph of the text.
    void set_direction(direction_t direction);
    // The base direction in use: DIRECTION_LTR or DIRECTION_RTL.
    direction_t resolved_direction() const;

    // The text without markup, and its length.
    const char* text() const;
    size_t text_length() const;

    void get_size(double* width, double* height) const;
    void get_ink_extents(double* x, double* y, double* width, double* height) const;
    // From the top of the layout to the first line's baseline.
    double baseline() const;
    int line_count() const;
    // The character at (x, y) (coordinates at most MAX_LENGTH from 0): its byte offset, and
    // the offset of the caret position nearest the point, before or after it. True when the
    // point lies inside the text.
    bool index_at(double x, double y, size_t* index, size_t* caret) const;
    // The caret before the character at byte `index` (at most text_length(), at the start of
    // a character): its top and its height.
    void cursor_at(size_t index, double* x, double* y, double* height) const;

    // Draws with the context's source, or adds the outlines to its path, the layout's top-left
    // corner at the context's current point (0, 0 when it has none).
    void draw(cairo_t* cr);
    void add_to_path(cairo_t* cr);

    // Changes whenever something changed that makes Pango lay the text out anew (and shape
    // it again) at the next measure or drawing.
    unsigned serial() const;

    // About how much memory the layout holds beyond this object, for the script's collector.
    size_t memory_estimate() const;

private:
    struct FontOptionsDestroy {
        void operator()(cairo_font_options_t* options) const { cairo_font_options_destroy(options); }
    };
    using font_options_ptr = std::unique_ptr<cairo_font_options_t, FontOptionsDestroy>;

    TextLayout(const pango_library_t& pango, context_ptr context, layout_ptr layout);
    void resolve_direction();
    bool takes_new_context(cairo_t* cr);
    void update_for(cairo_t* cr);

    const pango_library_t& m_pango;
    context_ptr m_context;
    layout_ptr m_layout;
    // What the text was last laid out for: the context's transformation (its translation
    // aside) and its font options merged over its surface's.
    cairo_matrix_t m_laid_out_matrix;
    font_options_ptr m_laid_out_options;
    font_options_ptr m_scratch_options[2];
    direction_t m_direction;
    direction_t m_resolved;
};
