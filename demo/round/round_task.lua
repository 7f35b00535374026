-- Task 3 of the demo contest. It ships in the chained archive demo_round.bin, encrypted with a
-- password; the contest script opens that archive only when the participant reaches this task,
-- then runs this file from it. Its data (round.json) comes from the same archive. It draws with
-- the base archive's Ui helpers. Leaves the global table RoundTask.

RoundTask = {}
RoundTask.__index = RoundTask

local GAP = 14

function RoundTask.new(ctx)
    local data = application:load_json("round.json")
    local self = setmetatable({data = data, ctx = ctx}, RoundTask)
    self.title, self.step_title, self.instructions = data.title, data.step_title, data.instructions
    self.help = "1 to " .. #data.options .. ": choose a tile" -- for the help line at the bottom
    return self
end

function RoundTask:layout(area)
    self.area = area
    local n = #self.data.sequence + 1
    local tile = math.floor(math.min((area.width - (n - 1) * GAP) / n, (area.height - 70) / 2, 130))
    tile = math.max(tile, 24)
    local top = area.top + math.floor((area.height - 2 * tile - 70) / 2)
    self.tile_size = tile
    local row_width = n * tile + (n - 1) * GAP
    local left = area.left + math.floor((area.width - row_width) / 2)
    self.row = {}
    for i = 1, n do
        self.row[i] = Ui.rect(left + (i - 1) * (tile + GAP), top, tile, tile)
    end
    local options = #self.data.options
    local options_width = options * tile + (options - 1) * GAP
    left = area.left + math.floor((area.width - options_width) / 2)
    self.label_y = top + tile + 36
    self.cards = {}
    for i = 1, options do
        self.cards[i] = Ui.rect(left + (i - 1) * (tile + GAP), self.label_y + 22, tile, tile)
    end
end

-- An arrow pointing along angle (degrees, clockwise from the right) in the square r.
function RoundTask:arrow(cr, r, item)
    local c = self.data.colours[item.colour]
    local s = r.width
    cr:save()
    cr:translate(r.left + s / 2, r.top + s / 2)
    cr:rotate(math.rad(item.angle))
    cr:move_to(-0.32 * s, -0.1 * s)
    cr:line_to(0.05 * s, -0.1 * s)
    cr:line_to(0.05 * s, -0.25 * s)
    cr:line_to(0.34 * s, 0)
    cr:line_to(0.05 * s, 0.25 * s)
    cr:line_to(0.05 * s, 0.1 * s)
    cr:line_to(-0.32 * s, 0.1 * s)
    cr:close_path()
    cr:set_source_rgb(c[1], c[2], c[3])
    cr:fill()
    cr:restore()
end

function RoundTask:draw_tile(cr, r, fill, edge, width)
    cr:set_source_color(fill)
    Ui.rounded(cr, r, 12)
    cr:fill_preserve()
    cr:set_source_color(edge)
    cr:set_line_width(width)
    cr:stroke()
end

function RoundTask:draw(cr)
    local colours = Ui.COLOURS
    for i, r in ipairs(self.row) do
        local item = self.data.sequence[i]
        if item then
            self:draw_tile(cr, r, colours.card, colours.rule, 2)
            self:arrow(cr, r, item)
        elseif self.choice then
            -- The chosen tile stands in the gap, framed like the chosen card below.
            self:draw_tile(cr, r, colours.card, colours.accent, 4)
            self:arrow(cr, r, self.data.options[self.choice])
        else
            cr:set_dash({8, 6}, 0)
            self:draw_tile(cr, r, colours.background, colours.text_dim, 2)
            cr:set_dash({}, 0)
            cr:set_source_color(colours.text_dim)
            Ui.centred(cr, "?", r.left + r.width / 2, r.top + r.height / 2, Ui.font(true, math.floor(self.tile_size * 0.45)))
        end
    end
    cr:set_source_color(colours.text_dim)
    Ui.centred(cr, "Your choice (click a tile or press 1 to " .. #self.cards .. "):", self.area.left + self.area.width / 2, self.label_y, Ui.font(false, 14))
    for i, r in ipairs(self.cards) do
        local chosen = self.choice == i
        if chosen then
            Ui.shadow(cr, r, 12, 4)
        end
        local fill = (self.hover == i and not chosen) and colours.secondary or colours.card
        self:draw_tile(cr, r, fill, chosen and colours.accent or colours.rule, chosen and 4 or 2)
        self:arrow(cr, r, self.data.options[i])
        -- The number in the corner; small tiles (a low window) get a small one, clear of the arrow.
        local small = self.tile_size < 60
        cr:set_source_color(chosen and colours.accent or colours.text_dim)
        Ui.text(cr, tostring(i), r.left + (small and 4 or 10), r.top + (small and 10 or 20), Ui.font(true, small and 9 or 13))
    end
end

function RoundTask:card_at(x, y)
    for i, r in ipairs(self.cards) do
        if Ui.inside(r, x, y) then
            return i
        end
    end
    return nil
end

function RoundTask:choose(i)
    if self.locked or not i then
        return
    end
    self.choice = i
    self.ctx.invalidate() -- the steps above show the task as answered
end

function RoundTask:mouse_down(x, y)
    self:choose(self:card_at(x, y))
end

function RoundTask:mouse_move(x, y)
    local card = not self.locked and self:card_at(x, y) or nil
    if card ~= self.hover then
        self.hover = card
        self.ctx.invalidate(self.area)
    end
    return card and "hand" or nil
end

function RoundTask:mouse_up()
end

function RoundTask:key_down(key)
    local n = tonumber(key:match("^%d$") or key:match("^Keypad (%d)$"))
    if n and n >= 1 and n <= #self.cards then
        self:choose(n)
    end
end

function RoundTask:is_complete()
    return self.choice ~= nil
end

function RoundTask:lock()
    self.locked = true
    self.hover = nil
end

function RoundTask:summary()
    return self.choice and "answered" or "not answered"
end

function RoundTask:answer()
    return {choice = self.choice or 0, correct = self.choice == self.data.answer}
end
