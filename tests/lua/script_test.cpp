// Runs every script of tests/lua/scripts through the real program, headless. A script passes
// when the program exits with 0 after the script logged "TEST PASSED", and every line that
// the script announces with "-- expect-log: <text>" appears in the log.
//
// A script may also declare, one per line:
//   -- chained-archive: <archive> <password> <file>=<content> ...
//       an encrypted archive packed into the program's directory before the run (contents
//       without white space);
//   -- chained-envelope: <archive> <password> <content>
//       an encrypted compressed envelope whose content is the given bytes, not an archive;
//   -- program-args: <word> ...
//       the command line the program is started with;
//   -- timeout: <seconds>
//       a shorter time limit for the run, so that a test of a freeze fails fast;
//   -- test-font: <file>
//       a font made for the tests (tests/fixtures/fonts), packed into the archive under its
//       own name;
//   -- test-fixture: <path>
//       a file of tests/fixtures, packed into the archive under its own name (the path's last
//       part).
#include "lua/program_runner.h"
#include "platform/Buffer.h"
#include "platform/Password.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using program_test::run_result_t;
using program_test::Sandbox;

const std::string SCRIPT_DIR = std::string(TAVREL_LUA_TEST_DIR) + "/scripts";

std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> result;
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        result.push_back(word);
    }
    return result;
}

struct chained_archive_t {
    std::string name;
    std::string password;
    std::map<std::string, std::string> files;
};

std::vector<chained_archive_t> chained_archives(const std::string& script)
{
    std::vector<chained_archive_t> archives;
    for (const std::string& line : program_test::marked_lines(script, "-- chained-archive: ")) {
        std::vector<std::string> parts = words(line);
        EXPECT_GE(parts.size(), 3u) << "malformed chained-archive line: " << line;
        if (parts.size() < 3) {
            continue;
        }
        chained_archive_t archive{parts[0], parts[1], {}};
        for (size_t i = 2; i < parts.size(); i++) {
            size_t equals = parts[i].find('=');
            EXPECT_NE(equals, std::string::npos) << "malformed file in: " << line;
            if (equals != std::string::npos) {
                archive.files[parts[i].substr(0, equals)] = parts[i].substr(equals + 1);
            }
        }
        archives.push_back(archive);
    }
    return archives;
}

// Writes what the packer writes, but around bytes that are no archive: every layer up to the
// archive itself checks out.
void write_encrypted_envelopes(const Sandbox& box, const std::string& script)
{
    for (const std::string& line : program_test::marked_lines(script, "-- chained-envelope: ")) {
        std::vector<std::string> parts = words(line);
        ASSERT_EQ(parts.size(), 3u) << "malformed chained-envelope line: " << line;
        EncryptionKey key;
        key_from_password(&key, parts[1].c_str());
        Buffer buffer;
        ASSERT_TRUE(buffer.set_data(parts[2].data(), parts[2].size()));
        ASSERT_TRUE(buffer.compress());
        ASSERT_TRUE(buffer.encrypt(key));
        ASSERT_TRUE(buffer.write_to_file(box.path(parts[0]).c_str()));
    }
}

std::vector<std::string> program_args(const std::string& script)
{
    std::vector<std::string> args;
    for (const std::string& line : program_test::marked_lines(script, "-- program-args: ")) {
        for (const std::string& word : words(line)) {
            args.push_back(word);
        }
    }
    return args;
}

int run_timeout_seconds(const std::string& script)
{
    const int DEFAULT_TIMEOUT_SECONDS = 30;
    std::vector<std::string> lines = program_test::marked_lines(script, "-- timeout: ");
    return lines.empty() ? DEFAULT_TIMEOUT_SECONDS : std::stoi(lines.back());
}

// Joined into one line, a comment would swallow the rest of the harness: comment lines go.
std::string harness_as_one_line(const std::string& harness)
{
    std::string joined;
    std::istringstream in(harness);
    std::string line;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start != std::string::npos && line.compare(start, 2, "--") != 0) {
            joined += line + " ";
        }
    }
    return joined;
}

// The base archive's files: the test, and the test fonts and fixtures it asks for.
std::map<std::string, std::string> base_files(const std::string& script)
{
    std::map<std::string, std::string> files;
    for (const std::string& line : program_test::marked_lines(script, "-- test-font: ")) {
        for (const std::string& name : words(line)) {
            files[name] = fs_test::read_file(std::string(TAVREL_TEST_FONT_DIR) + "/" + name);
        }
    }
    for (const std::string& line : program_test::marked_lines(script, "-- test-fixture: ")) {
        for (const std::string& path : words(line)) {
            std::string contents = fs_test::read_file(std::string(TAVREL_SOURCE_DIR) + "/tests/fixtures/" + path);
            EXPECT_FALSE(contents.empty()) << "no fixture " << path;
            files[std::filesystem::path(path).filename().string()] = contents;
        }
    }
    return files;
}

// The sanitizers' allocator keeps freed memory in quarantine, so resident memory says nothing
// about what a script keeps: scripts that measure it learn so from TAVREL_MEMORY_CHECK.
#ifdef TAVREL_SANITIZED_BUILD
const char* const SCRIPT_ENVIRONMENT = "SDL_VIDEODRIVER=dummy TAVREL_MEMORY_CHECK=0";
#else
const char* const SCRIPT_ENVIRONMENT = "SDL_VIDEODRIVER=dummy";
#endif

class Script : public ::testing::TestWithParam<std::string> {};

TEST_P(Script, Passes)
{
    std::string script = fs_test::read_file(SCRIPT_DIR + "/" + GetParam() + ".lua");
    std::string harness = fs_test::read_file(std::string(TAVREL_LUA_TEST_DIR) + "/harness.lua");

    Sandbox box;
    // The harness and the test become one chunk so that line numbers in messages stay stable
    // relative to the test: the harness is one line.
    std::string harness_line = harness_as_one_line(harness);
    std::map<std::string, std::string> files = base_files(script);
    files["Tavrel_Demo_main.lua"] = harness_line + "\n" + script;
    box.pack("data_demo.bin", files);
    for (const chained_archive_t& archive : chained_archives(script)) {
        box.pack(archive.name, archive.files, archive.password);
    }
    write_encrypted_envelopes(box, script);
    run_result_t run = box.run(program_args(script), SCRIPT_ENVIRONMENT, run_timeout_seconds(script));

    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("[INF] lua: TEST PASSED"), std::string::npos) << run.output;
    for (const std::string& line : program_test::marked_lines(script, "-- expect-log: ")) {
        EXPECT_NE(run.output.find(line), std::string::npos) << "missing log line: " << line << "\n" << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Lua, Script, ::testing::ValuesIn(program_test::lua_script_names(SCRIPT_DIR)),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Script);

} // namespace
