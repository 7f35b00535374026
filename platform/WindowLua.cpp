// The scripts' window object, "Tavrel.Window": queries, invalidation, event handlers, the
// window timer and animations.
#include "platform/WindowLua.h"

#include "app/log.h"
#include "cairo_binding/cairo_binding.h"
#include "platform/AnimationTimer.h"
#include "platform/LuaSupport.h"
#include "platform/TextEncoding.h"
#include "platform/Window.h"

#include <lua.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The metatable's registry name. luaL_checkudata compares against it, so only objects made by
// wrap_window pass the argument checks below.
const char* const WINDOW_TYPE = "Tavrel.Window";

// Handler slots of a window object, in this order.
enum handler_slot_t {
    // The values index the handlers array that wrap_window allocates, and NUM_HANDLER_SLOTS is its
    // length. A new slot goes before NUM_HANDLER_SLOTS and also needs a case in
    // install_trampoline.
    SLOT_CLOSE,
    SLOT_DRAW,
    SLOT_MOUSE_MOVE,
    SLOT_MOUSE_DOWN,
    SLOT_MOUSE_UP,
    SLOT_KEY_DOWN,
    SLOT_KEY_UP,
    SLOT_TEXT_INPUT,
    SLOT_SIZE_CHANGE,
    // No trampoline in install_trampoline serves this slot: window_set_timer fills it and passes
    // it to Window::set_timer itself.
    SLOT_TIMER,
    SLOT_MOUSE_WHEEL,
    NUM_HANDLER_SLOTS,
};

// The whole userdata block of a script window object. wrap_window fills it,
// invalidate_window_object detaches the window, and window_gc frees the handlers.
struct window_userdata_t {
    Window* window;            // not owned; null once invalidated
    // Each slot's address is the user_data the window gets for that event. So the array must stay
    // in place while window is non-null, and that is why window_gc refuses to free it then.
    LuaCallbackRef* handlers;  // NUM_HANDLER_SLOTS slots, owned
};

// One started animation; freed by its completion trampoline.
struct animation_record_t {
    // A reference stays as calloc left it when the script passes no function for it. It is still
    // called and released like any other.
    LuaCallbackRef tick;
    LuaCallbackRef completion;
};

// ---- Trampolines ----------------------------------------------------------------------------

LuaCallbackRef* slot_of(void* user_data)
{
    // Every window trampoline gets the address of one handler slot as user_data, given by
    // install_trampoline or window_set_timer.
    return static_cast<LuaCallbackRef*>(user_data);
}

// The reason as the close handler gets it: a task saves its answers on "signal", since the
// program ends once the handler returns.
const char* close_reason_name(Window::close_reason_t reason)
{
    // Any reason other than CLOSE_BY_SIGNAL, that is CLOSE_BY_WINDOW, reads "window".
    return reason == Window::CLOSE_BY_SIGNAL ? "signal" : "window";
}

void window_close_callback(void* user_data, Window::close_reason_t reason)
{
    // The handler is pushed directly, not through lua_callback_call, so that the reason string can
    // follow it as the one argument. On a null state nothing is pushed or called.
    lua_State* L = lua_callback_push(slot_of(user_data));
    if (L) {
        lua_pushstring(L, close_reason_name(reason));
        lua_protected_call(L, 1, "window_close_callback");
    }
}

int push_context(lua_State* L, const void* args)
{
    // The const_cast is there because all push functions share the const void* signature. The
    // context becomes the draw handler's single argument.
    cairo_binding_wrap_context(L, static_cast<cairo_t*>(const_cast<void*>(args)));
    return 1;
}

void window_draw_callback(void* user_data, cairo_t* cr)
{
    lua_callback_call(slot_of(user_data), "window_draw_callback", push_context, cr);
}

// The arguments of the mouse, size and key handlers, pushed in this order.
struct point_args_t {
    // These structs carry a trampoline's arguments through lua_callback_call's const void* pointer
    // to one shared push function. They live on the trampoline's stack for the length of the call.
    int x;
    int y;
};

struct button_args_t {
    int x;
    int y;
    int button;
};

