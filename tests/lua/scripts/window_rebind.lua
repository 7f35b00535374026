-- The window object across window changes: make_window_size keeps the object with all its
-- handlers, timer included; create_window_size leaves the old object stale (every method
-- raises "Invalid window reference", its handlers are let go) and gives a new object with none.

local STALE_CALLS = {
    {"get_width", ""}, {"get_height", ""}, {"is_fullscreen", ""}, {"maximize", ""},
    {"invalidate", ""}, {"invalidate", "{left = 1, top = 1, width = 2, height = 2}"},
    {"request_close", ""}, {"start_text_input", ""}, {"stop_text_input", ""},
    {"is_text_input_active", ""}, {"set_close_handler", "print"}, {"set_draw_func", "print"},
    {"set_mouse_move_handler", "print"}, {"set_mouse_down_handler", "print"},
    {"set_mouse_up_handler", "print"}, {"set_key_down_handler", "print"},
    {"set_key_up_handler", "print"}, {"set_text_input_handler", "print"},
    {"set_size_change_handler", "print"}, {"set_timer", "10, print"}, {"kill_timer", ""},
    {"start_animation_timer", "10"}, {"skip_animation_timer", "handle"},
    {"cancel_animation_timer", "handle"}, {"kill_all_animations", ""},
    -- The window is checked before anything else.
    {"set_draw_func", "nil"}, {"invalidate", "5"},
}

local old_draws, old_ticks = 0, 0
local handler_collected = false

local function after(win, ms, f)
    win:start_animation_timer(ms, nil, function() f() end)
end

local function check_stale(old, handle)
    for _, call in ipairs(STALE_CALLS) do
        local f = assert(load("local w, handle = ... return w:" .. call[1] .. "(" .. call[2] .. ")", "=call"))
        checkerr("calling '" .. call[1] .. "' on bad self (Invalid window reference)", f, old, handle)
    end
end

local function finish_on_new_window(new)
    local draws_then, ticks_then = old_draws, old_ticks
    after(new, 100, function()
        check_eq(old_draws, draws_then, "the old draw function is not called for the new window")
        check_eq(old_ticks, ticks_then, "the old window's timer ended with it")
        -- Nothing but the stale object refers to its handlers, and nothing refers to it.
        collectgarbage()
        collectgarbage()
        check(handler_collected, "the stale object's handlers were let go")
        new:set_draw_func(function() application:invoke_idle(finish) end)
        new:invalidate()
    end)
end

local function replace_window()
    local old = application:get_window()
    local handle = old:start_animation_timer(100000)
    application:create_window_size(200, 100)
    local new = application:get_window()
    check(not rawequal(new, old), "a new object")
    check_eq(new:get_width(), 200, "the new object has the new window")
    check_stale(old, handle)
    finish_on_new_window(new)
end

local function check_make_keeps_handlers(win)
    check(old_draws >= 1 and old_ticks >= 1, "draw function and timer ran")
    local draws_then, ticks_then = old_draws, old_ticks
    check_eq(application:make_window_size(300, 200), true, "make_window_size")
    check(rawequal(application:get_window(), win), "make keeps the object")
    check_eq(win:get_width(), 300, "the object has the new OS window")
    after(win, 100, function()
        check(old_draws > draws_then, "the draw function paints the new OS window")
        check(old_ticks > ticks_then, "the timer goes on")
        application:invoke_idle(replace_window)
    end)
end

local function install_handlers(win)
    win:set_draw_func(function() old_draws = old_draws + 1 end)
    win:set_timer(15, function() old_ticks = old_ticks + 1 end)
    -- A handler that refers to its own window object.
    local guard = setmetatable({}, {__gc = function() handler_collected = true end})
    win:set_mouse_down_handler(function() return win, guard end)
end

function setup()
    application:create_window_size(100, 100)
    local win = application:get_window()
    install_handlers(win)
    after(win, 60, function() check_make_keeps_handlers(win) end)
end
