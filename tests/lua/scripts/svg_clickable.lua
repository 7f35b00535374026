-- The clickable, recolourable map of the task authors' guide: clicks found by hit tests in
-- the image's own units, regions recoloured (also one filled with a gradient and one with no
-- fill), the drawing scaled and kept from changing the caller's context.

local MAP = [[<svg xmlns="http://www.w3.org/2000/svg" width="60" height="30">
  <defs><linearGradient id="sea"><stop offset="0" stop-color="#00f"/><stop offset="1" stop-color="#0ff"/></linearGradient></defs>
  <style>.land { fill: #ccc; stroke: #333; stroke-width: 0.5 }</style>
  <rect id="frame" x="0" y="0" width="60" height="30" fill="none" stroke="black"/>
  <path id="region-west" class="land" d="M2 2 C10 0 18 4 20 2 L20 28 L2 28 Z"/>
  <g id="region-sea"><rect x="22" y="2" width="16" height="26" fill="url(#sea)"/></g>
  <circle id="region-east" cx="50" cy="15" r="8" fill="none" stroke="#333"/>
</svg>]]

local SCALE = 2
local map, regions

local function pixel(surface, x, y)
    local bytes, stride = surface:get_data()
    local b, g, r, a = bytes:byte(y * stride + x * 4 + 1, y * stride + x * 4 + 4)
    return table.concat({r, g, b, a}, ",")
end

local function draw(cr)
    cr:set_source_rgb(1, 1, 1)
    cr:paint()
    cr:save()
    cr:scale(SCALE, SCALE)
    map:draw(cr)
    cr:restore()
end

-- Returns the id of the region the click chose, or nil.
local function on_mouse_down(x, y)
    local mx, my = x / SCALE, y / SCALE
    for i = #regions, 1, -1 do
        local region = regions[i]
        if region.shape:hit_test(mx, my) then
            region.chosen = not region.chosen
            if region.chosen then
                region.shape:set_fill_color(255, 200, 0)
            else
                region.shape:set_fill_color({r = 0.8, g = 0.8, b = 0.8})
            end
            region.shape:set_fill_type("color")
            return region.shape:id()
        end
    end
    return nil
end

function setup()
    application:set_file_data("art/map.svg", MAP)
    map = application:load_svg("art/map.svg")
    regions = {}
    for _, shape in ipairs(map:create_shape_refs()) do
        if shape:id():match("^region") then
            regions[#regions + 1] = {shape = shape, chosen = false}
        end
    end
    check_eq(#regions, 3, "three regions, the sea through its group's id")

    local surface = Cairo.image_surface_create("argb32", 120, 60)
    local cr = Cairo.context_create(surface)
    cr:set_line_width(9)
    draw(cr)
    check_eq(cr:get_line_width(), 9, "save and restore keep the caller's context")
    check_eq(pixel(surface, 20, 30), "204,204,204,255", "west drawn grey through its class")
    check_eq(pixel(surface, 100, 30), "255,255,255,255", "east not filled")

    -- Clicks in window pixels; the map is drawn twice its size.
    check_eq(on_mouse_down(20, 30), "region-west", "click in the west")
    check_eq(on_mouse_down(60, 30), "region-sea", "click in the sea")
    check_eq(on_mouse_down(100, 30), "region-east", "a region without fill is clickable inside")
    check_eq(on_mouse_down(100, 4), nil, "inside the east's bounds, outside its circle")
    check_eq(on_mouse_down(119, 59), nil, "only the frame there, which is not a region")
    check_eq(on_mouse_down(35, 4), nil, "inside the west's bounds, above its curved top edge")

    draw(cr)
    check_eq(pixel(surface, 20, 30), "255,200,0,255", "west chosen: gold")
    check_eq(pixel(surface, 60, 30), "255,200,0,255", "sea chosen: the gradient gave way to gold")
    check_eq(pixel(surface, 100, 30), "255,200,0,255", "east chosen: filled now")

    check_eq(on_mouse_down(20, 30), "region-west", "second click in the west")
    draw(cr)
    check_eq(pixel(surface, 20, 30), "204,204,204,255", "west cleared to light grey")
    finish()
end
