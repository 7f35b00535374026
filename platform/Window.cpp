// The script-facing window: event callbacks, repaint through cairo, window timer and
// animation timers.
#include "platform/Window.h"

#include "app/log.h"
#include "platform/DevMode.h"
#include "platform/PaintContext.h"
#include "platform/PngWriter.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

// ---- Timer tickets ------------------------------------------------------------------------

// What SDL hands to post_timer_event: the window and the serial of its timer, so that an
// event pushed for a timer that has been killed or replaced since is recognised as stale,
// even when a new window was allocated at the old one's address.
// SDL_RemoveTimer does not wait for a callback already running on the timer thread, so a
// ticket is never freed: a killed timer's ticket goes to a free list and serves a later
// timer. The fields are atomic because such a late callback may read them while the main
// thread refills them; it then posts an event that is either stale or one extra tick.
//
// `posted` keeps at most one event of the timer in SDL's queue: the timer thread posts only
// when the previous event has been handled (or dropped) and the main loop's drain of events
// that took it has ended. A timer faster than its callback therefore cannot flood the queue
// or keep the drain from ending, which would starve repaints, input and stop(). It is the
// only state the two threads share, besides the ticket's identity.
struct timer_ticket_t {
    std::atomic<Window*> window;
    std::atomic<uint32_t> serial;
    std::atomic<bool> posted;
    timer_ticket_t* next_free; // main thread only
};

namespace {

const size_t ANIMATION_TIMERS_INITIAL_CAPACITY = 4;
const Uint32 MIN_TIMER_INTERVAL_MS = 1;

// Main thread only.
timer_ticket_t* g_free_timer_tickets = nullptr;
uint32_t g_last_timer_serial = 0;

uint32_t next_timer_serial()
{
    g_last_timer_serial++;
    if (g_last_timer_serial == 0) {
        g_last_timer_serial = 1;
    }
    return g_last_timer_serial;
}

timer_ticket_t* acquire_timer_ticket(Window* window, uint32_t serial)
{
    timer_ticket_t* ticket = g_free_timer_tickets;
    if (ticket) {
        g_free_timer_tickets = ticket->next_free;
    } else {
        ticket = new timer_ticket_t();
    }
    ticket->window.store(window);
    ticket->serial.store(serial);
    // Last: a late callback of the ticket's previous timer that still sets `posted` after
    // this reads the new identity, so its event counts as this timer's and clears the flag.
    ticket->posted.store(false);
    ticket->next_free = nullptr;
    return ticket;
}

void release_timer_ticket(timer_ticket_t* ticket)
{
    ticket->window.store(nullptr);
    ticket->serial.store(0);
    ticket->next_free = g_free_timer_tickets;
    g_free_timer_tickets = ticket;
}

} // namespace

