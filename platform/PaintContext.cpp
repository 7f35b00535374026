// One repaint of the window: draw through cairo into the frame buffer, upload the dirty
// areas, present.
#include "platform/PaintContext.h"

#include "app/log.h"
#include "platform/FinishedSurface.h"
#include "platform/WindowResource.h"

#include <cairo.h>

#include <cstdint>

PaintContext::PaintContext(SDL_Surface* surface, SDL_Texture* texture, SDL_Renderer* renderer,
                           const SDL_Rect* dirty_rects, unsigned long num_dirty_rects, double dpi_scale)
    : m_sdl_buf_surface(surface), m_sdl_dst_texture(texture), m_sdl_renderer(renderer), m_dirty_rects(dirty_rects),
      m_num_dirty_rects(num_dirty_rects), m_dpi_scale(dpi_scale), m_cairo_surface(nullptr), m_cairo(nullptr)
{
    tavrel_assert(m_sdl_buf_surface != __null);
    tavrel_assert(m_sdl_dst_texture != __null);
    tavrel_assert(m_sdl_renderer != __null);

    int sdl_rc = SDL_LockSurface(m_sdl_buf_surface);
    tavrel_assert_log(sdl_rc == 0, "SDL_LockSurface failed: %s", SDL_GetError());

    m_cairo_surface = cairo_image_surface_create_for_data(static_cast<unsigned char*>(m_sdl_buf_surface->pixels),
                                                          CAIRO_FORMAT_RGB24, m_sdl_buf_surface->w,
                                                          m_sdl_buf_surface->h, m_sdl_buf_surface->pitch);
    m_cairo = cairo_create(m_cairo_surface);
    if (m_dpi_scale != 0.0) {
        cairo_scale(m_cairo, m_dpi_scale, m_dpi_scale);
    }
    for (size_t i = 0; i < m_num_dirty_rects; i++) {
        const SDL_Rect& r = m_dirty_rects[i];
        cairo_rectangle(m_cairo, r.x, r.y, r.w, r.h);
    }
    cairo_clip(m_cairo);
}

PaintContext::~PaintContext()
{
    cairo_destroy(m_cairo);
    // A script may still hold the context, and with it this surface, whose pixels are the
    // frame buffer's memory and die with the next rebuild. Finishing flushes the drawing,
    // turns any later drawing through that context into a no-op error state, and keeps the
    // script from reading those pixels through the surface later.
    finish_surface(m_cairo_surface);
    cairo_surface_destroy(m_cairo_surface);

    upload_dirty_rects();
    SDL_UnlockSurface(m_sdl_buf_surface);

    int sdl_rc = SDL_RenderCopy(m_sdl_renderer, m_sdl_dst_texture, nullptr, nullptr);
    tavrel_assert_log(sdl_rc == 0, "SDL_RenderCopy failed: %s", SDL_GetError());
    SDL_RenderPresent(m_sdl_renderer);

    m_sdl_buf_surface = nullptr;
    m_sdl_dst_texture = nullptr;
    m_sdl_renderer = nullptr;
    m_dirty_rects = nullptr;
    m_num_dirty_rects = 0;
    m_cairo_surface = nullptr;
    m_cairo = nullptr;
}

void PaintContext::upload_dirty_rects()
{
    const SDL_Surface* surface = m_sdl_buf_surface;
    const uint8_t* pixels = static_cast<const uint8_t*>(surface->pixels);
    for (size_t i = 0; i < m_num_dirty_rects; i++) {
        const SDL_Rect& r = m_dirty_rects[i];
        // Each value is truncated on its own: at a fractional scale the upload may leave out
        // a partly painted pixel at the right or bottom edge.
        SDL_Rect scaled;
        if (!clip_rect_to_bounds(int(r.x * m_dpi_scale), int(r.y * m_dpi_scale), int(r.w * m_dpi_scale),
                                 int(r.h * m_dpi_scale), surface->w, surface->h, &scaled)) {
            continue;
        }
        const uint8_t* top_left =
            pixels + size_t(scaled.y) * surface->pitch + size_t(scaled.x) * surface->format->BytesPerPixel;
        int sdl_rc = SDL_UpdateTexture(m_sdl_dst_texture, &scaled, top_left, surface->pitch);
        tavrel_assert_log(sdl_rc == 0, "SDL_UpdateTexture[%d] failed: %s", int(i), SDL_GetError());
    }
}
