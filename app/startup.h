// Start-up and shutdown of the program: SDL, the Lua state with its modules, the init script.
#pragma once

#include "platform/VFS.h"

struct lua_State;
class Application;

// Process exit codes.
enum exit_code_t {
    EXIT_OK = 0,
    EXIT_PLATFORM_INIT_FAILED = 1,
    EXIT_ARCHIVE_READ_FAILED = 2,
    EXIT_ARCHIVE_DECOMPRESS_FAILED = 3,
    EXIT_ARCHIVE_LOAD_FAILED = 4,
    EXIT_INIT_SCRIPT_MISSING = 5,
    EXIT_INIT_SCRIPT_FAILED = 6,
    // A script call did not return within three times its time limit (the script watchdog's
    // last resort).
    EXIT_SCRIPT_FROZEN = 7,
};

void print_usage(const char* program);

// Starts SDL's timer and video subsystems and cairo.
bool platform_init();
// A new Lua state with Lua's standard libraries as scripts get them: on the limited heap
// (ScriptHeap), with the functions that the script watchdog must see through replaced
// (ScriptWatchdog, LuaPatterns). Null on failure, which is logged.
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
