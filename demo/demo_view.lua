-- Drawing of the demonstration task with the Cairo context that the window's draw function
-- receives, and the layout that the input handlers share with it. Loaded by
-- Tavrel_Demo_main.lua; leaves the global table DemoView.

DemoView = {}

DemoView.WIDTH, DemoView.HEIGHT = 800, 600
DemoView.CLOCK = {left = 624, top = 20, width = 152, height = 56}
DemoView.BUTTON = {left = 600, top = 522, width = 176, height = 52}
DemoView.MESSAGE = {left = 0, top = 516, width = 590, height = 36}
DemoView.FOOTER_TOP = 506

local FONT = "DejaVu Sans"

local COLOURS = {
    background = {r = 0.96, g = 0.95, b = 0.91},
    header = {r = 0.16, g = 0.22, b = 0.33},
    header_text = {r = 1, g = 1, b = 1},
    header_dim = {r = 0.78, g = 0.84, b = 0.93},
    text = {r = 0.15, g = 0.15, b = 0.18},
    circle = {r = 0.33, g = 0.52, b = 0.86},
    circle_hover = {r = 0.45, g = 0.64, b = 0.96},
    circle_edge = {r = 0.18, g = 0.3, b = 0.55},
    done = {r = 0.22, g = 0.68, b = 0.36},
    wrong = {r = 0.9, g = 0.2, b = 0.15},
    clock = {r = 1, g = 1, b = 1},
    clock_low = {r = 1, g = 0.55, b = 0.45},
    button = {r = 0.2, g = 0.55, b = 0.3},
    button_hover = {r = 0.27, g = 0.68, b = 0.38},
    button_disabled = {r = 0.62, g = 0.63, b = 0.66},
    rule = {r = 0.8, g = 0.78, b = 0.72},
}

-- Is (x, y) inside the rectangle r (a table in the shape window:invalidate() takes)?
function DemoView.inside(r, x, y)
    return x >= r.left and x < r.left + r.width and y >= r.top and y < r.top + r.height
end

-- The square around circle c, with room for its hover ring; for window:invalidate().
function DemoView.circle_rect(c)
    return {left = c.x - c.r - 6, top = c.y - c.r - 6, width = 2 * c.r + 12, height = 2 * c.r + 12}
end

local function mix(a, b, t)
    return {r = a.r + (b.r - a.r) * t, g = a.g + (b.g - a.g) * t, b = a.b + (b.b - a.b) * t}
end

local function rounded_rectangle(cr, r, radius)
    local x, y, w, h = r.left, r.top, r.width, r.height
    cr:new_sub_path()
    cr:arc(x + w - radius, y + radius, radius, -math.pi / 2, 0)
    cr:arc(x + w - radius, y + h - radius, radius, 0, math.pi / 2)
    cr:arc(x + radius, y + h - radius, radius, math.pi / 2, math.pi)
    cr:arc(x + radius, y + radius, radius, math.pi, 3 * math.pi / 2)
    cr:close_path()
end

-- Text centred on (x, y), measured with text_extents.
local function centred_text(cr, text, x, y)
    local e = cr:text_extents(text)
    cr:move_to(x - e.x_bearing - e.width / 2, y - e.y_bearing - e.height / 2)
    cr:show_text(text)
end

local function draw_header(cr)
    cr:set_source_color(COLOURS.header)
    cr:rectangle(0, 0, DemoView.WIDTH, 96)
    cr:fill()
    cr:select_font_face(FONT, "normal", "bold")
    cr:set_font_size(28)
    cr:set_source_color(COLOURS.header_text)
    cr:move_to(24, 44)
    cr:show_text("Circles by size")
    cr:select_font_face(FONT, "normal", "normal")
    cr:set_font_size(16)
    cr:set_source_color(COLOURS.header_dim)
    cr:move_to(24, 74)
    cr:show_text("Click the circles from the smallest to the largest, then press Submit.")
end