// Marks the window busy while one of its callbacks runs, so that its owner can tell that the
// window is still on the stack.
class Window::CallbackScope {
public:
    explicit CallbackScope(Window* window) : m_owner(window) { m_owner->m_busy_depth++; }
    ~CallbackScope() { m_owner->m_busy_depth--; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

private:
    Window* m_owner;
};

// ---- Construction and destruction ---------------------------------------------------------

Window::Window()
    : m_window(nullptr), m_timer_id(0), m_close_callback(nullptr), m_close_callback_data(nullptr),
      m_draw_callback(nullptr), m_draw_callback_data(nullptr), m_mouse_move_callback(nullptr),
      m_mouse_move_callback_data(nullptr), m_mouse_down_callback(nullptr), m_mouse_down_callback_data(nullptr),
      m_mouse_up_callback(nullptr), m_mouse_up_callback_data(nullptr), m_key_down_callback(nullptr),
      m_key_down_callback_data(nullptr), m_key_up_callback(nullptr), m_key_up_callback_data(nullptr),
      m_text_input_callback(nullptr), m_text_input_callback_data(nullptr), m_size_change_callback(nullptr),
      m_size_change_callback_data(nullptr), m_mouse_wheel_callback(nullptr), m_mouse_wheel_callback_data(nullptr),
      m_timer_callback(nullptr), m_timer_callback_data(nullptr),
      m_next_animation_id(AnimationTimer::init_id()), m_animation_timers(nullptr), m_num_animation_timers(0),
      m_animation_timers_capacity(0), m_timer_serial(0), m_timer_ticket(nullptr), m_taken_timer_serial(0), m_busy_depth(0),
      m_painting(false), m_repaint_skip_logged(false), m_closing(false), m_deferred_mode(MODE_NONE), m_deferred_width(0),
      m_deferred_height(0), m_title(nullptr), m_icon(nullptr), m_minimum_width(0), m_minimum_height(0),
      m_has_minimum_size(false)
{
}

Window::~Window()
{
    // Destroying a window whose callback is on the stack would pull the frame buffer or the
    // animation array from under it.
    tavrel_assert(m_busy_depth == 0);
    m_closing = true;
    stop_text_input();
    kill_timer();
    kill_all_animations();
    delete m_window;
    m_window = nullptr;
    free(m_animation_timers);
    free(m_title);
    SDL_FreeSurface(m_icon);
}

WindowResource* Window::create_resource(window_mode_t mode, int width, int height)
{
    switch (mode) {
    case MODE_SIZE_BORDER:
        return WindowResource::create_size_border(width, height);
    case MODE_SIZE_BORDER_RESIZABLE:
        return WindowResource::create_size_border_resizable(width, height);
    case MODE_SIZE:
        return WindowResource::create_size(width, height);
    case MODE_FULLSCREEN:
        return WindowResource::create_fullscreen();
    case MODE_NONE:
        break;
    }
    tavrel_assert_log(false, "Unknown window mode: %d", int(mode));
}

Window* Window::create(window_mode_t mode, int width, int height)
{
    Window* window = new Window();
    WindowResource* resource = create_resource(mode, width, height);
    if (!resource) {
        delete window;
        return nullptr;
    }
    window->set_window_internal(resource);
    return window;
}

Window* Window::create_size_border(int width, int height)
{
    return create(MODE_SIZE_BORDER, width, height);
}

Window* Window::create_size_border_resizable(int width, int height)
{
    return create(MODE_SIZE_BORDER_RESIZABLE, width, height);
}

Window* Window::create_size(int width, int height)
{
    return create(MODE_SIZE, width, height);
}

Window* Window::create_fullscreen()
{
    return create(MODE_FULLSCREEN, 0, 0);
}

// ---- Re-creation --------------------------------------------------------------------------

bool Window::make(window_mode_t mode, int width, int height)
{
    if (m_painting) {
        // The paint context on the stack still uses the current surface, texture and renderer.
        m_deferred_mode = mode;
        m_deferred_width = width;
        m_deferred_height = height;
        log(LOG_TRACE, "Window: re-creation deferred to the end of the repaint");
        return true;
    }
    // The new OS window is made while the old one still exists; a failure keeps the old one.
    WindowResource* resource = create_resource(mode, width, height);
    if (!resource) {
        return false;
    }
    set_window_internal(resource);
    return true;
}

void Window::apply_deferred_make()
{
    window_mode_t mode = m_deferred_mode;
    if (mode == MODE_NONE) {
        return;
    }
    m_deferred_mode = MODE_NONE;
    make(mode, m_deferred_width, m_deferred_height);
}

bool Window::make_size_border(int width, int height)
{
    return make(MODE_SIZE_BORDER, width, height);
}

bool Window::make_size_border_resizable(int width, int height)
{
    return make(MODE_SIZE_BORDER_RESIZABLE, width, height);
}

bool Window::make_size(int width, int height)
{
    return make(MODE_SIZE, width, height);
}

bool Window::make_fullscreen()
{
    return make(MODE_FULLSCREEN, 0, 0);
}

void Window::set_window_internal(WindowResource* resource)
{
    if (resource == m_window) {
        return;
    }
    if (m_painting) {
        log(LOG_ERROR, "Window::set_window_internal: refused while the window is painting");
        delete resource;
        return;
    }
    delete m_window;
    m_window = resource;
    if (m_window) {
        apply_appearance();
        m_window->invalidate();
    }
}

// ---- Callbacks and events -----------------------------------------------------------------

void Window::set_close_callback(close_callback_t callback, void* user_data)
{
    m_close_callback = callback;
    m_close_callback_data = user_data;
}

void Window::set_draw_callback(draw_callback_t callback, void* user_data)
{
    m_draw_callback = callback;
    m_draw_callback_data = user_data;
}

void Window::set_mouse_move_callback(mouse_move_callback_t callback, void* user_data)
{
    m_mouse_move_callback = callback;
    m_mouse_move_callback_data = user_data;
}

void Window::set_mouse_down_callback(mouse_button_callback_t callback, void* user_data)
{
    m_mouse_down_callback = callback;
    m_mouse_down_callback_data = user_data;
}

void Window::set_mouse_up_callback(mouse_button_callback_t callback, void* user_data)
{
    m_mouse_up_callback = callback;
    m_mouse_up_callback_data = user_data;
}

void Window::set_key_down_callback(key_callback_t callback, void* user_data)
{
    m_key_down_callback = callback;
    m_key_down_callback_data = user_data;
}

void Window::set_key_up_callback(key_callback_t callback, void* user_data)
{
    m_key_up_callback = callback;
    m_key_up_callback_data = user_data;
}

void Window::set_text_input_callback(text_input_callback_t callback, void* user_data)
{
    m_text_input_callback = callback;
    m_text_input_callback_data = user_data;
}

void Window::set_size_change_callback(size_change_callback_t callback, void* user_data)
{
    m_size_change_callback = callback;
    m_size_change_callback_data = user_data;
}

void Window::set_mouse_wheel_callback(mouse_wheel_callback_t callback, void* user_data)
{
    m_mouse_wheel_callback = callback;
    m_mouse_wheel_callback_data = user_data;
}

void Window::on_close_requested(close_reason_t reason)
{
    if (m_close_callback) {
        CallbackScope scope(this);
        m_close_callback(m_close_callback_data, reason);
    }
}

void Window::on_mouse_move(int x, int y)
{
    if (m_mouse_move_callback) {
        CallbackScope scope(this);
        m_mouse_move_callback(m_mouse_move_callback_data, x, y);
    }
}

void Window::on_mouse_down(int x, int y, int button)
{
    if (m_mouse_down_callback) {
        CallbackScope scope(this);
        m_mouse_down_callback(m_mouse_down_callback_data, x, y, button);
    }
}

void Window::on_mouse_up(int x, int y, int button)
{
    if (m_mouse_up_callback) {
        CallbackScope scope(this);
        m_mouse_up_callback(m_mouse_up_callback_data, x, y, button);
    }
}

void Window::on_key_down(const char* key, bool shift, bool ctrl, bool alt)
{
    if (m_key_down_callback) {
        CallbackScope scope(this);
        m_key_down_callback(m_key_down_callback_data, key, shift, ctrl, alt);
    }
}

void Window::on_key_up(const char* key, bool shift, bool ctrl, bool alt)
{
    if (m_key_up_callback) {
        CallbackScope scope(this);
        m_key_up_callback(m_key_up_callback_data, key, shift, ctrl, alt);
    }
}

void Window::on_text_input(const char* text)
{
    if (m_text_input_callback) {
        CallbackScope scope(this);
        m_text_input_callback(m_text_input_callback_data, text);
    }
}

void Window::on_size_changed(int width, int height)
{
    if (m_window) {
        m_window->on_size_changed(width, height);
    }
    if (m_size_change_callback) {
        CallbackScope scope(this);
        m_size_change_callback(m_size_change_callback_data, this->width(), this->height());
    }
}

void Window::on_mouse_wheel(double dx, double dy, int x, int y)
{
    if (m_mouse_wheel_callback) {
        CallbackScope scope(this);
        m_mouse_wheel_callback(m_mouse_wheel_callback_data, dx, dy, x, y);
    }
}

// ---- Appearance ---------------------------------------------------------------------------

namespace {

// A straight-alpha copy of a surface that icon_surface_problem accepts, or null (logged).
SDL_Surface* icon_from_surface(cairo_surface_t* surface)
{
    cairo_format_t format = cairo_image_surface_get_format(surface);
    int width = cairo_image_surface_get_width(surface);
    int height = cairo_image_surface_get_height(surface);
    // Bytes R, G, B, A in memory, whatever the byte order.
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
    if (!icon) {
        log(LOG_ERROR, "Window::set_icon: SDL_CreateRGBSurfaceWithFormat(%d x %d) failed: %s", width, height,
            SDL_GetError());
        return nullptr;
    }
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; y++) {
        const uint32_t* words = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
        uint8_t* out = static_cast<uint8_t*>(icon->pixels) + size_t(y) * size_t(icon->pitch);
        for (int x = 0; x < width; x++) {
            uint32_t word = words[x];
            out[4 * x] = uint8_t(word >> 16);
            out[4 * x + 1] = uint8_t(word >> 8);
            out[4 * x + 2] = uint8_t(word);
            // The top byte of an RGB24 word carries nothing.
            out[4 * x + 3] = format == CAIRO_FORMAT_RGB24 ? 0xFF : uint8_t(word >> 24);
        }
        unpremultiply(out, size_t(width));
    }
    return icon;
}

// Xlib converts the title from the program's locale, which is "C": there, UTF-8 bytes of
// characters such as "—" or "☃" cannot be converted, and SDL then leaves the old title in
// place. The title is handed over under a UTF-8 locale; nothing else runs meanwhile.
void set_os_window_title(SDL_Window* window, const char* title)
{
    const char* current = setlocale(LC_CTYPE, nullptr);
    std::string saved = current ? current : "C";
    if (!setlocale(LC_CTYPE, "C.UTF-8")) {
        log(LOG_WARNING, "Window::set_title: no UTF-8 locale; the title may show only in part");
    }
    SDL_SetWindowTitle(window, title);
    setlocale(LC_CTYPE, saved.c_str());
}

} // namespace

