-- The Tavrel side of the drawing comparisons, run as `tavrel demo <job> <rounds> [<pixels>]`
-- with the job "rectangles" (10,000 filled rectangles: rectangle, fill), "coloured_rectangles"
-- (the same, each in its own colour: set_source_rgb, rectangle, fill) or "text" (1,000
-- show_text calls, each after a move_to). The same shapes, colours and texts as
-- bench/peers/cairo_peer.c, on an 800 x 600 ARGB32 surface painted white before each round.
-- Prints the processor time (os.clock) of each round's calls; with <pixels>, the surface's
-- bytes after the last round are written there, to be compared with the C program's.

local WIDTH, HEIGHT = 800, 600
local RECTANGLES, TEXTS = 10000, 1000
local LINES = {
    "Round 1: 12 points", "Circle", "Submit", "Time left 4:59", "Well done!",
    "Zürich", "Answer 42", "Task 3 of 7", "Hover me", "Results saved",
}

-- Everything computed before the clock starts, as the C program does: the loop times the
-- binding's calls only.
local function rectangle_table(coloured)
    local r, g, b, x, y, w, h = {}, {}, {}, {}, {}, {}, {}
    for i = 0, RECTANGLES - 1 do
        r[i], g[i], b[i] = i % 256 / 255, i * 7 % 256 / 255, i * 13 % 256 / 255
        x[i], y[i] = i * 7919 % 780, i * 104729 % 580
        w[i], h[i] = 4 + i % 16, 4 + i * 3 % 16
    end
    if not coloured then
        return function(cr)
            for i = 0, RECTANGLES - 1 do
                cr:rectangle(x[i], y[i], w[i], h[i])
                cr:fill()
            end
        end
    end
    return function(cr)
        for i = 0, RECTANGLES - 1 do
            cr:set_source_rgb(r[i], g[i], b[i])
            cr:rectangle(x[i], y[i], w[i], h[i])
            cr:fill()
        end
    end
end

local function text_table()
    local x, y, line = {}, {}, {}
    for i = 0, TEXTS - 1 do
        x[i], y[i] = i * 7919 % 700, 12 + i * 104729 % 580
        line[i] = LINES[i % #LINES + 1]
    end
    return function(cr)
        for i = 0, TEXTS - 1 do
            cr:move_to(x[i], y[i])
            cr:show_text(line[i])
        end
    end
end

function setup()
    local args = application:get_args()
    local job, rounds, pixels_path = args[2], tonumber(args[3]) or 10, args[4]
    local draw
    if job == "text" then
        draw = text_table()
    else
        draw = rectangle_table(job == "coloured_rectangles")
    end
    local surface = Cairo.image_surface_create("argb32", WIDTH, HEIGHT)
    local cr = Cairo.context_create(surface)
    local times = {}
    for round = 1, rounds do
        cr:set_source_rgb(1, 1, 1)
        cr:paint()
        cr:select_font_face("sans")
        cr:set_font_size(14)
        cr:set_source_rgb(0.2, 0.4, 0.8)
        local t0 = os.clock()
        draw(cr)
        times[round] = os.clock() - t0
    end
    if pixels_path then
        surface:flush()
        local file = assert(io.open(pixels_path, "wb"))
        file:write((surface:get_data()))
        file:close()
    end
    io.write(string.format("compare: %s=%s\n", job, table.concat(times, ",")))
end
