-- The Tavrel side of the window comparisons, packed as the init script of a demo archive and
-- run as `tavrel demo <mode>`:
--   start  opens the window, paints it once and exits (start to a window and exit);
--   idle   keeps the window open with nothing to animate, until SIGTERM.
-- It draws what the LÖVE side draws: a dark background, a filled rectangle, a line of text.

local function draw(cr)
    cr:set_source_rgb(0.1, 0.1, 0.15)
    cr:paint()
    cr:set_source_rgb(0.2, 0.6, 0.9)
    cr:rectangle(100, 100, 300, 200)
    cr:fill()
    cr:set_source_rgb(1, 1, 1)
    cr:select_font_face("sans")
    cr:set_font_size(12)
    cr:move_to(100, 362)
    cr:show_text("Hello from the comparison")
end

function setup()
    local mode = application:get_args()[2] or "idle"
    application:create_window_size_border(800, 600)
    application:get_window():set_draw_func(draw)
    if mode == "start" then
        -- Idle functions run after the repaint of the pass: the window has been shown and
        -- painted once when the loop ends.
        application:invoke_idle(function() application:stop() end)
    end
end
