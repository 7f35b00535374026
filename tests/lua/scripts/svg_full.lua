-- SVG images read as their authors drew them: the options table of application:load_svg and
-- what the full reading draws, hides and reports that the default reading does not.

local DASHED = [[<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20">
  <path id="line" d="M0 10 H40" stroke="#ff0000" stroke-width="4" stroke-dasharray="10 10"/>
</svg>]]

local function check_options()
    application:set_file_data("dashed.svg", DASHED)
    check(application:load_svg("dashed.svg", "px", 96, {}) ~= nil, "empty options")
    check(application:load_svg("dashed.svg", "px", 96, {full = false}) ~= nil, "full = false")
    check(application:load_svg("dashed.svg", "px", 96, {full = true}) ~= nil, "full = true")
    check(application:load_svg("dashed.svg", "px", 96, nil) ~= nil, "nil options")
    local errors = {
        {{fill = true}, "bad argument #4 to 'load_svg' (unknown option 'fill')"},
        {{full = true, Full = true}, "bad argument #4 to 'load_svg' (unknown option 'Full')"},
        {{true}, "bad argument #4 to 'load_svg' (unknown option '1')"},
        {{full = 1}, "bad argument #4 to 'load_svg' (option 'full' should be a boolean, got number)"},
        {"full", "bad argument #4 to 'load_svg' (table expected, got string)"},
    }
    for _, case in ipairs(errors) do
        checkerr(case[2], function() application:load_svg("dashed.svg", "px", 96, case[1]) end)
    end
end

-- A hidden layer: not hit in the full reading, hit inside its outline by default; get_visible
-- says so in both.
local LAYERS = [[<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20">
  <g id="hidden" style="display:none"><rect id="a" width="20" height="20"/></g>
  <rect id="b" x="20" width="20" height="20"/>
</svg>]]

local function check_hidden_layers()
    application:set_file_data("layers.svg", LAYERS)
    for _, full in ipairs({true, false}) do
        local shapes = application:load_svg("layers.svg", "px", 96, {full = full}):create_shape_refs()
        check_eq(shapes[1]:get_visible(), false, "hidden shape")
        check_eq(shapes[2]:get_visible(), true, "shown shape")
        check_eq(shapes[1]:hit_test(10, 10), not full, "hidden shape hit, full = " .. tostring(full))
        check_eq(shapes[2]:hit_test(30, 10), true, "shown shape hit")
    end
end

-- Names from the drawing program: every element has an id of its own, the names the author
-- gave are inkscape:label, on layers, groups and shapes.
local NAMED = [[<svg xmlns="http://www.w3.org/2000/svg" xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape"
    width="40" height="20">
  <g id="layer1" inkscape:label="Map" inkscape:groupmode="layer">
    <g id="g12"><rect id="rect3" inkscape:label="Lake" width="5" height="5"/>
      <rect id="rect4" width="5" height="5"/></g>
    <g id="g13" inkscape:label="Pump"><path id="path5" d="M0 0 H5 V5 Z"/></g>
  </g>
  <a><rect id="rect6" width="5" height="5"/></a>
  <rect id="rect7" width="5" height="5"/>
</svg>]]

