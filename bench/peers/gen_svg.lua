-- The SVG drawing of the comparison with librsvg's command-line renderer: a deterministic map
-- of 4000 regions (outlines of lines, quadratic and cubic curves with thin strokes, coloured
-- by inline attributes) in 40 translated groups over a gradient-filled sea, 2000 x 1500.
--
--   lua5.2 bench/peers/gen_svg.lua > map.svg

local REGIONS, GROUPS, STEPS = 4000, 40, 24

-- Park-Miller: every product stays below 2^53, so doubles compute it exactly.
local seed = 4711
local function between(low, high)
    seed = seed * 16807 % 2147483647
    return low + (high - low) * (seed % 1000000) / 1e6
end

local function number(value)
    return string.format("%.2f", value)
end

local function region(out)
    local cx, cy = between(20, 1930), between(20, 1430)
    local parts = {"M", number(cx + 15), ",", number(cy)}
    for step = 1, STEPS do
        local angle = 2 * math.pi * step / STEPS
        local radius = between(8, 16)
        local x, y = cx + radius * math.cos(angle), cy + radius * math.sin(angle)
        if step % 3 == 0 then
            parts[#parts + 1] = " L" .. number(x) .. "," .. number(y)
        elseif step % 3 == 1 then
            parts[#parts + 1] = " Q" .. number(x + between(-3, 3)) .. "," .. number(y + between(-3, 3)) .. " "
                .. number(x) .. "," .. number(y)
        else
            parts[#parts + 1] = " C" .. number(x - 2) .. "," .. number(y + 2) .. " " .. number(x + 2) .. ","
                .. number(y - 2) .. " " .. number(x) .. "," .. number(y)
        end
    end
    local colour = math.floor(between(0, 12))
    out[#out + 1] = string.format('<path d="%s Z" fill="#%02x%02x%02x" stroke="#333333" stroke-width="0.5"/>\n',
        table.concat(parts), 40 + 17 * colour, 200 - 9 * colour, 90 + 11 * colour)
end

local out = {
    '<?xml version="1.0" encoding="UTF-8"?>\n',
    '<svg xmlns="http://www.w3.org/2000/svg" width="2000" height="1500" viewBox="0 0 2000 1500">\n',
    '<defs><linearGradient id="sea" x1="0" y1="0" x2="0" y2="1">',
    '<stop offset="0" stop-color="#1b4f72"/><stop offset="1" stop-color="#5dade2"/></linearGradient></defs>\n',
    '<rect x="0" y="0" width="2000" height="1500" fill="url(#sea)"/>\n',
}
for group = 1, GROUPS do
    out[#out + 1] = string.format('<g transform="translate(%s,%s)">\n', number(between(-20, 20)),
        number(between(-20, 20)))
    for _ = 1, REGIONS / GROUPS do
        region(out)
    end
    out[#out + 1] = "</g>\n"
end
out[#out + 1] = "</svg>\n"
io.write(table.concat(out))