struct wheel_args_t {
    double dx;
    double dy;
    int x;
    int y;
};

struct key_args_t {
    const char* key;
    bool shift;
    bool ctrl;
    bool alt;
};

// Also serves the size handler, which receives width and height in the x and y places.
int push_point(lua_State* L, const void* args)
{
    const point_args_t* point = static_cast<const point_args_t*>(args);
    lua_pushinteger(L, point->x);
    lua_pushinteger(L, point->y);
    return 2;
}

int push_button(lua_State* L, const void* args)
{
    const button_args_t* button = static_cast<const button_args_t*>(args);
    lua_pushinteger(L, button->x);
    lua_pushinteger(L, button->y);
    lua_pushinteger(L, button->button);
    return 3;
}

int push_key(lua_State* L, const void* args)
{
    const key_args_t* key = static_cast<const key_args_t*>(args);
    lua_pushstring(L, key->key);
    lua_pushboolean(L, key->shift);
    lua_pushboolean(L, key->ctrl);
    lua_pushboolean(L, key->alt);
    return 4;
}

int push_wheel(lua_State* L, const void* args)
{
    const wheel_args_t* wheel = static_cast<const wheel_args_t*>(args);
    // dx and dy stay Lua numbers because precise devices report fractions of a notch; the pointer
    // position is pushed as integers.
    lua_pushnumber(L, wheel->dx);
    lua_pushnumber(L, wheel->dy);
    lua_pushinteger(L, wheel->x);
    lua_pushinteger(L, wheel->y);
    return 4;
}

int push_text(lua_State* L, const void* args)
{
    // Pushed as a C string, so the text ends at its first zero byte.
    lua_pushstring(L, static_cast<const char*>(args));
    return 1;
}

int push_progress(lua_State* L, const void* args)
{
    lua_pushnumber(L, *static_cast<const double*>(args));
    return 1;
}

void window_mouse_move_callback(void* user_data, int x, int y)
{
    point_args_t args = {x, y};
    lua_callback_call(slot_of(user_data), "window_mouse_move_callback", push_point, &args);
}

void window_mouse_down_callback(void* user_data, int x, int y, int button)
{
    button_args_t args = {x, y, button};
    lua_callback_call(slot_of(user_data), "window_mouse_down_callback", push_button, &args);
}

void window_mouse_up_callback(void* user_data, int x, int y, int button)
{
    button_args_t args = {x, y, button};
    lua_callback_call(slot_of(user_data), "window_mouse_up_callback", push_button, &args);
}

void window_mouse_wheel_callback(void* user_data, double dx, double dy, int x, int y)
{
    wheel_args_t args = {dx, dy, x, y};
    lua_callback_call(slot_of(user_data), "window_mouse_wheel_callback", push_wheel, &args);
}

void window_key_down_callback(void* user_data, const char* key, bool shift, bool ctrl, bool alt)
{
    key_args_t args = {key, shift, ctrl, alt};
    lua_callback_call(slot_of(user_data), "window_key_down_callback", push_key, &args);
}

void window_key_up_callback(void* user_data, const char* key, bool shift, bool ctrl, bool alt)
{
    key_args_t args = {key, shift, ctrl, alt};
    lua_callback_call(slot_of(user_data), "window_key_up_callback", push_key, &args);
}

void window_text_input_callback(void* user_data, const char* text)
{
    lua_callback_call(slot_of(user_data), "window_text_input_callback", push_text, text);
}

void window_size_change_callback(void* user_data, int width, int height)
{
    // Example: a resize to 800 by 600 calls the handler as handler(800, 600).
    point_args_t args = {width, height};
    lua_callback_call(slot_of(user_data), "window_size_change_callback", push_point, &args);
}

void window_timer_callback(void* user_data)
{
    // The timer handler gets no arguments, hence the null push function and arguments.
    lua_callback_call(slot_of(user_data), "window_timer_callback", nullptr, nullptr);
}

void animation_tick_callback(void* user_data, double progress)
{
    // Here user_data is the animation_record_t from window_start_animation_timer, not a handler
    // slot.
    animation_record_t* record = static_cast<animation_record_t*>(user_data);
    lua_callback_call(&record->tick, "animation tick_cb", push_progress, &progress);
}

