-- Odd timer intervals: 0 means the smallest interval and keeps ticking; a negative interval
-- is refused with an argument error and starts no timer.
-- timeout: 15

local win

local function check_negative_refused()
    checkerr("bad argument #1 to 'set_timer' (interval must not be negative)",
        function() win:set_timer(-1, function() end) end)
    checkerr("bad argument #1 to 'set_timer' (interval must not be negative)",
        function() win:set_timer(-2147483648, function() end) end)
end

function setup()
    application:create_window_size(64, 48)
    win = application:get_window()
    check_negative_refused()
    local ticks = 0
    win:set_timer(0, function()
        ticks = ticks + 1
        if ticks == 5 then
            win:kill_timer()
            check(true, "a timer of interval 0 ticks again and again")
            finish()
        end
    end)
end
