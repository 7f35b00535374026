// The operating-system side of the window: SDL window, software renderer, frame buffer,
// streaming texture and the list of areas that still have to be repainted.
#pragma once

#include <SDL.h>

#include <cstddef>

// Clips (x, y, w, h) to (0, 0, bounds_w, bounds_h). False, and `out` untouched, when the
// rectangle or the bounds are empty or the two do not overlap. Edges are computed in 64 bits,
// so no input overflows.
bool clip_rect_to_bounds(int x, int y, int w, int h, int bounds_w, int bounds_h, SDL_Rect* out);

// Owns the SDL window, its renderer, the frame buffer surface and the texture; everything
// runs on the main thread. Dirty rectangles and window sizes are in window coordinates, the
// frame buffer and the texture in renderer output pixels.
class WindowResource {
public:
    WindowResource();
    ~WindowResource();
    WindowResource(const WindowResource&) = delete;
    WindowResource& operator=(const WindowResource&) = delete;

    // Each returns a new shown window owned by the caller, or null after logging why.
    static WindowResource* create_size_border(int width, int height);
    static WindowResource* create_size_border_resizable(int width, int height);
    static WindowResource* create_size(int width, int height);
    // Borderless full screen at the current display mode of display 0.
    static WindowResource* create_fullscreen();
    static WindowResource* create_internal(int width, int height, int flags);

    // Adopts `window` (never null) and builds renderer and frame buffer.
    bool initialize(SDL_Window* window, bool fullscreen);
    // Rebuilds surface and texture at the renderer output size. On failure the missing one
    // stays null until a later rebuild succeeds (see has_framebuffer).
    bool recreate_framebuffer();
    // The arguments are ignored: the size is read back from SDL.
    void on_size_changed(int width, int height);

    SDL_Window* window() const { return m_sdl_window; }
    SDL_Renderer* renderer() const { return m_sdl_renderer; }
    SDL_Surface* surface() const { return m_sdl_surface; }
    SDL_Texture* texture() const { return m_sdl_texture; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int render_width() const { return m_render_width; }
    int render_height() const { return m_render_height; }
    bool is_fullscreen() const { return m_fullscreen; }
    // Surface and texture both exist, so a repaint can run.
    bool has_framebuffer() const { return m_sdl_surface && m_sdl_texture; }
    size_t num_dirty_rects() const { return m_num_dirty_rects; }
    size_t dirty_rects_capacity() const { return m_dirty_rects_capacity; }
    // Valid until the next invalidation or validation.
    const SDL_Rect* dirty_rects() const { return m_dirty_rects; }
    // Frame-buffer pixels per window unit (a ratio of heights).
    double dpi_scale() const;
    void maximize();

    void invalidate_rect(int x, int y, int w, int h);
    void invalidate();
    void validate();
    bool needs_redraw() const { return m_needs_redraw; }
    // Null (array and capacity unchanged) when memory cannot be obtained.
    SDL_Rect* reallocate_dirty_rects(unsigned long new_size);

private:
    void destroy_framebuffer();

    SDL_Window* m_sdl_window;
    SDL_Renderer* m_sdl_renderer;
    SDL_Surface* m_sdl_surface;
    SDL_Texture* m_sdl_texture;
    int m_width;
    int m_height;
    int m_render_width;
    int m_render_height;
    bool m_fullscreen;
    bool m_needs_redraw;
    SDL_Rect* m_dirty_rects;
    size_t m_num_dirty_rects;
    size_t m_dirty_rects_capacity;
};
