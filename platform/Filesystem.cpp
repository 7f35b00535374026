// Path helpers that do not touch the operating system.
#include "platform/Filesystem.h"

#include "app/log.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

} // namespace

const char* find_filename(const char* path)
{
    size_t length = strlen(path);
    if (length == 0) {
        return "";
    }
    // A lone "/" names the root, not an empty last component.
    if (length == 1) {
        return path;
    }
    // Index 0 is left to the check after the loop, so a leading separator yields what follows it.
    // For example "/a" gives "a", while "a/" gives "" because the trailing separator is found at
    // index 1.
    for (size_t i = length - 1; i > 0; i--) {
        if (is_separator(path[i])) {
            return path + i + 1;
        }
    }
    if (is_separator(path[0])) {
        return path + 1;
    }
    return path;
}

char* path_join(const char* dir, const char* name)
{
    bool has_dir = dir && dir[0];
    bool has_name = name && name[0];
    if (!has_dir) {
        // A null or empty `dir` yields a copy of `name`, or "" when both are missing.
        return strdup(has_name ? name : "");
    }
    if (!has_name) {
        return strdup(dir);
    }
    // Either separator kind counts, so "a\\" with "b" gives "a\\b", and "a" with "b" gives "a/b".
    const char* separator = is_separator(dir[strlen(dir) - 1]) ? "" : "/";
    return snprintf_autoalloc("%s%s%s", dir, separator, name);
}

bool path_has_no_zero_byte(const char* path, size_t length)
{
    if (memchr(path, '\0', length) == nullptr) {
        return true;
    }
    // %s prints the path only up to its first zero byte.
    log(LOG_ERROR, "Refusing a path that contains a zero byte: %s\\0...", path);
    return false;
}

int platform_snprintf(char* buf, size_t size, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // With a null `buf` and `size` 0, this returns the needed length without writing. The
    // multi-file writer sizes its numbered names this way.
    int length = vsnprintf(buf, size, fmt, args);
#pragma GCC diagnostic pop
    va_end(args);
    return length;
}
