-- Paths and labels that would land somewhere else than the script meant: a zero byte ends a
-- path for the system, and control bytes in a results label would go into a file name.
-- expect-log: [ERR] Refusing a path that contains a zero byte
-- expect-log: [ERR] Results label holds the control byte 0x0a at position 3
-- expect-log: [ERR] Results label holds the control byte 0x1b at position 0
-- expect-log: [ERR] Results label holds the control byte 0x00 at position 1

local base = application:get_base_directory()
local key = application:key_from_password("results-key")

local function exists(path)
    local file = io.open(path, "rb")
    if file then
        file:close()
    end
    return file ~= nil
end

local function make_dir(name)
    local dir = base .. name
    check(os.execute("mkdir '" .. dir .. "'"), "mkdir " .. dir)
    return dir
end

-- "<dir>\0/../x" names "<dir>" for the system: nothing may be written into <dir>.
local function check_debug_and_vfs_files()
    local dir = make_dir("zero-files")
    local cut = dir .. "/out.txt"
    local path = cut .. "\0/../other.txt"
    checkerr("Could not open file " .. cut .. " for writing", function() application:save_debug_file(path, "x") end)
    application:set_file_data(path, "data")
    checkerr("Could not save file " .. cut, function() application:save_file(path) end)
    check_eq(exists(cut), false, "nothing written under the cut path")

    -- The same names without the zero byte are written.
    application:save_debug_file(cut, "debug")
    check_eq(exists(cut), true, "debug file without a zero byte")
end

local function list(dir)
    local names = {}
    local pipe = io.popen("ls -A '" .. dir .. "'")
    for name in pipe:lines() do
        names[#names + 1] = name
    end
    pipe:close()
    return table.concat(names, " ")
end

local function check_results_directories()
    local good = make_dir("zero-results-good")
    local target = make_dir("zero-results-target")
    local bad = target .. "\0/../elsewhere"
    -- The directory with a zero byte is left out; the other one gets its copy.
    local name = application:save_results("r", {bad, good}, "abc", "Ann", key, "K1")
    check_eq(name, "Result_2023_Ann352441c2.tvr", "saved in the usable directory")
    check_eq(list(good), name, "copy in the good directory")
    check_eq(list(target), "", "nothing in the directory before the zero byte")
    checkerr("Could not save results",
        function() application:save_results("r", {bad}, "abc", "Ann", key, "K1") end)
    check_eq(list(target), "", "still nothing there")
end

local function check_results_labels()
    local dir = make_dir("labels")
    for _, label in ipairs({"Ann\nLee", "\27[2J", "A\0B"}) do
        checkerr("Could not save results",
            function() application:save_results("r", {dir}, "abc", label, key, "K1") end)
    end
    check_eq(list(dir), "", "no file for a refused label")
    check_eq(application:save_results("r", {dir}, "abc", string.rep("x", 227), key, "K1"),
        "Result_2023_" .. string.rep("x", 227) .. "352441c2.tvr", "the longest label")
    checkerr("Could not save results",
        function() application:save_results("r", {dir}, "abc", string.rep("x", 228), key, "K1") end)
end

function setup()
    check_debug_and_vfs_files()
    check_results_directories()
    check_results_labels()
    finish()
end
