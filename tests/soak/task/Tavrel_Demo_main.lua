-- Soak test: a participant's session pressed into minutes. A scheduler driven by the window
-- timer runs one activity per tick, drawn from a seeded random stream, so the same seed gives
-- the same sequence of activities; only how many of them fit into the time depends on the
-- machine. scripts/soak packs this tree, runs it and judges the log and the memory.
--
-- Log protocol with the driver:
--   "SOAK-DELIBERATE"         in every error raised on purpose (the driver accepts those lines)
--   "SOAK-EXPECT <text>"      announces one runtime warning or error that the next action
--                             provokes on purpose; one later line containing <text> is accepted
--   "SOAK CHECKPOINT at <n> s" garbage collected, a quiet second follows: the driver reads
--                             the resident memory
--   "SOAK FINISHING"          the time is up, after a last checkpoint
--   "SOAK PASSED" / "SOAK FAILED"  the script's own verdict on its bookkeeping

application:load_script("soak/support.lua")
application:load_script("soak/activities.lua")

local config = application:load_json("soak_config.json")
local started_at
local finishing = false

-- ---- Scheduler ------------------------------------------------------------------------------

local function elapsed_seconds()
    return os.difftime(os.time(), started_at)
end

local function time_is_up()
    return elapsed_seconds() >= config.seconds
end

-- Memory checkpoints: every ten seconds the window takes its first size again, a full garbage
-- collection frees what only dropped objects hold (Lua does not see the size of the cairo
-- objects behind its userdata, so between its cycles their garbage piles up), and a quiet
-- second follows in which the driver reads the resident memory.
local CHECKPOINT_PERIOD = 10
local next_checkpoint = CHECKPOINT_PERIOD
local quiet = false

local function checkpoint()
    -- The same window size at every checkpoint: its frame buffers are the largest blocks.
    application:make_window_size_border_resizable(640, 480)
    collectgarbage("collect")
    collectgarbage("collect") -- the objects whose finalisers ran in the first one
    Log.info(string.format("SOAK CHECKPOINT at %d s: Lua heap %d kB", elapsed_seconds(), collectgarbage("count")))
end

local function quiet_checkpoint()
    checkpoint()
    quiet = true
    application:get_window():start_animation_timer(1000, nil, function() quiet = false end)
end

local function report_and_stop()
    local ok = Soak.final_checks()
    Log.info(Soak.summary())
    if ok then
        Log.info("SOAK PASSED")
    else
        Log.error("SOAK FAILED")
    end
    local window = application:get_window()
    window:set_close_handler(function() application:stop() end)
    window:request_close()
end

-- Ends every activity, lets the completions of the last animations arrive, then judges.
local function wind_down()
    Soak.kill_all_animations()
    Soak.pop_all_chains()
    -- Two passes later every completion has been called and every idle function has run.
    application:get_window():start_animation_timer(1, nil, function()
        application:get_window():start_animation_timer(1, nil, report_and_stop)
    end)
end

-- No new activity from here on. The driver takes its last memory sample in the quiet
-- seconds that follow, with the task's state as it was when the time was up.
local function finish()
    finishing = true
    Soak.finishing = true
    checkpoint()
    Log.info("SOAK FINISHING")
    local window = application:get_window()
    window:kill_timer()
    window:start_animation_timer(3000, nil, wind_down)
end

function Soak.scheduler_tick()
    if finishing or quiet then
        return
    end
    if time_is_up() then
        finish()
        return
    end
    if elapsed_seconds() >= next_checkpoint then
        next_checkpoint = next_checkpoint + CHECKPOINT_PERIOD
        quiet_checkpoint()
        return
    end
    Soak.run_one_activity()
end

function setup()
    started_at = os.time()
    Soak.start(config)
    Log.info(string.format("SOAK START seconds=%d seed=%d", config.seconds, config.seed))
end
