// The process's own memory figures, as the kernel reports them, for the benches' memory targets.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

} // namespace bench
