-- Idle functions: argument checks, order, the queue limit, failing functions, and functions
-- queued from a coroutine. Without a window the main loop runs the queue once and ends.
-- expect-log: [ERR] Idle callback limit exceeded
-- expect-log: [ERR] invoke_idle_callback error: boom
-- expect-log: [ERR] invoke_idle_callback error: (error object is a table value)
-- expect-log: [ERR] invoke_idle_callback error: [string "Tavrel_Demo_main.lua"]:

local order = {}

-- Functions that nothing but the idle queue holds; once run or refused they must be let go.
local released = setmetatable({}, {__mode = "k"})

local function watched(f)
    released[f] = true
    return f
end

local function record(tag)
    return watched(function()
        order[#order + 1] = tag
    end)
end

local function check_argument_errors()
    local f = function() end
    local two_args = "bad argument #1 to 'invoke_idle' (Two args expected: application and function)"
    checkerr(two_args, function() application:invoke_idle(f, 1) end)
    checkerr(two_args, function() application:invoke_idle(f, nil) end)
    checkerr("bad argument #1 to 'invoke_idle' (function expected, got number)",
        function() application:invoke_idle(1) end)
    checkerr("bad argument #1 to 'invoke_idle' (function expected, got no value)",
        function() application:invoke_idle() end)
end

-- Runs last: queued by the first function while the queue runs, it takes the ninth slot and
-- runs after the eight functions queued in setup().
local function last()
    order[#order + 1] = "queued-while-running"
    check_eq(table.concat(order, ","),
        "1,2-raises,3-raises-table,4-raises-position,5-coroutine,6,7,8-refused-one,queued-while-running",
        "idle order")
    collectgarbage()
    check_eq(next(released), nil, "the queue keeps no function that has run or was refused")
    finish()
end

function setup()
    check_argument_errors()
    check_eq(select("#", application:invoke_idle(function()
        order[#order + 1] = "1"
        application:invoke_idle(last)
    end)), 0, "invoke_idle returns nothing")
    application:invoke_idle(watched(function()
        order[#order + 1] = "2-raises"
        error("boom", 0)
    end))
    application:invoke_idle(function()
        order[#order + 1] = "3-raises-table"
        error({})
    end)
    application:invoke_idle(function()
        order[#order + 1] = "4-raises-position"
        error("with position")
    end)
    -- The coroutine is dead and collected before its function runs, on the main state.
    coroutine.wrap(function()
        application:invoke_idle(function()
            local _, is_main = coroutine.running()
            check(is_main, "queued from a coroutine, run on the main state")
            order[#order + 1] = "5-coroutine"
        end)
    end)()
    collectgarbage()
    application:invoke_idle(record("6"))
    application:invoke_idle(record("7"))
    application:invoke_idle(function()
        order[#order + 1] = "8-refused-one"
        -- The tenth function: refused silently for the script. It would run after finish(),
        -- so it fails the run through the exit code.
        local tenth = watched(function()
            Log.error("the refused idle function ran")
            os.exit(3)
        end)
        check_eq(select("#", application:invoke_idle(tenth)), 0, "a refusal returns nothing")
    end)
end
