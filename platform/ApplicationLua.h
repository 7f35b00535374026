// The scripts' application object, "Tavrel.Application", and the diagnostic "Tavrel.GC_Canary".
#pragma once

struct lua_State;
class Application;

// Registers "Tavrel.EncryptionKey", "Tavrel.Application" and "Tavrel.GC_Canary". Returns true.
bool register_application_type(lua_State* L);
// Pushes the application object (wrapping the application's window, if it has one).
bool wrap_application(lua_State* L, Application* app);
// The idle-queue trampoline of a script function queued with application:invoke_idle.
void application_invoke_idle_callback(void* record);
// The application of the application object that is argument 1; raises the standard argument
// error when argument 1 is not one. For methods of the application object defined elsewhere.
Application* check_application(lua_State* L);
