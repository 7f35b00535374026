// Collects what the log writes to standard output while it lives.
#pragma once

#include "app/log.h"
#include "app/log_repeats.h"

#include <gtest/gtest.h>

#include <string>

class LogCapture {
public:
    // Opens the logger if nothing has yet; the first opening in a test program sets the level.
    explicit LogCapture(log_severity_t min_severity = LOG_TRACE)
    {
        logger_initialize(min_severity, nullptr);
        // A line of an earlier test must not make this one's first line a repeat.
        logger_end_repeats();
        ::testing::internal::CaptureStdout();
    }
    ~LogCapture()
    {
        if (!m_taken) {
            take();
        }
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // What was logged so far, with the count of a line repeated at the end; ends the capture.
    std::string take()
    {
        m_taken = true;
        logger_end_repeats(); // the count of repeats that waits belongs to this capture
        return ::testing::internal::GetCapturedStdout();
    }

private:
    bool m_taken = false;
};
