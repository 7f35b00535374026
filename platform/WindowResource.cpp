// The OS window with its software renderer, frame buffer, texture and dirty rectangles.
#include "platform/WindowResource.h"

#include "app/log.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

const char* const WINDOW_TITLE = "Конкурс Люмик";

// Any of these makes the window take the screen's position, not a centred one.
const Uint32 FULLSCREEN_LIKE_FLAGS = 0x1081;

const int DIRTY_RECTS_INITIAL_CAPACITY = 32;

// Positive-area overlap: rectangles that share only an edge or a corner do not overlap.
bool rects_overlap(const SDL_Rect& a, const SDL_Rect& b)
{
    // The comparisons are strict, so {0,0,10,10} and {10,0,5,5} do not overlap: 10 < 10 fails, and
    // the pair stays as two entries.
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

SDL_Rect bounding_box(const SDL_Rect& a, const SDL_Rect& b)
{
    int left = std::min(a.x, b.x);
    int top = std::min(a.y, b.y);
    int right = std::max(a.x + a.w, b.x + b.w);
    int bottom = std::max(a.y + a.h, b.y + b.h);
    // This is the smallest rectangle covering both. For example, {0,0,10,10} and {5,5,10,10} give
    // left 0, top 0, right 15, bottom 15, so the result is {0,0,15,15}.
    return SDL_Rect{left, top, right - left, bottom - top};
}

bool read_display_mode(SDL_DisplayMode* mode)
{
    if (SDL_GetCurrentDisplayMode(0, mode) != 0) {
        log(LOG_ERROR, "SDL_GetCurrentDisplayMode failed: %s", SDL_GetError());
        return false;
    }
    return true;
}

} // namespace

bool clip_rect_to_bounds(int x, int y, int w, int h, int bounds_w, int bounds_h, SDL_Rect* out)
{
    // An empty rectangle or empty bounds is rejected up front, so a zero-sized window never
    // collects dirty rectangles.
    if (w <= 0 || h <= 0 || bounds_w <= 0 || bounds_h <= 0) {
        return false;
    }
    // Edges are widened to 64 bits before adding. For example, x = -5, w = 20 with bounds_w = 100
    // gives left 0 and right 15. With x near INT_MAX, x + w exceeds the int range yet still
    // compares correctly with bounds_w.
    int64_t left = std::max<int64_t>(x, 0);
    int64_t top = std::max<int64_t>(y, 0);
    int64_t right = std::min<int64_t>(int64_t(x) + w, bounds_w);
    int64_t bottom = std::min<int64_t>(int64_t(y) + h, bounds_h);
    // The clipped rectangle is empty when it lay wholly outside the bounds, for example x = 150
    // with bounds_w = 100 gives left 150 and right 100.
    if (right <= left || bottom <= top) {
        return false;
    }
    *out = SDL_Rect{int(left), int(top), int(right - left), int(bottom - top)};
    return true;
}

// ---- Creation and destruction -------------------------------------------------------------

WindowResource::WindowResource()
    : m_sdl_window(nullptr), m_sdl_renderer(nullptr), m_sdl_surface(nullptr), m_sdl_texture(nullptr),
      m_width(0), m_height(0), m_render_width(0), m_render_height(0), m_fullscreen(false),
      m_needs_redraw(false), m_dirty_rects(nullptr), m_num_dirty_rects(0), m_dirty_rects_capacity(0)
{
}

WindowResource::~WindowResource()
{
    // The texture and surface are released before the renderer, so the texture's renderer still
    // exists when it is destroyed. free on a null array is a no-op when no rectangle was ever
    // added.
    destroy_framebuffer();
    if (m_sdl_renderer) {
        SDL_DestroyRenderer(m_sdl_renderer);
        m_sdl_renderer = nullptr;
    }
    if (m_sdl_window) {
        SDL_DestroyWindow(m_sdl_window);
        m_sdl_window = nullptr;
    }
    free(m_dirty_rects);
}

WindowResource* WindowResource::create_size_border(int width, int height)
{
    return create_internal(width, height, SDL_WINDOW_SHOWN);
}

