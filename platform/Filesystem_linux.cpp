// Paths, directories and the multi-file writer on Linux: everything that asks the system.
#include "platform/Filesystem.h"

#include "app/log.h"

#include <SDL.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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

// As many links as the kernel follows in one path.
const int MAX_LINK_HOPS = 40;
const unsigned MAX_TEMPORARY_ATTEMPTS = 100;
// Temporary files are named ".tavrel-<process>-<attempt>.tmp": short whatever the name of the
// file they replace, which may already be as long as a name can be, and recognisable as ours
// when a killed save leaves one behind.
const char TEMPORARY_PREFIX[] = ".tavrel-";
const char TEMPORARY_SUFFIX[] = ".tmp";
const char DIGITS[] = "0123456789";

// The last component of `path`. Only '/' separates on Linux: a backslash is part of a name.
const char* name_in_path(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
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

// Makes the directory entry of a file just created or renamed durable.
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

// What the link `link` points to, relative to the link's own directory; null with errno set.
char* link_destination(const char* link)
{
    char target[PATH_MAX];
    ssize_t length = readlink(link, target, sizeof target);
    if (length < 0) {
        return nullptr;
    }
    if (static_cast<size_t>(length) == sizeof target) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    target[length] = '\0';
    if (target[0] == '/') {
        return strdup(target);
    }
    int dir_length = static_cast<int>(name_in_path(link) - link);
    return snprintf_autoalloc("%.*s%s", dir_length, link, target);
}

// Where a write to `path` lands: `path` itself, or the file its links lead to, which need not
// exist yet. Null with errno set when the links go round in a loop.
char* follow_links(const char* path)
{
    char* current = strdup(path);
    for (int hops = 0; current; hops++) {
        struct stat info;
        if (lstat(current, &info) != 0 || !S_ISLNK(info.st_mode)) {
            return current;
        }
        char* next = hops < MAX_LINK_HOPS ? link_destination(current) : nullptr;
        int error = hops < MAX_LINK_HOPS ? errno : ELOOP;
        free(current);
        current = next;
        errno = error;
    }
    return nullptr;
}

// ---- Temporary files and the leftovers of killed saves ----

char* temporary_sibling(const char* path, unsigned attempt)
{
    int dir_length = static_cast<int>(name_in_path(path) - path);
    return snprintf_autoalloc("%.*s%s%ld-%u%s", dir_length, path, TEMPORARY_PREFIX, static_cast<long>(getpid()),
                              attempt, TEMPORARY_SUFFIX);
}

// The process number in `name` when it is exactly one of our temporary names, else 0.
long temporary_name_process(const char* name)
{
    const char* p = skip_prefix(name, TEMPORARY_PREFIX);
    size_t pid_digits = p ? strspn(p, DIGITS) : 0;
    if (pid_digits == 0 || pid_digits > 9 || p[pid_digits] != '-') {
        return 0;
    }
    const char* attempt = p + pid_digits + 1;
    size_t attempt_digits = strspn(attempt, DIGITS);
    if (attempt_digits == 0 || strcmp(attempt + attempt_digits, TEMPORARY_SUFFIX) != 0) {
        return 0;
    }
    return strtol(p, nullptr, 10);
}

// No process of that number runs on this machine any more. This process counts as gone too: it
// has no temporary file open while it looks for leftovers, so a file with its number was left
// by an earlier process that had the same number.
bool process_gone(long pid)
{
    return pid == static_cast<long>(getpid()) || (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
}

// Removes the leftover `name` in the directory open as `dir_fd` unless a process still holds
// it. A saving process keeps its temporary file locked until the file is renamed or removed;
// the lock dies with the process, whatever its number means by now, and it also protects a
// process of another machine that saves into a shared directory.
void remove_leftover(int dir_fd, const char* dir, const char* name)
{
    int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat held;
    struct stat named;
    bool unused = fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Still the file that was locked, not one that replaced it meanwhile.
    bool same = unused && fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
                named.st_ino == held.st_ino;
    if (same && unlinkat(dir_fd, name, 0) == 0) {
        log(LOG_INFO, "Removed %s/%s, left behind by a save that did not finish", dir, name);
    }
    close(fd);
}

// A save that was killed leaves its temporary file, as large as the file it was to write:
// such leftovers in the directory of `path` go, once their process is gone.
void remove_dead_leftovers(const char* path)
{
    char* dir = parent_directory(path);
    DIR* listing = dir ? opendir(dir) : nullptr;
    if (listing) {
        while (const struct dirent* entry = readdir(listing)) {
            long pid = temporary_name_process(entry->d_name);
            if (pid > 0 && process_gone(pid)) {
                remove_leftover(dirfd(listing), dir, entry->d_name);
            }
        }
        closedir(listing);
    }
    free(dir);
}

// Locks the temporary file just created; false when a process that clears leftovers opened
// it first (a process of another machine, to which our number means nothing) and removes it.
bool claim_temporary(int fd)
{
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Where nothing can be locked, no leftover is ever removed either.
        return errno != EWOULDBLOCK;
    }
    struct stat info;
    return fstat(fd, &info) == 0 && info.st_nlink > 0;
}

// A new locked temporary file next to `path`, with the mode a new `path` would get; -1 with
// errno set on failure.
int create_temporary_sibling(const char* path, char** temp_path)
{
    for (unsigned attempt = 0; attempt < MAX_TEMPORARY_ATTEMPTS; attempt++) {
        char* candidate = temporary_sibling(path, attempt);
        if (!candidate) {
            errno = ENOMEM;
            return -1;
        }
        int fd = open(candidate, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 && claim_temporary(fd)) {
            *temp_path = candidate;
            return fd;
        }
        int error = fd >= 0 ? EEXIST : errno;
        if (fd >= 0) {
            close(fd);
        }
        free(candidate);
        if (error != EEXIST) {
            errno = error;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

// ---- Writing ----

void log_open_failure(const char* path, int error)
{
    log(LOG_ERROR, "Could not open file %s for writing: %s", path, strerror(error));
}

// Fills the temporary file `fd`, renames it to `target` and removes it on failure.
bool write_and_rename(int fd, const char* temp_path, const char* target, const char* path, const void* data,
                      size_t size)
{
    // Synced before the rename, so that a crash cannot leave `target` empty.
    bool ok = write_all(fd, data, size) && fsync(fd) == 0 && rename(temp_path, target) == 0;
    int error = errno;
    if (!ok) {
        unlink(temp_path);
        log(LOG_ERROR, "Could not write file %s: %s", path, strerror(error));
        return false;
    }
    // Makes the rename survive a power cut right after a save (a machine shut down). Some file
    // systems cannot sync a directory; the file is complete under its name either way.
    sync_parent_directory(target);
    return true;
}

// Takes `size` bytes for the file from its start on, so that writing them cannot run out of
// room; on failure the file keeps its old size and content.
bool reserve_space(int fd, off_t old_size, size_t size)
{
    if (size == 0 || fallocate(fd, 0, 0, static_cast<off_t>(size)) == 0) {
        return true;
    }
    int error = errno;
    // A file system without fallocate can still take content that needs no more room than the
    // old one had.
    if (error == EOPNOTSUPP && static_cast<off_t>(size) <= old_size) {
        return true;
    }
    // fallocate may have grown the file before it failed.
    if (ftruncate(fd, old_size) != 0) {
        log(LOG_WARNING, "Could not give back the room taken for a file: %s", strerror(errno));
    }
    errno = error;
    return false;
}

// Overwrites the regular file open as `fd`, for where replacing it is impossible. The room is
// taken first: on a full disk the old content stays whole instead of half overwritten.
bool write_in_place(int fd, const char* path, const struct stat& old, const void* data, size_t size)
{
    if (!reserve_space(fd, old.st_size, size)) {
        log(LOG_ERROR, "Could not reserve %zu bytes for file %s: %s", size, path, strerror(errno));
        return false;
    }
    bool ok = write_all(fd, data, size) && ftruncate(fd, static_cast<off_t>(size)) == 0 && fsync(fd) == 0;
    if (!ok) {
        log(LOG_ERROR, "Could not write file %s: %s", path, strerror(errno));
    }
    return ok;
}

// A device or a pipe: nothing to replace, the bytes go straight through.
bool write_to_special_file(const char* path, const char* target, const void* data, size_t size)
{
    int fd = open(target, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        log_open_failure(path, errno);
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

bool write_new_file(const char* path, const char* target, const void* data, size_t size)
{
    remove_dead_leftovers(target);
    char* temp_path = nullptr;
    int fd = create_temporary_sibling(target, &temp_path);
    if (fd < 0) {
        log_open_failure(path, errno);
        return false;
    }
    bool ok = write_and_rename(fd, temp_path, target, path, data, size);
    close(fd); // only now: the lock shows leftover hunters that the file is in use
    free(temp_path);
    return ok;
}

// Gives the temporary file the owner and mode of the file it replaces, which writing in place
// would keep; false when the owner cannot be kept.
bool take_attributes(int fd, const struct stat& old)
{
    struct stat fresh;
    if (fstat(fd, &fresh) != 0) {
        return false;
    }
    if ((fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid) && fchown(fd, old.st_uid, old.st_gid) != 0) {
        return false;
    }
    return fchmod(fd, old.st_mode & 0777) == 0;
}

// `fd` is the file at `target`, open for writing, which proves that it may be written.
bool replace_regular_file(int fd, const char* path, const char* target, const struct stat& old, const void* data,
                          size_t size)
{
    // After a rename the file's other names would keep the old content.
    if (old.st_nlink > 1) {
        return write_in_place(fd, path, old, data, size);
    }
    remove_dead_leftovers(target);
    char* temp_path = nullptr;
    int temp_fd = create_temporary_sibling(target, &temp_path);
    if (temp_fd < 0 && (errno == EACCES || errno == EPERM)) {
        // A directory where no new file may be made.
        return write_in_place(fd, path, old, data, size);
    }
    if (temp_fd < 0) {
        log_open_failure(path, errno);
        return false;
    }
    if (!take_attributes(temp_fd, old)) {
        // Another user's file that we may write: a replacement would be ours.
        unlink(temp_path);
        close(temp_fd);
        free(temp_path);
        return write_in_place(fd, path, old, data, size);
    }
    bool ok = write_and_rename(temp_fd, temp_path, target, path, data, size);
    close(temp_fd);
    free(temp_path);
    return ok;
}

bool write_to_target(const char* path, const char* target, const void* data, size_t size)
{
    struct stat old;
    if (lstat(target, &old) != 0) {
        return write_new_file(path, target, data, size);
    }
    if (!S_ISREG(old.st_mode)) {
        return write_to_special_file(path, target, data, size);
    }
    // Opened first, so that a file we may not write (mode 0444) is refused as writing it
    // directly would refuse it, instead of being replaced by a new one.
    int fd = open(target, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        log_open_failure(path, errno);
        return false;
    }
    bool ok = replace_regular_file(fd, path, target, old, data, size);
    close(fd);
    return ok;
}

} // namespace

bool write_file_replacing(const char* path, const void* data, size_t size)
{
    char* target = follow_links(path);
    if (!target) {
        log_open_failure(path, errno);
        return false;
    }
    bool ok = write_to_target(path, target, data, size);
    free(target);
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

void keep_error(multi_file_t::file_entry_t& entry, int error)
{
    free(entry.error);
    entry.error = strdup(strerror(error));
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
        // write_all goes on after a signal or a short write (a network share gives those), where
        // one write call would have failed a copy that could be written whole. A copy that
        // failed is deleted anyway, so its directory entry need not be synced.
        if (!write_all(fd, data, size) || fsync(fd) != 0 || !sync_parent_directory(entry.path)) {
            entry.ok = false;
            keep_error(entry, errno);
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
        keep_error(entry, error);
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
