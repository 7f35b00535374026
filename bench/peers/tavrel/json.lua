-- The Tavrel side of the JSON comparison, run as `tavrel demo <document> <rounds>`: decodes the
-- document with load_json_from_string and encodes the table again with dump_as_json, `rounds`
-- times, and prints each step's processor time (os.clock) per round, as bench/peers/json.lua
-- does for lua-cjson and dkjson.

function setup()
    local args = application:get_args()
    local file = assert(io.open(args[2], "rb"))
    local text = file:read("*a")
    file:close()
    local rounds = tonumber(args[3]) or 3
    local decode, encode = {}, {}
    local encoded_bytes = 0
    for round = 1, rounds do
        collectgarbage()
        local t0 = os.clock()
        local value = application:load_json_from_string(text)
        local t1 = os.clock()
        local encoded = application:dump_as_json(value)
        local t2 = os.clock()
        decode[round], encode[round] = t1 - t0, t2 - t1
        encoded_bytes = #encoded
    end
    io.write(string.format("compare: decode=%s encode=%s input_bytes=%d output_bytes=%d\n",
        table.concat(decode, ","), table.concat(encode, ","), #text, encoded_bytes))
end
