// Shared by the drawing of SVG images only (platform/SVGImage.cpp, SVGContentDraw.cpp,
// SVGClipDrawing.cpp, SVGMarkerDraw.cpp): outlines as cairo paths, the clips of drawn content,
// the state of one full drawing, the drawing of a list of content, and what the full reading
// draws besides shapes and texts (pattern paints and pictures).
#pragma once

#include "platform/SVGParser.h"

#include <cairo.h>

#include <vector>

class TextLayout;
struct svg_context_paint_t;

// Adds the path's cubic segments to the context's path as a new subpath.
void svg_add_path(cairo_t* cr, const svg_path_t& path);

// What svg_begin_clips left open on the context, for svg_end_clips.
struct svg_clip_state_t {
    bool saved = false;    // the context's state was saved
    bool grouped = false;  // the content is drawn aside and laid on through masks
};

// Narrows drawing to the clip `own` (null: none) and the clips of `group` and the groups
// around it. A clip of one outline narrows the context's clip; any other (a union of outlines,
// clips inside clips) has the content drawn aside and laid on through its mask.
svg_clip_state_t svg_begin_clips(cairo_t* cr, const svg_clip_t* own, const svg_group_t* group);
void svg_end_clips(cairo_t* cr, const svg_clip_t* own, const svg_group_t* group, const svg_clip_state_t& state);

// One full drawing of an image: what its pattern tiles may cost, and the tiles already
// rendered, reused by every paint that would render the same one.
class SVGDrawState {
public:
    SVGDrawState(svg_image_t* image, TextLayout* layout) : m_image(image), m_layout(layout) {}
    ~SVGDrawState();
    SVGDrawState(const SVGDrawState&) = delete;
    SVGDrawState& operator=(const SVGDrawState&) = delete;

    svg_image_t* image() const { return m_image; }
    TextLayout* layout() const { return m_layout; }

    struct tile_t {
        const svg_pattern_content_t* content;
        float size[2];
        float content_xform[6];
        int width, height;
        double alpha;
        cairo_surface_t* surface;  // one reference owned
    };
    std::vector<tile_t> tiles;
    // The pixels of all tiles rendered in one drawing (reused tiles count once); beyond them,
    // pattern paints take their fallback colour, with one warning for the file.
    static constexpr long long MAX_TILE_PIXELS_PER_DRAW = 64LL << 20;
    long long tile_pixels_left = MAX_TILE_PIXELS_PER_DRAW;

private:
    svg_image_t* m_image;
    TextLayout* m_layout;
};

// Draws shapes, texts and pictures merged in document order, with their groups' opacity
// and clips. `texts` are drawn only when the state has a layout. `context` is set while a
// marker's content is drawn (the paints context-fill and context-stroke stand for), null
// elsewhere.
void svg_draw_content(cairo_t* cr, const svg_shape_t* shapes, svg_text_t* texts, const svg_picture_t* pictures,
                      SVGDrawState* state, const svg_context_paint_t* context = nullptr);

// Makes the pattern, its tile rendered for the context's current transform, the source;
// false, with the source unchanged, when it cannot be drawn (the caller paints the paint's
// fallback colour).
bool svg_set_source_from_pattern(cairo_t* cr, const svg_pattern_t& pattern, float opacity, SVGDrawState* state);

// Draws one picture with its opacity (its clips and groups are the caller's).
void svg_draw_picture(cairo_t* cr, const svg_picture_t& picture);
