// Markers of SVG images read in full (arrowheads and the like): the records that a marker
// element and a shape using it are read into, and the drawing of a marker's content at the
// vertices of the shape's outline. Markers belong to the drawing only: they are not shapes of
// the image and are never hit.
#pragma once

#include "platform/SVGParser.h"

#include <cairo.h>

class SVGDrawState;

enum { SVG_ORIENT_ANGLE = 0, SVG_ORIENT_AUTO = 1, SVG_ORIENT_AUTO_START_REVERSE = 2 };

// One marker element: its content and how it is placed.
struct svg_marker_t {
    svg_shape_t* shapes;     // owned content in the marker's own space, in document order
    svg_text_t* texts;       // owned
    float view[6];           // the marker's own space into its viewport (the viewBox fit), as in svg_gradient_t
    float ref_x, ref_y;      // the point placed on the vertex, in viewport units
    float width, height;     // the viewport, from its origin
    char stroke_width_units; // the viewport scales with the stroke width of the shape
    char orient;             // SVG_ORIENT_*
    float angle;             // degrees, for SVG_ORIENT_ANGLE
    char clip;               // content outside the viewport is not drawn
    unsigned cost;           // what drawing one instance costs, in points of content
    svg_marker_t* next;      // the image's list, for its release
};

// Where the markers of one shape sit. The vertices are those of the element's outline: every
// path record of the shape holds segments, each one or more cubics of the record (an arc is
// one segment of up to four cubics; a closing segment onto the start point has none).
struct svg_shape_markers_t {
    const svg_marker_t* start;  // at the first vertex of the first path; null when none
    const svg_marker_t* mid;    // at every other vertex
    const svg_marker_t* end;    // at the last vertex of the last path
    float linear[4];            // the shape's user space into image units, without translation (a, b, c, d)
    float stroke_scale;         // image units of stroke width per user unit
    int npaths;                 // the shape's first npaths path records carry segments
    int* segment_counts;        // owned; segments of each of those paths
    unsigned* segment_ends;     // owned; per segment in order, the cubics of its path up to its end
    unsigned limit;             // instances drawn at most (the image's budget)
};

// The paints that context-fill and context-stroke stand for while a marker's content is drawn,
// and the content's space into the image's units (a gradient of the shape is laid in that).
struct svg_context_paint_t {
    const svg_paint_t* fill;
    const svg_paint_t* stroke;
    cairo_matrix_t to_image;
};

// Draws the markers of `shape` (of an image read in full) on `cr`, in vertex order, as part of
// the drawing `state` (whose layout draws texts of the markers' content; none without one).
void svg_draw_markers(cairo_t* cr, const svg_shape_t& shape, SVGDrawState* state);

// `shape` with its context paints replaced by the paints they stand for; `scratch` and
// `gradients` hold the copy when one is needed. The result lives as long as they do.
const svg_shape_t& svg_with_context_paints(const svg_shape_t& shape, const svg_context_paint_t& context,
                                           svg_shape_t* scratch, svg_gradient_t gradients[2]);

// Whether any marker of the list holds text (drawing then needs the text layout).
bool svg_markers_have_text(const svg_marker_t* markers);

// Releases a shape's marker placement, and an image's list of markers; null is allowed.
void svg_free_shape_markers(svg_shape_markers_t* markers);
void svg_free_markers(svg_marker_t* markers);
