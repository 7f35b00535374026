// Paths, directories and the multi-file writer on Linux: everything that asks the system.
#include "platform/Filesystem.h"

#include "app/log.h"

#include <SDL.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- Base and desktop directories ----------------------------------------------------------

char* get_base_path()
{
    return SDL_GetBasePath();
}

namespace {

// The user-directories file is read in pieces of at most this size minus the terminator;
// a longer line is handled as several lines.
const int USER_DIRS_LINE_SIZE = 512;

const char* skip_blanks(const char* p)
{
    while (*p == ' ' || *p == '\t') {
        p++;
    }
    return p;
}

// Returns the text after `prefix` at `p`, or null when `p` does not start with it.
const char* skip_prefix(const char* p, const char* prefix)
{
    size_t length = strlen(prefix);
    return strncmp(p, prefix, length) == 0 ? p + length : nullptr;
}

// After `XDG_<type>_DIR = "`: the start of the quoted value, or null when the line is another.
const char* find_user_dir_value(const char* line, const char* type)
{
    const char* p = skip_prefix(skip_blanks(line), "XDG_");
    if (p) {
        p = skip_prefix(p, type);
    }
    if (p) {
        p = skip_prefix(p, "_DIR");
    }
    if (p) {
        p = skip_prefix(skip_blanks(p), "=");
    }
    if (p) {
        p = skip_prefix(skip_blanks(p), "\"");
    }
    return p;
}

// `prefix` followed by the quoted text at `value` with its escapes undone, up to the closing
// quote or the end of the line.
char* unquote_user_dir(const char* prefix, const char* value)
{
    size_t prefix_length = strlen(prefix);
    char* result = static_cast<char*>(malloc(prefix_length + strlen(value) + 1));
    if (!result) {
        return nullptr;
    }
    memcpy(result, prefix, prefix_length);
    char* out = result + prefix_length;
    const char* p = value;
    while (*p && *p != '"') {
        // A backslash at the very end has nothing to escape and stays as it is.
        if (*p == '\\' && p[1]) {
            p++;
        }
        *out++ = *p++;
    }
    *out = '\0';
    return result;
}

// The directory a matching line names, or null when the line does not match or its value is
// neither below $HOME nor absolute.
char* parse_user_dir_line(const char* line, const char* type, const char* home)
{
    const char* value = find_user_dir_value(line, type);
    if (!value) {
        return nullptr;
    }
    const char* relative = skip_prefix(value, "$HOME/");
    if (relative) {
        char* home_prefix = snprintf_autoalloc("%s/", home);
        char* result = home_prefix ? unquote_user_dir(home_prefix, relative) : nullptr;
        free(home_prefix);
        return result;
    }
    if (value[0] != '/') {
        return nullptr;
    }
    return unquote_user_dir("", value);
}

char* user_dirs_file_path(const char* home)
{
    const char* config_home = getenv("XDG_CONFIG_HOME");
    if (config_home && config_home[0]) {
        return snprintf_autoalloc("%s/user-dirs.dirs", config_home);
    }
    return snprintf_autoalloc("%s/.config/user-dirs.dirs", home);
}

// The last matching line wins; null without one.
char* read_user_dir(FILE* file, const char* type, const char* home)
{
    char* result = nullptr;
    char line[USER_DIRS_LINE_SIZE];
    while (fgets(line, sizeof line, file)) {
        size_t length = strlen(line);
        if (length > 0 && line[length - 1] == '\n') {
            line[length - 1] = '\0';
        }
        char* match = parse_user_dir_line(line, type, home);
        if (match) {
            free(result);
            result = match;
        }
    }
    return result;
}

} // namespace

char* xdg_user_dir_lookup_with_fallback(const char* type, const char* fallback)
{
    const char* home = getenv("HOME");
    char* result = nullptr;
    if (home) {
        char* config_path = user_dirs_file_path(home);
        FILE* file = config_path ? fopen_utf8(config_path, "re") : nullptr;
        free(config_path);
        if (file) {
            result = read_user_dir(file, type, home);
            fclose(file);
        }
    }
    if (!result && fallback) {
        result = strdup(fallback);
    }
    return result;
}

char* xdg_user_dir_lookup(const char* type)
{
    char* result = xdg_user_dir_lookup_with_fallback(type, nullptr);
    if (result) {
        return result;
    }
    const char* home = getenv("HOME");
    if (!home) {
        return strdup("/tmp");
    }
    if (strcmp(type, "DESKTOP") == 0) {
        return snprintf_autoalloc("%s/Desktop", home);
    }
    return strdup(home);
}

char* get_desktop_path()
{
    return xdg_user_dir_lookup("DESKTOP");
}

// ---- Files ---------------------------------------------------------------------------------

FILE* fopen_utf8(const char* path, const char* mode)
{
    return fopen(path, mode);
}

bool file_exists(const char* path)
{
    struct stat info;
    return stat(path, &info) == 0;
}

bool remove_file(const char* path)
{
    return unlink(path) == 0;
}

