// The script watchdog: stops script code that runs too long, or that runs while the program is
// asked to quit, so that no script can freeze the program. A Lua count hook checks a coarse
// clock every few thousand instructions and raises a Lua error in the script when its run is
// over; the error then ends the run like any other error of that script.
#pragma once

struct lua_State;

enum script_run_kind_t {
    SCRIPT_RUN_HANDLER, // a callback of the main loop: handlers, timers, animations, idle functions
    SCRIPT_RUN_STARTUP, // the init script's chunk and its setup(), each on its own
};

// The limits of one run, in milliseconds.
const unsigned SCRIPT_HANDLER_LIMIT_MS = 10000;
const unsigned SCRIPT_STARTUP_LIMIT_MS = 60000;

// Marks a call into script code on `L`. Nested calls (a font callback inside a draw handler)
// belong to the outermost one, whose kind sets the limit. Installs the hook on `L` when it is
// missing; coroutines made later inherit it. Every enter is followed by one leave.
void script_watchdog_enter(lua_State* L, script_run_kind_t kind);
void script_watchdog_leave();

// Replaces the limits (tests shorten them); 0 restores the defaults.
void script_watchdog_set_limits(unsigned handler_ms, unsigned startup_ms);

// SIGINT, SIGTERM and SIGHUP become a quit request. SDL's own handlers only queue a quit
// event, which a script that never returns keeps the main loop from reading. A second signal
// while the request has not been taken yet ends the process at once (the signal's default
// action).
void script_watchdog_catch_quit_signals();
// Records a quit request; any running script is stopped at its next check. Async-signal-safe.
void script_watchdog_request_quit();
// True once per request, which it clears; the main loop then ends in order.
bool script_watchdog_take_quit_request();
