// The process's own figures for the benches: memory as the kernel reports it, and CPU time.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace bench {

// A "Vm...:" line of /proc/self/status (for example "VmRSS:" or "VmHWM:") in bytes, or 0.
inline size_t status_bytes(const char* field)
{
    FILE* status = fopen("/proc/self/status", "r");
    if (!status) {
        return 0;
    }
    char line[256];
    size_t kb = 0;
    size_t field_length = strlen(field);
    while (fgets(line, sizeof line, status)) {
        if (strncmp(line, field, field_length) == 0) {
            kb = strtoull(line + field_length, nullptr, 10);
            break;
        }
    }
    fclose(status);
    return kb * 1024;
}

// The calling thread's CPU time in seconds: the benched work is computation and page faults on
// this thread, and on a shared machine its CPU time varies far less than the time on the wall.
inline double thread_seconds()
{
    struct timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace bench
