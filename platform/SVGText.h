// Texts of an SVG image read in full: the view scripts use to read and change one text
// element (its words, fill colour, visibility, ink box and clicks), and its drawing through
// the text layout machinery.
//
// Like the shape views, a view is a pointer into the parsed records of its SVGImage, valid
// while the image lives; it also borrows the image's text layout for measuring.
#pragma once

#include <cairo.h>

#include <cstddef>

struct svg_text_t;
struct svg_group_t;
struct svg_paint_t;
class TextLayout;

class SVGText {
public:
    SVGText() : m_text(nullptr), m_layout(nullptr) {}
    // `layout` may be null (no text layouts on this machine): nothing is then measured.
    SVGText(svg_text_t* text, TextLayout* layout) : m_text(text), m_layout(layout) {}

    const char* id() const;
    // The element's inkscape:label, else the nearest labelled group's; null when none.
    const char* label() const;
    const svg_group_t* group() const;

    // The words are held in runs (the text and tspan pieces of one style); together they
    // are the text.
    int run_count() const;
    const char* run_text(int index, size_t* length) const;
    // Puts `text` into the first run and empties the others, so that the words take the first
    // run's place, font and colour. False, with the reason in `message` (at least
    // TextLayout::MESSAGE_SIZE bytes) and nothing changed, when the text is too long or not
    // valid UTF-8, or memory runs out.
    bool set_text(const char* text, size_t length, char* message);

    // The first run's fill colour; setting it sets every run's (the paint type stays).
    void get_fill_color_ub(unsigned char* r, unsigned char* g, unsigned char* b, unsigned char* a) const;
    void set_fill_color_ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a);

    bool get_visible() const;
    void set_visible(bool visible);

    // The box around the ink of the words, in the image's units; false when nothing of it
    // can be measured (no words, no text layouts). Null outputs are skipped.
    bool get_bounds(float* min_x, float* min_y, float* max_x, float* max_y) const;
    // Whether (x, y) lies in the ink box of a visible text (edges included).
    bool hit_test(float x, float y) const;

    // Draws the text with its runs' fonts, positions, anchors, fills and strokes.
    void draw(cairo_t* cr) const;

private:
    template <class Visit>
    void place_runs(Visit visit) const;

    svg_text_t* m_text;
    TextLayout* m_layout;
};

// Makes a paint of an SVG image the context's source (shared by shapes and texts).
void svg_set_source_from_paint(cairo_t* cr, const svg_paint_t& paint, float opacity);
