// The program as a user runs it: options, archive choice, init script and exit codes.
#include "lua/program_runner.h"

#include "platform/Buffer.h"

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

namespace {

using program_test::run_result_t;
using program_test::Sandbox;

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A setup that opens no window: the program runs it, logs "setup ran" and then exits with 0, as in
// the "ok" case of StartupExit below.
const char* const QUIET_SETUP = "function setup() Log.info('setup ran') end\n";

// Any word that merely contains "--help" counts, so "x--helpx" and "--helpme" both print the usage
// text and exit with 0, even with an archive missing and a video driver that cannot start.
TEST(Startup, HelpAnywhereInAWordPrintsUsageBeforeAnythingStarts)
{
    Sandbox box;
    // No archive and no video driver: nothing may be started before the usage text.
    for (const char* word : {"--help", "x--helpx", "--helpme"}) {
        // "demo" comes first so that the help word is never the first argument.
        run_result_t run = box.run({"demo", word}, "SDL_VIDEODRIVER=none-such");
        EXPECT_EQ(run.exit_code, 0) << word;
        // The whole output is compared, so a single log line printed before the usage text fails
        // the test.
        EXPECT_EQ(run.output,
                  "Usage: ./tavrel [options]\n"
                  "Options:\n"
                  "  --force-windowed - always stay in windowed mode, if possible\n"
                  "  --force-fullscreen - always stay in fullscreen mode\n"
                  "  --log-to-file - (diagnostic) enable logging\n"
                  "  --disable-dpi-scaling - (diagnostic) disable DPI scaling on Windows\n"
                  "  --version - print the version and exit\n"
                  "  demo - (first argument only) run the demonstration contest, data_demo.bin\n"
                  "The contest is data_base.bin beside the program's real file, or data_demo.bin\n"
                  "when there is none. --force-windowed and --force-fullscreen are passed to the\n"
                  "contest's scripts, which open the window: a contest that honours them, as the\n"
                  "demonstration does, opens in a window or full screen and keeps that mode.\n"
                  "--disable-dpi-scaling changes nothing on Linux. --log-to-file also writes the\n"
                  "log to Lumik-2023.log beside the program.\n")
            << word;
    }
}

// The version in the project() line of the top-level CMakeLists.txt, read here on its own.
std::string project_version()
{
    // TAVREL_LUA_TEST_DIR is tests/lua, so two levels up is the top-level CMakeLists.txt.
    std::string cmake = fs_test::read_file(std::string(TAVREL_LUA_TEST_DIR) + "/../../CMakeLists.txt");
    const std::string marker = "project(tavrel VERSION ";
    size_t start = cmake.find(marker);
    if (start == std::string::npos) {
        // A sentinel that the test rejects with ASSERT_NE before comparing any output.
        return "(no project line)";
    }
    start += marker.size();
    // The version runs up to the next space: a line such as "project(tavrel VERSION 1.2.3
    // LANGUAGES CXX)" gives "1.2.3"; with no space after it, find returns npos and substr takes
    // the rest of the file.
    return cmake.substr(start, cmake.find(' ', start) - start);
}

TEST(Startup, VersionOfTheProgramAndEveryToolIsTheProjects)
{
    const std::string version = project_version();
    ASSERT_NE(version, "(no project line)");
    Sandbox box;
    // Printed before anything starts: no archive and no video driver are needed.
    run_result_t run = box.run({"--version"}, "SDL_VIDEODRIVER=none-such");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, "tavrel " + version + "\n");
    // Only the whole word asks for it; a word that holds --help asks for the usage text.
    EXPECT_TRUE(contains(box.run({"--version", "x--help"}).output, "Usage: ")) << "help wins";
    // Only the exact word asks for the version; "--versions" is neither that nor a help word and
    // ends with exit code 1.
    run_result_t longer = box.run({"--versions"}, "SDL_VIDEODRIVER=none-such");
    EXPECT_EQ(longer.exit_code, 1) << longer.output;

    for (const char* tool : {TAVREL_PACK_BINARY, TAVREL_RESULTS_BINARY, TAVREL_DEV_BINARY}) {
        // The tool's name is what follows the last '/', so each tool must print its own file name
        // followed by the project's version.
        std::string name = std::string(tool).substr(std::string(tool).rfind('/') + 1);
        run_result_t printed = program_test::run_command(program_test::shell_quote(tool) + " --version");
        EXPECT_EQ(printed.exit_code, 0) << tool;
        EXPECT_EQ(printed.output, name + " " + version + "\n");
    }
}

