// scripts/bootstrap with the package lock held by another installation: it waits, says so,
// and goes on once the lock is free, or gives up at its time limit. The lock is a scratch file
// locked by this test as dpkg locks its own (fcntl), named to the script in place of dpkg's; and
// dpkg-query, apt-get and sudo are stand-ins on the PATH, so nothing is installed and the
// machine's real lock is never touched.
#include "unit/fs_test_helpers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using fs_test::lines_of;
using fs_test::read_file;
using fs_test::TempDir;
using fs_test::write_file;

const char* const BOOTSTRAP = TAVREL_SOURCE_DIR "/scripts/bootstrap";

std::string shell_quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

class BootstrapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string bin = m_dir.make_dir("bin");
        write_script(bin + "/dpkg-query", m_installed ? "printf 'install ok installed'\n" : "exit 1\n");
        write_script(bin + "/apt-get", "echo \"$*\" >>" + shell_quote(apt_log()) + "\n");
        write_script(bin + "/sudo", "exec \"$@\"\n");
        write_file(lock_path(), "");
    }

    void write_script(const std::string& path, const std::string& body)
    {
        write_file(path, "#!/bin/sh\n" + body);
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }

    // Takes the lock as dpkg does; it is held until release_lock() or the end of the test.
    void hold_lock()
    {
        m_lock_fd = open(lock_path().c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(m_lock_fd, 0);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        ASSERT_EQ(fcntl(m_lock_fd, F_SETLK, &lock), 0);
    }

    void release_lock()
    {
        close(m_lock_fd);
        m_lock_fd = -1;
    }

    void TearDown() override
    {
        if (m_lock_fd >= 0) {
            close(m_lock_fd);
        }
    }

    // Starts the script with the stand-ins, standard error joined to standard output.
    FILE* start(const std::string& args, const std::string& env = "")
    {
        std::string command = "env PATH=" + shell_quote(m_dir / "bin") + ":\"$PATH\" TAVREL_BOOTSTRAP_LOCKS=" +
                              shell_quote(lock_path()) + " " + env + " " + shell_quote(BOOTSTRAP) + " " + args +
                              " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        EXPECT_NE(pipe, nullptr) << command;
        return pipe;
    }

    // The next line the script prints, without its line feed; "(end)" when it has ended.
    static std::string next_line(FILE* pipe)
    {
        std::string line;
        int c;
        while ((c = fgetc(pipe)) != EOF && c != '\n') {
            line += static_cast<char>(c);
        }
        return c == EOF && line.empty() ? "(end)" : line;
    }

    static int finish(FILE* pipe)
    {
        int status = pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string lock_path() const { return m_dir / "lock-frontend"; }
    std::string apt_log() const { return m_dir / "apt-get.log"; }

    TempDir m_dir;
    bool m_installed = false;
    int m_lock_fd = -1;
};

TEST_F(BootstrapTest, WaitsForTheLockSayingSoAndGoesOnWhenItIsFree)
{
    hold_lock();
    FILE* pipe = start("run");
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(next_line(pipe), "bootstrap: 3 packages to install (run): fonts-dejavu-core xvfb xauth");
    EXPECT_EQ(next_line(pipe), "bootstrap: updating the package lists");
    EXPECT_EQ(next_line(pipe), "bootstrap: another package installation holds " + lock_path() +
                                   " (often the updates a fresh machine installs); waiting for it, at most 10 minutes");
    // While the lock is held apt-get never ran.
    EXPECT_EQ(read_file(apt_log()), "(missing)");
    release_lock();
    std::vector<std::string> rest;
    for (std::string line = next_line(pipe); line != "(end)"; line = next_line(pipe)) {
        rest.push_back(line);
    }
    EXPECT_EQ(finish(pipe), 0);
    EXPECT_EQ(rest, (std::vector<std::string>{
                        "bootstrap: the package lock is free",
                        "bootstrap: downloading the packages and what they need (the first time, this takes a few "
                        "minutes)",
                        "bootstrap: installing them",
                        "bootstrap: done",
                    }));
    EXPECT_EQ(lines_of(read_file(apt_log())),
              (std::vector<std::string>{
                  "-o DPkg::Lock::Timeout=600 update -q",
                  "-o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends --download-only fonts-dejavu-core "
                  "xvfb xauth",
                  "-o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends fonts-dejavu-core xvfb xauth",
              }));
}

TEST_F(BootstrapTest, GivesUpWhenTheLockStaysHeldPastItsTime)
{
    hold_lock();
    FILE* pipe = start("build run", "TAVREL_BOOTSTRAP_LOCK_TIMEOUT=0");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> lines;
    for (std::string line = next_line(pipe); line != "(end)"; line = next_line(pipe)) {
        lines.push_back(line);
    }
    EXPECT_EQ(finish(pipe), 1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "bootstrap: " + lock_path() + " is still held; try again when the other installation "
                                                         "has finished");
    EXPECT_EQ(read_file(apt_log()), "(missing)");
}

class BootstrapInstalledTest : public BootstrapTest {
protected:
    void SetUp() override
    {
        m_installed = true;
        BootstrapTest::SetUp();
    }
};

// With everything there it neither waits nor says anything, lock or not.
TEST_F(BootstrapInstalledTest, NothingMissingMeansNoWaitAndNoWord)
{
    hold_lock();
    FILE* pipe = start("");
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(next_line(pipe), "(end)");
    EXPECT_EQ(finish(pipe), 0);
    EXPECT_EQ(read_file(apt_log()), "(missing)");
}

TEST_F(BootstrapInstalledTest, GroupsAreListedAndUnknownOnesRefused)
{
    FILE* pipe = start("--list test");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> test_packages;
    for (std::string line = next_line(pipe); line != "(end)"; line = next_line(pipe)) {
        test_packages.push_back(line);
    }
    EXPECT_EQ(finish(pipe), 0);
    EXPECT_NE(std::find(test_packages.begin(), test_packages.end(), "libgtest-dev"), test_packages.end());

    pipe = start("build tests");
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(next_line(pipe), "bootstrap: unknown group 'tests'; the groups are: build run package test bench");
    EXPECT_EQ(finish(pipe), 2);
}

} // namespace
