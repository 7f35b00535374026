-- Sizes and indices that do not fit an int: they saturate instead of wrapping around, so a
-- huge width is refused as too large instead of giving some small window; sizes of zero or
-- below still give a window that repaints.
-- expect-log: SDL_CreateWindow failed: Window is too large.
-- expect-log: [WRN] Unexpected mouse button index: 2147483647
-- expect-log: [WRN] Unexpected mouse button index: -2147483648

local TWO_TO_32 = 4294967296

local function check_wrapping_sizes()
    local cases = {
        {"create_window_size", TWO_TO_32 + 640, 480},
        {"create_window_size_border", 640, TWO_TO_32 + 480},
        {"create_window_size_border_resizable", -TWO_TO_32 + 640, TWO_TO_32 + 480},
    }
    for _, case in ipairs(cases) do
        application:create_window_size(100, 100)
        local current = application:get_window()
        application[case[1]](application, case[2], case[3])
        check(rawequal(application:get_window(), current), case[1] .. " with a size beyond the int range fails")
        check_eq(current:get_width(), 100, case[1] .. ": the current window stays")
    end
    application:create_window_size(100, 100)
    local window = application:get_window()
    check_eq(application:make_window_size(TWO_TO_32 + 300, 200), true, "make with a window")
    check_eq(window:get_width(), 100, "a make beyond the int range keeps the old OS window")
end

local function check_button_indices()
    check_eq(application:get_mouse_button_state(TWO_TO_32 + 1), false, "button 2^32 + 1")
    check_eq(application:get_mouse_button_state(-TWO_TO_32 - 1), false, "button -2^32 - 1")
end

function setup()
    check_wrapping_sizes()
    check_button_indices()
    for _, size in ipairs({{0, 0}, {-5, 40}, {40, -2147483648}}) do
        application:create_window_size(size[1], size[2])
        local window = application:get_window()
        check(window ~= nil, "a window for " .. size[1] .. " x " .. size[2])
        check(window:get_width() >= 1 and window:get_height() >= 1, "SDL gives it a size of its own")
    end
    local window = application:get_window()
    local draws = 0
    window:set_draw_func(function(cr)
        draws = draws + 1
        cr:set_source_rgb(1, 0, 0)
        cr:paint()
    end)
    window:invalidate({left = -1e300, top = 0 / 0, width = 1 / 0, height = 1e300})
    window:start_animation_timer(50, nil, function()
        check_eq(draws, 1, "the whole tiny window was repainted once")
        finish()
    end)
end
