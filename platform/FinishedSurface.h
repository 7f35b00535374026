// The mark of a cairo surface finished for good, shared by the script binding and the window,
// which finishes its frame buffer's surface after each repaint.
#pragma once

#include <cairo.h>

// Finishes the surface for good. cairo frees an image surface's own pixels when it is
// finished, and the memory of a surface made over other memory (the window's frame buffer)
// may go at any time afterwards, so a finished surface is marked: its pixels and size are
// never read again, by the binding nor by the program.
void finish_surface(cairo_surface_t* surface);

// True for a surface finished through finish_surface.
bool surface_is_finished(cairo_surface_t* surface);
