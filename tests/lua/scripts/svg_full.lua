-- SVG images read as their authors drew them: the options table of application:load_svg and
-- what the full reading draws, hides and reports that the default reading does not.

local DASHED = [[<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20">
  <path id="line" d="M0 10 H40" stroke="#ff0000" stroke-width="4" stroke-dasharray="10 10"/>
</svg>]]

local function check_options()
    application:set_file_data("dashed.svg", DASHED)
    check(application:load_svg("dashed.svg", "px", 96, {}) ~= nil, "empty options")
    check(application:load_svg("dashed.svg", "px", 96, {full = false}) ~= nil, "full = false")
    check(application:load_svg("dashed.svg", "px", 96, {full = true}) ~= nil, "full = true")
    check(application:load_svg("dashed.svg", "px", 96, nil) ~= nil, "nil options")
    local errors = {
        {{fill = true}, "bad argument #4 to 'load_svg' (unknown option 'fill')"},
        {{full = true, Full = true}, "bad argument #4 to 'load_svg' (unknown option 'Full')"},
        {{true}, "bad argument #4 to 'load_svg' (unknown option '1')"},
        {{full = 1}, "bad argument #4 to 'load_svg' (option 'full' should be a boolean, got number)"},
        {"full", "bad argument #4 to 'load_svg' (table expected, got string)"},
    }
    for _, case in ipairs(errors) do
        checkerr(case[2], function() application:load_svg("dashed.svg", "px", 96, case[1]) end)
    end
end

-- A hidden layer: not hit in the full reading, hit inside its outline by default; get_visible
-- says so in both.
local LAYERS = [[<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20">
  <g id="hidden" style="display:none"><rect id="a" width="20" height="20"/></g>
  <rect id="b" x="20" width="20" height="20"/>
</svg>]]

local function check_hidden_layers()
    application:set_file_data("layers.svg", LAYERS)
    for _, full in ipairs({true, false}) do
        local shapes = application:load_svg("layers.svg", "px", 96, {full = full}):create_shape_refs()
        check_eq(shapes[1]:get_visible(), false, "hidden shape")
        check_eq(shapes[2]:get_visible(), true, "shown shape")
        check_eq(shapes[1]:hit_test(10, 10), not full, "hidden shape hit, full = " .. tostring(full))
        check_eq(shapes[2]:hit_test(30, 10), true, "shown shape hit")
    end
end

-- Names from the drawing program: every element has an id of its own, the names the author
-- gave are inkscape:label, on layers, groups and shapes.
local NAMED = [[<svg xmlns="http://www.w3.org/2000/svg" xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape"
    width="40" height="20">
  <g id="layer1" inkscape:label="Map" inkscape:groupmode="layer">
    <g id="g12"><rect id="rect3" inkscape:label="Lake" width="5" height="5"/>
      <rect id="rect4" width="5" height="5"/></g>
    <g id="g13" inkscape:label="Pump"><path id="path5" d="M0 0 H5 V5 Z"/></g>
  </g>
  <a><rect id="rect6" width="5" height="5"/></a>
  <rect id="rect7" width="5" height="5"/>
</svg>]]

local function ancestry(shape)
    local parts = {}
    for _, group in ipairs(shape:ancestors()) do
        parts[#parts + 1] = tostring(group.id) .. "/" .. tostring(group.label)
    end
    return table.concat(parts, " ")
end

local function check_names()
    application:set_file_data("named.svg", NAMED)
    local expected = {
        {"rect3", "Lake", "layer1/Map g12/nil"},
        {"rect4", "Map", "layer1/Map g12/nil"},
        {"path5", "Pump", "layer1/Map g13/Pump"},
        {"rect6", nil, "nil/nil"},
        {"rect7", nil, ""},
    }
    for _, full in ipairs({false, true}) do
        local shapes = application:load_svg("named.svg", "px", 96, {full = full}):create_shape_refs()
        check_eq(#shapes, #expected, "shape count")
        for i, e in ipairs(expected) do
            check_eq(shapes[i]:id(), e[1], "id")
            check_eq(shapes[i]:label(), e[2], "label of " .. e[1])
            check_eq(ancestry(shapes[i]), e[3], "ancestors of " .. e[1])
        end
    end
end

function setup()
    check_options()
    check_names()
    check_hidden_layers()
    finish()
end
