-- A window that cannot be created leaves the current window and its object in place, from a
-- handler and from setup().
-- timeout: 15

local win

local function check_window_kept(when)
    check(rawequal(application:get_window(), win), "the window object stays, " .. when)
    check_eq(win:get_width(), 64, "the window still answers, " .. when)
end

function setup()
    application:create_window_size(64, 48)
    win = application:get_window()
    application:create_window_size_border(100000, 100000)
    check_window_kept("in setup()")
    win:set_timer(10, function()
        win:kill_timer()
        application:create_window_size_border(100000, 100000)
        check_window_kept("in a timer")
        finish()
    end)
end
