// Packing a directory tree into a base or chained archive, and writing files safely; shared by
// tavrel-pack and tavrel-dev.
#pragma once

#include "tools/common/tool_support.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- Writing files -----------------------------------------------------------------------

// The directory part of `path`, which must contain a '/'.
std::string parent_of(const std::string& path);
bool path_taken(const std::string& path);
std::string strip_trailing_slashes(std::string path);
// The names in a directory, without "." and "..". The listing is closed when this returns,
// so walking deep trees does not pile up open handles. False (errno set) when it cannot be
// listed.
bool directory_names(const std::string& path, std::vector<std::string>* names);
// Refuses a directory, and an existing file unless `force`.
int check_output_free(const std::string& path, bool force);
// Writes a temporary file beside `path` and renames it into place, so that readers never see
// a partial file and a failure leaves nothing behind.
int write_atomically(const std::string& path, const uint8_t* data, size_t size, bool force);

// ---- Packing -----------------------------------------------------------------------------

struct pack_request_t {
    std::string dir;
    std::string output;
    bool force = false;
    // A chained archive when given, else a base archive.
    const password_t* password = nullptr;
    // Names relative to `dir` ('/'-separated) left out of the archive: a file, or a directory
    // with everything under it.
    std::vector<std::string> excluded;
};

struct pack_result_t {
    size_t files = 0;
    size_t uncompressed_size = 0;
};

// Packs the regular files under `request.dir` (symbolic links followed) in byte order of
// their names; every failure is reported as tavrel-pack reports it, and writes nothing.
int pack_directory(const pack_request_t& request, pack_result_t* result);

// "1 file", "2 files".
std::string count_of(size_t count, const char* singular, const char* plural);
