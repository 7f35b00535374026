// The script watchdog: a thread that watches the clock of each script run and, when the run is
// over, sets a hook that stops the script at its next instruction.
#include "platform/ScriptWatchdog.h"

#include "app/exit_codes.h"
#include "app/log.h"

#include <SDL.h>
#include <lua.hpp>

#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <thread>

namespace {

// A run this old looks in SDL's queue for a close request, at most this often. Honest work
// ends well before: only a script that already froze the window is stopped by a close
// request that its task's close handler might have declined.
const uint64_t QUIT_POLL_AFTER_MS = 1000;
const uint64_t QUIT_POLL_PERIOD_MS = 100;
// A stopped run that goes on (a script that turned hooks off, or replaced ours with its own
// between two instructions) gets the hook again this often.
const uint64_t REARM_PERIOD_MS = 100;

enum stop_reason_t {
    STOP_NONE,
    STOP_TIME,
    STOP_QUIT,
};

uint64_t now_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}

// ---- Shared state -------------------------------------------------------------------------

// Set by the signal handler and by script_watchdog_request_quit, cleared by the main loop.
// Lock-free, so the handler may touch it.
std::atomic<int> s_quit_signal{0};
// The signal that first asked to quit, kept to the end: the program always ends after one.
std::atomic<int> s_first_quit_signal{0};
// Wakes the watching thread: posted by the signal handler (sem_post is async-signal-safe),
// and by a run that starts while the thread sleeps without a deadline.
sem_t s_wake;

// What the hook reads on the main thread, and the watching thread writes.
std::atomic<int> s_stop_reason{STOP_NONE};
std::atomic<bool> s_poll_requested{false};

// A hook that was in place before the watchdog set its own, put back when the watchdog's has
// nothing to do.
struct saved_hook_t {
    lua_State* state;
    lua_Hook hook;
    int mask;
    int count;
};

// The current run; the main thread writes it and the watching thread reads it, both under
// s_mutex. While a run is active, `main` and `current` are states that cannot be collected:
// the main state, and the coroutine that runs now (switched by the resume functions below).
struct run_t {
    bool active;
    uint64_t start_ms;
    uint64_t last_poll_ms;
    unsigned limit_ms;
    lua_State* main;
    lua_State* current;
    saved_hook_t saved[2];
};

std::mutex s_mutex;
run_t s_run = {};
bool s_watcher_idle = false;
bool s_started = false; // main thread only

// Main thread only.
int s_depth = 0;
unsigned s_handler_limit_ms = SCRIPT_HANDLER_LIMIT_MS;
unsigned s_startup_limit_ms = SCRIPT_STARTUP_LIMIT_MS;

// ---- The hook ---------------------------------------------------------------------------------

void watchdog_hook(lua_State* L, lua_Debug*);

// Sets the watchdog's hook on `state`, keeping a hook of the script's own. Any thread, under
// s_mutex.
void arm_locked(lua_State* state)
{
    if (!state) {
        return;
    }
    if (lua_gethook(state) != watchdog_hook) {
        saved_hook_t& slot = state == s_run.main ? s_run.saved[0] : s_run.saved[1];
        slot = {state, lua_gethook(state), lua_gethookmask(state), lua_gethookcount(state)};
    }
    lua_sethook(state, watchdog_hook, LUA_MASKCOUNT, 1);
}

void arm_run_locked()
{
    arm_locked(s_run.main);
    if (s_run.current != s_run.main) {
        arm_locked(s_run.current);
    }
}

// Takes the watchdog's hook off `state` again, putting back what was there before. Main thread.
void disarm(lua_State* state)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (lua_gethook(state) != watchdog_hook) {
        return;
    }
    for (saved_hook_t& slot : s_run.saved) {
        if (slot.state == state) {
            lua_sethook(state, slot.hook, slot.mask, slot.count);
            slot = {};
            return;
        }
    }
    lua_sethook(state, nullptr, 0, 0);
}

// A close request (the window's close button) waits in SDL's queue while the script runs.
// Main thread: SDL reads the window system's events there only.
bool close_request_queued()
{
    SDL_PumpEvents();
    SDL_Event event;
    return SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0;
}

void stop_for(stop_reason_t reason)
{
    int expected = STOP_NONE;
    s_stop_reason.compare_exchange_strong(expected, reason);
}

