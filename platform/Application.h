// The one object that stands for the running program: it owns the virtual file system and
// the window, queues idle callbacks, runs the main loop and offers the desktop services
// around the window (cursor, clipboard, key and mouse state, screen, platform name).
#pragma once

#include "platform/Window.h"

#include <SDL.h>

#include <cstddef>
#include <cstdint>

class VFS;
struct EncryptionKey;

// Main-loop statistics: written by every pass, read by nothing else in the program.
struct perf_stats_t {
    double frame_time_ms; // duration of the last pass, before its sleep
    double draw_time_ms;  // duration of the last repaint (kept until the next one)
    int events;           // events handled in the current pass
};

perf_stats_t& g_perf_stats();

// The close callback the application installs on every window it takes: stops the main loop
// of the Application given as user datum, whatever the reason.
void on_window_close(void* application, Window::close_reason_t reason);

class Application {
public:
    typedef void (*idle_callback_t)(void* user_data);

    // At most MAX_IDLE_CALLBACKS - 1 callbacks are pending at a time.
    static const int MAX_IDLE_CALLBACKS = 10;
    static const int NUM_CURSORS = 12;

    // `argc` and `argv` are the script-visible arguments (the command line without the
    // program path); they are copied. SDL must have been started.
    Application(int argc, char** argv);
    // Must not run from inside a callback of the window.
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    Window* window() { return m_window; }
    VFS* vfs() { return m_vfs; }

    // ---- Window management ----
    // Each makes a new window of that kind the current one; false (logged) when it could not
    // be created, and the current window then stays. The old window is destroyed, but when one of its callbacks is
    // on the stack (the request comes from inside it) only once that callback has returned;
    // until then it receives no more events. Either way the new window is current at once.
    // Refused (false, logged) once the application is being destroyed.
    bool create_window_size_border(int width, int height);
    bool create_window_size_border_resizable(int width, int height);
    bool create_window_size(int width, int height);
    bool create_window_fullscreen();
    // The same replacement for a window made elsewhere; takes ownership. Null leaves the
    // application without a window (false). Must not be the window already held.
    bool set_new_window(Window* window);

    // ---- Running ----
    // Runs passes until running() is false. Never re-entered. Ends with a logged error when
    // the application has no window any more after a pass.
    void main_loop();
    bool running() const { return m_running; }
    // Takes effect at the end of the current pass (its sleep included). Called before the
    // loop (from setup()), it makes the loop return once the queued idle callbacks have run.
    void stop();
    // Queues `callback` to run after the current or next drain of events; false (logged)
    // when the queue is full.
    bool invoke_idle(idle_callback_t callback, void* user_data);
    // Runs the queue in order, including callbacks queued meanwhile, then empties it.
    void run_idle_callbacks();
    // Discards the rest of the drain now running, or the whole next drain, except quit
    // requests.
    void flush_event_stream() { m_flush_event_stream = true; }

    // One event of the main loop's drain, handed to the current window. True when the event
    // is of a kind the loop handles (and counts), false when it is ignored.
    bool dispatch_event(const SDL_Event& event);
    // Milliseconds the loop sleeps after a pass of `frame_time_ms`: none after a pass that
    // drew, otherwise one less than the rest of the period, and none when that is below 1.
    static int frame_delay_ms(int frame_period_ms, double frame_time_ms, bool drew);
    // Seconds since the application was made, from a monotonic clock with sub-microsecond
    // resolution (std::chrono::steady_clock): setting the system's clock does not move it.
    double seconds_since_start() const;

    // ---- Environment (texts owned by the application) ----
    int argc() const { return m_argc; }
    char** argv() const { return m_argv; }
    // Ends with a path separator.
    const char* base_directory() const { return m_base_directory; }
    // May be null.
    const char* desktop_directory() const { return m_desktop_directory; }
    const char* os_name() const { return m_os_name; }
    // The base directory followed directly by `name`; released by the caller with free.
    char* make_pathname(const char* name) const;
    // "<system> <release> x86_64" from uname, "Linux x86_64" when uname fails; malloc'ed.
    static char* get_os_name_impl();
    // The same text from uname's two fields; null fields stand for a failed uname.
    static char* format_os_name(const char* sysname, const char* release);

