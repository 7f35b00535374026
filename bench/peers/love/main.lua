-- The LÖVE side of the window comparisons, run as `love bench/peers/love <mode>`:
--   start  opens the window, presents one frame and exits (start to a window and exit);
--   idle   keeps the window open, drawing at most 60 frames a second, until SIGTERM.
-- The frame is what the Tavrel side draws: a dark background, a filled rectangle, a line of
-- text. LÖVE draws every frame (it has no dirty rectangles), so the idle mode sleeps out the
-- rest of each 1/60 s frame: vsync means nothing under Xvfb, and LÖVE's own loop only sleeps
-- 1 ms a frame, which would spin the processor.

local mode = "idle"
local FRAME_SECONDS = 1 / 60

function love.load(args)
    mode = args[1] or mode
end

local function draw_frame()
    love.graphics.clear(0.1, 0.1, 0.15)
    love.graphics.setColor(0.2, 0.6, 0.9)
    love.graphics.rectangle("fill", 100, 100, 300, 200)
    love.graphics.setColor(1, 1, 1)
    love.graphics.print("Hello from the comparison", 100, 350)
end

-- LÖVE 11's default loop, with the frame cap and the exit after the first frame in start mode.
function love.run()
    if love.load then
        love.load(love.arg.parseGameArguments(arg), arg)
    end
    love.timer.step()
    return function()
        local frame_start = love.timer.getTime()
        love.event.pump()
        for name, a, b, c, d, e, f in love.event.poll() do
            if name == "quit" then
                return a or 0
            end
            love.handlers[name](a, b, c, d, e, f)
        end
        love.timer.step()
        if love.graphics.isActive() then
            love.graphics.origin()
            draw_frame()
            love.graphics.present()
        end
        if mode == "start" then
            return 0
        end
        local rest = FRAME_SECONDS - (love.timer.getTime() - frame_start)
        if rest > 0 then
            love.timer.sleep(rest)
        end
    end
end
