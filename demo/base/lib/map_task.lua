-- Task 1 of the demo contest: colour the regions of an SVG map so that neighbours differ. Shows
-- SVG loading, hit testing on the shapes, recolouring them, and the hand cursor over what can be
-- clicked. The regions, their names and neighbours come from data/contest.json. Leaves the
-- global table MapTask.

MapTask = {}
MapTask.__index = MapTask

local NEUTRAL = {r = 0.94, g = 0.92, b = 0.86}
local PALETTE_WIDTH = 150
local SWATCH = 32

-- data: the "map" part of contest.json; ctx: {invalidate = f(rect or nil)}.
function MapTask.new(data, ctx)
    local self = setmetatable({data = data, ctx = ctx, regions = {}, selected = 1, mistakes = 0}, MapTask)
    self.title, self.instructions = data.title, data.instructions
    self.help = "Click: colour a region" -- for the help line at the bottom
    self.svg = application:load_svg("art/map.svg")
    self.svg_width, self.svg_height = self.svg:get_width(), self.svg:get_height()
    local shapes = {}
    for _, shape in ipairs(self.svg:create_shape_refs()) do
        shapes[shape:id()] = shape
    end
    for _, region in ipairs(data.regions) do
        assert(shapes[region.id], "the map has no shape " .. region.id)
        self.regions[#self.regions + 1] = {data = region, shape = shapes[region.id], colour = nil}
    end
    self:paint_shapes()
    return self
end

-- The fill of every region from its colour; the region under the pointer previews the colour
-- that a click would give it.
function MapTask:paint_shapes()
    local preview = self.data.palette[self.selected]
    for _, region in ipairs(self.regions) do
        local fill = region.colour and self.data.palette[region.colour] or NEUTRAL
        if region == self.hover and not self.locked then
            fill = Ui.mix(fill, preview, 0.45)
        end
        region.shape:set_fill_color(fill)
    end
end

-- The palette stands in a column on the left, the map fills the rest at its own proportions.
function MapTask:layout(area)
    self.area = area
    -- In a low window the swatches shrink and close up, down to 20 pixels 8 apart, so that the
    -- column ends above the message line under the area.
    local n = #self.data.palette
    local room = area.height - 30
    local size = math.max(20, math.min(SWATCH, math.floor((room - (n - 1) * 8) / n)))
    local gap = math.max(8, math.min(16, math.floor((room - n * size) / math.max(n - 1, 1))))
    self.swatches = {}
    for i = 1, n do
        self.swatches[i] = Ui.rect(area.left + 4, area.top + 30 + (i - 1) * (size + gap), size, size)
    end
    local left = area.left + PALETTE_WIDTH
    local width = area.width - PALETTE_WIDTH
    self.scale = math.max(math.min(width / self.svg_width, area.height / self.svg_height), 0.1)
    self.map_left = left + math.floor((width - self.svg_width * self.scale) / 2)
    self.map_top = area.top + math.floor((area.height - self.svg_height * self.scale) / 2)
end

function MapTask:draw(cr)
    cr:set_source_color(Ui.COLOURS.text_dim)
    Ui.text(cr, "YOUR COLOUR", self.area.left + 4, self.area.top + 14, Ui.font(true, 12))
    for i, colour in ipairs(self.data.palette) do
        local r = self.swatches[i]
        if i == self.selected then
            cr:set_source_color(Ui.COLOURS.accent)
            Ui.rounded(cr, Ui.grow(r, 4), 10)
            cr:fill()
        end
        cr:set_source_color(colour)
        Ui.rounded(cr, r, 7)
        cr:fill_preserve()
        cr:set_source_rgb(1, 1, 1)
        cr:set_line_width(2)
        cr:stroke()
        cr:set_source_color(i == self.selected and Ui.COLOURS.text or Ui.COLOURS.text_dim)
        Ui.text(cr, colour.name:sub(1, 1):upper() .. colour.name:sub(2), r.left + r.width + 12,
            r.top + math.floor(r.height / 2) + 5, Ui.font(i == self.selected, 14))
    end

    local frame = Ui.rect(self.map_left, self.map_top, self.svg_width * self.scale, self.svg_height * self.scale)
    Ui.shadow(cr, frame, 10, 4)
    cr:save()
    Ui.rounded(cr, frame, 10)
    cr:clip()
    cr:translate(self.map_left, self.map_top)
    cr:scale(self.scale, self.scale)
    cr:set_line_join("round")
    self.svg:draw(cr)
    cr:restore()

    for _, region in ipairs(self.regions) do
        cr:set_source_rgba(0.15, 0.17, 0.22, 0.85)
        Ui.centred(cr, region.data.name, self.map_left + region.data.label_x * self.scale,
            self.map_top + region.data.label_y * self.scale, Ui.font(true, math.max(10, math.floor(14 * self.scale + 0.5))))
    end
end

-- The region under the window point (x, y), or nil. Hit tests work in the drawing's own units.
function MapTask:region_at(x, y)
    local mx, my = (x - self.map_left) / self.scale, (y - self.map_top) / self.scale
    for i = #self.regions, 1, -1 do
        if self.regions[i].shape:hit_test(mx, my) then
            return self.regions[i]
        end
    end
    return nil
end

function MapTask:swatch_at(x, y)
    for i, r in ipairs(self.swatches) do
        if Ui.inside(Ui.rect(r.left, r.top, PALETTE_WIDTH - 20, r.height), x, y) then
            return i
        end
    end
    return nil
end

-- A neighbour of region that already has colour index c, or nil.
function MapTask:clashing_neighbour(region, c)
    for _, other in ipairs(self.regions) do
        for _, id in ipairs(region.data.neighbours) do
            if other.data.id == id and other.colour == c then
                return other
            end
        end
    end
    return nil
end

function MapTask:coloured_count()
    local n = 0
    for _, region in ipairs(self.regions) do
        if region.colour then
            n = n + 1
        end
    end
    return n
end

function MapTask:is_complete()
    return self:coloured_count() == #self.regions
end

function MapTask:click_region(region)
    local c = self.selected
    if region.colour == c then
        region.colour = nil -- a second click with the same colour takes it off
        self.message = nil
    else
        local clash = self:clashing_neighbour(region, c)
        if clash then
            self.mistakes = self.mistakes + 1
            self.message_kind = "error"
            self.message = string.format("%s borders %s, which is %s already. Try another colour.",
                region.data.name, clash.data.name, self.data.palette[c].name)
            return
        end
        region.colour = c
        self.message = nil -- a right click ends the complaint about the wrong one
        if self:is_complete() then
            self.message_kind = "info"
            self.message = "Every region has its colour. Go on with Next."
        end
    end
end

function MapTask:mouse_down(x, y)
    if self.locked then
        return
    end
    local swatch = self:swatch_at(x, y)
    if swatch then
        self.selected = swatch
    else
        local region = self:region_at(x, y)
        if not region then
            return
        end
        self:click_region(region)
    end
    self:paint_shapes()
    self.ctx.invalidate()
end

-- Returns the cursor to show: "hand" over what can be clicked.
function MapTask:mouse_move(x, y)
    if self.locked then
        return nil
    end
    local region = self:region_at(x, y)
    if region ~= self.hover then
        self.hover = region
        self:paint_shapes()
        self.ctx.invalidate(self.area)
    end
    if region or self:swatch_at(x, y) then
        return "hand"
    end
    return nil
end

function MapTask:mouse_up()
end

function MapTask:key_down()
end

function MapTask:lock()
    self.locked = true
    self.hover = nil
    self:paint_shapes()
end

function MapTask:summary()
    return string.format("%d of %d regions coloured", self:coloured_count(), #self.regions)
end

function MapTask:answer()
    local colours = {}
    for _, region in ipairs(self.regions) do
        colours[region.data.name] = region.colour and self.data.palette[region.colour].name or "none"
    end
    return {colours = colours, coloured = self:coloured_count(), refused_clicks = self.mistakes}
end