const char* Window::icon_surface_problem(cairo_surface_t* surface)
{
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) {
        return "not an image surface";
    }
    cairo_format_t format = cairo_image_surface_get_format(surface);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) {
        return "the image's format is neither ARGB32 nor RGB24";
    }
    int width = cairo_image_surface_get_width(surface);
    int height = cairo_image_surface_get_height(surface);
    if (width < 1 || height < 1) {
        return "the image is empty";
    }
    // The icon travels to the window manager in one message of the display's protocol.
    if (width > MAX_ICON_SIDE || height > MAX_ICON_SIDE) {
        return "the image is larger than 1024 x 1024 pixels";
    }
    return nullptr;
}

bool Window::set_title(const char* title)
{
    char* copy = strdup(title);
    if (!copy) {
        log(LOG_ERROR, "Window::set_title: out of memory");
        return false;
    }
    free(m_title);
    m_title = copy;
    apply_appearance();
    return true;
}

bool Window::set_icon(cairo_surface_t* surface)
{
    const char* problem = icon_surface_problem(surface);
    if (problem) {
        log(LOG_ERROR, "Window::set_icon: %s", problem);
        return false;
    }
    SDL_Surface* icon = icon_from_surface(surface);
    if (!icon) {
        return false;
    }
    SDL_FreeSurface(m_icon);
    m_icon = icon;
    apply_appearance();
    return true;
}

