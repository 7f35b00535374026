// Views over one shape and one path of a loaded SVG image: paints, colours, opacity, stroke
// width, points, bounds, and the point-in-outline test that scripts use for clicks.
//
// A view is one pointer into the parsed records of its SVGImage; it owns nothing, copies are
// cheap, and every change shows in the image's next drawing. Views are only valid while
// their image lives.
#pragma once

struct svg_shape_t;
struct svg_path_t;
struct svg_group_t;

// The label a drawing program gave: `own` when there is one, else that of the nearest group
// around that has one, else null.
const char* svg_label_of(const char* own, const svg_group_t* group);

struct svg_clip_t;
// Whether (x, y) lies inside the clip `own` (null: none) and the clips of `group` and the
// groups around it.
bool svg_inside_clips(const svg_clip_t* own, const svg_group_t* group, float x, float y);

class SVGPath {
public:
    SVGPath() : m_path(nullptr) {}
    explicit SVGPath(svg_path_t* path) : m_path(path) {}

    int npts() const;
    // Points are numbered from 0 to npts() - 1. False, with nothing touched, outside that
    // range; null outputs are skipped.
    bool get_point(int index, float* x, float* y) const;
    bool set_point(int index, float x, float y);

    // A closed path already ends with a segment back to its start; setting the flag adds no
    // segment, so drawing then closes the gap with a straight line.
    bool get_closed() const;
    void set_closed(bool closed);

    // Stored bounds: moving points does not change them. Null outputs are skipped.
    void get_bounds(float* min_x, float* min_y, float* max_x, float* max_y) const;
    void set_bounds(float min_x, float min_y, float max_x, float max_y);

private:
    svg_path_t* m_path;
};

class SVGShape {
public:
    // Numbered like the parsed paint's type tag. Any int is a valid value of the type, so
    // that an out-of-range value can be named and refused.
    enum PaintType : int {
        PAINT_TYPE_NONE = 0,
        PAINT_TYPE_COLOR = 1,
        PAINT_TYPE_LINEAR_GRADIENT = 2,
        PAINT_TYPE_RADIAL_GRADIENT = 3,
        PAINT_TYPE_PATTERN = 4,  // only in the full reading
    };

    class path_iterator {
    public:
        explicit path_iterator(svg_path_t* path) : m_path(path) {}
        bool is_valid() const { return m_path != nullptr; }
        SVGPath get() const { return SVGPath(m_path); }
        // Does nothing at the end.
        void advance();

    private:
        svg_path_t* m_path;
    };

    SVGShape() : m_shape(nullptr) {}
    explicit SVGShape(svg_shape_t* shape) : m_shape(shape) {}

    // "none", "color", "linear-gradient", "radial-gradient"; "<unknown>" for anything else.
    static const char* paint_type_to_str(PaintType type);
    // Exact, case-sensitive match of one of the four texts; `type` is left alone on false.
    static bool paint_type_from_str(const char* text, PaintType* type);

    const char* id() const;
    // The element's inkscape:label, else the nearest labelled group's; null when none.
    const char* label() const;
    // The innermost group around the shape (its parents lead outwards); null at the top.
    const svg_group_t* group() const;

    // Stored bounds, changed only by set_bounds; they gate hit_test. Null outputs are skipped.
    void get_bounds(float* min_x, float* min_y, float* max_x, float* max_y) const;
    void set_bounds(float min_x, float min_y, float max_x, float max_y);

    float get_opacity() const;
    void set_opacity(float opacity);

    // The type and the colour of a paint are independent: setting one never touches the
    // other, nor the gradient the paint may hold.
    PaintType get_fill_type() const;
    void set_fill_type(PaintType type);
    void get_fill_color_ub(unsigned char* r, unsigned char* g, unsigned char* b, unsigned char* a) const;
    void set_fill_color_ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a);

    PaintType get_stroke_type() const;
    void set_stroke_type(PaintType type);
    void get_stroke_color_ub(unsigned char* r, unsigned char* g, unsigned char* b, unsigned char* a) const;
    void set_stroke_color_ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a);

    float get_stroke_width() const;
    void set_stroke_width(float width);

    // Whether (x, y) lies inside the outline: even-odd crossings of the ray towards +x, every
    // cubic segment intersected exactly, open paths left open, the stroke and paints ignored.
    // The stored bounds gate the test (their edges count as inside). A hidden shape of an
    // image read in full is never hit.
    bool hit_test(float x, float y) const;

    // Whether the shape is drawn as far as its file says: not under display:none, not
    // visibility:hidden.
    bool get_visible() const;

    path_iterator paths();

private:
    svg_shape_t* m_shape;
};
