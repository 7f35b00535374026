// The process log and the scripts' Log module.
#include "app/log.h"
#include "app/log_repeats.h"
#include "app/log_lua.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Returns the whole file as text; a file that cannot be opened gives an empty string, since
// nothing gets copied from an unopened buffer.
std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The name is joined without a separator, so this relies on gtest's TempDir() ending in one.
std::string temp_path(const char* name)
{
    return std::string(::testing::TempDir()) + name;
}

// Each test starts from a closed logger so it can open it its own way.
class LogTest : public ::testing::Test {
protected:
    // The first initialize wins, as the SecondInitializeChangesNothing test shows, so without
    // these calls an earlier test's level or log file would carry into the next test.
    void SetUp() override { logger_finalize(); }
    void TearDown() override { logger_finalize(); }
};

TEST_F(LogTest, LineHasTimeTagMessageAndNewline)
{
    logger_initialize(LOG_INFO, nullptr);
    ::testing::internal::CaptureStdout();
    // The message is printf-formatted, giving "Platform: Linux 5", which the digit masking below
    // turns into "Linux 9".
    log(LOG_INFO, "Platform: %s %d", "Linux", 5);
    log(LOG_WARNING, "w");
    log(LOG_ERROR, "e");
    std::string out = ::testing::internal::GetCapturedStdout();
    // Every digit stands for any digit: the time stamps differ from run to run.
    std::string shape = out;
    // A stamp such as 12:34:56 becomes 99:99:99; digits inside the message are masked too.
    for (char& c : shape) {
        if (c >= '0' && c <= '9') {
            c = '9';
        }
    }
    EXPECT_EQ(shape, "9999-99-99 99:99:99 [INF] Platform: Linux 9\n"
                     "9999-99-99 99:99:99 [WRN] w\n"
                     "9999-99-99 99:99:99 [ERR] e\n")
        << out;
}

TEST_F(LogTest, DropsLinesBelowMinimumAndBeforeInitialize)
{
    ::testing::internal::CaptureStdout();
    // Nothing is written before initialize, even at error severity.
    log(LOG_ERROR, "before initialize");
    logger_initialize(LOG_INFO, nullptr);
    log(LOG_TRACE, "trace is below info");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
}

// The second call's LOG_TRACE is ignored, so the minimum stays at LOG_ERROR and the warning is
// dropped.
TEST_F(LogTest, SecondInitializeChangesNothing)
{
    logger_initialize(LOG_ERROR, nullptr);
    logger_initialize(LOG_TRACE, nullptr);
    ::testing::internal::CaptureStdout();
    log(LOG_WARNING, "still dropped");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(LogTest, LogFileIsTruncatedByEachRun)
{
    std::string path = temp_path("tavrel-log-test.log");
    // Each pass reopens the same path. Only the second text surviving shows that opening
    // truncates. Standard output is captured only to keep the console quiet.
    for (const char* run : {"first run", "second run"}) {
        logger_finalize();
        ::testing::internal::CaptureStdout();
        logger_initialize(LOG_INFO, path.c_str());
        log(LOG_INFO, "%s", run);
        logger_finalize();
        ::testing::internal::GetCapturedStdout();
    }
    std::string text = read_file(path);
    EXPECT_EQ(text.find("first run"), std::string::npos);
    EXPECT_NE(text.find("[INF] second run\n"), std::string::npos);
    remove(path.c_str());
}

TEST_F(LogTest, UnopenableLogFileIsReportedAndLoggingGoesOn)
{
    ::testing::internal::CaptureStdout();
    // Opening fails because the directory does not exist. The failure is logged as an error to
    // standard output, and later lines still go there.
    logger_initialize(LOG_INFO, "/nonexistent-dir/x/tavrel.log");
    log(LOG_INFO, "after");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[ERR] Logger: Could not open file '/nonexistent-dir/x/tavrel.log' for writing\n"),
              std::string::npos);
    EXPECT_NE(out.find("[INF] after\n"), std::string::npos);
}

// Standard output moved to a file for the lifetime of the object: what reached the system,
// without flushing the C library's buffer first, is what a crash would leave.
class StdoutToFile {
public:
    // Flushing first sends bytes still buffered for the old standard output there rather than into
    // the file.
    explicit StdoutToFile(const std::string& path) : m_path(path)
    {
        fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        FILE* file = fopen(path.c_str(), "w");
        // After dup2, descriptor 1 holds its own reference to the file, so fclose leaves the
        // redirection open.
        dup2(fileno(file), STDOUT_FILENO);
        fclose(file);
    }
    ~StdoutToFile()
    {
        // Flushing before restoring puts pending bytes in this file rather than in the restored
        // output.
        fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
        remove(m_path.c_str());
    }
    StdoutToFile(const StdoutToFile&) = delete;
    StdoutToFile& operator=(const StdoutToFile&) = delete;

