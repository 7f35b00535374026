-- SVG images for scripts: application:load_svg with its units and dpi rules, the image, shape
-- and path objects, the colour reader, paint type texts, index errors, hit tests, drawing,
-- and shape and path objects that outlive their image object.

local ART = [[<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50">
  <rect id="box" x="0" y="0" width="10" height="10" fill="#ff0000"/>
  <g id="group"><path d="M20 0 L30 0 L30 10 Z" fill="none" stroke="#0000ff" stroke-width="2"/></g>
  <rect id="linear" x="40" y="0" width="10" height="10" fill="url(#lg)"/>
  <circle id="radial" cx="65" cy="5" r="5" fill="url(#rg)" stroke="green"/>
  <defs>
    <linearGradient id="lg"><stop offset="0" stop-color="red"/><stop offset="1" stop-color="blue"/></linearGradient>
    <radialGradient id="rg"><stop offset="0" stop-color="red"/><stop offset="1" stop-color="blue"/></radialGradient>
  </defs>
</svg>]]

local INCH = [[<svg xmlns="http://www.w3.org/2000/svg" width="1in" height="0.5in"/>]]

local function near(actual, expected, what)
    check(type(actual) == "number" and math.abs(actual - expected) < 1e-3,
        string.format("%s: expected %s, got %s", what, tostring(expected), tostring(actual)))
end

local function color_of(getter, shape)
    return table.concat({getter(shape)}, ",")
end

-- The pixel at (x, y) of an ARGB32 surface as "r,g,b,a".
local function pixel(surface, x, y)
    local bytes, stride = surface:get_data()
    local b, g, r, a = bytes:byte(y * stride + x * 4 + 1, y * stride + x * 4 + 4)
    return table.concat({r, g, b, a}, ",")
end

local function check_loading()
    application:set_file_data("art.svg", ART)
    application:set_file_data("inch.svg", INCH)
    application:set_file_data("empty.svg", [[<svg xmlns="http://www.w3.org/2000/svg" width="5" height="5"/>]])
    application:set_file_data("broken.svg", "<svg><rect></svg>")
    application:set_file_data("not_svg.svg", "<html/>")

    local image = application:load_svg("art.svg")
    check_eq(image:get_width(), 100, "width")
    check_eq(image:get_height(), 50, "height")

    -- units and dpi: without units 96 dpi; a dpi of 0 or less, or nil, means 96
    local cases = {
        {{}, 96},
        {{"px"}, 96},
        {{"px", 150}, 150},
        {{"px", 0}, 96},
        {{"px", -20}, 96},
        {{"px", nil}, 96},
        {{"in"}, 1},
        {{"in", 192}, 1},
        {{"pt"}, 72},
    }
    for _, case in ipairs(cases) do
        local units, dpi = case[1][1], case[1][2]
        local loaded
        if #case[1] == 0 then
            loaded = application:load_svg("inch.svg")
        elseif #case[1] == 1 then
            loaded = application:load_svg("inch.svg", units)
        else
            loaded = application:load_svg("inch.svg", units, dpi)
        end
        near(loaded:get_width(), case[2], "width of 1in as " .. tostring(units) .. " at " .. tostring(dpi))
    end

    checkerr("bad argument #2 to 'load_svg' (string expected, got nil)",
        function() application:load_svg("inch.svg", nil, 150) end)
    checkerr("Could not open file missing.svg", function() application:load_svg("missing.svg") end)
    checkerr("Could not load SVG image broken.svg", function() application:load_svg("broken.svg") end)
    checkerr("Could not load SVG image not_svg.svg", function() application:load_svg("not_svg.svg") end)

    local empty = application:load_svg("empty.svg")
    local none = empty:create_shape_refs()
    check_eq(type(none), "table", "shape refs of an empty image")
    check_eq(next(none), nil, "no shapes")
end

