-- application:get_time(): seconds since start from a clock that follows wall time, not the
-- processor time the program used, and that resolves far below a millisecond.

-- The clock across a wait in which this program uses next to no processor time: a child
-- process sleeps 200 ms.
local function check_wall_time()
    local clock0, cpu0 = application:get_time(), os.clock()
    os.execute("sleep 0.2")
    local clock1, cpu1 = application:get_time(), os.clock()
    check(clock1 - clock0 >= 0.2, string.format("advanced %.6f s across a 200 ms sleep", clock1 - clock0))
    check(clock1 - clock0 >= (cpu1 - cpu0) + 0.1,
        string.format("advanced %.6f s while the processor time advanced %.6f s", clock1 - clock0, cpu1 - cpu0))
end

-- Readings never go back, and two that differ lie well under a millisecond apart.
local function check_resolution()
    local previous = application:get_time()
    local smallest_step = math.huge
    local changes, readings = 0, 0
    while changes < 100 and readings < 10000000 do
        local now = application:get_time()
        readings = readings + 1
        if now < previous then
            check(false, string.format("went back from %.9f to %.9f", previous, now))
            return
        end
        if now > previous then
            changes = changes + 1
            smallest_step = math.min(smallest_step, now - previous)
        end
        previous = now
    end
    check_eq(changes, 100, "changes seen")
    check(smallest_step < 0.0001, string.format("smallest step %.9f s", smallest_step))
end

function setup()
    local start = application:get_time()
    check_eq(type(start), "number", "a number")
    check(start >= 0, "seconds since start are not negative")
    check_eq(select("#", application:get_time()), 1, "one result")
    checkerr("bad argument #1 to 'get_time' (Tavrel.Application expected, got number)",
        function() return application.get_time(5) end)
    checkerr("bad argument #1 to 'get_time' (Tavrel.Application expected, got no value)",
        function() return application.get_time() end)
    check_wall_time()
    check_resolution()
    finish()
end