    // ---- Desktop services ----
    // Names: "arrow", "ibeam", "wait", "crosshair", "waitarrow", "sizenwse", "sizenesw",
    // "sizewe", "sizens", "sizeall", "no", "hand" (case matters); null means "arrow". False
    // for any other name. A cursor the platform could not create still counts as selected
    // (warned about once): SDL's default cursor is shown instead, if there is one.
    bool set_cursor(const char* name);
    void reset_cursor() { set_cursor("arrow"); }
    // The name selected last; "arrow" at start.
    const char* cursor_name() const;

    bool has_clipboard_text();
    // Released by the caller with free; null when SDL gives nothing.
    char* get_clipboard_text();
    void set_clipboard_text(const char* text);

    // `name` is an SDL scancode name, matched without regard to case.
    bool get_key_state(const char* name);
    // 1 left, 2 middle, 3 right, 4 and 5 extra; 0 is never pressed; other indices outside
    // 0..30 are refused with a warning.
    bool get_mouse_button_state(int index);
    // The size of display 0. On failure nothing is stored (logged): callers initialise the
    // outputs, and the script method then reports 0, 0. Null outputs are skipped.
    void get_screen_size(int* width, int* height);
    double get_dpi_scale() const { return 1.0; }

    // ---- Results ----
    // Writes one results record to a new file in each of `paths` (see platform/Results.h).
    // Returns the file name used in all of them (released with free), or null.
    char* save_results(const void* data, size_t data_size, const char** paths, size_t num_paths, const char* ident,
                       size_t ident_size, const char* label, EncryptionKey* key, const char* key_name);

private:
    struct idle_entry_t {
        idle_callback_t callback;
        void* user_data;
    };

    void run_pass();
    void end_loop_without_window();
    // Takes a newly created window, or keeps the current one when `window` is null.
    bool adopt_created_window(Window* window);
    // True when a signal asked the program to quit: the close callback has run and the loop
    // ends with this pass.
    bool take_quit_signal();
    void drain_events();
    void drop_event(const SDL_Event& event);
    // Animations, then the repaint; true when it drew.
    bool update_window();
    void dispatch_quit(Window::close_reason_t reason);
    void dispatch_window_event(const SDL_WindowEvent& event);
    void dispatch_key_event(const SDL_KeyboardEvent& event);
    void dispatch_wheel_event(const SDL_MouseWheelEvent& event);
    void dispatch_timer_event(const SDL_UserEvent& event);
    // True (logged) when no window may be taken any more.
    bool refuse_new_window() const;
    void release_window(Window* window);
    void retire_window(Window* window);
    // Destroys the retired windows whose callbacks have all returned.
    void destroy_retired_windows();
    void report_missing_cursor(int slot);

    Window* m_window;
    VFS* m_vfs;
    bool m_running;
    int m_frame_period_ms;
    SDL_Cursor* m_cursors[NUM_CURSORS];
    // The cursor SDL was told last (the arrow, not yet told, at start).
    SDL_Cursor* m_current_cursor;
    int m_argc;
    char** m_argv;
    char* m_base_directory;
    char* m_desktop_directory;
    char* m_os_name;
    idle_entry_t m_idle_callbacks[MAX_IDLE_CALLBACKS];
    int m_num_idle_callbacks;
    bool m_flush_event_stream;
    // stop() was called since the last run of the loop ended.
    bool m_stop_requested;

    // The slot the scripts selected last; differs from m_current_cursor's slot when that
    // cursor is missing on this platform.
    int m_current_cursor_slot;
    bool m_cursor_missing_reported[NUM_CURSORS];
    // Replaced windows that were still on the stack, destroyed at the next safe point.
    Window** m_retired_windows;
    int m_num_retired_windows;
    int m_retired_windows_capacity;
    // The destructor runs: windows are being destroyed for good.
    bool m_shutting_down;
    // steady_clock's reading, in nanoseconds, when the application was made.
    int64_t m_start_ns;

    static uint64_t s_performance_frequency;
};
