-- Task 2 of the demo contest: drag pictures into the frames of a landscape. Shows raster pictures
-- (a JPEG scene and PNG pieces with transparency), resampled again whenever the window's size
-- changes, dragging with the mouse, and snapping into place with an animation. Leaves the global
-- table PicturesTask.

PicturesTask = {}
PicturesTask.__index = PicturesTask

local GAP = 16
local SNAP_MS = 220

-- data: the "pictures" part of contest.json; ctx: {invalidate = f(rect or nil),
-- animate = f(ms, tick, done) -> handle, cancel = f(handle)}.
function PicturesTask.new(data, ctx)
    local self = setmetatable({data = data, ctx = ctx, pieces = {}, moves = 0}, PicturesTask)
    self.title, self.instructions = data.title, data.instructions
    self.help = "Drag: move a picture" -- for the help line at the bottom
    -- Loaded once at their own size; what is shown is resampled from these in layout().
    self.scene = application:load_picture(data.scene, "rgb24") -- a JPEG has no transparency
    for i, piece in ipairs(data.pieces) do
        self.pieces[i] = {data = piece, slot = i, picture = application:load_picture(piece.file)}
    end
    return self
end

-- ---- Layout ----------------------------------------------------------------------------------

-- The scene keeps its proportions; the tray of pieces stands to its right.
function PicturesTask:layout(area)
    self.area = area
    local aspect = self.scene:get_width() / self.scene:get_height()
    local size = self.data.piece_size
    local height = math.min(area.height, (area.width - GAP * 3) / (aspect + size))
    height = math.max(math.floor(height), 40)
    local width = math.floor(height * aspect)
    local piece = math.floor(height * size)
    local tray_width = piece + 2 * GAP
    local left = area.left + math.floor((area.width - width - GAP - tray_width) / 2)
    self.scene_rect = Ui.rect(left, area.top, width, height)
    self.tray = Ui.rect(left + width + GAP, area.top, tray_width, height)
    self.piece_px = piece
    self.targets = {}
    for i, t in ipairs(self.data.targets) do
        self.targets[i] = {
            data = t,
            rect = Ui.rect(left + math.floor(t.x * width - piece / 2), area.top + math.floor(t.y * height - piece / 2), piece, piece),
        }
    end
    self.slots = {}
    local step = math.floor((height - 2 * GAP) / #self.pieces)
    for i = 1, #self.pieces do
        self.slots[i] = Ui.rect(self.tray.left + GAP, area.top + GAP + (i - 1) * step + math.floor((step - piece) / 2), piece, piece)
    end
    self:resample()
end

-- Resampling costs time, so it happens only when the shown size changes, never while drawing.
function PicturesTask:resample()
    local r = self.scene_rect
    if self.shown_width ~= r.width or self.shown_height ~= r.height then
        self.scene_shown = application:resample_picture(self.scene, r.width, r.height, "lanczos3")
        self.shown_width, self.shown_height = r.width, r.height
    end
    for _, p in ipairs(self.pieces) do
        if p.shown_size ~= self.piece_px then
            p.shown = application:resample_picture(p.picture, self.piece_px, self.piece_px, "mitchell")
            p.shown_size = self.piece_px
        end
    end
end

-- Where the piece rests: its frame in the scene, or its slot in the tray.
function PicturesTask:home_rect(p)
    if p.target then
        return self.targets[p.target].rect
    end
    return self.slots[p.slot]
end

-- Where the piece is drawn now: under the pointer while dragged, on its way while it snaps.
function PicturesTask:piece_rect(p)
    local home = self:home_rect(p)
    if p.drag then
        return Ui.rect(p.drag.x, p.drag.y, home.width, home.height)
    elseif p.glide then
        local t = 1 - (1 - p.glide.progress) ^ 3 -- ease out
        return Ui.rect(p.glide.x + (home.left - p.glide.x) * t, p.glide.y + (home.top - p.glide.y) * t, home.width, home.height)
    end
    return home
end

-- ---- Drawing ---------------------------------------------------------------------------------

function PicturesTask:draw(cr)
    local s = self.scene_rect
    Ui.shadow(cr, s, 6, 4)
    cr:save()
    Ui.rounded(cr, s, 6)
    cr:clip()
    cr:set_source(self.scene_shown, s.left, s.top)
    cr:paint()
    cr:restore()

    for _, t in ipairs(self.targets) do
        local hot = self.dragged and self:target_at_piece(self.dragged) == t
        cr:set_source_rgba(1, 1, 1, hot and 0.55 or 0.28)
        Ui.rounded(cr, t.rect, 10)
        cr:fill_preserve()
        cr:set_source_rgba(1, 1, 1, 0.95)
        cr:set_line_width(hot and 3 or 2)
        cr:set_dash({8, 5}, 0)
        cr:stroke()
        cr:set_dash({}, 0)
    end

    cr:set_source_color(Ui.COLOURS.secondary)
    Ui.rounded(cr, self.tray, 10)
    cr:fill()
    for _, slot in ipairs(self.slots) do
        cr:set_source_rgba(0.6, 0.64, 0.72, 0.6)
        cr:set_line_width(1.5)
        cr:set_dash({5, 4}, 0)
        Ui.rounded(cr, slot, 10)
        cr:stroke()
        cr:set_dash({}, 0)
    end

    -- Resting pieces first, then those in motion, so a dragged piece is on top.
    for pass = 1, 2 do
        for _, p in ipairs(self.pieces) do
            local moving = p.drag ~= nil or p.glide ~= nil
            if (pass == 2) == moving then
                local r = self:piece_rect(p)
                cr:set_source(p.shown, r.left, r.top)
                cr:paint()
            end
        end
    end
end

-- The area a piece covers now, with room for a frame's outline; for invalidate().
function PicturesTask:piece_area(p)
    return Ui.grow(self:piece_rect(p), 4)
end

-- ---- Dragging --------------------------------------------------------------------------------

function PicturesTask:piece_at(x, y)
    for i = #self.pieces, 1, -1 do
        local p = self.pieces[i]
        if not p.glide and Ui.inside(self:piece_rect(p), x, y) then
            return p
        end
    end
    return nil
end

-- The free frame nearest to the dragged piece, if it is close enough to snap into.
function PicturesTask:target_at_piece(p)
    local r = self:piece_rect(p)
    local best, best_d
    for i, t in ipairs(self.targets) do
        local taken = false
        for _, other in ipairs(self.pieces) do
            taken = taken or (other ~= p and other.target == i)
        end
        local dx, dy = r.left - t.rect.left, r.top - t.rect.top
        local d = math.sqrt(dx * dx + dy * dy)
        if not taken and d < self.piece_px * 0.6 and (not best_d or d < best_d) then
            best, best_d = t, d
        end
    end
    return best
end

function PicturesTask:mouse_down(x, y)
    local p = self:piece_at(x, y)
    if self.locked or not p then
        return
    end
    local r = self:piece_rect(p)
    p.drag = {x = r.left, y = r.top, dx = x - r.left, dy = y - r.top}
    self.dragged = p
    self.ctx.invalidate(self.area)
end

-- During a drag with the button held, the pointer may leave the window: keep the piece inside
-- the task's area.
function PicturesTask:mouse_move(x, y)
    local p = self.dragged
    if p then
        local a = self.area
        local before = self:piece_area(p)
        p.drag.x = math.max(a.left, math.min(x - p.drag.dx, a.left + a.width - self.piece_px))
        p.drag.y = math.max(a.top, math.min(y - p.drag.dy, a.top + a.height - self.piece_px))
        self.ctx.invalidate(before)
        self.ctx.invalidate(self:piece_area(p))
        for _, t in ipairs(self.targets) do
            self.ctx.invalidate(Ui.grow(t.rect, 4))
        end
        return "hand"
    end
    if not self.locked and self:piece_at(x, y) then
        return "hand"
    end
    return nil
end

function PicturesTask:mouse_up()
    local p = self.dragged
    if not p then
        return
    end
    local target = self:target_at_piece(p)
    local from = self:piece_rect(p)
    p.target = nil
    for i, t in ipairs(self.targets) do
        if t == target then
            p.target = i
        end
    end
    p.drag, self.dragged = nil, nil
    self.moves = self.moves + 1
    self:glide(p, from)
end

-- The piece slides from where it was let go to its frame or back to the tray.
function PicturesTask:glide(p, from)
    p.glide = {x = from.left, y = from.top, progress = 0}
    local function tick(progress)
        local before = self:piece_area(p)
        p.glide.progress = progress
        self.ctx.invalidate(before)
        self.ctx.invalidate(self:piece_area(p))
    end
    self.ctx.animate(SNAP_MS, tick, function()
        p.glide = nil
        self.ctx.invalidate() -- the steps above show when every picture is placed
        Log.info("demo: picture " .. p.data.id .. " rests " .. (p.target and "in frame " .. self.targets[p.target].data.id or "in the tray"))
    end)
end

-- ---- Answers ---------------------------------------------------------------------------------

function PicturesTask:placed_count()
    local n = 0
    for _, p in ipairs(self.pieces) do
        if p.target then
            n = n + 1
        end
    end
    return n
end

function PicturesTask:is_complete()
    return self:placed_count() == #self.pieces
end

function PicturesTask:key_down()
end

function PicturesTask:lock()
    self.locked = true
    if self.dragged then
        self:mouse_up()
    end
end

function PicturesTask:summary()
    return string.format("%d of %d pictures placed", self:placed_count(), #self.pieces)
end

function PicturesTask:answer()
    local placed, correct = {}, 0
    for _, p in ipairs(self.pieces) do
        local frame = p.target and self.targets[p.target].data.id or "none"
        placed[p.data.id] = frame
        if frame == p.data.belongs then
            correct = correct + 1
        end
    end
    return {placed = placed, correct = correct, moves = self.moves}
end
