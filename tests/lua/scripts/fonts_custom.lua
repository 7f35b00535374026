-- Custom fonts: faces from font files in the archive draw text; pictures are compared as the
-- PNG files save_image_png makes of them, which are equal exactly when the pixels are.
-- expect-log: Font file notes.txt not readable: FreeType error

local FONT = "fonts/sans.ttf"

local function read_file(path)
    local file = io.open(path, "rb")
    if not file then
        return nil
    end
    local content = file:read("*a")
    file:close()
    return content
end

-- The PNG of `text` drawn with `face` (nil: nothing drawn).
local function picture_of(face, text)
    local surface = Cairo.image_surface_create("argb32", 120, 32)
    if face then
        local cr = Cairo.context_create(surface)
        cr:set_source_rgb(1, 1, 1)
        cr:set_font_face(face)
        cr:set_font_size(20)
        cr:move_to(2, 24)
        cr:show_text(text)
    end
    local path = os.tmpname()
    application:save_image_png(surface, path)
    local png = read_file(path)
    os.remove(path)
    return png
end

local function check_faces(font_bytes)
    application:set_file_data(FONT, font_bytes)
    local first = application:load_custom_font("Sans", FONT)
    local second = application:load_custom_font("Sans", FONT)
    check_eq(getmetatable(first)._NAME, "cairo font face object", "a Cairo font face")
    check(first ~= second, "each load gives a new face")
    local drawn = picture_of(first, "Tavrel")
    check(drawn ~= picture_of(nil), "the text leaves ink")
    check_eq(picture_of(second, "Tavrel"), drawn, "both faces draw the same glyphs")
    check(picture_of(second, "Other") ~= drawn, "other text draws otherwise")

    -- The face has not drawn yet, so its glyphs are read only after the file changed.
    local unused = application:load_custom_font("Sans", FONT)
    application:set_file_data(FONT, string.rep("x", #font_bytes * 2))
    check_eq(picture_of(unused, "Tavrel"), drawn, "a face outlives a change of its file")
end

local function check_errors()
    application:set_file_data("notes.txt", "not a font")
    check_eq(select("#", application:preregister_font_file("Notes", "notes.txt")), 0,
        "preregistering takes any file and returns nothing")
    checkerr("Could not load font 'Notes'", function() application:load_custom_font("Notes", "notes.txt") end)
    checkerr("Could not open file missing.ttf", function() application:load_custom_font("Sans", "missing.ttf") end)
    checkerr("Could not open file missing.ttf", function() application:preregister_font_file("Sans", "missing.ttf") end)
    checkerr("bad argument #2 to 'load_custom_font' (string expected, got no value)",
        function() application:load_custom_font("Sans") end)
end

function setup()
    local font_bytes = read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
    check(font_bytes ~= nil, "the system's DejaVu Sans is readable")
    if font_bytes then
        check_faces(font_bytes)
    end
    check_errors()
    finish()
end
