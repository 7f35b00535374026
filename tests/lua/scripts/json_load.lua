-- JSON texts and files to tables: values, holes, nesting, and parse errors with their source.

-- Keys sorted, so that absent members and holes show in the text.
local function show(v)
    if type(v) ~= "table" then
        return type(v) == "string" and string.format("%q", v) or tostring(v)
    end
    local keys = {}
    for k in pairs(v) do
        keys[#keys + 1] = k
    end
    table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
    local parts = {}
    for _, k in ipairs(keys) do
        parts[#parts + 1] = tostring(k) .. "=" .. show(v[k])
    end
    return "{" .. table.concat(parts, ",") .. "}"
end

local function check_values()
    local cases = {
        {'[1, 2.5, "a", null, true]', '{1=1,2=2.5,3="a",5=true}'},
        {'{"a": null}', "{}"},
        {'{"a": {"b": [false, {}]}, "c": "x\\/y"}', '{a={b={1=false,2={}}},c="x/y"}'},
        {'{"k": 1, "k": 2}', "{k=2}"},
        {'["\\u00e9"]', '{1="\195\169"}'},
    }
    for _, case in ipairs(cases) do
        check_eq(show(application:load_json_from_string(case[1])), case[2], case[1])
    end
    local t = application:load_json_from_string('[1, 2.5, "a", null, true]')
    check_eq(t[4], nil, "a null element leaves a hole")
end

local function check_parse_errors()
    checkerr("<string>:1:2: '[' or '{' expected near '42'", function() application:load_json_from_string("42") end)
    checkerr("<string>:1:5: end of file expected near 'x'", function() application:load_json_from_string("[1] x") end)
    checkerr("<string>:2:1: end of file expected near '['",
        function() application:load_json_from_string("[]\n[]") end)
    local ok, message = pcall(function() return application:load_json_from_string("42") end)
    check(not ok, "a scalar at the top is refused")
    check(message:find("^[^:]*:%d+: <string>:1:") ~= nil, "position, then the source and line 1: " .. message)
end

local function check_files()
    application:set_file_data("levels/one.json", '{"name": "one", "grid": [[1, 0], [0, 1]]}')
    check_eq(show(application:load_json("levels/one.json")), '{grid={1={1=1,2=0},2={1=0,2=1}},name="one"}',
        "a file set by the script")
    checkerr("Could not open file levels/none.json", function() application:load_json("levels/none.json") end)
    application:set_file_data("levels/bad.json", '{"a": [1,\n  2,,]}')
    checkerr("levels/bad.json:2:5: unexpected token near ','", function() application:load_json("levels/bad.json") end)
    -- The archive's own init script is a file too, and not JSON.
    checkerr("Tavrel_Demo_main.lua:1:5: '[' or '{' expected near 'local'",
        function() application:load_json("Tavrel_Demo_main.lua") end)
    checkerr("bad argument #1 to 'load_json' (string expected, got no value)", function() application:load_json() end)
    checkerr("bad argument #1 to 'load_json_from_string' (Tavrel.Application expected, got string)",
        function() application.load_json_from_string("[]") end)
end

function setup()
    check_values()
    check_parse_errors()
    check_files()
    finish()
end
