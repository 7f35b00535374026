// The script watchdog: a count hook that stops overlong script runs and runs that keep the
// program from quitting.
#include "platform/ScriptWatchdog.h"

#include <SDL.h>
#include <lua.hpp>

#include <csignal>
#include <cstdint>
#include <ctime>

namespace {

// Instructions between two checks: a check is a hook call and a coarse clock read, so this
// keeps the overhead of a pure Lua loop at about one percent (bench/bench_watchdog), while a
// loop of plain Lua is still stopped within a millisecond of its limit. A loop around slow
// C calls (a big fill on every turn) is checked less often, but still within seconds.
const int HOOK_COUNT = 10000;
// A run this old looks in SDL's queue for a close request, at most this often. Honest work
// ends well before: only a script that already froze the window is stopped by a close
// request that its task's close handler might have declined.
const uint64_t QUIT_POLL_AFTER_MS = 1000;
const uint64_t QUIT_POLL_PERIOD_MS = 100;

enum stop_reason_t {
    STOP_NONE,
    STOP_TIME,
    STOP_QUIT,
};

// Written by the signal handler, read and cleared on the main thread.
volatile sig_atomic_t s_quit_signal = 0;

// The current run; main thread only.
int s_depth = 0;
uint64_t s_run_start_ms = 0;
uint64_t s_run_limit_ms = 0;
uint64_t s_last_poll_ms = 0;
stop_reason_t s_stop_reason = STOP_NONE;

unsigned s_handler_limit_ms = SCRIPT_HANDLER_LIMIT_MS;
unsigned s_startup_limit_ms = SCRIPT_STARTUP_LIMIT_MS;

uint64_t coarse_now_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}

// A close request (the window's close button) waits in SDL's queue while the script runs.
bool close_request_queued()
{
    SDL_PumpEvents();
    SDL_Event event;
    return SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0;
}

stop_reason_t check_run()
{
    if (s_quit_signal) {
        return STOP_QUIT;
    }
    uint64_t now = coarse_now_ms();
    uint64_t elapsed = now - s_run_start_ms;
    if (elapsed > s_run_limit_ms) {
        return STOP_TIME;
    }
    if (elapsed >= QUIT_POLL_AFTER_MS && now - s_last_poll_ms >= QUIT_POLL_PERIOD_MS) {
        s_last_poll_ms = now;
        if (close_request_queued()) {
            return STOP_QUIT;
        }
    }
    return STOP_NONE;
}

void watchdog_hook(lua_State* L, lua_Debug*)
{
    if (s_depth == 0 || s_stop_reason == STOP_NONE) {
        if (lua_gethookcount(L) != HOOK_COUNT) {
            lua_sethook(L, watchdog_hook, LUA_MASKCOUNT, HOOK_COUNT); // a stopped run is over
        }
        if (s_depth == 0) {
            return;
        }
        s_stop_reason = check_run();
        if (s_stop_reason == STOP_NONE) {
            return;
        }
    }
    // From now on every instruction of this run raises, so a script that catches the error
    // with pcall is stopped again at once, until its run has unwound to the runtime.
    lua_sethook(L, watchdog_hook, LUA_MASKCOUNT, 1);
    luaL_where(L, 0); // inside a hook, level 0 is the function that runs
    if (s_stop_reason == STOP_QUIT) {
        lua_pushstring(L, "script stopped: quit requested");
    } else {
        lua_pushfstring(L, "script took longer than %f s", lua_Number(s_run_limit_ms) / 1000.0);
    }
    lua_concat(L, 2);
    lua_error(L);
}

// Lua runs finalisers, and message handlers for an error raised by the hook, with hooks off:
// a script stuck there cannot be stopped. A second signal while the first still waits to be
// taken therefore ends the process the default way.
void on_quit_signal(int signal_number)
{
    if (s_quit_signal) {
        signal(signal_number, SIG_DFL);
        raise(signal_number);
        return;
    }
    s_quit_signal = 1;
}

} // namespace

void script_watchdog_enter(lua_State* L, script_run_kind_t kind)
{
    if (lua_gethook(L) != watchdog_hook) {
        lua_sethook(L, watchdog_hook, LUA_MASKCOUNT, HOOK_COUNT);
    }
    if (s_depth++ > 0) {
        return;
    }
    s_run_start_ms = coarse_now_ms();
    s_last_poll_ms = s_run_start_ms;
    s_run_limit_ms = kind == SCRIPT_RUN_STARTUP ? s_startup_limit_ms : s_handler_limit_ms;
    s_stop_reason = STOP_NONE;
}

void script_watchdog_leave()
{
    if (s_depth > 0 && --s_depth == 0) {
        s_stop_reason = STOP_NONE;
    }
}

void script_watchdog_set_limits(unsigned handler_ms, unsigned startup_ms)
{
    s_handler_limit_ms = handler_ms ? handler_ms : SCRIPT_HANDLER_LIMIT_MS;
    s_startup_limit_ms = startup_ms ? startup_ms : SCRIPT_STARTUP_LIMIT_MS;
}

void script_watchdog_catch_quit_signals()
{
    struct sigaction action = {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

void script_watchdog_request_quit()
{
    s_quit_signal = 1;
}

bool script_watchdog_take_quit_request()
{
    if (!s_quit_signal) {
        return false;
    }
    s_quit_signal = 0;
    return true;
}
