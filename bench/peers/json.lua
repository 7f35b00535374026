-- The peers' side of the JSON comparison, run as `lua5.2 bench/peers/json.lua <library>
-- <document> <rounds>` with the library "cjson" (lua-cjson) or "dkjson": decodes the document
-- and encodes the table again, `rounds` times, and prints each step's processor time
-- (os.clock) per round, as bench/peers/tavrel/json.lua does for Tavrel.

local library_name, path, rounds = arg[1], arg[2], tonumber(arg[3]) or 3
local library = require(library_name)

local file = assert(io.open(path, "rb"))
local text = file:read("*a")
file:close()

local decode_text = library.decode
if library_name == "dkjson" then
    -- dkjson returns the position and an error message beside the value; keep the value.
    decode_text = function(s) return (library.decode(s)) end
end

local decode, encode = {}, {}
local encoded_bytes = 0
for round = 1, rounds do
    collectgarbage()
    local t0 = os.clock()
    local value = decode_text(text)
    local t1 = os.clock()
    local encoded = library.encode(value)
    local t2 = os.clock()
    decode[round], encode[round] = t1 - t0, t2 - t1
    encoded_bytes = #encoded
end
io.write(string.format("compare: decode=%s encode=%s input_bytes=%d output_bytes=%d\n",
    table.concat(decode, ","), table.concat(encode, ","), #text, encoded_bytes))