// The window reports every animation's end exactly once, so this is the record's one release.
void animation_completion_callback(void* user_data, AnimationTimer::CompletionReason reason)
{
    animation_record_t* record = static_cast<animation_record_t*>(user_data);
    // The reason goes to the completion handler as its single string argument.
    const char* reason_text = AnimationTimer::completion_reason_to_string(reason);
    lua_callback_call(&record->completion, "animation completion_cb", push_text, reason_text);
    // The completion handler runs before the release, so both references are still set during it.
    // After free, the record must not be touched by anything.
    lua_callback_release(&record->tick);
    lua_callback_release(&record->completion);
    free(record);
}

// ---- Argument checks ------------------------------------------------------------------------

window_userdata_t* check_userdata(lua_State* L)
{
    // luaL_checkudata raises a Lua error, not a return, when argument 1 is no Tavrel.Window
    // object.
    return static_cast<window_userdata_t*>(luaL_checkudata(L, 1, WINDOW_TYPE));
}

// The object at argument 1, which must still have its window.
window_userdata_t* check_valid_userdata(lua_State* L)
{
    window_userdata_t* userdata = check_userdata(L);
    // invalidate_window_object nulls the pointer. From then on every method that goes through here
    // raises "Invalid window reference".
    luaL_argcheck(L, userdata->window != nullptr, 1, "Invalid window reference");
    return userdata;
}

Window* check_window(lua_State* L)
{
    return check_valid_userdata(L)->window;
}

// Field values beyond the int range saturate; NaN counts as 0.
int clamp_to_int(double value)
{
    // NaN compares false with everything, so it has to be caught before the range tests; otherwise
    // int(value) would be undefined.
    if (std::isnan(value)) {
        return 0;
    }
    // Example: 3e9 gives INT_MAX, -1e12 gives INT_MIN, and 12.7 truncates toward zero to 12. The
    // callers floor or ceil first.
    if (value <= double(INT_MIN)) {
        return INT_MIN;
    }
    if (value >= double(INT_MAX)) {
        return INT_MAX;
    }
    return int(value);
}

// The handler is the last argument; when there is none, the check reports argument 2 missing.
int handler_index(lua_State* L)
{
    // Example: win:set_draw_func(f) has top 2, so the index is 2. win:set_draw_func() has top 1,
    // and the index is still 2, so luaL_checktype names argument 2 instead of checking the object.
    // With extra arguments the last one is taken.
    return std::max(lua_gettop(L), 2);
}

// ---- Collection -----------------------------------------------------------------------------

int window_gc(lua_State* L)
{
    log(LOG_TRACE, "Window:__gc");
    window_userdata_t* userdata = check_userdata(L);
    // The application object keeps every object that still has a window from being
    // collected, so this is a script calling `win:__gc()` (the metatable is also the method
    // table). The window still calls through the handler slots: they must stay.
    if (userdata->window != nullptr) {
        // Returning without freeing keeps the slots that the window still passes as user_data.
        log(LOG_ERROR, "Window:__gc called on a window object in use");
        return 0;
    }
    // handlers may already be null, after a failed allocation in wrap_window or an earlier __gc.
    // free(nullptr) does nothing, and resetting the pointer makes any further call do nothing too.
    free(userdata->handlers);
    userdata->handlers = nullptr;
    return 0;
}

// ---- Queries and requests -------------------------------------------------------------------

int window_get_width(lua_State* L)
{
    lua_pushinteger(L, check_window(L)->width());
    return 1;
}

int window_get_height(lua_State* L)
{
    lua_pushinteger(L, check_window(L)->height());
    return 1;
}

int window_is_fullscreen(lua_State* L)
{
    lua_pushboolean(L, check_window(L)->is_fullscreen());
    return 1;
}

int window_maximize(lua_State* L)
{
    check_window(L)->maximize();
    return 0;
}

double number_field(lua_State* L, int index, const char* name)
{
    lua_getfield(L, index, name);
    // With a null isnum pointer, lua_tonumberx yields 0 for a missing or non-numeric field, so an
    // absent field counts as 0.
    double value = lua_tonumberx(L, -1, nullptr);
    lua_pop(L, 1);
    return value;
}