    // Reads through the file system, so bytes still sitting in stdout's C buffer are not seen.
    std::string written() const { return read_file(m_path); }

private:
    std::string m_path;
    int m_saved = -1;
};

TEST_F(LogTest, WarningsAndErrorsReachTheSystemAtOnceInformationAtTheFlush)
{
    std::string log_path = temp_path("tavrel-flush-test.log");
    StdoutToFile out(temp_path("tavrel-flush-test.out"));
    logger_initialize(LOG_INFO, log_path.c_str());

    // These checks come without any flush: warnings and errors must already be in both the
    // redirected output and the log file. The information line is only required after
    // logger_flush.
    log(LOG_WARNING, "a warning");
    EXPECT_NE(out.written().find("[WRN] a warning\n"), std::string::npos);
    EXPECT_NE(read_file(log_path).find("[WRN] a warning\n"), std::string::npos);
    log(LOG_ERROR, "an error");
    EXPECT_NE(out.written().find("[ERR] an error\n"), std::string::npos);
    EXPECT_NE(read_file(log_path).find("[ERR] an error\n"), std::string::npos);

    log(LOG_INFO, "some information");
    logger_flush();
    EXPECT_NE(out.written().find("[INF] some information\n"), std::string::npos);
    EXPECT_NE(read_file(log_path).find("[INF] some information\n"), std::string::npos);
    logger_finalize();
    remove(log_path.c_str());
}

TEST_F(LogTest, WithTermEmacsEveryLineReachesStandardOutputAtOnce)
{
    const char* old_term = getenv("TERM");
    // The value is copied because setenv may invalidate the pointer getenv returned.
    std::string saved_term = old_term ? old_term : "";
    StdoutToFile out(temp_path("tavrel-emacs-test.out"));
    setenv("TERM", "emacs", 1);
    logger_initialize(LOG_INFO, nullptr);
    log(LOG_INFO, "information for emacs");
    EXPECT_NE(out.written().find("[INF] information for emacs\n"), std::string::npos);
    logger_finalize();
    // The original TERM is restored, or removed if it was unset, so later tests see the
    // environment unchanged.
    if (old_term) {
        setenv("TERM", saved_term.c_str(), 1);
    } else {
        unsetenv("TERM");
    }
}

// The log's lines without their times: each line from its severity tag on.
std::string without_times(const std::string& log_text)
{
    std::string out;
    std::istringstream lines(log_text);
    std::string line;
    while (std::getline(lines, line)) {
        // "9999-99-99 99:99:99 [ERR] boom" becomes "[ERR] boom". A line without '[' is kept whole,
        // and every kept line ends with a line feed.
        size_t tag = line.find('[');
        out += (tag == std::string::npos ? line : line.substr(tag)) + "\n";
    }
    return out;
}

// One scripted logging call: LINE goes to log, DETAIL to log_detail, END to logger_finalize, which
// ignores severity and text.
struct log_step_t {
    enum kind_t { LINE, DETAIL, END } kind;
    log_severity_t severity;
    const char* text;
};

