-- The application's window object: creation, rebinding on replacement, and the make methods.
-- expect-log: SDL_CreateWindow failed
-- expect-log: [WRN] Window size -5x-5 has a side below 1 pixel; the window is 1x1

local STALE = "calling 'get_width' on bad self (Invalid window reference)"

-- Every window object made here; a replaced one must not be kept alive by the application.
-- Weak values: a finalised object leaves them in the same collection, unlike weak keys.
local made = setmetatable({}, {__mode = "v"})

local function check_stale(object, what)
    checkerr(STALE, function() return object:get_width() end)
    check(not rawequal(object, application:get_window()), what .. ": the stale object is not current")
end

local function check_make_methods_without_window()
    local cases = {
        {"make_window_size_border", 300, 200},
        {"make_window_size_border_resizable", 300, 200},
        {"make_window_size", 300, 200},
        {"make_window_fullscreen"},
    }
    for _, case in ipairs(cases) do
        local method = application[case[1]]
        check_eq(method(application, case[2], case[3]), false, case[1] .. " without a window")
        check_eq(application:get_window(), nil, case[1] .. " made no window")
    end
end

local function check_creators()
    local creators = {
        {"create_window_size_border", 320, 240},
        {"create_window_size_border_resizable", 330, 250},
        {"create_window_size", 340, 260},
        {"create_window_fullscreen"},
    }
    local previous = nil
    for _, case in ipairs(creators) do
        local results = table.pack(application[case[1]](application, case[2], case[3]))
        check_eq(results.n, 0, case[1] .. " returns nothing")
        local window = application:get_window()
        made[#made + 1] = window
        check_eq(getmetatable(window), debug.getregistry()["Tavrel.Window"], case[1] .. " window type")
        check(rawequal(window, application:get_window()), case[1] .. ": the same object on every call")
        if case[2] then
            check_eq(window:get_width(), case[2], case[1] .. " width")
            check_eq(window:is_fullscreen(), false, case[1] .. " windowed")
        else
            check_eq(window:is_fullscreen(), true, case[1] .. " full screen")
        end
        if previous then
            check_stale(previous, case[1])
        end
        previous = window
    end
    return previous
end

-- The make methods keep the Window: same object, new size.
local function check_make_keeps_object()
    local window = application:get_window()
    check_eq(application:make_window_size(400, 300), true, "make_window_size with a window")
    check(rawequal(window, application:get_window()), "make keeps the window object")
    check_eq(window:get_width(), 400, "width after make")
    check_eq(window:get_height(), 300, "height after make")
    check_eq(application:make_window_size_border(410, 310), true, "make_window_size_border")
    check_eq(application:make_window_size_border_resizable(420, 320), true, "make_window_size_border_resizable")
    check_eq(application:make_window_fullscreen(), true, "make_window_fullscreen")
    check(rawequal(window, application:get_window()), "still the same object")
    check_eq(window:is_fullscreen(), true, "full screen after make")
end

-- A failed creation keeps the current window and its object.
local function check_failed_creation()
    local old = application:get_window()
    local results = table.pack(application:create_window_size(20000, 10))
    check_eq(results.n, 0, "a failed creation returns nothing")
    check(rawequal(application:get_window(), old), "the window object stays after a failed creation")
    check_eq(application:make_window_size(100, 100), true, "make after a failed creation")
    check_eq(old:get_width(), 100, "the kept window still works")
end

-- SDL makes a side below one pixel one pixel long; the log says so (see expect-log above).
local function check_degenerate_size()
    check_eq(application:make_window_size(-5, -5), true, "make with negative sides")
    check_eq(application:get_window():get_width(), 1, "the side became one pixel")
    application:make_window_size(100, 100)
end

-- Only the current window object is kept alive.
local function check_replaced_objects_released()
    collectgarbage()
    local current = application:get_window()
    for _, window in pairs(made) do
        check(rawequal(window, current), "replaced window objects are released")
    end
end

local function check_argument_errors()
    checkerr("bad argument #1 to 'create_window_size' (number expected, got no value)",
        function() application:create_window_size() end)
    checkerr("bad argument #2 to 'make_window_size' (number expected, got nil)",
        function() application:make_window_size(10, nil) end)
    checkerr("bad argument #1 to 'create_window_size' (Tavrel.Application expected, got table)",
        function() application.create_window_size({}, 10, 10) end)
end

-- Replacing the window from inside its own draw handler: the running Window must survive the
-- handler, while its object goes stale at once. The handler does not hold the object, so the
-- stale object can be collected while its handler still runs.
local function replace_from_draw_handler()
    application:create_window_size(200, 150)
    local replaced = false
    application:get_window():set_draw_func(function(cr)
        if replaced then
            return
        end
        replaced = true
        local old = application:get_window()
        application:create_window_size(180, 120)
        check_stale(old, "replaced in its draw handler")
        local watch = setmetatable({old}, {__mode = "v"})
        old = nil
        collectgarbage()
        check_eq(watch[1], nil, "the stale object is collected")
        -- The context of the retired window is still usable until the handler returns.
        cr:rectangle(0, 0, 10, 10)
        cr:fill()
        local second = application:get_window()
        check_eq(second:get_width(), 180, "the replacement is current at once")
        second:set_draw_func(function()
            application:invoke_idle(finish)
        end)
        second:invalidate()
    end)
    application:get_window():invalidate()
end

-- Destroying a window cancels its animations, and a completion function may replace the
-- window once more, from inside the outer replacement. The window created innermost is current
-- in the end, and its object stays valid along with its handlers.
local function replace_from_completion_during_replacement()
    application:create_window_size(160, 100)
    local inner = nil
    local reasons = {}
    application:get_window():start_animation_timer(100000, nil, function(reason)
        reasons[#reasons + 1] = reason
        application:create_window_size(150, 90)
        inner = application:get_window()
        inner:set_draw_func(function()
            application:invoke_idle(replace_from_draw_handler)
        end)
    end)
    application:create_window_size(170, 110)
    check_eq(table.concat(reasons, ","), "canceled", "the animation ended with its window")
    check(inner ~= nil and rawequal(application:get_window(), inner), "the innermost window object is current")
    check_eq(inner and inner:get_width(), 150, "the innermost window object is valid")
    collectgarbage()
    inner:invalidate()
end

function setup()
    check_eq(application:get_window(), nil, "no window before creation")
    check_make_methods_without_window()
    check_argument_errors()
    check_creators()
    check_make_keeps_object()
    check_failed_creation()
    check_degenerate_size()
    check_replaced_objects_released()
    replace_from_completion_during_replacement()
end
