// Parsed SVG records built by hand for the drawing, view and hit-test tests, allocated the way
// the parser allocates them so that svg_delete releases them.
#pragma once

#include "platform/SVGParser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace svg_test {

using point_t = std::pair<float, float>;

// A path through `points` (a start point and three points per cubic segment), with bounds
// over all of its points.
inline svg_path_t* make_path(const std::vector<point_t>& points, bool closed)
{
    svg_path_t* path = static_cast<svg_path_t*>(calloc(1, sizeof(svg_path_t)));
    path->npts = static_cast<int>(points.size());
    path->pts = static_cast<float*>(malloc(sizeof(float) * 2 * std::max<size_t>(points.size(), 1)));
    path->closed = closed ? 1 : 0;
    path->bounds[0] = path->bounds[1] = 1e30f;
    path->bounds[2] = path->bounds[3] = -1e30f;
    for (size_t i = 0; i < points.size(); i++) {
        path->pts[2 * i] = points[i].first;
        path->pts[2 * i + 1] = points[i].second;
        path->bounds[0] = std::min(path->bounds[0], points[i].first);
        path->bounds[1] = std::min(path->bounds[1], points[i].second);
        path->bounds[2] = std::max(path->bounds[2], points[i].first);
        path->bounds[3] = std::max(path->bounds[3], points[i].second);
    }
    return path;
}

// A closed polygon through `corners`, each side a cubic with its control points at one and
// two thirds, the last side back to the first corner.
inline svg_path_t* make_polygon(const std::vector<point_t>& corners)
{
    std::vector<point_t> points = {corners[0]};
    for (size_t i = 0; i < corners.size(); i++) {
        point_t from = corners[i];
        point_t to = corners[(i + 1) % corners.size()];
        for (int third = 1; third <= 3; third++) {
            points.push_back({from.first + (to.first - from.first) * third / 3.0f,
                              from.second + (to.second - from.second) * third / 3.0f});
        }
    }
    return make_path(points, true);
}

inline svg_path_t* make_rect_path(float x0, float y0, float x1, float y1)
{
    return make_polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

inline svg_paint_t color_paint(unsigned int color)
{
    svg_paint_t paint;
    memset(&paint, 0, sizeof paint);
    paint.type = SVG_PAINT_COLOR;
    paint.color = color;
    return paint;
}

inline svg_paint_t no_paint()
{
    svg_paint_t paint;
    memset(&paint, 0, sizeof paint);
    paint.type = SVG_PAINT_NONE;
    return paint;
}

// A gradient paint (type SVG_PAINT_LINEAR_GRADIENT or SVG_PAINT_RADIAL_GRADIENT) with the given
// transform, spread and stops (colour, offset).
inline svg_paint_t gradient_paint(signed char type, const float xform[6], char spread,
                                  const std::vector<std::pair<unsigned int, float>>& stops)
{
    svg_paint_t paint;
    memset(&paint, 0, sizeof paint);
    paint.type = type;
    svg_gradient_t* gradient = static_cast<svg_gradient_t*>(calloc(1, sizeof(svg_gradient_t)));
    memcpy(gradient->xform, xform, sizeof gradient->xform);
    gradient->spread = spread;
    gradient->nstops = static_cast<int>(stops.size());
    gradient->stops = static_cast<svg_gradient_stop_t*>(calloc(std::max<size_t>(stops.size(), 1), sizeof(svg_gradient_stop_t)));
    for (size_t i = 0; i < stops.size(); i++) {
        gradient->stops[i].color = stops[i].first;
        gradient->stops[i].offset = stops[i].second;
    }
    paint.gradient = gradient;
    return paint;
}

// A visible shape of the given paths (taken over), paints and stroke width, opacity 1, nonzero
// fill rule, bounds over the paths' bounds.
inline svg_shape_t* make_shape(const char* id, const std::vector<svg_path_t*>& paths, svg_paint_t fill,
                               svg_paint_t stroke, float stroke_width = 1)
{
    svg_shape_t* shape = static_cast<svg_shape_t*>(calloc(1, sizeof(svg_shape_t)));
    strncpy(shape->id, id, sizeof shape->id - 1);
    shape->fill = fill;
    shape->stroke = stroke;
    shape->opacity = 1;
    shape->stroke_width = stroke_width;
    shape->miter_limit = 4;
    shape->fill_rule = SVG_FILLRULE_NONZERO;
    shape->flags = SVG_FLAGS_VISIBLE;
    shape->bounds[0] = shape->bounds[1] = 1e30f;
    shape->bounds[2] = shape->bounds[3] = -1e30f;
    svg_path_t** tail = &shape->paths;
    for (svg_path_t* path : paths) {
        for (int i = 0; i < 2; i++) {
            shape->bounds[i] = std::min(shape->bounds[i], path->bounds[i]);
            shape->bounds[i + 2] = std::max(shape->bounds[i + 2], path->bounds[i + 2]);
        }
        *tail = path;
        tail = &path->next;
    }
    return shape;
}

// An image of the given shapes (taken over), in that order.
inline svg_image_t* make_image(float width, float height, const std::vector<svg_shape_t*>& shapes)
{
    svg_image_t* image = static_cast<svg_image_t*>(calloc(1, sizeof(svg_image_t)));
    image->width = width;
    image->height = height;
    svg_shape_t** tail = &image->shapes;
    for (svg_shape_t* shape : shapes) {
        *tail = shape;
        tail = &shape->next;
    }
    return image;
}

} // namespace svg_test