// A line identical to the one before it, times aside, is counted; the count is logged when a
// different line comes or the log ends. A line and its detail lines repeat as one.
TEST_F(LogTest, RepeatedLinesAreCountedInsteadOfWritten)
{
    using S = log_step_t;
    // In the traceback case, the line and its two details form one group; three equal groups give
    // one written group and "repeated 2 times". A group whose details differ in text or count is
    // written in full.
    const struct {
        const char* name;
        std::vector<log_step_t> steps;
        const char* expected;
    } cases[] = {
        {"three identical errors",
         {{S::LINE, LOG_ERROR, "boom"}, {S::LINE, LOG_ERROR, "boom"}, {S::LINE, LOG_ERROR, "boom"},
          {S::LINE, LOG_INFO, "next"}},
         "[ERR] boom\n[ERR] (the previous line was repeated 2 times)\n[INF] next\n"},
        {"counted up to the end of the log",
         {{S::LINE, LOG_WARNING, "w"}, {S::LINE, LOG_WARNING, "w"}, {S::END, LOG_INFO, ""}},
         "[WRN] w\n[WRN] (the previous line was repeated 1 times)\n"},
        {"another severity is another line",
         {{S::LINE, LOG_ERROR, "same"}, {S::LINE, LOG_WARNING, "same"}, {S::END, LOG_INFO, ""}},
         "[ERR] same\n[WRN] same\n"},
        {"only the line just before counts",
         {{S::LINE, LOG_INFO, "a"}, {S::LINE, LOG_INFO, "b"}, {S::LINE, LOG_INFO, "a"}, {S::END, LOG_INFO, ""}},
         "[INF] a\n[INF] b\n[INF] a\n"},
        {"an error with its traceback, three times",
         {{S::LINE, LOG_ERROR, "draw error"}, {S::DETAIL, LOG_ERROR, "stack traceback:"}, {S::DETAIL, LOG_ERROR, "  f"},
          {S::LINE, LOG_ERROR, "draw error"}, {S::DETAIL, LOG_ERROR, "stack traceback:"}, {S::DETAIL, LOG_ERROR, "  f"},
          {S::LINE, LOG_ERROR, "draw error"}, {S::DETAIL, LOG_ERROR, "stack traceback:"}, {S::DETAIL, LOG_ERROR, "  f"},
          {S::LINE, LOG_INFO, "next"}},
         "[ERR] draw error\n[ERR] stack traceback:\n[ERR]   f\n"
         "[ERR] (the previous line was repeated 2 times)\n[INF] next\n"},
        {"the same error from another place",
         {{S::LINE, LOG_ERROR, "e"}, {S::DETAIL, LOG_ERROR, "  f"}, {S::LINE, LOG_ERROR, "e"},
          {S::DETAIL, LOG_ERROR, "  g"}, {S::END, LOG_INFO, ""}},
         "[ERR] e\n[ERR]   f\n[ERR] e\n[ERR]   g\n"},
        {"the same error with a shorter traceback",
         {{S::LINE, LOG_ERROR, "e"}, {S::DETAIL, LOG_ERROR, "  f"}, {S::DETAIL, LOG_ERROR, "  g"},
          {S::LINE, LOG_ERROR, "e"}, {S::DETAIL, LOG_ERROR, "  f"}, {S::LINE, LOG_INFO, "next"}},
         "[ERR] e\n[ERR]   f\n[ERR]   g\n[ERR] e\n[ERR]   f\n[INF] next\n"},
        {"the same error without its traceback",
         {{S::LINE, LOG_ERROR, "e"}, {S::DETAIL, LOG_ERROR, "  f"}, {S::LINE, LOG_ERROR, "e"}, {S::END, LOG_INFO, ""}},
         "[ERR] e\n[ERR]   f\n[ERR] e\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case reopens the logger so repeat state and an END from the previous case do not
        // leak. END's finalize is what writes a count still pending at the end of the log.
        logger_finalize();
        logger_initialize(LOG_INFO, nullptr);
        ::testing::internal::CaptureStdout();
        for (const log_step_t& step : c.steps) {
            if (step.kind == log_step_t::LINE) {
                log(step.severity, "%s", step.text);
            } else if (step.kind == log_step_t::DETAIL) {
                log_detail(step.severity, "%s", step.text);
            } else {
                logger_finalize();
            }
        }
        EXPECT_EQ(without_times(::testing::internal::GetCapturedStdout()), c.expected);
    }
}

TEST_F(LogTest, PercentSignsInArgumentsAreNotFormatted)
{
    logger_initialize(LOG_INFO, nullptr);
    ::testing::internal::CaptureStdout();
    // The argument passes through "%s", so its percent signs reach the line unformatted.
    log(LOG_INFO, "%s", "100%d %s");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[INF] 100%d %s\n"), std::string::npos) << out;
}

TEST(SnprintfAutoalloc, AllocatesExactText)
{
    // The result is allocated to the exact formatted text and the caller frees it. An empty result
    // is still a non-null string.
    char* text = snprintf_autoalloc("%s-%04d", "ab", 7);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "ab-0007");
    free(text);

    char* empty = snprintf_autoalloc("%s", "");
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    free(empty);
}

// The log goes to standard output; death tests read standard error.
void log_to_stderr()
{
    // The flush keeps output buffered earlier from being written into standard error. Afterwards
    // descriptor 1 is standard error, where EXPECT_DEATH matches.
    fflush(stdout);
    dup2(2, 1);
}

