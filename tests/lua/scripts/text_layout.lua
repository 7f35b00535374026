-- Text layouts: what a script sees of wrapping, alignment, markup, both directions, carets and
-- the drawing, judged from the pixels drawn; and every error of the API.

local W, H = 400, 200

-- The pixels of `layout` drawn in white on a transparent surface, at (x, y) when given.
local function drawn(layout, x, y, options)
    local surface = Cairo.image_surface_create("argb32", W, H)
    local cr = Cairo.context_create(surface)
    if options then
        cr:set_font_options(options)
    end
    cr:set_source_rgb(1, 1, 1)
    if x then
        layout:draw(cr, x, y)
    else
        layout:draw(cr)
    end
    surface:flush()
    local data, stride = surface:get_data()
    return {data = data, stride = stride}
end

-- The rows of a picture as strings of 4 bytes a pixel; white text on transparent leaves
-- every byte of an untouched pixel zero. Searching them with string patterns keeps the scans
-- in C.
local function row(p, y)
    return p.data:sub(y * p.stride + 1, y * p.stride + W * 4)
end

-- The box of the inked pixels: left, top, right, bottom (exclusive), or nil when none.
local function ink_box(p)
    local left, top, right, bottom
    for y = 0, H - 1 do
        local bytes = row(p, y)
        local first = bytes:find("[^%z]")
        if first then
            local last = #bytes + 1 - bytes:reverse():find("[^%z]")
            left = math.min(left or W, math.floor((first - 1) / 4))
            right = math.max(right or 0, math.floor((last - 1) / 4) + 1)
            top = top or y
            bottom = y + 1
        end
    end
    return left, top, right, bottom
end

local function ink_width(layout)
    local left, _, right = ink_box(drawn(layout))
    return left and right - left or 0
end

local function layout_of(text, font)
    local layout = application:create_text_layout(text)
    layout:set_font(font or "DejaVu Sans 16px")
    return layout
end

local PARAGRAPH = "Every task shows text: a statement of several lines, answer options, labels and the "
    .. "participant's name, in whatever language the contest is held."

local function check_wrapping()
    for _, width in ipairs({120, 200, 333}) do
        local layout = layout_of(PARAGRAPH)
        layout:set_width(width)
        local left, _, right = ink_box(drawn(layout))
        check(left ~= nil and right <= width + 1, "every line within " .. width .. " px, ink ends at " .. tostring(right))
        check(layout:get_line_count() >= math.ceil(2 * 300 / width), "the paragraph is broken into lines at " .. width)
    end
    -- A word longer than the width stays whole when wrapping at words, and is broken with "word_char".
    local long = layout_of("A Donaudampfschifffahrtsgesellschaftskapitän speaks")
    long:set_width(120)
    local _, _, right = ink_box(drawn(long))
    check(right > 121, "a word longer than the width overflows it")
    long:set_wrap("word_char")
    _, _, right = ink_box(drawn(long))
    check(right <= 121, "word_char breaks the long word within the width")
    local unwrapped = layout_of(PARAGRAPH)
    unwrapped:set_width(120)
    unwrapped:set_width(nil)
    check_eq(unwrapped:get_line_count(), 1, "set_width(nil) stops wrapping")
end

local function check_alignment()
    local layout = layout_of("Centred words")
    layout:set_width(W)
    local left, _, right = ink_box(drawn(layout))
    check(left <= 3, "left: the line starts at the left edge")
    layout:set_alignment("center")
    left, _, right = ink_box(drawn(layout))
    check(math.abs((left + right) / 2 - W / 2) <= 2, "center: the line is centred, ink " .. left .. ".." .. right)
    layout:set_alignment("right")
    left, _, right = ink_box(drawn(layout))
    check(right >= W - 3 and right <= W, "right: the line ends at the right edge, ink ends at " .. right)
    -- Left and right are the same sides in a right-to-left text.
    local hebrew = layout_of("שלום עולם")
    hebrew:set_width(W)
    hebrew:set_alignment("left")
    left = ink_box(drawn(hebrew))
    check(left <= 3, "left holds for a right-to-left line")
    hebrew:set_alignment("right")
    left, _, right = ink_box(drawn(hebrew))
    check(right >= W - 3, "right holds for a right-to-left line")
