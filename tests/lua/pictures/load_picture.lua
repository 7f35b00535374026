-- application:load_picture: the pixel words of PNG (with and without alpha) and JPEG files in
-- both surface formats, of the formats decoded in a decoder process, the argument rules and
-- every refusal.
-- expect-log: [ERR] load_picture: pictures/huge.png: 60000x60000 pixels is too large
-- expect-log: [ERR] load_picture: notes.txt: not a picture format that can be read
-- expect-log: [ERR] load_picture: pictures/deep.pgm: 16-bit PGM and PPM pictures are not supported

application:load_script("harness.lua")

-- The 32-bit word 0xAARRGGBB of pixel (x, y) of an image surface.
local function word(surface, x, y)
    local data, stride = surface:get_data()
    local b, g, r, a = data:byte(y * stride + 4 * x + 1, y * stride + 4 * x + 4)
    return ((a * 256 + r) * 256 + g) * 256 + b
end

local function hex(value)
    return string.format("0x%08X", value)
end

local function check_opaque_png()
    local picture = application:load_picture("pictures/opaque.png")
    check_eq(getmetatable(picture)._NAME, "cairo surface object", "a Cairo surface")
    check_eq(picture:get_type(), "image", "an image surface")
    check_eq(picture:get_format(), "argb32", "ARGB32 by default")
    check_eq(picture:get_width(), 40, "width")
    check_eq(picture:get_height(), 30, "height")
    -- R = 6x, G = 8y, B = 200, opaque
    check_eq(hex(word(picture, 5, 7)), hex(0xFF000000 + 30 * 65536 + 56 * 256 + 200), "pixel 5,7")
    check_eq(hex(word(picture, 39, 29)), hex(0xFF000000 + 234 * 65536 + 232 * 256 + 200), "last pixel")
end

local function check_alpha_png()
    for _, mode in ipairs({"argb32", "rgb24"}) do
        local picture = application:load_picture("pictures/alpha.png", mode)
        check_eq(picture:get_format(), mode, mode .. ": format")
        check_eq(hex(word(picture, 1, 2)), hex(0), mode .. ": transparent pixels are the word 0")
        check_eq(hex(word(picture, 6, 1)), hex(0x80804000), mode .. ": premultiplied pixel")
    end
    -- Drawn onto white, the transparent half of an RGB24 picture is black.
    local picture = application:load_picture("pictures/alpha.png", "rgb24")
    local target = Cairo.image_surface_create("rgb24", 8, 4)
    local cr = Cairo.context_create(target)
    cr:set_source_rgb(1, 1, 1)
    cr:paint()
    cr:set_source(picture, 0, 0)
    cr:paint()
    check_eq(hex(word(target, 0, 0) % 0x1000000), hex(0), "transparent parts show black")
end

local function check_jpeg()
    local photo = application:load_picture("pictures/photo.jpg")
    check_eq(photo:get_width(), 64, "JPEG width")
    check_eq(photo:get_height(), 48, "JPEG height")
    local value = word(photo, 30, 20)
    check_eq(math.floor(value / 0x1000000), 255, "JPEG pixels are opaque")
    local r = math.floor(value / 65536) % 256
    local b = value % 256
    check(math.abs(r - 60) <= 3 and math.abs(b - 180) <= 3, "JPEG colour " .. hex(value))
end

local function check_errors()
    local app = application
    checkerr("Could not open file missing.png", function() app:load_picture("missing.png") end)
    checkerr("Could not open file missing.png", function() app:load_picture("missing.png", "nonsense") end)
    checkerr("bad argument #2 to 'load_picture' (string expected, got nil)",
        function() app:load_picture("pictures/opaque.png", nil) end)
    checkerr("bad argument #1 to 'load_picture' (string expected, got nil)", function() app:load_picture(nil) end)
    checkerr("bad argument #1 to 'load_picture' (string expected, got no value)", function() app:load_picture() end)
    for _, mode in ipairs({"RGB24", "argb", "", "a8", 5}) do
        checkerr("Unrecognized mode: " .. mode .. ", expected \"rgb24\" or \"argb32\"",
            function() app:load_picture("pictures/opaque.png", mode) end)
    end
    checkerr("Could not load picture pictures/huge.png: 60000x60000 pixels is too large " ..
        "(at most 16384 a side and 67108864 in all)", function() app:load_picture("pictures/huge.png") end)
    checkerr("Could not load picture notes.txt: not a picture format that can be read",
        function() app:load_picture("notes.txt") end)
    checkerr("Could not load picture empty.png: the file is empty", function() app:load_picture("empty.png") end)
    checkerr("Could not load picture pictures/broken.png: the file ends early",
        function() app:load_picture("pictures/broken.png") end)
    checkerr("Could not load picture pictures/deep.pgm: 16-bit PGM and PPM pictures are not supported",
        function() app:load_picture("pictures/deep.pgm") end)
end

-- GIF, BMP, TGA and PPM files, decoded in a decoder process, give the same words.
local function check_other_formats()
    local gif = application:load_picture("pictures/indexed.gif")
    check_eq(gif:get_width(), 6, "GIF width")
    check_eq(gif:get_height(), 4, "GIF height")
    -- Colour 8 at (2, 1): R 8, G 16, B 24, opaque; colour 5 at (5, 0) is transparent.
    check_eq(hex(word(gif, 2, 1)), hex(0xFF081018), "GIF pixel")
    check_eq(hex(word(gif, 5, 0)), hex(0), "GIF transparent pixel")
    for _, name in ipairs({"pictures/corner.bmp", "pictures/corner.tga"}) do
        for _, mode in ipairs({"argb32", "rgb24"}) do
            local picture = application:load_picture(name, mode)
            check_eq(picture:get_format(), mode, name .. ": format")
            -- R = 6x, G = 8y, B = 200, as in the opaque PNG.
            check_eq(hex(word(picture, 5, 3)), hex(0xFF000000 + 30 * 65536 + 24 * 256 + 200), name .. " pixel 5,3")
        end
    end
    local ppm = application:load_picture("pictures/plain.ppm")
    check_eq(hex(word(ppm, 0, 0)), hex(0xFF0A141E), "PPM pixel 0")
    check_eq(hex(word(ppm, 1, 0)), hex(0xFFFF8000), "PPM pixel 1")
end

function setup()
    check_opaque_png()
    check_alpha_png()
    check_jpeg()
    check_other_formats()
    check_errors()
    finish()
end
