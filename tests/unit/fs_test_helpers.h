// Scratch directories and small file helpers shared by the file-system tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs_test {

// A fresh directory under the system's temporary directory, removed with all it holds.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrel-test-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data())) {
            m_path = buffer.data();
        }
        EXPECT_FALSE(m_path.empty()) << "mkdtemp failed for " << pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

    // Makes the subdirectory `name` and returns its path.
    std::string make_dir(const std::string& name) const
    {
        std::string dir = *this / name;
        std::filesystem::create_directories(dir);
        return dir;
    }

private:
    std::string m_path;
};

inline void write_file(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// The whole content, or "(missing)" when the file cannot be read.
inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "(missing)";
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in `dir` without "." and "..", sorted; empty when `dir` cannot be listed.
inline std::vector<std::string> list_names(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The lines of `text` without their line feeds; a final line feed opens no further line.
inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Takes a malloc'ed result: its text, or "(null)".
inline std::string take(char* text)
{
    std::string result = text ? text : "(null)";
    free(text);
    return result;
}

// Bytes that no compression shrinks (a xorshift stream, the same every run), standing for
// pictures and other large, dense files.
inline std::string noise_bytes(size_t size)
{
    std::string bytes(size, '\0');
    uint32_t state = 2463534242u;
    for (char& c : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state);
    }
    return bytes;
}

// Lowers the file size limit while it lives, so that writes past it fail with EFBIG as on a
// full disk: unlike a small tmpfs, this needs no mount and works for any user.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        struct rlimit small = m_old;
        small.rlim_cur = bytes;
        m_old_handler = signal(SIGXFSZ, SIG_IGN);
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        signal(SIGXFSZ, m_old_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit m_old;
    void (*m_old_handler)(int);
};

const uid_t NOBODY = 65534;

// Drops root's right to ignore permission bits for the rest of this (forked) process; true at
// once for any other user.
inline bool drop_to_nobody()
{
    if (geteuid() != 0) {
        return true;
    }
    return setgroups(0, nullptr) == 0 && setresgid(NOBODY, NOBODY, NOBODY) == 0 &&
           setresuid(NOBODY, NOBODY, NOBODY) == 0;
}

// Runs `body` in a forked child, as the user nobody when `as_nobody`. What the child logs goes
// to this process's standard output (and so into a capture of it). The exit status: 0 when
// `body` returned true, 1 when false, 2 when the privileges could not be dropped, 128 + the
// signal that ended the child.
inline int run_in_child(bool as_nobody, const std::function<bool()>& body)
{
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        if (as_nobody && !drop_to_nobody()) {
            _exit(2);
        }
        bool ok = body();
        fflush(stdout);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "no child process";
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace fs_test