end

-- How much ink: the sum of the alpha bytes.
local function inked_pixels(p)
    local sum = 0
    for y = 0, H - 1 do
        for a in row(p, y):gmatch("[^%z][^%z][^%z]([^%z])") do
            sum = sum + a:byte()
        end
    end
    return sum
end

local function check_markup()
    local layout = layout_of("Plain words")
    local plain = inked_pixels(drawn(layout))
    layout:set_markup("<b>Plain</b> words")
    local bold_pixels = drawn(layout)
    check(inked_pixels(bold_pixels) > plain * 1.1, "a bold word leaves more ink")
    check_eq(layout:get_text(), "Plain words", "the text without its tags")
    local ok, message = pcall(layout.set_markup, layout, "<b>Plain words")
    check(not ok and message:match("^invalid markup: .+"), "unclosed markup raises: " .. tostring(message))
    ok, message = pcall(layout.set_markup, layout, "<blink>x</blink>")
    check(not ok and message:match("^invalid markup: .+"), "an unknown tag raises: " .. tostring(message))
    check_eq(layout:get_text(), "Plain words", "bad markup leaves the text")
    check_eq(inked_pixels(drawn(layout)), inked_pixels(bold_pixels), "bad markup leaves the drawing")
    layout:set_text("Plain words")
    check_eq(inked_pixels(drawn(layout)), plain, "set_text drops the markup")
    layout:set_markup('<span foreground="#ff0000">red</span> &amp; <span size="x-large">big</span>')
    check_eq(layout:get_text(), "red & big", "entities and spans")
end

