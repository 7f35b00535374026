-- Loading scripts from the virtual file system: compiled but not run, run at once, missing
-- files, compile errors and errors raised by the chunk, text and precompiled chunks.

local function check_block_is_not_run()
    application:set_file_data("counter.lua", "loads = (loads or 0) + 1 return 'block result', select('#', ...)")
    local block = application:load_script_as_block("counter.lua")
    check_eq(type(block), "function", "load_script_as_block returns a function")
    check_eq(loads, nil, "the block has not run")
    local result, nargs = block("x", "y")
    check_eq(result, "block result", "the block's result")
    check_eq(nargs, 2, "the block takes arguments")
    check_eq(loads, 1, "the block ran once")
end

local function check_script_runs_at_once()
    application:set_file_data("counter.lua", "loads = (loads or 0) + 1 script_nargs = select('#', ...) return 1, 2")
    check_eq(select("#", application:load_script("counter.lua")), 0, "load_script returns nothing")
    check_eq(loads, 2, "load_script ran the chunk")
    check_eq(script_nargs, 0, "the chunk runs without arguments")
end

-- Method calls, so that argument errors name the method.
local loaders = {
    load_script = function(...) return application:load_script(...) end,
    load_script_as_block = function(...) return application:load_script_as_block(...) end,
}

local function check_errors()
    for method, load in pairs(loaders) do
        checkerr("Could not open file no/such.lua", load, "no/such.lua")
        checkerr("bad argument #1 to '" .. method .. "' (string expected, got no value)", load)

        -- The loader's own message, with the file's name as the chunk name and no caller position.
        application:set_file_data("syntax.lua", "x = = 1")
        local ok, message = pcall(load, "syntax.lua")
        check_eq(ok, false, method .. " of a syntax error fails")
        check_eq(message, [[[string "syntax.lua"]:1: unexpected symbol near '=']], method .. " compile error")
    end

    -- An error raised by the chunk reaches the caller of load_script, unchanged.
    application:set_file_data("raises.lua", "error({code = 7})")
    local ok, err = pcall(application.load_script, application, "raises.lua")
    check_eq(ok, false, "load_script of a raising chunk fails")
    check_eq(type(err) == "table" and err.code, 7, "the chunk's error value reaches the caller")
    check_eq(type(application:load_script_as_block("raises.lua")), "function",
        "load_script_as_block of a raising chunk succeeds")
end

local function check_precompiled_chunk()
    local binary = string.dump(function() return "from bytecode" end)
    application:set_file_data("compiled.luac", binary)
    check_eq(application:load_script_as_block("compiled.luac")(), "from bytecode", "a precompiled chunk loads")
end

-- The chunk may replace its own file while it runs; the compiled chunk is independent of it.
local function check_chunk_replacing_itself()
    application:set_file_data("self.lua", [[
        application:set_file_data("self.lua", "return 'second version'")
        replaced_itself = true
    ]])
    application:load_script("self.lua")
    check_eq(replaced_itself, true, "the first version ran")
    check_eq(application:load_script_as_block("self.lua")(), "second version", "the file was replaced")
end

function setup()
    check_block_is_not_run()
    check_script_runs_at_once()
    check_errors()
    check_precompiled_chunk()
    check_chunk_replacing_itself()
    finish()
end
