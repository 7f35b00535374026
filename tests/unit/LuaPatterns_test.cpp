// The program's string.find, match, gmatch and gsub against Lua's own, call by call: the same
// results and the same errors for every feature of the patterns, for random patterns, and
// for the arguments around them; and a watchdog stop reaches a match that backtracks.
#include "platform/LuaPatterns.h"

#include "app/startup.h"
#include "platform/LuaSupport.h"
#include "platform/ScriptWatchdog.h"
#include "log_capture.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>

namespace {

// Runs `code` with the globals `lua_string` (Lua's own functions) and `ours` (the program's);
// returns the chunk's string result, or the error.
class LuaPatternsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Protected calls run under the watchdog, as the program's do.
        platform_guard_script_calls();
        L = luaL_newstate();
        luaL_openlibs(L);
        run("lua_string = {find = string.find, match = string.match, gmatch = string.gmatch, gsub = string.gsub}");
        lua_patterns_open(L);
        run("ours = {find = string.find, match = string.match, gmatch = string.gmatch, gsub = string.gsub}");
        // COMPARE defines the globals `same` and `report` that every test chunk calls, so it has
        // to run after both tables exist.
        run(COMPARE);
    }
    void TearDown() override { lua_close(L); }

    // Returns "error: " plus the message when the chunk fails to load or raises. Otherwise it
    // returns the value on top of the stack as text, or "" if that value is not a string. The
    // tests expect "" from report(), so an error in a chunk shows up as a failure too.
    std::string run(const char* code)
    {
        if (luaL_dostring(L, code) != LUA_OK) {
            std::string message = lua_tostring(L, -1);
            lua_pop(L, 1);
            return "error: " + message;
        }
        std::string result = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
        // Clears the stack so that each run starts empty. On the error path only the message was
        // pushed, so popping one value is enough.
        lua_settop(L, 0);
        return result;
    }

    // same(name, ...) calls both versions of string[name] with the arguments and records any
    // difference in `differences`; gmatch is run to its end.
    static constexpr const char* COMPARE = R"lua(
        differences = {}
        local function show(...)
            local parts = {}
            for i = 1, select('#', ...) do
                local v = select(i, ...)
                parts[#parts + 1] = type(v) == "string" and string.format("%q", v) or tostring(v)
            end
            return table.concat(parts, ", ")
        end
        -- Argument errors name the function as found among the globals: lua_string.gsub,
        -- ours.gsub. Only the rest of the message is compared.
        local function unnamed(text)
            return (lua_string.gsub(text, "to '[%w_.]+'", "to 'F'"))
        end
        local function outcome(lib, name, ...)
            if name == "gmatch" then
                local args = {...}
                return show(pcall(function()
                    local all = {}
                    for a, b, c in lib.gmatch(args[1], args[2]) do
                        all[#all + 1] = show(a, b, c)
                        if #all > 100 then break end
                    end
                    return table.concat(all, " | ")
                end))
            end
            return show(pcall(lib[name], ...))
        end
        function same(name, ...)
            local theirs, mine = unnamed(outcome(lua_string, name, ...)), unnamed(outcome(ours, name, ...))
            if theirs ~= mine then
                differences[#differences + 1] = name .. "(" .. show(...) .. "): Lua " .. theirs .. ", ours " .. mine
            end
        end
        function report()
            local text = table.concat(differences, "\n")
            differences = {}
            return text
        end
    )lua";

    lua_State* L = nullptr;
};

// Each subject is crossed with each pattern in six calls, including a start at 3 and at -4. With
// 16 subjects and 69 patterns that is 6624 comparisons. report() returns the differences joined by
// newlines, so "" means every outcome agreed.
TEST_F(LuaPatternsTest, EveryFeatureMatchesAsLuasOwn)
{
    EXPECT_EQ(run(R"lua(
        local subjects = {
            "", "hello world", "  padded  ", "key = value; other=2", "aaa", "abcabc", "x(a(b)c)y",
            "THE (quick) fox", "a.b-c+d*e?f[g]h^i$j%k", "123abc456", "\0a\0b", "line1\nline2\n",
            "f(a, b) + g(c)", "the the cat", "\t\r\n\v\f ", "ÄÖÜ bytes \200\255",
        }
        local patterns = {
            "", "o", "l+", "l*", "l-", "l?", "^h", "d$", "^$", ".", "%a+", "%A+", "%d+", "%D", "%l+", "%u+",
            "%s+", "%S+", "%w+", "%W+", "%x+", "%p+", "%c+", "%g+", "%z", "%%", "%.", "[abc]+", "[^abc]+",
            "[a-c]+", "[%a%d]+", "[%]]", "[]]", "[^]]+", "[a-]", "[-a]", "(%a+)", "(%a+)%s*=%s*(%w+)",
            "()a()", "(a)(b)(c)", "((a)(b))", "(%a)%1", "(t%a+) %1", "%b()", "%b((", "%f[%a]%a+", "%f[%A]",
            "%f[%w]%w+%f[%W]", "^(%s*)(.-)(%s*)$", "(.-)=(.*)", "a.-c", "a.*c", "[%w_]+", "%$", "a$b", "^",
            "$", "^a*$", "%s*$", "x*", "(a*(.)%w(%s*))", "[%z]", "\0", "%z+", "[\0-\31]+", "[\128-\255]+",
        }
        for _, s in ipairs(subjects) do
            for _, p in ipairs(patterns) do
                same("find", s, p)
                same("match", s, p)
                same("gmatch", s, p)
                same("gsub", s, p, "<%0>")
                same("find", s, p, 3)
                same("find", s, p, -4)
            end
        end
        return report()
    )lua"),
              "");
}

// Covers start positions beyond the subject in both directions, plain searches, non-string
// arguments, and each kind of replacement under counts of 2, 0 and -1. A replacement also goes
// under no count at all, and under the non-integer 1.5 and "x".
TEST_F(LuaPatternsTest, ArgumentsAndReplacementsMatchLuasOwn)
{
    EXPECT_EQ(run(R"lua(
        local s = "hello world from Lua"
        -- Start positions: negative, zero, past the end, huge; plain search; non-string values.
        for _, init in ipairs({1, 0, -1, -5, -100, 5, 20, 21, 22, 1000, 2^40, -2^40}) do
            same("find", s, "o", init)
            same("find", s, "o w", init, true)
            same("find", s, "(o)", init)
            same("match", s, "%a+", init)
        end
        same("find", s, "l.", 1, true)
        same("find", s, "", 30, true)
        same("find", s, "", 21)
        same("find", s, "", 22)
        same("find", s, "x.", 1, false)
        same("find", 12345, 3)
        same("find", "a+b", "+", 1, true)
        same("find", "a+b", "+")
        same("find", s, "wor", nil, 1)
        same("find", "a\0b", "\0")
        same("find", "a\0b", "b\0")
        same("find")
        same("find", s)
        same("find", {}, "a")
        same("find", s, "a", "x")
        same("match", s, nil)
        same("gmatch", s, nil)

        -- Replacements: string with captures and escapes, table, function, false and nil
        -- results, counts.
        local reps = {
            "%1", "[%0]", "%2-%1", "%%", "%", "%a", "x%", "%9", "", 42,
            {hello = "HI", world = false, from = 7}, function(a) return a:upper() end,
            function() return nil end, function() return false end, function() return {} end,
            function(a, b) return b end, true, nil,
        }
        local pats = {"(%a+)", "%a+", "(o)(r?)", "", "^%a+", "()"}
        for _, r in ipairs(reps) do
            for _, p in ipairs(pats) do
                same("gsub", s, p, r)
                same("gsub", s, p, r, 2)
                same("gsub", s, p, r, 0)
                same("gsub", s, p, r, -1)
            end
        end
        same("gsub", s, "(o)", "%1", 1.5)
        same("gsub", s, "o", "0", "x")
        same("gsub", "abc", "%w", "%1")
        same("gsub", "abc", "(%w)", "%2")
        return report()
    )lua"),
              "");
}

// Besides unbalanced brackets and bad escapes, the list builds patterns with 33 captures, 32
// position captures, 300 optional items and 199 nested groups. These aim at Lua's limits on
// captures and on pattern complexity. The full error text is compared, except for the function
// name in argument errors.
TEST_F(LuaPatternsTest, MalformedPatternsRaiseLuasErrors)
{
    EXPECT_EQ(run(R"lua(
        local bad = {
            "%", "[a", "[^", "[a%", "(", "(()", ")", "a)", "%b", "%ba", "%f", "%fa", "%1", "(a)%2",
            "(a%1)", "%0", string.rep("(a)", 33), string.rep("()", 32), string.rep("a?", 300),
            string.rep("(", 199) .. string.rep(")", 199),
        }
        for _, p in ipairs(bad) do
            same("find", "aaaaaaaaaaaaaaaa", p)
            same("match", "aaaaaaaaaaaaaaaa", p)
            same("gsub", "aaaaaaaaaaaaaaaa", p, "x")
            same("gmatch", "aaaaaaaaaaaaaaaa", p)
        end
        return report()
    )lua"),
              "");
}

// Patterns made of random pieces against random subjects: whatever the combination, the same
// outcome.
TEST_F(LuaPatternsTest, RandomPatternsMatchLuasOwn)
{
    // A fixed seed makes the 20000 generated cases the same on every run, so any difference that
    // report() prints can be reproduced. Pieces such as "(", ")", "%1" and "%" alone make many
    // patterns malformed, so error outcomes are compared as often as matches.
    EXPECT_EQ(run(R"lua(
        math.randomseed(20231102)
        local pieces = {
            "a", "b", ".", "%a", "%d", "%s", "[ab]", "[^a]", "[a-c]", "%%", "(", ")", "()", "%1",
            "*", "+", "-", "?", "^", "$", "%b()", "%f[%a]", "[%]a]", "x", " ", "%",
        }
        local letters = {"a", "b", "c", "1", " ", "(", ")", "x", "%", "\0"}
        for i = 1, 20000 do
            local p = {}
            for j = 1, math.random(1, 7) do
                p[j] = pieces[math.random(#pieces)]
            end
            local s = {}
            for j = 1, math.random(0, 12) do
                s[j] = letters[math.random(#letters)]
            end
            local pattern, subject = table.concat(p), table.concat(s)
            same("find", subject, pattern)
            same("match", subject, pattern, math.random(-3, 4))
            same("gsub", subject, pattern, "<%0>")
            same("gmatch", subject, pattern)
        end
        return report()
    )lua"),
              "");
}

// A match that would backtrack for ages stops with the watchdog's error; a long subject
// without backtracking still matches in full.
TEST_F(LuaPatternsTest, BacktrackingStopsWhenTheWatchdogSaysSo)
{
    script_watchdog_set_limits(200, 300);
    // Collects the log from here until take(), including each stop reported by the watchdog.
    LogCapture log;
    // No subject contains the final "b" or "x" these patterns need. So every way of splitting the
    // 3000 characters among the twelve or twenty repeated items is tried before failing, which
    // takes far longer than the limits allow.
    const char* const slow[] = {
        "string.find(('a'):rep(3000), ('a-'):rep(12) .. 'b')",
        "string.find(('a'):rep(3000), ('a*'):rep(12) .. 'b')",
        "string.match(('('):rep(100000), ('%b()'):rep(3) .. 'x')",
        "string.gsub(('a'):rep(3000), ('a?'):rep(20) .. 'b', '')",
        "for _ in string.gmatch(('a'):rep(3000), ('.-'):rep(12) .. 'b') do end",
    };
    for (const char* code : slow) {
        ASSERT_EQ(luaL_loadstring(L, code), LUA_OK);
        EXPECT_FALSE(lua_protected_call(L, 0, "test_callback")) << code;
    }
    std::string out = log.take();
    size_t stops = 0;
    // Searching again from at + 1 finds each occurrence, so one stop per snippet gives a count of
    // 5 for the five snippets.
    for (size_t at = out.find("script took longer than 0.2 s\n"); at != std::string::npos;
         at = out.find("script took longer than 0.2 s\n", at + 1)) {
        stops++;
    }
    EXPECT_EQ(stops, 5u) << out;
    // A plain search is linear: it ends by itself.
    EXPECT_EQ(run("return tostring(string.find(('a'):rep(1e7), ('a'):rep(1e5) .. 'b', 1, true))"), "nil");
    // Each 'a(b)' match is found without backtracking, so the 2-million-byte subject yields
    // 1000000 replacements within the limits. tostring of the count reaches run() as text.
    EXPECT_EQ(run("return tostring(select(2, string.gsub(('ab'):rep(1e6), 'a(b)', '%1')))"), "1000000");
    script_watchdog_set_limits(0, 0);
}

} // namespace