int window_invalidate(lua_State* L)
{
    Window* window = check_window(L);
    // No second argument, or nil, invalidates the whole window.
    if (lua_isnoneornil(L, 2)) {
        window->invalidate();
        return 0;
    }
    luaL_checktype(L, 2, LUA_TTABLE);
    // Example: {left = 10.6, top = -0.2, width = 4.1} gives x 10, y -1, w 5, and h 0 for the
    // missing height.
    int x = clamp_to_int(std::floor(number_field(L, 2, "left")));
    int y = clamp_to_int(std::floor(number_field(L, 2, "top")));
    int w = clamp_to_int(std::ceil(number_field(L, 2, "width")));
    int h = clamp_to_int(std::ceil(number_field(L, 2, "height")));
    window->invalidate_rect(x, y, w, h);
    return 0;
}

int window_request_close(lua_State* L)
{
    // The window is only checked, not used: the request is program-wide, but an invalidated object
    // is still rejected.
    check_window(L);
    Window::request_close();
    return 0;
}

int window_start_text_input(lua_State* L)
{
    // Text input is one process-wide state, so any valid window object switches it for all
    // windows.
    check_window(L);
    Window::start_text_input();
    return 0;
}

int window_stop_text_input(lua_State* L)
{
    check_window(L);
    Window::stop_text_input();
    return 0;
}

int window_is_text_input_active(lua_State* L)
{
    check_window(L);
    lua_pushboolean(L, Window::is_text_input_active());
    return 1;
}

// ---- Handlers -------------------------------------------------------------------------------

// Points the window's callback of `slot` at its trampoline.
void install_trampoline(Window* window, handler_slot_t slot, LuaCallbackRef* data)
{
    // Every slot with a trampoline returns from its case. SLOT_TIMER and NUM_HANDLER_SLOTS fall
    // through to the assertion.
    switch (slot) {
    case SLOT_CLOSE:
        window->set_close_callback(window_close_callback, data);
        return;
    case SLOT_DRAW:
        window->set_draw_callback(window_draw_callback, data);
        return;
    case SLOT_MOUSE_MOVE:
        window->set_mouse_move_callback(window_mouse_move_callback, data);
        return;
    case SLOT_MOUSE_DOWN:
        window->set_mouse_down_callback(window_mouse_down_callback, data);
        return;
    case SLOT_MOUSE_UP:
        window->set_mouse_up_callback(window_mouse_up_callback, data);
        return;
    case SLOT_KEY_DOWN:
        window->set_key_down_callback(window_key_down_callback, data);
        return;
    case SLOT_KEY_UP:
        window->set_key_up_callback(window_key_up_callback, data);
        return;
    case SLOT_TEXT_INPUT:
        window->set_text_input_callback(window_text_input_callback, data);
        return;
    case SLOT_SIZE_CHANGE:
        window->set_size_change_callback(window_size_change_callback, data);
        return;
    case SLOT_MOUSE_WHEEL:
        window->set_mouse_wheel_callback(window_mouse_wheel_callback, data);
        return;
    case SLOT_TIMER:
    case NUM_HANDLER_SLOTS:
        break;
    }
    // Reached only for the timer slot or the count, which none of the set_handler callers in this
    // file pass.
    tavrel_assert_log(false, "No trampoline for handler slot %d", int(slot));
}

int set_handler(lua_State* L, handler_slot_t slot)
{
    window_userdata_t* userdata = check_valid_userdata(L);
    int index = handler_index(L);
    luaL_checktype(L, index, LUA_TFUNCTION);
    // A slot keeps its address when its function is replaced, so reinstalling the trampoline
    // passes the same pointer again.
    LuaCallbackRef* data = &userdata->handlers[slot];
    // A copy of the function goes on top of the stack for lua_callback_set. The slot is filled
    // before the trampoline is installed.
    lua_pushvalue(L, index);
    lua_callback_set(data, L);
    install_trampoline(userdata->window, slot, data);
    return 0;
}

