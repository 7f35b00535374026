-- The window object's queries and requests, what every method returns, and the argument
-- checks of every method.

local W, H = 320, 240

-- Each case runs `code` with the window as `win`; the error must be exactly `message`.
local ARGUMENT_ERRORS = {
    {"win.get_width(42)", "bad argument #1 to 'get_width' (Tavrel.Window expected, got number)"},
    {"win.set_draw_func(io.stdout, print)", "bad argument #1 to 'set_draw_func' (Tavrel.Window expected, got userdata)"},
    {"win.invalidate({})", "bad argument #1 to 'invalidate' (Tavrel.Window expected, got table)"},
    {"win:set_close_handler()", "bad argument #1 to 'set_close_handler' (function expected, got no value)"},
    {"win:set_draw_func(nil)", "bad argument #1 to 'set_draw_func' (function expected, got nil)"},
    {"win:set_mouse_move_handler(1)", "bad argument #1 to 'set_mouse_move_handler' (function expected, got number)"},
    {"win:set_mouse_down_handler('f')", "bad argument #1 to 'set_mouse_down_handler' (function expected, got string)"},
    {"win:set_mouse_up_handler({})", "bad argument #1 to 'set_mouse_up_handler' (function expected, got table)"},
    {"win:set_key_down_handler(true)", "bad argument #1 to 'set_key_down_handler' (function expected, got boolean)"},
    {"win:set_key_up_handler(win)", "bad argument #1 to 'set_key_up_handler' (function expected, got userdata)"},
    {"win:set_text_input_handler(nil)", "bad argument #1 to 'set_text_input_handler' (function expected, got nil)"},
    -- The handler is the last argument.
    {"win:set_size_change_handler(print, nil)", "bad argument #2 to 'set_size_change_handler' (function expected, got nil)"},
    {"win:set_timer(nil, print)", "bad argument #1 to 'set_timer' (number expected, got nil)"},
    {"win:set_timer('soon', print)", "bad argument #1 to 'set_timer' (number expected, got string)"},
    {"win:set_timer(10)", "bad argument #2 to 'set_timer' (function expected, got no value)"},
    {"win:set_timer(10, 10)", "bad argument #2 to 'set_timer' (function expected, got number)"},
    {"win:start_animation_timer()", "bad argument #1 to 'start_animation_timer' (number expected, got no value)"},
    {"win:start_animation_timer(10, 5)", "bad argument #2 to 'start_animation_timer' (function expected, got number)"},
    {"win:start_animation_timer(10, nil, {})", "bad argument #3 to 'start_animation_timer' (function expected, got table)"},
    {"win:start_animation_timer(10, print, 'done')", "bad argument #3 to 'start_animation_timer' (function expected, got string)"},
    {"win:skip_animation_timer(0)", "bad argument #1 to 'skip_animation_timer' (userdata expected, got number)"},
    {"win:skip_animation_timer()", "bad argument #1 to 'skip_animation_timer' (userdata expected, got no value)"},
    {"win:cancel_animation_timer(0)", "bad argument #1 to 'cancel_animation_timer' (userdata expected, got number)"},
    {"win:cancel_animation_timer(nil)", "bad argument #1 to 'cancel_animation_timer' (userdata expected, got nil)"},
    {"win:invalidate(5)", "bad argument #1 to 'invalidate' (table expected, got number)"},
    {"win:invalidate('all')", "bad argument #1 to 'invalidate' (table expected, got string)"},
    -- nil removes the wheel handler, but the argument must be there.
    {"win:set_mouse_wheel_handler()", "bad argument #1 to 'set_mouse_wheel_handler' (function expected, got no value)"},
    {"win:set_mouse_wheel_handler(5)", "bad argument #1 to 'set_mouse_wheel_handler' (function expected, got number)"},
    {"win:set_mouse_wheel_handler(print, nil)", "bad argument #2 to 'set_mouse_wheel_handler' (function expected, got nil)"},
    {"win.set_mouse_wheel_handler(nil, print)", "bad argument #1 to 'set_mouse_wheel_handler' (Tavrel.Window expected, got nil)"},
    {"win:set_title()", "bad argument #1 to 'set_title' (string expected, got no value)"},
    {"win:set_title({})", "bad argument #1 to 'set_title' (string expected, got table)"},
    {"win:set_title('a\\0b')", "bad argument #1 to 'set_title' (the title contains a zero byte)"},
    {"win:set_title('caf\\233')", "bad argument #1 to 'set_title' (the title is not UTF-8 text)"},
    {"win:set_title('\\192\\128')", "bad argument #1 to 'set_title' (the title is not UTF-8 text)"},
    {"win:set_title('\\237\\160\\128')", "bad argument #1 to 'set_title' (the title is not UTF-8 text)"},
    {"win:set_title('\\244\\144\\128\\128')", "bad argument #1 to 'set_title' (the title is not UTF-8 text)"},
    {"win:set_title('\\226\\130')", "bad argument #1 to 'set_title' (the title is not UTF-8 text)"},
    {"win:set_icon()", "bad argument #1 to 'set_icon' (6d31a064-6711-11dd-bdd8-00e081225ce5 expected, got no value)"},
    {"win:set_icon(5)", "bad argument #1 to 'set_icon' (6d31a064-6711-11dd-bdd8-00e081225ce5 expected, got number)"},
    {"win:set_icon(Cairo.image_surface_create('a8', 4, 4))", "bad argument #1 to 'set_icon' (the image's format is neither ARGB32 nor RGB24)"},
    {"win:set_icon(Cairo.image_surface_create('a1', 4, 4))", "bad argument #1 to 'set_icon' (the image's format is neither ARGB32 nor RGB24)"},
    {"win:set_icon(Cairo.image_surface_create('argb32', 0, 4))", "bad argument #1 to 'set_icon' (the image is empty)"},
    {"win:set_icon(Cairo.image_surface_create('rgb24', 4, 0))", "bad argument #1 to 'set_icon' (the image is empty)"},
    {"win:set_icon(Cairo.image_surface_create('argb32', 1025, 1))", "bad argument #1 to 'set_icon' (the image is larger than 1024 x 1024 pixels)"},
    {"win:set_icon(Cairo.image_surface_create('argb32', 1, 1025))", "bad argument #1 to 'set_icon' (the image is larger than 1024 x 1024 pixels)"},
    {"local s = Cairo.image_surface_create('argb32', 4, 4); s:finish(); win:set_icon(s)", "bad argument #1 to 'set_icon' (the surface is finished)"},
    {"win:set_minimum_size()", "bad argument #1 to 'set_minimum_size' (number expected, got no value)"},
    {"win:set_minimum_size(640)", "bad argument #2 to 'set_minimum_size' (number expected, got no value)"},
    {"win:set_minimum_size('wide', 480)", "bad argument #1 to 'set_minimum_size' (number expected, got string)"},
    {"win:set_minimum_size(-1, 480)", "bad argument #1 to 'set_minimum_size' (width must not be negative)"},
    {"win:set_minimum_size(640, -480)", "bad argument #2 to 'set_minimum_size' (height must not be negative)"},
}

