-- Files: the virtual file system (have_file, set_file_data, save_file), debug files written
-- straight to disk, and data files next to the program.
-- expect-log: No such file to save: never/set.txt

local function read_file(path)
    local file = io.open(path, "rb")
    if not file then
        return nil
    end
    local content = file:read("*a")
    file:close()
    return content
end

-- A path below a regular file cannot be created.
local function blocked_path()
    local file = os.tmpname()
    return file, file .. "/below.txt"
end

local function check_have_file()
    check_eq(application:have_file("Tavrel_Demo_main.lua"), true, "the init script is in the VFS")
    check_eq(application:have_file("nothing.lua"), false, "a missing file")
    application:set_file_data("fresh.txt", "")
    check_eq(application:have_file("fresh.txt"), true, "an empty file set from the script")
    checkerr("bad argument #1 to 'have_file' (string expected, got no value)", function() application:have_file() end)
end

-- File names of the VFS are paths on disk, so a file set under a temporary path saves there.
local function check_set_and_save_round_trip()
    local path = os.tmpname()
    local cases = {"first content\0with a zero byte", "", "short"}
    for _, content in ipairs(cases) do
        check_eq(select("#", application:set_file_data(path, content)), 0, "set_file_data returns nothing")
        check_eq(select("#", application:save_file(path)), 0, "save_file returns nothing")
        check_eq(read_file(path), content, "saved content")
    end
    application:set_file_data(path, "with a pattern", "no-store-matches-this")
    application:save_file(path)
    check_eq(read_file(path), "with a pattern", "set_file_data with a pattern")
    os.remove(path)
end

local function check_set_and_save_errors()
    checkerr("bad argument #2 to 'set_file_data' (string expected, got number)",
        function() application:set_file_data("n.txt", 123) end)
    checkerr("bad argument #3 to 'set_file_data' (string expected, got nil)",
        function() application:set_file_data("n.txt", "data", nil) end)
    check_eq(application:have_file("n.txt"), false, "a refused call stores nothing")
    application:set_file_data(42, "numeric name")
    check_eq(application:have_file("42"), true, "a numeric name is converted")

    checkerr("Could not save file never/set.txt", function() application:save_file("never/set.txt") end)
    local file, below = blocked_path()
    application:set_file_data(below, "x")
    checkerr("Could not save file " .. below, function() application:save_file(below) end)
    os.remove(file)
end

local function check_debug_file()
    local path = os.tmpname()
    for _, content in ipairs({"debug\0data\n", "x"}) do
        check_eq(select("#", application:save_debug_file(path, content)), 0, "save_debug_file returns nothing")
        check_eq(read_file(path), content, "debug file content")
    end
    os.remove(path)

    -- Relative paths are taken against the working directory: the program's directory here.
    application:save_debug_file("debug-relative.txt", "relative")
    check_eq(read_file(application:get_base_directory() .. "debug-relative.txt"), "relative", "relative debug file")
    check_eq(application:is_data_file_available("debug-relative.txt"), true, "visible as a data file")

    checkerr("bad argument #2 to 'save_debug_file' (string expected, got number)",
        function() application:save_debug_file(path, 5) end)
    check_eq(read_file(path), nil, "a refused call writes nothing")
    local file, below = blocked_path()
    checkerr("Could not open file " .. below .. " for writing", function() application:save_debug_file(below, "x") end)
    os.remove(file)
end

local function check_data_files()
    local cases = {
        {"tavrel", true},
        {"data_demo.bin", true},
        {"data_base.bin", false},
        {"", true}, -- the base directory itself
    }
    for _, case in ipairs(cases) do
        check_eq(application:is_data_file_available(case[1]), case[2], "is_data_file_available " .. case[1])
    end
end

function setup()
    check_have_file()
    check_set_and_save_round_trip()
    check_set_and_save_errors()
    check_debug_file()
    check_data_files()
    finish()
end
