// Opening a file by its path: the one file system call that the log needs, kept below the
// rest of the file system (platform/Filesystem) so that the log depends on nothing above it.
#pragma once

#include <cstdio>

// fopen with the path as given: paths are UTF-8 byte strings handed to the system unchanged.
FILE* fopen_utf8(const char* path, const char* mode);