local function check_argument_errors(win)
    for _, case in ipairs(ARGUMENT_ERRORS) do
        local f = assert(load("local win = ... " .. case[1], "=case"))
        checkerr(case[2], f, win)
    end
end

local function check_queries(win)
    check_eq(win:get_width(), W, "width")
    check_eq(win:get_height(), H, "height")
    check_eq(win:is_fullscreen(), false, "a sized window is not full screen")
    win:start_text_input()
    win:start_text_input()
    check_eq(win:is_text_input_active(), true, "text input after start")
    win:stop_text_input()
    check_eq(win:is_text_input_active(), false, "text input after stop")
    win:stop_text_input()
    check_eq(win:is_text_input_active(), false, "a second stop changes nothing")
end

-- Methods without results return nothing at all, not even nil.
local function check_no_results(win)
    local calls = {
        {"maximize"}, {"invalidate"}, {"invalidate", {}}, {"start_text_input"}, {"stop_text_input"},
        {"set_mouse_move_handler", print}, {"set_mouse_down_handler", print}, {"set_mouse_up_handler", print},
        {"set_key_down_handler", print}, {"set_key_up_handler", print}, {"set_text_input_handler", print},
        {"set_size_change_handler", print}, {"set_timer", 100000, print}, {"kill_timer"},
        {"kill_all_animations"}, {"set_mouse_wheel_handler", print}, {"set_mouse_wheel_handler", nil, n = 2},
        {"set_title", "T\195\164sk"}, {"set_title", 2023}, {"set_icon", Cairo.image_surface_create("argb32", 2, 2)},
        {"set_minimum_size", 0, 0},
    }
    for _, call in ipairs(calls) do
        local n = select("#", win[call[1]](win, table.unpack(call, 2, call.n or #call)))
        check_eq(n, 0, call[1] .. " results")
    end
end

-- Handles are light userdata carrying the ids 0, 1, 2, ...: the failed starts above made none.
local function check_handles(win)
    local first = win:start_animation_timer(500)
    local second = win:start_animation_timer(500, nil, nil)
    check_eq(type(first), "userdata", "a handle is a userdata")
    check_eq(getmetatable(first), nil, "a handle has no metatable")
    check_eq(tostring(first), "userdata: (nil)", "the first handle")
    check_eq(tostring(second), "userdata: 0x1", "the second handle")
    check(first ~= second, "handles differ")
    check_eq(select("#", win:skip_animation_timer(first)), 0, "skip_animation_timer results")
    check_eq(select("#", win:cancel_animation_timer(second)), 0, "cancel_animation_timer results")
    -- Handles that match no animation are ignored.
    win:skip_animation_timer(first)
    win:cancel_animation_timer(first)
end

function setup()
    application:create_window_size(W, H)
    local win = application:get_window()
    check_argument_errors(win)
    check_queries(win)
    check_no_results(win)
    check_handles(win)

    local draws = 0
    local function count_draws()
        draws = draws + 1
        check_eq(select("#", win:request_close()), 0, "request_close results")
    end
    check_eq(select("#", win:set_draw_func(count_draws)), 0, "set_draw_func results")
    checkerr("bad argument #1 to 'set_draw_func' (function expected, got nil)", function() win:set_draw_func(nil) end)
    -- A close request reaches only the script's handler; the main loop would stop otherwise.
    -- request_close() is the close button's request, not a signal's.
    check_eq(select("#", win:set_close_handler(function(reason, extra)
        check_eq(reason, "window", "close reason")
        check_eq(extra, nil, "one argument")
        check_eq(draws, 1, "the rejected draw function left the old one in place")
        finish()
    end)), 0, "set_close_handler results")
end
