// Drawing under the clip paths of the full reading. A clip of one outline with no clip of its
// own is cairo's clip; any other is painted as a mask: its parts in opaque black, each part
// masked by its own clip and the union by the clipPath's own clip.
#include "platform/SVGDraw.h"

#include "platform/SVGParser.h"

namespace {

// Whether the clip is one outline, and so is every clip that narrows it.
bool is_plain(const svg_clip_t* clip)
{
    for (; clip; clip = clip->outer) {
        if (clip->more || clip->clip) {
            return false;
        }
    }
    return true;
}

void clip_to_outlines(cairo_t* cr, const svg_clip_t* clip)
{
    for (; clip; clip = clip->outer) {
        cairo_new_path(cr);
        for (const svg_path_t* path = clip->paths; path; path = path->next) {
            svg_add_path(cr, *path);
        }
        cairo_set_fill_rule(cr, clip->rule == SVG_FILLRULE_EVENODD ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        cairo_clip(cr);
    }
}

void mask_by(cairo_t* cr, const svg_clip_t* clip);

// Paints opaque black where the clip leaves content visible.
void paint_region(cairo_t* cr, const svg_clip_t* clip)
{
    if (clip->outer) {
        cairo_push_group(cr);
    }
    for (const svg_clip_t* part = clip; part; part = part->more) {
        if (part->clip) {
            cairo_push_group(cr);
        }
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_new_path(cr);
        for (const svg_path_t* path = part->paths; path; path = path->next) {
            svg_add_path(cr, *path);
        }
        cairo_set_fill_rule(cr, part->rule == SVG_FILLRULE_EVENODD ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr);
        if (part->clip) {
            cairo_pop_group_to_source(cr);
            mask_by(cr, part->clip);
        }
    }
    if (clip->outer) {
        cairo_pop_group_to_source(cr);
        mask_by(cr, clip->outer);
    }
}

// Lays the context's source on through the clip's region.
void mask_by(cairo_t* cr, const svg_clip_t* clip)
{
    cairo_push_group(cr);
    paint_region(cr, clip);
    cairo_pattern_t* region = cairo_pop_group(cr);
    cairo_mask(cr, region);
    cairo_pattern_destroy(region);
}

} // namespace

svg_clip_state_t svg_begin_clips(cairo_t* cr, const svg_clip_t* own, const svg_group_t* group)
{
    svg_clip_state_t state;
    bool any = own != nullptr;
    for (const svg_group_t* g = group; g && !any; g = g->parent) {
        any = g->clip != nullptr;
    }
    if (!any) {
        return state;
    }
    cairo_save(cr);
    state.saved = true;
    const svg_clip_t* clip = own;
    for (const svg_group_t* g = group; clip || g; g = g ? g->parent : nullptr) {
        if (clip) {
            if (is_plain(clip)) {
                clip_to_outlines(cr, clip);
            } else {
                state.grouped = true;
            }
        }
        clip = g ? g->clip : nullptr;
    }
    if (state.grouped) {
        cairo_push_group(cr);
    }
    return state;
}

void svg_end_clips(cairo_t* cr, const svg_clip_t* own, const svg_group_t* group, const svg_clip_state_t& state)
{
    if (state.grouped) {
        cairo_pattern_t* content = cairo_pop_group(cr);
        const svg_clip_t* clip = own;
        for (const svg_group_t* g = group; clip || g; g = g ? g->parent : nullptr) {
            if (clip && !is_plain(clip)) {
                cairo_push_group(cr);
                cairo_set_source(cr, content);
                mask_by(cr, clip);
                cairo_pattern_destroy(content);
                content = cairo_pop_group(cr);
            }
            clip = g ? g->clip : nullptr;
        }
        cairo_set_source(cr, content);
        cairo_paint(cr);
        cairo_pattern_destroy(content);
    }
    if (state.saved) {
        cairo_restore(cr);
    }
}
