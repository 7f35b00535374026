// tavrel-dev driven as a task author uses it: the task is changed while it runs and the new
// behaviour shows up; a change that cannot be packed leaves the running task alone; chained
// archives of the manifest are packed with their passwords from the environment.
#include "lua/live_process.h"
#include "lua/program_runner.h"
#include "unit/fs_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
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
    local key = application:key_from_password("Round_2")
    local found, chained = pcall(application.try_chain_vfs_encrypted, application, "round2.bin", key)
    if found and chained then
        Log.info("CHAINED " .. application:load_script_as_block("secret.lua")())
    else
        Log.info("NOT CHAINED")
    end
    Log.info("PASSWORD VISIBLE " .. tostring(os.getenv("DEV_TEST_PASSWORD") ~= nil))
    Log.info("BASE HOLDS " .. tostring(application:have_file("round2/secret.lua")) .. " "
             .. tostring(application:have_file("tavrel-dev.manifest")))
    local ticks = 0
    window:set_timer(200, function()
        ticks = ticks + 1 -- a line of its own each time: identical lines would be counted, not logged
        Log.info("ALIVE " .. VERSION .. " tick " .. ticks)
    end)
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

    // Under the usual file-creation mask, so that the modes of the files made are known.
    std::string command(const std::string& env = "", int debounce_ms = 100) const
    {
        return "umask 022; exec env SDL_VIDEODRIVER=dummy " + env + " " + shell_quote(TAVREL_DEV_BINARY) +
               " --program " + shell_quote(TAVREL_BINARY) + " --scratch " + shell_quote(scratch()) + " --debounce " +
               std::to_string(debounce_ms) + " " + shell_quote(m_root / "task");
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

int file_mode(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The archives beside the program are those of the manifest as it is now, readable by
// others like every file the tool writes; the chained archive's password stays out of the
// task's environment.
TEST_F(DevToolTest, ArchivesBesideTheProgramFollowTheManifest)
{
    write(task("Tavrel_Demo_main.lua"), task_script(1));
    write(task("round2/secret.lua"), "return 'from the chain'");
    write(task("tavrel-dev.manifest"), "round2.bin round2 DEV_TEST_PASSWORD\n");
    LiveProcess dev(command("DEV_TEST_PASSWORD=" + PASSWORD));
    size_t first = dev.wait_for("lua: CHAINED from the chain");
    ASSERT_NE(first, std::string::npos) << dev.output();
    EXPECT_NE(dev.wait_for("lua: PASSWORD VISIBLE false", first), std::string::npos) << dev.output();
    EXPECT_EQ(file_mode(scratch("data_demo.bin")), 0644);
    EXPECT_EQ(file_mode(scratch("round2.bin")), 0644);

    write(task("tavrel-dev.manifest"), "# no chained archive any more\n");
    size_t second = dev.wait_for("lua: NOT CHAINED", first);
    ASSERT_NE(second, std::string::npos) << dev.output();
    EXPECT_FALSE(std::filesystem::exists(scratch("round2.bin")));
    EXPECT_TRUE(std::filesystem::exists(scratch("data_demo.bin")));
    EXPECT_EQ(dev.stop(), 0) << dev.output();
}

// Each manifest below fails to pack with its message, and the tool goes on to the next
// change; a named pipe in the manifest's place is refused instead of read. A byte-order mark
// at the start of the manifest is skipped; anywhere else it is shown escaped, never raw.
TEST_F(DevToolTest, ManifestErrorsAreReportedAndTheToolGoesOn)
{
    write(task("Tavrel_Demo_main.lua"), task_script(1));
    write(task("round2/secret.lua"), "return 'from the chain'");
    LiveProcess dev(command("DEV_TEST_PASSWORD=" + PASSWORD));
    size_t from = dev.wait_for("lua: NOT CHAINED");
    ASSERT_NE(from, std::string::npos) << dev.output();

    const std::string manifest = task("tavrel-dev.manifest");
    const struct {
        const char* name;
        std::string content; // empty: a named pipe
        std::string message;
    } cases[] = {
        {"duplicate", "round2.bin round2 DEV_TEST_PASSWORD\n# again:\nround2.bin round2 DEV_TEST_PASSWORD\n",
         manifest + ":3: round2.bin is listed twice"},
        {"byte-order mark inside", "round2.bin round2 DEV_TEST_PASSWORD\n\xef\xbb\xbfround3.bin round2 DEV_TEST_PASSWORD\n",
         manifest + ":2: \\xef\\xbb\\xbfround3.bin: the name holds control or invisible characters"},
        {"named pipe", "", manifest + ": not a regular file"},
        {"UTF-16", std::string("\xff\xfer\0o\0u\0n\0d\0", 12), manifest + ": the file is UTF-16; save it as UTF-8"},
        {"zero byte", std::string("round2.bin\0 round2 DEV_TEST_PASSWORD\n", 37),
         manifest + ": a zero byte at byte 11 (line 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.content.empty()) {
            ASSERT_EQ(mkfifo((manifest + ".tmp").c_str(), 0644), 0);
            std::filesystem::rename(manifest + ".tmp", manifest);
        } else {
            write(manifest, c.content);
        }
        size_t message = dev.wait_for(c.message, from);
        ASSERT_NE(message, std::string::npos) << dev.output();
        from = dev.wait_for("packing failed", message);
        ASSERT_NE(from, std::string::npos) << dev.output();
    }
    write(manifest, "\xef\xbb\xbfround2.bin round2 DEV_TEST_PASSWORD\n");
    EXPECT_NE(dev.wait_for("lua: CHAINED from the chain", from), std::string::npos) << dev.output();
    EXPECT_EQ(dev.stop(), 0) << dev.output();
    EXPECT_EQ(dev.output().find("\xef\xbb\xbf"), std::string::npos) << "a raw byte-order mark was printed";
    EXPECT_EQ(count(dev.output(), "started the task"), 2u) << dev.output();
}

// Vim writes its swap file beside the file being edited. The swap file is written after the
// change here, within the quiet time, so that with it counted it would be the change named.
TEST_F(DevToolTest, EditorSwapFileDoesNotRestartTheTask)
{
    write(task("Tavrel_Demo_main.lua"), task_script(1));
    LiveProcess dev(command("", 1000));
    size_t v1 = dev.wait_for("lua: VERSION 1 STARTED");
    ASSERT_NE(v1, std::string::npos) << dev.output();

    write(task("Tavrel_Demo_main.lua"), task_script(2));
    fs_test::write_file(task(".Tavrel_Demo_main.lua.swp"), "b0VIM 9.0");
    size_t v2 = dev.wait_for("lua: VERSION 2 STARTED", v1);
    ASSERT_NE(v2, std::string::npos) << dev.output();
    EXPECT_NE(dev.output().find("Tavrel_Demo_main.lua changed; packing again", v1), std::string::npos)
        << dev.output();

    // Should the swap file have come too late for that quiet time, it would restart the task
    // by itself before the next change.
    fs_test::write_file(task(".Tavrel_Demo_main.lua.swp"), "b0VIM 9.0, later");
    write(task("Tavrel_Demo_main.lua"), task_script(3));
    ASSERT_NE(dev.wait_for("lua: VERSION 3 STARTED", v2), std::string::npos) << dev.output();
    EXPECT_EQ(dev.stop(), 0) << dev.output();
    EXPECT_EQ(dev.output().find(".swp"), std::string::npos) << dev.output();
    EXPECT_EQ(count(dev.output(), "changed; packing again"), 2u) << dev.output();
    EXPECT_EQ(count(dev.output(), "started the task"), 3u) << dev.output();
}

// A branch switch or a fresh copy deletes the task directory and makes it again: the new one
// is watched, and the old task runs on meanwhile.
TEST_F(DevToolTest, TaskDirectoryDeletedAndMadeAgainIsWatchedAgain)
{
    write(task("Tavrel_Demo_main.lua"), task_script(1));
    write(task("lib/util.lua"), "return 1");
    LiveProcess dev(command());
    size_t v1 = dev.wait_for("lua: VERSION 1 STARTED");
    ASSERT_NE(v1, std::string::npos) << dev.output();

    std::filesystem::remove_all(task(""));
    size_t gone = dev.wait_for("the task directory is gone", v1);
    ASSERT_NE(gone, std::string::npos) << dev.output();
    EXPECT_NE(dev.wait_for("lua: ALIVE 1", gone), std::string::npos) << dev.output();

    write(task("Tavrel_Demo_main.lua"), task_script(2));
    size_t v2 = dev.wait_for("lua: VERSION 2 STARTED", gone);
    ASSERT_NE(v2, std::string::npos) << dev.output();
    // Its new subdirectories are watched as well.
    write(task("lib/util.lua"), "return 2");
    size_t lib_made = dev.wait_for("packed 2 files", v2);
    ASSERT_NE(lib_made, std::string::npos) << dev.output();
    write(task("lib/util.lua"), "return 3");
    EXPECT_NE(dev.wait_for("lib/util.lua changed; packing again", lib_made), std::string::npos) << dev.output();
    EXPECT_EQ(dev.stop(), 0) << dev.output();
    EXPECT_EQ(dev.output().find("has no init script"), std::string::npos) << dev.output();
}

// Holds a write lease on a file: whoever opens the file then waits, up to the system's lease
// break time (45 s by default), and the holder gets SIGIO when that happens.
class LeaseHolder {
public:
    explicit LeaseHolder(const std::string& path)
    {
        sigemptyset(&m_sigio);
        sigaddset(&m_sigio, SIGIO);
        sigprocmask(SIG_BLOCK, &m_sigio, &m_old_mask);
        m_fd = open(path.c_str(), O_RDONLY);
        m_held = m_fd >= 0 && fcntl(m_fd, F_SETLEASE, F_WRLCK) == 0;
    }
    ~LeaseHolder()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
        // A SIGIO still pending would end the test program once unblocked.
        struct timespec none = {0, 0};
        while (sigtimedwait(&m_sigio, nullptr, &none) == SIGIO) {
        }
        sigprocmask(SIG_SETMASK, &m_old_mask, nullptr);
    }
    LeaseHolder(const LeaseHolder&) = delete;
    LeaseHolder& operator=(const LeaseHolder&) = delete;

    bool held() const { return m_held; }

    // True once someone tries to open the file.
    bool wait_for_opener(int timeout_seconds)
    {
        struct timespec timeout = {timeout_seconds, 0};
        return sigtimedwait(&m_sigio, nullptr, &timeout) == SIGIO;
    }

private:
    sigset_t m_sigio;
    sigset_t m_old_mask;
    int m_fd = -1;
    bool m_held = false;
};

// Packing that cannot go on (here a file whose opening waits for a lease) does not keep the
// tool from ending at once on SIGTERM or Ctrl-C, and leaves no process behind.
TEST_F(DevToolTest, QuitSignalDuringAPackThatHangsEndsTheTool)
{
    write(task("Tavrel_Demo_main.lua"), task_script(1));
    for (int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal_number));
        LeaseHolder lease(task("Tavrel_Demo_main.lua"));
        if (!lease.held()) {
            GTEST_SKIP() << "this file system gives no write leases";
        }
        LiveProcess dev(command());
        ASSERT_TRUE(lease.wait_for_opener(30)) << "the file was never opened\n" << dev.output();
        dev.signal(signal_number);
        EXPECT_EQ(dev.wait_exit(20), 0) << dev.output();
        EXPECT_TRUE(dev.output_ended()) << "a process of the tool is still running\n" << dev.output();
        EXPECT_NE(dev.output().find("tavrel-dev: ending"), std::string::npos) << dev.output();
        EXPECT_EQ(dev.output().find("started the task"), std::string::npos) << dev.output();
    }
}

