// SVG parsing into plain records that drawing, shape views and hit testing read and change in place.
#pragma once

#include <cairo.h>

#include <cstddef>

class VFS;

// Paint type tags, as stored in svg_paint_t::type.
enum {
    SVG_PAINT_NONE = 0,
    SVG_PAINT_COLOR = 1,
    SVG_PAINT_LINEAR_GRADIENT = 2,
    SVG_PAINT_RADIAL_GRADIENT = 3,
    SVG_PAINT_PATTERN = 4,
    // Only in the content of markers: the fill or the stroke of the shape the marker sits on;
    // the colour's alpha carries the content's own paint opacity.
    SVG_PAINT_CONTEXT_FILL = 5,
    SVG_PAINT_CONTEXT_STROKE = 6,
};

// Gradient spread, as stored in svg_gradient_t::spread.
enum { SVG_SPREAD_PAD = 0, SVG_SPREAD_REFLECT = 1, SVG_SPREAD_REPEAT = 2 };

enum { SVG_JOIN_MITER = 0, SVG_JOIN_ROUND = 1, SVG_JOIN_BEVEL = 2 };
enum { SVG_CAP_BUTT = 0, SVG_CAP_ROUND = 1, SVG_CAP_SQUARE = 2 };
enum { SVG_FILLRULE_NONZERO = 0, SVG_FILLRULE_EVENODD = 1 };

// Bits of svg_shape_t::flags. SVG_FLAGS_FULL marks a shape of an image read with
// svg_options_t::full: hidden, it is not hit either.
enum { SVG_FLAGS_VISIBLE = 0x01, SVG_FLAGS_FULL = 0x02 };

struct svg_gradient_stop_t {
    unsigned int color;  // red in bits 0-7, green 8-15, blue 16-23, alpha 24-31; not premultiplied
    float offset;        // 0..1, non-decreasing along the list
};

struct svg_gradient_t {
    // Maps user space into the gradient's unit space: (x, y) -> (a x + c y + e, b x + d y + f),
    // stored as {a, b, c, d, e, f}. Linear gradients run from (0, 0) to (0, 1) in that space,
    // radial ones from the centre (0, 0) to radius 1.
    float xform[6];
    char spread;  // SVG_SPREAD_*
    float fx, fy; // focal point in unit space
    int nstops;
    svg_gradient_stop_t* stops;  // owned; nstops entries
};

struct svg_pattern_t;

// The colour and the gradient are kept apart, so changing only the type tag never leaves a
// paint that points at something it does not own: a gradient tag without a gradient draws as
// transparent, and the colour survives a round trip through a gradient tag.
struct svg_paint_t {
    signed char type;          // SVG_PAINT_*
    unsigned int color;        // as in svg_gradient_stop_t
    svg_gradient_t* gradient;  // owned; may be null whatever the type
    svg_pattern_t* pattern;    // owned; may be null whatever the type (a pattern tag without one is transparent)
};

struct svg_path_t {
    float* pts;      // owned; npts pairs x, y: a start point, then 3 points per cubic segment
    int npts;        // 1 + 3 * segments
    char closed;     // a closed path already ends with a segment back to its start
    float bounds[4]; // min x, min y, max x, max y of the curves themselves
    svg_path_t* next;
};

// What a clip-path leaves visible (and clickable), in the image's units: the union of its
// parts, each the outline of one element of the clipPath under its clip-rule, narrowed by that
// element's own clip-path; the whole narrowed by the clipPath's own clip-path. A clip is its
// first part; a part without paths leaves nothing. Read only in the full reading.
struct svg_clip_t {
    svg_path_t* paths;        // owned list
    char rule;                // SVG_FILLRULE_*
    const svg_clip_t* clip;   // narrows this part; null when none
    const svg_clip_t* more;   // the next part of the union; null at the last
    const svg_clip_t* outer;  // on the first part: narrows the whole union; null when none
    svg_clip_t* next;         // the image's list, for its release
};

// A group (g, a, switch) around drawn content, with the names a drawing program gives it.
struct svg_group_t {
    char* id;             // owned; null when the group has none
    char* label;          // owned inkscape:label; null when the group has none
    svg_group_t* parent;  // the group around this one; null at the top
    float opacity;        // in the full reading, applied to the group drawn as a whole; else 1
    const svg_clip_t* clip; // the group's clip-path; null when none
    svg_group_t* next;    // the image's list, for its release
};

struct svg_shape_markers_t;

struct svg_shape_t {
    char id[64];       // the element's id, else its group's; empty when neither has one
    char* label;       // owned inkscape:label of the element itself; null when none
    svg_group_t* group; // the innermost group around the shape; null at the top
    const svg_clip_t* clip; // the shape's own clip-path; null when none (its groups' apply too)
    svg_paint_t fill;
    svg_paint_t stroke;
    float opacity;     // 0..1
    float stroke_width;
    float stroke_dash_offset;
    float stroke_dash_array[8];
    char stroke_dash_count;
    char stroke_line_join;  // SVG_JOIN_*
    char stroke_line_cap;   // SVG_CAP_*
    float miter_limit;
    char fill_rule;         // SVG_FILLRULE_*
    unsigned char flags;    // SVG_FLAGS_*
    float bounds[4];        // min x, min y, max x, max y over all paths
    svg_path_t* paths;      // owned list
    unsigned order;     // place among shapes and texts in document order
    svg_shape_markers_t* markers; // owned; the markers drawn on the shape's vertices; null when none
    svg_shape_t* next;
};

