// The window that scripts know: its OS window, event callbacks, repaint, window timer and
// animation timers. Everything runs on the main thread except post_timer_event.
//
// How the main loop drives it, per pass: hand each SDL event to the matching on_* entry
// (a timer event goes to on_timer_event when its data1 is this window), then
// update_animations(SDL_GetTicks()) if have_active_animations(), then draw() if
// needs_redraw().
#pragma once

#include "platform/AnimationTimer.h"
#include "platform/WindowResource.h"

#include <SDL.h>

#include <cstddef>
#include <cstdint>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

struct timer_ticket_t;

class Window {
public:
    // Why the window is asked to close.
    enum close_reason_t {
        CLOSE_BY_WINDOW, // the window's close button, or request_close()
        CLOSE_BY_SIGNAL, // SIGTERM, SIGHUP or SIGINT: the program ends once the callback returns
    };

    typedef void (*close_callback_t)(void* user_data, close_reason_t reason);
    typedef void (*draw_callback_t)(void* user_data, cairo_t* cr);
    typedef void (*mouse_move_callback_t)(void* user_data, int x, int y);
    typedef void (*mouse_button_callback_t)(void* user_data, int x, int y, int button);
    typedef void (*key_callback_t)(void* user_data, const char* key, bool shift, bool ctrl, bool alt);
    typedef void (*text_input_callback_t)(void* user_data, const char* text);
    typedef void (*size_change_callback_t)(void* user_data, int width, int height);
    // dx to the right, dy away from the user, in notches (fractions from precise devices);
    // x, y the pointer in window coordinates.
    typedef void (*mouse_wheel_callback_t)(void* user_data, double dx, double dy, int x, int y);
    typedef void (*timer_callback_t)(void* user_data);

    Window();
    // Must not run while is_busy(): stops text input, kills the timer, cancels every
    // animation (calling its completion callback), then closes the OS window.
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // ---- Creation and re-creation ----
    // New window owned by the caller, or null after logging why.
    static Window* create_size_border(int width, int height);
    static Window* create_size_border_resizable(int width, int height);
    static Window* create_size(int width, int height);
    static Window* create_fullscreen();
    // Give this window a new OS window; callbacks, timer and animations stay. False, and the
    // window unchanged, on failure. Called while the window paints (from the draw callback),
    // the request is kept and carried out right after the repaint, and true means accepted;
    // a failure then is only logged.
    bool make_size_border(int width, int height);
    bool make_size_border_resizable(int width, int height);
    bool make_size(int width, int height);
    bool make_fullscreen();
    // Adopts `resource` (may be null) and invalidates all of it. Refused with a logged error
    // while the window paints; the offered resource is then destroyed.
    void set_window_internal(WindowResource* resource);

    // ---- Callbacks: each replaces the previous pair; a null function disables the event ----
    void set_close_callback(close_callback_t callback, void* user_data);
    void set_draw_callback(draw_callback_t callback, void* user_data);
    void set_mouse_move_callback(mouse_move_callback_t callback, void* user_data);
    void set_mouse_down_callback(mouse_button_callback_t callback, void* user_data);
    void set_mouse_up_callback(mouse_button_callback_t callback, void* user_data);
    void set_key_down_callback(key_callback_t callback, void* user_data);
    void set_key_up_callback(key_callback_t callback, void* user_data);
    void set_text_input_callback(text_input_callback_t callback, void* user_data);
    void set_size_change_callback(size_change_callback_t callback, void* user_data);
    void set_mouse_wheel_callback(mouse_wheel_callback_t callback, void* user_data);

    // ---- Event entry points (main loop) ----
    void on_close_requested(close_reason_t reason);
    void on_mouse_move(int x, int y);
    void on_mouse_down(int x, int y, int button);
    void on_mouse_up(int x, int y, int button);
    void on_key_down(const char* key, bool shift, bool ctrl, bool alt);
    void on_key_up(const char* key, bool shift, bool ctrl, bool alt);
    void on_text_input(const char* text);
    // The size is read back from SDL; the callback gets it for every event, changed or not.
    void on_size_changed(int width, int height);
    void on_mouse_wheel(double dx, double dy, int x, int y);

