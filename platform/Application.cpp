// The application object: ownership of the file system and the window, the idle queue, the
// main loop and the desktop services.
#include "platform/Application.h"

#include "app/log.h"
#include "platform/DevMode.h"
#include "platform/Filesystem.h"
#include "platform/Results.h"
#include "platform/ScriptWatchdog.h"
#include "platform/VFS.h"
#include "platform/Window.h"

#include <sys/utsname.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

uint64_t Application::s_performance_frequency = 0;

namespace {

const int FRAME_PERIOD_MS = 16;
const int RETIRED_WINDOWS_INITIAL_CAPACITY = 4;

// Indexed by SDL's system-cursor number.
const char* const CURSOR_NAMES[Application::NUM_CURSORS] = {
    "arrow", "ibeam", "wait", "crosshair", "waitarrow", "sizenwse",
    "sizenesw", "sizewe", "sizens", "sizeall", "no", "hand",
};
static_assert(SDL_NUM_SYSTEM_CURSORS == Application::NUM_CURSORS, "one name per SDL system cursor");
static_assert(SDL_SYSTEM_CURSOR_HAND == 11, "names follow SDL's system-cursor order");

int find_cursor_slot(const char* name)
{
    for (int slot = 0; slot < Application::NUM_CURSORS; slot++) {
        if (strcmp(CURSOR_NAMES[slot], name) == 0) {
            return slot;
        }
    }
    return -1;
}

// Shift, ctrl and alt from either side; GUI, num lock, caps lock and mode are not passed.
const Uint16 SHIFT_MASK = KMOD_LSHIFT | KMOD_RSHIFT;
const Uint16 CTRL_MASK = KMOD_LCTRL | KMOD_RCTRL;
const Uint16 ALT_MASK = KMOD_LALT | KMOD_RALT;

// The C++ library promises that this clock never goes back; SDL's counter falls back to the
// settable wall clock on systems without a monotonic one.
int64_t steady_now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

perf_stats_t& g_perf_stats()
{
    static perf_stats_t stats = {0.0, 0.0, 0};
    return stats;
}

void on_window_close(void* application, Window::close_reason_t)
{
    static_cast<Application*>(application)->stop();
}

// ---- Construction and destruction ---------------------------------------------------------

Application::Application(int argc, char** argv)
    : m_window(nullptr), m_vfs(nullptr), m_running(false), m_frame_period_ms(FRAME_PERIOD_MS), m_cursors(),
      m_current_cursor(nullptr), m_argc(0), m_argv(nullptr), m_base_directory(nullptr),
      m_desktop_directory(nullptr), m_os_name(nullptr), m_idle_callbacks(), m_num_idle_callbacks(0),
      m_flush_event_stream(false), m_stop_requested(false), m_current_cursor_slot(0), m_cursor_missing_reported(),
      m_retired_windows(nullptr), m_num_retired_windows(0), m_retired_windows_capacity(0),
      m_shutting_down(false), m_start_ns(steady_now_ns())
{
    if (s_performance_frequency == 0) {
        s_performance_frequency = SDL_GetPerformanceFrequency();
    }
    m_base_directory = get_base_path();
    if (!m_base_directory) {
        log(LOG_WARNING, "Unable to determine base directory, fallback to \".\"");
        // From SDL's allocator, like the base path, so one release path serves both.
        m_base_directory = SDL_strdup("./");
    }
    m_desktop_directory = get_desktop_path();
    m_os_name = get_os_name_impl();
    m_vfs = new VFS(nullptr);

    m_argc = argc;
    m_argv = new char*[argc > 0 ? argc : 1];
    for (int i = 0; i < argc; i++) {
        m_argv[i] = strdup(argv[i]);
    }

    // A platform without cursor support (SDL's dummy video driver) gives null handles; the
    // missing slots are reported when a script selects them, not here.
    for (int slot = 0; slot < NUM_CURSORS; slot++) {
        m_cursors[slot] = SDL_CreateSystemCursor(SDL_SystemCursor(slot));
    }
    m_current_cursor = m_cursors[0];
}

Application::~Application()
{
    // A window's destruction runs completion callbacks, which may try to install yet another
    // window; from now on that is refused, or a script whose every window opens the next one
    // from a completion callback would keep the program from ever ending.
    m_shutting_down = true;
    while (m_window) {
        Window* window = m_window;
        m_window = nullptr;
        delete window;
    }
    destroy_retired_windows();
    tavrel_assert(m_num_retired_windows == 0);
    free(m_retired_windows);

    delete m_vfs;
    for (int i = 0; i < m_argc; i++) {
        free(m_argv[i]);
    }
    delete[] m_argv;
    SDL_free(m_base_directory);
    free(m_desktop_directory);
    free(m_os_name);
    for (int slot = 0; slot < NUM_CURSORS; slot++) {
        SDL_FreeCursor(m_cursors[slot]);
    }
}

// ---- Window management --------------------------------------------------------------------

bool Application::create_window_size_border(int width, int height)
{
    if (refuse_new_window()) {
        return false;
    }
    return adopt_created_window(Window::create_size_border(width, height));
}

bool Application::create_window_size_border_resizable(int width, int height)
{
    if (refuse_new_window()) {
        return false;
    }
    return adopt_created_window(Window::create_size_border_resizable(width, height));
}

bool Application::create_window_size(int width, int height)
{
    if (refuse_new_window()) {
        return false;
    }
    return adopt_created_window(Window::create_size(width, height));
}

bool Application::create_window_fullscreen()
{
    if (refuse_new_window()) {
        return false;
    }
    return adopt_created_window(Window::create_fullscreen());
}

// The new window is built before the old one goes: a window that could not be made (logged
// where it failed) leaves the current one in place, or the program would go on invisibly.
bool Application::adopt_created_window(Window* window)
{
    if (!window) {
        return false;
    }
    bool adopted = set_new_window(window);
    if (adopted) {
        // The current window, not `window`: a callback run while the old window went may
        // have replaced it already.
        dev_mode_window_created(m_window);
    }
    return adopted;
}

// The new window is stored before the old one goes: destroying a window calls the completion
// callbacks of its animations, and a callback that replaces the window once more must find
// the new one current, not the one being destroyed.
bool Application::set_new_window(Window* window)
{
    tavrel_assert(window == nullptr || window != m_window);
    if (window && refuse_new_window()) {
        delete window;
        return false;
    }
    Window* old_window = m_window;
    m_window = window;
    if (window) {
        window->set_close_callback(on_window_close, this);
    }
    release_window(old_window);
    return window != nullptr;
}

bool Application::refuse_new_window() const
{
    if (!m_shutting_down) {
        return false;
    }
    log(LOG_ERROR, "Application: no new window while shutting down");
    return true;
}

void Application::release_window(Window* window)
{
    if (!window) {
        return;
    }
    if (window->is_busy()) {
        retire_window(window);
        return;
    }
    delete window;
}

void Application::retire_window(Window* window)
{
    if (m_num_retired_windows == m_retired_windows_capacity) {
        int capacity = m_retired_windows_capacity == 0 ? RETIRED_WINDOWS_INITIAL_CAPACITY
                                                       : 2 * m_retired_windows_capacity;
        Window** windows = static_cast<Window**>(realloc(m_retired_windows, capacity * sizeof(Window*)));
        if (!windows) {
            // Destroying it now would pull it from under its own callback; leaking is safe.
            log(LOG_ERROR, "Application: out of memory, a replaced window is left alive");
            return;
        }
        m_retired_windows = windows;
        m_retired_windows_capacity = capacity;
    }
    m_retired_windows[m_num_retired_windows++] = window;
}

// A window leaves the list before it is deleted: its destruction may run callbacks that
// replace the current window and so retire or destroy further windows.
void Application::destroy_retired_windows()
{
    int i = 0;
    while (i < m_num_retired_windows) {
        Window* window = m_retired_windows[i];
        if (window->is_busy()) {
            i++;
            continue;
        }
        memmove(m_retired_windows + i, m_retired_windows + i + 1, (m_num_retired_windows - i - 1) * sizeof(Window*));
        m_num_retired_windows--;
        delete window;
        i = 0;
    }
}

// ---- Idle callbacks -----------------------------------------------------------------------

bool Application::invoke_idle(idle_callback_t callback, void* user_data)
{
    tavrel_assert(callback != nullptr);
    if (!(m_num_idle_callbacks + 1 < MAX_IDLE_CALLBACKS)) {
        log(LOG_ERROR, "Idle callback limit exceeded");
        return false;
    }
    m_idle_callbacks[m_num_idle_callbacks].callback = callback;
    m_idle_callbacks[m_num_idle_callbacks].user_data = user_data;
    m_num_idle_callbacks++;
    return true;
}

// The count is read anew every step, so callbacks queued by a callback run in this same run;
// it is reset only at the end, so they count towards the limit.
void Application::run_idle_callbacks()
{
    for (int i = 0; i < m_num_idle_callbacks; i++) {
        idle_entry_t entry = m_idle_callbacks[i];
        entry.callback(entry.user_data);
        m_idle_callbacks[i].callback = nullptr;
        m_idle_callbacks[i].user_data = nullptr;
    }
    m_num_idle_callbacks = 0;
}

// ---- Main loop ----------------------------------------------------------------------------

namespace {

double elapsed_ms(uint64_t start, uint64_t end, uint64_t frequency)
{
    return double(end - start) / double(frequency) * 1000.0;
}

} // namespace

int Application::frame_delay_ms(int frame_period_ms, double frame_time_ms, bool drew)
{
    // The comparison also keeps a NaN or huge frame time away from the integer conversion.
    if (drew || !(frame_time_ms < double(frame_period_ms))) {
        return 0;
    }
    int remaining = frame_period_ms - (frame_time_ms > 0.0 ? int(frame_time_ms) : 0);
    return remaining >= 2 ? remaining - 1 : 0;
}

void Application::stop()
{
    m_running = false;
    m_stop_requested = true;
}

// A stop() from before the loop (setup() calling it) is honoured once the idle callbacks
// queued meanwhile have run.
void Application::main_loop()
{
    tavrel_assert(!m_running);
    m_running = true;
    run_idle_callbacks();
    if (m_stop_requested) {
        m_running = false;
    } else if (!m_window) {
        log(LOG_INFO, "Attempt to enter main loop without a window, exiting");
        m_running = false;
    }
    while (m_running) {
        run_pass();
        end_loop_without_window();
        logger_flush(); // a crash loses at most one pass of information lines
    }
    dev_mode_save_window_geometry();
    m_stop_requested = false;
}

// A program without a window would run on invisibly, out of the participant's reach.
void Application::end_loop_without_window()
{
    if (m_running && !m_window) {
        log(LOG_ERROR, "The application has no window any more, exiting");
        m_running = false;
    }
}

void Application::run_pass()
{
    perf_stats_t& stats = g_perf_stats();
    uint64_t pass_start = SDL_GetPerformanceCounter();
    stats.events = 0;
    if (take_quit_signal()) {
        // The close handler may have queued its save; input that waits and the repaint would
        // only delay the end.
        run_idle_callbacks();
        return;
    }
    drain_events();
    bool drew = update_window();
    run_idle_callbacks();
    dev_mode_track_window(m_window);
    stats.frame_time_ms = elapsed_ms(pass_start, SDL_GetPerformanceCounter(), s_performance_frequency);
    int delay_ms = frame_delay_ms(m_frame_period_ms, stats.frame_time_ms, drew);
    if (delay_ms > 0) {
        SDL_Delay(Uint32(delay_ms));
    }
}

// SIGTERM, SIGHUP or SIGINT (a shutdown, an organizer): the window's close handler may still
// save the task's state, then the program ends whatever the handler decides.
bool Application::take_quit_signal()
{
    if (!script_watchdog_take_quit_request()) {
        return false;
    }
    log(LOG_INFO, "Quit requested by a signal");
    dispatch_quit(Window::CLOSE_BY_SIGNAL);
    destroy_retired_windows();
    m_running = false;
    return true;
}

void Application::drain_events()
{
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (m_flush_event_stream && event.type != SDL_QUIT) {
            drop_event(event);
            continue;
        }
        if (dispatch_event(event)) {
            g_perf_stats().events++;
        }
    }
    m_flush_event_stream = false;
    if (m_window) {
        m_window->end_event_drain();
    }
}

