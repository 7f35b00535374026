// The scope of one repaint: a cairo context over the locked frame buffer, clipped to the
// dirty rectangles; its end uploads exactly those areas to the texture and presents.
#pragma once

#include <SDL.h>

#include <cstddef>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

class PaintContext {
public:
    // Surface, texture and renderer must not be null; they and the rectangles are borrowed
    // until the destructor has run. A scale of exactly 0 leaves the context unscaled.
    PaintContext(SDL_Surface* surface, SDL_Texture* texture, SDL_Renderer* renderer, const SDL_Rect* dirty_rects,
                 unsigned long num_dirty_rects, double dpi_scale);
    ~PaintContext();
    PaintContext(const PaintContext&) = delete;
    PaintContext& operator=(const PaintContext&) = delete;

    // User space is window coordinates. The context stays owned by the paint context; a
    // reference kept beyond the repaint only draws into a finished surface, which does nothing.
    cairo_t* get_cairo() { return m_cairo; }

private:
    void upload_dirty_rects();

    SDL_Surface* m_sdl_buf_surface;
    SDL_Texture* m_sdl_dst_texture;
    SDL_Renderer* m_sdl_renderer;
    const SDL_Rect* m_dirty_rects;
    size_t m_num_dirty_rects;
    double m_dpi_scale;
    cairo_surface_t* m_cairo_surface;
    cairo_t* m_cairo;
};
