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

function setup()
    check_options()
    finish()
end
