// Tests of the conversion between JSON texts and Lua values, through the application object's
// methods in a Lua state of its own and through the C++ interface.
#include "platform/JsonLua.h"

#include "app/log.h"
#include "platform/Application.h"
#include "platform/ApplicationLua.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const luaL_Reg JSON_METHODS[] = {
    {"load_json", application_load_json},
    {"load_json_from_string", application_load_json_from_string},
    {"dump_as_json", application_dump_as_json},
    {"dump_as_json_pretty", application_dump_as_json_pretty},
    {"utf8_codepoint_byte_count", application_utf8_codepoint_byte_count},
    {nullptr, nullptr},
};

// `show(v)` writes a value canonically: table keys sorted, so that absent keys and holes show.
const char* const PRELUDE = R"(
local function key_text(k)
    if type(k) == "string" then return string.format("%q", k) end
    return "[" .. tostring(k) .. "]"
end
function show(v)
    if type(v) == "string" then return string.format("%q", v) end
    if type(v) == "number" then return string.format("%.17g", v) end
    if type(v) ~= "table" then return tostring(v) end
    local keys = {}
    for k in pairs(v) do keys[#keys + 1] = k end
    table.sort(keys, function(a, b) return key_text(a) < key_text(b) end)
    local parts = {}
    for _, k in ipairs(keys) do parts[#parts + 1] = key_text(k) .. "=" .. show(v[k]) end
    return "{" .. table.concat(parts, ",") .. "}"
end
function nested(depth)
    local t = {}
    for _ = 2, depth do t = {t} end
    return t
end
)";

struct run_result_t {
    bool ok;
    std::string text; // the chunk's string result, "nil" for nil, or the error message
};

class JsonLuaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        logger_initialize(LOG_INFO, nullptr);
    }

    void SetUp() override
    {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER), 0) << SDL_GetError();
        app = new Application(0, nullptr);
        L = luaL_newstate();
        luaL_openlibs(L);
        register_application_type(L);
        luaL_getmetatable(L, "Tavrel.Application");
        luaL_setfuncs(L, JSON_METHODS, 0);
        lua_pop(L, 1);
        wrap_application(L, app);
        lua_setglobal(L, "application");
        ASSERT_TRUE(run(PRELUDE).ok);
    }

    void TearDown() override
    {
        lua_close(L);
        delete app;
        SDL_Quit();
    }

    // Runs `code` as the chunk "test" and returns its result (a string or nil) or its error.
    run_result_t run(const std::string& code)
    {
        int top = lua_gettop(L);
        bool ok = luaL_loadbuffer(L, code.data(), code.size(), "test") == LUA_OK &&
                  lua_pcall(L, 0, 1, 0) == LUA_OK;
        std::string text = lua_isnil(L, -1) ? "nil" : lua_tostring(L, -1);
        lua_settop(L, top);
        return {ok, text};
    }

    // The error of `code`, without the position that Lua puts in front.
    std::string error_of(const std::string& code)
    {
        run_result_t result = run(code);
        EXPECT_FALSE(result.ok) << code << " gave " << result.text;
        const std::string prefix = "[string \"test\"]:1: ";
        if (result.text.compare(0, prefix.size(), prefix) != 0) {
            return "(no position) " + result.text;
        }
        return result.text.substr(prefix.size());
    }

    Application* app = nullptr;
    lua_State* L = nullptr;
};

// ---- Loading ------------------------------------------------------------------------------

TEST_F(JsonLuaTest, LoadsEveryKindOfValue)
{
    struct Case {
        const char* json;
        const char* shown;
    };
    const Case cases[] = {
        {R"([1, 2.5, "a", null, true])", R"({[1]=1,[2]=2.5,[3]="a",[5]=true})"},
        {R"({"a": null})", "{}"},
        {"[]", "{}"},
        {"{}", "{}"},
        {R"({"a": {"b": [false, {}, []]}, "c": "x\/y"})", R"({"a"={"b"={[1]=false,[2]={},[3]={}}},"c"="x/y"})"},
        {"[null, null, 3]", "{[3]=3}"},
        {R"({"k": 1, "k": 2})", R"({"k"=2})"},
        {"[-0.5e3, 1E2, 0]", "{[1]=-500,[2]=100,[3]=0}"},
        // Integers beyond 2^53 round to the nearest double.
        {"[9007199254740993, -9223372036854775808]", "{[1]=9007199254740992,[2]=-9.2233720368547758e+18}"},
        {R"(["\u00e9\ud83d\ude00", "tab\tnew\nline"])", R"({[1]="é😀",[2]="tab\9new\
line"})"},
        {" \n\t[1]\r\n ", "{[1]=1}"},
        {R"({"": 1, "1": 2})", R"({""=1,"1"=2})"},
    };
    for (const Case& c : cases) {
        std::string code = "return show(application:load_json_from_string([==[" + std::string(c.json) + "]==]))";
        run_result_t result = run(code);
        EXPECT_TRUE(result.ok) << c.json << ": " << result.text;
        EXPECT_EQ(result.text, c.shown) << c.json;
    }
}

