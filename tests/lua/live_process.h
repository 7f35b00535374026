// A program run in the background whose output a test reads while it runs: it waits for the
// lines it expects (each wait with its own time limit) and acts on them.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace program_test {

class LiveProcess {
public:
    // Runs `command` with sh in a process group of its own, standard output and standard
    // error both into one pipe.
    explicit LiveProcess(const std::string& command)
    {
        int fds[2];
        if (pipe(fds) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            setpgid(0, 0);
            dup2(fds[1], STDOUT_FILENO);
            dup2(fds[1], STDERR_FILENO);
            close(fds[0]);
            close(fds[1]);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        m_fd = fds[0];
        fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }

    ~LiveProcess()
    {
        if (m_pid > 0) {
            kill(-m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_fd >= 0) {
            close(m_fd);
        }
    }

    LiveProcess(const LiveProcess&) = delete;
    LiveProcess& operator=(const LiveProcess&) = delete;

    // Waits until `text` appears in the output at or after `from`; returns its position, or
    // std::string::npos when the time ran out or the output ended first.
    size_t wait_for(const std::string& text, size_t from = 0, int timeout_seconds = 30)
    {
        int64_t deadline = now_ms() + int64_t(timeout_seconds) * 1000;
        for (;;) {
            size_t found = m_output.find(text, from);
            if (found != std::string::npos) {
                return found;
            }
            int64_t left = deadline - now_ms();
            if (left <= 0 || !read_some(int(left))) {
                return std::string::npos;
            }
        }
    }

    // Asks the whole group to end (SIGTERM), reads the rest of the output and returns the exit
    // code of the command (128 + signal when a signal ended it).
    int stop(int timeout_seconds = 20)
    {
        kill(-m_pid, SIGTERM);
        return wait_exit(timeout_seconds);
    }

    // Sends `signal_number` to the command itself (a command run with exec, not its shell), reads
    // the rest of the output and returns the exit code, as stop() does.
    int send_signal(int signal_number, int timeout_seconds = 20)
    {
        kill(m_pid, signal_number);
        return wait_exit(timeout_seconds);
    }

    // Waits for the command to end by itself; -1 when it did not in time.
    int wait_exit(int timeout_seconds = 20)
    {
        int64_t deadline = now_ms() + int64_t(timeout_seconds) * 1000;
        while (read_some(int(std::max<int64_t>(1, deadline - now_ms()))) && now_ms() < deadline) {
        }
        int status = 0;
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (now_ms() >= deadline) {
                return -1;
            }
            usleep(10000);
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Sends `signal_number` to the command's own process, not to its group: as `kill <pid>`.
    void signal(int signal_number) { kill(m_pid, signal_number); }

    // Closes the test's end of the output pipe, as a reader that goes away (`| head`) does.
    void close_output()
    {
        if (m_fd >= 0) {
            close(m_fd);
            m_fd = -1;
        }
    }

    const std::string& output() const { return m_output; }
    // True once every process that writes into the output has ended or closed it.
    bool output_ended() const { return m_output_ended; }

private:
    static int64_t now_ms()
    {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }

    // False when the output has ended or nothing came within `timeout_ms`.
    bool read_some(int timeout_ms)
    {
        if (m_fd < 0) {
            return false; // closed by the test: nothing more is read
        }
        struct pollfd fd = {m_fd, POLLIN, 0};
        if (poll(&fd, 1, timeout_ms) <= 0) {
            return false;
        }
        char chunk[4096];
        ssize_t n = read(m_fd, chunk, sizeof chunk);
        if (n <= 0) {
            m_output_ended = m_output_ended || n == 0;
            return n < 0 && errno == EAGAIN;
        }
        m_output.append(chunk, size_t(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_output;
    bool m_output_ended = false;
};

} // namespace program_test
