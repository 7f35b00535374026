-- The environment and the desktop services as scripts see them, the object conventions, and
-- garbage-collector canaries.
-- program-args: --force-windowed two words
-- expect-log: [WRN] System cursor hand not available
-- expect-log: [WRN] Unrecognized scancode: NoSuchKey
-- expect-log: [WRN] Unexpected mouse button index: 31
-- expect-log: [WRN] Unexpected mouse button index: -1

local function check_environment()
    local args = application:get_args()
    check_eq(#args, 3, "argument count")
    check_eq(table.concat(args, "|"), "--force-windowed|two|words", "the arguments without the program")
    check(not rawequal(args, application:get_args()), "a new table per call")

    check(application:get_os_name():match("^Linux .*x86_64$") ~= nil, "platform name " .. application:get_os_name())
    local base = application:get_base_directory()
    check_eq(base:sub(-1), "/", "the base directory ends with a separator")
    local desktop = application:get_desktop_directory()
    check(desktop == nil or (type(desktop) == "string" and #desktop > 0), "desktop directory")
    check_eq(application:get_dpi_scale(), 1, "dpi scale")

    local width, height = application:get_screen_size()
    check(width > 0 and height > 0 and width % 1 == 0 and height % 1 == 0,
        string.format("screen size %s x %s", tostring(width), tostring(height)))
end

local function check_input_state()
    check_eq(application:get_key_state("A"), false, "key A is up")
    check_eq(application:get_key_state("left shift"), false, "names match without regard to case")
    check_eq(application:get_key_state("NoSuchKey"), false, "an unknown key")
    local buttons = {{1, false}, {0, false}, {31, false}, {-1, false}}
    for _, case in ipairs(buttons) do
        check_eq(application:get_mouse_button_state(case[1]), case[2], "mouse button " .. case[1])
    end
    checkerr("bad argument #1 to 'get_mouse_button_state' (number expected, got string)",
        function() application:get_mouse_button_state("left") end)
    checkerr("bad argument #1 to 'get_key_state' (string expected, got table)",
        function() application:get_key_state({}) end)
end

local function check_clipboard()
    for _, text in ipairs({"clip board ünïcode", "42", ""}) do
        application:set_clipboard_text(text)
        check_eq(application:get_clipboard_text(), text, "clipboard text")
        check_eq(application:has_clipboard_text(), text ~= "", "has_clipboard_text for '" .. text .. "'")
    end
    application:set_clipboard_text(7)
    check_eq(application:get_clipboard_text(), "7", "a number is converted")
    checkerr("bad argument #1 to 'set_clipboard_text' (string expected, got no value)",
        function() application:set_clipboard_text() end)
end

-- Without system cursors (SDL's dummy driver) valid names are still accepted.
local function check_cursors()
    local names = {"arrow", "ibeam", "wait", "crosshair", "waitarrow", "sizenwse", "sizenesw", "sizewe",
        "sizens", "sizeall", "no", "hand"}
    for _, name in ipairs(names) do
        check_eq(select("#", application:set_cursor(name)), 0, "set_cursor " .. name)
    end
    for _, name in ipairs({"Hand", "", "pointer"}) do
        checkerr("application:set_cursor(): Invalid name " .. name, function() application:set_cursor(name) end)
    end
    check_eq(select("#", application:reset_cursor()), 0, "reset_cursor")
end

local function check_conventions()
    local registry = debug.getregistry()
    for _, type_name in ipairs({"Tavrel.Application", "Tavrel.GC_Canary", "Tavrel.EncryptionKey"}) do
        local metatable = registry[type_name]
        check_eq(type(metatable), "table", type_name .. " is registered")
        check(metatable and rawequal(metatable.__index, metatable), type_name .. " looks up in itself")
    end
    check_eq(getmetatable(application), registry["Tavrel.Application"], "the application's type")

    local canary = application:create_gc_canary("first")
    local wrong_self = {
        {"get_os_name", function() application.get_os_name(canary) end},
        {"stop", function() application.stop(canary) end},
        {"get_window", function() application.get_window(canary) end},
        {"set_cursor", function() application.set_cursor(canary, "arrow") end},
    }
    for _, case in ipairs(wrong_self) do
        checkerr("bad argument #1 to '" .. case[1] .. "' (Tavrel.Application expected, got userdata)", case[2])
    end
    checkerr("bad argument #1 to 'get_os_name' (Tavrel.Application expected, got no value)",
        function() application.get_os_name() end)

    -- The application's finaliser destroys nothing.
    application:__gc()
    check_eq(application:get_dpi_scale(), 1, "usable after __gc")
end

local function check_canaries()
    local canary = application:create_gc_canary("collected")
    check_eq(getmetatable(canary), debug.getregistry()["Tavrel.GC_Canary"], "canary type")
    checkerr("bad argument #1 to 'create_gc_canary' (string expected, got no value)",
        function() application:create_gc_canary() end)

    local watch = setmetatable({canary}, {__mode = "v"})
    canary = nil
    collectgarbage()
    collectgarbage()
    check_eq(watch[1], nil, "a canary is collected")

    -- A second finalisation (called by hand first) finds no name and must not free twice.
    local twice = application:create_gc_canary("twice")
    getmetatable(twice).__gc(twice)
    getmetatable(twice).__gc(twice)
    twice = nil
    collectgarbage()
end

local function check_no_result_methods()
    check_eq(select("#", application:flush_event_stream()), 0, "flush_event_stream returns nothing")
end

function setup()
    check_environment()
    check_input_state()
    check_clipboard()
    check_cursors()
    check_conventions()
    check_canaries()
    check_no_result_methods()
    finish()
end
