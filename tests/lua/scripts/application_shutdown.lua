-- A slideshow whose every slide opens the next one when its animation ends, whatever the
-- reason. At exit the window's destruction cancels the animation: the next slide must be
-- refused, or the program would open windows for ever instead of ending.
-- expect-log: [ERR] Application: no new window while shutting down
-- expect-log: slide 2 could not open

local slides = 0

local function show_slide()
    slides = slides + 1
    application:create_window_size(100, 100)
    local window = application:get_window()
    if not window then
        Log.info("slide " .. slides .. " could not open")
        return
    end
    window:start_animation_timer(60000, nil, show_slide)
end

function setup()
    show_slide()
    application:invoke_idle(function()
        check_eq(slides, 1, "one slide while running")
        finish()
    end)
end
