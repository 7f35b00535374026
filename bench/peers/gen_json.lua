-- The JSON document of the comparison: a deterministic contest log of about 5 MB (objects,
-- arrays, integers, reals, booleans, strings with escapes and multi-byte UTF-8), written as
-- text without any JSON library, so that no side of the comparison parses its own output.
--
--   lua5.2 bench/peers/gen_json.lua [bytes] > document.json
--
-- The same arguments give the same bytes on every machine. No nulls: one side drops them while
-- decoding and the others keep a marker, which would make the sides encode different trees.

local target_bytes = tonumber(arg and arg[1]) or 5 * 1024 * 1024

-- Park-Miller: every product stays below 2^53, so doubles compute it exactly.
local seed = 20231
local function random(n)
    seed = seed * 16807 % 2147483647
    return seed % n
end

local WORDS = {
    "circle", "square", "round", "answer", "green", "Zürich", "東京", "naïve", "tab\\tstop",
    "quote \\\"this\\\"", "back\\\\slash", "line\\nbreak", "slash/path", "𝄞 clef", "€ 12",
    "participant", "submit", "timer", "hover", "label",
}

local function text(words)
    local parts = {}
    for i = 1, words do
        parts[i] = WORDS[random(#WORDS) + 1]
    end
    return '"' .. table.concat(parts, " ") .. '"'
end

local function real()
    -- Three decimals print the same way in every encoder.
    return string.format("%d.%03d", random(20000) - 10000, random(999) + 1)
end

local function integer_list(count)
    local items = {}
    for i = 1, count do
        items[i] = tostring(random(2000000000) - 1000000000)
    end
    return "[" .. table.concat(items, ",") .. "]"
end

local function record(id)
    local clicks = {}
    for i = 1, random(4) + 1 do
        clicks[i] = string.format('{"x":%d,"y":%d,"t":%s,"ok":%s}', random(1920), random(1080), real(),
            random(2) == 0 and "true" or "false")
    end
    return string.format(
        '{"id":%d,"name":%s,"score":%s,"ratio":%s,"active":%s,"tags":[%s,%s],' ..
        '"position":{"x":%d,"y":%d,"layer":%d},"history":%s,"clicks":[%s],"note":%s}',
        id, text(2), real(), real(), random(2) == 0 and "true" or "false", text(1), text(1),
        random(1920), random(1080), random(8), integer_list(random(12) + 4), table.concat(clicks, ","), text(6))
end

local parts = {'{"contest":"Tavrel comparison","version":3,"records":['}
local size = #parts[1]
local id = 0
while size < target_bytes do
    id = id + 1
    local item = (id > 1 and "," or "") .. record(id)
    parts[#parts + 1] = item
    size = size + #item
end
parts[#parts + 1] = '],"count":' .. id .. '}\n'
io.write(table.concat(parts))
