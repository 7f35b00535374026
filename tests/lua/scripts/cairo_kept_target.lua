-- A context and its target kept from the draw function: after the repaint the target is
-- finished and shows no pixels, also once the frame buffer under it has been rebuilt.
-- expect-log: [ERR] Cannot encode a finished surface as PNG

local win
local draws = 0
local kept_cr, kept_target

local function after(ms, f)
    win:start_animation_timer(ms, nil, function() f() end)
end

local function check_no_pixels(when)
    check_eq(select("#", kept_target:get_data()), 0, when .. ": no pixel data")
    check_eq(kept_target:get_width(), 0, when .. ": width")
    check_eq(kept_target:get_height(), 0, when .. ": height")
    check_eq(select("#", kept_cr:get_target():get_data()), 0, when .. ": no pixel data through the context")
    local path = os.tmpname()
    checkerr("Could not generate png data for " .. path, function() application:save_image_png(kept_target, path) end)
    os.remove(path)
    -- Drawing through the kept context does nothing.
    kept_cr:set_source_rgb(1, 0, 0)
    kept_cr:paint()
end

local function draw(cr)
    draws = draws + 1
    if draws == 1 then
        kept_cr, kept_target = cr, cr:get_target()
        local data, stride = kept_target:get_data()
        check(stride ~= nil and #data == stride * kept_target:get_height(), "the target's pixels during the repaint")
        check(kept_target:get_width() >= 200, "the target's width during the repaint")
    end
    cr:set_source_rgb(0, 0, 1)
    cr:paint()
end

function setup()
    application:create_window_size(200, 100)
    win = application:get_window()
    win:set_draw_func(draw)
    after(20, function()
        check_eq(draws, 1, "painted once")
        check_no_pixels("after the repaint")
        check_eq(application:make_window_size_border(320, 240), true, "the frame buffer is rebuilt")
        after(40, function()
            check(draws >= 2, "painted again at the new size")
            check_no_pixels("after the rebuild")
            finish()
        end)
    end)
end