TEST(Startup, WordWithLogToFileAndHelpOnlyTurnsFileLoggingOn)
{
    Sandbox box;
    box.pack("data_demo.bin", {{"Tavrel_Demo_main.lua", QUIET_SETUP}});
    // The word both begins with --log-to-file and contains --help, yet the program must run the
    // script and write the log file instead of printing the usage text.
    run_result_t run = box.run({"--log-to-file--help"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "[INF] lua: setup ran\n")) << run.output;
    EXPECT_TRUE(contains(fs_test::read_file(box.path("Lumik-2023.log")), "[INF] lua: setup ran\n"));
}

TEST(Startup, LogFileHoldsOnlyTheLastRun)
{
    Sandbox box;
    box.pack("data_demo.bin", {{"Tavrel_Demo_main.lua", "function setup() Log.info('first run') end\n"}});
    ASSERT_EQ(box.run({"--log-to-file"}).exit_code, 0);
    // The second pack overwrites the archive (pack passes --force), so the second run logs a
    // different line from the first.
    box.pack("data_demo.bin", {{"Tavrel_Demo_main.lua", "function setup() Log.info('second run') end\n"}});
    ASSERT_EQ(box.run({"--log-to-file"}).exit_code, 0);
    std::string log = fs_test::read_file(box.path("Lumik-2023.log"));
    EXPECT_FALSE(contains(log, "first run")) << log;
    EXPECT_TRUE(contains(log, "[INF] lua: second run\n")) << log;
    // Besides the script's lines, the log file also carries the program's own startup lines.
    EXPECT_TRUE(contains(log, "[INF] Platform: Linux ")) << log;
}

TEST(Startup, NoLogFileWithoutTheOption)
{
    Sandbox box;
    box.pack("data_demo.bin", {{"Tavrel_Demo_main.lua", QUIET_SETUP}});
    ASSERT_EQ(box.run().exit_code, 0);
    // The log file must not exist at all; the comparison relies on read_file's answer for an
    // absent file.
    EXPECT_EQ(fs_test::read_file(box.path("Lumik-2023.log")), "(missing)");
}

TEST(Startup, ChoosesTheArchive)
{
    Sandbox box;
    box.pack("data_demo.bin", {{"Tavrel_Demo_main.lua", "function setup() Log.info('demo contest') end\n"}});
    // Without data_base.bin the demo archive is used, whatever the words say.
    EXPECT_TRUE(contains(box.run().output, "lua: demo contest"));

    // The full archive's init script is Tavrel_main.lua, not Tavrel_Demo_main.lua, so the line it
    // logs shows which archive was loaded.
    box.pack("data_base.bin", {{"Tavrel_main.lua", "function setup() Log.info('full contest') end\n"}});
    // Once data_base.bin exists, only an exact "demo" as the first word selects the demo archive;
    // "demo" in a later place, "--demo" and "demos" all fall back to the full one.
    struct {
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {{}, "lua: full contest"},
        {{"demo"}, "lua: demo contest"},
        {{"demo", "--force-windowed"}, "lua: demo contest"},
        {{"--force-windowed", "demo"}, "lua: full contest"},
        {{"--demo"}, "lua: full contest"},
        {{"demos"}, "lua: full contest"},
    };
    for (const auto& c : cases) {
        // Every case runs in the same sandbox, with both archives present.
        run_result_t run = box.run(c.args);
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_TRUE(contains(run.output, c.expected)) << c.expected << "\n" << run.output;
    }
}