int window_set_close_handler(lua_State* L)
{
    return set_handler(L, SLOT_CLOSE);
}

int window_set_draw_func(lua_State* L)
{
    return set_handler(L, SLOT_DRAW);
}

int window_set_mouse_move_handler(lua_State* L)
{
    return set_handler(L, SLOT_MOUSE_MOVE);
}

int window_set_mouse_down_handler(lua_State* L)
{
    return set_handler(L, SLOT_MOUSE_DOWN);
}

int window_set_mouse_up_handler(lua_State* L)
{
    return set_handler(L, SLOT_MOUSE_UP);
}

int window_set_key_down_handler(lua_State* L)
{
    return set_handler(L, SLOT_KEY_DOWN);
}

int window_set_key_up_handler(lua_State* L)
{
    return set_handler(L, SLOT_KEY_UP);
}

int window_set_text_input_handler(lua_State* L)
{
    return set_handler(L, SLOT_TEXT_INPUT);
}

int window_set_size_change_handler(lua_State* L)
{
    return set_handler(L, SLOT_SIZE_CHANGE);
}

// The one handler that nil removes: a task that scrolls only in some screens turns it off in
// the others.
int window_set_mouse_wheel_handler(lua_State* L)
{
    window_userdata_t* userdata = check_valid_userdata(L);
    LuaCallbackRef* data = &userdata->handlers[SLOT_MOUSE_WHEEL];
    // Only exactly win:set_mouse_wheel_handler(nil) removes the handler. With no argument, top is
    // 1, and set_handler reports argument 2 missing.
    if (lua_gettop(L) == 2 && lua_isnil(L, 2)) {
        // The window's callback is cleared before the slot's reference is released, so no event
        // can reach a released slot.
        userdata->window->set_mouse_wheel_callback(nullptr, nullptr);
        lua_callback_release(data);
        return 0;
    }
    return set_handler(L, SLOT_MOUSE_WHEEL);
}

// ---- Appearance -----------------------------------------------------------------------------

int window_set_title(lua_State* L)
{
    Window* window = check_window(L);
    size_t length = 0;
    const char* title = luaL_checklstring(L, 2, &length);
    // A Lua string may hold zero bytes, and set_title takes a C string that would end at the first
    // one, so such titles are rejected here.
    luaL_argcheck(L, memchr(title, 0, length) == nullptr, 2, "the title contains a zero byte");
    luaL_argcheck(L, text_is_utf8(title, length), 2, "the title is not UTF-8 text");
    // Once the argument checks have passed, a false from set_title is reported as running out of
    // memory.
    if (!window->set_title(title)) {
        return luaL_error(L, "not enough memory");
    }
    return 0;
}

int window_set_icon(lua_State* L)
{
    Window* window = check_window(L);
    cairo_surface_t* surface = cairo_binding_check_surface(L, 2);
    // A finished surface's pixels may be gone.
    luaL_argcheck(L, !cairo_binding_surface_is_finished(surface), 2, "the surface is finished");
    // Checked here so the reason comes back as an argument error naming argument 2, rather than as
    // a bare failure of set_icon.
    const char* problem = Window::icon_surface_problem(surface);
    if (problem) {
        return luaL_argerror(L, 2, problem);
    }
    if (!window->set_icon(surface)) {
        return luaL_error(L, "Could not set the window's icon");
    }
    return 0;
}

int window_set_minimum_size(lua_State* L)
{
    Window* window = check_window(L);
    // Negative sides are rejected here as argument errors, so set_minimum_size is only given sizes
    // of 0 or more. Example: (320, 0) leaves the height free.
    int width = lua_check_int(L, 2);
    int height = lua_check_int(L, 3);
    luaL_argcheck(L, width >= 0, 2, "width must not be negative");
    luaL_argcheck(L, height >= 0, 3, "height must not be negative");
    window->set_minimum_size(width, height);
    return 0;
}

// ---- Window timer ---------------------------------------------------------------------------