local function ancestry(shape)
    local parts = {}
    for _, group in ipairs(shape:ancestors()) do
        parts[#parts + 1] = tostring(group.id) .. "/" .. tostring(group.label)
    end
    return table.concat(parts, " ")
end

local function check_names()
    application:set_file_data("named.svg", NAMED)
    local expected = {
        {"rect3", "Lake", "layer1/Map g12/nil"},
        {"rect4", "Map", "layer1/Map g12/nil"},
        {"path5", "Pump", "layer1/Map g13/Pump"},
        {"rect6", nil, "nil/nil"},
        {"rect7", nil, ""},
    }
    for _, full in ipairs({false, true}) do
        local shapes = application:load_svg("named.svg", "px", 96, {full = full}):create_shape_refs()
        check_eq(#shapes, #expected, "shape count")
        for i, e in ipairs(expected) do
            check_eq(shapes[i]:id(), e[1], "id")
            check_eq(shapes[i]:label(), e[2], "label of " .. e[1])
            check_eq(ancestry(shapes[i]), e[3], "ancestors of " .. e[1])
        end
    end
end

-- Texts: read in both readings, drawn only in full; words, colour, visibility, ink box.
local LABELS = [[<svg xmlns="http://www.w3.org/2000/svg" xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape"
    width="200" height="100">
  <g id="layer1" inkscape:label="Labels">
    <text id="t1" inkscape:label="Score" x="10" y="40" style="font-family:DejaVu Sans;font-size:30px;fill:#ff0000">
      Hello   <tspan style="font-weight:bold">world</tspan>
    </text>
  </g>
  <text id="t2" x="190" y="90" text-anchor="end" font-size="20" xml:space="preserve">  a  b </text>
  <text id="t3" x="0" y="0" display="none">hidden</text>
</svg>]]

local function surface_alpha(surface, x, y)
    local bytes, stride = surface:get_data()
    return bytes:byte(y * stride + x * 4 + 4)
end

local function check_texts()
    application:set_file_data("labels.svg", LABELS)
    local plain = application:load_svg("labels.svg")
    check_eq(#plain:create_shape_refs(), 0, "texts are not shapes")
    check_eq(#plain:create_text_refs(), 3, "texts in the default reading")

    local image = application:load_svg("labels.svg", "px", 96, {full = true})
    local texts = image:create_text_refs()
    check_eq(#texts, 3, "text count")
    check_eq(texts[1]:id(), "t1", "id")
    check_eq(texts[1]:label(), "Score", "label")
    check_eq(texts[2]:label(), nil, "no label")
    check_eq(texts[1]:ancestors()[1].label, "Labels", "ancestor")
    check_eq(texts[1]:get_text(), "Hello world", "spaces collapsed, ends trimmed")
    check_eq(texts[2]:get_text(), "  a  b ", "preserved spaces")
    check_eq(texts[3]:get_visible(), false, "display none")
    check_eq(texts[1]:get_visible(), true, "shown")
    check_eq(table.concat({texts[1]:get_fill_color()}, ","), "255,0,0,255", "fill")

    -- The ink of "Hello world" at 30px starts right of x = 10 and sits above the baseline 40.
    local x0, y0, x1, y1 = texts[1]:get_bounds()
    check(x0 >= 10 and x0 < 14 and y1 <= 41 and y0 > 10 and y0 < 25 and x1 > 150 and x1 < 200,
        string.format("ink box %s %s %s %s", x0, y0, x1, y1))
    check(texts[1]:hit_test(x0 + 1, y1 - 1), "hit inside the ink box")
    check(not texts[1]:hit_test(x0 - 1, y1 - 1), "no hit left of it")
    -- text-anchor end: the ink ends at the anchor (190), not beyond
    local _, _, ax1 = texts[2]:get_bounds()
    check(ax1 <= 190 and ax1 > 170, "end anchor: " .. tostring(ax1))

    local surface = Cairo.image_surface_create("argb32", 200, 100)
    local cr = Cairo.context_create(surface)
    image:draw(cr)
    surface:flush()
    local inked = 0
    for y = math.floor(y0), math.ceil(y1) - 1 do
        for x = math.floor(x0), math.ceil(x1) - 1 do
            if surface_alpha(surface, x, y) > 0 then inked = inked + 1 end
        end
    end
    check(inked > 100, "the words are drawn: " .. inked)

    texts[1]:set_visible(false)
    check(not texts[1]:hit_test(x0 + 1, y1 - 1), "hidden text is not hit")
    texts[1]:set_visible(true)
    texts[1]:set_text("42")
    check_eq(texts[1]:get_text(), "42", "set_text")
    local _, _, nx1 = texts[1]:get_bounds()
    check(nx1 < x1 - 50, "the box follows the words")
    checkerr("bad argument #1 to 'set_text' (text is not valid UTF-8 at byte 1)",
        function() texts[1]:set_text("\255") end)
    checkerr("bad argument #1 to 'set_visible' (boolean expected, got number)", function() texts[1]:set_visible(1) end)

    -- default reading: nothing of the text is drawn
    local empty = Cairo.image_surface_create("argb32", 200, 100)
    plain:draw(Cairo.context_create(empty))
    empty:flush()
    local any = 0
    for y = 0, 99, 3 do for x = 0, 199, 3 do any = any + surface_alpha(empty, x, y) end end
    check_eq(any, 0, "default reading draws no text")
end

-- Pictures of image elements: a file of the archive named next to the drawing is drawn in the
-- full reading; one outside the archive is not. Pictures are not shapes.
local TWO_PIXELS_PNG = "\137\80\78\71\13\10\26\10\0\0\0\13\73\72\68\82\0\0\0\2\0\0\0\1\8\2\0\0\0\123\64\232\221" ..
    "\0\0\0\13\73\68\65\84\120\218\99\248\207\0\4\255\1\7\0\1\255\61\125\140\73\0\0\0\0\73\69\78\68\174\66\96\130"
local PICTURES = [[<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40">
  <image width="40" height="20" preserveAspectRatio="none" href="pics/two.png"/>
  <image y="20" width="40" height="20" preserveAspectRatio="none" href="../../two.png"/>
</svg>]]

local function surface_bgra(surface, x, y)
    local bytes, stride = surface:get_data()
    return bytes:byte(y * stride + x * 4 + 1, y * stride + x * 4 + 4)
end

local function check_pictures()
    application:set_file_data("art/pics/two.png", TWO_PIXELS_PNG)
    application:set_file_data("art/map.svg", PICTURES)
    for _, full in ipairs({true, false}) do
        local image = application:load_svg("art/map.svg", "px", 96, {full = full})
        check_eq(#image:create_shape_refs(), 0, "pictures are not shapes")
        local surface = Cairo.image_surface_create("argb32", 40, 40)
        image:draw(Cairo.context_create(surface))
        surface:flush()
        local b, g, r, a = surface_bgra(surface, 5, 10)
        check_eq(table.concat({b, g, r, a}, " "), full and "0 0 255 255" or "0 0 0 0", "left pixel, full = " .. tostring(full))
        b, g, r, a = surface_bgra(surface, 35, 10)
        check_eq(table.concat({b, g, r, a}, " "), full and "255 0 0 255" or "0 0 0 0", "right pixel")
        b, g, r, a = surface_bgra(surface, 5, 30)
        check_eq(a, 0, "a picture outside the archive is not drawn")
    end
end

function setup()
    check_options()
    check_texts()
    check_names()
    check_hidden_layers()
    check_pictures()
    finish()
end
