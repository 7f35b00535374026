-- The wheel handler is the one that nil removes: the function is then let go, as one that is
-- replaced is. (Wheel events themselves are driven end to end, under a real X server.)

-- Installs a handler that holds a value with a finaliser; returns the flag the finaliser sets.
local function install_watched(win)
    local state = {collected = false}
    local guard = setmetatable({}, {__gc = function() state.collected = true end})
    win:set_mouse_wheel_handler(function() return guard end)
    return state
end

local function collect()
    collectgarbage()
    collectgarbage()
end

function setup()
    application:create_window_size(64, 48)
    local win = application:get_window()

    local removed = install_watched(win)
    check_eq(select("#", win:set_mouse_wheel_handler(nil)), 0, "removing returns nothing")
    collect()
    check(removed.collected, "a removed handler is let go")

    local replaced = install_watched(win)
    win:set_mouse_wheel_handler(print)
    collect()
    check(replaced.collected, "a replaced handler is let go")

    win:set_mouse_wheel_handler(nil)
    win:set_mouse_wheel_handler(nil) -- removing twice is harmless
    local kept = install_watched(win)
    collect()
    check(not kept.collected, "an installed handler is kept")
    finish()
end