bool Window::set_minimum_size(int width, int height)
{
    if (width < 0 || height < 0) {
        log(LOG_ERROR, "Window::set_minimum_size: negative size %dx%d", width, height);
        return false;
    }
    m_minimum_width = width;
    m_minimum_height = height;
    m_has_minimum_size = true;
    apply_appearance();
    return true;
}

void Window::apply_appearance()
{
    if (!m_window) {
        return;
    }
    SDL_Window* window = m_window->window();
    if (m_title) {
        set_os_window_title(window, m_title);
    }
    if (m_icon) {
        SDL_SetWindowIcon(window, m_icon);
    }
    if (m_has_minimum_size) {
        // SDL refuses a side of 0; 1 pixel is as good as none.
        SDL_SetWindowMinimumSize(window, std::max(m_minimum_width, 1), std::max(m_minimum_height, 1));
        // SDL grows a smaller window at once and reports it with a size event later; the
        // frame buffer follows now, unless a repaint is using it.
        if (!m_painting) {
            m_window->on_size_changed(0, 0);
        }
    }
}

// ---- Queries, requests and repaint --------------------------------------------------------

int Window::width() const
{
    return m_window ? m_window->width() : 0;
}

int Window::height() const
{
    return m_window ? m_window->height() : 0;
}

bool Window::is_fullscreen() const
{
    return m_window ? m_window->is_fullscreen() : false;
}

