// A scratch directory holding a copy of the real program and its base archive, for benches
// that time or watch the program as a participant's machine runs it. The copy matters: the
// program finds its archive next to its own resolved path.
#pragma once

#include "platform/Buffer.h"
#include "platform/VFS.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace bench {

// Starts `command` (the program's path first) with the environment `env` and its standard
// output and error discarded; -1 on failure. posix_spawn, unlike fork, does not copy the
// bench's page tables, which would add to what is timed.
inline pid_t spawn_discarding_output(std::vector<std::string> command, char* const* env)
{
    std::vector<char*> argv;
    for (std::string& word : command) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        fprintf(stderr, "bench: cannot start %s\n", argv[0]);
        return -1;
    }
    return pid;
}

class ProgramSandbox {
public:
    ProgramSandbox()
    {
        std::error_code error;
        std::string pattern = (std::filesystem::temp_directory_path(error) / "tavrel-bench-XXXXXX").string();
        if (error || !mkdtemp(&pattern[0])) {
            fprintf(stderr, "bench: cannot make a scratch directory\n");
            return;
        }
        m_dir = pattern;
        std::filesystem::copy_file(TAVREL_BINARY, program(), error);
        if (error) {
            fprintf(stderr, "bench: cannot copy %s: %s\n", TAVREL_BINARY, error.message().c_str());
            return;
        }
        m_ok = true;
    }
    ~ProgramSandbox()
    {
        if (!m_dir.empty()) {
            std::error_code error;
            std::filesystem::remove_all(m_dir, error);
        }
    }
    ProgramSandbox(const ProgramSandbox&) = delete;
    ProgramSandbox& operator=(const ProgramSandbox&) = delete;

    bool ok() const { return m_ok; }
    std::string path(const char* name) const { return m_dir + "/" + name; }
    std::string program() const { return path("tavrel"); }

    // Packs `store` as the program's archive `name` (compressed envelope around the archive).
    bool write_archive(const char* name, const VFS& store) const
    {
        Buffer archive;
        store.save_to_buffer(archive);
        if (!archive.compress() || !archive.write_to_file(path(name).c_str())) {
            fprintf(stderr, "bench: cannot write the archive %s\n", name);
            return false;
        }
        return true;
    }

    // Starts the program with `args` and its output discarded; -1 on failure.
    pid_t start(const std::vector<std::string>& args) const
    {
        std::vector<std::string> command = {program()};
        command.insert(command.end(), args.begin(), args.end());
        std::vector<char*> env = child_environment();
        return spawn_discarding_output(command, env.data());
    }

    // The program's exit code, or -1 when it did not exit normally. `cpu_seconds`, when not
    // null, receives the CPU time (user + system, all threads) the program used.
    static int wait_for(pid_t pid, double* cpu_seconds)
    {
        int status = 0;
        rusage usage = {};
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) {
            return -1;
        }
        if (cpu_seconds) {
            *cpu_seconds = cpu_seconds_of(usage);
        }
        return WEXITSTATUS(status);
    }

    static double cpu_seconds_of(const rusage& usage)
    {
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }

private:
    // The bench's environment. The program never closes its Lua state, on purpose, so in a
    // sanitizer build the leak check at exit would turn every clean exit into a failure; it is
    // switched off unless the caller chose sanitizer options.
    static std::vector<char*> child_environment()
    {
        static char no_leak_check[] = "ASAN_OPTIONS=detect_leaks=0";
        std::vector<char*> env;
        bool have_asan_options = false;
        for (char** entry = environ; *entry; entry++) {
            have_asan_options = have_asan_options || strncmp(*entry, "ASAN_OPTIONS=", 13) == 0;
            env.push_back(*entry);
        }
        if (!have_asan_options) {
            env.push_back(no_leak_check);
        }
        env.push_back(nullptr);
        return env;
    }

    std::string m_dir;
    bool m_ok = false;
};

} // namespace bench