// The archive is looked up beside the program's real file: a symbolic link elsewhere resolves
// to it, while a hard link is a file of its own and looks beside itself.
TEST(Startup, ArchiveLiesBesideTheRealProgramFile)
{
    Sandbox box;
    box.pack("data_demo.bin", {{"Tavrel_Demo_main.lua", QUIET_SETUP}});
    fs_test::TempDir elsewhere;
    std::string link_path = elsewhere / "linked-tavrel";
    // A symbolic link placed in another directory must still find data_demo.bin beside the file it
    // points to.
    ASSERT_EQ(symlink(box.program().c_str(), link_path.c_str()), 0);
    run_result_t linked = program_test::run_command("cd " + program_test::shell_quote(elsewhere.path()) +
                                                    " && SDL_VIDEODRIVER=dummy ./linked-tavrel");
    EXPECT_EQ(linked.exit_code, 0) << linked.output;
    EXPECT_TRUE(contains(linked.output, "lua: setup ran")) << linked.output;

    std::string hard_path = elsewhere / "hard-tavrel";
    ASSERT_EQ(link(box.program().c_str(), hard_path.c_str()), 0);
    // The working directory is the sandbox, which holds the archive, so exit code 2 shows that the
    // lookup goes beside the hard link's own directory and not the working directory.
    run_result_t hard = program_test::run_command("cd " + program_test::shell_quote(box.dir()) +
                                                  " && SDL_VIDEODRIVER=dummy " + program_test::shell_quote(hard_path));
    EXPECT_EQ(hard.exit_code, 2) << hard.output;
    EXPECT_TRUE(contains(hard.output, "Could not read file data_demo.bin")) << hard.output;
}

TEST(Startup, GlobalsAreSetBeforeTheInitScriptRuns)
{
    Sandbox box;
    // The asserts run at the chunk's top level, before setup() is called; a failing one would end
    // the run with code 6, as in the run_error case.
    box.pack("data_demo.bin", {{"Tavrel_Demo_main.lua",
                                "assert(TAVREL_YEAR == 2023 and type(TAVREL_YEAR) == 'number')\n"
                                "assert(TAVREL_YEAR_STR == '2023')\n"
                                "assert(Cairo._NAME == 'cairo' and type(Log.info) == 'function')\n"
                                "assert(string and table and io and os and coroutine and debug and bit32)\n"
                                "function setup() Log.info('globals ok') end\n"}});
    run_result_t run = box.run();
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "lua: globals ok")) << run.output;
}

// The name chooses what prepare writes and also names the test instance; expected_line only has to
// occur somewhere in the output.
struct exit_case_t {
    const char* name;
    int exit_code;
    const char* expected_line;
};

class StartupExit : public ::testing::TestWithParam<exit_case_t> {};

// Writes the archive each case needs into `box`.
void prepare(const std::string& name, const Sandbox& box)
{
    // An empty sandbox: the program finds no archive at all.
    if (name == "no_archive") {
        return;
    }
    if (name == "not_an_envelope") {
        // Plain text fails at decompression, one step before the archive itself is read.
        box.write("data_demo.bin", "this is no compressed envelope");
        return;
    }
    if (name == "not_an_archive") {
        Buffer junk;
        // The length is passed explicitly because the literal holds zero bytes, which would end it
        // as a C string; the envelope is valid, but what it holds is not an archive.
        ASSERT_TRUE(junk.set_data("\x05\0\0\0junk", 8));
        ASSERT_TRUE(junk.compress());
        ASSERT_TRUE(junk.write_to_file(box.path("data_demo.bin").c_str()));
        return;
    }
    // Names missing from this map, such as no_init_script, get an archive without
    // Tavrel_Demo_main.lua.
    static const std::map<std::string, std::string> scripts = {
        {"ok", "function setup() end\n"},
        {"missing_setup", "x = 1\n"},
        {"compile_error", "function setup( end\n"},
        {"run_error", "error('boom')\n"},
        {"setup_error", "function setup() error('setup boom') end\n"},
        {"setup_not_function", "setup = 42\n"},
        {"table_error", "function setup() error({}) end\n"},
    };
    auto script = scripts.find(name);
    if (script != scripts.end()) {
        box.pack("data_demo.bin", {{"Tavrel_Demo_main.lua", script->second}});
    } else {
        box.pack("data_demo.bin", {{"other.lua", "x = 1\n"}});
    }
}

TEST_P(StartupExit, ExitCodeAndLogLine)
{
    const exit_case_t& c = GetParam();
    Sandbox box;
    prepare(c.name, box);
    // An ASSERT inside prepare only returns from prepare, so this check stops the test instead of
    // running the program on a half-made sandbox.
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    run_result_t run = box.run();
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
    EXPECT_TRUE(contains(run.output, c.expected_line)) << c.expected_line << "\n" << run.output;
}

