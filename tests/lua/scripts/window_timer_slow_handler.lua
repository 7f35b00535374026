-- A 1 ms timer whose handler takes 3 ms: repaints still happen and stop() takes effect,
-- because at most one tick of the timer waits in the queue.
-- timeout: 20

local function busy(ms)
    local until_clock = os.clock() + ms / 1000
    while os.clock() < until_clock do
    end
end

function setup()
    application:create_window_size(64, 48)
    local win = application:get_window()
    local draws, ticks = 0, 0
    win:set_draw_func(function()
        draws = draws + 1
    end)
    win:set_timer(1, function()
        ticks = ticks + 1
        busy(3)
        win:invalidate()
        if ticks == 100 then
            -- Every pass handles one tick and then repaints.
            check(draws >= 50, "repaints keep up with the ticks: " .. draws .. " draws")
            finish() -- stop() must end the loop after this pass
        end
    end)
end
