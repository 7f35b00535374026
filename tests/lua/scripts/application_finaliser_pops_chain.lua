-- Finalisers that pop a chained archive while the runtime copies a file out of it: every
-- method that reads the file system must copy the file before a finaliser can free it.
-- chained-archive: pressure.bin pressure-pw seed.lua=return"seed"

local SIZE = 2 * 1024 * 1024
local SCRIPT = "return " .. string.format("%q", string.rep("x", SIZE))
local JSON = '["' .. string.rep("y", SIZE) .. '"]'

-- A chain of finalisers: each one leaves a new object to be finalised, and the n-th pops the
-- chained archive. With a full collection at every allocation, the n-th falls on the n-th
-- allocation that the runtime makes.
local remaining = 0
local function leave_finaliser()
    setmetatable({}, {__gc = function()
        if remaining <= 0 then
            return
        end
        remaining = remaining - 1
        if remaining == 0 then
            application:pop_vfs_chain()
        else
            leave_finaliser()
        end
    end})
end

local function chain_with(name, content)
    check_eq(application:try_chain_vfs_encrypted("pressure.bin", application:key_from_password("pressure-pw")),
        true, "the archive chains")
    application:set_file_data(name, content) -- lands in the chained archive
    check(application:have_file(name), "the file is in the chain")
end

local function pop_all()
    while application:pop_vfs_chain() do
    end
end

-- Each read either sees the whole file or reports it missing; it never reads freed memory.
local READS = {
    {"load_script_as_block", "big.lua", SCRIPT, function(name)
        return #application:load_script_as_block(name)()
    end},
    {"load_script", "big.lua", SCRIPT, function(name)
        application:load_script(name)
        return SIZE
    end},
    {"load_json", "big.json", JSON, function(name)
        return #application:load_json(name)[1]
    end},
}

local function check_reads_under_finalisers()
    collectgarbage("setpause", 0)
    collectgarbage("setstepmul", 1000000)
    for _, read in ipairs(READS) do
        local method, name, content, run = read[1], read[2], read[3], read[4]
        for n = 1, 6 do
            chain_with(name, content)
            remaining = n
            leave_finaliser()
            local ok, result = pcall(run, name)
            if ok then
                check_eq(result, SIZE, method .. " read the whole file, finaliser " .. n)
            else
                check(tostring(result):find("Could not open file " .. name, 1, true),
                    method .. " reports the popped file, finaliser " .. n .. ": " .. tostring(result))
            end
            remaining = 0
            pop_all()
        end
    end
    collectgarbage("setpause", 200)
    collectgarbage("setstepmul", 200)
end

function setup()
    check_reads_under_finalisers()
    finish()
end