local function check_shapes_and_types()
    local image = application:load_svg("art.svg")
    local shapes = image:create_shape_refs()
    check_eq(#shapes, 4, "one object per shape")
    local ids, fills, strokes = {}, {}, {}
    for i, shape in ipairs(shapes) do
        ids[i] = shape:id()
        fills[i] = shape:get_fill_type()
        strokes[i] = shape:get_stroke_type()
    end
    check_eq(table.concat(ids, " "), "box group linear radial", "ids, the group's for a shape without one")
    check_eq(table.concat(fills, " "), "color none linear-gradient radial-gradient", "fill types")
    check_eq(table.concat(strokes, " "), "none color none color", "stroke types")
    check_eq(color_of(shapes[1].get_fill_color_ub, shapes[1]), "255,0,0,255", "fill colour")
    check_eq(color_of(shapes[2].get_stroke_color_ub, shapes[2]), "0,0,255,255", "stroke colour")
    check_eq(shapes[2]:get_stroke_width(), 2, "stroke width")

    -- Every call makes new objects over the same records.
    local again = image:create_shape_refs()
    check(again[1] ~= shapes[1], "new objects on every call")
    again[1]:set_opacity(0.5)
    check_eq(shapes[1]:get_opacity(), 0.5, "a change through one object shows through the other")
    shapes[1]:set_stroke_width(4.25)
    check_eq(again[1]:get_stroke_width(), 4.25, "stroke width stored")

    local min_x, min_y, max_x, max_y = shapes[1]:get_bounds()
    check_eq(table.concat({min_x, min_y, max_x, max_y}, ","), "0,0,10,10", "shape bounds")
    shapes[1]:set_bounds(1, 2, 3, 4.5)
    check_eq(table.concat({again[1]:get_bounds()}, ","), "1,2,3,4.5", "bounds stored")
    shapes[1]:set_bounds(0, 0, 10, 10)

    checkerr("Unrecognized fill type: 'Color'", function() shapes[1]:set_fill_type("Color") end)
    checkerr("Unrecognized stroke type: 'solid'", function() shapes[1]:set_stroke_type("solid") end)
    check_eq(shapes[1]:get_fill_type(), "color", "a refused type changes nothing")

    -- A gradient type over a paint holding a colour draws as transparent; the colour stays.
    shapes[1]:set_fill_type("radial-gradient")
    check_eq(shapes[1]:get_fill_type(), "radial-gradient", "type set")
    local surface = Cairo.image_surface_create("argb32", 100, 50)
    image:draw(Cairo.context_create(surface))
    check_eq(pixel(surface, 5, 5), "0,0,0,0", "gradient type without a gradient is transparent")
    shapes[1]:set_fill_type("color")
    check_eq(color_of(shapes[1].get_fill_color_ub, shapes[1]), "255,0,0,255", "colour kept through the type change")
    -- A colour stored on a gradient paint keeps the gradient.
    shapes[3]:set_fill_color(1, 2, 3)
    check_eq(shapes[3]:get_fill_type(), "linear-gradient", "setting a colour keeps the type")
    shapes[3]:set_fill_type("color")
    shapes[3]:set_fill_type("linear-gradient")
    image:draw(Cairo.context_create(surface))
    check(pixel(surface, 45, 5) ~= "0,0,0,0", "the gradient survived the round trip")
end

local function check_color_reader()
    local shape = application:load_svg("art.svg"):create_shape_refs()[1]
    local cases = {
        {{255, 0, 0}, "255,0,0,255"},
        {{10, 20, 30, nil}, "10,20,30,255"},
        {{"12", "34", 56, "78"}, "12,34,56,78"},
        {{-1, 256, 511, 1000}, "255,0,255,232"},
        {{1.9, 2.5, 3.99}, "1,2,3,255"},
        {{{r = 1, g = 0.5}}, "255,127,0,255"},
        {{{r_byte = 300}}, "44,0,0,255"},
        {{{r = 0.5, r_byte = 7}}, "127,0,0,255"},
        {{{r = "0.5", b_byte = "9"}}, "127,0,9,255"},
        {{{a = 0}}, "0,0,0,0"},
        {{{a_byte = 128, g_byte = -1}}, "0,255,0,128"},
        {{{}}, "0,0,0,255"},
    }
    for _, case in ipairs(cases) do
        shape:set_fill_color(table.unpack(case[1], 1, 4))
        check_eq(color_of(shape.get_fill_color_ub, shape), case[2], "fill colour " .. case[2])
    end
    shape:set_stroke_color({g = 1, a_byte = 5})
    check_eq(color_of(shape.get_stroke_color_ub, shape), "0,255,0,5", "the stroke colour reads the same way")
    check_eq(shape:get_stroke_type(), "none", "setting the colour keeps the type none")

    local message = "Pass color as byte r,g,b,a args or table {r,g,b,a}/{r_byte,g_byte,b_byte,a_byte}"
    checkerr(message, function() shape:set_fill_color("red") end)
    checkerr(message, function() shape:set_stroke_color(true) end)
    checkerr(message, function() shape:set_fill_color() end)
    checkerr("color component r should be a number", function() shape:set_fill_color({r = true}) end)
    checkerr("color component g should be a number", function() shape:set_fill_color({g = "green"}) end)
    checkerr("color component b_byte should be a number", function() shape:set_stroke_color({b_byte = {}}) end)
    check(not pcall(shape.set_fill_color, shape, 1, 2), "blue is needed after red and green")
end

local function check_paths()
    local image = application:load_svg("art.svg")
    local shape = image:create_shape_refs()[2]
    local paths = shape:create_path_refs()
    check_eq(#paths, 1, "one path")
    local path = paths[1]
    local n = path:npts()
    check(n >= 4 and (n - 1) % 3 == 0, "a start point and three points per segment: " .. n)
    local x, y = path:get_point(1)
    check_eq(x .. "," .. y, "20,0", "first point, 1-based")
    check_eq(path:get_closed(), true, "closed by Z")

    checkerr("SVGPath.get_point: Index 0 out of bounds", function() path:get_point(0) end)
    checkerr("SVGPath.get_point: Index " .. (n + 1) .. " out of bounds", function() path:get_point(n + 1) end)
    checkerr("SVGPath.get_point: Index -3 out of bounds", function() path:get_point(-3) end)
    checkerr("SVGPath.set_point: Index 0 out of bounds", function() path:set_point(0, 1, 1) end)
    checkerr("SVGPath.set_point: Index " .. (n + 1) .. " out of bounds", function() path:set_point(n + 1, 1, 1) end)

    local before = {path:get_bounds()}
    path:set_point(2, 25.5, -3)
    local px, py = path:get_point(2)
    check_eq(px .. "," .. py, "25.5,-3", "point stored")
    check_eq(table.concat({path:get_bounds()}, ","), table.concat(before, ","), "moving points keeps the bounds")
    path:set_bounds(-1, -2, 3, 4)
    check_eq(table.concat({path:get_bounds()}, ","), "-1,-2,3,4", "path bounds stored")
    path:set_closed(nil)
    check_eq(path:get_closed(), false, "truthiness: nil")
    path:set_closed(0)
    check_eq(path:get_closed(), true, "truthiness: 0 is true")
    path:set_closed(false)
    check_eq(path:get_closed(), false, "false opens a closed path")
    check_eq(path:npts(), n, "closing adds no point")
end

local function check_hits_and_drawing()
    local image = application:load_svg("art.svg")
    local shapes = image:create_shape_refs()
    local box, outline = shapes[1], shapes[2]
    check_eq(box:hit_test(5, 5), true, "inside the box")
    check_eq(box:hit_test(10, 5), true, "on the right edge")
    check_eq(box:hit_test(0, 5), false, "on the left edge")
    check_eq(box:hit_test(11, 5), false, "outside")
    check_eq(outline:hit_test(28, 5), true, "fill none still hits")
    check_eq(outline:hit_test(22, 8), false, "outside the triangle, inside its bounds")
    box:set_bounds(0, 0, 4, 4)
    check_eq(box:hit_test(5, 5), false, "narrowed bounds gate the test")
    box:set_bounds(0, 0, 10, 10)

    local surface = Cairo.image_surface_create("argb32", 100, 50)
    local cr = Cairo.context_create(surface)
    image:draw(cr)
    check_eq(pixel(surface, 5, 5), "255,0,0,255", "box drawn red")
    check_eq(pixel(surface, 30, 5), "0,0,255,255", "outline stroked blue")
    check_eq(pixel(surface, 28, 3), "0,0,0,0", "unfilled inside the outline")
    box:set_fill_color({g = 1})
    image:draw(cr)
    check_eq(pixel(surface, 5, 5), "0,255,0,255", "recoloured on the next drawing")
    box:set_fill_type("none")
    local fresh = Cairo.image_surface_create("argb32", 100, 50)
    image:draw(Cairo.context_create(fresh))
    check_eq(pixel(fresh, 5, 5), "0,0,0,0", "fill none is not drawn")

    check(not pcall(image.draw, image, surface), "draw wants a context")
    checkerr("bad argument #1 to 'id' (Tavrel.SVGShape expected, got userdata)", function() box.id(image) end)
    checkerr("bad argument #1 to 'npts' (Tavrel.SVGPath expected, got userdata)", function() box.create_path_refs(box)[1].npts(box) end)
    checkerr("bad argument #1 to 'get_width' (Tavrel.SVGImage expected, got table)", function() image.get_width({}) end)
end

-- Shape and path objects keep their image alive.
local function check_objects_outlive_image()
    local function views_of_dropped_image()
        local image = application:load_svg("art.svg")
        local shapes = image:create_shape_refs()
        return shapes, shapes[1]:create_path_refs()
    end
    local shapes, paths = views_of_dropped_image()
    collectgarbage()
    collectgarbage()
    check_eq(shapes[1]:id(), "box", "shape after its image object was dropped")
    check_eq(shapes[1]:hit_test(5, 5), true, "hit test after the image object was dropped")
    shapes[4]:set_fill_color(1, 2, 3, 4)
    check_eq(color_of(shapes[4].get_fill_color_ub, shapes[4]), "1,2,3,4", "colour after the image was dropped")
    local path = paths[1]
    shapes = nil
    collectgarbage()
    collectgarbage()
    local x, y = path:get_point(1)
    check_eq(x .. "," .. y, "0,0", "path after its shape and image objects were dropped")
    path:set_point(path:npts(), 1, 1)
    path = nil
    paths = nil
    collectgarbage()
end

-- A finaliser may bring shape and path objects back after the collector released them with
-- their image; they then refuse to work instead of reaching freed memory.
local function check_resurrected_objects()
    for _, keeper_first in ipairs({true, false}) do
        local function drop()
            local keeper
            if keeper_first then
                keeper = setmetatable({}, {__gc = function(t) RESURRECTED = t end})
            end
            local image = application:load_svg("art.svg")
            local shape = image:create_shape_refs()[1]
            local holder = {image = image, shape = shape, path = shape:create_path_refs()[1]}
            if not keeper_first then
                keeper = setmetatable({}, {__gc = function(t) RESURRECTED = t end})
            end
            keeper.held = holder
        end
        drop()
        collectgarbage()
        collectgarbage()
        local held = RESURRECTED.held
        local order = keeper_first and "keeper first" or "keeper last"
        checkerr("calling 'id' on bad self (Invalid SVG shape reference)", function() held.shape:id() end)
        checkerr("calling 'set_fill_color' on bad self (Invalid SVG shape reference)",
            function() held.shape:set_fill_color(1, 2, 3) end)
        checkerr("calling 'get_point' on bad self (Invalid SVG path reference)", function() held.path:get_point(1) end)
        checkerr("calling 'create_shape_refs' on bad self (Invalid SVG image reference)",
            function() held.image:create_shape_refs() end)
        check(true, order)
        RESURRECTED = nil
    end
    collectgarbage()
end

function setup()
    check_loading()
    check_shapes_and_types()
    check_color_reader()
    check_paths()
    check_hits_and_drawing()
    check_objects_outlive_image()
    check_resurrected_objects()
    finish()
end