// Exit codes rise with how far startup gets, from 2 (no archive) to 5 (no init script); every
// failure of the script itself shares code 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupExit,
    ::testing::Values(
        exit_case_t{"ok", 0, "[INF] Attempt to enter main loop without a window, exiting\n"},
        exit_case_t{"no_archive", 2, "[ERR] Could not read file data_demo.bin\n"},
        exit_case_t{"not_an_envelope", 3, "[ERR] Could not decompress base VFS\n"},
        exit_case_t{"not_an_archive", 4, "[ERR] Could not load base VFS\n"},
        exit_case_t{"no_init_script", 5, "[ERR] Could not open init script\n"},
        exit_case_t{"compile_error", 6, "[ERR] Could not load script Tavrel_Demo_main.lua: [string \"Tavrel_Demo_main.lua\"]:1:"},
        exit_case_t{"run_error", 6,
                    "[ERR] Could not run script Tavrel_Demo_main.lua: [string \"Tavrel_Demo_main.lua\"]:1: boom\n"},
        exit_case_t{"missing_setup", 6, "[WRN] lua: no setup() function\n"},
        exit_case_t{"setup_error", 6, "[ERR] setup() error: [string \"Tavrel_Demo_main.lua\"]:1: setup boom\n"},
        exit_case_t{"setup_not_function", 6, "[ERR] setup() error: attempt to call a number value\n"},
        exit_case_t{"table_error", 6, "[ERR] setup() error: (error object is a table value)\n"}),
    [](const ::testing::TestParamInfo<exit_case_t>& info) { return std::string(info.param.name); });

TEST(Startup, SdlThatCannotStartExitsWithOne)
{
    Sandbox box;
    box.pack("data_demo.bin", {{"Tavrel_Demo_main.lua", QUIET_SETUP}});
    // A video driver that does not exist makes SDL initialization fail, which gives exit code 1.
    run_result_t run = box.run({}, "SDL_VIDEODRIVER=none-such");
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_TRUE(contains(run.output, "[ERR] Could not initialize SDL: ")) << run.output;
}

// Without a display the program says so in one line of its own, with no library's complaint
// before it, and ends as when SDL cannot start.
TEST(Startup, WithoutADisplaySaysSoInOneLine)
{
    Sandbox box;
    box.pack("data_demo.bin", {{"Tavrel_Demo_main.lua", QUIET_SETUP}});
    const struct {
        const char* name;
        // The text goes after "env", so "-u" unsets a variable while "NAME=" sets it to empty.
        std::string env;
    } cases[] = {
        {"nothing named", "-u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER"},
        {"empty names", "DISPLAY= WAYLAND_DISPLAY= SDL_VIDEODRIVER="},
        {"a display that cannot be opened", "-u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:59999"},
        // Wayland's library is quiet with a runtime directory to look in.
        {"two displays that cannot be opened",
         "-u SDL_VIDEODRIVER DISPLAY=:59999 WAYLAND_DISPLAY=none-such XDG_RUNTIME_DIR=" + program_test::shell_quote(box.dir())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_result_t run = box.run({}, c.env);
        EXPECT_EQ(run.exit_code, 1) << run.output;
        // The time stamp aside, the whole output.
        size_t tag = run.output.find("[ERR] ");
        ASSERT_NE(tag, std::string::npos) << run.output;
        EXPECT_EQ(run.output.substr(tag), "[ERR] No display: set DISPLAY, or run under xvfb-run\n");
        // rfind looks for a newline at or before the tag; finding none means no other line, such
        // as a library's message, came before it.
        EXPECT_EQ(run.output.rfind('\n', tag), std::string::npos) << run.output;
    }
}

TEST(Startup, ScriptOptionsReachNothingButTheScripts)
{
    Sandbox box;
    box.pack("data_demo.bin", {{"Tavrel_Demo_main.lua", QUIET_SETUP}});
    // Conflicting options are accepted together: they go to the scripts, and the run still ends
    // with 0.
    run_result_t run = box.run({"--force-fullscreen", "--disable-dpi-scaling", "--force-windowed"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "lua: setup ran")) << run.output;
}

} // namespace
