-- Animations seen from scripts: progress reports, the three completion reasons, each
-- completion exactly once, errors of tick and completion functions logged, kill_all_animations
-- and the end of the window.
-- expect-log: [ERR] animation tick_cb error: the tick fails
-- expect-log: [ERR] animation completion_cb error: the completion fails

local win
local ticks = {}        -- name -> progress values
local completions = {}  -- name -> reasons
local handles = {}

local function tick_recorder(name)
    ticks[name] = {}
    return function(progress) table.insert(ticks[name], progress) end
end

local function completion_recorder(name)
    completions[name] = {}
    return function(reason) table.insert(completions[name], reason) end
end

local function start(name, duration, with_ticks)
    handles[name] = win:start_animation_timer(duration, with_ticks and tick_recorder(name) or nil,
        completion_recorder(name))
end

local function after(ms, f)
    win:start_animation_timer(ms, nil, function() f() end)
end

local function check_completions(name, expected)
    check_eq(table.concat(completions[name], " "), expected, name .. ": completions")
end

-- Progress starts at 0, never falls, stays in [0, 1], and reaches 1 once, at the end, exactly
-- when the animation was not canceled.
local function check_progress(name, reaches_end)
    local values = ticks[name]
    check(#values >= 1, name .. ": at least one tick")
    check_eq(values[1], 0, name .. ": the first tick")
    local ones = 0
    for i, p in ipairs(values) do
        check(p >= 0 and p <= 1, name .. ": progress in [0, 1]")
        check(i == 1 or p >= values[i - 1], name .. ": progress never falls")
        if p == 1 then
            ones = ones + 1
        end
    end
    check_eq(ones, reaches_end and 1 or 0, name .. ": ticks of 1")
    check_eq(values[#values] == 1, reaches_end, name .. ": the last tick")
end

local function final_checks()
    check_completions("finished", "finished")
    check_progress("finished", true)
    check_completions("skipped", "skipped")
    check_progress("skipped", true)
    check_completions("canceled", "canceled")
    check_progress("canceled", false)
    check_completions("completion only", "finished")
    check_completions("failing", "finished")
    check_completions("killed 1", "canceled")
    check_completions("killed 2", "canceled")
    check_completions("window gone", "canceled")
    finish()
end

local function replace_window()
    start("window gone", 100000, false)
    application:create_window_size(100, 100)
    check_completions("window gone", "canceled")
    win = application:get_window()
    after(50, final_checks)
end

local function kill_all()
    start("killed 1", 100000, true)
    start("killed 2", 100000, false)
    win:kill_all_animations()
    check_completions("killed 1", "canceled")
    check_completions("killed 2", "canceled")
    check_eq(#ticks["killed 1"], 0, "killed 1: no ticks")
    application:invoke_idle(replace_window)
end

local function on_finished(reason)
    table.insert(completions["finished"], reason)
    win:skip_animation_timer(handles["skipped"])
    win:cancel_animation_timer(handles["canceled"])
    -- Handles of ended animations are ignored.
    win:skip_animation_timer(handles["finished"])
    win:cancel_animation_timer(handles["finished"])
    after(50, kill_all)
end

function setup()
    application:create_window_size(100, 100)
    win = application:get_window()
    completions["finished"] = {}
    handles["finished"] = win:start_animation_timer(100, tick_recorder("finished"), on_finished)
    start("skipped", 100000, true)
    start("canceled", 100000, true)
    handles["silent"] = win:start_animation_timer(500)
    start("completion only", 0, false)
    completions["failing"] = {}
    win:start_animation_timer(0, function() error("the tick fails", 0) end, function(reason)
        table.insert(completions["failing"], reason)
        error("the completion fails", 0)
    end)
end
