// Raster pictures from files of the virtual file system, decoded into cairo image surfaces.
#pragma once

#include "platform/VFS.h"

#include <cairo.h>

// The surface format wanted from load_picture.
enum LoadPictureMode {
    LOAD_PICTURE_DEFAULT = 0, // ARGB32
    LOAD_PICTURE_RGB24 = 1,
    LOAD_PICTURE_ARGB32 = 2,
};

// Pictures larger than this are refused from their header, before any pixel memory is taken:
// at most LOAD_PICTURE_MAX_SIDE pixels a side (what resample_picture takes) and
// LOAD_PICTURE_MAX_PIXELS pixels in all (256 MiB of surface, e.g. 8192 x 8192).
const int LOAD_PICTURE_MAX_SIDE = 16384;
const long long LOAD_PICTURE_MAX_PIXELS = 8192LL * 8192LL;

// Whether a picture of this size may be loaded (sizes below 1 are the decoders' concern).
bool load_picture_fits_limits(long long width, long long height);

// Why a picture could not be loaded, for the script's error message.
struct load_picture_error_t {
    char text[160];
};

// Decodes the file into a new image surface of the picture's size: ARGB32 with premultiplied
// colours, or RGB24 with the same words (transparent parts come out black). The caller owns
// the surface's reference.
//
// PNG and JPEG files, nearly every picture of a task, are decoded here by libpng and
// libjpeg-turbo. GIF, BMP, TGA, PSD, HDR, PIC and PNM (8-bit PGM and PPM) files are decoded
// by stb_image in a process of their own with a time and a memory limit
// (platform/PictureSandbox), so that a decoder that crashes, hangs or overruns on a hostile
// file costs only that picture.
//
// Null, with the reason logged and written to `error` (may be null), when the file is not a
// picture that can be read, is damaged or ends early, is too large, or memory or time runs out.
cairo_surface_t* load_picture(const VFS::FileView& file, LoadPictureMode mode, load_picture_error_t* error = nullptr);
