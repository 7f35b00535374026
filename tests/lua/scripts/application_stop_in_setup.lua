-- application:stop() inside setup() is honoured: the idle functions queued in setup() run,
-- then the main loop returns without a pass and the program exits with 0.
-- timeout: 15
-- expect-log: [INF] lua: the idle function queued in setup() ran

function setup()
    application:create_window_size(64, 48)
    application:get_window():set_draw_func(function()
        check(false, "no pass runs after stop() in setup()")
    end)
    application:invoke_idle(function()
        Log.info("the idle function queued in setup() ran")
    end)
    finish() -- reports, then calls application:stop()
end