WindowResource* WindowResource::create_size_border_resizable(int width, int height)
{
    return create_internal(width, height, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
}

WindowResource* WindowResource::create_size(int width, int height)
{
    return create_internal(width, height, SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS);
}

WindowResource* WindowResource::create_fullscreen()
{
    SDL_DisplayMode mode;
    // The size comes from display 0's current mode. When it cannot be read, the error is logged
    // and no window is created.
    if (!read_display_mode(&mode)) {
        return nullptr;
    }
    return create_internal(mode.w, mode.h, SDL_WINDOW_FULLSCREEN | SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS);
}

WindowResource* WindowResource::create_internal(int width, int height, int flags)
{
    bool fullscreen = (Uint32(flags) & FULLSCREEN_LIKE_FLAGS) != 0;
    // Only windows without the full-screen-like flags are centred; the rest let SDL place them.
    int position = fullscreen ? SDL_WINDOWPOS_UNDEFINED : SDL_WINDOWPOS_CENTERED;
    SDL_Window* window = SDL_CreateWindow(WINDOW_TITLE, position, position, width, height, Uint32(flags));
    if (!window) {
        log(LOG_ERROR, "SDL_CreateWindow failed: %s", SDL_GetError());
        return nullptr;
    }
    WindowResource* resource = new WindowResource();
    // initialize stores the window before anything can fail, so deleting the resource here also
    // destroys the SDL window through the destructor.
    if (!resource->initialize(window, fullscreen)) {
        delete resource;
        return nullptr;
    }
    log(LOG_TRACE, "WindowResource::create_internal(%dx%d): window size is %dx%d", width, height,
        resource->m_width, resource->m_height);
    // The check is on the requested size, while the message also shows the size SDL actually gave.
    if (width < 1 || height < 1) {
        // SDL quietly makes such a side one pixel long: a script's mistake nobody would see.
        log(LOG_WARNING, "Window size %dx%d has a side below 1 pixel; the window is %dx%d", width, height,
            resource->m_width, resource->m_height);
    }
    return resource;
}

bool WindowResource::initialize(SDL_Window* window, bool fullscreen)
{
    tavrel_assert(window != __null);
    m_sdl_window = window;
    m_fullscreen = fullscreen;
    SDL_GetWindowSize(window, &m_width, &m_height);

    // Index -1 lets SDL pick the first driver that supports the software flag.
    m_sdl_renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!m_sdl_renderer) {
        log(LOG_ERROR, "SDL_CreateRenderer failed: %s", SDL_GetError());
        return false;
    }
    SDL_RendererInfo info;
    int sdl_rc = SDL_GetRendererInfo(m_sdl_renderer, &info);
    tavrel_assert_log(sdl_rc == 0, "SDL_GetRendererInfo failed: %s", SDL_GetError());
    log(LOG_INFO, "Initialized SDL renderer: %s", info.name);
    // Failure here reaches create_internal, which deletes the whole resource.
    return recreate_framebuffer();
}

// ---- Frame buffer -------------------------------------------------------------------------

void WindowResource::destroy_framebuffer()
{
    if (m_sdl_texture) {
        SDL_DestroyTexture(m_sdl_texture);
        m_sdl_texture = nullptr;
    }
    if (m_sdl_surface) {
        SDL_FreeSurface(m_sdl_surface);
        m_sdl_surface = nullptr;
    }
}

