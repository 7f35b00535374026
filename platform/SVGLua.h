// The scripts' SVG types: "Tavrel.SVGImage", "Tavrel.SVGShape", "Tavrel.SVGPath" and
// "Tavrel.SVGText".
#pragma once

struct lua_State;
class SVGImage;
class SVGShape;
class SVGPath;

// Each creates the metatable of its type with its methods and leaves it on the stack.
// Returns 1.
int register_svg_type(lua_State* L);
int register_svg_shape_type(lua_State* L);
int register_svg_path_type(lua_State* L);
int register_svg_text_type(lua_State* L);

// Reads the options table of load_svg at stack index `arg` (none or nil: the defaults) into
// `full`. An unknown key or a value of the wrong type raises an argument error naming it.
void svg_check_load_options(lua_State* L, int arg, bool* full);

// Pushes a new image object that owns `image`. Returns 1. Should memory run out (an error is
// raised), the image is still the caller's.
int wrap_svg(lua_State* L, SVGImage* image);

// Each pushes a new object holding its own copy of the view. `owner` is the stack index of
// the image object the view was taken from, or of a shape or path object of that image: the
// new object keeps that image object alive, so the view never outlives the parsed records.
// Returns 1.
int wrap_svg_shape(lua_State* L, const SVGShape& shape, int owner);
int wrap_svg_path(lua_State* L, const SVGPath& path, int owner);