TEST_F(JsonLuaTest, ParseErrorsNameSourceLineAndColumn)
{
    struct Case {
        const char* json;
        const char* message;
    };
    const Case cases[] = {
        {"42", "<string>:1:2: '[' or '{' expected near '42'"},
        {"", "<string>:1:0: '[' or '{' expected near end of file"},
        {"[1] x", "<string>:1:5: end of file expected near 'x'"},
        {"[1,\n 2,\n", "<string>:3:0: ']' expected near end of file"},
        {R"({"a": 1,})", "<string>:1:9: string or '}' expected near '}'"},
        {R"(["a\u0000b"])", "<string>:1:11: \\u0000 is not allowed without JSON_ALLOW_NUL near '\"a\\u0000b\"'"},
        {"[\"\xff\"]", "<string>:1:2: unable to decode byte 0xff near '\"'"},
    };
    for (const Case& c : cases) {
        std::string code = "return application:load_json_from_string([==[" + std::string(c.json) + "]==])";
        EXPECT_EQ(error_of(code), c.message) << c.json;
    }
}

TEST_F(JsonLuaTest, TextEndsAtItsFirstZeroByte)
{
    run_result_t result = run(R"(return show(application:load_json_from_string("[1]\0 trailing garbage")))");
    EXPECT_TRUE(result.ok) << result.text;
    EXPECT_EQ(result.text, "{[1]=1}");
}

TEST_F(JsonLuaTest, NestingUpToTheParserLimitLoads)
{
    const int limit = JSON_LUA_MAX_NESTING;
    std::string deepest = std::string(limit, '[') + std::string(limit, ']');
    std::string code = "local t = application:load_json_from_string('" + deepest + "')\n"
                       "local depth = 0\n"
                       "while t do depth = depth + 1; t = t[1] end\n"
                       "return tostring(depth)";
    run_result_t result = run(code);
    EXPECT_TRUE(result.ok) << result.text;
    EXPECT_EQ(result.text, std::to_string(limit));

    std::string too_deep = "[" + deepest + "]";
    EXPECT_EQ(error_of("return application:load_json_from_string('" + too_deep + "')"),
              "<string>:1:" + std::to_string(limit + 1) + ": maximum parsing depth reached near '['");
}

TEST_F(JsonLuaTest, LoadsFilesOfTheFileSystem)
{
    run_result_t result = run(R"(
        application:set_file_data("data/level.json", '{"name": "first", "grid": [[1, 0], [0, 1]]}')
        return show(application:load_json("data/level.json")))");
    EXPECT_TRUE(result.ok) << result.text;
    EXPECT_EQ(result.text, R"({"grid"={[1]={[1]=1,[2]=0},[2]={[1]=0,[2]=1}},"name"="first"})");

    EXPECT_EQ(error_of(R"(return application:load_json("data/none.json"))"), "Could not open file data/none.json");
    EXPECT_EQ(error_of(R"(application:set_file_data("bad.json", '{"a":\n  [1,, 2]}'); return application:load_json("bad.json"))"),
              "bad.json:2:6: unexpected token near ','");
    EXPECT_EQ(error_of(R"(application:set_file_data("empty.json", ""); return application:load_json("empty.json"))"),
              "empty.json:1:0: '[' or '{' expected near end of file");
}

TEST_F(JsonLuaTest, LoaderArgumentChecks)
{
    EXPECT_EQ(error_of("return application:load_json()"),
              "bad argument #1 to 'load_json' (string expected, got no value)");
    EXPECT_EQ(error_of("return application:load_json_from_string({})"),
              "bad argument #1 to 'load_json_from_string' (string expected, got table)");
    EXPECT_EQ(error_of("return application.load_json_from_string('[]')"),
              "bad argument #1 to 'load_json_from_string' (Tavrel.Application expected, got string)");
    // A number is converted, and a number is not a JSON container.
    EXPECT_EQ(error_of("return application:load_json_from_string(5)"),
              "<string>:1:1: '[' or '{' expected near '5'");
}

