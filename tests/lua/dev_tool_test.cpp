// tavrel-dev driven as a task author uses it: the task is changed while it runs and the new
// behaviour shows up; a change that cannot be packed leaves the running task alone; chained
// archives of the manifest are packed with their passwords from the environment.
#include "lua/live_process.h"
#include "lua/program_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

using program_test::LiveProcess;
using program_test::shell_quote;

const std::string PASSWORD = "Round_2";

// A task that says which version it is, what its chained archive holds, and that it is alive.
std::string task_script(int version)
{
    std::string script = R"(
local VERSION = @
function setup()
    application:create_window_size_border_resizable(300, 200)
    local window = application:get_window()
    window:set_draw_func(function(cr) end)
    Log.info("VERSION " .. VERSION .. " STARTED")
    if application:try_chain_vfs_encrypted("round2.bin", application:key_from_password("Round_2")) then
        Log.info("CHAINED " .. application:load_script_as_block("secret.lua")())
    end
    Log.info("BASE HOLDS " .. tostring(application:have_file("round2/secret.lua")) .. " "
             .. tostring(application:have_file("tavrel-dev.manifest")))
    window:set_timer(200, function() Log.info("ALIVE " .. VERSION) end)
end
)";
    script.replace(script.find('@'), 1, std::to_string(version));
    return script;
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t count(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
        n++;
    }
    return n;
}

class DevToolTest : public ::testing::Test {
protected:
    std::string task(const std::string& name) const { return m_root / ("task/" + name); }
    std::string scratch(const std::string& name = "") const { return m_root / ("scratch/" + name); }

    void write(const std::string& path, const std::string& text)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        fs_test::write_file(path + ".tmp", text);
        // Renamed into place as editors save, so the tool never packs half a file.
        std::filesystem::rename(path + ".tmp", path);
    }

    std::string command(const std::string& env = "") const
    {
        return "exec env SDL_VIDEODRIVER=dummy " + env + " " + shell_quote(TAVREL_DEV_BINARY) + " --program " +
               shell_quote(TAVREL_BINARY) + " --scratch " + shell_quote(scratch()) + " --debounce 100 " +
               shell_quote(m_root / "task");
    }

    fs_test::TempDir m_root;
};

TEST_F(DevToolTest, ChangedTaskRestartsAndAFailedPackKeepsTheOldOne)
{
    write(task("Tavrel_Demo_main.lua"), task_script(1));
    write(task("round2/secret.lua"), "return 'from the chain'");
    write(task("tavrel-dev.manifest"), "# archive   source   password variable\n"
                                       "round2.bin  round2   DEV_TEST_PASSWORD   # the second round\n");
    LiveProcess dev(command("DEV_TEST_PASSWORD=" + PASSWORD));

    size_t v1 = dev.wait_for("lua: VERSION 1 STARTED");
    ASSERT_NE(v1, std::string::npos) << dev.output();
    EXPECT_NE(dev.wait_for("lua: CHAINED from the chain", v1), std::string::npos) << dev.output();
    EXPECT_NE(dev.wait_for("lua: BASE HOLDS false false", v1), std::string::npos) << dev.output();

    write(task("Tavrel_Demo_main.lua"), task_script(2));
    size_t v2 = dev.wait_for("lua: VERSION 2 STARTED", v1);
    ASSERT_NE(v2, std::string::npos) << dev.output();
    EXPECT_NE(dev.output().find("Tavrel_Demo_main.lua changed; packing again", v1), std::string::npos)
        << dev.output();
    // The first run ended in order and left its window's geometry for the next.
    EXPECT_NE(read_text(scratch("window-geometry")).find(" 300 200\n"), std::string::npos);

    ASSERT_EQ(symlink("/nonexistent/target", task("broken").c_str()), 0);
    size_t failed = dev.wait_for("packing failed", v2);
    ASSERT_NE(failed, std::string::npos) << dev.output();
    EXPECT_NE(dev.output().rfind("broken symbolic link", failed), std::string::npos) << dev.output();
    ASSERT_NE(dev.wait_for("lua: ALIVE 2", failed), std::string::npos) << "the old task still runs\n"
                                                                        << dev.output();
    EXPECT_EQ(count(dev.output(), "started the task"), 2u) << dev.output();

    unlink(task("broken").c_str());
    write(task("Tavrel_Demo_main.lua"), task_script(3));
    size_t v3 = dev.wait_for("lua: VERSION 3 STARTED", failed);
    ASSERT_NE(v3, std::string::npos) << dev.output();
    EXPECT_NE(dev.wait_for("lua: CHAINED from the chain", v3), std::string::npos) << dev.output();

    EXPECT_EQ(dev.stop(), 0) << dev.output();
    EXPECT_EQ(dev.output().find(PASSWORD), std::string::npos) << "the password never shows";
    EXPECT_FALSE(std::filesystem::exists(scratch(".staging")));
}

TEST_F(DevToolTest, TaskThatCannotBePackedStartsOnceFixed)
{
    write(task("notes.txt"), "no init script yet");
    LiveProcess dev(command());
    size_t failed = dev.wait_for("packing failed");
    ASSERT_NE(failed, std::string::npos) << dev.output();
    EXPECT_NE(dev.output().find("has no init script (Tavrel_main.lua or Tavrel_Demo_main.lua)"), std::string::npos)
        << dev.output();

    // A full contest's init script: packed as data_base.bin.
    write(task("Tavrel_main.lua"), "function setup() Log.info('FULL TASK STARTED') application:stop() end\n");
    size_t started = dev.wait_for("lua: FULL TASK STARTED", failed);
    ASSERT_NE(started, std::string::npos) << dev.output();
    size_t ended = dev.wait_for("the task ended with exit code 0", started);
    EXPECT_NE(ended, std::string::npos) << dev.output();
    EXPECT_TRUE(std::filesystem::exists(scratch("data_base.bin")));

    // A chained archive whose password variable is not set is a packing failure.
    write(task("tavrel-dev.manifest"), "round2.bin round2 DEV_TEST_UNSET_PASSWORD\n");
    write(task("round2/a.lua"), "return 1");
    EXPECT_NE(dev.wait_for("DEV_TEST_UNSET_PASSWORD with its password is not set", ended), std::string::npos)
        << dev.output();
    EXPECT_EQ(dev.stop(), 0) << dev.output();
}

TEST_F(DevToolTest, UsageErrors)
{
    const struct {
        std::string args;
        std::string message;
    } cases[] = {
        {"", "give one task directory, not 0"},
        {"a b", "give one task directory, not 2"},
        {"--debounce x dir", "--debounce needs a number of milliseconds"},
        {"--frobnicate dir", "unknown option '--frobnicate'"},
        {"--program /nonexistent/tavrel " + shell_quote(m_root.path()), "not a program file"},
        {shell_quote(m_root / "missing"), "not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        program_test::run_result_t result =
            program_test::run_command(shell_quote(TAVREL_DEV_BINARY) + " " + c.args + " </dev/null");
        EXPECT_NE(result.exit_code, 0);
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    }
}

} // namespace
