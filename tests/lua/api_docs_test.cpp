// The reference docs/lua-api.md against the program: every function a script can call on a
// type or module of the runtime is documented there, and everything documented exists.
//
// The program lists what it offers: the functions of the `Log` and `Cairo` modules and the
// function fields of every type's metatable in the Lua registry (named by its `_NAME` when it
// has one, as the Cairo objects do, else by its registry name, "Tavrel.Window"). Names that
// start with "__" are metamethods, called by Lua itself, and are left out on both sides; so is
// "FILE*", the file type of Lua's own io library.
//
// The reference marks whose methods follow with a line `<!-- methods: NAME -->`. Every table
// whose header starts with "method", "function" or "setter" documents, in its first column,
// the functions of the type marked last: each `code span` there names one function by the
// identifier in front of its "(" (`Log.info(text)` and `get_width()` both count).
#include "lua/program_runner.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using program_test::run_result_t;
using program_test::Sandbox;

using api_t = std::set<std::pair<std::string, std::string>>; // (type, function)

const char* const LISTING_SCRIPT = R"(
local function list(type_name, functions)
    for name, value in pairs(functions) do
        if type(value) == "function" and not name:find("^__") then
            Log.info("API|" .. type_name .. "|" .. name)
        end
    end
end

function setup()
    list("Log", Log)
    list("Cairo", Cairo)
    for key, metatable in pairs(debug.getregistry()) do
        if type(key) == "string" and key ~= "FILE*" and type(metatable) == "table"
                and rawget(metatable, "__index") == metatable then
            local name = rawget(metatable, "_NAME")
            list(type(name) == "string" and name or key, metatable)
        end
    end
    Log.info("API listed")
    application:stop()
end
)";

const std::string MARKER_START = "<!-- methods: ";
const std::string MARKER_END = " -->";
const std::string LISTED_PREFIX = "lua: API|";

api_t registered_api()
{
    Sandbox box;
    box.pack("data_demo.bin", {{"Tavrel_Demo_main.lua", LISTING_SCRIPT}});
    run_result_t run = box.run();
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("lua: API listed"), std::string::npos) << run.output;

    api_t api;
    std::istringstream in(run.output);
    std::string line;
    while (std::getline(in, line)) {
        size_t start = line.find(LISTED_PREFIX);
        if (start == std::string::npos) {
            continue;
        }
        std::string entry = line.substr(start + LISTED_PREFIX.size());
        size_t bar = entry.find('|');
        api.insert({entry.substr(0, bar), entry.substr(bar + 1)});
    }
    return api;
}

bool starts_with(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool is_method_table_header(const std::string& line)
{
    return starts_with(line, "| method |") || starts_with(line, "| function |") || starts_with(line, "| setter |");
}

// The first cell of a table row, up to the first "|" that is not escaped.
std::string first_cell(const std::string& row)
{
    for (size_t i = 1; i < row.size(); i++) {
        if (row[i] == '|' && row[i - 1] != '\\') {
            return row.substr(1, i - 1);
        }
    }
    return row.substr(1);
}

// The function each `code span` of `cell` names: the identifier in front of its "(".
std::vector<std::string> named_functions(const std::string& cell)
{
    std::vector<std::string> names;
    size_t open = cell.find('`');
    while (open != std::string::npos) {
        size_t close = cell.find('`', open + 1);
        if (close == std::string::npos) {
            break;
        }
        std::string span = cell.substr(open + 1, close - open - 1);
        std::string call = span.substr(0, span.find('('));
        size_t qualifier = call.find_last_of(".:");
        names.push_back(qualifier == std::string::npos ? call : call.substr(qualifier + 1));
        open = cell.find('`', close + 1);
    }
    return names;
}

api_t documented_api(const std::string& reference)
{
    api_t api;
    std::string type;
    bool in_method_table = false;
    std::istringstream in(reference);
    std::string line;
    while (std::getline(in, line)) {
        if (starts_with(line, MARKER_START)) {
            size_t end = line.find(MARKER_END, MARKER_START.size());
            type = line.substr(MARKER_START.size(), end - MARKER_START.size());
        } else if (is_method_table_header(line)) {
            in_method_table = true;
            EXPECT_FALSE(type.empty()) << "method table before any methods marker: " << line;
        } else if (!starts_with(line, "|")) {
            in_method_table = false;
        } else if (in_method_table && !starts_with(line, "|---")) {
            for (const std::string& name : named_functions(first_cell(line))) {
                api.insert({type, name});
            }
        }
    }
    return api;
}

std::string listed(const api_t& api)
{
    std::string text;
    for (const auto& entry : api) {
        text += "  " + entry.first + ": " + entry.second + "\n";
    }
    return text;
}

api_t missing_from(const api_t& all, const api_t& part)
{
    api_t missing;
    for (const auto& entry : all) {
        if (!part.count(entry)) {
            missing.insert(entry);
        }
    }
    return missing;
}

TEST(ApiDocs, ReferenceDocumentsExactlyWhatTheProgramRegisters)
{
    api_t registered = registered_api();
    api_t documented =
        documented_api(fs_test::read_file(std::string(TAVREL_LUA_TEST_DIR) + "/../../docs/lua-api.md"));
    ASSERT_FALSE(registered.empty());
    ASSERT_FALSE(documented.empty());

    api_t undocumented = missing_from(registered, documented);
    api_t unregistered = missing_from(documented, registered);
    EXPECT_TRUE(undocumented.empty()) << "registered but not in docs/lua-api.md:\n" << listed(undocumented);
    EXPECT_TRUE(unregistered.empty()) << "in docs/lua-api.md but not registered:\n" << listed(unregistered);
}

} // namespace
