// The script watchdog: stops script code that runs too long, or that runs while the program is
// asked to quit, so that no script can freeze the program.
//
// A thread of its own watches the clock of the current run. When the run is over it sets a
// Lua count hook on the running script (lua_sethook is the one Lua function that may be called
// from another thread), and the hook raises a Lua error at the script's next instruction,
// however long the C call before that instruction took. While nothing is to be stopped no hook
// is set, so plain Lua code runs at full speed. A run that has still not returned at
// SCRIPT_LAST_RESORT_FACTOR times its limit is stuck where no hook can reach (a C call that
// never returns, a looping finaliser): the program then logs an error and ends with
// EXIT_SCRIPT_FROZEN, so that no seat is frozen for good.
#pragma once

struct lua_State;

enum script_run_kind_t {
    SCRIPT_RUN_HANDLER, // a callback of the main loop: handlers, timers, animations, idle functions
    SCRIPT_RUN_STARTUP, // the init script's chunk and its setup(), each on its own
};

// The limits of one run, in milliseconds.
const unsigned SCRIPT_HANDLER_LIMIT_MS = 10000;
const unsigned SCRIPT_STARTUP_LIMIT_MS = 60000;
// A run still going at this many times its limit ends the program.
const unsigned SCRIPT_LAST_RESORT_FACTOR = 3;

// Replaces the library functions of `L` (its standard libraries already open) through which a
// script could run out of the watchdog's sight: coroutine.resume and coroutine.wrap (the
// watchdog must know which coroutine runs), xpcall (a message handler is not called for the
// watchdog's own error, which Lua would run with hooks off) and debug.sethook (which raises
// that error once a stop is due, instead of taking the watchdog's hook off). Otherwise they
// behave as Lua's own.
void script_watchdog_open(lua_State* L);

// Marks a call into script code on `L`, the main state. Nested calls (a font callback inside a
// draw handler) belong to the outermost one, whose kind sets the limit. Every enter is
// followed by one leave.
void script_watchdog_enter(lua_State* L, script_run_kind_t kind);
void script_watchdog_leave();

// Replaces the limits (tests shorten them); 0 restores the defaults.
void script_watchdog_set_limits(unsigned handler_ms, unsigned startup_ms);

// For C functions that may work long without returning to Lua (pattern matching): true once
// the running script is to be stopped. Cheap enough to ask every few thousand steps.
bool script_watchdog_stop_pending();
// Raises the stop's error, positioned at the Lua code that called the running C function.
int script_watchdog_raise(lua_State* L);

// SIGINT, SIGTERM and SIGHUP become a quit request. SDL's own handlers only queue a quit
// event, which a script that never returns keeps the main loop from reading. The same signal
// again while the request has not been taken yet ends the process at once (the signal's default
// action); any other signal after the first is ignored, as part of the same shutdown.
void script_watchdog_catch_quit_signals();
// Records a quit request; any running script is stopped at its next instruction.
// Async-signal-safe.
void script_watchdog_request_quit();
// True once per request, which it clears; the main loop then ends in order.
bool script_watchdog_take_quit_request();