    // ---- Appearance: kept when a make operation re-creates the OS window ----
    // The title, UTF-8 (copied); false (logged) when memory runs out. Until it is set the
    // window keeps the default title.
    bool set_title(const char* title);
    // The icon, from an image surface (copied); false (logged) for a surface that
    // icon_surface_problem refuses, or when memory runs out. Until it is set the window has
    // no icon of its own.
    bool set_icon(cairo_surface_t* surface);
    // Why the surface cannot be an icon, or null when it can: it must be an image surface of
    // format ARGB32 or RGB24, at least 1 and at most MAX_ICON_SIDE pixels on each side.
    static const char* icon_surface_problem(cairo_surface_t* surface);
    static const int MAX_ICON_SIDE = 1024;
    // The smallest size the user can resize the window to, in window coordinates; 0 leaves a
    // side free. A window smaller than that grows to it. Negative sides are refused (false,
    // logged).
    bool set_minimum_size(int width, int height);
    // The title set last, or null for the default one.
    const char* title() const { return m_title; }

    // ---- Queries and requests ----
    int width() const;
    int height() const;
    bool is_fullscreen() const;
    void maximize();
    // Both are ignored while the window paints: the repaint validates everything when it ends.
    void invalidate();
    void invalidate_rect(int x, int y, int w, int h);
    bool needs_redraw() const;
    // Clears the dirty areas to black, lets the draw callback paint them, uploads and presents.
    // In development mode the last script error is painted over them as a banner.
    // A window whose frame buffer could not be rebuilt skips the repaint (logged once) and
    // drops the invalidation until a size change brings the frame buffer back.
    void draw();
    // The current OS window, or null; for the owner's diagnostics and tests.
    const WindowResource* resource() const { return m_window; }
    // A callback of this window is running. The owner must not destroy the window meanwhile
    // (it is still on the stack): it has to defer or refuse such a request.
    bool is_busy() const { return m_busy_depth > 0; }

    // Queues a close request, which reaches the close callback as CLOSE_BY_WINDOW.
    static void request_close();
    // Text input is one process-wide SDL state, not a property of a window.
    static void start_text_input();
    static void stop_text_input();
    static bool is_text_input_active();

    // ---- Window timer ----
    // Starts the periodic timer; a running timer is killed first. An interval of 0 is the
    // smallest one, 1 ms; a negative one is refused (false, logged), as is a timer SDL
    // refuses. At most one event of the timer waits in SDL's queue, and at most one is
    // handled per drain of the main loop: ticks that fall due meanwhile are dropped, so a
    // timer faster than its callback slows to the pace of the main loop.
    bool set_timer(int interval_ms, timer_callback_t callback, void* user_data);
    void kill_timer();
    bool have_timer() const { return m_timer_id != 0; }
    // Calls the timer callback while a timer runs.
    void on_timer();
    // The main loop's entry for an SDL_USEREVENT whose data1 is this window: calls on_timer()
    // unless the event is stale (posted for a timer killed or replaced since). True if it
    // was not stale.
    bool on_timer_event(const SDL_UserEvent& event);
    // The main loop discards a timer event unseen (a flushed event stream).
    void drop_timer_event(const SDL_UserEvent& event);
    // The main loop's drain of events has ended: a timer whose event it took (handled or
    // dropped) may post the next one.
    void end_event_drain();
    // SDL timer callback; runs on SDL's timer thread and only pushes an event.
    static Uint32 post_timer_event(Uint32 interval, void* param);