bool WindowResource::recreate_framebuffer()
{
    // The old objects go first, so a failed rebuild leaves nulls rather than buffers of the old
    // size.
    destroy_framebuffer();
    // The output size can differ from the window size. dpi_scale divides the two, for example 1200
    // / 600 gives 2.0.
    SDL_GetRendererOutputSize(m_sdl_renderer, &m_render_width, &m_render_height);
    log(LOG_TRACE, "WindowResource::recreate_framebuffer: renderer output size is %dx%d", m_render_width,
        m_render_height);

    // cairo's RGB24 layout: one word 0x00RRGGBB per pixel, the top byte unused.
    m_sdl_surface =
        SDL_CreateRGBSurface(0, m_render_width, m_render_height, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    if (!m_sdl_surface) {
        log(LOG_ERROR, "SDL_CreateRGBSurface(%d x %d) failed: %s", m_render_width, m_render_height,
            SDL_GetError());
        return false;
    }
    // The frame buffer's layout with the top byte ignored. Unlike a format with alpha it
    // matches the usual window surface (XRGB), so presenting copies rows instead of
    // converting every pixel, which halves the cost of a full repaint.
    m_sdl_texture = SDL_CreateTexture(m_sdl_renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                      m_render_width, m_render_height);
    if (!m_sdl_texture) {
        log(LOG_ERROR, "SDL_CreateTexture (%d x %d) failed: %s", m_render_width, m_render_height,
            SDL_GetError());
        return false;
    }
    return true;
}

void WindowResource::on_size_changed(int, int)
{
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(m_sdl_window, &width, &height);
    // An unchanged size returns early, so repeated resize events neither rebuild the frame buffer
    // nor dirty the whole window.
    if (width == m_width && height == m_height) {
        return;
    }
    m_width = width;
    m_height = height;
    recreate_framebuffer();
    // The rebuilt buffer holds nothing of the previous frame, so the whole window is marked for
    // repaint.
    invalidate_rect(0, 0, m_width, m_height);
}

double WindowResource::dpi_scale() const
{
    // A zero height gives 0.0 instead of dividing by zero.
    if (m_height == 0) {
        return 0.0;
    }
    return double(m_render_height) / double(m_height);
}

void WindowResource::maximize()
{
    SDL_MaximizeWindow(m_sdl_window);
}

// ---- Dirty rectangles ---------------------------------------------------------------------

void WindowResource::invalidate_rect(int x, int y, int w, int h)
{
    SDL_Rect r;
    if (!clip_rect_to_bounds(x, y, w, h, m_width, m_height, &r)) {
        return;
    }
    // Room for one more entry is made before merging, since merging can only shrink the count.
    // Capacity goes 0, 32, 64 and so on. If growth fails, this rectangle is dropped and the redraw
    // flag is left as it was.
    if (m_num_dirty_rects >= m_dirty_rects_capacity) {
        size_t capacity = m_dirty_rects_capacity == 0 ? DIRTY_RECTS_INITIAL_CAPACITY : 2 * m_dirty_rects_capacity;
        if (!reallocate_dirty_rects(capacity)) {
            return;
        }
    }
    m_needs_redraw = true;

    // One pass: an entry passed over is not tested again after r has grown.
    size_t i = 0;
    while (i < m_num_dirty_rects) {
        if (rects_overlap(r, m_dirty_rects[i])) {
            r = bounding_box(r, m_dirty_rects[i]);
            // The last entry moves into slot i and the count drops. Order is not kept. i stays put
            // so the moved entry is tested too.
            m_dirty_rects[i] = m_dirty_rects[m_num_dirty_rects - 1];
            m_num_dirty_rects--;
        } else {
            i++;
        }
    }
    // This cannot overrun: the count is at most what it was when capacity was checked.
    m_dirty_rects[m_num_dirty_rects++] = r;
}

void WindowResource::invalidate()
{
    invalidate_rect(0, 0, m_width, m_height);
}

void WindowResource::validate()
{
    // The array and its capacity are kept for reuse; only the count is reset.
    m_num_dirty_rects = 0;
    m_needs_redraw = false;
}

SDL_Rect* WindowResource::reallocate_dirty_rects(unsigned long new_size)
{
    // The new size must be at least the count, so shrinking never drops stored rectangles.
    tavrel_assert(new_size >= m_num_dirty_rects);
    SDL_Rect* rects = static_cast<SDL_Rect*>(realloc(m_dirty_rects, new_size * sizeof(SDL_Rect)));
    // realloc failure leaves the old array and capacity untouched, so the existing entries stay
    // valid.
    if (!rects) {
        log(LOG_ERROR, "WindowResource: out of memory for %lu dirty rectangles", new_size);
        return nullptr;
    }
    m_dirty_rects = rects;
    m_dirty_rects_capacity = new_size;
    return m_dirty_rects;
}
