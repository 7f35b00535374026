-- Showing pictures as a task does: loaded once in setup, resampled to the window's size
-- whenever it changes, painted by the draw function.

application:load_script("harness.lua")

local W, H = 160, 120
local win
local pictures = {}
local shown = {}
local draws = 0

local function word(surface, x, y)
    local data, stride = surface:get_data()
    local b, g, r, a = data:byte(y * stride + 4 * x + 1, y * stride + 4 * x + 4)
    return ((a * 256 + r) * 256 + g) * 256 + b
end

local function fit_pictures(width, height)
    for name, picture in pairs(pictures) do
        shown[name] = application:resample_picture(picture, width, height, "catmullrom")
    end
end

local function draw(cr)
    draws = draws + 1
    cr:set_source_rgb(1, 1, 1)
    cr:paint()
    cr:set_source(shown.photo, 0, 0)
    cr:paint()
    -- The transparent picture over the photo: its left half lets the photo through.
    cr:set_source(shown.alpha, 0, 0)
    cr:paint()
    local target = cr:get_target()
    target:flush()
    local left = word(target, 10, 60) % 0x1000000
    local right = word(target, W - 10, 60) % 0x1000000
    local r = math.floor(left / 65536)
    check(math.abs(r - 60) <= 3, string.format("the photo shows on the left: %06X", left))
    -- Half-transparent orange over blue-grey.
    check(math.floor(right / 65536) > 140, string.format("the orange shows on the right: %06X", right))
end

local function after(ms, f)
    win:start_animation_timer(ms, nil, function() f() end)
end

function setup()
    pictures.photo = application:load_picture("pictures/photo.jpg")
    pictures.alpha = application:load_picture("pictures/alpha.png")
    application:create_window_size(W, H)
    win = application:get_window()
    fit_pictures(W, H)
    win:set_size_change_handler(function(width, height) fit_pictures(width, height) end)
    win:set_draw_func(draw)
    after(50, function()
        check(draws >= 1, "the pictures were drawn")
        check_eq(shown.photo:get_width(), W, "resampled to the window's width")
        check_eq(shown.alpha:get_height(), H, "resampled to the window's height")
        finish()
    end)
end
