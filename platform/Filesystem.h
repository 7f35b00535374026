// Platform paths and directories, and the writer that writes one stream to several new files.
#pragma once

#include "platform/FileOpen.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- Paths -------------------------------------------------------------------------------
// Returned texts are malloc'ed and released by the caller with free, unless noted. Paths are
// UTF-8 byte strings handed to the system unchanged.

// Directory of the executable, ending in '/', or null; released with SDL_free.
char* get_base_path();
// The user's desktop directory from the XDG user-directories file, else $HOME/Desktop (or /tmp).
char* get_desktop_path();
// The directory of XDG type `type` (such as "DESKTOP"), else a copy of `fallback`, else null.
char* xdg_user_dir_lookup_with_fallback(const char* type, const char* fallback);
// As above; without a match: /tmp when HOME is unset, $HOME/Desktop for DESKTOP, else $HOME.
char* xdg_user_dir_lookup(const char* type);

// The last component of `path` (a pointer into it; "" for an empty path).
const char* find_filename(const char* path);
// `dir` and `name` joined with one '/' unless `dir` already ends in a separator.
char* path_join(const char* dir, const char* name);

// False (logged) when the `length` bytes of `path` hold a zero byte: the system would end the
// path there and use another file or directory ("/dir\0/../x" would name "/dir").
bool path_has_no_zero_byte(const char* path, size_t length);

int platform_snprintf(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Files are opened with fopen_utf8, from platform/FileOpen.h (included above), where the log
// can reach it.

// stat() succeeds: directories count, links are followed.
bool file_exists(const char* path);
// Silent: the caller decides whether a file left behind matters.
bool remove_file(const char* path);
bool directory_writable(const char* path);

// Retries after signals and short writes; errno tells why it failed.
bool write_all(int fd, const void* data, size_t size);
// Replaces the file at `path` with `size` bytes of `data` so that a failure (a full disk, a
// file size limit, the process killed) leaves the old content whole: the bytes go to a
// temporary file ".tavrel-<process>-<n>.tmp" in the file's directory, which is synced and
// renamed over the file once complete, and removed on failure.
// - A symbolic link is followed: the file it leads to is replaced, beside it; the link stays.
// - A file that may not be written (mode 0444) is refused, as writing it directly would be.
// - The replacement keeps the old file's mode and owner. Where it cannot (another user's file),
//   where no new file may be made in the directory, or where the file has other names (hard
//   links), the file is written in place, after its new size has been reserved; the old
//   content stays whole when the room cannot be had.
// - Devices and pipes are written straight through.
// - Temporary files that killed saves left in that directory are removed first, once no
//   process holds them any more.
// Logs "Could not open file <path> for writing: <reason>", "Could not reserve <n> bytes for
// file <path>: <reason>" or "Could not write file <path>: <reason>".
bool write_file_replacing(const char* path, const void* data, size_t size);

// ---- Directory listing -------------------------------------------------------------------
//
//     DirectoryIterData it;
//     if (directory_iter_begin(path, &it)) {
//         do { ... it.name, it.is_directory ... } while (directory_iter_next(&it));
//     }
//     directory_iter_end(&it); // needed only when leaving the loop early; always harmless
//
// "." and ".." are listed like any other entry, in the system's order. Reaching the end
// releases the listing, so a false result never leaves anything to clean up.

struct DirectoryIterData {
    void* dir = nullptr; // DIR*; null after the end
    char* name = nullptr;
    int32_t is_directory = 0;
};

// False (and `it` untouched) when the directory cannot be opened.
bool directory_iter_begin(const char* path, DirectoryIterData* it);
bool directory_iter_next(DirectoryIterData* it);
void directory_iter_end(DirectoryIterData* it);

// ---- Multi-file writer -------------------------------------------------------------------

// Writes one byte stream to a new file of the same name in each of several directories.
// Never overwrites: when the name is taken anywhere, all copies move to the first numbered
// name that is free everywhere. Copies whose write fails are deleted on destruction.
// Directories that cannot be written are skipped; the caller checks any_open(). Logs nothing.
class multi_file_t {
public:
    static constexpr intptr_t invalid_handle = -1;

    enum close_file_mode_t {
        keep_file = 0,
        delete_file = 1,
    };

    struct file_entry_t {
        char* directory;
        char* path;      // while the file is open
        intptr_t handle; // file descriptor or invalid_handle
        char* error;     // strerror text of the last failure: to open, write or sync
        bool ok;
    };

    // `numbered_name` is a printf format with exactly one %d (tried with 1 to 999).
    multi_file_t(const char** dirs, int count, const char* name, const char* numbered_name);
    ~multi_file_t();
    multi_file_t(const multi_file_t&) = delete;
    multi_file_t& operator=(const multi_file_t&) = delete;

    int num_files() const { return m_num_files; }
    bool file_open(int idx) const;
    const char* file_error(int idx) const;
    bool any_open() const;
    // The name used in every directory; null when all numbered names were taken.
    const char* basename() const { return m_basename; }

    // Writes and fsyncs every open file and its directory; true when no open file failed.
    bool write(const void* data, size_t size);

    // One attempt with `name`: false when the name exists in some directory (the copies
    // created before it are removed again).
    bool try_open_files(const char* name);
    // 0 opened, 1 the file exists, 2 permission denied, 3 any other error.
    int open_file(file_entry_t& entry, const char* name);
    void close_file(file_entry_t& entry, close_file_mode_t mode);

private:
    char* m_basename;
    int m_num_files;
    file_entry_t* m_files;
};