// ---- Dumping ------------------------------------------------------------------------------

TEST_F(JsonLuaTest, DumpsValuesCompactly)
{
    struct Case {
        const char* lua;
        const char* json;
    };
    const Case cases[] = {
        {"{}", "{}"},
        {"{1, 2, 3}", "[1,2,3]"},
        {"{a = 1}", R"({"a":1})"},
        {"{1.0, 0.5, -0.0, -7}", "[1,0.5,0,-7]"},
        {"{2^53, -2^63, 2^63, 1e300, 1/3}",
         "[9007199254740992,-9223372036854775808,9.2233720368547758e18,1.0000000000000001e300,0.33333333333333331]"},
        {"{true, false, {}, {{}}}", "[true,false,{},[{}]]"},
        {R"({"a/b", "q\"\\", "\1"})", R"(["a\/b","q\"\\","\u0001"])"},
        {R"({"é", "a\0b"})", R"(["é","a"])"},
        {"{x = {1, {y = 'z'}}}", R"({"x":[1,{"y":"z"}]})"},
        // Values JSON cannot hold are left out; the array's later elements move up.
        {"{1, 0/0, 3}", "[1,3]"},
        {"{math.huge, 2, -math.huge}", "[2]"},
        {R"({"\255", "ok"})", R"(["ok"])"},
        {R"({a = "\255"})", "{}"},
        {R"({["\255"] = 1})", "{}"},
        // The n-th number key met must be n after truncation.
        {"{[1.5] = 'a'}", R"(["a"])"},
        // A table met twice, but not inside itself, is written twice.
        {"(function() local s = {1} return {s, {s}} end)()", "[[1],[[1]]]"},
    };
    for (const Case& c : cases) {
        run_result_t result = run(std::string("return application:dump_as_json(") + c.lua + ")");
        EXPECT_TRUE(result.ok) << c.lua << ": " << result.text;
        EXPECT_EQ(result.text, c.json) << c.lua;
    }
}

TEST_F(JsonLuaTest, ValuesOtherThanTablesPrintNothing)
{
    for (const char* lua : {"5", "'x'", "nil", "true", "0/0"}) {
        for (const char* method : {"dump_as_json", "dump_as_json_pretty"}) {
            std::string code = std::string("return select('#', application:") + method + "(" + lua + ")) .. " +
                               "tostring(application:" + method + "(" + lua + "))";
            run_result_t result = run(code);
            EXPECT_TRUE(result.ok) << method << "(" << lua << "): " << result.text;
            EXPECT_EQ(result.text, "1nil") << method << "(" << lua << ")";
        }
    }
}

TEST_F(JsonLuaTest, DumpErrors)
{
    struct Case {
        std::string lua;
        std::string message;
    };
    const Case cases[] = {
        {"{1, x = 2}", "json_dump: String key 'x' in non-object table"},
        {"{[2] = 'b'}", "json_dump: Non-sequential array: got idx 2, expected 1"},
        {"{1, 2, [4] = 4}", "json_dump: Non-sequential array: got idx 4, expected 3"},
        {"{[-1] = 1}", "json_dump: Non-sequential array: got idx -1, expected 1"},
        {"{[2^70] = 1}", "json_dump: Non-sequential array: got idx 9223372036854775807, expected 1"},
        {"{[true] = 1}", "json_dump: Got boolean key, expected number or string"},
        {"{[{}] = 1}", "json_dump: Got table key, expected number or string"},
        {"{f = print}", "json_dump: Unexpected type function"},
        {"{coroutine.create(print)}", "json_dump: Unexpected type thread"},
        {"{application}", "json_dump: Unexpected type userdata"},
        {"print", "json_dump: Unexpected type function"},
        // Deep inside, after values already converted: those must all be released.
        {"{1, 'two', {3, {a = {}, b = {4, 5, print}}}}", "json_dump: Unexpected type function"},
        // The value is converted before its key is checked.
        {"{[2] = {f = print}}", "json_dump: Unexpected type function"},
        {"(function() local t = {1} t[2] = t return t end)()", "json_dump: Table contains itself"},
        {"(function() local a = {} a.b = {c = {a}} return a end)()", "json_dump: Table contains itself"},
        {"nested(" + std::to_string(JSON_LUA_MAX_NESTING + 1) + ")",
         "json_dump: Tables nested deeper than " + std::to_string(JSON_LUA_MAX_NESTING) + " levels"},
    };
    for (const Case& c : cases) {
        for (const char* method : {"dump_as_json", "dump_as_json_pretty"}) {
            EXPECT_EQ(error_of(std::string("return application:") + method + "(" + c.lua + ")"), c.message)
                << method << "(" << c.lua << ")";
        }
    }
    EXPECT_EQ(error_of("return application:dump_as_json()"),
              "bad argument #1 to 'dump_as_json' (value expected)");
    EXPECT_EQ(error_of("return application.dump_as_json_pretty({})"),
              "bad argument #1 to 'dump_as_json_pretty' (Tavrel.Application expected, got table)");
}

