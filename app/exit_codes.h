// The process's exit codes: what start-up returns, and what the script watchdog's last resort
// ends the process with.
#pragma once

enum exit_code_t {
    EXIT_OK = 0,
    EXIT_PLATFORM_INIT_FAILED = 1,
    EXIT_ARCHIVE_READ_FAILED = 2,
    EXIT_ARCHIVE_DECOMPRESS_FAILED = 3,
    EXIT_ARCHIVE_LOAD_FAILED = 4,
    EXIT_INIT_SCRIPT_MISSING = 5,
    EXIT_INIT_SCRIPT_FAILED = 6,
    // A script call did not return within three times its time limit (the script watchdog's
    // last resort).
    EXIT_SCRIPT_FROZEN = 7,
};