// Pushes the stop's error text, positioned at call level `level`, and raises it.
int raise_stop(lua_State* L, int level)
{
    luaL_where(L, level);
    if (s_stop_reason.load() == STOP_QUIT) {
        lua_pushstring(L, "script stopped: quit requested");
    } else {
        lua_pushfstring(L, "script took longer than %f s", lua_Number(s_run.limit_ms) / 1000.0);
    }
    lua_concat(L, 2);
    return lua_error(L);
}

// Runs on the main thread at the script's next instruction once the watching thread (or the
// main thread itself) armed it. It stays in place for the rest of a stopped run, so every
// instruction raises again: a script that catches the error with pcall is stopped again at
// once, until its run has unwound to the runtime.
void watchdog_hook(lua_State* L, lua_Debug*)
{
    if (s_depth > 0 && s_stop_reason.load() == STOP_NONE && s_poll_requested.exchange(false) &&
        close_request_queued()) {
        stop_for(STOP_QUIT);
    }
    if (s_depth == 0 || s_stop_reason.load() == STOP_NONE) {
        disarm(L);
        return;
    }
    raise_stop(L, 0); // inside a hook, level 0 is the function that runs
}

// ---- The watching thread ------------------------------------------------------------------

[[noreturn]] void end_frozen_program(unsigned limit_ms)
{
    log_before_exit("A script has not returned within %g s, %u times its time limit: ending the program",
                    double(limit_ms) * SCRIPT_LAST_RESORT_FACTOR / 1000.0, SCRIPT_LAST_RESORT_FACTOR);
    _exit(EXIT_SCRIPT_FROZEN);
}

// Decides what the current run needs at `now` and does it. Under s_mutex.
void check_run_locked(uint64_t now)
{
    if (!s_run.active) {
        return;
    }
    uint64_t elapsed = now - s_run.start_ms;
    if (elapsed >= uint64_t(s_run.limit_ms) * SCRIPT_LAST_RESORT_FACTOR) {
        end_frozen_program(s_run.limit_ms);
    }
    if (s_quit_signal.load()) {
        stop_for(STOP_QUIT);
    } else if (elapsed >= s_run.limit_ms) {
        stop_for(STOP_TIME);
    }
    if (s_stop_reason.load() != STOP_NONE) {
        arm_run_locked(); // again on every check: the script may have taken the hook off
        return;
    }
    if (elapsed >= QUIT_POLL_AFTER_MS && now - s_run.last_poll_ms >= QUIT_POLL_PERIOD_MS) {
        s_run.last_poll_ms = now;
        s_poll_requested.store(true);
        arm_run_locked();
    }
}

// When the current run next needs a look. Under s_mutex, with a run active.
uint64_t next_check_locked(uint64_t now)
{
    uint64_t last_resort = s_run.start_ms + uint64_t(s_run.limit_ms) * SCRIPT_LAST_RESORT_FACTOR;
    if (s_stop_reason.load() != STOP_NONE) {
        return std::min(now + REARM_PERIOD_MS, last_resort);
    }
    uint64_t poll = std::max(s_run.start_ms + QUIT_POLL_AFTER_MS, s_run.last_poll_ms + QUIT_POLL_PERIOD_MS);
    return std::min(s_run.start_ms + s_run.limit_ms, poll);
}

void wait_until(uint64_t deadline_ms)
{
    timespec deadline;
    deadline.tv_sec = time_t(deadline_ms / 1000u);
    deadline.tv_nsec = long(deadline_ms % 1000u) * 1000000L;
    while (sem_clockwait(&s_wake, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR) {
    }
}

void wait_for_wake()
{
    while (sem_wait(&s_wake) != 0 && errno == EINTR) {
    }
}

void watch_runs()
{
    std::unique_lock<std::mutex> lock(s_mutex);
    for (;;) {
        if (!s_run.active) {
            s_watcher_idle = true;
            lock.unlock();
            wait_for_wake();
            lock.lock();
            continue;
        }
        uint64_t deadline = next_check_locked(now_ms());
        lock.unlock();
        wait_until(deadline);
        lock.lock();
        check_run_locked(now_ms());
    }
}

// The thread lives until the process ends; it holds nothing that needs releasing.
void start_watching()
{
    if (s_started) {
        return;
    }
    s_started = true;
    sem_init(&s_wake, 0, 0);
    std::thread(watch_runs).detach();
}

// ---- Coroutines -------------------------------------------------------------------------------
// Lua's coroutine.resume and coroutine.wrap, which also tell the watchdog which coroutine
// runs: a hook set on the main state does not reach code that runs in a coroutine.

// Makes `co` the running state for the watchdog; returns the one it replaces.
lua_State* switch_current(lua_State* co)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    lua_State* previous = s_run.current;
    if (s_run.active) {
        s_run.current = co;
    }
    return previous;
}

