-- The Tavrel side of the SVG comparison with librsvg's command-line renderer, run as
-- `tavrel demo <in.svg> <out.png>`: parses the drawing, draws it onto an ARGB32 surface of
-- its size and writes that as a PNG, the job `rsvg-convert -o out.png in.svg` does. Prints
-- each step's processor time (os.clock).

function setup()
    local args = application:get_args()
    local file = assert(io.open(args[2], "rb"))
    application:set_file_data("drawing.svg", file:read("*a"))
    file:close()
    local t0 = os.clock()
    local image = application:load_svg("drawing.svg")
    local t1 = os.clock()
    local surface = Cairo.image_surface_create("argb32", math.ceil(image:get_width()), math.ceil(image:get_height()))
    local cr = Cairo.context_create(surface)
    image:draw(cr)
    surface:flush()
    local t2 = os.clock()
    application:save_image_png(surface, args[3])
    local t3 = os.clock()
    io.write(string.format("compare: load=%g draw=%g save=%g\n", t1 - t0, t2 - t1, t3 - t2))
end
