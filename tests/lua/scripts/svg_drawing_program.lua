-- A drawing made the way task authors make them in Inkscape (tests/fixtures/svg/text/
-- pump_station.svg): layers, labels, dashed pipes with arrowheads, a clipped tank, a hatched
-- reservoir, an embedded photo and a hidden layer of answers. Read in full it is drawn as its
-- author drew it; its texts change and take clicks; hidden layers neither show nor catch
-- clicks; the names from the Objects panel are readable. Read plainly it stays as before.
-- Every probe below is worked out from the file's coordinates (the surface is the drawing's
-- size, one pixel per unit); a probe names the pixel whose top left corner is (x, y).
-- test-fixture: svg/text/pump_station.svg

local BACKGROUND = "246 245 244"
local BLACK = "0 0 0"

local function rgb(surface, x, y)
    local bytes, stride = surface:get_data()
    local at = y * stride + x * 4
    return string.format("%d %d %d", bytes:byte(at + 3), bytes:byte(at + 2), bytes:byte(at + 1))
end

local function drawn(image)
    local surface = Cairo.image_surface_create("argb32", 200, 120)
    image:draw(Cairo.context_create(surface))
    surface:flush()
    return surface
end

local function shape_by_id(image)
    local shapes = {}
    for _, shape in ipairs(image:create_shape_refs()) do
        shapes[shape:id()] = shape
    end
    return shapes
end

-- The dark pixels inside a box: the ink of a label.
local function ink(surface, x0, y0, x1, y1)
    local count = 0
    for y = y0, y1 do
        for x = x0, x1 do
            local r = tonumber(rgb(surface, x, y):match("^(%d+)"))
            if r < 128 then count = count + 1 end
        end
    end
    return count
end

local function check_full()
    local image = application:load_svg("pump_station.svg", "px", 96, {full = true})
    local surface = drawn(image)
    local probes = {
        -- The tank: a circle of radius 30 around (40, 50) clipped to 20..60 x 40..60.
        {30, 45, "224 27 36", "the tank inside its clip"},
        {40, 30, BACKGROUND, "the tank outside its clip"},
        -- The inlet pipe from x 60, 2 wide around y 50, dashed 4 on, 2 off.
        {62, 49, BLACK, "a dash of the inlet pipe"},
        {65, 49, BACKGROUND, "a gap of the inlet pipe"},
        -- Its arrowhead: a triangle from x 83.1 (10 high) to its tip at 91.8 on the line.
        {84, 52, BLACK, "the arrowhead below the pipe"},
        -- The reservoir: blue stripes 2 wide every 4 units from x 130.
        {152, 85, "26 95 180", "a stripe of the hatch"},
        {154, 85, BACKGROUND, "between two stripes"},
        -- The photo, 4 x 2 pixels stretched over 140..180 x 10..30: orange, then teal.
        {145, 20, "255 128 0", "the photo's left half"},
        {175, 20, "0 128 128", "the photo's right half"},
        -- The hidden layer's magenta square over the pump is not drawn.
        {100, 50, "46 194 126", "the pump, not the hidden answer"},
    }
    for _, probe in ipairs(probes) do
        check_eq(rgb(surface, probe[1], probe[2]), probe[3], probe[4])
    end

    -- The label "Pump", 10 units high, centred on x = 100 on the baseline 80 (its p's reach
    -- below it).
    check(ink(surface, 85, 70, 115, 81) > 40, "the pump's label is drawn")
    local texts = image:create_text_refs()
    check_eq(#texts, 2, "texts")
    local pump = texts[1]
    check_eq(pump:label(), "Pump label", "the text's name")
    check_eq(pump:get_text(), "Pump", "the text's words")
    check_eq(pump:ancestors()[1].label, "Labels", "the text's layer")
    local x0, y0, x1, y1 = pump:get_bounds()
    check(x0 > 80 and x1 < 120 and y0 > 68 and y1 > 80 and y1 < 84, string.format("ink box %s %s %s %s", x0, y0, x1, y1))
    check(pump:hit_test(100, (y0 + y1) / 2), "a click on the label")
    check(not pump:hit_test(100, 20), "a click elsewhere")
    texts[2]:set_text("15 l/s")
    check_eq(texts[2]:get_text(), "15 l/s", "the flow changed by the task")
    local after = drawn(image)
    check(ink(after, 8, 100, 60, 111) > 40, "the new flow is drawn")

    -- Names from the Objects panel.
    local shapes = shape_by_id(image)
    check_eq(shapes.rect11:label(), "Reservoir", "the element's own label")
    check_eq(shapes.ellipse21:label(), "Tank", "the label of the group around")
    local around = shapes.ellipse21:ancestors()
    check_eq(#around, 2, "groups around the tank")
    check_eq(around[1].id .. "/" .. around[1].label, "layer2/Plant", "the layer")
    check_eq(around[2].id .. "/" .. around[2].label, "g20/Tank", "the group")
    check_eq(shapes.path40:label(), "Inlet pipe", "a pipe's label")

    -- Hidden layers neither show nor catch clicks; clipped parts are not hit either.
    check_eq(shapes.rect60:get_visible(), false, "the answers' layer is hidden")
    check(not shapes.rect60:hit_test(100, 45), "the hidden answer is not hit")
    check(shapes.circle31:hit_test(100, 45), "the pump is")
    check(shapes.ellipse21:hit_test(30, 45), "the tank inside its clip")
    check(not shapes.ellipse21:hit_test(40, 30), "the tank outside its clip")
end

local function check_plain()
    local image = application:load_svg("pump_station.svg")
    local surface = drawn(image)
    check_eq(rgb(surface, 40, 30), "224 27 36", "plain: no clip")
    check_eq(rgb(surface, 65, 49), BLACK, "plain: no dashes")
    check_eq(rgb(surface, 84, 52), BACKGROUND, "plain: no arrowheads")
    check_eq(rgb(surface, 145, 20), BACKGROUND, "plain: no photo")
    check_eq(ink(surface, 85, 70, 115, 81), 0, "plain: no text")
    local shapes = shape_by_id(image)
    check(shapes.rect60:hit_test(100, 45), "plain: hidden shapes are still hit")
    check_eq(shapes.rect11:label(), "Reservoir", "plain: names are readable")
end

function setup()
    check_full()
    check_plain()
    finish()
end