local function draw_clock(cr, seconds_left)
    local r = DemoView.CLOCK
    cr:set_source_rgba(1, 1, 1, 0.12)
    rounded_rectangle(cr, r, 10)
    cr:fill()
    cr:set_source_color(seconds_left <= 30 and COLOURS.clock_low or COLOURS.clock)
    cr:select_font_face(FONT, "normal", "normal")
    cr:set_font_size(12)
    centred_text(cr, "TIME LEFT", r.left + r.width / 2, r.top + 14)
    cr:select_font_face(FONT, "normal", "bold")
    cr:set_font_size(24)
    local clock = string.format("%d:%02d", math.floor(seconds_left / 60), seconds_left % 60)
    centred_text(cr, clock, r.left + r.width / 2, r.top + 37)
end

-- One circle: its state is in view.task (done or not), view.appear[i] (0..1 while a done
-- circle fades to green), view.flash[i] (1..0 while a wrong click fades out) and view.hover.
local function draw_circle(cr, view, i, c)
    local number = view.task.done[i]
    local fill
    if number then
        fill = mix(COLOURS.circle, COLOURS.done, view.appear[i] or 1)
    elseif view.hover == i then
        fill = COLOURS.circle_hover
    else
        fill = COLOURS.circle
    end
    -- show_text leaves a current point behind, which an arc would join with a line.
    cr:new_path()
    cr:arc(c.x, c.y, c.r, 0, 2 * math.pi)
    cr:set_source_color(fill)
    cr:fill_preserve()
    cr:set_source_color(COLOURS.circle_edge)
    cr:set_line_width(2)
    cr:stroke()

    if (view.flash[i] or 0) > 0 then
        cr:arc(c.x, c.y, c.r, 0, 2 * math.pi)
        cr:set_source_rgba(COLOURS.wrong.r, COLOURS.wrong.g, COLOURS.wrong.b, view.flash[i])
        cr:fill()
    end
    if view.hover == i and not number then
        cr:arc(c.x, c.y, c.r + 3, 0, 2 * math.pi)
        cr:set_source_rgb(1, 0.8, 0.2)
        cr:set_line_width(3)
        cr:stroke()
    end
    if number then
        cr:set_source_rgba(1, 1, 1, view.appear[i] or 1)
        cr:select_font_face(FONT, "normal", "bold")
        cr:set_font_size(math.min(c.r, 28))
        centred_text(cr, tostring(number), c.x, c.y)
    end
end

local function draw_footer(cr, view)
    cr:set_source_color(COLOURS.rule)
    cr:rectangle(0, DemoView.FOOTER_TOP, DemoView.WIDTH, 1)
    cr:fill()

    -- The message slides in from the left: view.message_x runs from negative to 24.
    cr:set_source_color(COLOURS.text)
    cr:select_font_face(FONT, "normal", "bold")
    cr:set_font_size(17)
    cr:move_to(view.message_x, 540)
    cr:show_text(view.message)
    cr:select_font_face(FONT, "normal", "normal")
    cr:set_font_size(13)
    cr:move_to(24, 572)
    cr:show_text(string.format("Mistakes: %d      R: start again      Esc: quit", view.task.mistakes))

    local b = DemoView.BUTTON
    local colour = COLOURS.button
    if not view.can_submit then
        colour = COLOURS.button_disabled
    elseif view.hover == "submit" then
        colour = COLOURS.button_hover
    end
    rounded_rectangle(cr, b, 12)
    cr:set_source_color(colour)
    cr:fill()
    cr:set_source_rgb(1, 1, 1)
    cr:select_font_face(FONT, "normal", "bold")
    cr:set_font_size(20)
    centred_text(cr, "Submit", b.left + b.width / 2, b.top + b.height / 2)
end

-- Draws the whole window. The context is clipped to the invalidated areas, so redrawing
-- everything costs only what lies inside them.
function DemoView.draw(cr, view)
    cr:set_source_color(COLOURS.background)
    cr:paint()
    draw_header(cr)
    draw_clock(cr, view.seconds_left)
    for i, c in ipairs(DemoTask.CIRCLES) do
        draw_circle(cr, view, i, c)
    end
    draw_footer(cr, view)
end
