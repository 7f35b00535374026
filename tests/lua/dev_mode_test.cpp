// The program in development mode (TAVREL_DEV), run as tavrel-dev runs it: tracebacks after
// script errors, the error banner's repaint, log lines that reach a pipe at once, and the
// window geometry kept between runs. Outside development mode none of it happens.
#include "lua/live_process.h"
#include "lua/program_runner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using program_test::LiveProcess;
using program_test::run_result_t;
using program_test::Sandbox;
using program_test::shell_quote;

const std::string HEADLESS = "SDL_VIDEODRIVER=dummy";
const std::string DEV = HEADLESS + " TAVREL_DEV=1";

// A timer handler fails once; a later check counts the repaints that followed, which nothing
// but the banner asks for.
const char* const FAILING_TIMER_TASK = R"(
local draws, draws_at_error = 0, nil
local function explode()
    error("clicked wrong")
end
function setup()
    application:create_window_size_border(320, 200)
    local window = application:get_window()
    window:set_draw_func(function(cr) draws = draws + 1 end)
    window:set_timer(100, function()
        window:kill_timer()
        draws_at_error = draws
        application:invoke_idle(function()
            window:set_timer(300, function()
                window:kill_timer()
                Log.info("REPAINTS AFTER ERROR " .. (draws - draws_at_error))
                application:stop()
            end)
        end)
        explode()
    end)
end
)";

TEST(DevModeProgramTest, HandlerErrorLogsATracebackAndRepaintsForTheBanner)
{
    Sandbox box;
    box.pack("data_demo.bin", {{"Tavrel_Demo_main.lua", FAILING_TIMER_TASK}});
    run_result_t dev = box.run({}, DEV);
    EXPECT_EQ(dev.exit_code, 0) << dev.output;
    EXPECT_NE(
        dev.output.find("[ERR] window_timer_callback error: [string \"Tavrel_Demo_main.lua\"]:4: clicked wrong\n"),
        std::string::npos)
        << dev.output;
    EXPECT_NE(dev.output.find("[ERR] stack traceback:"), std::string::npos) << dev.output;
    EXPECT_NE(dev.output.find("[ERR]     [string \"Tavrel_Demo_main.lua\"]:4: in function 'explode'"),
              std::string::npos)
        << dev.output;
    EXPECT_NE(dev.output.find("REPAINTS AFTER ERROR 1\n"), std::string::npos) << dev.output;

    run_result_t plain = box.run({}, HEADLESS);
    EXPECT_EQ(plain.exit_code, 0) << plain.output;
    EXPECT_NE(plain.output.find("window_timer_callback error: "), std::string::npos) << plain.output;
    EXPECT_EQ(plain.output.find("traceback"), std::string::npos) << plain.output;
    EXPECT_NE(plain.output.find("REPAINTS AFTER ERROR 0\n"), std::string::npos) << plain.output;
}

size_t count(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
        n++;
    }
    return n;
}

