// The process-wide log: one line per message on standard output and in the log file.
#include "app/log.h"
#include "app/log_repeats.h"

#include "platform/DevMode.h"
#include "platform/Filesystem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

struct logger_state_t {
    bool initialized = false;
    log_severity_t min_severity = LOG_INFO;
    bool flush_each_line = false;
    FILE* file = nullptr;
};

// Only the main thread logs, so the state needs no lock.
logger_state_t g_logger;

// ---- Collapsing repeats --------------------------------------------------------------------
// An entry is a line with the detail lines that follow it (a script error and its traceback).
// An entry identical to the one before it, the times aside, is counted instead of written;
// the count is written when a different entry comes, or at the end.

struct log_line_t {
    std::string time;
    log_severity_t severity;
    std::string text;
};

struct repeats_t {
    std::vector<log_line_t> last;  // the entry written last
    std::vector<log_line_t> held;  // the entry being logged, while it matches `last` so far
    bool holding = false;
    unsigned long count = 0;       // entries identical to `last` since it was written
    bool exit_hook = false;
};

repeats_t g_repeats;

bool same_line(const log_line_t& a, const log_line_t& b)
{
    return a.severity == b.severity && a.text == b.text;
}

const char* severity_tag(log_severity_t severity)
{
    switch (severity) {
    case LOG_TRACE:
        return "[TRA] ";
    case LOG_INFO:
        return "[INF] ";
    case LOG_WARNING:
        return "[WRN] ";
    case LOG_ERROR:
        return "[ERR] ";
    }
    return "[???] ";
}

// Warnings and errors are what a crash report needs: they reach the system at once. Other
// lines wait for logger_flush(), which the main loop calls once per pass.
bool must_flush_at_once(log_severity_t severity)
{
    return severity >= LOG_WARNING;
}

const size_t TIME_TEXT_SIZE = 64;

// The local time at the start of a line, or nothing when it cannot be formatted.
void format_time(char (&text)[TIME_TEXT_SIZE])
{
    time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local) || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S ", &local) == 0) {
        text[0] = '\0';
    }
}

// Hands what `stream` has buffered to the system unless another thread holds the stream
// (it may never let go), then writes `line` past the buffer.
void write_past_buffer(FILE* stream, const char* line, size_t length)
{
    if (ftrylockfile(stream) == 0) {
        fflush_unlocked(stream);
        funlockfile(stream);
    }
    while (length > 0) {
        ssize_t written = write(fileno(stream), line, length);
        if (written <= 0) {
            return;
        }
        line += written;
        length -= size_t(written);
    }
}


// Writes one line to standard output and to the log file.
void write_line(const log_line_t& line)
{
    // A closed standard output (a reader that went away) makes the write fail; the line is
    // then lost there and nothing else happens.
    fprintf(stdout, "%s%s%s\n", line.time.c_str(), severity_tag(line.severity), line.text.c_str());
    if (g_logger.flush_each_line || must_flush_at_once(line.severity)) {
        fflush(stdout);
    }
    if (g_logger.file) {
        fprintf(g_logger.file, "%s%s%s\n", line.time.c_str(), severity_tag(line.severity), line.text.c_str());
        if (must_flush_at_once(line.severity)) {
            fflush(g_logger.file);
        }
    }
}

void write_repeat_count()
{
    if (g_repeats.count == 0 || g_repeats.last.empty()) {
        return;
    }
    char time_text[TIME_TEXT_SIZE];
    format_time(time_text);
    char text[96];
    snprintf(text, sizeof text, "(the previous line was repeated %lu times)", g_repeats.count);
    g_repeats.count = 0;
    write_line(log_line_t{time_text, g_repeats.last.front().severity, text});
}

// A held entry that turned out different from the last one: written after the count of the
// last one's repeats, and it becomes the last entry.
void write_held()
{
    write_repeat_count();
    for (const log_line_t& line : g_repeats.held) {
        write_line(line);
    }
    g_repeats.last.swap(g_repeats.held);
    g_repeats.held.clear();
    g_repeats.holding = false;
}

// The entry being held has ended: a repeat when it matched the last one to its end.
void end_held_entry()
{
    if (!g_repeats.holding) {
        return;
    }
    if (g_repeats.held.size() == g_repeats.last.size()) {
        g_repeats.count++;
        g_repeats.held.clear();
        g_repeats.holding = false;
    } else {
        write_held();
    }
}

void take_entry_line(const log_line_t& line)
{
    end_held_entry();
    if (!g_repeats.last.empty() && same_line(line, g_repeats.last.front())) {
        g_repeats.held.assign(1, line);
        g_repeats.holding = true;
        return;
    }
    write_repeat_count();
    write_line(line);
    g_repeats.last.assign(1, line);
}

void take_detail_line(const log_line_t& line)
{
    if (g_repeats.holding) {
        g_repeats.held.push_back(line);
        size_t index = g_repeats.held.size() - 1;
        if (index >= g_repeats.last.size() || !same_line(line, g_repeats.last[index])) {
            write_held();
        }
        return;
    }
    write_line(line);
    g_repeats.last.push_back(line);
}

} // namespace

