-- Drawing helpers shared by every screen of the demo contest: the fonts shipped in the archive,
-- the colours, panels with a soft shadow, buttons and text. Loaded by Tavrel_Demo_main.lua with
-- application:load_script(); leaves the global table Ui.

Ui = {}

Ui.COLOURS = {
    background = {r = 0.93, g = 0.94, b = 0.96},
    header = {r = 0.13, g = 0.19, b = 0.31},
    header_low = {r = 0.17, g = 0.25, b = 0.4},
    header_text = {r = 1, g = 1, b = 1},
    header_dim = {r = 0.72, g = 0.79, b = 0.9},
    card = {r = 1, g = 1, b = 1},
    text = {r = 0.13, g = 0.15, b = 0.2},
    text_dim = {r = 0.4, g = 0.43, b = 0.5},
    rule = {r = 0.85, g = 0.87, b = 0.9},
    accent = {r = 0.18, g = 0.42, b = 0.85},
    accent_hover = {r = 0.25, g = 0.5, b = 0.95},
    done = {r = 0.2, g = 0.62, b = 0.36},
    error = {r = 0.8, g = 0.2, b = 0.15},
    error_back = {r = 0.99, g = 0.93, b = 0.92},
    info_back = {r = 0.91, g = 0.96, b = 0.92},
    secondary = {r = 0.9, g = 0.92, b = 0.95},
    secondary_hover = {r = 0.84, g = 0.87, b = 0.92},
    disabled = {r = 0.75, g = 0.77, b = 0.8},
    clock_low = {r = 1, g = 0.6, b = 0.5},
}

-- The fonts come from the archive, so the demo looks the same on every machine. Once loaded,
-- text layouts find them by the family name in the files, "DejaVu Sans", ahead of any copy
-- installed on the machine; the bold file gives the bold style.
function Ui.load_fonts()
    application:load_custom_font("DejaVu Sans", "fonts/DejaVuSans.ttf")
    application:load_custom_font("DejaVu Sans Bold", "fonts/DejaVuSans-Bold.ttf")
end

-- A font description for text layouts: the shipped family, bold or not, the size in pixels.
function Ui.font(bold, size)
    return string.format("DejaVu Sans%s %dpx", bold and " Bold" or "", size)
end

function Ui.rect(left, top, width, height)
    return {left = left, top = top, width = width, height = height}
end

-- Is (x, y) inside r (a rectangle in the shape window:invalidate() takes)?
function Ui.inside(r, x, y)
    return r ~= nil and x >= r.left and x < r.left + r.width and y >= r.top and y < r.top + r.height
end

-- r grown by d on every side.
function Ui.grow(r, d)
    return Ui.rect(r.left - d, r.top - d, r.width + 2 * d, r.height + 2 * d)
end

function Ui.mix(a, b, t)
    return {r = a.r + (b.r - a.r) * t, g = a.g + (b.g - a.g) * t, b = a.b + (b.b - a.b) * t}
end

function Ui.rounded(cr, r, radius)
    local x, y, w, h = r.left, r.top, r.width, r.height
    radius = math.min(radius, w / 2, h / 2)
    cr:new_sub_path()
    cr:arc(x + w - radius, y + radius, radius, -math.pi / 2, 0)
    cr:arc(x + w - radius, y + h - radius, radius, 0, math.pi / 2)
    cr:arc(x + radius, y + h - radius, radius, math.pi / 2, math.pi)
    cr:arc(x + radius, y + radius, radius, math.pi, 3 * math.pi / 2)
    cr:close_path()
end

-- A soft shadow under r: a few widening, fading copies, offset downwards.
function Ui.shadow(cr, r, radius, depth)
    for i = depth, 1, -1 do
        cr:set_source_rgba(0.1, 0.15, 0.25, 0.05)
        Ui.rounded(cr, Ui.rect(r.left - i + 1, r.top - i + 3, r.width + 2 * i - 2, r.height + 2 * i - 2), radius + i)
        cr:fill()
    end
end

-- A raised panel: shadow, then the fill.
function Ui.panel(cr, r, colour, radius)
    radius = radius or 12
    Ui.shadow(cr, r, radius, 5)
    cr:set_source_color(colour or Ui.COLOURS.card)
    Ui.rounded(cr, r, radius)
    cr:fill()
end

-- Laying text out (shaping, line breaking) costs far more than drawing it again, so each
-- layout is kept while its text, font and width stay the same. The cache starts afresh when it
-- grows large (texts that change, such as the clock, would otherwise pile up).
local layouts, layout_count = {}, 0
local MAX_LAYOUTS = 400

