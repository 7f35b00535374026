// Packing a directory tree into a base or chained archive, writing files safely, and finding and
// placing the program; shared by tavrel-pack and tavrel-dev.
#pragma once

#include "tools/common/tool_support.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- Writing files -----------------------------------------------------------------------

// The process's file-creation mask, which fchmod and chmod do not apply by themselves.
mode_t current_umask();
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

bool is_directory(const std::string& path);
bool is_regular_file(const std::string& path);
// The path with every link resolved; empty when it cannot be resolved.
std::string real_path(const std::string& path);
// Removes `path` and, for a directory, everything under it; links are removed, not followed.
void remove_tree(const std::string& path);
// A copy of the file `from` as `to`, readable and executable by all (for the program).
int copy_program(const std::string& from, const std::string& to);

// ---- The program -------------------------------------------------------------------------

// The base archives, in the order the runtime prefers them, with their init scripts.
struct base_archive_t {
    const char* file_name;
    const char* init_script;
};
extern const base_archive_t BASE_ARCHIVES[2];

extern const char* const PROGRAM_NAME; // "tavrel"

// The program installed with the tools: beside them (the package's /usr/bin/tavrel, a link to
// the program in /usr/lib/tavrel/) or one directory up in a build tree (build/tools/ and
// build/tavrel). Empty when there is none.
std::string default_program();

// Puts the program `source` at `target` as a hard link, or a copy where the file systems
// differ: the program finds its archives beside its real file, which a symbolic link would
// move elsewhere. An existing `target` is replaced.
int place_program(const std::string& source, const std::string& target);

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
