// Scripts that never return: the program stops them on a quit request (SIGTERM, SIGINT, a
// close request) or after the time limit, and ends in order instead of freezing.
#include "lua/program_runner.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using program_test::run_result_t;
using program_test::Sandbox;
using program_test::shell_quote;

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// An init script whose setup() opens a window and then runs `body`; spin() leaves the file
// "spinning" next to the program and never returns.
std::string init_script(const std::string& body)
{
    return "local function spin()\n"
           "    application:save_debug_file(application:get_base_directory() .. 'spinning', '')\n"
           "    while true do end\n"
           "end\n"
           "function setup()\n"
           "    application:create_window_size(64, 48)\n"
           "    local win = application:get_window()\n"
           "    " + body + "\n"
           "end\n";
}

// Starts the program, waits until a script spins, sends `signal_name` and gives the program
// ten seconds to end; a program that is still running then is killed. With `repeat` the
// signal goes again every 0.2 s meanwhile (two signals sent at once may reach the program as
// one). The output ends with the line "exit=<status>".
run_result_t run_and_signal(const Sandbox& box, const std::string& signal_name, bool repeat = false)
{
    std::string again = repeat ? "kill -" + signal_name + " $pid 2>/dev/null; " : "";
    std::string script =
        "cd " + shell_quote(box.dir()) + " || exit 99\n"
        "SDL_VIDEODRIVER=dummy ./tavrel > out.txt 2>&1 &\n"
        "pid=$!\n"
        "for i in $(seq 300); do [ -e spinning ] && break; sleep 0.1; done\n"
        "kill -" + signal_name + " $pid\n"
        "for i in $(seq 50); do kill -0 $pid 2>/dev/null || break; " + again + "sleep 0.2; done\n"
        "kill -KILL $pid 2>/dev/null\n"
        "wait $pid\n"
        "status=$?\n"
        "cat out.txt\n"
        "echo exit=$status\n";
    return program_test::run_command("sh -c " + shell_quote(script));
}

struct signal_case_t {
    const char* what;
    const char* body;
    const char* signal_name;
    const char* logged; // the error line of the stopped script
    int exit_code;
};

TEST(Watchdog, QuitSignalStopsAScriptThatNeverReturnsAndTheProgramEndsInOrder)
{
    const signal_case_t cases[] = {
        {"idle function", "application:invoke_idle(spin)", "TERM", "[ERR] invoke_idle_callback error: ", 0},
        {"timer handler", "win:set_timer(10, spin)", "TERM", "[ERR] window_timer_callback error: ", 0},
        {"draw function", "win:set_draw_func(spin)", "INT", "[ERR] window_draw_callback error: ", 0},
        {"loop that catches errors", "application:invoke_idle(function() while true do pcall(spin) end end)", "TERM",
         "[ERR] invoke_idle_callback error: ", 0},
        {"setup()", "spin()", "TERM", "[ERR] setup() error: ", 6},
    };
    for (const signal_case_t& c : cases) {
        Sandbox box;
        box.pack("data_demo.bin", {{"Tavrel_Demo_main.lua", init_script(c.body)}});
        run_result_t run = run_and_signal(box, c.signal_name);
        EXPECT_TRUE(contains(run.output, "exit=" + std::to_string(c.exit_code) + "\n")) << c.what << "\n"
                                                                                          << run.output;
        EXPECT_TRUE(contains(run.output, c.logged)) << c.what << "\n" << run.output;
        EXPECT_TRUE(contains(run.output, "script stopped: quit requested\n")) << c.what << "\n" << run.output;
        if (c.exit_code == 0) {
            EXPECT_TRUE(contains(run.output, "[INF] Quit requested by a signal\n")) << c.what << "\n" << run.output;
        }
    }
}

// Lua runs finalisers with hooks off: a script stuck in one cannot be stopped by the first
// Ctrl-C. The second ends the program at once, the default way.
TEST(Watchdog, ASecondInterruptEndsAProgramStuckWhereNoHookReaches)
{
    Sandbox box;
    box.pack("data_demo.bin",
             {{"Tavrel_Demo_main.lua",
               init_script("application:invoke_idle(function() "
                           "setmetatable({}, {__gc = spin}) collectgarbage() end)")}});
    run_result_t run = run_and_signal(box, "INT", true);
    EXPECT_TRUE(contains(run.output, "exit=130\n")) << run.output; // ended by SIGINT
}

TEST(Watchdog, CloseRequestQueuedWhileAScriptSpinsStopsIt)
{
    Sandbox box;
    box.pack("data_demo.bin",
             {{"Tavrel_Demo_main.lua", init_script("application:invoke_idle(function() win:request_close() spin() end)")}});
    run_result_t run = box.run({}, "SDL_VIDEODRIVER=dummy", 20);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "[ERR] invoke_idle_callback error: ")) << run.output;
    EXPECT_TRUE(contains(run.output, "script stopped: quit requested\n")) << run.output;
}

// Takes as long as the limit, 10 s.
TEST(Watchdog, HandlerOverTheTimeLimitIsStoppedAndTheLoopGoesOn)
{
    Sandbox box;
    box.pack("data_demo.bin", {{"Tavrel_Demo_main.lua",
                                init_script("local ticks = 0\n"
                                            "win:set_timer(10, function()\n"
                                            "    ticks = ticks + 1\n"
                                            "    if ticks == 1 then spin() end\n"
                                            "    Log.info('the next tick runs')\n"
                                            "    application:stop()\n"
                                            "end)")}});
    run_result_t run = box.run({}, "SDL_VIDEODRIVER=dummy", 40);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "[ERR] window_timer_callback error: [string \"Tavrel_Demo_main.lua\"]:3: "
                                     "script took longer than 10 s\n"))
        << run.output;
    EXPECT_TRUE(contains(run.output, "[INF] lua: the next tick runs\n")) << run.output;
}

} // namespace
