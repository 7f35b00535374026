// Runs the real program from a scratch directory that holds a copy of it and its archives.
#pragma once

#include "unit/fs_test_helpers.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace program_test {

struct run_result_t {
    int exit_code = -1;
    std::string output; // standard output and standard error, interleaved
};

inline std::string shell_quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

inline run_result_t run_command(const std::string& command)
{
    run_result_t result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return result;
    }
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        result.output.append(chunk, n);
    }
    int status = pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

class Sandbox {
public:
    Sandbox()
    {
        std::filesystem::copy_file(TAVREL_BINARY, program());
        std::filesystem::permissions(program(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    }

    const std::string& dir() const { return m_dir.path(); }
    std::string path(const std::string& name) const { return m_dir / name; }
    std::string program() const { return m_dir / "tavrel"; }

    // Packs `files` (name -> content) into the archive `archive_name` of the sandbox.
    void pack(const std::string& archive_name, const std::map<std::string, std::string>& files,
              const std::string& password = "") const
    {
        fs_test::TempDir tree;
        for (const auto& file : files) {
            std::string file_path = tree / file.first;
            std::filesystem::create_directories(std::filesystem::path(file_path).parent_path());
            fs_test::write_file(file_path, file.second);
        }
        std::string command = std::string(TAVREL_PACK_BINARY) + " pack --force " + shell_quote(tree.path()) + " " +
                              shell_quote(path(archive_name));
        if (!password.empty()) {
            command = "TAVREL_PACK_PASSWORD=" + shell_quote(password) + " " + command;
        }
        run_result_t packed = run_command(command);
        ASSERT_EQ(packed.exit_code, 0) << packed.output;
    }

    void write(const std::string& name, const std::string& content) const { fs_test::write_file(path(name), content); }

    // Runs the program with `args` from the sandbox, headless, and with a time limit so a hang
    // fails the test instead of stalling the suite. The first SIGTERM asks the program to
    // quit; should it still run 5 s later, a SIGKILL follows.
    run_result_t run(const std::vector<std::string>& args = {}, const std::string& env = "SDL_VIDEODRIVER=dummy",
                     int timeout_seconds = 30) const
    {
        std::string command = "cd " + shell_quote(dir()) + " && env " + env + " timeout -k 5 " +
                              std::to_string(timeout_seconds) + " ./tavrel";
        for (const std::string& arg : args) {
            command += " " + shell_quote(arg);
        }
        return run_command(command);
    }

private:
    fs_test::TempDir m_dir;
};

// The names, without ".lua", of the Lua scripts in `dir`, sorted.
inline std::vector<std::string> lua_script_names(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".lua") {
            names.push_back(entry.path().stem().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The rest of every line of `script` that starts with `marker`.
inline std::vector<std::string> marked_lines(const std::string& script, const std::string& marker)
{
    std::vector<std::string> lines;
    std::istringstream in(script);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, marker.size(), marker) == 0) {
            lines.push_back(line.substr(marker.size()));
        }
    }
    return lines;
}

} // namespace program_test