TEST(AssertDeathTest, LogsFileLineAndExpressionThenAborts)
{
    // This is a plain TEST, so the logger is reset here by hand.
    logger_finalize();
    logger_initialize(LOG_INFO, nullptr);
    EXPECT_DEATH(
        {
            log_to_stderr();
            tavrel_assert(1 + 1 == 3);
        },
        R"(\[ERR\] tests/unit/log_test\.cpp:[0-9]+: Assertion failed: 1 \+ 1 == 3)");
    // The same failing assertion is checked twice, once for the formatted message and once for the
    // "Assertion failed" line it also logs.
    EXPECT_DEATH(
        {
            log_to_stderr();
            tavrel_assert_log(false, "pos=%d, size=%d", 3, 4);
        },
        R"(\[ERR\] pos=3, size=4)");
    EXPECT_DEATH(
        {
            log_to_stderr();
            tavrel_assert_log(false, "pos=%d, size=%d", 3, 4);
        },
        R"(Assertion failed: false)");
}

TEST(AssertDeathTest, EverythingLoggedBeforeTheAssertionIsInTheLogFile)
{
    std::string path = temp_path("tavrel-assert-test.log");
    logger_finalize();
    ::testing::internal::CaptureStdout();
    logger_initialize(LOG_INFO, path.c_str());
    // Flushing before the death test's child is forked keeps anything still buffered from being
    // written by both processes.
    logger_flush();
    // The information line is logged only in the child, which then aborts. Finding it in the file
    // shows the assertion writes out waiting lines before aborting. The empty pattern accepts any
    // output.
    EXPECT_DEATH(
        {
            log(LOG_INFO, "information before the crash");
            tavrel_assert(1 + 1 == 3);
        },
        "");
    logger_finalize();
    ::testing::internal::GetCapturedStdout();
    std::string text = read_file(path);
    EXPECT_NE(text.find("[INF] information before the crash\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Assertion failed: 1 + 1 == 3\n"), std::string::npos) << text;
    remove(path.c_str());
}

// ---- The scripts' Log module ----------------------------------------------------------------

class LogModuleTest : public LogTest {
protected:
    void SetUp() override
    {
        LogTest::SetUp();
        // Logging is opened at INFO, so Log.trace writes nothing.
        logger_initialize(LOG_INFO, nullptr);
        L = luaL_newstate();
        luaL_openlibs(L);
        ASSERT_TRUE(register_logger(L));
    }
    void TearDown() override
    {
        // The Lua state is closed before the logger is finalized.
        lua_close(L);
        LogTest::TearDown();
    }

    // Runs `code` and returns what it logged, or "error: <message>" when it raised.
    std::string run(const char* code)
    {
        // A pending repeat count is ended before capturing, and again after, so this run's count
        // lands in its own capture.
        logger_end_repeats(); // each run logs its line, even the line of the run before
        ::testing::internal::CaptureStdout();
        bool ok = luaL_dostring(L, code) == LUA_OK;
        logger_end_repeats();
        std::string out = ::testing::internal::GetCapturedStdout();
        if (!ok) {
            // On failure luaL_dostring leaves the error message on top of the stack; popping it
            // keeps the stack balanced.
            out = std::string("error: ") + lua_tostring(L, -1);
            lua_pop(L, 1);
        }
        return out;
    }

    lua_State* L = nullptr;
};

TEST_F(LogModuleTest, FunctionsLogAtTheirSeverity)
{
    // Script lines carry the prefix "lua: ".
    EXPECT_NE(run("Log.info('hello')").find("[INF] lua: hello\n"), std::string::npos);
    EXPECT_NE(run("Log.warning('w')").find("[WRN] lua: w\n"), std::string::npos);
    EXPECT_NE(run("Log.error('e')").find("[ERR] lua: e\n"), std::string::npos);
    EXPECT_EQ(run("Log.trace('never at info level')"), "");
    // A number is accepted where a string is checked, because Lua converts it.
    EXPECT_NE(run("Log.info(42)").find("[INF] lua: 42\n"), std::string::npos);
    // The run with "return" logs the same text, and the identical second line is still written
    // because run ends repeats first.
    EXPECT_EQ(run("return Log.info('x')"), run("Log.info('x')"));
}

TEST_F(LogModuleTest, NonStringArgumentRaisesStandardError)
{
    // These are Lua's standard argument-check messages. The chunk name is the code itself, since
    // luaL_dostring loads it as a string.
    EXPECT_EQ(run("Log.info({})"),
              "error: [string \"Log.info({})\"]:1: bad argument #1 to 'info' (string expected, got table)");
    EXPECT_EQ(run("Log.error()"),
              "error: [string \"Log.error()\"]:1: bad argument #1 to 'error' (string expected, got no value)");
}

} // namespace
