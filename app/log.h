// The process-wide log, internal assertions and a formatting helper.
#pragma once

#include <cstdarg>

enum log_severity_t {
    LOG_TRACE = 0,
    LOG_INFO = 1,
    LOG_WARNING = 2,
    LOG_ERROR = 3,
};

// Opens the logger once; later calls change nothing. `path` may be null (no log file).
bool logger_initialize(log_severity_t min_severity, const char* path);
void logger_finalize();
// Hands every buffered line to the system (standard output and the log file). Warnings and
// errors are flushed as they are written; information lines wait for this call.
void logger_flush();

// One line: local time, severity tag, the formatted message, a newline. A line identical to
// the one before it (the time aside) is counted instead, and "(the previous line was repeated
// N times)" is logged when a different line comes or the log ends.
void log(log_severity_t severity, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logv(log_severity_t severity, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
// A line that belongs to the line logged before it (the frames of a script error's
// traceback): a line repeated with the same detail lines counts as a repeat.
void log_detail(log_severity_t severity, const char* format, ...) __attribute__((format(printf, 2, 3)));
void log_detailv(log_severity_t severity, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
// One error line from any thread, as the last act before the process ends with _exit(): the
// main thread may be stuck anywhere, even inside the log. Lines still buffered are flushed
// first where their stream is free; this line goes straight to the files.
void log_before_exit(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats into a malloc'ed text of exactly the needed size; null when formatting fails.
char* snprintf_autoalloc(const char* format, ...) __attribute__((format(printf, 1, 2)));

[[noreturn]] void tavrel_assert_impl(const char* file, int line, const char* expression);
[[noreturn]] void tavrel_assert_impl_log(const char* file, int line, const char* expression,
                                         const char* format, ...) __attribute__((format(printf, 4, 5)));

// Guards programming errors only: anything a script or a file can cause is a logged failure.
#define tavrel_assert(expr) \
    ((expr) ? (void)0 : tavrel_assert_impl(__FILE__, __LINE__, #expr))
#define tavrel_assert_log(expr, ...) \
    ((expr) ? (void)0 : tavrel_assert_impl_log(__FILE__, __LINE__, #expr, __VA_ARGS__))
