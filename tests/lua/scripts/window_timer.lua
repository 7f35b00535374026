-- The window timer: repeated calls on the main state, errors logged while it keeps running,
-- a second set_timer replacing the first, and kill_timer.
-- expect-log: [ERR] window_timer_callback error: the first tick fails

local win
local first_calls, second_calls = 0, 0

local function after(ms, f)
    win:start_animation_timer(ms, nil, function() f() end)
end

local function second_tick()
    second_calls = second_calls + 1
    local _, is_main = coroutine.running()
    check(is_main, "the timer function runs on the main state")
    if second_calls == 3 then
        win:kill_timer()
        -- Long enough for several more ticks, had the timer survived.
        after(150, function()
            check_eq(second_calls, 3, "no calls after kill_timer")
            check_eq(first_calls, 3, "the replaced function is not called again")
            finish()
        end)
    end
end

local function first_tick()
    first_calls = first_calls + 1
    if first_calls == 1 then
        error("the first tick fails", 0)
    elseif first_calls == 3 then
        -- Replaced while it runs, from a coroutine that is gone before the next tick.
        local co = coroutine.create(function() win:set_timer(15, second_tick) end)
        assert(coroutine.resume(co))
        co = nil
        collectgarbage()
    end
end

function setup()
    application:create_window_size(100, 100)
    win = application:get_window()
    win:kill_timer()
    win:set_timer(15, first_tick)
end