// A task that does not end when asked (a stand-in program that ignores SIGTERM) is killed
// as soon as the author asks tavrel-dev to quit a second time, not only after the grace time.
TEST_F(DevToolTest, SecondQuitSignalKillsATaskThatDoesNotEnd)
{
    write(task("Tavrel_Demo_main.lua"), task_script(1));
    std::string program = m_root / "stubborn-program";
    fs_test::write_file(program, "#!/bin/sh\n"
                                 "trap '' TERM\n"
                                 "echo STUBBORN TASK READY\n"
                                 "while :; do sleep 1; done\n");
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    LiveProcess dev("umask 022; exec " + shell_quote(TAVREL_DEV_BINARY) + " --program " + shell_quote(program) +
                    " --scratch " + shell_quote(scratch()) + " " + shell_quote(m_root / "task"));
    ASSERT_NE(dev.wait_for("STUBBORN TASK READY"), std::string::npos) << dev.output();
    dev.signal(SIGINT);
    ASSERT_NE(dev.wait_for("tavrel-dev: ending"), std::string::npos) << dev.output();
    dev.signal(SIGINT);
    EXPECT_EQ(dev.wait_exit(20), 0) << dev.output();
    EXPECT_NE(dev.output().find("tavrel-dev: asked to quit again: killing the task"), std::string::npos) << dev.output();
}

