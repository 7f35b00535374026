-- Keys from passwords and encrypted archives chained behind the base archive, and popped again.
-- chained-archive: first.bin first-password first.lua=return"first" shared.lua=return"shared-from-first"
-- chained-archive: second.bin pw2 second.lua=return"second" shared.lua=return"shared-from-second"
-- chained-envelope: broken.bin first-password TAVRELnot-an-archive-at-all

local function content(name)
    return application:load_script_as_block(name)()
end

local function check_key_objects()
    local key = application:key_from_password("first-password")
    check_eq(getmetatable(key), debug.getregistry()["Tavrel.EncryptionKey"], "key type")
    check_eq(type(key), "userdata", "a key is a userdata")
    check(not rawequal(key, application:key_from_password("first-password")), "a new object per call")
    check_eq(type(application:key_from_password(12345)), "userdata", "a numeric password is converted")
    checkerr("bad argument #1 to 'key_from_password' (string expected, got no value)",
        function() application:key_from_password() end)
end

-- Files that are not encrypted archives are refused with false, and nothing is chained.
local function check_rejected_archives()
    local base = application:get_base_directory()
    local key = application:key_from_password("first-password")
    application:save_debug_file(base .. "seven.bin", "1234567")
    application:save_debug_file(base .. "sixteen.bin", "0123456789abcdef")
    local cases = {
        {"first.bin", application:key_from_password("wrong"), "a wrong key"},
        {"second.bin", key, "another archive's key"},
        {"seven.bin", key, "a length that is no multiple of 8"},
        {"sixteen.bin", key, "bytes that decrypt to no envelope"},
        {"data_demo.bin", key, "an unencrypted archive"},
        {"broken.bin", key, "a valid envelope around a broken archive"},
    }
    for _, case in ipairs(cases) do
        check_eq(application:try_chain_vfs_encrypted(case[1], case[2]), false, case[3])
    end
    check_eq(application:pop_vfs_chain(), false, "nothing was chained")

    checkerr("Could not read file missing.bin",
        function() application:try_chain_vfs_encrypted("missing.bin", key) end)
    checkerr("bad argument #2 to 'try_chain_vfs_encrypted' (Tavrel.EncryptionKey expected, got string)",
        function() application:try_chain_vfs_encrypted("first.bin", "first-password") end)
    checkerr("bad argument #2 to 'try_chain_vfs_encrypted' (Tavrel.EncryptionKey expected, got userdata)",
        function() application:try_chain_vfs_encrypted("first.bin", application) end)
end

local function check_chain_and_pop()
    check_eq(application:try_chain_vfs_encrypted("first.bin", application:key_from_password("first-password")),
        true, "the first archive chains")
    check_eq(content("first.lua"), "first", "a file of the first archive")
    check_eq(application:try_chain_vfs_encrypted("second.bin", application:key_from_password("pw2")),
        true, "the second archive chains")
    check_eq(content("second.lua"), "second", "a file of the second archive")
    check_eq(content("shared.lua"), "shared-from-first", "the archive chained first wins")
    check_eq(application:have_file("Tavrel_Demo_main.lua"), true, "the base archive stays in front")

    -- A new file lands in the last store and leaves with it.
    application:set_file_data("added.lua", "return 'added'")
    check_eq(application:pop_vfs_chain(), true, "pop the second archive")
    check_eq(application:have_file("second.lua"), false, "the second archive is gone")
    check_eq(application:have_file("added.lua"), false, "the added file left with it")
    check_eq(content("first.lua"), "first", "the first archive stays")
    check_eq(application:pop_vfs_chain(), true, "pop the first archive")
    check_eq(application:have_file("shared.lua"), false, "no chained archive is left")
    check_eq(application:pop_vfs_chain(), false, "the base archive is never popped")
    check_eq(application:have_file("Tavrel_Demo_main.lua"), true, "the base archive is still there")
end

function setup()
    check_key_objects()
    check_rejected_archives()
    check_chain_and_pop()
    finish()
end