// Resumes `co` with `narg` values from `L`'s top; the number of results moved onto `L`, or
// -1 with the error value on `L`.
int resume_coroutine(lua_State* L, lua_State* co, int narg)
{
    if (!lua_checkstack(co, narg)) {
        lua_pushliteral(L, "too many arguments to resume");
        return -1;
    }
    if (lua_status(co) == LUA_OK && lua_gettop(co) == 0) {
        lua_pushliteral(L, "cannot resume dead coroutine");
        return -1;
    }
    lua_xmove(L, co, narg);
    lua_State* previous = switch_current(co);
    int status = lua_resume(co, L, narg);
    switch_current(previous);
    if (s_depth > 0 && s_stop_reason.load() != STOP_NONE) {
        // The run is being stopped: the resumer stops too, at its next instruction.
        std::lock_guard<std::mutex> lock(s_mutex);
        arm_locked(L);
    }
    if (status != LUA_OK && status != LUA_YIELD) {
        lua_xmove(co, L, 1); // the error value
        return -1;
    }
    int nres = lua_gettop(co);
    if (!lua_checkstack(L, nres + 1)) {
        lua_pop(co, nres);
        lua_pushliteral(L, "too many results to resume");
        return -1;
    }
    lua_xmove(co, L, nres);
    return nres;
}

int coroutine_resume(lua_State* L)
{
    lua_State* co = lua_tothread(L, 1);
    luaL_argcheck(L, co, 1, "coroutine expected");
    int r = resume_coroutine(L, co, lua_gettop(L) - 1);
    if (r < 0) {
        lua_pushboolean(L, 0);
        lua_insert(L, -2);
        return 2; // false, error value
    }
    lua_pushboolean(L, 1);
    lua_insert(L, -(r + 1));
    return r + 1; // true, results
}

int coroutine_wrapped_call(lua_State* L)
{
    lua_State* co = lua_tothread(L, lua_upvalueindex(1));
    int r = resume_coroutine(L, co, lua_gettop(L));
    if (r < 0) {
        if (lua_isstring(L, -1)) {
            luaL_where(L, 1);
            lua_insert(L, -2);
            lua_concat(L, 2);
        }
        return lua_error(L);
    }
    return r;
}

int coroutine_wrap(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_State* co = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, co, 1);
    lua_pushcclosure(L, coroutine_wrapped_call, 1);
    return 1;
}

// ---- xpcall -----------------------------------------------------------------------------------
// Lua calls a message handler for an error raised in a hook with hooks off, so a handler that
// loops would escape the watchdog: the handler of a Lua function is therefore skipped for the
// watchdog's own error, which goes on unchanged.