// ---- The scratch directory kept under the user's cache directory --------------------------

// A task that writes a file by a relative name on every tick of its timer, and says whether
// that file got into its archive.
std::string writing_task_script(int version)
{
    std::string script = R"(
local VERSION = @
function setup()
    application:create_window_size_border_resizable(300, 200)
    local window = application:get_window()
    window:set_draw_func(function(cr) end)
    Log.info("VERSION " .. VERSION .. " STARTED")
    Log.info("ARCHIVE HOLDS NOTES " .. tostring(application:have_file("notes.txt")))
    local writes = 0
    window:set_timer(300, function()
        writes = writes + 1
        local file = assert(io.open("notes.txt", "w"))
        file:write("version " .. VERSION .. " write " .. writes)
        file:close()
        if writes == 3 then
            Log.info("WROTE 3 TIMES " .. VERSION)
        end
    end)
end
)";
    script.replace(script.find('@'), 1, std::to_string(version));
    return script;
}

class DevToolScratchTest : public DevToolTest {
protected:
    // tavrel-dev started inside the task directory with no directory named, its scratch
    // directory under a cache directory of the test's own and temporary files in another.
    std::string command_in_task(const std::string& args = "") const
    {
        return "umask 022; cd " + shell_quote(task("")) + " && exec env SDL_VIDEODRIVER=dummy XDG_CACHE_HOME=" +
               shell_quote(m_root / "cache") + " TMPDIR=" + shell_quote(m_root / "tmp") + " " +
               shell_quote(TAVREL_DEV_BINARY) + " --program " + shell_quote(TAVREL_BINARY) + " --debounce 100 " + args;
    }

