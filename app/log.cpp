// The process-wide log: one line per message on standard output and in the log file.
#include "app/log.h"

#include "platform/DevMode.h"
#include "platform/Filesystem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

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

} // namespace

bool logger_initialize(log_severity_t min_severity, const char* path)
{
    if (g_logger.initialized) {
        return true;
    }
    g_logger.min_severity = min_severity;
    g_logger.initialized = true;
    g_logger.flush_each_line = false;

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
    if (!g_logger.initialized || severity < g_logger.min_severity) {
        return;
    }

    char time_text[TIME_TEXT_SIZE];
    format_time(time_text);

    // The caller's format is embedded as is, so its directives still match `args`.
    char* line_format = snprintf_autoalloc("%s%s%s\n", time_text, severity_tag(severity), format);
    if (!line_format) {
        return;
    }

    va_list file_args;
    va_copy(file_args, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // A closed standard output (a reader that went away) makes the write fail; the line is
    // then lost there and nothing else happens.
    vfprintf(stdout, line_format, args);
    if (g_logger.flush_each_line || must_flush_at_once(severity)) {
        fflush(stdout);
    }
    if (g_logger.file) {
        vfprintf(g_logger.file, line_format, file_args);
        if (must_flush_at_once(severity)) {
            fflush(g_logger.file);
        }
    }
#pragma GCC diagnostic pop
    va_end(file_args);
    free(line_format);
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
