-- Soak test support: seeded random streams, bookkeeping, deliberate errors and the log
-- protocol that lets the driver tell them from real ones.

Soak = {}

Soak.TAG = "SOAK-DELIBERATE"

-- ---- Random streams ---------------------------------------------------------------------------
-- Park and Miller's minimal standard generator: every product stays below 2^53, so doubles
-- compute it exactly and the stream is the same on every machine.

local Stream = {}
Stream.__index = Stream

function Soak.new_stream(seed)
    return setmetatable({state = seed % 2147483646 + 1}, Stream)
end

function Stream:next()
    self.state = (self.state * 16807) % 2147483647
    return self.state / 2147483647
end

function Stream:int(low, high)
    return low + math.floor(self:next() * (high - low + 1))
end

function Stream:chance(p)
    return self:next() < p
end

function Stream:pick(list)
    return list[self:int(1, #list)]
end

-- Picks a key of `weights` (name -> weight) in proportion to its weight; `order` fixes the
-- order of the names so that the pick does not depend on the table's traversal order.
function Stream:weighted(order, weights)
    local total = 0
    for _, name in ipairs(order) do
        total = total + weights[name]
    end
    local x = self:next() * total
    for _, name in ipairs(order) do
        x = x - weights[name]
        if x < 0 then
            return name
        end
    end
    return order[#order]
end

-- ---- Bookkeeping ------------------------------------------------------------------------------

Soak.counts = {}        -- activity or event name -> how often it happened
Soak.failures = 0

function Soak.count(name, n)
    Soak.counts[name] = (Soak.counts[name] or 0) + (n or 1)
end

-- A failed check is an error line without the tag: the driver fails the run on it.
function Soak.check(condition, message)
    if not condition then
        Soak.failures = Soak.failures + 1
        Log.error("SOAK CHECK FAILED: " .. message .. "\n" .. debug.traceback("", 2))
    end
    return condition
end

function Soak.check_eq(actual, expected, message)
    return Soak.check(actual == expected, string.format("%s: expected %s, got %s", message,
        tostring(expected), tostring(actual)))
end

-- Announces a warning or error line that the runtime is about to log because of what the task
-- does on purpose next.
function Soak.expect_log(text)
    Log.info("SOAK-EXPECT " .. text)
end

-- ---- Deliberate errors ------------------------------------------------------------------------
-- An activity arms a handler kind; the next call of such a handler raises a tagged error.

local armed = {}

function Soak.arm(kind)
    armed[kind] = true
end

function Soak.is_armed(kind)
    return armed[kind] == true
end

-- Raises the deliberate error of `kind` if it is armed.
function Soak.fail_if_armed(kind)
    if armed[kind] then
        armed[kind] = nil
        Soak.count("raised " .. kind)
        error(Soak.TAG .. " error in " .. kind)
    end
end

-- ---- Idle functions ---------------------------------------------------------------------------
-- The runtime keeps at most 9 idle functions in its queue, and a function queued while the
-- queue runs takes a further place: places are given back only when the whole run is over,
-- that is when its last function returns having queued nothing more.

Soak.IDLE_LIMIT = 9
Soak.idle_places = 0  -- places taken in the runtime's queue
local idle_waiting = 0 -- queued and not yet run

function Soak.idle_room()
    return Soak.IDLE_LIMIT - Soak.idle_places
end

function Soak.idle(f)
    Soak.idle_places = Soak.idle_places + 1
    idle_waiting = idle_waiting + 1
    application:invoke_idle(function()
        idle_waiting = idle_waiting - 1
        local ok, message = pcall(f)
        if idle_waiting == 0 then
            Soak.idle_places = 0
        end
        if not ok then
            error(message, 0) -- the runtime logs it as this idle function's error
        end
    end)
end

-- Fills the queue and queues `extra` functions more, which the runtime drops; each drop is
-- announced.
function Soak.overflow_idle_queue(extra)
    for _ = 1, Soak.idle_room() do
        Soak.idle(function() Soak.count("idle filler") end)
    end
    for _ = 1, extra do
        Soak.expect_log("Idle callback limit exceeded")
        application:invoke_idle(function() Soak.check(false, "a dropped idle function ran") end)
    end
end

-- ---- Tables -----------------------------------------------------------------------------------

function Soak.deep_equal(a, b)
    if type(a) ~= type(b) then
        return false
    end
    if type(a) ~= "table" then
        return a == b
    end
    for k, v in pairs(a) do
        if not Soak.deep_equal(v, b[k]) then
            return false
        end
    end
    for k in pairs(b) do
        if a[k] == nil then
            return false
        end
    end
    return true
end

function Soak.sorted_keys(t)
    local keys = {}
    for k in pairs(t) do
        keys[#keys + 1] = k
    end
    table.sort(keys)
    return keys
end