// A running timer is replaced: the window kills it first, and the new function takes the
// slot's reference.
int window_set_timer(lua_State* L)
{
    window_userdata_t* userdata = check_valid_userdata(L);
    // The function is the last argument and the interval the one before it. win:set_timer(100, f)
    // has top 3: interval at 2, function at 3. With fewer arguments the index stays 3, so the
    // checks name the missing one.
    int function_index = std::max(lua_gettop(L), 3);
    int interval_ms = lua_check_int(L, function_index - 1);
    luaL_argcheck(L, interval_ms >= 0, function_index - 1, "interval must not be negative");
    luaL_checktype(L, function_index, LUA_TFUNCTION);
    LuaCallbackRef* data = &userdata->handlers[SLOT_TIMER];
    lua_pushvalue(L, function_index);
    // The slot takes the new function before set_timer kills the old timer. Old and new timer use
    // the same slot address as user_data.
    lua_callback_set(data, L);
    userdata->window->set_timer(interval_ms, window_timer_callback, data);
    return 0;
}

int window_kill_timer(lua_State* L)
{
    check_window(L)->kill_timer();
    return 0;
}

// ---- Animations -----------------------------------------------------------------------------

// Absent and nil both mean "no function".
void check_optional_function(lua_State* L, int arg)
{
    // Any value other than none or nil must be a function, or an error names the argument.
    if (!lua_isnoneornil(L, arg)) {
        luaL_checktype(L, arg, LUA_TFUNCTION);
    }
}

void set_optional_function(lua_State* L, int arg, LuaCallbackRef* slot)
{
    if (!lua_isnoneornil(L, arg)) {
        lua_pushvalue(L, arg);
        lua_callback_set(slot, L);
    }
}

// The tick and completion functions (arguments 2 and 3) into the record (argument 1). Run
// protected: should memory run out after the first, the caller releases it.
int take_animation_functions(lua_State* L)
{
    // The protected call's three arguments are the record as light userdata and the two function
    // values, at 1, 2 and 3.
    animation_record_t* record = static_cast<animation_record_t*>(lua_touserdata(L, 1));
    set_optional_function(L, 2, &record->tick);
    set_optional_function(L, 3, &record->completion);
    return 0;
}

int window_start_animation_timer(lua_State* L)
{
    Window* window = check_window(L);
    int duration_ms = lua_check_int(L, 2);
    check_optional_function(L, 3);
    check_optional_function(L, 4);
    // Absent functions become nils in their places: the protected call below pushes its own
    // values, which must not be taken for them.
    lua_settop(L, 4);
    // calloc leaves both references zeroed, so a slot that gets no function can be released here
    // on failure or later by the completion trampoline.
    animation_record_t* record = static_cast<animation_record_t*>(calloc(1, sizeof(animation_record_t)));
    if (!record) {
        return luaL_error(L, "not enough memory");
    }
    lua_pushcfunction(L, take_animation_functions);
    lua_pushlightuserdata(L, record);
    lua_pushvalue(L, 3);
    lua_pushvalue(L, 4);
    // An error raised while the references are taken comes back here instead of unwinding past the
    // record. The error value stays on the stack for lua_error to raise again once the record is
    // freed.
    if (lua_pcall(L, 3, 0, 0) != LUA_OK) {
        lua_callback_release(&record->tick);
        lua_callback_release(&record->completion);
        free(record);
        return lua_error(L);
    }
    // From here the record belongs to this animation, and animation_completion_callback frees it.
    uint32_t id = window->start_animation_timer(duration_ms, animation_tick_callback,
                                                animation_completion_callback, record);
    // Scripts get the id as a light userdata and pass it back unchanged; check_animation_handle
    // turns it back into the id.
    lua_pushlightuserdata(L, AnimationTimer::id_as_ptr(id));
    return 1;
}

uint32_t check_animation_handle(lua_State* L)
{
    // Only a light userdata is accepted. The window ignores an id that is unknown or already
    // ended.
    luaL_checktype(L, 2, LUA_TLIGHTUSERDATA);
    return AnimationTimer::id_from_ptr(lua_touserdata(L, 2));
}

int window_skip_animation_timer(lua_State* L)
{
    Window* window = check_window(L);
    window->skip_animation_timer(check_animation_handle(L));
    return 0;
}

