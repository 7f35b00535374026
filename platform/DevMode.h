// Development mode: help for task authors while they write a task, switched on by the
// environment (TAVREL_DEV, set by tavrel-dev). Each script error is followed by its Lua
// traceback in the log, the last error is shown as a banner over the window, every log line
// reaches a standard output that is not a terminal at once, and the window's position and size
// are kept from one run to the next in the file that TAVREL_DEV_GEOMETRY names.
// Without TAVREL_DEV every function here does nothing (or behaves as its plain counterpart).
#pragma once

#include <SDL.h>

struct lua_State;
typedef struct _cairo_surface cairo_surface_t;
class Application;
class Window;

// TAVREL_DEV set, not empty and not "0". Read once.
bool dev_mode_enabled();

// ---- Script errors -----------------------------------------------------------------------

// lua_pcall with no message handler outside development mode; inside it, with a handler that
// keeps the traceback of the error for dev_mode_script_failed(). The error value left on the
// stack is the same either way.
int dev_mode_pcall(lua_State* L, int nargs, int nresults);

// After a failed dev_mode_pcall whose error has been logged: logs the kept traceback, one log
// line per frame, and makes "<name> error: <message>" the banner's text, as the error's own
// log line reads.
void dev_mode_script_failed(lua_State* L, const char* name, const char* message);

// ---- Error banner ------------------------------------------------------------------------

// The banner's text, or null when there is none. Owned by the module.
const char* dev_mode_banner_text();
// Replaces the banner's text (null removes it).
void dev_mode_set_banner(const char* text);
// True once after each change of the banner's text: the window must be repainted.
bool dev_mode_take_banner_change();
// Paints the banner over the bottom of a window of `width` x `height` (window coordinates)
// whose frame buffer is `target`, inside the dirty rectangles, after the draw function.
void dev_mode_paint_banner(cairo_surface_t* target, double dpi_scale, const SDL_Rect* dirty_rects,
                           unsigned long num_dirty_rects, int width, int height);

// ---- Error screen ------------------------------------------------------------------------

// After the init script or setup() failed (dev_mode_script_failed was called): shows the error
// and its traceback in a window of its own and runs the main loop until that window is closed
// or the program is asked to quit. False, at once, outside development mode or when the
// window cannot be made.
bool dev_mode_run_error_screen(Application* app);

// ---- Window geometry ---------------------------------------------------------------------

// The first window of the run takes the kept position, and the kept size if it is resizable.
void dev_mode_window_created(Window* window);
// Notes where the window is now; called once per pass of the main loop.
void dev_mode_track_window(Window* window);
// Writes the last noted geometry to the geometry file; called when the main loop ends.
void dev_mode_save_window_geometry();

// For tests: forget the cached environment, the banner, the geometry and the first window.
void dev_mode_reset_for_tests();
