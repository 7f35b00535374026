// Collects what the log writes to standard output while it lives.
#pragma once

#include "app/log.h"

#include <gtest/gtest.h>

#include <string>

class LogCapture {
public:
    // Opens the logger if nothing has yet; the first opening in a test program sets the level.
    explicit LogCapture(log_severity_t min_severity = LOG_TRACE)
    {
        logger_initialize(min_severity, nullptr);
        ::testing::internal::CaptureStdout();
    }
    ~LogCapture()
    {
        if (!m_taken) {
            ::testing::internal::GetCapturedStdout();
        }
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // What was logged so far; ends the capture.
    std::string take()
    {
        m_taken = true;
        return ::testing::internal::GetCapturedStdout();
    }

private:
    bool m_taken = false;
};