int window_cancel_animation_timer(lua_State* L)
{
    Window* window = check_window(L);
    window->cancel_animation_timer(check_animation_handle(L));
    return 0;
}

int window_kill_all_animations(lua_State* L)
{
    check_window(L)->kill_all_animations();
    return 0;
}

// register_window_type puts these into the metatable, which is also __index. So "__gc" is both the
// collector and a method scripts can call, the case window_gc guards against.
const luaL_Reg window_methods[] = {
    {"__gc", window_gc},
    {"get_width", window_get_width},
    {"get_height", window_get_height},
    {"is_fullscreen", window_is_fullscreen},
    {"maximize", window_maximize},
    {"invalidate", window_invalidate},
    {"request_close", window_request_close},
    {"start_text_input", window_start_text_input},
    {"stop_text_input", window_stop_text_input},
    {"is_text_input_active", window_is_text_input_active},
    {"set_close_handler", window_set_close_handler},
    {"set_draw_func", window_set_draw_func},
    {"set_mouse_move_handler", window_set_mouse_move_handler},
    {"set_mouse_down_handler", window_set_mouse_down_handler},
    {"set_mouse_up_handler", window_set_mouse_up_handler},
    {"set_key_down_handler", window_set_key_down_handler},
    {"set_key_up_handler", window_set_key_up_handler},
    {"set_text_input_handler", window_set_text_input_handler},
    {"set_size_change_handler", window_set_size_change_handler},
    {"set_timer", window_set_timer},
    {"kill_timer", window_kill_timer},
    {"start_animation_timer", window_start_animation_timer},
    {"skip_animation_timer", window_skip_animation_timer},
    {"cancel_animation_timer", window_cancel_animation_timer},
    {"kill_all_animations", window_kill_all_animations},
    {"set_mouse_wheel_handler", window_set_mouse_wheel_handler},
    {"set_title", window_set_title},
    {"set_icon", window_set_icon},
    {"set_minimum_size", window_set_minimum_size},
    {nullptr, nullptr},
};

} // namespace

// ---- Registration ---------------------------------------------------------------------------

int register_window_type(lua_State* L)
{
    // If the name is already registered, luaL_newmetatable pushes the existing table, and the
    // functions are set on it again. The metatable is left on the stack as the result.
    luaL_newmetatable(L, WINDOW_TYPE);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index"); /* metatable.__index = metatable */
    luaL_setfuncs(L, window_methods, 0);
    return 1;
}

int wrap_window(lua_State* L, Window* window)
{
    // lua_newuserdata returns uninitialised memory, and __gc may read both fields once the
    // metatable is set, so they are cleared first.
    window_userdata_t* userdata = static_cast<window_userdata_t*>(lua_newuserdata(L, sizeof(window_userdata_t)));
    userdata->window = nullptr;
    userdata->handlers = nullptr;
    luaL_setmetatable(L, WINDOW_TYPE);
    // The window is attached only once the object is complete, so that a failed allocation
    // leaves an object that __gc can collect.
    userdata->handlers = static_cast<LuaCallbackRef*>(calloc(NUM_HANDLER_SLOTS, sizeof(LuaCallbackRef)));
    if (!userdata->handlers) {
        // luaL_error raises. The object is left with a null window and null handlers, which __gc
        // accepts.
        return luaL_error(L, "not enough memory");
    }
    // Only from here do check_window and set_handler accept the object.
    userdata->window = window;
    return 1;
}

// The handlers are released here: the window they served is gone, and a handler that refers
// to the object itself would otherwise keep it from ever being collected.
int invalidate_window_object(lua_State* L, int index)
{
    // With the window null, every later method call raises "Invalid window reference". The
    // handlers array stays allocated until __gc frees it.
    window_userdata_t* userdata = static_cast<window_userdata_t*>(luaL_checkudata(L, index, WINDOW_TYPE));
    userdata->window = nullptr;
    // handlers is null only when the allocation in wrap_window failed.
    if (userdata->handlers) {
        for (int i = 0; i < NUM_HANDLER_SLOTS; i++) {
            lua_callback_release(&userdata->handlers[i]);
        }
    }
    return 0;
}