// A table with a string key and a number key raises the error of whichever key the traversal
// meets second; the number key is truncated in the message.
TEST_F(JsonLuaTest, MixedKeysRaiseByTraversalOrder)
{
    run_result_t result = run(R"(
        local t = {}
        t.name = 1
        t[2.75] = 2
        local first = next(t)
        local ok, message = pcall(application.dump_as_json, application, t)
        return tostring(ok) .. "|" .. type(first) .. "|" .. message)");
    EXPECT_TRUE(result.ok) << result.text;
    if (result.text.find("|string|") != std::string::npos) {
        EXPECT_NE(result.text.find("json_dump: Numeric key '2' in non-array table"), std::string::npos) << result.text;
    } else {
        EXPECT_NE(result.text.find("json_dump: Non-sequential array: got idx 2, expected 1"), std::string::npos)
            << result.text;
    }
    EXPECT_EQ(result.text.compare(0, 6, "false|"), 0) << result.text;
}

TEST_F(JsonLuaTest, DeepestAllowedNestingDumpsAndLoadsBack)
{
    std::string code = "local text = application:dump_as_json(nested(" + std::to_string(JSON_LUA_MAX_NESTING) +
                       "))\n"
                       "local t = application:load_json_from_string(text)\n"
                       "local depth = 0\n"
                       "while t do depth = depth + 1; t = t[1] end\n"
                       "return #text .. ' ' .. depth";
    run_result_t result = run(code);
    EXPECT_TRUE(result.ok) << result.text;
    const int limit = JSON_LUA_MAX_NESTING;
    EXPECT_EQ(result.text, std::to_string(2 * limit) + " " + std::to_string(limit));
}

TEST_F(JsonLuaTest, PrettyOutputIsIndentedWithSortedKeys)
{
    run_result_t result = run("return application:dump_as_json_pretty({b = 1, a = {2}})");
    EXPECT_TRUE(result.ok) << result.text;
    EXPECT_EQ(result.text, "{\n  \"a\": [\n    2\n  ],\n  \"b\": 1\n}");

    // Byte order: upper case before lower case before multi-byte characters.
    result = run(R"(return application:dump_as_json_pretty({["é"] = 3, a = "x/y", B = {}, [""] = {c = {}}}))");
    EXPECT_TRUE(result.ok) << result.text;
    EXPECT_EQ(result.text,
              "{\n  \"\": {\n    \"c\": {}\n  },\n  \"B\": {},\n  \"a\": \"x\\/y\",\n  \"é\": 3\n}");
}

TEST_F(JsonLuaTest, DumpedTablesLoadBackEqual)
{
    const char* tables[] = {
        "{name = 'Ann', scores = {10, 9.5, 0}, done = {}, flags = {true, false}}",
        "{{x = 1, y = -2}, {x = 3, y = 4, label = 'a/b \"c\"'}, {}}",
        "{deep = {deeper = {deepest = {'é', 'tab\\t', 1e-7}}}}",
    };
    for (const char* table : tables) {
        for (const char* method : {"dump_as_json", "dump_as_json_pretty"}) {
            std::string code = std::string("local t = ") + table + "\n" + "local text = application:" + method +
                               "(t)\n" + "local back = show(application:load_json_from_string(text))\n" +
                               "return back == show(t) and 'same' or back .. ' vs ' .. show(t)";
            run_result_t result = run(code);
            EXPECT_TRUE(result.ok) << table << ": " << result.text;
            EXPECT_EQ(result.text, "same") << method << " " << table;
        }
    }
}

// ---- The C++ interface --------------------------------------------------------------------