void Window::maximize()
{
    if (m_window) {
        m_window->maximize();
    }
}

// While painting, the paint context holds the dirty list, and the repaint validates it when
// it ends, so an invalidation made then would be dropped anyway; it must not move the list.
void Window::invalidate()
{
    if (m_window && !m_painting) {
        m_window->invalidate();
    }
}

void Window::invalidate_rect(int x, int y, int w, int h)
{
    if (m_window && !m_painting) {
        m_window->invalidate_rect(x, y, w, h);
    }
}

bool Window::needs_redraw() const
{
    return m_window ? m_window->needs_redraw() : false;
}

void Window::paint()
{
    m_painting = true;
    {
        PaintContext paint_context(m_window->surface(), m_window->texture(), m_window->renderer(),
                                   m_window->dirty_rects(), m_window->num_dirty_rects(), m_window->dpi_scale());
        cairo_t* cr = paint_context.get_cairo();
        cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
        cairo_paint(cr);
        CallbackScope scope(this);
        m_draw_callback(m_draw_callback_data, cr);
        dev_mode_paint_banner(cairo_get_target(cr), m_window->dpi_scale(), m_window->dirty_rects(),
                              m_window->num_dirty_rects(), width(), height());
    }
    m_painting = false;
}

void Window::draw()
{
    if (!m_window) {
        return;
    }
    tavrel_assert(!m_painting);
    if (m_draw_callback) {
        if (!m_window->has_framebuffer()) {
            // Until a size change rebuilds the frame buffer; reported once, not every pass.
            if (!m_repaint_skip_logged) {
                log(LOG_ERROR, "Window::draw: no frame buffer, repaint skipped");
                m_repaint_skip_logged = true;
            }
            m_window->validate();
            return;
        }
        m_repaint_skip_logged = false;
        paint();
    }
    m_window->validate();
    apply_deferred_make();
}

void Window::request_close()
{
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_QUIT;
    SDL_PushEvent(&event);
}

void Window::start_text_input()
{
    if (!SDL_IsTextInputActive()) {
        SDL_StartTextInput();
    }
}

void Window::stop_text_input()
{
    if (SDL_IsTextInputActive()) {
        SDL_StopTextInput();
    }
}

bool Window::is_text_input_active()
{
    return SDL_IsTextInputActive() == SDL_TRUE;
}

// ---- Window timer -------------------------------------------------------------------------

bool Window::set_timer(int interval_ms, timer_callback_t callback, void* user_data)
{
    kill_timer();
    if (m_closing) {
        log(LOG_ERROR, "Window::set_timer: the window is closing");
        return false;
    }
    if (interval_ms < 0) {
        log(LOG_ERROR, "Window::set_timer: negative interval %d", interval_ms);
        return false;
    }
    uint32_t serial = next_timer_serial();
    timer_ticket_t* ticket = acquire_timer_ticket(this, serial);
    // SDL ends a timer whose callback returns 0, so 0 would tick once: it means "as often as
    // possible", the smallest interval.
    Uint32 interval = interval_ms == 0 ? MIN_TIMER_INTERVAL_MS : Uint32(interval_ms);
    SDL_TimerID timer_id = SDL_AddTimer(interval, post_timer_event, ticket);
    if (timer_id == 0) {
        log(LOG_ERROR, "SDL_AddTimer failed: %s", SDL_GetError());
        release_timer_ticket(ticket);
        return false;
    }
    m_timer_id = timer_id;
    m_timer_serial = serial;
    m_timer_ticket = ticket;
    m_timer_callback = callback;
    m_timer_callback_data = user_data;
    return true;
}

void Window::kill_timer()
{
    if (m_timer_id == 0) {
        return;
    }
    SDL_RemoveTimer(m_timer_id);
    m_timer_id = 0;
    m_timer_serial = 0;
    release_timer_ticket(m_timer_ticket);
    m_timer_ticket = nullptr;
}