    // The one scratch directory made under the cache directory, or "" when there is none.
    std::string kept_scratch() const
    {
        std::vector<std::string> names = fs_test::list_names(m_root / "cache/tavrel-dev");
        return names.size() == 1 ? m_root / ("cache/tavrel-dev/" + names[0]) : "";
    }

    void SetUp() override { std::filesystem::create_directories(m_root / "tmp"); }
};

TEST_F(DevToolScratchTest, FilesTheTaskWritesNeitherRestartItNorGetPacked)
{
    write(task("Tavrel_Demo_main.lua"), writing_task_script(1));
    LiveProcess dev(command_in_task());
    size_t wrote1 = dev.wait_for("lua: WROTE 3 TIMES 1");
    ASSERT_NE(wrote1, std::string::npos) << dev.output();

    write(task("Tavrel_Demo_main.lua"), writing_task_script(2));
    size_t v2 = dev.wait_for("lua: VERSION 2 STARTED", wrote1);
    ASSERT_NE(v2, std::string::npos) << dev.output();
    // Had a write restarted the task, its count would have started again before reaching 3.
    ASSERT_NE(dev.wait_for("lua: WROTE 3 TIMES 2", v2), std::string::npos) << dev.output();
    EXPECT_EQ(dev.stop(), 0) << dev.output();

    EXPECT_EQ(count(dev.output(), "started the task"), 2u) << dev.output();
    EXPECT_EQ(count(dev.output(), "changed; packing again"), 1u) << dev.output();
    EXPECT_EQ(count(dev.output(), "lua: ARCHIVE HOLDS NOTES false"), 2u) << dev.output();
    EXPECT_EQ(fs_test::list_names(task("")), std::vector<std::string>{"Tavrel_Demo_main.lua"});

    std::string scratch_dir = kept_scratch();
    ASSERT_EQ(std::filesystem::path(scratch_dir).filename().string().rfind("task-", 0), 0u) << scratch_dir;
    EXPECT_NE(dev.output().find("the task runs in " + scratch_dir + "/work;"), std::string::npos) << dev.output();
    EXPECT_EQ(read_text(scratch_dir + "/work/notes.txt").rfind("version 2 write ", 0), 0u);
}