TEST_F(JsonLuaTest, DumpRecurTakesRelativeIndicesAndLeavesTheStack)
{
    ASSERT_TRUE(run("return 'x'").ok);
    lua_createtable(L, 0, 0);
    lua_pushnumber(L, 7);
    lua_rawseti(L, -2, 1);
    lua_pushboolean(L, 1); // something above the table
    int top = lua_gettop(L);

    json_t* value = json_lua_dump_recur(L, -2);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(lua_gettop(L), top);
    ASSERT_TRUE(json_is_array(value));
    ASSERT_EQ(json_array_size(value), 1u);
    EXPECT_EQ(json_integer_value(json_array_get(value, 0)), 7);
    json_decref(value);

    char* text = json_lua_dump_object_pretty(L, -2);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "[\n  7\n]");
    free(text);
    EXPECT_EQ(json_lua_dump_object(L, -1), nullptr); // true is not a container
    EXPECT_EQ(lua_gettop(L), top);
    lua_settop(L, 0);
}

int load_with_zero_byte(lua_State* L)
{
    const char with_zero[] = {'[', '1', ']', '\0', 'x'};
    return json_lua_load_as_table(L, VFS::FileView("zero.json", with_zero, sizeof(with_zero)));
}

TEST_F(JsonLuaTest, LoadAsTableFromAFileViewUsesItsWholeSize)
{
    // No terminating zero, and a zero byte after the value is trailing text.
    const char bytes[] = {'[', '1', ']', '\0', 'x'};
    VFS::FileView view("view.json", bytes, 3);
    EXPECT_EQ(json_lua_load_as_table(L, view), 1);
    ASSERT_TRUE(lua_istable(L, -1));
    lua_rawgeti(L, -1, 1);
    EXPECT_EQ(lua_tonumber(L, -1), 1);
    lua_settop(L, 0);

    lua_pushcfunction(L, load_with_zero_byte);
    ASSERT_NE(lua_pcall(L, 0, 1, 0), LUA_OK);
    EXPECT_STREQ(lua_tostring(L, -1), "zero.json:1:4: end of file expected near end of file");
    lua_settop(L, 0);
}

// ---- Agreement with the JSON library -----------------------------------------------------

