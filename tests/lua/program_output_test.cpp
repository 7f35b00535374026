// The program under a careless organizer: a reader of its output that goes away, a crash with
// the log redirected, an archive that is a device.
#include "lua/program_runner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

using program_test::run_command;
using program_test::run_result_t;
using program_test::Sandbox;
using program_test::shell_quote;

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// `command` run in the sandbox with the program started headless and under a time limit.
std::string in_sandbox(const Sandbox& box, const std::string& command)
{
    return "cd " + shell_quote(box.dir()) + " && " + command;
}

const char* const PROGRAM = "env SDL_VIDEODRIVER=dummy timeout -k 5 30 ./tavrel";

TEST(ProgramOutput, ReaderThatGoesAwayDoesNotEndTheProgram)
{
    Sandbox box;
    box.pack("data_demo.bin", {{"Tavrel_Demo_main.lua", R"(
local ticks = 0
function setup()
    for i = 1, 20 do Log.info("filling the pipe " .. i) end
    application:create_window_size(100, 100)
    application:get_window():set_timer(20, function()
        ticks = ticks + 1
        -- Long after the reader has taken its bytes and gone.
        if ticks == 25 then
            for i = 1, 20 do Log.warning("after the reader left " .. i) end
            application:save_debug_file("still-running.txt", "yes")
            application:stop()
        end
    end)
end
)"}});
    run_result_t run =
        run_command(in_sandbox(box, std::string("(") + PROGRAM + "; echo $? > status.txt) | head -c 100 > /dev/null"));
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(fs_test::read_file(box.path("status.txt")), "0\n");
    EXPECT_EQ(fs_test::read_file(box.path("still-running.txt")), "yes");
}

TEST(ProgramOutput, CrashLosesAtMostTheLastPassOfTheLog)
{
    Sandbox box;
    box.pack("data_demo.bin", {{"Tavrel_Demo_main.lua", R"(
local ticks = 0
function setup()
    Log.info("information from setup")
    application:create_window_size(100, 100)
    application:get_window():set_timer(20, function()
        ticks = ticks + 1
        if ticks == 3 then
            Log.info("information of an earlier pass")
        elseif ticks == 10 then
            Log.warning("warning right before the crash")
            os.execute("kill -KILL $PPID")
        end
    end)
end
)"}});
    run_result_t run = run_command(in_sandbox(box, std::string(PROGRAM) + " --log-to-file > out.txt"));
    EXPECT_EQ(run.exit_code, 128 + 9) << run.output;
    for (const char* file : {"out.txt", "Lumik-2023.log"}) {
        std::string text = fs_test::read_file(box.path(file));
        EXPECT_TRUE(contains(text, "[INF] lua: information from setup\n")) << file << ":\n" << text;
        EXPECT_TRUE(contains(text, "[INF] lua: information of an earlier pass\n")) << file << ":\n" << text;
        EXPECT_TRUE(contains(text, "[WRN] lua: warning right before the crash\n")) << file << ":\n" << text;
    }
}

TEST(ProgramOutput, ArchiveThatIsADeviceIsRefusedAfterTheSizeLimit)
{
    Sandbox box;
    ASSERT_EQ(symlink("/dev/zero", box.path("data_base.bin").c_str()), 0);
    run_result_t run = box.run();
    EXPECT_EQ(run.exit_code, 2) << run.output;
    EXPECT_TRUE(contains(run.output, "[ERR] Could not read file " + box.path("data_base.bin") +
                                         ": it is larger than 106496000 bytes\n"))
        << run.output;
    EXPECT_TRUE(contains(run.output, "[ERR] Could not read file data_base.bin\n")) << run.output;
}

} // namespace
