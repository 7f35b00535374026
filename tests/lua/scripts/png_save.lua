-- PNG output: application:save_image_png stores the encoded picture in the archive's memory
-- and on disk; the header tells the size and whether an alpha channel was written.
-- expect-log: Cannot encode an image surface of format 2 as PNG
-- expect-log: [ERR] Cannot encode a finished surface as PNG

local function read_file(path)
    local file = io.open(path, "rb")
    if not file then
        return nil
    end
    local content = file:read("*a")
    file:close()
    return content
end

local function big_endian(bytes, first)
    local a, b, c, d = bytes:byte(first, first + 3)
    return ((a * 256 + b) * 256 + c) * 256 + d
end

local function painted_surface(format, width, height)
    local surface = Cairo.image_surface_create(format, width, height)
    local cr = Cairo.context_create(surface)
    cr:set_source_rgba(1, 0.5, 0, 0.5)
    cr:rectangle(0, 0, width / 2, height)
    cr:fill()
    return surface
end

local function check_saved_pictures()
    -- format, width, height, PNG colour type (6 with alpha, 2 without)
    local cases = {
        {"argb32", 40, 30, 6},
        {"rgb24", 3, 700, 2},
        {"argb32", 1, 1, 6},
    }
    for _, case in ipairs(cases) do
        local path = os.tmpname()
        local what = case[1] .. " " .. case[2] .. "x" .. case[3]
        local surface = painted_surface(case[1], case[2], case[3])
        check_eq(select("#", application:save_image_png(surface, path)), 0, what .. ": returns nothing")
        check_eq(application:have_file(path), true, what .. ": stored in the archive's memory")
        local png = read_file(path) or ""
        check_eq(png:sub(1, 8), "\137PNG\r\n\26\n", what .. ": PNG signature")
        check_eq(png:sub(13, 16), "IHDR", what .. ": header chunk")
        check_eq(big_endian(png, 17), case[2], what .. ": width")
        check_eq(big_endian(png, 21), case[3], what .. ": height")
        check_eq(png:byte(26), case[4], what .. ": colour type")
        check_eq(png:sub(-8, -5), "IEND", what .. ": complete file")
        os.remove(path)
    end
end

local function check_errors()
    local path = os.tmpname()
    local mask = Cairo.image_surface_create("a8", 4, 4)
    checkerr("Could not generate png data for " .. path, function() application:save_image_png(mask, path) end)
    check_eq(application:have_file(path), false, "nothing stored for a picture that was not encoded")
    local finished = painted_surface("argb32", 300, 300)
    finished:finish()
    checkerr("Could not generate png data for " .. path, function() application:save_image_png(finished, path) end)
    local below = path .. "/below.png"
    checkerr("Could not save file " .. below,
        function() application:save_image_png(painted_surface("rgb24", 2, 2), below) end)
    os.remove(path)

    local cr = Cairo.context_create(mask)
    checkerr("bad argument #1 to 'save_image_png' (6d31a064-6711-11dd-bdd8-00e081225ce5 expected, got userdata)",
        function() application:save_image_png(cr, "x.png") end)
    checkerr("bad argument #2 to 'save_image_png' (string expected, got nil)",
        function() application:save_image_png(mask, nil) end)
end

function setup()
    check_saved_pictures()
    check_errors()
    finish()
end