    // ---- Animation timers ----
    // Negative durations count as 0. No callback runs now; ids are 0, 1, 2, ... per window.
    uint32_t start_animation_timer(int duration_ms, AnimationTimer::tick_callback_t tick_callback,
                                   AnimationTimer::completion_callback_t completion_callback, void* user_data);
    // Effective at the next update of that timer; unknown or ended ids are ignored.
    void skip_animation_timer(uint32_t id);
    void cancel_animation_timer(uint32_t id);
    // Ends every timer that exists now with the reason canceled; timers that its completion
    // callbacks start keep running.
    void kill_all_animations();
    bool have_active_animations() const { return m_num_animation_timers != 0; }
    size_t num_animation_timers() const { return m_num_animation_timers; }
    size_t animation_timers_capacity() const { return m_animation_timers_capacity; }
    // `now` is SDL_GetTicks(); elapsed time is taken modulo 2^32, so the tick counter's wrap
    // does not disturb a running animation. Timers started by callbacks during the update run
    // in it too, except those started by such a newcomer's callbacks: they begin with the
    // next update, so that every update ends.
    void update_animations(unsigned int now);
    // Null (array and capacity unchanged) when memory cannot be obtained.
    AnimationTimer* reallocate_animation_timers(unsigned long new_size);

private:
    enum window_mode_t {
        MODE_NONE,
        MODE_SIZE_BORDER,
        MODE_SIZE_BORDER_RESIZABLE,
        MODE_SIZE,
        MODE_FULLSCREEN,
    };

    class CallbackScope;

    static Window* create(window_mode_t mode, int width, int height);
    static WindowResource* create_resource(window_mode_t mode, int width, int height);
    bool make(window_mode_t mode, int width, int height);
    void apply_deferred_make();
    void paint();
    void set_request(AnimationTimer::State request, uint32_t id);
    bool is_current_timer_event(const SDL_UserEvent& event) const;
    void advance_animation(size_t i, unsigned int now);
    void remove_done_animations();
    // Gives the current OS window the title, icon and minimum size set so far.
    void apply_appearance();

    WindowResource* m_window;
    SDL_TimerID m_timer_id;
    close_callback_t m_close_callback;
    void* m_close_callback_data;
    draw_callback_t m_draw_callback;
    void* m_draw_callback_data;
    mouse_move_callback_t m_mouse_move_callback;
    void* m_mouse_move_callback_data;
    mouse_button_callback_t m_mouse_down_callback;
    void* m_mouse_down_callback_data;
    mouse_button_callback_t m_mouse_up_callback;
    void* m_mouse_up_callback_data;
    key_callback_t m_key_down_callback;
    void* m_key_down_callback_data;
    key_callback_t m_key_up_callback;
    void* m_key_up_callback_data;
    text_input_callback_t m_text_input_callback;
    void* m_text_input_callback_data;
    size_change_callback_t m_size_change_callback;
    void* m_size_change_callback_data;
    mouse_wheel_callback_t m_mouse_wheel_callback;
    void* m_mouse_wheel_callback_data;
    timer_callback_t m_timer_callback;
    void* m_timer_callback_data;
    uint32_t m_next_animation_id;
    AnimationTimer* m_animation_timers;
    size_t m_num_animation_timers;
    size_t m_animation_timers_capacity;

    // Identifies the running timer's events: process-wide unique, 0 while no timer runs.
    uint32_t m_timer_serial;
    timer_ticket_t* m_timer_ticket;
    // The serial of the timer whose event the current drain took; 0 = none.
    uint32_t m_taken_timer_serial;
    // Callbacks of this window now on the stack.
    int m_busy_depth;
    bool m_painting;
    // The repaint skipped for a missing frame buffer was reported; reset once it is back.
    bool m_repaint_skip_logged;
    // The destructor runs: completion callbacks it calls may not start timers or animations
    // on a window that is going away.
    bool m_closing;
    // A make request that arrived while painting.
    window_mode_t m_deferred_mode;
    int m_deferred_width;
    int m_deferred_height;

    // Appearance set by the owner; re-applied to every new OS window of this object.
    char* m_title;           // owned (malloc), null = the default title
    SDL_Surface* m_icon;     // owned, straight-alpha ARGB8888; null = none
    int m_minimum_width;     // 0 = no minimum
    int m_minimum_height;
    bool m_has_minimum_size; // set_minimum_size was called
};