int guarded_message_handler(lua_State* L)
{
    if (script_watchdog_stop_pending()) {
        lua_settop(L, 1);
        return 1;
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

int finish_xpcall(lua_State* L, bool succeeded)
{
    if (!lua_checkstack(L, 1)) {
        lua_settop(L, 0);
        lua_pushboolean(L, 0);
        lua_pushliteral(L, "stack overflow");
        return 2;
    }
    lua_pushboolean(L, succeeded);
    lua_replace(L, 1);
    return lua_gettop(L);
}

// Continues an xpcall whose function yielded and has now returned.
int xpcall_continue(lua_State* L)
{
    int status = lua_getctx(L, nullptr);
    return finish_xpcall(L, status == LUA_YIELD);
}

// xpcall(f, handler, ...): as Lua's own; a C handler (debug.traceback, say) needs no guard.
int script_xpcall(lua_State* L)
{
    int n = lua_gettop(L);
    luaL_argcheck(L, n >= 2, 2, "value expected");
    if (lua_type(L, 2) == LUA_TFUNCTION && !lua_iscfunction(L, 2)) {
        lua_pushvalue(L, 2);
        lua_pushcclosure(L, guarded_message_handler, 1);
        lua_replace(L, 2);
    }
    // Stack: handler, f, arguments.
    lua_pushvalue(L, 1);
    lua_copy(L, 2, 1);
    lua_replace(L, 2);
    int status = lua_pcallk(L, n - 2, LUA_MULTRET, 1, 0, xpcall_continue);
    return finish_xpcall(L, status == LUA_OK);
}

// ---- debug.sethook ---------------------------------------------------------------------------
// A script that keeps turning hooks off could take the watchdog's hook off again between the
// moment it is set and the next instruction. Once a stop is due, debug.sethook raises the
// stop instead. The arguments are checked here as Lua's own does, so that its errors name
// this function; the original (upvalue 1) then does the work.

int guarded_sethook(lua_State* L)
{
    if (script_watchdog_stop_pending()) {
        return script_watchdog_raise(L);
    }
    int arg = lua_isthread(L, 1) ? 1 : 0;
    if (!lua_isnoneornil(L, arg + 1)) {
        luaL_checkstring(L, arg + 2);
        luaL_checktype(L, arg + 1, LUA_TFUNCTION);
        luaL_optint(L, arg + 3, 0);
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// Replaces `table`.`name` (the table on top of the stack) with `function`.
void replace_function(lua_State* L, const char* name, lua_CFunction function)
{
    lua_pushcfunction(L, function);
    lua_setfield(L, -2, name);
}

// ---- Quit signals -------------------------------------------------------------------------

// Lua runs finalisers with hooks off: a script stuck in one cannot be stopped before the last
// resort. The same signal again while the first still waits to be taken therefore ends the
// process the default way. Another signal belongs to the same shutdown (a session's end sends
// SIGTERM and SIGHUP in a row) and is ignored, so that the close handler can still save.
void on_quit_signal(int signal_number)
{
    int first = 0;
    if (!s_first_quit_signal.compare_exchange_strong(first, signal_number) && first != signal_number) {
        return;
    }
    if (s_quit_signal.exchange(1)) {
        signal(signal_number, SIG_DFL);
        raise(signal_number);
        return;
    }
    sem_post(&s_wake);
}

} // namespace

void script_watchdog_open(lua_State* L)
{
    lua_getglobal(L, "coroutine");
    if (lua_istable(L, -1)) {
        replace_function(L, "resume", coroutine_resume);
        replace_function(L, "wrap", coroutine_wrap);
    }
    lua_pop(L, 1);
    lua_pushcfunction(L, script_xpcall);
    lua_setglobal(L, "xpcall");
    lua_getglobal(L, "debug");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "sethook");
        lua_pushcclosure(L, guarded_sethook, 1);
        lua_setfield(L, -2, "sethook");
    }
    lua_pop(L, 1);
}

void script_watchdog_enter(lua_State* L, script_run_kind_t kind)
{
    if (s_depth++ > 0) {
        return;
    }
    start_watching();
    std::lock_guard<std::mutex> lock(s_mutex);
    uint64_t now = now_ms();
    s_run.active = true;
    s_run.start_ms = now;
    s_run.last_poll_ms = now;
    s_run.limit_ms = kind == SCRIPT_RUN_STARTUP ? s_startup_limit_ms : s_handler_limit_ms;
    s_run.main = L;
    s_run.current = L;
    s_poll_requested.store(false);
    s_stop_reason.store(s_quit_signal.load() ? STOP_QUIT : STOP_NONE);
    if (s_stop_reason.load() != STOP_NONE) {
        arm_locked(L);
    }
    if (s_watcher_idle) {
        s_watcher_idle = false;
        sem_post(&s_wake);
    }
}

void script_watchdog_leave()
{
    if (s_depth == 0 || --s_depth > 0) {
        return;
    }
    lua_State* main_state;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_run.active = false;
        main_state = s_run.main;
        s_stop_reason.store(STOP_NONE);
        s_poll_requested.store(false);
    }
    // A coroutine that still carries the hook takes it off itself when it next runs.
    disarm(main_state);
    std::lock_guard<std::mutex> lock(s_mutex);
    s_run.main = nullptr;
    s_run.current = nullptr;
    s_run.saved[0] = {};
    s_run.saved[1] = {};
}

void script_watchdog_set_limits(unsigned handler_ms, unsigned startup_ms)
{
    s_handler_limit_ms = handler_ms ? handler_ms : SCRIPT_HANDLER_LIMIT_MS;
    s_startup_limit_ms = startup_ms ? startup_ms : SCRIPT_STARTUP_LIMIT_MS;
}

bool script_watchdog_stop_pending()
{
    return s_stop_reason.load(std::memory_order_relaxed) != STOP_NONE && s_depth > 0;
}

int script_watchdog_raise(lua_State* L)
{
    return raise_stop(L, 1);
}

void script_watchdog_catch_quit_signals()
{
    start_watching();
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
    s_quit_signal.store(1);
    if (s_started) {
        sem_post(&s_wake);
    }
}

bool script_watchdog_take_quit_request()
{
    return s_quit_signal.exchange(0) != 0;
}
