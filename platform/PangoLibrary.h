// Pango, loaded when the first text layout needs it. The program does not link Pango: a task
// that never lays out text never loads it, nor GLib, HarfBuzz and FriBidi behind it, and so
// starts as fast and as small as one built without it.
//
// Only the platform's text layout modules include this header; they call Pango through the
// table, never by name (the linker would refuse a direct call, as nothing provides it), and
// they avoid GLib's cast macros (PANGO_FC_FONT_MAP() and the like), which call into GObject.
#pragma once

#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <memory>

// Every function of Pango, GLib and GObject the text layout modules call.
#define TAVREL_PANGO_FUNCTIONS(X)              \
    X(g_free)                                  \
    X(g_error_free)                            \
    X(g_object_unref)                          \
    X(g_slist_free)                            \
    X(g_unichar_combining_class)               \
    X(g_utf8_get_char)                         \
    X(g_utf8_offset_to_pointer)                \
    X(g_utf8_validate)                         \
    X(pango_attribute_destroy)                 \
    X(pango_attr_list_get_attributes)          \
    X(pango_attr_list_unref)                   \
    X(pango_cairo_context_set_font_options)    \
    X(pango_cairo_context_set_resolution)      \
    X(pango_cairo_font_map_new)                \
    X(pango_cairo_layout_path)                 \
    X(pango_cairo_show_layout)                 \
    X(pango_cairo_update_context)              \
    X(pango_cairo_update_layout)               \
    X(pango_context_set_base_dir)              \
    X(pango_context_set_font_description)      \
    X(pango_context_set_round_glyph_positions) \
    X(pango_fc_font_map_set_config)            \
    X(pango_find_base_dir)                     \
    X(pango_font_description_free)             \
    X(pango_font_description_from_string)      \
    X(pango_font_description_get_family)       \
    X(pango_font_description_get_set_fields)   \
    X(pango_font_description_get_size)         \
    X(pango_font_description_get_size_is_absolute) \
    X(pango_font_map_create_context)           \
    X(pango_layout_context_changed)            \
    X(pango_layout_get_baseline)               \
    X(pango_layout_get_cursor_pos)             \
    X(pango_layout_get_extents)                \
    X(pango_layout_get_line_count)             \
    X(pango_layout_get_serial)                 \
    X(pango_layout_get_size)                   \
    X(pango_layout_get_text)                   \
    X(pango_layout_new)                        \
    X(pango_layout_set_alignment)              \
    X(pango_layout_set_attributes)             \
    X(pango_layout_set_auto_dir)               \
    X(pango_layout_set_ellipsize)              \
    X(pango_layout_set_font_description)       \
    X(pango_layout_set_height)                 \
    X(pango_layout_set_indent)                 \
    X(pango_layout_set_justify)                \
    X(pango_layout_set_line_spacing)           \
    X(pango_layout_set_text)                   \
    X(pango_layout_set_width)                  \
    X(pango_layout_set_wrap)                   \
    X(pango_layout_xy_to_index)                \
    X(pango_parse_markup)

// pango_find_base_dir is marked deprecated in favour of calling FriBidi directly; it is kept
// in Pango and does exactly what the layouts need (the first strong character's direction).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct pango_library_t {
#define TAVREL_PANGO_FIELD(name) decltype(&::name) name;
    TAVREL_PANGO_FUNCTIONS(TAVREL_PANGO_FIELD)
#undef TAVREL_PANGO_FIELD
};
#pragma GCC diagnostic pop

// The loaded library, or null (logged once) when it cannot be loaded. Loads it on the first
// call and keeps it until the process ends.
const pango_library_t* pango_library();

// Loads the library as pango_library() does, but logs nothing, so that a thread other than the
// main one may call it; true when the table is filled. The first call does the work; the
// caller makes sure that no other call runs at the same time.
bool pango_library_load();

// Owning handles for Pango's objects, released through the loaded library.
struct GObjectUnref {
    void operator()(void* object) const;
};
struct FontDescriptionFree {
    void operator()(PangoFontDescription* description) const;
};
struct AttrListUnref {
    void operator()(PangoAttrList* list) const;
};
struct GFree {
    void operator()(void* memory) const;
};

using layout_ptr = std::unique_ptr<PangoLayout, GObjectUnref>;
using context_ptr = std::unique_ptr<PangoContext, GObjectUnref>;
using font_description_ptr = std::unique_ptr<PangoFontDescription, FontDescriptionFree>;
using attr_list_ptr = std::unique_ptr<PangoAttrList, AttrListUnref>;
using g_text_ptr = std::unique_ptr<char, GFree>;