// Results saved beside the program and files written by relative names stay after Ctrl-C,
// the next run of the same task finds them, and --clean removes them.
TEST_F(DevToolScratchTest, SavedFilesSurviveTheToolUntilCleaned)
{
    write(task("Tavrel_Demo_main.lua"), R"(
function setup()
    application:create_window_size_border_resizable(300, 200)
    application:get_window():set_draw_func(function(cr) end)
    local kept = io.open("kept.txt", "r")
    if kept then
        Log.info("FOUND " .. kept:read("*a"))
        kept:close()
        return
    end
    kept = assert(io.open("kept.txt", "w"))
    kept:write("from the first run")
    kept:close()
    local name = application:save_results("answers", {application:get_base_directory()}, "ident", "Kim_",
        application:key_from_password("Dev_test_23"), "D1")
    Log.info("SAVED " .. name)
end
)");
    std::string results_name;
    {
        LiveProcess dev(command_in_task());
        const std::string marker = "lua: SAVED ";
        size_t saved = dev.wait_for(marker);
        ASSERT_NE(saved, std::string::npos) << dev.output();
        size_t end = dev.wait_for("\n", saved);
        ASSERT_NE(end, std::string::npos) << dev.output();
        results_name = dev.output().substr(saved + marker.size(), end - saved - marker.size());
        dev.signal(SIGINT);
        EXPECT_EQ(dev.wait_exit(), 0) << dev.output();
    }
    std::string scratch_dir = kept_scratch();
    ASSERT_FALSE(scratch_dir.empty());
    EXPECT_TRUE(std::filesystem::exists(scratch_dir + "/" + results_name)) << results_name;
    EXPECT_EQ(read_text(scratch_dir + "/work/kept.txt"), "from the first run");
    {
        LiveProcess dev(command_in_task());
        EXPECT_NE(dev.wait_for("lua: FOUND from the first run"), std::string::npos) << dev.output();
        EXPECT_NE(dev.output().find("from " + scratch_dir + ";"), std::string::npos) << dev.output();
        EXPECT_EQ(dev.stop(), 0) << dev.output();
    }
    program_test::run_result_t cleaned = program_test::run_command(command_in_task("--clean"));
    EXPECT_EQ(cleaned.exit_code, 0) << cleaned.output;
    EXPECT_NE(cleaned.output.find("removed " + scratch_dir), std::string::npos) << cleaned.output;
    EXPECT_FALSE(std::filesystem::exists(scratch_dir));
    EXPECT_TRUE(std::filesystem::exists(task("Tavrel_Demo_main.lua")));
}