enum { SVG_ANCHOR_START = 0, SVG_ANCHOR_MIDDLE = 1, SVG_ANCHOR_END = 2 };

// A piece of a text element with one style: a text node of the text or of a tspan.
struct svg_text_run_t {
    char* text;           // owned UTF-8, spaces already collapsed as xml:space says; never null
    size_t length;        // bytes of text
    char has_x, has_y;    // an absolute position starts a new chunk here
    float x, y, dx, dy;   // in the text's own space
    char* font;           // owned Pango family list with its style words ("DejaVu Sans, Bold Italic")
    float font_size;      // in the text's own space
    char anchor;          // SVG_ANCHOR_*, of the chunk this run starts
    svg_paint_t fill;
    svg_paint_t stroke;
    float stroke_width;
    float opacity;        // 0..1
    unsigned char flags;  // SVG_FLAGS_VISIBLE when not visibility:hidden
};

struct svg_text_t {
    char id[64];          // as for shapes
    char* label;          // owned inkscape:label; null when none
    svg_group_t* group;
    unsigned order;       // place among shapes and texts in document order
    float xform[6];       // the text's own space into the image's units, as in svg_gradient_t
    svg_text_run_t* runs; // owned array
    int nruns;
    unsigned char flags;  // SVG_FLAGS_*
    svg_text_t* next;
};

// A raster picture of an image element, placed in the image's units. Read only in the full
// reading; never a shape and never hit.
struct svg_picture_t {
    cairo_surface_t* surface; // one reference owned (several pictures may share the decoded surface)
    float xform[6];       // the element's own space into the image's units, as in svg_gradient_t
    float viewport[4];    // x, y, width, height in the element's own space: nothing shows outside
    float fit[6];         // the picture's pixels into the element's own space (preserveAspectRatio)
    float opacity;        // 0..1
    unsigned char flags;  // SVG_FLAGS_VISIBLE when drawn
    svg_group_t* group;
    const svg_clip_t* clip;
    unsigned order;       // place among shapes, texts and pictures in document order
    svg_picture_t* next;
};

// What a pattern element draws into one tile, in its content's own coordinates; shared by
// every paint that uses the pattern. Its shapes are never among the image's shapes.
struct svg_pattern_content_t {
    svg_shape_t* shapes;      // owned list
    svg_text_t* texts;        // owned list
    svg_picture_t* pictures;  // owned list
    svg_pattern_content_t* next; // the image's list, for its release
};

// A pattern as one paint uses it: tiles of tile[2] x tile[3] repeat from (tile[0], tile[1])
// in pattern space, each showing the content clipped to the tile.
struct svg_pattern_t {
    const svg_pattern_content_t* content;
    float tile[4];           // x, y, width, height in pattern space
    float xform[6];          // pattern space into the image's units, as in svg_gradient_t
    float content_xform[6];  // content coordinates into the tile's, whose origin is the tile's corner
    float opacity;           // fill-opacity or stroke-opacity of the paint
};

struct svg_image_t {
    float width;   // in the units asked for when parsing
    float height;
    svg_shape_t* shapes;  // owned list, in document order
    svg_group_t* groups;  // owned list of every group that shapes and texts refer to
    svg_text_t* texts;    // owned list, in document order
    svg_clip_t* clips;    // owned list of the clip-paths that shapes and groups refer to
    struct svg_marker_t* markers; // owned list of the markers that shapes refer to
    char full;     // read with svg_options_t::full: drawn with the file's stroke styles
    svg_picture_t* pictures;          // owned list, in document order
    svg_pattern_content_t* patterns;  // owned list of the content of every pattern used
    char* name;           // owned name of the file, for the warnings of drawing
    char tile_warned;     // a pattern tile was drawn coarser than asked (warned once)
};

// How a file is read. By default the plain drawing: shapes, paints, widths and opacity, the
// stroke styles left to the context. `full` draws the file as its author drew it.
struct svg_options_t {
    bool full;
    // Where pictures that image elements name are looked up (relative to the file's own
    // directory); null: only data: pictures are drawn.
    const VFS* files;
};

// Parses the `size` bytes of an SVG file at `data` (no terminator needed). `units` is one of
// "px", "pt", "pc", "mm", "cm", "in" (null means "px"); `dpi` converts physical units. Returns
// a new image, released with svg_delete, or null when the bytes are not a well-formed SVG
// document in UTF-8; the reason is logged as one line naming `name` (the file): a file in
// UTF-16 or UTF-32, the first zero byte, or the line, the column and the XML parser's message.
// The bytes are only read.
// `options` may be null: the default reading.
svg_image_t* svg_parse_bytes(const char* data, size_t size, const char* units, float dpi, const char* name,
                             const svg_options_t* options = nullptr);

// svg_parse_bytes for a NUL-terminated text.
svg_image_t* svg_parse(const char* text, const char* units, float dpi, const char* name,
                       const svg_options_t* options = nullptr);

// Releases an image and everything it owns; null is allowed.
void svg_delete(svg_image_t* image);
