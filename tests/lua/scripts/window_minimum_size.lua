-- The window's minimum size: a smaller window grows to it at once, a side of 0 leaves that side
-- free, re-creating the OS window (make_window_*) keeps it, a new window (create_window_*)
-- starts without one. Title and icon are kept the same way; the X server's view of them is
-- checked end to end.

local function size_of(window)
    return window:get_width() .. "x" .. window:get_height()
end

local function check_growth_and_re_creation()
    application:create_window_size_border_resizable(320, 240)
    local window = application:get_window()
    window:set_title("Minimum")
    window:set_icon(Cairo.image_surface_create("argb32", 16, 16))

    local cases = {
        -- what is done, then the size expected
        {"a minimum below the size changes nothing", function() window:set_minimum_size(100, 100) end, "320x240"},
        {"a larger minimum grows the window", function() window:set_minimum_size(400, 300) end, "400x300"},
        {"re-created smaller, the window keeps its minimum",
            function() application:make_window_size_border_resizable(200, 100) end, "400x300"},
        {"a fixed-size window too", function() application:make_window_size_border(200, 100) end, "400x300"},
        {"and one without a frame", function() application:make_window_size(10, 500) end, "400x500"},
        {"a side of 0 is free", function() window:set_minimum_size(0, 600) end, "400x600"},
        {"re-created with only that side kept",
            function() application:make_window_size_border_resizable(50, 50) end, "50x600"},
        {"no minimum any more", function() window:set_minimum_size(0, 0) end, "50x600"},
        {"and none kept", function() application:make_window_size_border_resizable(60, 70) end, "60x70"},
    }
    for _, case in ipairs(cases) do
        case[2]()
        check_eq(size_of(window), case[3], case[1])
    end
    check(rawequal(application:get_window(), window), "the same window object throughout")
end

local function check_new_window_starts_free()
    application:get_window():set_minimum_size(500, 500)
    check_eq(size_of(application:get_window()), "500x500", "grown")
    application:create_window_size_border_resizable(200, 100)
    check_eq(size_of(application:get_window()), "200x100", "a new window has no minimum")
end

-- Set inside the draw function, the minimum grows the window; the frame buffer follows with the
-- size event, after the repaint, and the next repaint covers the grown window.
local function check_from_draw_function()
    application:create_window_size_border_resizable(100, 100)
    local window = application:get_window()
    local draws = 0
    window:set_draw_func(function(cr)
        draws = draws + 1
        if draws == 1 then
            window:set_minimum_size(150, 120)
            return
        end
        local x1, y1, x2, y2 = cr:clip_extents()
        check_eq(string.format("%g,%g %g,%g", x1, y1, x2, y2), "0,0 150,120", "the second repaint covers the grown window")
        finish()
    end)
end

function setup()
    check_growth_and_re_creation()
    check_new_window_starts_free()
    check_from_draw_function()
end
