-- A task for the end-to-end test of the window's title, icon, minimum size and wheel: it sets
-- them in setup() and logs every wheel event. Keys:
--   I  an opaque RGB24 icon of one blue pixel in place of the first one
--   M  re-creates the OS window, smaller than the minimum (make_window_*)
--   N  removes the wheel handler
--   P  logs "probe" with the window's size: the program has read the events before it, and so
--      sent the X server every request made until then
--   Escape ends the program

local TITLE = "Задача № 1 — ☃"

-- Three pixels: opaque red, green at alpha 0.2 (51 of 255, exact in 8 bits), transparent.
local function first_icon()
    local icon = Cairo.image_surface_create("argb32", 3, 1)
    local cr = Cairo.context_create(icon)
    cr:set_source_rgba(1, 0, 0, 1)
    cr:rectangle(0, 0, 1, 1)
    cr:fill()
    cr:set_source_rgba(0, 1, 0, 0.2)
    cr:rectangle(1, 0, 1, 1)
    cr:fill()
    return icon
end

local function second_icon()
    local icon = Cairo.image_surface_create("rgb24", 1, 1)
    local cr = Cairo.context_create(icon)
    cr:set_source_rgb(0, 0, 1)
    cr:paint()
    return icon
end

local function log_wheel(dx, dy, x, y)
    Log.info(string.format("wheel %g %g at %d %d", dx, dy, x, y))
end

function setup()
    application:create_window_size_border_resizable(300, 200)
    local win = application:get_window()
    win:set_title(TITLE)
    win:set_icon(first_icon())
    win:set_minimum_size(320, 240)
    win:set_mouse_wheel_handler(log_wheel)
    local drawn = false
    win:set_draw_func(function(cr)
        cr:set_source_rgb(0.2, 0.4, 0.6)
        cr:paint()
        if not drawn then
            drawn = true
            -- Once the first picture is shown, which sends the X server everything before it.
            application:invoke_idle(function() Log.info("ready") end)
        end
    end)
    win:set_key_down_handler(function(key)
        if key == "I" then
            win:set_icon(second_icon())
            Log.info("icon replaced")
        elseif key == "M" then
            application:make_window_size_border_resizable(200, 150)
            Log.info("window re-created")
        elseif key == "N" then
            win:set_mouse_wheel_handler(nil)
            Log.info("wheel handler removed")
        elseif key == "P" then
            Log.info("probe " .. win:get_width() .. "x" .. win:get_height())
        elseif key == "Escape" then
            application:stop()
        end
    end)
end