bool directory_writable(const char* path)
{
    (void)path;
    log(LOG_ERROR, "directory_writable() not implemented yet");
    return false;
}

// ---- Replacing a file -----------------------------------------------------------------------

bool write_all(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = ::write(fd, p, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;
            }
            return false;
        }
        p += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

namespace {

// `path` with its last component replaced by a fresh hidden name: the temporary file sits in
// the same directory, so that the rename cannot cross file systems. The name is short on
// purpose: `path`'s own name may already be as long as a name can be.
char* temporary_sibling(const char* path, unsigned attempt)
{
    const char* name = find_filename(path);
    int dir_length = static_cast<int>(name - path);
    return snprintf_autoalloc("%.*s.tavrel-%ld-%u.tmp", dir_length, path, static_cast<long>(getpid()), attempt);
}

// A new temporary file next to `path`, created exclusively with the mode a new `path` would
// get; -1 with errno set on failure.
int create_temporary_sibling(const char* path, char** temp_path)
{
    const unsigned MAX_ATTEMPTS = 100;
    for (unsigned attempt = 0; attempt < MAX_ATTEMPTS; attempt++) {
        char* candidate = temporary_sibling(path, attempt);
        if (!candidate) {
            errno = ENOMEM;
            return -1;
        }
        int fd = open(candidate, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *temp_path = candidate;
            return fd;
        }
        int error = errno;
        free(candidate);
        if (error != EEXIST) {
            errno = error;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

// Writes through to the file at `path` (a link is followed, its target created if missing),
// truncating it first.
bool write_in_place(const char* path, const void* data, size_t size)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        log(LOG_ERROR, "Could not open file %s for writing", path);
        return false;
    }
    bool ok = write_all(fd, data, size);
    int error = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        log(LOG_ERROR, "Could not write file %s: %s", path, strerror(error));
    }
    return ok;
}

bool exists_as_other_than_regular_file(const char* path)
{
    struct stat info;
    return lstat(path, &info) == 0 && !S_ISREG(info.st_mode);
}

} // namespace

bool write_file_replacing(const char* path, const void* data, size_t size)
{
    // A link or a device must not be replaced by a regular file.
    if (exists_as_other_than_regular_file(path)) {
        return write_in_place(path, data, size);
    }
    char* temp_path = nullptr;
    int fd = create_temporary_sibling(path, &temp_path);
    if (fd < 0 && errno == EACCES && file_exists(path)) {
        // A file the user may write in a directory where he may not create one: the old way
        // is the only way.
        return write_in_place(path, data, size);
    }
    if (fd < 0) {
        log(LOG_ERROR, "Could not open file %s for writing", path);
        return false;
    }
    // Synced before the rename, so that a crash cannot leave `path` empty.
    bool ok = write_all(fd, data, size) && fsync(fd) == 0;
    int error = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(temp_path, path) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temp_path);
        log(LOG_ERROR, "Could not write file %s: %s", path, strerror(error));
    }
    free(temp_path);
    return ok;
}

// ---- Directory listing ---------------------------------------------------------------------

namespace {

// Some file systems leave the type of an entry unknown; then ask stat (links followed, as
// file_exists does). An entry that cannot be examined is not a directory.
bool entry_is_directory(DIR* dir, const struct dirent* entry)
{
    if (entry->d_type != DT_UNKNOWN) {
        return entry->d_type == DT_DIR;
    }
    struct stat info;
    if (fstatat(dirfd(dir), entry->d_name, &info, 0) != 0) {
        return false;
    }
    return S_ISDIR(info.st_mode);
}

} // namespace

bool directory_iter_begin(const char* path, DirectoryIterData* it)
{
    DIR* dir = opendir(path);
    if (!dir) {
        return false;
    }
    it->dir = dir;
    it->name = nullptr;
    it->is_directory = 0;
    return directory_iter_next(it);
}

bool directory_iter_next(DirectoryIterData* it)
{
    DIR* dir = static_cast<DIR*>(it->dir);
    if (!dir) {
        return false;
    }
    const struct dirent* entry = readdir(dir);
    char* name = entry ? strdup(entry->d_name) : nullptr;
    if (!name) {
        directory_iter_end(it);
        return false;
    }
    free(it->name);
    it->name = name;
    it->is_directory = entry_is_directory(dir, entry) ? 1 : 0;
    return true;
}

void directory_iter_end(DirectoryIterData* it)
{
    if (it->dir) {
        closedir(static_cast<DIR*>(it->dir));
        it->dir = nullptr;
    }
    free(it->name);
    it->name = nullptr;
}

// ---- Multi-file writer ---------------------------------------------------------------------

