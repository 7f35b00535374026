// PNG encoding of cairo image surfaces, and the application object's save_image_png.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>

class Buffer;
struct lua_State;

// Where the encoder's output collects. The area starts at INITIAL_CAPACITY bytes and doubles
// whenever a write needs more; `failed` records a write that could not be stored whole.
struct png_output_t {
    static constexpr size_t INITIAL_CAPACITY = 10485760;

    uint8_t* data;
    size_t size;
    size_t capacity;
    bool failed;
};

// Encodes an ARGB32 or RGB24 image surface. True when `out` holds exactly the PNG file's
// bytes; on false `out` holds what was written before the failure (nothing, for a surface of
// another format, an empty one or one in an error state).
bool cairo_surface_to_png(cairo_surface_t* surface, Buffer& out);

// Turns premultiplied R, G, B, A bytes into straight-alpha ones, in place; fully transparent
// pixels keep their bytes.
void unpremultiply(uint8_t* rgba, size_t pixel_count);

// The encoder's write callback; `context` is a png_output_t.
void surface_to_png_callback(void* context, void* data, int size);

// application:save_image_png(surface, file): encodes the surface, stores the PNG as that file
// of the virtual file system and saves the file to disk.
int application_save_image_png(lua_State* L);
