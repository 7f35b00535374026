// Runs every script of tests/lua/scripts through the real program, headless. A script passes
// when the program exits with 0 after the script logged "TEST PASSED", and every line that
// the script announces with "-- expect-log: <text>" appears in the log.
#include "lua/program_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using program_test::run_result_t;
using program_test::Sandbox;

const std::string SCRIPT_DIR = std::string(TAVREL_LUA_TEST_DIR) + "/scripts";

std::vector<std::string> script_names()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(SCRIPT_DIR)) {
        if (entry.path().extension() == ".lua") {
            names.push_back(entry.path().stem().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> expected_log_lines(const std::string& script)
{
    const std::string marker = "-- expect-log: ";
    std::vector<std::string> lines;
    std::istringstream in(script);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, marker.size(), marker) == 0) {
            lines.push_back(line.substr(marker.size()));
        }
    }
    return lines;
}

class Script : public ::testing::TestWithParam<std::string> {};

TEST_P(Script, Passes)
{
    std::string script = fs_test::read_file(SCRIPT_DIR + "/" + GetParam() + ".lua");
    std::string harness = fs_test::read_file(std::string(TAVREL_LUA_TEST_DIR) + "/harness.lua");

    Sandbox box;
    // The harness and the test become one chunk so that line numbers in messages stay stable
    // relative to the test: the harness is one line.
    std::string harness_line = harness;
    std::replace(harness_line.begin(), harness_line.end(), '\n', ' ');
    box.pack("data_demo.bin", {{"Tavrel_Demo_main.lua", harness_line + "\n" + script}});
    run_result_t run = box.run();

    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("[INF] lua: TEST PASSED"), std::string::npos) << run.output;
    for (const std::string& line : expected_log_lines(script)) {
        EXPECT_NE(run.output.find(line), std::string::npos) << "missing log line: " << line << "\n" << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Lua, Script, ::testing::ValuesIn(script_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Script);

} // namespace