-- A layout of text (plain, or with markup: <b>bold</b>), wrapped to `width` when given, with
-- the line spacing factor `spacing` when given; with `ellipsize` ("end", ...) one line cut to
-- `width` with "…" instead of wrapped.
function Ui.layout(text, font, options)
    options = options or {}
    local key = table.concat({text, font, tostring(options.width), tostring(options.spacing),
        options.markup and "markup" or "text", tostring(options.ellipsize)}, "\n")
    local layout = layouts[key]
    if not layout then
        if layout_count >= MAX_LAYOUTS then
            layouts, layout_count = {}, 0
        end
        layout = application:create_text_layout()
        layout:set_font(font)
        if options.markup then
            layout:set_markup(text)
        else
            layout:set_text(text)
        end
        if options.width then
            layout:set_width(options.width)
        end
        if options.spacing then
            layout:set_line_spacing(options.spacing)
        end
        if options.ellipsize then
            layout:set_ellipsize(options.ellipsize)
        end
        layouts[key] = layout
        layout_count = layout_count + 1
    end
    return layout
end

function Ui.text_width(text, font)
    return (Ui.layout(text, font):get_size())
end

-- One line of text whose baseline starts at (x, y); with `max_width`, what does not fit in it
-- ends in "…".
function Ui.text(cr, text, x, y, font, max_width)
    local layout = Ui.layout(text, font, max_width and {width = max_width, ellipsize = "end"})
    layout:draw(cr, x, y - layout:get_baseline())
end

-- Text centred on (x, y), by its ink.
function Ui.centred(cr, text, x, y, font)
    local layout = Ui.layout(text, font)
    local ink_x, ink_y, ink_width, ink_height = layout:get_ink_extents()
    layout:draw(cr, x - ink_x - ink_width / 2, y - ink_y - ink_height / 2)
end

-- Line spacing of paragraphs: a little more air than the font's own.
local PARAGRAPH_SPACING = 1.3

-- A paragraph with markup, wrapped to `width`, its first baseline at y. Returns the baseline
-- of the line that would follow it.
function Ui.paragraph(cr, markup, x, y, width, font)
    local layout = Ui.layout(markup, font, {width = width, spacing = PARAGRAPH_SPACING, markup = true})
    layout:draw(cr, x, y - layout:get_baseline())
    local _, height = layout:get_size()
    return y + height
end

-- The height of that paragraph.
function Ui.paragraph_height(markup, width, font)
    local _, height = Ui.layout(markup, font, {width = width, spacing = PARAGRAPH_SPACING, markup = true}):get_size()
    return height
end

-- A button: {rect, label, kind = "primary" or "secondary", enabled, hover}.
function Ui.button(cr, b)
    local colours = Ui.COLOURS
    local fill, text = colours.accent, colours.header_text
    if b.kind == "secondary" then
        fill, text = b.hover and colours.secondary_hover or colours.secondary, colours.text
    elseif b.kind == "danger" then
        fill = b.hover and Ui.mix(colours.error, {r = 1, g = 1, b = 1}, 0.15) or colours.error
    elseif b.hover then
        fill = colours.accent_hover
    end
    if not b.enabled then
        fill, text = colours.disabled, {r = 1, g = 1, b = 1}
    end
    if b.enabled and b.kind ~= "secondary" then
        Ui.shadow(cr, b.rect, 8, 2)
    end
    cr:set_source_color(fill)
    Ui.rounded(cr, b.rect, 8)
    cr:fill()
    cr:set_source_color(text)
    Ui.centred(cr, b.label, b.rect.left + b.rect.width / 2, b.rect.top + b.rect.height / 2, Ui.font(true, 15))
end

-- A status line inside a task's card: an error on light red, other news on light green.
function Ui.message(cr, r, text, kind)
    if not text or text == "" then
        return
    end
    local colours = Ui.COLOURS
    cr:set_source_color(kind == "error" and colours.error_back or colours.info_back)
    Ui.rounded(cr, r, 8)
    cr:fill()
    cr:set_source_color(kind == "error" and colours.error or colours.done)
    cr:rectangle(r.left, r.top + 6, 4, r.height - 12)
    cr:fill()
    cr:set_source_color(colours.text)
    Ui.text(cr, text, r.left + 16, r.top + r.height / 2 + 5, Ui.font(false, 14))
end