void Window::on_timer()
{
    if (m_timer_callback && m_timer_id != 0) {
        CallbackScope scope(this);
        m_timer_callback(m_timer_callback_data);
    }
}

bool Window::is_current_timer_event(const SDL_UserEvent& event) const
{
    uint32_t serial = uint32_t(reinterpret_cast<uintptr_t>(event.data2));
    return event.data1 == this && m_timer_id != 0 && serial == m_timer_serial;
}

bool Window::on_timer_event(const SDL_UserEvent& event)
{
    if (!is_current_timer_event(event)) {
        return false;
    }
    m_taken_timer_serial = m_timer_serial;
    on_timer();
    return true;
}

void Window::drop_timer_event(const SDL_UserEvent& event)
{
    if (is_current_timer_event(event)) {
        m_taken_timer_serial = m_timer_serial;
    }
}

// The callback may have replaced the timer since: only the timer whose event was taken may
// post again.
void Window::end_event_drain()
{
    if (m_taken_timer_serial != 0 && m_taken_timer_serial == m_timer_serial) {
        m_timer_ticket->posted.store(false);
    }
    m_taken_timer_serial = 0;
}

Uint32 Window::post_timer_event(Uint32 interval, void* param)
{
    timer_ticket_t* ticket = static_cast<timer_ticket_t*>(param);
    if (ticket->posted.exchange(true)) {
        return interval; // the previous tick waits in the queue
    }
    SDL_Event event;
    SDL_zero(event);
    event.user.type = SDL_USEREVENT;
    event.user.timestamp = 0;
    event.user.windowID = 0;
    event.user.code = 0;
    event.user.data1 = ticket->window.load();
    event.user.data2 = reinterpret_cast<void*>(uintptr_t(ticket->serial.load()));
    if (SDL_PushEvent(&event) != 1) {
        ticket->posted.store(false); // queue full or event filtered: try again next tick
    }
    return interval;
}

// ---- Animation timers ---------------------------------------------------------------------

uint32_t Window::start_animation_timer(int duration_ms, AnimationTimer::tick_callback_t tick_callback,
                                       AnimationTimer::completion_callback_t completion_callback, void* user_data)
{
    uint32_t id = m_next_animation_id;
    m_next_animation_id = AnimationTimer::next_id(id);
    if (m_closing) {
        // Ends at once, so the caller still gets its one completion to release `user_data`.
        if (completion_callback) {
            CallbackScope scope(this);
            completion_callback(user_data, AnimationTimer::canceled);
        }
        return id;
    }
    if (m_num_animation_timers >= m_animation_timers_capacity) {
        size_t capacity = m_animation_timers_capacity == 0 ? ANIMATION_TIMERS_INITIAL_CAPACITY
                                                           : 2 * m_animation_timers_capacity;
        if (!reallocate_animation_timers(capacity)) {
            // The completion is the caller's one place to release `user_data`.
            if (completion_callback) {
                CallbackScope scope(this);
                completion_callback(user_data, AnimationTimer::canceled);
            }
            return id;
        }
    }
    AnimationTimer& timer = m_animation_timers[m_num_animation_timers++];
    timer.id = id;
    timer.state = AnimationTimer::pending;
    timer.duration_ms = std::max(duration_ms, 0);
    timer.start_ticks = 0;
    timer.tick_callback = tick_callback;
    timer.completion_callback = completion_callback;
    timer.user_data = user_data;
    return id;
}

void Window::set_request(AnimationTimer::State request, uint32_t id)
{
    for (size_t i = 0; i < m_num_animation_timers; i++) {
        AnimationTimer& timer = m_animation_timers[i];
        if (timer.id != id) {
            continue;
        }
        if (timer.state != AnimationTimer::reached_end && timer.state != AnimationTimer::done) {
            timer.state = request;
        }
        return;
    }
}

void Window::skip_animation_timer(uint32_t id)
{
    set_request(AnimationTimer::skip_requested, id);
}

void Window::cancel_animation_timer(uint32_t id)
{
    set_request(AnimationTimer::cancel_requested, id);
}