// A window timer posts its next event only once the last one is gone.
void Application::drop_event(const SDL_Event& event)
{
    if (event.type == SDL_USEREVENT && m_window && event.user.data1 == m_window) {
        m_window->drop_timer_event(event.user);
    }
}

bool Application::update_window()
{
    // Re-read after each step: a callback may have replaced the window.
    if (m_window && m_window->have_active_animations()) {
        m_window->update_animations(SDL_GetTicks());
        destroy_retired_windows();
    }
    if (m_window && dev_mode_take_banner_change()) {
        m_window->invalidate();
    }
    if (!m_window || !m_window->needs_redraw()) {
        return false;
    }
    uint64_t draw_start = SDL_GetPerformanceCounter();
    m_window->draw();
    g_perf_stats().draw_time_ms = elapsed_ms(draw_start, SDL_GetPerformanceCounter(), s_performance_frequency);
    destroy_retired_windows();
    return true;
}

// ---- Event dispatch -----------------------------------------------------------------------

bool Application::dispatch_event(const SDL_Event& event)
{
    bool handled = true;
    switch (event.type) {
    case SDL_QUIT:
        dispatch_quit(Window::CLOSE_BY_WINDOW);
        break;
    case SDL_WINDOWEVENT:
        dispatch_window_event(event.window);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        dispatch_key_event(event.key);
        break;
    case SDL_TEXTINPUT:
        if (m_window) {
            m_window->on_text_input(event.text.text);
        }
        break;
    case SDL_MOUSEMOTION:
        if (m_window) {
            m_window->on_mouse_move(event.motion.x, event.motion.y);
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (m_window) {
            m_window->on_mouse_down(event.button.x, event.button.y, event.button.button);
        }
        break;
    case SDL_MOUSEBUTTONUP:
        if (m_window) {
            m_window->on_mouse_up(event.button.x, event.button.y, event.button.button);
        }
        break;
    case SDL_MOUSEWHEEL:
        dispatch_wheel_event(event.wheel);
        break;
    case SDL_USEREVENT:
        dispatch_timer_event(event.user);
        break;
    default:
        handled = false;
        break;
    }
    // The callback that ran has returned: a window it replaced can go now.
    destroy_retired_windows();
    return handled;
}

void Application::dispatch_quit(Window::close_reason_t reason)
{
    if (m_window) {
        m_window->on_close_requested(reason);
    } else {
        m_running = false;
    }
}

void Application::dispatch_window_event(const SDL_WindowEvent& event)
{
    if (!m_window) {
        return;
    }
    switch (event.event) {
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED:
        m_window->invalidate();
        break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        m_window->on_size_changed(event.data1, event.data2);
        break;
    default:
        break;
    }
}

void Application::dispatch_key_event(const SDL_KeyboardEvent& event)
{
    if (!m_window) {
        return;
    }
    const char* name = SDL_GetScancodeName(event.keysym.scancode);
    bool shift = (event.keysym.mod & SHIFT_MASK) != 0;
    bool ctrl = (event.keysym.mod & CTRL_MASK) != 0;
    bool alt = (event.keysym.mod & ALT_MASK) != 0;
    if (event.type == SDL_KEYDOWN) {
        m_window->on_key_down(name, shift, ctrl, alt);
    } else {
        m_window->on_key_up(name, shift, ctrl, alt);
    }
}

// The pointer position in the event needs SDL 2.26.
static_assert(SDL_VERSION_ATLEAST(2, 26, 0), "SDL_MouseWheelEvent has mouseX and mouseY");

void Application::dispatch_wheel_event(const SDL_MouseWheelEvent& event)
{
    if (!m_window) {
        return;
    }
    // A "natural scrolling" device reports flipped amounts; the handler always gets dy > 0
    // for a turn away from the user.
    double sign = event.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
    m_window->on_mouse_wheel(sign * double(event.preciseX), sign * double(event.preciseY), event.mouseX,
                             event.mouseY);
}

// Events carry the address of the window whose timer posted them; one that was replaced
// since may still have some in the queue.
void Application::dispatch_timer_event(const SDL_UserEvent& event)
{
    if (!m_window || event.data1 != m_window) {
        log(LOG_WARNING, "Windowless timer event");
        return;
    }
    if (!m_window->on_timer_event(event)) {
        log(LOG_TRACE, "Stale timer event ignored");
    }
}

double Application::seconds_since_start() const
{
    return double(steady_now_ns() - m_start_ns) / 1e9;
}

// ---- Environment --------------------------------------------------------------------------

char* Application::make_pathname(const char* name) const
{
    return snprintf_autoalloc("%s%s", m_base_directory, name);
}

char* Application::get_os_name_impl()
{
    struct utsname name;
    if (uname(&name) != 0) {
        return format_os_name(nullptr, nullptr);
    }
    return format_os_name(name.sysname, name.release);
}

char* Application::format_os_name(const char* sysname, const char* release)
{
    if (!sysname || !release) {
        return snprintf_autoalloc("Linux %s", "x86_64");
    }
    return snprintf_autoalloc("%s %s %s", sysname, release, "x86_64");
}

// ---- Desktop services ---------------------------------------------------------------------

bool Application::set_cursor(const char* name)
{
    int slot = find_cursor_slot(name ? name : "arrow");
    if (slot < 0) {
        return false;
    }
    if (slot == m_current_cursor_slot) {
        return true;
    }
    m_current_cursor_slot = slot;
    SDL_Cursor* cursor = m_cursors[slot];
    if (!cursor) {
        report_missing_cursor(slot);
        cursor = SDL_GetDefaultCursor();
    }
    // SDL takes a null cursor as "redraw the current one", never as a choice.
    if (cursor && cursor != m_current_cursor) {
        SDL_SetCursor(cursor);
        m_current_cursor = cursor;
    }
    return true;
}

void Application::report_missing_cursor(int slot)
{
    if (m_cursor_missing_reported[slot]) {
        return;
    }
    m_cursor_missing_reported[slot] = true;
    log(LOG_WARNING, "System cursor %s not available", CURSOR_NAMES[slot]);
}

const char* Application::cursor_name() const
{
    return CURSOR_NAMES[m_current_cursor_slot];
}

bool Application::has_clipboard_text()
{
    return SDL_HasClipboardText() == SDL_TRUE;
}

char* Application::get_clipboard_text()
{
    char* sdl_text = SDL_GetClipboardText();
    if (!sdl_text) {
        return nullptr;
    }
    char* text = strdup(sdl_text);
    SDL_free(sdl_text);
    return text;
}

void Application::set_clipboard_text(const char* text)
{
    if (SDL_SetClipboardText(text) != 0) {
        log(LOG_ERROR, "SDL_SetClipboardText failed: %s", SDL_GetError());
    }
}

bool Application::get_key_state(const char* name)
{
    SDL_Scancode scancode = SDL_GetScancodeFromName(name);
    if (scancode == SDL_SCANCODE_UNKNOWN) {
        log(LOG_WARNING, "Unrecognized scancode: %s", name ? name : "");
        return false;
    }
    const Uint8* state = SDL_GetKeyboardState(nullptr);
    return state[scancode] != 0;
}

bool Application::get_mouse_button_state(int index)
{
    unsigned int position = unsigned(index);
    if (position > 30) {
        log(LOG_WARNING, "Unexpected mouse button index: %d", index);
        return false;
    }
    // Index 0 wraps to bit 31, which SDL never sets; unsigned, so the shift is always defined.
    unsigned int bit = (position - 1u) & 31u;
    Uint32 buttons = SDL_GetMouseState(nullptr, nullptr);
    return ((buttons >> bit) & 1u) != 0;
}

void Application::get_screen_size(int* width, int* height)
{
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(0, &mode) != 0) {
        log(LOG_ERROR, "SDL_GetCurrentDisplayMode failed: %s", SDL_GetError());
        return;
    }
    if (width) {
        *width = mode.w;
    }
    if (height) {
        *height = mode.h;
    }
}

// ---- Results ------------------------------------------------------------------------------

char* Application::save_results(const void* data, size_t data_size, const char** paths, size_t num_paths,
                                const char* ident, size_t ident_size, const char* label, EncryptionKey* key,
                                const char* key_name)
{
    return save_results_files(data, data_size, paths, num_paths, ident, ident_size, label, key, key_name);
}
