// Start-up and shutdown of the program: SDL, the Lua state with its modules, the init script.
#pragma once

#include "app/exit_codes.h"
#include "platform/VFS.h"

struct lua_State;
class Application;

void print_usage(const char* program);

// Starts SDL's timer and video subsystems and cairo.
bool platform_init();
// Makes every lua_protected_call (handlers, timers, animations, idle functions, font callbacks)
// run under the script watchdog with a handler's time limit and, in development mode, keep
// the traceback of its error. platform_new_script_state does this; a test that makes a bare
// Lua state calls it to run its callbacks as the program does.
void platform_guard_script_calls();
// A new Lua state with Lua's standard libraries as scripts get them: on the limited heap
// (ScriptHeap), with the functions that the script watchdog must see through replaced
// (ScriptWatchdog, LuaPatterns), its protected calls guarded as above. Null on failure, which
// is logged.
lua_State* platform_new_script_state();
// A new Lua state with the standard libraries, the Cairo and Log modules, the script types
// and the globals scripts rely on; null on failure.
lua_State* platform_init_lua(Application* app);
void platform_shutdown(lua_State* L);

bool run_script_from_vfs(lua_State* L, VFS::FileView& file);
bool run_script_from_fs(lua_State* L, const char* path);
// Runs the init script, then its global setup().
bool platform_run_init_script(lua_State* L, VFS::FileView& file);
bool platform_run_init_script(lua_State* L, const char* path);

// The whole start-up sequence, the main loop and shutdown; returns the process exit code.
int tavrel_main(int argc, char** argv);
