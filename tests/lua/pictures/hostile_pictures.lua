-- A picture file that makes its decoder loop for ever costs only that picture, also with a
-- window and its timer running (the decoder process is forked from a runtime with SDL's
-- timer thread); many pictures loaded one after the other all arrive.
-- expect-log: [ERR] load_picture: pictures/endless.hdr: decoding it takes longer than 2 seconds

application:load_script("harness.lua")

local win
local ticks = 0

local function word(surface, x, y)
    local data, stride = surface:get_data()
    local b, g, r, a = data:byte(y * stride + 4 * x + 1, y * stride + 4 * x + 4)
    return ((a * 256 + r) * 256 + g) * 256 + b
end

local function load_many()
    -- Every format of the decoder process and the in-process ones, in turn.
    local names = {"pictures/indexed.gif", "pictures/corner.bmp", "pictures/corner.tga", "pictures/plain.ppm",
        "pictures/opaque.png", "pictures/photo.jpg"}
    local loaded = 0
    for round = 1, 10 do
        for _, name in ipairs(names) do
            local picture = application:load_picture(name)
            if picture:get_width() > 0 then
                loaded = loaded + 1
            end
        end
    end
    check_eq(loaded, 60, "every picture of ten rounds loaded")
end

function setup()
    application:create_window_size(64, 48)
    win = application:get_window()
    win:set_timer(1, function() ticks = ticks + 1 end)
    win:start_animation_timer(1, nil, function()
        checkerr("Could not load picture pictures/endless.hdr: decoding it takes longer than 2 seconds",
            function() application:load_picture("pictures/endless.hdr") end)
        win:start_animation_timer(1, nil, function()
            load_many()
            -- The runtime goes on: its timer still ticks after the loads.
            local before = ticks
            win:set_timer(1, function()
                ticks = ticks + 1
                if ticks > before + 2 then
                    win:kill_timer()
                    check_eq(word(application:load_picture("pictures/indexed.gif"), 2, 1), 0xFF081018, "GIF pixel")
                    finish()
                end
            end)
        end)
    end)
end