// The script methods print into a text of their own; it must be the library's own print, byte
// for byte, also when it outgrows the first block many times over.
TEST_F(JsonLuaTest, PrintedTextsAreTheLibrarysOwn)
{
    ASSERT_TRUE(run(R"(
        local words = {"a/b", "q\"uote", "back\\slash", "tab\t", "é", "日本", "😀", "\1", "</script>"}
        big = {}
        for i = 1, 3000 do
            big[i] = {id = i, name = words[i % #words + 1] .. i, ratio = i / 7, big = i * 2^40,
                      tiny = i * 1e-9, neg = -i, flags = {i % 2 == 0, i % 3 == 0}, empty = {}, list = {},
                      nested = {deeper = {words[i % #words + 1], i + 0.5}}}
        end
        return nil)").ok);
    struct Case {
        const char* method;
        size_t flags;
    };
    const Case cases[] = {
        {"dump_as_json", JSON_COMPACT | JSON_ESCAPE_SLASH},
        {"dump_as_json_pretty", JSON_INDENT(2) | JSON_SORT_KEYS | JSON_ESCAPE_SLASH},
    };
    for (const Case& c : cases) {
        run_result_t result = run(std::string("return application:") + c.method + "(big)");
        ASSERT_TRUE(result.ok) << result.text;
        lua_getglobal(L, "big");
        json_t* tree = json_lua_dump_recur(L, -1);
        lua_pop(L, 1);
        char* expected = json_dumps(tree, c.flags);
        ASSERT_NE(expected, nullptr);
        EXPECT_GT(strlen(expected), 500000u);
        EXPECT_TRUE(result.text == expected) << c.method << ": the texts differ";
        free(expected);
        json_decref(tree);

        lua_getglobal(L, "big");
        char* text = c.flags & JSON_COMPACT ? json_lua_dump_object(L, -1) : json_lua_dump_object_pretty(L, -1);
        lua_pop(L, 1);
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(result.text == text) << c.method << ": the C++ interface differs";
        free(text);
    }
}

// Finalisers may run while a JSON call is under way and make JSON calls of their own, or fail:
// each call's values must stay apart, and the JSON library's allocator is given back every time.
TEST_F(JsonLuaTest, FinalisersMayUseJsonDuringAJsonCall)
{
    json_malloc_t malloc_before;
    json_free_t free_before;
    json_get_alloc_funcs(&malloc_before, &free_before);

    run_result_t result = run(R"(
        local inside, calls, wrong = false, 0, 0
        local function garbage(count, fail)
            for i = 1, count do
                setmetatable({}, {__gc = function()
                    if fail then error("finaliser failed") end
                    if not inside then return end
                    calls = calls + 1
                    local t = application:load_json_from_string('{"k": [1, 2, {"x": "y/z"}]}')
                    if application:dump_as_json(t) ~= '{"k":[1,2,{"x":"y\\/z"}]}' then wrong = wrong + 1 end
                    if pcall(application.dump_as_json, application, {print}) then wrong = wrong + 1 end
                end})
            end
        end
        collectgarbage("setpause", 50)
        local parts = {}
        for i = 1, 20000 do parts[i] = '{"id": ' .. i .. ', "name": "n' .. i .. '", "v": [1.5, true]}' end
        local text = "[" .. table.concat(parts, ",") .. "]"
        garbage(300)
        inside = true
        local loaded = application:load_json_from_string(text)
        inside = false
        for i = 1, #loaded do
            if loaded[i].name ~= "n" .. i or loaded[i].v[1] ~= 1.5 then wrong = wrong + 1 end
        end
        garbage(50, true)
        local ok, message = pcall(application.load_json_from_string, application, text)
        collectgarbage("setpause", 200)
        pcall(collectgarbage) -- no failing finaliser left for later
        return calls .. " " .. wrong .. " " .. #loaded .. " " .. loaded[20000].name .. " " .. tostring(ok) .. " " ..
            tostring(tostring(message):find("finaliser failed", 1, true) ~= nil))");
    ASSERT_TRUE(result.ok) << result.text;
    EXPECT_EQ(result.text.substr(result.text.find(' ')), " 0 20000 n20000 false true") << result.text;
    EXPECT_NE(result.text.compare(0, 2, "0 "), 0) << "no finaliser ran during the load: " << result.text;

    json_malloc_t malloc_after;
    json_free_t free_after;
    json_get_alloc_funcs(&malloc_after, &free_after);
    EXPECT_EQ(malloc_after, malloc_before);
    EXPECT_EQ(free_after, free_before);
    EXPECT_EQ(run(R"(return application:dump_as_json({1, "two"}))").text, R"([1,"two"])");
}

// ---- UTF-8 --------------------------------------------------------------------------------

TEST(Utf8CodepointByteCount, ByLeadByte)
{
    struct Case {
        unsigned char byte;
        int count;
    };
    const Case cases[] = {
        {0x00, 1}, {0x41, 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0}, {0xC0, 0}, {0xC1, 0}, {0xC2, 2},
        {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF4, 4}, {0xF5, 0}, {0xFF, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_codepoint_byte_count(static_cast<char>(c.byte)), c.count) << std::hex << int(c.byte);
    }
}

TEST_F(JsonLuaTest, ScriptFunctionTakesTheLowByteOfItsArgument)
{
    struct Case {
        const char* argument;
        const char* result;
    };
    const Case cases[] = {
        {"0x41", "1"},
        {"0xC3", "2"},
        {"0xE2", "3"},
        {"0xF0", "4"},
        {"0x141", "1"},
        {"0x1C3", "2"},
        {"2^40 + 0xE2", "3"},
        {"'65'", "1"},
    };
    for (const Case& c : cases) {
        run_result_t result = run(std::string("return tostring(application.utf8_codepoint_byte_count(") +
                                  c.argument + "))");
        EXPECT_TRUE(result.ok) << c.argument << ": " << result.text;
        EXPECT_EQ(result.text, c.result) << c.argument;
    }

    const Case errors[] = {
        {"0x80", "utf8_codepoint_byte_count: Invalid character 0x80"},
        {"0xff", "utf8_codepoint_byte_count: Invalid character 0xff"},
        {"0x1C0", "utf8_codepoint_byte_count: Invalid character 0x1c0"},
        {"-1", "utf8_codepoint_byte_count: Invalid character 0xffffffff"},
        {"2^32 + 0xF8", "utf8_codepoint_byte_count: Invalid character 0xf8"},
        {"", "bad argument #1 to 'utf8_codepoint_byte_count' (number expected, got no value)"},
        {"'x'", "bad argument #1 to 'utf8_codepoint_byte_count' (number expected, got string)"},
    };
    for (const Case& c : errors) {
        EXPECT_EQ(error_of(std::string("return application.utf8_codepoint_byte_count(") + c.argument + ")"),
                  c.result)
            << c.argument;
    }
    // With a colon the application object is the byte.
    EXPECT_EQ(error_of("return application:utf8_codepoint_byte_count(65)"),
              "calling 'utf8_codepoint_byte_count' on bad self (number expected, got userdata)");
}

} // namespace
