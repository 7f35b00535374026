-- Saving results from a script: the record, the file names, numbered names on collision, the
-- directory list and its limit, and refusals.
-- expect-log: [ERR] Could not open any result files for writing
-- expect-log: [ERR] Invalid key name length

local base = application:get_base_directory()
local key = application:key_from_password("results-key")

local function read_file(path)
    local file = io.open(path, "rb")
    if not file then
        return nil
    end
    local content = file:read("*a")
    file:close()
    return content
end

-- Fresh directories below the program's directory (removed with it by the runner).
local function make_dirs(prefix, count)
    local dirs = {}
    for i = 1, count do
        dirs[i] = base .. prefix .. i
        check(os.execute("mkdir '" .. dirs[i] .. "'"), "mkdir " .. dirs[i])
    end
    return dirs
end

local function save(data, dirs, ident, label, key_name)
    return application:save_results(data, dirs, ident, label, key, key_name)
end

local function check_record_and_names()
    local dirs = make_dirs("record", 2)
    local name = save("", dirs, "abc", "Ann/Lee?", "K1")
    check_eq(name, "Result_2023_Ann_Lee_352441c2.tvr", "file name")
    local record = read_file(dirs[1] .. "/" .. name)
    check_eq(read_file(dirs[2] .. "/" .. name), record, "the same record in every directory")
    -- Empty data: a 12-byte envelope, 16 bytes once encrypted, 24 characters of Base64.
    local header, payload = (record or ""):match("^(.-);(.*)$")
    check_eq(header, "K12023abc", "record header")
    check_eq(payload and #payload, 24, "payload length")
    check(payload and payload:match("^[A-Za-z0-9+/]+==$") ~= nil, "payload is padded Base64")

    check_eq(save("more", dirs, "abc", "Ann/Lee?", "K1"), "Result_2023_Ann_Lee_352441c2-1.tvr",
        "a taken name gets a number")
    check(read_file(dirs[2] .. "/Result_2023_Ann_Lee_352441c2-1.tvr") ~= nil, "numbered copy in every directory")
    check_eq(read_file(dirs[1] .. "/" .. name), record, "the first file is kept")

    local id_name = save("data\0with zero", {dirs[1]}, "id;7", "", "K1")
    check(id_name:match("^Result_2023_%x%x%x%x%x%x%x%x%.tvr$") ~= nil, "empty label: " .. id_name)
    local id_record = read_file(dirs[1] .. "/" .. id_name) or ""
    check_eq(id_record:sub(1, 11), "K12023id_7;", "a ';' in the ident is written as '_'")
end

-- Directories given as numbers are relative to the working directory, the program's here.
local function check_directory_list()
    local dirs = make_dirs("limit", 10)
    check_eq(save("ten", dirs, "ten", "Ten", "T1"), "Result_2023_Ten1e39ca23.tvr", "ten directories")
    for i = 1, 10 do
        check(read_file(dirs[i] .. "/Result_2023_Ten1e39ca23.tvr") ~= nil, "copy in directory " .. i)
    end

    check(os.execute("mkdir '" .. base .. "123'"), "mkdir 123")
    local name = save("numbered dir", {123}, "n", "Num", "N1")
    check(read_file(base .. "123/" .. name) ~= nil, "a numeric directory is converted")

    -- Only the raw length counts: a __len metamethod is not asked.
    local long_looking = setmetatable({dirs[1]}, {__len = function() return 50 end})
    check(save("raw", long_looking, "raw", "Raw", "R1") ~= nil, "the raw length is used")

    local missing = base .. "missing-dir"
    local mixed = save("mixed", {missing, dirs[2]}, "mixed", "Mixed", "M1")
    check(read_file(dirs[2] .. "/" .. mixed) ~= nil, "written where it can be")
end

local function check_refusals()
    local dirs = make_dirs("refused", 1)
    local eleven = {}
    for i = 1, 11 do
        eleven[i] = dirs[1]
    end
    checkerr("Too much paths: got 11, expected at most 10", save, "x", eleven, "i", "L", "K1")
    checkerr("Could not save results", save, "x", {}, "i", "L", "K1")
    checkerr("Could not save results", save, "x", {base .. "missing-dir"}, "i", "L", "K1")
    for _, key_name in ipairs({"K", "KEY", ""}) do
        checkerr("Could not save results", save, "x", dirs, "i", "L", key_name)
    end
    checkerr("bad argument #2 to 'save_results' (directory 2 is not a string)",
        function() application:save_results("x", {dirs[1], {}}, "i", "L", key, "K1") end)
    checkerr("bad argument #2 to 'save_results' (table expected, got string)",
        function() application:save_results("x", dirs[1], "i", "L", key, "K1") end)
    checkerr("bad argument #5 to 'save_results' (Tavrel.EncryptionKey expected, got string)",
        function() application:save_results("x", dirs, "i", "L", "results-key", "K1") end)
    checkerr("bad argument #6 to 'save_results' (string expected, got no value)",
        function() application:save_results("x", dirs, "i", "L", key) end)
    local listing = io.popen("ls -A '" .. dirs[1] .. "'")
    check_eq(listing:read("*a"), "", "no refused call wrote a file")
    listing:close()
end

function setup()
    check_record_and_names()
    check_directory_list()
    check_refusals()
    finish()
end
