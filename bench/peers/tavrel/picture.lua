-- The Tavrel side of the picture comparison with ImageMagick, run as
-- `tavrel demo <in.png> <out.png> <size>`: decodes the PNG (an opaque picture, so as rgb24),
-- resamples it to <size> x <size> with "catmullrom" in linear light and writes the result as a
-- PNG, the job ImageMagick's `convert in.png -colorspace RGB -filter Catrom -resize ...
-- -colorspace sRGB out.png` does. Prints each step's processor time (os.clock).

function setup()
    local args = application:get_args()
    local size = tonumber(args[4]) or 1024
    local file = assert(io.open(args[2], "rb"))
    application:set_file_data("in.png", file:read("*a"))
    file:close()
    local t0 = os.clock()
    local picture = application:load_picture("in.png", "rgb24")
    local t1 = os.clock()
    local resampled = application:resample_picture(picture, size, size, "catmullrom")
    local t2 = os.clock()
    application:save_image_png(resampled, args[3])
    local t3 = os.clock()
    io.write(string.format("compare: load=%g resample=%g save=%g\n", t1 - t0, t2 - t1, t3 - t2))
end
