-- A small task for the end-to-end tests: everything it draws is plain shapes (no text, whose
-- rendering differs between machines), and every state it reaches settles, so a screenshot
-- taken once the input is handled is always the same picture.
--
--   top:    ten segments filled one per tick of the periodic timer, which then stops
--   middle: four tiles; left click toggles orange, right click makes violet; the tile under
--           the pointer has a yellow frame
--   below:  one small square per character typed (text input)
--   lane:   a ball that Space slides to the right with an animation; green once it finished
--   corner: the status of the last save: green saved, red failed
--
-- Ctrl+S saves the results into the folders "out1" and "out2" of the program's directory;
-- Escape and closing the window end the program.

local W, H = 320, 240
local TILE_X0, TILE_Y, TILE_SIZE, TILE_STEP = 20, 50, 55, 75
local SEGMENTS, SEGMENT_X0, SEGMENT_Y, SEGMENT_W, SEGMENT_H = 10, 20, 14, 28, 10
local LANE_Y, BALL_R, BALL_START, BALL_END = 190, 12, 32, 288
local MAX_MARKS = 20

local PASSWORD = "E2e_task_key"

local win
local ticks = 0
local tiles = {0, 0, 0, 0}
local hover = nil
local typed = ""
local ball_x = BALL_START
local ball_state = "waiting"
local save_state = nil

local TILE_COLOURS = {
    [0] = {0.45, 0.45, 0.45},
    [1] = {1.0, 0.55, 0.0},
    [2] = {0.55, 0.2, 0.85},
}

local function tile_rect(i)
    return {left = TILE_X0 + (i - 1) * TILE_STEP, top = TILE_Y, width = TILE_SIZE, height = TILE_SIZE}
end

local function tile_at(x, y)
    for i = 1, #tiles do
        local r = tile_rect(i)
        if x >= r.left and x < r.left + r.width and y >= r.top and y < r.top + r.height then
            return i
        end
    end
    return nil
end

-- The frame of a hovered tile lies around it, so repaint a little more than the tile.
local function invalidate_tile(i)
    local r = tile_rect(i)
    win:invalidate({left = r.left - 4, top = r.top - 4, width = r.width + 8, height = r.height + 8})
end

local function draw(cr)
    cr:set_source_rgb(0.12, 0.14, 0.2)
    cr:paint()

    for i = 1, SEGMENTS do
        if i <= ticks then
            cr:set_source_rgb(0.1, 0.8, 0.85)
        else
            cr:set_source_rgb(0.25, 0.27, 0.33)
        end
        cr:rectangle(SEGMENT_X0 + (i - 1) * SEGMENT_W, SEGMENT_Y, SEGMENT_W - 4, SEGMENT_H)
        cr:fill()
    end

    for i, state in ipairs(tiles) do
        local r = tile_rect(i)
        local c = TILE_COLOURS[state]
        cr:set_source_rgb(c[1], c[2], c[3])
        cr:rectangle(r.left, r.top, r.width, r.height)
        cr:fill()
        if hover == i then
            cr:set_source_rgb(1, 0.9, 0.1)
            cr:set_line_width(4)
            cr:rectangle(r.left - 2, r.top - 2, r.width + 4, r.height + 4)
            cr:stroke()
        end
    end

    cr:set_source_rgb(0.9, 0.9, 0.9)
    for i = 1, math.min(#typed, MAX_MARKS) do
        cr:rectangle(TILE_X0 + (i - 1) * 14, 125, 10, 10)
    end
    cr:fill()

    cr:set_source_rgb(0.3, 0.32, 0.4)
    cr:rectangle(TILE_X0, LANE_Y - 2, W - 2 * TILE_X0, 4)
    cr:fill()
    if ball_state == "finished" then
        cr:set_source_rgb(0.2, 0.85, 0.3)
    else
        cr:set_source_rgb(0.25, 0.45, 1)
    end
    cr:arc(ball_x, LANE_Y, BALL_R, 0, 2 * math.pi)
    cr:fill()

    if save_state then
        if save_state == "saved" then
            cr:set_source_rgb(0.2, 0.85, 0.3)
        else
            cr:set_source_rgb(0.9, 0.15, 0.15)
        end
        cr:rectangle(W - 30, H - 24, 20, 16)
        cr:fill()
    end
end

local function on_timer()
    ticks = ticks + 1
    win:invalidate({left = SEGMENT_X0 + (ticks - 1) * SEGMENT_W, top = SEGMENT_Y, width = SEGMENT_W, height = SEGMENT_H})
    if ticks == SEGMENTS then
        win:kill_timer()
    end
end

local function on_mouse_move(x, y)
    local over = tile_at(x, y)
    if over == hover then
        return
    end
    if hover then
        invalidate_tile(hover)
    end
    hover = over
    if hover then
        invalidate_tile(hover)
    end
end

local function on_mouse_down(x, y, button)
    local i = tile_at(x, y)
    if not i then
        return
    end
    if button == 1 then
        tiles[i] = tiles[i] == 1 and 0 or 1
    elseif button == 3 then
        tiles[i] = 2
    end
    invalidate_tile(i)
end

local function start_ball()
    if ball_state ~= "waiting" then
        return
    end
    ball_state = "moving"
    win:start_animation_timer(250, function(progress)
        ball_x = BALL_START + (BALL_END - BALL_START) * progress
        win:invalidate({left = 0, top = LANE_Y - BALL_R - 2, width = W, height = 2 * BALL_R + 4})
    end, function(reason)
        ball_state = reason
        win:invalidate()
    end)
end

local function save()
    local base = application:get_base_directory()
    local data = string.format("tiles=%s;typed=%s;ball=%s", table.concat(tiles, ","), typed, ball_state)
    local key = application:key_from_password(PASSWORD)
    local ok, name = pcall(application.save_results, application, data, {base .. "out1", base .. "out2"},
        "e2e-participant", "E2E", key, "T1")
    if ok then
        save_state = "saved"
        Log.info("saved " .. name)
    else
        save_state = "failed"
        Log.error("save failed: " .. tostring(name))
    end
    win:invalidate()
end

local function on_key_down(key, shift, ctrl, alt)
    if key == "Escape" then
        application:stop()
    elseif key == "Space" then
        start_ball()
    elseif key == "S" and ctrl and not shift and not alt then
        save()
    end
end

local function on_text(text)
    typed = typed .. text
    win:invalidate({left = 0, top = 120, width = W, height = 20})
end

function setup()
    application:create_window_size_border(W, H)
    win = application:get_window()
    win:set_draw_func(draw)
    win:set_mouse_move_handler(on_mouse_move)
    win:set_mouse_down_handler(on_mouse_down)
    win:set_key_down_handler(on_key_down)
    win:set_text_input_handler(on_text)
    win:set_close_handler(function()
        Log.info("close handler")
        application:stop()
    end)
    win:start_text_input()
    win:set_timer(40, on_timer)
end
