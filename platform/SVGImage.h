// A loaded SVG image: its parsed shapes, drawn through cairo straight from the records that
// the shape and path views change in place.
#pragma once

#include "platform/SVGShape.h"
#include "platform/SVGText.h"
#include "platform/VFS.h"

#include <cairo.h>

#include <memory>

struct svg_image_t;
struct svg_shape_t;
struct svg_text_t;
class TextLayout;

class SVGImage {
public:
    class shape_iterator {
    public:
        explicit shape_iterator(svg_shape_t* shape) : m_shape(shape) {}
        bool is_valid() const { return m_shape != nullptr; }
        SVGShape get() const { return SVGShape(m_shape); }
        // Does nothing at the end.
        void advance();

    private:
        svg_shape_t* m_shape;
    };

    class text_iterator {
    public:
        text_iterator(svg_text_t* text, TextLayout* layout) : m_text(text), m_layout(layout) {}
        bool is_valid() const { return m_text != nullptr; }
        SVGText get() const { return SVGText(m_text, m_layout); }
        // Does nothing at the end.
        void advance();

    private:
        svg_text_t* m_text;
        TextLayout* m_layout;
    };

    // Parses the file in `units` ("px" when null) at `dpi`, as the default drawing or, with
    // `full`, as its author drew it. A new image owned by the caller, or null when the file is
    // not an SVG document (the parser logs why).
    // Pictures that image elements name are looked up in `files` (null: only data: pictures).
    static SVGImage* load_from_file(const VFS::FileView& file, const char* units, int dpi, bool full = false,
                                    const VFS* files = nullptr);

    // Takes ownership of a parsed image (not null), released with svg_delete.
    explicit SVGImage(svg_image_t* image);
    ~SVGImage();
    SVGImage(const SVGImage&) = delete;
    SVGImage& operator=(const SVGImage&) = delete;

    // Adds every visible shape to the current path and fills and strokes it. By default the
    // context is neither saved nor cleared: it keeps the last source, fill rule and line width
    // used, a path the caller left in it is painted with the first shape, and strokes take
    // its line cap, join, miter limit and dashes. An image read in full draws with the file's
    // stroke styles, without the caller's path, and leaves the context's state as it was.
    void draw(cairo_t* cr);

    // The size as parsed, in the units asked for.
    float width() const { return m_width; }
    float height() const { return m_height; }

    shape_iterator shapes();
    // The text elements in document order (drawn only when the image was read in full). The
    // image's text layout is made on first use.
    text_iterator texts();

private:
    // The layout every text is measured and drawn with; null when text layouts are not
    // available (logged once by the layout).
    TextLayout* layout();
    void draw_full(cairo_t* cr);

    svg_image_t* m_image;
    std::unique_ptr<TextLayout> m_layout;
    bool m_layout_tried = false;
    float m_width;
    float m_height;
};