// An init script that fails, in its chunk or in setup(), leaves a window that shows the error
// until the program is asked to end (tavrel-dev restarts it then); the exit code stays 6.
TEST(DevModeProgramTest, InitErrorsStayOnScreenUntilTheProgramIsAskedToEnd)
{
    const struct {
        const char* name;
        const char* script;
        const char* error_line;
        const char* traceback_frame; // null: no traceback
    } cases[] = {
        {"setup() raises", "local function check(n) assert(n > 1, 'too small') end\nfunction setup() check(1) end\n",
         "[ERR] setup() error: [string \"Tavrel_Demo_main.lua\"]:1: too small\n", "in function 'check'"},
        {"the chunk raises", "local function boot() error('no luck') end\nboot()\n",
         "[ERR] Could not run script Tavrel_Demo_main.lua: [string \"Tavrel_Demo_main.lua\"]:1: no luck\n",
         "in function 'boot'"},
        {"the chunk does not compile", "function setup( end\n",
         "[ERR] Could not load script Tavrel_Demo_main.lua: [string \"Tavrel_Demo_main.lua\"]:1:", nullptr},
        {"no setup()", "x = 1\n", "[WRN] lua: no setup() function\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.pack("data_demo.bin", {{"Tavrel_Demo_main.lua", c.script}});
        LiveProcess dev("cd " + shell_quote(box.dir()) + " && exec env " + DEV + " ./tavrel");
        size_t shown = dev.wait_for("Development mode: the error is shown in the window until the task is restarted");
        ASSERT_NE(shown, std::string::npos) << dev.output();
        EXPECT_NE(dev.output().find(c.error_line), std::string::npos) << dev.output();
        if (c.traceback_frame) {
            EXPECT_NE(dev.output().find(c.traceback_frame), std::string::npos) << dev.output();
        }
        EXPECT_EQ(dev.send_signal(SIGTERM), 6) << dev.output();

        run_result_t plain = box.run({}, HEADLESS);
        EXPECT_EQ(plain.exit_code, 6) << plain.output;
        EXPECT_EQ(plain.output.find("Development mode"), std::string::npos) << plain.output;
    }
}

// A draw function that fails on three repaints in a row logs its error once and then how often
// it came again, with its traceback in development mode; the count comes at the end.
TEST(DevModeProgramTest, RepeatedErrorIsLoggedOnceWithItsCount)
{
    Sandbox box;
    box.pack("data_demo.bin", {{"Tavrel_Demo_main.lua", R"(
local draws = 0
function setup()
    application:create_window_size_border(200, 100)
    local window = application:get_window()
    window:set_draw_func(function(cr)
        draws = draws + 1
        if draws > 3 then
            return
        end
        application:invoke_idle(function()
            if draws < 3 then
                window:invalidate()
            else
                application:stop()
            end
        end)
        error("bad paint")
    end)
end
)"}});
    const struct {
        const char* name;
        std::string env;
        size_t tracebacks;
    } cases[] = {{"plain", HEADLESS, 0}, {"development mode", DEV, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_result_t run = box.run({}, c.env);
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_EQ(count(run.output, "[ERR] window_draw_callback error: [string \"Tavrel_Demo_main.lua\"]:18: bad paint\n"),
                  1u)
            << run.output;
        EXPECT_EQ(count(run.output, "stack traceback:"), c.tracebacks) << run.output;
        const std::string count_line = "[ERR] (the previous line was repeated 2 times)\n";
        ASSERT_GE(run.output.size(), count_line.size()) << run.output;
        EXPECT_EQ(run.output.substr(run.output.size() - count_line.size()), count_line) << run.output;
    }
}

// The script waits in setup() for a file that the test writes only once it has read the line
// logged before: an information line that waited in the buffer would never arrive in time.
TEST(DevModeProgramTest, LogLinesReachAPipeAtOnce)
{
    Sandbox box;
    box.pack("data_demo.bin", {{"Tavrel_Demo_main.lua", R"(
function setup()
    Log.info("WAITING FOR GO")
    local started = os.time()
    while os.time() - started < 20 do
        local go = io.open("go")
        if go then
            go:close()
            Log.info("GOT GO")
            return
        end
        os.execute("sleep 0.05")
    end
    Log.info("NO GO")
end
)"}});
    LiveProcess program("cd " + shell_quote(box.dir()) + " && exec env " + DEV + " ./tavrel");
    ASSERT_NE(program.wait_for("WAITING FOR GO", 0, 15), std::string::npos) << program.output();
    box.write("go", "");
    EXPECT_EQ(program.wait_exit(30), 0);
    EXPECT_NE(program.output().find("GOT GO"), std::string::npos) << program.output();
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const char* const SIZE_REPORTING_TASK = R"(
function setup()
    application:create_window_size_border_resizable(320, 240)
    local window = application:get_window()
    window:set_draw_func(function(cr) end)
    window:set_timer(100, function()
        window:kill_timer()
        Log.info("SIZE " .. window:get_width() .. "x" .. window:get_height())
        application:stop()
    end)
end
)";

TEST(DevModeProgramTest, WindowGeometryIsTakenAtStartAndKeptAtTheEnd)
{
    Sandbox box;
    box.pack("data_demo.bin", {{"Tavrel_Demo_main.lua", SIZE_REPORTING_TASK}});
    box.write("geometry", "10 20 500 400\n");
    std::string env = DEV + " TAVREL_DEV_GEOMETRY=" + shell_quote(box.path("geometry"));

    run_result_t dev = box.run({}, env);
    EXPECT_EQ(dev.exit_code, 0) << dev.output;
    EXPECT_NE(dev.output.find("SIZE 500x400\n"), std::string::npos) << dev.output;
    EXPECT_EQ(read_text(box.path("geometry")), "10 20 500 400\n");

    // Outside development mode the file is neither read nor written.
    box.write("geometry", "10 20 600 300\n");
    run_result_t plain = box.run({}, HEADLESS + " TAVREL_DEV_GEOMETRY=" + shell_quote(box.path("geometry")));
    EXPECT_NE(plain.output.find("SIZE 320x240\n"), std::string::npos) << plain.output;
    EXPECT_EQ(read_text(box.path("geometry")), "10 20 600 300\n");

    // Without a kept geometry the window's own is written for the next run.
    std::remove(box.path("geometry").c_str());
    run_result_t first = box.run({}, env);
    EXPECT_NE(first.output.find("SIZE 320x240\n"), std::string::npos) << first.output;
    EXPECT_NE(read_text(box.path("geometry")).find(" 320 240\n"), std::string::npos);
}

} // namespace