namespace {

const int MAX_FILE_NUMBER = 999;

char* copy_text(const char* text)
{
    char* copy = strdup(text);
    tavrel_assert_log(copy != nullptr, "Out of memory copying \"%s\"", text);
    return copy;
}

// The directory that holds `path`, "." for a bare name.
char* parent_directory(const char* path)
{
    const char* slash = strrchr(path, '/');
    if (!slash) {
        return strdup(".");
    }
    if (slash == path) {
        return strdup("/");
    }
    return strndup(path, static_cast<size_t>(slash - path));
}

// Makes the directory entry of a newly created file durable.
bool sync_parent_directory(const char* path)
{
    char* directory = parent_directory(path);
    if (!directory) {
        return false;
    }
    int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    free(directory);
    if (fd < 0) {
        return false;
    }
    bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

int open_error_code(int error)
{
    switch (error) {
    case EEXIST:
        return 1;
    case EACCES:
        return 2;
    default:
        return 3;
    }
}

} // namespace

multi_file_t::multi_file_t(const char** dirs, int count, const char* name, const char* numbered_name)
    : m_basename(nullptr), m_num_files(count), m_files(nullptr)
{
    tavrel_assert(count >= 0);
    if (count > 0) {
        m_files = static_cast<file_entry_t*>(calloc(static_cast<size_t>(count), sizeof(file_entry_t)));
        tavrel_assert_log(m_files != nullptr, "Out of memory for %d file entries", count);
    }
    for (int i = 0; i < count; i++) {
        m_files[i].directory = copy_text(dirs[i]);
        m_files[i].handle = invalid_handle;
        m_files[i].ok = true;
    }

    if (try_open_files(name)) {
        m_basename = copy_text(name);
        return;
    }
    for (int n = 1; n <= MAX_FILE_NUMBER; n++) {
        int len = platform_snprintf(nullptr, 0, numbered_name, n);
        tavrel_assert(len > 0);
        char* numbered = static_cast<char*>(malloc(static_cast<size_t>(len) + 1));
        tavrel_assert_log(numbered != nullptr, "Out of memory for a file name of %d bytes", len);
        platform_snprintf(numbered, static_cast<size_t>(len) + 1, numbered_name, n);
        if (try_open_files(numbered)) {
            m_basename = numbered;
            return;
        }
        free(numbered);
    }
}

multi_file_t::~multi_file_t()
{
    for (int i = 0; i < m_num_files; i++) {
        close_file(m_files[i], m_files[i].ok ? keep_file : delete_file);
        free(m_files[i].directory);
        m_files[i].directory = nullptr;
        tavrel_assert(m_files[i].handle == invalid_handle);
    }
    free(m_files);
    free(m_basename);
}

bool multi_file_t::file_open(int idx) const
{
    tavrel_assert(idx >= 0);
    tavrel_assert(idx < m_num_files);
    return m_files[idx].handle != invalid_handle;
}

const char* multi_file_t::file_error(int idx) const
{
    tavrel_assert(idx >= 0);
    tavrel_assert(idx < m_num_files);
    return m_files[idx].error;
}

bool multi_file_t::any_open() const
{
    for (int i = 0; i < m_num_files; i++) {
        if (m_files[i].handle != invalid_handle) {
            return true;
        }
    }
    return false;
}

bool multi_file_t::write(const void* data, size_t size)
{
    bool all_ok = true;
    for (int i = 0; i < m_num_files; i++) {
        file_entry_t& entry = m_files[i];
        if (entry.handle == invalid_handle) {
            continue;
        }
        int fd = static_cast<int>(entry.handle);
        ssize_t written = ::write(fd, data, size);
        if (written < 0 || static_cast<size_t>(written) != size) {
            entry.ok = false;
        }
        if (fsync(fd) != 0) {
            entry.ok = false;
        }
        // A copy that failed is deleted anyway; its directory entry need not survive.
        if (entry.ok && !sync_parent_directory(entry.path)) {
            entry.ok = false;
        }
        if (!entry.ok) {
            all_ok = false;
        }
    }
    return all_ok;
}

bool multi_file_t::try_open_files(const char* name)
{
    for (int i = 0; i < m_num_files; i++) {
        if (open_file(m_files[i], name) == 1) {
            for (int j = 0; j < i; j++) {
                close_file(m_files[j], delete_file);
            }
            return false;
        }
    }
    return true;
}

int multi_file_t::open_file(file_entry_t& entry, const char* name)
{
    close_file(entry, keep_file);

    char* path = path_join(entry.directory, name);
    int fd = -1;
    if (path) {
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    } else {
        errno = ENOMEM;
    }
    if (fd < 0) {
        int error = errno;
        free(path);
        entry.error = strdup(strerror(error));
        entry.ok = false;
        return open_error_code(error);
    }
    entry.path = path;
    entry.handle = fd;
    entry.ok = true;
    return 0;
}

void multi_file_t::close_file(file_entry_t& entry, close_file_mode_t mode)
{
    if (entry.handle != invalid_handle) {
        close(static_cast<int>(entry.handle));
        entry.handle = invalid_handle;
        if (mode == delete_file) {
            remove_file(entry.path);
        }
    }
    free(entry.path);
    entry.path = nullptr;
    free(entry.error);
    entry.error = nullptr;
}
