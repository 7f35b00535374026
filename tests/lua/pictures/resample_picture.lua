-- application:resample_picture: sizes, formats and every filter by name; uniform areas stay
-- as they are; the argument rules and every refusal.
-- expect-log: [ERR] resample_picture: 16385x10 is too large
-- expect-log: [ERR] resample_picture: cannot make a 0x10 picture
-- expect-log: [ERR] resample_picture: unknown filter "sinc"
-- expect-log: [ERR] resample_picture: Unexpected surface format

application:load_script("harness.lua")

local FILTERS = {
    "box", "tent", "bell", "b-spline", "mitchell", "lanczos3", "blackman", "lanczos4", "lanczos6", "lanczos12",
    "kaiser", "gaussian", "catmullrom", "quadratic_interp", "quadratic_approx", "quadratic_mix",
}

-- The word 0xAARRGGBB of pixel (x, y) of the bytes that surface:get_data() gives.
local function word_in(data, stride, x, y)
    local b, g, r, a = data:byte(y * stride + 4 * x + 1, y * stride + 4 * x + 4)
    return ((a * 256 + r) * 256 + g) * 256 + b
end

local function word(surface, x, y)
    local data, stride = surface:get_data()
    return word_in(data, stride, x, y)
end

local function hex(value)
    return string.format("0x%08X", value)
end

-- A surface of one colour, painted with Cairo.
local function uniform(format, width, height, r, g, b, a)
    local surface = Cairo.image_surface_create(format, width, height)
    local cr = Cairo.context_create(surface)
    cr:set_source_rgba(r, g, b, a)
    cr:set_operator("source")
    cr:paint()
    return surface
end

local function check_all_same(surface, expected, what)
    local data, stride = surface:get_data()
    for y = 0, surface:get_height() - 1 do
        for x = 0, surface:get_width() - 1 do
            local actual = word_in(data, stride, x, y)
            if actual ~= expected then
                check_eq(hex(actual), hex(expected), what .. " at " .. x .. "," .. y)
                return
            end
        end
    end
    check(true)
end

local function check_every_filter()
    local photo = application:load_picture("pictures/photo.jpg")
    local flat = uniform("argb32", 9, 7, 0.2, 0.6, 1.0, 0.8)
    local flat_word = word(flat, 0, 0)
    local flat_rgb = uniform("rgb24", 5, 5, 1.0, 0.5, 0.25, 1)
    -- Cairo paints RGB24 with the top byte set; a resampled copy leaves it 0.
    local flat_rgb_word = word(flat_rgb, 0, 0) % 0x1000000
    for _, filter in ipairs(FILTERS) do
        for _, size in ipairs({{128, 96}, {16, 12}, {1, 1}}) do
            local what = filter .. " " .. size[1] .. "x" .. size[2]
            local copy = application:resample_picture(photo, size[1], size[2], filter)
            check_eq(copy:get_width(), size[1], what .. ": width")
            check_eq(copy:get_height(), size[2], what .. ": height")
            check_eq(copy:get_format(), "argb32", what .. ": format")
            check_all_same(application:resample_picture(flat, size[1], size[2], filter), flat_word, what .. ": uniform")
            local rgb = application:resample_picture(flat_rgb, size[1], size[2], filter)
            check_eq(rgb:get_format(), "rgb24", what .. ": RGB24 stays RGB24")
            check_all_same(rgb, flat_rgb_word, what .. ": uniform RGB24 with its top byte 0")
        end
    end
    check_eq(photo:get_width(), 64, "the source keeps its size")
end

local function check_default_filter()
    local picture = application:load_picture("pictures/opaque.png")
    local default = application:resample_picture(picture, 23, 17)
    local lanczos4 = application:resample_picture(picture, 23, 17, "lanczos4")
    local box = application:resample_picture(picture, 23, 17, "box")
    check_eq(default:get_data(), lanczos4:get_data(), "lanczos4 when no filter is named")
    check(default:get_data() ~= box:get_data(), "another filter gives another picture")
end

local function check_errors()
    local app = application
    local picture = app:load_picture("pictures/alpha.png")
    checkerr("Could not resample image", function() app:resample_picture(picture, 0, 10) end)
    checkerr("Could not resample image", function() app:resample_picture(picture, 10, -3) end)
    checkerr("Could not resample image", function() app:resample_picture(picture, 40000, 10) end)
    checkerr("Could not resample image", function() app:resample_picture(picture, 10, 10, "sinc") end)
    checkerr("Could not resample image", function() app:resample_picture(picture, 10, 10, "") end)
    checkerr("Could not resample image",
        function() app:resample_picture(Cairo.image_surface_create("a8", 4, 4), 2, 2) end)
    checkerr("Could not resample image",
        function() app:resample_picture(Cairo.image_surface_create("argb32", 16385, 10), 2, 2) end)
    checkerr("Could not resample image",
        function() app:resample_picture(Cairo.image_surface_create("argb32", 0, 10), 2, 2) end)
    local big = app:resample_picture(Cairo.image_surface_create("rgb24", 16384, 1), 2, 1)
    check_eq(big:get_width(), 2, "a source 16384 wide is accepted")

    checkerr("bad argument #4 to 'resample_picture' (string expected, got nil)",
        function() app:resample_picture(picture, 2, 2, nil) end)
    checkerr("bad argument #3 to 'resample_picture' (number expected, got no value)",
        function() app:resample_picture(picture, 2) end)
    checkerr("bad argument #2 to 'resample_picture' (number expected, got string)",
        function() app:resample_picture(picture, "wide", 2) end)

    local released = app:load_picture("pictures/alpha.png")
    released:__gc()
    checkerr("attempt to use a released cairo surface object", function() app:resample_picture(released, 2, 2) end)
    local finished = app:load_picture("pictures/alpha.png")
    finished:finish()
    checkerr("Could not resample image", function() app:resample_picture(finished, 2, 2) end)
end

function setup()
    check_every_filter()
    check_default_filter()
    check_errors()
    finish()
end
