-- Tables to JSON texts: arrays and objects, values left out, key errors, cycles, and the
-- pretty form.

local function check_compact()
    local cases = {
        {{}, "{}"},
        {{1, 2, 3}, "[1,2,3]"},
        {{a = 1}, '{"a":1}'},
        {{1.0, 0.5}, "[1,0.5]"},
        {{1, 0 / 0, 3}, "[1,3]"},
        {{"a/b", {}, {true}}, '["a\\/b",{},[true]]'},
        {{x = "\255"}, "{}"},
    }
    for i, case in ipairs(cases) do
        check_eq(application:dump_as_json(case[1]), case[2], "compact case " .. i)
    end
    for _, value in ipairs({5, "x", true}) do
        check_eq(application:dump_as_json(value), nil, "a " .. type(value) .. " prints nothing")
        check_eq(application:dump_as_json_pretty(value), nil, "pretty: a " .. type(value) .. " prints nothing")
    end
    check_eq(select("#", application:dump_as_json(nil)), 1, "nil gives one nil")
end

local function check_errors()
    local cyclic = {1}
    cyclic[2] = cyclic
    local cases = {
        {{1, x = 2}, "json_dump: String key 'x' in non-object table"},
        {{[2] = "b"}, "json_dump: Non-sequential array: got idx 2, expected 1"},
        {{[true] = 1}, "json_dump: Got boolean key, expected number or string"},
        {{f = print}, "json_dump: Unexpected type function"},
        {{1, {2, {application}}}, "json_dump: Unexpected type userdata"},
        {cyclic, "json_dump: Table contains itself"},
    }
    for _, case in ipairs(cases) do
        checkerr(case[2], function() application:dump_as_json(case[1]) end)
        checkerr(case[2], function() application:dump_as_json_pretty(case[1]) end)
    end
    checkerr("bad argument #1 to 'dump_as_json' (value expected)", function() application:dump_as_json() end)

    local deep = {}
    for _ = 2, 2049 do
        deep = {deep}
    end
    checkerr("json_dump: Tables nested deeper than 2048 levels", function() application:dump_as_json(deep) end)
    check_eq(#application:dump_as_json(deep[1]), 2 * 2048, "2048 levels still dump")
end

local function check_pretty()
    check_eq(application:dump_as_json_pretty({b = 1, a = {2}}), '{\n  "a": [\n    2\n  ],\n  "b": 1\n}',
        "sorted and indented")
    local shared = {x = 1}
    local text = application:dump_as_json_pretty({p = shared, q = {shared}})
    check_eq(text, '{\n  "p": {\n    "x": 1\n  },\n  "q": [\n    {\n      "x": 1\n    }\n  ]\n}',
        "a table met twice is written twice")
end

local function check_round_trip()
    local t = {name = "Ann", scores = {10, 9.5, 0}, done = {}, nested = {{k = "v/w"}}}
    local back = application:load_json_from_string(application:dump_as_json(t))
    check_eq(back.name, "Ann", "name back")
    check_eq(back.scores[2], 9.5, "a real back")
    check_eq(#back.scores, 3, "array length back")
    check_eq(next(back.done), nil, "an empty table back")
    check_eq(back.nested[1].k, "v/w", "escaped slash back")
end

function setup()
    check_compact()
    check_errors()
    check_pretty()
    check_round_trip()
    finish()
end
