// Drawing helpers shared by the files that draw SVG records: outlines as cairo paths, and the
// clips of drawn content.
#pragma once

#include <cairo.h>

struct svg_path_t;
struct svg_clip_t;
struct svg_group_t;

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