namespace {

void report_tick(const AnimationTimer& timer, double progress)
{
    if (timer.tick_callback) {
        timer.tick_callback(timer.user_data, progress);
    }
}

void report_completion(const AnimationTimer& timer, AnimationTimer::CompletionReason reason)
{
    if (timer.completion_callback) {
        timer.completion_callback(timer.user_data, reason);
    }
}

} // namespace

// Only the timers that exist when the call begins: a completion callback that starts a new
// timer (a looping animation restarts itself whatever the reason) would otherwise have that
// one canceled in turn, and so on without end.
void Window::kill_all_animations()
{
    size_t count = m_num_animation_timers;
    for (size_t i = 0; i < count; i++) {
        if (m_animation_timers[i].state == AnimationTimer::done) {
            continue;
        }
        m_animation_timers[i].state = AnimationTimer::done;
        AnimationTimer timer = m_animation_timers[i];
        CallbackScope scope(this);
        report_completion(timer, AnimationTimer::canceled);
    }
}

// Callbacks may start timers and so move the array: the record is addressed by index, afresh
// after every callback, and each callback gets a copy.
void Window::advance_animation(size_t i, unsigned int now)
{
    if (m_animation_timers[i].state == AnimationTimer::pending) {
        m_animation_timers[i].start_ticks = now;
        m_animation_timers[i].state = AnimationTimer::running;
    }
    if (m_animation_timers[i].state == AnimationTimer::running) {
        AnimationTimer& running = m_animation_timers[i];
        // Modulo 2^32, so an animation across the wrap of the tick counter ends on time.
        uint32_t elapsed = uint32_t(now) - running.start_ticks;
        double progress = 1.0;
        if (elapsed < uint32_t(running.duration_ms)) {
            progress = double(elapsed) / double(running.duration_ms);
        } else {
            running.state = AnimationTimer::reached_end;
        }
        AnimationTimer timer = running;
        CallbackScope scope(this);
        report_tick(timer, progress);
    }

    AnimationTimer::State state = m_animation_timers[i].state;
    if (state != AnimationTimer::reached_end && state != AnimationTimer::skip_requested &&
        state != AnimationTimer::cancel_requested) {
        return;
    }
    m_animation_timers[i].state = AnimationTimer::done;
    AnimationTimer timer = m_animation_timers[i];
    CallbackScope scope(this);
    if (state == AnimationTimer::reached_end) {
        report_completion(timer, AnimationTimer::finished);
    } else if (state == AnimationTimer::skip_requested) {
        report_tick(timer, 1.0);
        report_completion(timer, AnimationTimer::skipped);
    } else {
        report_completion(timer, AnimationTimer::canceled);
    }
}

void Window::remove_done_animations()
{
    size_t kept = 0;
    for (size_t i = 0; i < m_num_animation_timers; i++) {
        if (m_animation_timers[i].state != AnimationTimer::done) {
            m_animation_timers[kept++] = m_animation_timers[i];
        }
    }
    m_num_animation_timers = kept;
}

void Window::update_animations(unsigned int now)
{
    // The count is read anew each step: timers started by callbacks of the timers present at
    // the start run in this update too. Timers started by those newcomers' callbacks wait for
    // the next update; otherwise a zero-length timer whose completion starts another one
    // would keep this update from ever ending.
    size_t first_newcomer = m_num_animation_timers;
    size_t end = SIZE_MAX;
    for (size_t i = 0; i < m_num_animation_timers && i < end; i++) {
        if (i == first_newcomer) {
            end = m_num_animation_timers;
        }
        advance_animation(i, now);
    }
    remove_done_animations();
}

AnimationTimer* Window::reallocate_animation_timers(unsigned long new_size)
{
    tavrel_assert(new_size >= m_num_animation_timers);
    AnimationTimer* timers =
        static_cast<AnimationTimer*>(realloc(m_animation_timers, new_size * sizeof(AnimationTimer)));
    if (!timers) {
        log(LOG_ERROR, "Window: out of memory for %lu animation timers", new_size);
        return nullptr;
    }
    m_animation_timers = timers;
    m_animation_timers_capacity = new_size;
    return m_animation_timers;
}
