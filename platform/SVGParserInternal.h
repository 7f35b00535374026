// Shared by the SVG parser's files only: the limits, the element tree, the computed style, the
// parser's state and the helpers that more than one of its topics uses. Nothing outside
// platform/SVG*.cpp includes this.
#pragma once

#include "platform/SVGMarkers.h"
#include "platform/SVGParser.h"

// Debian's expat is built with DTD support; its entity-expansion limits are declared only
// when the application says so.
#define XML_DTD
#include <expat.h>

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace svg_parser {

// ---- Limits -------------------------------------------------------------------------------
// No document may exhaust memory or time: nesting, references and output are all bounded.

const int MAX_DEPTH = 256;                  // element nesting, `use` indirections included
const int MAX_USE_DEPTH = 16;               // `use` of a `use` of ...
const int MAX_HREF_CHAIN = 16;              // gradient inheritance through href
const size_t MAX_ELEMENTS = 1000000;
const size_t MAX_VISITS = 1000000;          // elements walked, each `use` expansion again
const size_t MAX_SHAPES = 200000;
const size_t MAX_POINTS = 16000000;
// Clip paths inside clip paths, and the parts of all clips together.
const size_t MAX_CLIP_DEPTH = 16;
const size_t MAX_CLIP_RECORDS = 1000000;
// Gradient stops. cairo inserts each stop by a linear search and rebuilds every pattern on
// each draw, so a gradient's draw costs the square of its stops, and drawing walks the
// stops again at each pixel where the colour runs out of the current pair: one gradient may
// have MAX_GRADIENT_STOPS, all paints of the image together MAX_STOPS (each shape that uses a
// gradient holds its own copy). The drawing of the stops then takes milliseconds at worst.
const size_t MAX_GRADIENT_STOPS = 256;
const size_t MAX_STOPS = 1000000;
// Character data of texts, all told; the rest is dropped with a warning. One run of text is
// cut to what one layout takes.
const size_t MAX_TEXT_BYTES = 4 << 20;
const size_t MAX_RUN_BYTES = 65536;
const size_t MAX_TEXTS = 100000;
// Fonts beyond this many units of their own space are not drawn (a warning says so).
const double MAX_FONT_SIZE = 10000;
const size_t MAX_RULE_CHECKS = 50000000;    // style rules tried against elements, all told
// Entity expansion may make the document at most this many times longer than its text,
// checked once the expansion exceeds the threshold (a billion-laughs file fails at once).
const float MAX_ENTITY_AMPLIFICATION = 10.0f;
const unsigned long long ENTITY_CHECK_THRESHOLD = 1 << 20;

// Patterns: a pattern's content may use other patterns this deep; its href chain is followed
// as far as gradients' are.
const int MAX_PATTERN_DEPTH = 8;
// Pictures of image elements: the distinct pictures one file may decode, and their pixels
// all told (256 MiB of surfaces); the base64 text of one data: picture.
const size_t MAX_PICTURES = 256;
const long long MAX_PICTURE_PIXELS = 64LL << 20;
const size_t MAX_PICTURE_DATA = 32 << 20;
// Marker instances one image draws at most, and the points of marker content all of them draw
// together: beyond either, the rest of the markers are not drawn (a warning says so).
const size_t MAX_MARKER_INSTANCES = 20000;
const size_t MAX_MARKER_POINTS = 4000000;

const double PI = 3.14159265358979323846;

// ---- Affine transforms --------------------------------------------------------------------

// (x, y) -> (a x + c y + e, b x + d y + f)
struct xform_t {
    double a, b, c, d, e, f;
};

const xform_t IDENTITY = {1, 0, 0, 1, 0, 0};



// The transform that applies `n` first and then `m`.
xform_t multiply(const xform_t& m, const xform_t& n);
xform_t translation(double x, double y);
xform_t scaling(double x, double y);
bool invert(const xform_t& m, xform_t* out);
// Stroke widths and dashes scale with the geometric mean of the transform's two scales.
double mean_scale(const xform_t& m);
// A transform list such as "translate(10 20) rotate(45, 5, 5)"; false when malformed.
bool parse_transform(const char* text, xform_t* out);
bool fits_float(double value);
// The transform as the records store it, {a, b, c, d, e, f} in floats.
void copy_xform(const xform_t& m, float out[6]);

// ---- Lexical helpers ----------------------------------------------------------------------

bool is_space(char c);
bool is_digit(char c);
void skip_spaces(const char*& s);
// Whitespace, at most one comma, whitespace: the separator of number lists.
void skip_separator(const char*& s);
bool equals_nocase(const char* a, size_t a_len, const char* b);
// The text without leading and trailing whitespace, as a pointer and a length.
void trim(const char*& s, size_t& len);
// Reads a number in the SVG and CSS syntax at `s` and moves `s` past it; false, with `s`
// unchanged, when there is none.
bool parse_number(const char*& s, double* out);

// ---- Lengths ------------------------------------------------------------------------------

enum unit_t { UNIT_NONE, UNIT_PX, UNIT_PT, UNIT_PC, UNIT_MM, UNIT_CM, UNIT_IN, UNIT_PERCENT, UNIT_EM, UNIT_EX };

struct length_t {
    double value;
    unit_t unit;
};

// What percentages of a length refer to.
enum axis_t { AXIS_X, AXIS_Y, AXIS_DIAGONAL };

// Sizes that lengths are resolved against: the viewport for percentages, the font size for
// em and ex, and the resolution for physical units.
struct length_context_t {
    double viewport_width;
    double viewport_height;
    double font_size;
    double dpi;
};

// Reads a number with an optional unit and moves `s` past both.
bool parse_length_at(const char*& s, length_t* out);
// A whole attribute value that is one length.
bool parse_length(const char* text, length_t* out);
double to_user_units(const length_t& length, axis_t axis, const length_context_t& context);

// ---- Colours ------------------------------------------------------------------------------

unsigned int make_color(unsigned r, unsigned g, unsigned b, unsigned a);
// The colour with its alpha multiplied by `alpha_factor` (clamped into 0..1).
unsigned int with_alpha(unsigned int color, double alpha_factor);
// A colour value, without none and currentColor.
bool parse_color(const char* s, size_t len, unsigned int* color);

// ---- Property names ---------------------------------------------------------------------

enum property_t {
    PROP_NONE,
    PROP_FILL,
    PROP_STROKE,
    PROP_COLOR,
    PROP_FILL_OPACITY,
    PROP_STROKE_OPACITY,
    PROP_OPACITY,
    PROP_FILL_RULE,
    PROP_CLIP_RULE,
    PROP_STROKE_WIDTH,
    PROP_STROKE_DASHARRAY,
    PROP_STROKE_DASHOFFSET,
    PROP_STROKE_LINEJOIN,
    PROP_STROKE_LINECAP,
    PROP_STROKE_MITERLIMIT,
    PROP_DISPLAY,
    PROP_VISIBILITY,
    PROP_FONT_SIZE,
    PROP_STOP_COLOR,
    PROP_STOP_OPACITY,
    PROP_FILTER,
    PROP_FONT_FAMILY,
    PROP_FONT_WEIGHT,
    PROP_FONT_STYLE,
    PROP_TEXT_ANCHOR,
    PROP_MASK,
    PROP_CLIP_PATH,
    PROP_MARKER_START,
    PROP_MARKER_MID,
    PROP_MARKER_END,
    PROP_MARKER,
    PROP_OVERFLOW,
};

// The property an attribute or declaration name sets; PROP_NONE for anything else.
property_t property_of(const char* name);

// ---- The element tree ---------------------------------------------------------------------

enum element_kind_t {
    ELEM_OTHER,
    ELEM_SVG,
    ELEM_G,
    ELEM_A,
    ELEM_DEFS,
    ELEM_USE,
    ELEM_SYMBOL,
    ELEM_SWITCH,
    ELEM_PATH,
    ELEM_RECT,
    ELEM_CIRCLE,
    ELEM_ELLIPSE,
    ELEM_LINE,
    ELEM_POLYLINE,
    ELEM_POLYGON,
    ELEM_LINEAR_GRADIENT,
    ELEM_RADIAL_GRADIENT,
    ELEM_STOP,
    ELEM_STYLE,
    ELEM_TEXT,
    ELEM_TSPAN,
    ELEM_TEXT_NODE,
    ELEM_CLIP_PATH,  // character data inside text and tspan, in its place among the children
    ELEM_TEXT_PATH,
    ELEM_IMAGE,
    ELEM_PATTERN,
    ELEM_FOREIGN_OBJECT,
    ELEM_ANIMATION,
    ELEM_MARKER,
};


struct attribute_t {
    std::string name;
    std::string value;
    property_t property;
};

struct Element {
    element_kind_t kind;
    std::string name;  // without an "svg:" prefix
    const Element* parent;
    std::vector<attribute_t> attributes;
    std::vector<Element*> children;
    std::string text;  // the content of a style element
    // Looked up for every element and style rule, so found once: null when absent.
    const char* id = nullptr;
    const char* class_list = nullptr;
    const char* style = nullptr;

    const char* attribute(const char* attr_name) const
    {
        for (const attribute_t& attr : attributes) {
            if (attr.name == attr_name) {
                return attr.value.c_str();
            }
        }
        return nullptr;
    }
    const char* href() const
    {
        const char* value = attribute("href");
        return value ? value : attribute("xlink:href");
    }
};

element_kind_t element_kind(const char* name);

// The transform that fits a viewBox into a viewport of `width` x `height` after
// preserveAspectRatio; false when there is no usable viewBox.
bool viewbox_transform(const Element& element, double width, double height, xform_t* out);
// A viewBox value: four numbers with a positive width and height.
bool parse_view_box(const char* text, double box[4]);
// The transform that fits the box x, y, width, height (width and height positive) into a
// viewport of `width` x `height` at the origin as the preserveAspectRatio text `aspect` says
// (null: xMidYMid meet).
xform_t fit_box(const char* aspect, const double box[4], double width, double height);

// ---- Style sheets -------------------------------------------------------------------------

struct declaration_t {
    property_t property;
    std::string value;
};

// One compound selector: an optional type, an optional id and any number of classes.
struct css_rule_t {
    std::string type;
    std::string id;
    std::vector<std::string> classes;
    int specificity;
    size_t order;
    std::vector<declaration_t> declarations;
};

// Splits "name: value; name: value" into declarations; "!important" is dropped.
void parse_declarations(const char* s, size_t len, std::vector<declaration_t>* out);
void parse_style_sheet(const std::string& text, std::vector<css_rule_t>* rules);
bool rule_matches(const css_rule_t& rule, const Element& element);

// ---- Style properties ---------------------------------------------------------------------

enum paint_kind_t {
    PAINT_KIND_NONE,
    PAINT_KIND_COLOR,
    PAINT_KIND_CURRENT,
    PAINT_KIND_URL,
    PAINT_KIND_CONTEXT_FILL,
    PAINT_KIND_CONTEXT_STROKE,
};

struct paint_spec_t {
    paint_kind_t kind;
    unsigned int color;
    const Element* ref;              // the element of url(#id); null when it does not exist
    paint_kind_t fallback_kind;      // none, colour or current colour
    unsigned int fallback_color;
};

struct style_t {
    // Inherited properties.
    paint_spec_t fill;
    paint_spec_t stroke;
    double fill_opacity;
    double stroke_opacity;
    char fill_rule;
    char clip_rule;    // of the outlines inside a clipPath
    double stroke_width;  // user units
    double dash[8];
    int dash_count;
    double dash_offset;
    char line_join;
    char line_cap;
    double miter_limit;
    unsigned int color;
    double font_size;
    bool visibility;
    bool has_markers;  // any of marker-start, marker-mid, marker-end
    // marker-start, marker-mid, marker-end: whether each names something, and the element it
    // names (null when missing).
    bool marker_given[3];
    const Element* marker[3];
    int font_family;   // index into the parser's strings; -1: the default
    int font_weight;   // 100..900
    char font_style;   // 0 normal, 1 italic, 2 oblique
    char text_anchor;  // SVG_ANCHOR_*
    // Not inherited: opacity multiplies along the tree, display none hides the whole subtree.
    double opacity;
    double own_opacity;
    bool display_none;
    // Set by properties that reference what this program does not draw (not inherited).
    bool has_filter;
    bool has_mask;
    bool has_clip_path;
    const Element* clip_path;  // the clipPath element referred to; null when none
    bool overflow_visible;     // not inherited; read on marker elements only
    unsigned int stop_color;
    double stop_opacity;
};

style_t initial_style();
bool parse_opacity(const char* value, double* out);

// What a file holds that is not drawn, counted for the warning at load; report_not_drawn
// knows which of it the full reading draws.
enum not_drawn_t {
    NOT_DRAWN_FILTER,
    NOT_DRAWN_MASK,
    NOT_DRAWN_CLIP_PATH,
    NOT_DRAWN_MARKER,
    NOT_DRAWN_TEXT,
    NOT_DRAWN_TEXT_PATH,
    NOT_DRAWN_PATTERN,
    NOT_DRAWN_IMAGE,
    NOT_DRAWN_FOREIGN_OBJECT,
    NOT_DRAWN_ANIMATION,
    NOT_DRAWN_DASHES,
    NOT_DRAWN_COUNT,
};

// A gradient stop as the document gives it, before the opacity of the paint that uses it.
struct stop_spec_t {
    unsigned int color;
    double opacity;
    float offset;
};

// A run of a text element as the document gives it, before it becomes a record.
struct run_spec_t {
    std::string text;
    bool has_x = false, has_y = false;
    double x = 0, y = 0, dx = 0, dy = 0;
    style_t style;
};

// ---- Parser state -------------------------------------------------------------------------

class Parser {
public:
    Parser(const char* name, double dpi, double unit_scale, bool full, const VFS* files = nullptr)
        : m_name(name ? name : "(unnamed)"), m_dpi(dpi), m_unit_scale(unit_scale), m_full(full), m_files(files)
    {
    }
    ~Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    bool read_document(const char* text, size_t len);
    svg_image_t* build_image();

private:
    friend void XMLCALL on_start_element(void*, const XML_Char*, const XML_Char**);
    friend void XMLCALL on_end_element(void*, const XML_Char*);
    friend void XMLCALL on_character_data(void*, const XML_Char*, int);

    // Tree building.
    void start_element(const char* name, const char** attributes);
    void end_element();
    void character_data(const char* data, int len);
    void add_text_data(Element* parent, const char* data, size_t len);
    void stop_reading(const char* reason);

    // Styling.
    void apply_property(style_t* style, property_t property, const char* value, const length_context_t& lengths) const;
    bool parse_paint(const char* value, paint_spec_t* paint) const;
    void parse_dash_array(style_t* style, const char* value, const length_context_t& lengths) const;
    void apply_marker(style_t* style, property_t property, const char* value) const;
    void apply_styles(const Element& element, style_t* style) const;

    // Walking.
    void walk(const Element& element, const style_t& parent_style, const xform_t& parent_xform,
              const char* group_id);
    void walk_content(const Element& element, const style_t& style, const xform_t& xform, const char* group_id);
    void walk_inside(const Element& element, const style_t& style, const xform_t& xform, const char* group_id);
    void walk_children(const Element& element, const style_t& style, const xform_t& xform, const char* group_id);
    void walk_use(const Element& use, const style_t& style, const xform_t& xform, const char* group_id);
    void set_viewport_lengths(const Element& element, bool fitted, double width, double height);
    void walk_viewport(const Element& element, const style_t& style, const xform_t& xform, const char* group_id,
                       double x, double y, double width, double height);
    bool build_geometry(const Element& element);
    void add_shape(const Element& element, const style_t& style, const xform_t& xform, const char* group_id);
    bool make_paint(const paint_spec_t& spec, double paint_opacity, const style_t& style, const xform_t& xform,
                    svg_paint_t* paint);
    bool make_gradient(const Element& gradient, double paint_opacity, const xform_t& xform, svg_paint_t* paint);
    // The box of the current geometry in its own coordinates; false when it has no points.
    bool geometry_bounds(double bounds[4]) const;
    const std::vector<stop_spec_t>* gradient_stops(const Element& gradient);
    bool read_stops(const Element& owner, std::vector<stop_spec_t>* stops);
    const Element* find_id(const char* reference) const;
    double length_attribute(const Element& element, const char* name, axis_t axis, double fallback) const;
    void fail(const char* reason);
    void count_not_drawn(not_drawn_t what) const { m_not_drawn[what]++; }
    void count_unsupported(const Element& element, const style_t& style) const;
    void report_not_drawn() const;

    const char* m_name;
    double m_dpi;
    double m_unit_scale;
    bool m_full;  // the file as its author drew it, not only the plain drawing
    XML_Parser m_xml = nullptr;
    const char* m_stop_reason = nullptr;

    std::deque<Element> m_elements;
    std::vector<Element*> m_open;
    Element* m_root = nullptr;
    std::unordered_map<std::string, const Element*> m_ids;
    std::vector<css_rule_t> m_rules;
    // Reused by every styling, which never nests.
    mutable std::vector<std::pair<property_t, const char*>> m_scratch_ordered;
    mutable std::vector<const css_rule_t*> m_scratch_matches;
    mutable std::vector<declaration_t> m_scratch_inline;
    mutable size_t m_rule_checks = 0;
    mutable bool m_rules_exhausted = false;

    length_context_t m_lengths = {0, 0, 16, 96};
    std::vector<const Element*> m_use_stack;
    size_t m_visits = 0;
    size_t m_shape_count = 0;
    size_t m_point_count = 0;
    size_t m_stop_count = 0;
    // The stops of each gradient element that a paint used, read once: many shapes may share
    // one gradient.
    std::unordered_map<const Element*, std::vector<stop_spec_t>> m_gradient_stops;
    bool m_failed = false;
    // Texts that style values refer to by index (font families), kept while parsing.
    mutable std::deque<std::string> m_strings;
    size_t m_text_bytes = 0;      // character data kept for texts
    bool m_text_cut = false;      // more came than MAX_TEXT_BYTES allows
    unsigned m_order = 0;
    svg_text_t* m_first_text = nullptr;
    svg_text_t* m_last_text = nullptr;
    size_t m_text_count = 0;
    void add_text(const Element& element, const style_t& style, const xform_t& xform, const char* group_id);
    void collect_runs(const Element& element, const style_t& style, bool preserve, std::vector<run_spec_t>* runs,
                      bool* last_space, run_spec_t* pending) const;
    bool make_run(const run_spec_t& spec, const xform_t& xform, svg_text_run_t* run);
    mutable bool m_font_too_large = false;
    mutable size_t m_not_drawn[NOT_DRAWN_COUNT] = {};

    // The geometry of the current element in its own coordinates: subpaths of cubic points.
    struct subpath_t {
        std::vector<double> pts;
        bool closed;
        // The outline's segments: for each, the cubics of the subpath up to its end.
        std::vector<unsigned> segment_ends;
    };
    std::vector<subpath_t> m_subpaths;
    svg_path_t* make_path_record(const subpath_t& subpath, const xform_t& xform);
    svg_clip_t* make_clip(const Element& clip_path, const xform_t& xform, const float* bounds);
    svg_clip_t* new_clip_record();
    bool add_clip_part(const Element& child, const style_t& clip_style, const xform_t& base, svg_clip_t** part);
    bool shape_bounds_since(const svg_shape_t* before, const xform_t& xform, float bounds[4]) const;
    bool geometry_bounds(float bounds[4]) const;
    std::vector<const Element*> m_clip_stack;  // the clipPaths being built, outermost first
    size_t m_clip_records = 0;
    bool m_clip_cycle = false;  // a clip-path referred back to itself: dropped, warned once
    svg_clip_t* m_clips = nullptr;  // owned list, newest first
    size_t m_subpath_count = 0;

    svg_group_t* m_groups = nullptr;       // owned list, newest first
    svg_group_t* m_current_group = nullptr;
    double m_group_opacity = 1;  // of the group element about to be pushed
    bool push_group(const Element& element);

    svg_shape_t* m_first_shape = nullptr;
    svg_shape_t* m_last_shape = nullptr;

    // Markers (SVGMarkers.cpp).
    svg_shape_markers_t* make_shape_markers(const style_t& style, const xform_t& xform);
    const svg_marker_t* marker_record(const Element& marker);
    style_t marker_style(const Element& marker) const;
    void report_markers() const;
    std::unordered_map<const Element*, const svg_marker_t*> m_marker_records;  // null: not drawn
    svg_marker_t* m_markers = nullptr;  // owned list, newest first
    bool m_in_marker = false;           // walking the content of a marker
    bool m_nested_markers = false;      // markers asked for inside a marker
    size_t m_bad_marker_refs = 0;       // references to a missing or non-marker element
    size_t m_marker_instances = 0;      // instances wanted, all told
    size_t m_marker_points = 0;         // content points they draw, all told
    size_t m_markers_dropped = 0;       // instances beyond the limits

public:
    // ---- Geometry builder, used by the path data reader ----
    void begin_geometry();
    void move_to(double x, double y);
    void line_to(double x, double y);
    void cubic_to(double x1, double y1, double x2, double y2, double x3, double y3);
    void close_path();
    bool current_point(double* x, double* y) const;
    void arc_to(double rx, double ry, double angle, bool large_arc, bool sweep, double x, double y);

private:
    subpath_t* open_subpath();
    bool m_has_open = false;

    // ---- Patterns (SVGPattern.cpp) and pictures of image elements (SVGPicture.cpp) ----
    // A pattern paint of `pattern` for the current geometry; false when the document failed.
    // A pattern that cannot be drawn leaves the paint's type none or, for a reference that
    // leads back to itself, to the paint's fallback (`*use_fallback`).
    bool make_pattern(const Element& pattern, double paint_opacity, const xform_t& xform, svg_paint_t* paint,
                      bool* use_fallback);
    const svg_pattern_content_t* pattern_content(const Element& owner, bool* use_fallback);
    void walk_pattern_content(const Element& owner, svg_pattern_content_t* content);
    void add_picture(const Element& element, const style_t& style, const xform_t& xform);
    cairo_surface_t* picture_for(const char* href);
    cairo_surface_t* decode_picture(const char* href, const char* what);
    void warn_picture(const char* href, const char* reason) const;

    const VFS* m_files;
    svg_picture_t* m_first_picture = nullptr;
    svg_picture_t* m_last_picture = nullptr;
    svg_pattern_content_t* m_patterns = nullptr;  // owned list, newest first
    std::unordered_map<const Element*, svg_pattern_content_t*> m_pattern_contents;
    std::vector<const Element*> m_pattern_stack;  // contents being built, outermost first
    bool m_pattern_loop_warned = false;
    // Each picture an href names, decoded once (null: it could not be drawn, said once).
    std::map<std::string, cairo_surface_t*> m_picture_cache;
    long long m_picture_pixels = 0;
    bool m_picture_budget_warned = false;
};


void free_paint(svg_paint_t* paint);
void free_pictures(svg_picture_t* picture);
void free_pattern_contents(svg_pattern_content_t* content);
void free_shapes(svg_shape_t* shape);
void free_texts(svg_text_t* text);
// A copy of an attribute's text, or null when the element has none (or when memory runs out:
// a name is then missing, nothing else).
char* copy_attribute(const Element& element, const char* name);

// ---- Geometry helpers ---------------------------------------------------------------------

// A full ellipse as four quarter arcs, starting at its rightmost point.
void add_ellipse(Parser* parser, double cx, double cy, double rx, double ry);
// Path data: every command, absolute and relative. An error ends the path at the last
// complete command.
void parse_path_data(Parser* parser, const char* d);
// Reads "x,y x,y ..." of polyline and polygon; an odd last number is dropped.
void parse_points(Parser* parser, const char* text, bool close);
// Exact bounds of a point array of a start point and cubic segments.
template <typename T>
void curve_bounds(const T* pts, int npts, double bounds[4]);

} // namespace svg_parser
