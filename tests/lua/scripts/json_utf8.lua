-- application.utf8_codepoint_byte_count: sequence lengths by lead byte, walking a string.

local function check_counts()
    local cases = {{0x41, 1}, {0xC3, 2}, {0xE2, 3}, {0xF0, 4}, {0x141, 1}, {0x7F, 1}, {0xF4, 4}}
    for _, case in ipairs(cases) do
        check_eq(application.utf8_codepoint_byte_count(case[1]), case[2], string.format("byte 0x%x", case[1]))
    end
    for _, byte in ipairs({0x80, 0xc1, 0xf5, 0xff}) do
        checkerr(string.format("utf8_codepoint_byte_count: Invalid character 0x%x", byte),
            application.utf8_codepoint_byte_count, byte)
    end
    checkerr("utf8_codepoint_byte_count: Invalid character 0xffffffff", application.utf8_codepoint_byte_count, -1)
    checkerr("calling 'utf8_codepoint_byte_count' on bad self (number expected, got userdata)",
        function() application:utf8_codepoint_byte_count(65) end)
end

-- The use the function is made for: stepping through a text one character at a time.
local function check_walk()
    local text = "a\195\169\226\130\172\240\159\152\128z" -- a, e acute, euro sign, an emoji, z
    local lengths = {}
    local i = 1
    while i <= #text do
        local n = application.utf8_codepoint_byte_count(text:byte(i))
        lengths[#lengths + 1] = n
        i = i + n
    end
    check_eq(table.concat(lengths, ","), "1,2,3,4,1", "lengths along the text")
end

function setup()
    check_counts()
    check_walk()
    finish()
end
