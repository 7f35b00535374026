// The program stopped from outside, as a shutdown of the machine or an organizer does it
// (SIGTERM, SIGHUP, SIGINT): the task's close handler is told "signal", saves the answers, and
// the program ends once the handler returns, with every copy of the results file whole.
#include "lua/live_process.h"
#include "lua/program_runner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using program_test::LiveProcess;
using program_test::run_result_t;
using program_test::Sandbox;
using program_test::shell_quote;

const char* const PASSWORD = "Shutdown_test_23";

// Saves the answers when the program is stopped, as a task should; says "ready" once the main
// loop runs.
const char* const SAVING_TASK = R"(
function setup()
    application:create_window_size(64, 48)
    local window = application:get_window()
    window:set_close_handler(function(reason)
        Log.info("close handler: " .. tostring(reason))
        if reason ~= "signal" then
            return
        end
        local answers = {}
        for i = 1, 50000 do
            answers[i] = "answer " .. i
        end
        local base = application:get_base_directory()
        local name = application:save_results(table.concat(answers, "\n"), {base, base .. "copy"}, "ident",
            "Kim_", application:key_from_password("Shutdown_test_23"), "S1")
        Log.info("saved " .. name)
    end)
    application:invoke_idle(function() Log.info("ready") end)
end
)";

std::string expected_answers()
{
    std::string text;
    for (int i = 1; i <= 50000; i++) {
        text += (i > 1 ? "\nanswer " : "answer ") + std::to_string(i);
    }
    return text;
}

// The names of the results files in `dir`.
std::vector<std::string> results_files(const std::string& dir)
{
    std::vector<std::string> names;
    for (const std::string& name : fs_test::list_names(dir)) {
        if (name.rfind("Result_", 0) == 0) {
            names.push_back(name);
        }
    }
    return names;
}

// The data of the results file at `path` as the organizers' tool reads them; "(unreadable)"
// when it cannot.
std::string read_results(const Sandbox& box, const std::string& path)
{
    std::string out = box.path("extracted");
    std::filesystem::remove_all(out);
    run_result_t read = program_test::run_command("TAVREL_RESULTS_PASSWORD=" + std::string(PASSWORD) + " " +
                                                  TAVREL_RESULTS_BINARY + " --extract " + shell_quote(out) + " " +
                                                  shell_quote(path));
    EXPECT_EQ(read.exit_code, 0) << read.output;
    std::vector<std::string> extracted = fs_test::list_names(out);
    return extracted.size() == 1 ? fs_test::read_file(out + "/" + extracted[0]) : "(unreadable)";
}

TEST(Shutdown, SignalLetsTheCloseHandlerSaveAndTheProgramEndsWithTheFilesWhole)
{
    // A session's end sends SIGTERM and SIGHUP in a row: one request, not a second "now".
    const struct {
        const char* name;
        int number;
        int then;
    } signals[] = {{"SIGTERM", SIGTERM, 0},
                   {"SIGHUP", SIGHUP, 0},
                   {"SIGINT", SIGINT, 0},
                   {"SIGTERM then SIGHUP", SIGTERM, SIGHUP}};
    const std::string answers = expected_answers();
    for (const auto& s : signals) {
        SCOPED_TRACE(s.name);
        Sandbox box;
        box.pack("data_demo.bin", {{"Tavrel_Demo_main.lua", SAVING_TASK}});
        std::filesystem::create_directory(box.path("copy"));
        LiveProcess program("cd " + shell_quote(box.dir()) + " && exec env SDL_VIDEODRIVER=dummy ./tavrel");
        ASSERT_NE(program.wait_for("[INF] lua: ready\n"), std::string::npos) << program.output();

        if (s.then) {
            program.signal(s.number);
            EXPECT_EQ(program.send_signal(s.then), 0) << program.output();
        } else {
            EXPECT_EQ(program.send_signal(s.number), 0) << program.output();
        }
        const std::string& output = program.output();
        EXPECT_NE(output.find("[INF] Quit requested by a signal\n"), std::string::npos) << output;
        EXPECT_NE(output.find("[INF] lua: close handler: signal\n"), std::string::npos) << output;
        EXPECT_NE(output.find("[INF] lua: saved Result_2023_Kim_"), std::string::npos) << output;

        std::vector<std::string> names = results_files(box.dir());
        ASSERT_EQ(names.size(), 1u) << output;
        EXPECT_EQ(results_files(box.path("copy")), names);
        for (const std::string& dir : {box.dir(), box.path("copy")}) {
            std::string data = read_results(box, dir + "/" + names[0]);
            EXPECT_TRUE(data == answers) << dir << ": " << data.size() << " bytes of " << answers.size();
        }
    }
}

} // namespace