-- Arabic letters join: the word is narrower than its letters drawn one by one.
local function check_arabic()
    local joined = ink_width(layout_of("بيت"))
    local separate = 0
    for _, letter in ipairs({"ب", "ي", "ت"}) do
        separate = separate + ink_width(layout_of(letter))
    end
    check(joined > 0 and joined < separate * 0.8, "joined " .. joined .. " < letters one by one " .. separate)

    -- Right to left: the first character sits at the right end of the line.
    local layout = layout_of("سلام عليكم")
    check_eq(layout:get_direction(), "rtl", "Arabic text is right to left")
    local width, height = layout:get_size()
    local position, inside = layout:index_at(width - 2, height / 2)
    check_eq(position, 1, "the right end holds the first character")
    check_eq(inside, true, "inside the text")
    position = layout:index_at(1, height / 2)
    check_eq(position, #"سلام عليكم" - 1, "the left end holds the last character")
end

-- For each character position, the caret that cursor_at gives is where index_at finds that
-- position as the nearest caret.
local function check_carets(text)
    local layout = layout_of(text)
    local p = 1
    while p <= #text + 1 do
        local x, y, h = layout:cursor_at(p)
        local _, _, caret = layout:index_at(x, y + h / 2)
        check_eq(caret, p, text .. ": caret at position " .. p)
        if p <= #text then
            p = p + application.utf8_codepoint_byte_count(text:byte(p))
        else
            p = p + 1
        end
    end
    local first = layout:cursor_at(1)
    local last = layout:cursor_at(#text + 1)
    return first, last
end

local function check_directions()
    local first, last = check_carets("Zoë Lee")
    check(first < last, "left to right: the caret moves right")
    first, last = check_carets("דנה כהן")
    check(first > last, "right to left: the caret moves left")
    local layout = layout_of("123 456")
    check_eq(layout:get_direction(), "ltr", "no strong character: left to right")
    layout:set_direction("rtl")
    check_eq(layout:get_direction(), "rtl", "set_direction('rtl')")
    layout:set_text("abc")
    check_eq(layout:get_direction(), "rtl", "a set direction holds for new text")
    layout:set_direction("auto")
    check_eq(layout:get_direction(), "ltr", "auto again")
    local position, inside = layout:index_at(300, 5)
    check_eq(inside, false, "a point past the end is outside")
    check_eq(position, 3, "past the end: the last character")
end

local function check_measures()
    local points = layout_of("Size", "DejaVu Sans 12")
    local pixels = layout_of("Size", "DejaVu Sans 16px")
    local pw, ph = points:get_size()
    local xw, xh = pixels:get_size()
    check(pw == xw and ph == xh, "12 points are 16 pixels at 96 per inch")
    check(pixels:get_baseline() > 10 and pixels:get_baseline() < xh, "the baseline lies within the line")
    local x, y, w, h = pixels:get_ink_extents()
    local left, top, right, bottom = ink_box(drawn(pixels))
    check(math.abs(left - x) <= 1 and math.abs(right - (x + w)) <= 1, "ink extents match the pixels across")
    check(math.abs(top - y) <= 1 and math.abs(bottom - (y + h)) <= 1, "ink extents match the pixels down")
    local moved_left, moved_top = ink_box(drawn(pixels, 30, 40))
    check_eq(moved_left - left, 30, "draw(cr, x, y) moves the layout across")
    check_eq(moved_top - top, 40, "draw(cr, x, y) moves the layout down")
    local empty = application:create_text_layout()
    check_eq(empty:get_text(), "", "a layout without text")
    check_eq(empty:get_line_count(), 1, "the empty text is one line")
end

local function check_font_options_and_path()
    local layout = layout_of("Antialiased")
    -- Some pixel neither empty nor fully covered: an antialiased edge.
    local function partly_covered(p)
        for y = 0, H - 1 do
            if row(p, y):find("[\1-\254]") then
                return true
            end
        end
        return false
    end
    check(partly_covered(drawn(layout)), "glyph edges are antialiased by default")
    local options = Cairo.font_options_create()
    options:set_antialias("none")
    check(not partly_covered(drawn(layout, nil, nil, options)), "the context's antialias 'none' applies")

    local surface = Cairo.image_surface_create("argb32", W, H)
    local cr = Cairo.context_create(surface)
    layout:add_to_path(cr, 10, 20)
    local x1, y1, x2, y2 = cr:path_extents()
    check(x1 >= 10 and y1 >= 20 and x2 > x1 + 50 and y2 > y1 + 5, "add_to_path adds the outlines at (10, 20)")
end

local function check_errors()
    local layout = application:create_text_layout("abc")
    checkerr("text is not valid UTF-8 at byte 3", function() layout:set_text("ab\255c") end)
    checkerr("text is not valid UTF-8 at byte 2", function() layout:set_text("a\0b") end)
    checkerr("text is not valid UTF-8 at byte 4", function() layout:set_markup("<b>\192</b>") end)
    checkerr("text is not valid UTF-8 at byte 1", function() application:create_text_layout("\128") end)
    checkerr("text too long: 65537 bytes (at most 65536)", function() layout:set_text(string.rep("a", 65537)) end)
    layout:set_text(string.rep("a", 65536))
    checkerr("text has more than 64 combining marks in a row at byte 3",
        function() layout:set_text("ab" .. string.rep("\204\129", 65)) end)
    layout:set_text("ab" .. string.rep("\204\129", 64))
    checkerr("text has more than 64 combining marks in a row at byte 2",
        function() layout:set_markup("a" .. string.rep("&#769;", 65)) end)
    local families = {}
    for i = 1, 33 do
        families[i] = '<span font_family="Family' .. i .. '">x</span>'
    end
    checkerr("invalid markup: more than 32 font families", function() layout:set_markup(table.concat(families)) end)
    checkerr("invalid markup: font size must be at most 10000 px",
        function() layout:set_markup('<span size="20000000">x</span>') end)
    check_eq(layout:get_text(), "ab" .. string.rep("\204\129", 64), "failed calls leave the text")

    checkerr("bad argument #1 to 'set_font' (font size must be at most 10000 px)",
        function() layout:set_font("Sans 10001px") end)
    checkerr("bad argument #1 to 'set_font' (font size must be at most 10000 px)",
        function() layout:set_font("Sans 7600") end)
    for _, width in ipairs({0, -5, math.huge, -math.huge, 0 / 0}) do
        checkerr("bad argument #1 to 'set_width' (width must be a finite positive number)",
            function() layout:set_width(width) end)
    end
    checkerr("bad argument #1 to 'set_width' (width must be at most 1000000)", function() layout:set_width(2e6) end)
    checkerr("bad argument #1 to 'set_width' (number expected, got no value)", function() layout:set_width() end)
    checkerr("bad argument #1 to 'set_height' (height must be a finite positive number)",
        function() layout:set_height(-1) end)
    checkerr("bad argument #1 to 'set_wrap' (invalid option 'words')", function() layout:set_wrap("words") end)
    checkerr("bad argument #1 to 'set_alignment' (invalid option 'centre')",
        function() layout:set_alignment("centre") end)
    checkerr("bad argument #1 to 'set_ellipsize' (invalid option 'both')", function() layout:set_ellipsize("both") end)
    checkerr("bad argument #1 to 'set_direction' (invalid option 'RTL')", function() layout:set_direction("RTL") end)
    checkerr("bad argument #1 to 'set_justify' (boolean expected, got number)", function() layout:set_justify(1) end)
    checkerr("bad argument #1 to 'set_line_spacing' (line spacing must be a factor from 0 to 10)",
        function() layout:set_line_spacing(11) end)
    checkerr("bad argument #1 to 'set_indent' (indent must be a finite number of at most 1000000 either way)",
        function() layout:set_indent(0 / 0) end)
    checkerr("bad argument #1 to 'index_at' (coordinate is not a number)", function() layout:index_at(0 / 0, 1) end)

    layout:set_text("aé")
    checkerr("bad argument #1 to 'cursor_at' (position out of range)", function() layout:cursor_at(0) end)
    checkerr("bad argument #1 to 'cursor_at' (position out of range)", function() layout:cursor_at(5) end)
    checkerr("bad argument #1 to 'cursor_at' (position is inside a character)", function() layout:cursor_at(3) end)
    check_eq(select("#", layout:cursor_at(4)), 3, "the caret after the last character")

    local context_key = "6404c570-6711-11dd-b66f-00e081225ce5"
    checkerr("bad argument #1 to 'draw' (" .. context_key .. " expected, got number)", function() layout:draw(5) end)
    local cr = Cairo.context_create(Cairo.image_surface_create("argb32", 4, 4))
    checkerr("bad argument #3 to 'draw' (number expected, got no value)", function() layout:draw(cr, 1) end)
    getmetatable(cr).__gc(cr)
    checkerr("attempt to use a released cairo context object", function() layout:draw(cr) end)
    checkerr("attempt to use a released cairo context object", function() layout:add_to_path(cr) end)
    checkerr("bad argument #1 to 'create_text_layout' (string expected, got nil)",
        function() application:create_text_layout(nil) end)
    checkerr("bad argument #1 to 'get_size' (Tavrel.TextLayout expected, got table)", function() layout.get_size({}) end)
end

-- Layouts made and dropped in a loop are collected as fast as they are made, though the
-- collector sees only their small objects.
local function resident_kib()
    local file = io.open("/proc/self/statm", "r")
    local pages = file:read("*n")
    pages = file:read("*n")
    file:close()
    return pages * 4
end

local function check_memory()
    if os.getenv("TAVREL_MEMORY_CHECK") == "0" then
        return -- a sanitizer build: resident memory includes freed memory held back
    end
    local text = string.rep("A layout made in a draw handler, dropped at once. ", 160)
    collectgarbage()
    local before = resident_kib()
    for _ = 1, 120 do
        local layout = application:create_text_layout(text)
        layout:set_width(300)
        layout:get_line_count() -- laid out
    end
    local grown = resident_kib() - before
    -- Kept, they would take some 50 MiB.
    check(grown < 24 * 1024, "120 dropped layouts of 8 KB grow memory by " .. grown .. " KiB")
end

function setup()
    check_wrapping()
    check_alignment()
    check_markup()
    check_arabic()
    check_directions()
    check_measures()
    check_font_options_and_path()
    check_errors()
    check_memory()
    finish()
end
