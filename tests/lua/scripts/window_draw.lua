-- The draw handler: a Cairo context clipped to the invalidated areas, handler errors logged
-- while repaints go on, and the rounding and clamping of invalidation tables.
-- expect-log: [ERR] window_draw_callback error: the first repaint fails
-- expect-log: [ERR] window_draw_callback error: (error object is a table value)

local W, H = 320, 240
local win
local draws = 0
local last_clip = nil

-- Each case invalidates in one pass; the repaint of that pass shows what was marked. nil: no
-- repaint at all.
local CASES = {
    {"no argument", function() win:invalidate() end, {0, 0, W, H}},
    {"nil", function() win:invalidate(nil) end, {0, 0, W, H}},
    {"fractions widen the area", function() win:invalidate({left = 10.5, top = 0, width = 3.2, height = 1}) end, {10, 0, 14, 1}},
    {"empty table", function() win:invalidate({}) end, nil},
    {"numeric strings", function() win:invalidate({left = "20", top = "30", width = "5", height = "6"}) end, {20, 30, 25, 36}},
    {"other values count as 0", function() win:invalidate({left = "x", top = {}, width = 8, height = 9}) end, {0, 0, 8, 9}},
    {"huge sizes are clamped", function() win:invalidate({left = 0, top = 0, width = 1e300, height = 1 / 0}) end, {0, 0, W, H}},
    {"NaN is 0", function() win:invalidate({left = 0 / 0, top = 5, width = 10, height = 0 / 0}) end, nil},
    {"far outside", function() win:invalidate({left = 1e300, top = -1e300, width = 10, height = 1e300}) end, nil},
    {"partly outside", function() win:invalidate({left = W - 5, top = -5, width = 100, height = 15}) end, {W - 5, 0, W, 10}},
}

local function after(ms, f)
    win:start_animation_timer(ms, nil, function() f() end)
end

local function check_repaint(case, draws_before)
    local expected = case[3]
    if not expected then
        check_eq(draws, draws_before, case[1] .. ": no repaint")
        return
    end
    check_eq(draws, draws_before + 1, case[1] .. ": one repaint")
    check_eq(table.concat(last_clip or {}, " "), table.concat(expected, " "), case[1] .. ": repainted area")
end

local function run_case(i)
    if i > #CASES then
        finish()
        return
    end
    local draws_before = draws
    CASES[i][2]()
    -- The repaint follows at the end of this pass.
    after(20, function()
        check_repaint(CASES[i], draws_before)
        run_case(i + 1)
    end)
end

local function draw(cr)
    draws = draws + 1
    last_clip = {cr:clip_extents()}
    check_eq(type(cr), "userdata", "the context is a userdata")
    check_eq(getmetatable(cr)._NAME, "cairo context object", "the context is a Cairo context")
    cr:set_source_rgb(1, 0, 0)
    cr:rectangle(2, 2, 4, 4)
    check_eq(cr:in_fill(3, 3), true, "the context builds paths")
    cr:fill()
    if draws == 1 then
        error("the first repaint fails", 0)
    elseif draws == 2 then
        error({})
    end
end

function setup()
    application:create_window_size(W, H)
    win = application:get_window()
    win:set_draw_func(draw)
    after(20, function()
        check_eq(draws, 1, "the new window was painted once")
        check_eq(table.concat(last_clip, " "), table.concat({0, 0, W, H}, " "), "the first repaint covers all")
        run_case(1)
    end)
end