// Every regular file under `dir` that does not lie under `except`, relative to `dir`.
std::vector<std::string> files_outside(const std::string& dir, const std::string& except)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        std::string path = entry.path().string();
        if (entry.is_regular_file() && path.rfind(except + "/", 0) != 0) {
            files.push_back(path.substr(dir.size() + 1));
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A reader of the output that goes away (`tavrel-dev | head`) ends the tool and its task in
// order: nothing stays running, and the archives stay inside the scratch directory.
TEST_F(DevToolScratchTest, ClosedOutputEndsTheToolInOrder)
{
    write(task("Tavrel_Demo_main.lua"), task_script(1));
    LiveProcess dev(command_in_task());
    size_t started = dev.wait_for("started the task (process ");
    ASSERT_NE(started, std::string::npos) << dev.output();
    ASSERT_NE(dev.wait_for("lua: ALIVE 1", started), std::string::npos) << dev.output();
    pid_t task_pid = pid_t(atoi(dev.output().c_str() + started + strlen("started the task (process ")));
    ASSERT_GT(task_pid, 0);

    dev.close_output();
    EXPECT_EQ(dev.wait_exit(30), 0) << dev.output();
    EXPECT_EQ(kill(task_pid, 0), -1) << "the task still runs";
    EXPECT_EQ(errno, ESRCH);

    std::string scratch_dir = kept_scratch();
    ASSERT_FALSE(scratch_dir.empty());
    EXPECT_TRUE(std::filesystem::exists(scratch_dir + "/data_demo.bin"));
    EXPECT_FALSE(std::filesystem::exists(scratch_dir + "/.staging"));
    EXPECT_EQ(files_outside(m_root.path(), scratch_dir), std::vector<std::string>{"task/Tavrel_Demo_main.lua"});
}

// However the tool is ended, even killed while its task runs, what it made stays inside the
// scratch directory.
TEST_F(DevToolScratchTest, EveryEndingLeavesTheArchivesInsideTheScratchDirectory)
{
    write(task("Tavrel_Demo_main.lua"), task_script(1));
    for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal_number));
        LiveProcess dev(command_in_task());
        ASSERT_NE(dev.wait_for("lua: ALIVE 1"), std::string::npos) << dev.output();
        dev.signal(signal_number);
        EXPECT_EQ(dev.wait_exit(30), signal_number == SIGKILL ? 128 + SIGKILL : 0) << dev.output();
        std::string scratch_dir = kept_scratch();
        ASSERT_FALSE(scratch_dir.empty());
        EXPECT_TRUE(std::filesystem::exists(scratch_dir + "/data_demo.bin"));
        EXPECT_EQ(files_outside(m_root.path(), scratch_dir), std::vector<std::string>{"task/Tavrel_Demo_main.lua"});
    }
}

TEST_F(DevToolTest, UsageErrors)
{
    const struct {
        std::string args;
        std::string message;
    } cases[] = {
        {"--clean --scratch " + shell_quote(m_root.path()) + " " + shell_quote(m_root.path()),
         "not a scratch directory of tavrel-dev"},
        {"a b", "give one task directory, not 2"},
        {"--clean a b", "give one task directory, not 2"},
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

    // A task directory that holds the cache directory (a home directory, say) is refused
    // before the scratch directory is made in it.
    program_test::run_result_t result = program_test::run_command(
        "cd " + shell_quote(m_root.path()) + " && env XDG_CACHE_HOME=" + shell_quote(m_root / ".cache") + " " +
        shell_quote(TAVREL_DEV_BINARY) + " --program " + shell_quote(TAVREL_BINARY) + " </dev/null");
    EXPECT_NE(result.exit_code, 0);
    EXPECT_NE(result.output.find("the scratch directory must lie outside the task directory"), std::string::npos)
        << result.output;
    EXPECT_FALSE(std::filesystem::exists(m_root / ".cache"));
}

} // namespace