void logger_end_repeats()
{
    if (g_logger.initialized) {
        end_held_entry();
        write_repeat_count();
        fflush(stdout);
        if (g_logger.file) {
            fflush(g_logger.file);
        }
    }
    g_repeats.last.clear();
    g_repeats.held.clear();
    g_repeats.holding = false;
    g_repeats.count = 0;
}

namespace {

void end_repeats_at_exit()
{
    logger_end_repeats();
}

// Formats one line at the current time; false when it is below the minimum severity, the
// logger is closed or the text cannot be made (the line is then dropped silently).
bool format_line(log_severity_t severity, const char* format, va_list args, log_line_t* line)
{
    if (!g_logger.initialized || severity < g_logger.min_severity) {
        return false;
    }
    char time_text[TIME_TEXT_SIZE];
    format_time(time_text);
    va_list measure_args;
    va_copy(measure_args, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int length = vsnprintf(nullptr, 0, format, measure_args);
    va_end(measure_args);
    if (length < 0) {
        return false;
    }
    line->text.resize(size_t(length) + 1);
    vsnprintf(&line->text[0], line->text.size(), format, args);
#pragma GCC diagnostic pop
    line->text.resize(size_t(length));
    line->time = time_text;
    line->severity = severity;
    return true;
}

} // namespace

bool logger_initialize(log_severity_t min_severity, const char* path)
{
    if (g_logger.initialized) {
        return true;
    }
    g_logger.min_severity = min_severity;
    g_logger.initialized = true;
    g_logger.flush_each_line = false;
    // The count of repeats still waiting is written when the program ends.
    if (!g_repeats.exit_hook) {
        g_repeats.exit_hook = atexit(end_repeats_at_exit) == 0;
    }

    const char* term = getenv("TERM");
    if (term && strcmp(term, "emacs") == 0) {
        g_logger.flush_each_line = true;
    }
    // A tool or a pipe that reads the log while a task is developed sees each line at once.
    if (dev_mode_enabled() && !isatty(STDOUT_FILENO)) {
        g_logger.flush_each_line = true;
    }

    if (path) {
        log(LOG_TRACE, "Initializing log file %s", path);
        g_logger.file = fopen_utf8(path, "w");
        if (!g_logger.file) {
            log(LOG_ERROR, "Logger: Could not open file '%s' for writing", path);
        }
    }
    return true;
}

void logger_finalize()
{
    logger_end_repeats();
    g_logger.initialized = false;
    if (g_logger.file) {
        fclose(g_logger.file);
        g_logger.file = nullptr;
    }
}

void logger_flush()
{
    fflush(stdout);
    if (g_logger.file) {
        fflush(g_logger.file);
    }
}

void logv(log_severity_t severity, const char* format, va_list args)
{
    log_line_t line;
    if (format_line(severity, format, args, &line)) {
        take_entry_line(line);
    }
}

void log_detailv(log_severity_t severity, const char* format, va_list args)
{
    log_line_t line;
    if (format_line(severity, format, args, &line)) {
        take_detail_line(line);
    }
}

void log_detail(log_severity_t severity, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log_detailv(severity, format, args);
    va_end(args);
}

void log(log_severity_t severity, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logv(severity, format, args);
    va_end(args);
}

void log_before_exit(const char* format, ...)
{
    if (!g_logger.initialized || LOG_ERROR < g_logger.min_severity) {
        return;
    }
    // No allocation: the heap's lock may be held by the stuck thread.
    char line[1024];
    char time_text[TIME_TEXT_SIZE];
    format_time(time_text);
    int prefix = snprintf(line, sizeof line, "%s%s", time_text, severity_tag(LOG_ERROR));
    va_list args;
    va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    vsnprintf(line + prefix, sizeof line - size_t(prefix) - 1, format, args);
#pragma GCC diagnostic pop
    va_end(args);
    size_t length = strlen(line);
    line[length++] = '\n';
    write_past_buffer(stdout, line, length);
    if (g_logger.file) {
        write_past_buffer(g_logger.file, line, length);
    }
}

char* snprintf_autoalloc(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list measure_args;
    va_copy(measure_args, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int length = vsnprintf(nullptr, 0, format, measure_args);
    va_end(measure_args);

    char* text = nullptr;
    if (length >= 0) {
        text = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
        if (text && vsnprintf(text, static_cast<size_t>(length) + 1, format, args) != length) {
            free(text);
            text = nullptr;
        }
    }
#pragma GCC diagnostic pop
    va_end(args);
    return text;
}

void tavrel_assert_impl(const char* file, int line, const char* expression)
{
    log(LOG_ERROR, "%s:%d: Assertion failed: %s", file, line, expression);
    // abort() skips the C library's own flushing: lines still buffered would be lost.
    logger_flush();
    abort();
}

void tavrel_assert_impl_log(const char* file, int line, const char* expression, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logv(LOG_ERROR, format, args);
    va_end(args);
    tavrel_assert_impl(file, line, expression);
}
