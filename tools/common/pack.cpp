// Packing a directory tree into an archive, and writing files safely.
#include "tools/common/pack.h"

#include "platform/Buffer.h"
#include "platform/Filesystem.h"
#include "platform/Password.h"
#include "platform/VFS.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Once the whole archive fits the runtime's envelope limit, every 32-bit field of the format
// (file count, name lengths, file sizes, data size) fits as well.
static_assert(Buffer::MAX_UNCOMPRESSED_SIZE <= UINT32_MAX, "archive fields are 32 bits wide");

// ---- Writing files -----------------------------------------------------------------------

mode_t current_umask()
{
    // A mask can only be read by setting a new one, so it is set to 0 and put back at once;
    // between the two calls the process briefly runs with mask 0.
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

std::string parent_of(const std::string& path)
{
    // A slash at position 0 means the parent is the root: "/tavrel" gives "/", "/usr/bin/tavrel"
    // gives "/usr/bin".
    size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool path_taken(const std::string& path)
{
    struct stat st;
    // lstat, so a dangling symbolic link also counts as taken.
    return lstat(path.c_str(), &st) == 0;
}

int check_output_free(const std::string& path, bool force)
{
    // lstat judges a link at `path` as the link itself: a link to a directory counts as an
    // existing file, and with `force` the rename replaces the link, not what it points to.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return EXIT_OK;
    }
    if (S_ISDIR(st.st_mode)) {
        return fail(EXIT_OUTPUT_ERROR, printable(path), "is a directory");
    }
    if (!force) {
        return fail(EXIT_OUTPUT_ERROR, printable(path), "already exists (use --force to replace it)");
    }
    return EXIT_OK;
}

// Buffer::write_to_file writes in place, which is what this avoids.
int write_atomically(const std::string& path, const uint8_t* data, size_t size, bool force)
{
    // Checked before anything is created, so a refused output leaves no temporary file.
    int code = check_output_free(path, force);
    if (code != EXIT_OK) {
        return code;
    }
    // The temporary file goes in the target's own directory because rename cannot cross file
    // systems. "out/game.bin" gives "out/.game.bin.tmp-XXXXXX"; a bare "game.bin" gives
    // "./.game.bin.tmp-XXXXXX".
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = join(dir, "." + base + ".tmp-XXXXXX");
    // mkstemp fills in the X's inside `temp` itself and creates the file with mode 0600.
    int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        return fail(EXIT_OUTPUT_ERROR, printable(path), "cannot create a temporary file in %s: %s",
                    printable(dir).c_str(), errno_text(errno));
    }
    // The mode becomes what a plain create would give. fsync comes before the rename, so the name
    // never points at data that is not yet on disk. The && chain stops at the first failure.
    bool ok = fchmod(fd, 0666 & ~current_umask()) == 0 && write_all(fd, data, size) && fsync(fd) == 0;
    // Saved at once, because close below may overwrite errno.
    int err = errno;
    // A close failure is reported only when nothing failed before it, so the first error is the
    // one shown.
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    // Checked again because another process may have created `path` during the write, and rename
    // would silently replace it.
    if (ok && !force && path_taken(path)) {
        unlink(temp.c_str());
        return fail(EXIT_OUTPUT_ERROR, printable(path), "already exists (use --force to replace it)");
    }
    // rename swaps the complete file in, replacing any existing file under the name.
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        // The temporary file is removed on every failure path after mkstemp.
        unlink(temp.c_str());
        return fail(EXIT_OUTPUT_ERROR, printable(path), "cannot write: %s", errno_text(err));
    }
    return EXIT_OK;
}

bool directory_names(const std::string& path, std::vector<std::string>* names)
{
    DirectoryIterData it;
    // Cleared so errno afterwards reflects only this listing; errno_text shows 0 as "unknown
    // error".
    errno = 0;
    if (!directory_iter_begin(path.c_str(), &it)) {
        return false;
    }
    // A do-while because the begin call already holds the first entry.
    do {
        if (strcmp(it.name, ".") != 0 && strcmp(it.name, "..") != 0) {
            names->push_back(it.name);
        }
    } while (directory_iter_next(&it));
    directory_iter_end(&it);
    return true;
}

std::string strip_trailing_slashes(std::string path)
{
    // Keeps a lone "/", so "/" stays "/" and "dir///" becomes "dir".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

bool is_directory(const std::string& path)
{
    struct stat st;
    // stat follows links, so a link to a directory counts as one; is_regular_file below does the
    // same.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string real_path(const std::string& path)
{
    // With a null buffer realpath allocates the result, which is released with free.
    char* resolved = realpath(path.c_str(), nullptr);
    std::string result = resolved ? resolved : "";
    free(resolved);
    return result;
}

void remove_tree(const std::string& path)
{
    struct stat st;
    // lstat, so a symbolic link is unlinked rather than followed; failures are ignored throughout,
    // and rmdir simply fails on a directory that could not be emptied.
    if (lstat(path.c_str(), &st) != 0) {
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        std::vector<std::string> names;
        directory_names(path, &names);
        for (const std::string& name : names) {
            remove_tree(join(path, name));
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

int copy_program(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reading to the end sets both eof and fail; fail without eof means the file could not be
    // opened or read.
    if (!in && !in.eof()) {
        return fail(EXIT_INPUT_ERROR, printable(from), "cannot read the program");
    }
    // `force` is true because the program is meant to replace any file at `to`; chmod then gives
    // the final file 0755 regardless of the umask.
    int code = write_atomically(to, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), true);
    if (code == EXIT_OK && chmod(to.c_str(), 0755) != 0) {
        return fail(EXIT_OUTPUT_ERROR, printable(to), "cannot make it executable: %s", errno_text(errno));
    }
    return code;
}

// ---- The program -------------------------------------------------------------------------

const base_archive_t BASE_ARCHIVES[2] = {
    {"data_base.bin", "Tavrel_main.lua"},
    {"data_demo.bin", "Tavrel_Demo_main.lua"},
};

const char* const PROGRAM_NAME = "tavrel";

std::string default_program()
{
    // /proc/self/exe resolves to the running tool's real file. For "/usr/bin/tavrel-pack" the
    // candidates are "/usr/bin/tavrel", then "/usr/tavrel"; the first regular, executable one
    // wins.
    std::string self = real_path("/proc/self/exe");
    if (self.empty()) {
        return "";
    }
    std::string dir = parent_of(self);
    for (const std::string& candidate : {join(dir, PROGRAM_NAME), join(parent_of(dir), PROGRAM_NAME)}) {
        if (is_regular_file(candidate) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

int place_program(const std::string& source, const std::string& target)
{
    // link fails on an existing target, so the target is removed first; an unlink failure such as
    // a missing target is ignored.
    unlink(target.c_str());
    if (link(source.c_str(), target.c_str()) == 0) {
        return EXIT_OK;
    }
    // Any link failure, across file systems or otherwise, falls back to a full copy.
    return copy_program(source, target);
}

namespace {

// ---- Passwords ---------------------------------------------------------------------------

// Characters that do not reach the key let other passwords open the archive as well. The one
// bit that DES ignores in most of the first ten characters is not reported: every password
// loses it.
void warn_about_uncounted_chars(const password_t& password)
{
    const std::string subject = printable(password.source);
    const std::string& text = password.text;
    // A character code has 6 bits. A loss of exactly one bit (5 of 6) is the DES loss every
    // password shares and stays silent; 4 bits or fewer is warned.
    const int CODE_BITS = 6;
    std::string foreign;
    for (size_t i = 0; i < text.size(); i++) {
        int bits = password_char_key_bits(i);
        // From the first character with no key bits on, later characters are neither checked nor
        // listed as foreign.
        if (bits == 0) {
            warn(subject, "password characters from number %zu on do not count", i + 1);
            break;
        }
        if (bits < CODE_BITS - 1) {
            warn(subject, "only %d of the %d bits of password character %zu count", bits, CODE_BITS, i + 1);
        }
        if (!is_password_char(text[i])) {
            // Builds a list of 1-based positions such as "3, 7".
            foreign += (foreign.empty() ? "" : ", ") + std::to_string(i + 1);
        }
    }
    if (!foreign.empty()) {
        warn(subject, "password characters %s are not letters A-Z or a-z, digits or '_': each counts as if absent",
             foreign.c_str());
    }
}

// ---- Packing -----------------------------------------------------------------------------

struct source_file_t {
    std::string name; // relative to the packed directory, '/'-separated
    std::string path;
    // The size stat saw, which fill_store later compares with what it reads.
    uint64_t size;
};

struct tree_walk_t {
    std::vector<source_file_t> files;
    // The directories being walked, by identity: meeting one again means a link loop.
    std::vector<std::pair<dev_t, ino_t>> ancestors;
    // Relative names left out, files or whole directories.
    std::vector<std::string> excluded;
    // The output file when it already exists, so that it is not packed into itself.
    bool output_exists = false;
    dev_t output_dev = 0;
    ino_t output_ino = 0;
};

int walk_directory(tree_walk_t* walk, const std::string& path, const std::string& prefix);

bool is_ancestor(const tree_walk_t& walk, const struct stat& st)
{
    // A linear scan; the list only holds the current chain of directories.
    for (const auto& dir : walk.ancestors) {
        if (dir.first == st.st_dev && dir.second == st.st_ino) {
            return true;
        }
    }
    return false;
}

// Symbolic links are followed wherever they lead: the archive holds what the author sees.
int add_entry(tree_walk_t* walk, const std::string& path, const std::string& name)
{
    // An exact match on the whole relative name: "assets/raw" skips that directory and everything
    // under it, while "raw" matches only a top-level entry.
    if (std::find(walk->excluded.begin(), walk->excluded.end(), name) != walk->excluded.end()) {
        return EXIT_OK;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        // errno is kept before lstat runs, so the message shows why stat failed.
        int err = errno;
        struct stat link;
        if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            return fail(EXIT_INPUT_ERROR, printable(path), "broken symbolic link: %s", errno_text(err));
        }
        return fail(EXIT_INPUT_ERROR, printable(path), "cannot read: %s", errno_text(err));
    }
    if (S_ISDIR(st.st_mode)) {
        // Only the directories on the current path are checked, so a link back up is a loop, while
        // one directory reached by two separate links is packed under both names.
        if (is_ancestor(*walk, st)) {
            return fail(EXIT_INPUT_ERROR, printable(path),
                        "symbolic link loop: leads back to a directory being packed");
        }
        // Pushed before the recursion and popped after it, so `ancestors` is always exactly the
        // chain being walked.
        walk->ancestors.emplace_back(st.st_dev, st.st_ino);
        int code = walk_directory(walk, path, name + "/");
        walk->ancestors.pop_back();
        return code;
    }
    if (!S_ISREG(st.st_mode)) {
        return fail(EXIT_INPUT_ERROR, printable(path),
                    "not a regular file (pipes, sockets and devices cannot be packed)");
    }
    // Compared by device and inode, so the output is caught under any name, including through
    // links.
    if (walk->output_exists && st.st_dev == walk->output_dev && st.st_ino == walk->output_ino) {
        return fail(EXIT_INPUT_ERROR, printable(path),
                    "is the output file; write the archive outside the packed directory");
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    // A single file over the limit is refused here, before the total is computed.
    if (size > Buffer::MAX_UNCOMPRESSED_SIZE) {
        return fail(EXIT_INPUT_ERROR, printable(path), "%llu bytes is more than an archive may hold (%zu bytes)",
                    static_cast<unsigned long long>(size), Buffer::MAX_UNCOMPRESSED_SIZE);
    }
    walk->files.push_back(source_file_t{name, path, size});
    return EXIT_OK;
}

int walk_directory(tree_walk_t* walk, const std::string& path, const std::string& prefix)
{
    std::vector<std::string> names;
    if (!directory_names(path, &names)) {
        return fail(EXIT_INPUT_ERROR, printable(path), "cannot list the directory: %s", errno_text(errno));
    }
    for (const std::string& name : names) {
        int code = add_entry(walk, join(path, name), prefix + name);
        if (code != EXIT_OK) {
            return code;
        }
    }
    return EXIT_OK;
}

uint64_t archive_size(const std::vector<source_file_t>& files)
{
    // 8 bytes of header, then per file 8 bytes plus its name and data. Files "a" of 10 bytes and
    // "bb" of 0 bytes give 8 + 19 + 10 = 37.
    uint64_t size = 8; // file count and data size
    for (const source_file_t& file : files) {
        size += 8 + file.name.size() + file.size;
    }
    return size;
}

int collect_tree(const std::string& dir, const std::string& output, tree_walk_t* walk)
{
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
        return fail(EXIT_INPUT_ERROR, printable(dir), "cannot read the directory: %s", errno_text(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        return fail(EXIT_INPUT_ERROR, printable(dir), "not a directory");
    }
    struct stat out;
    // stat follows links, so an output path that is a link into the tree is also recognized.
    if (stat(output.c_str(), &out) == 0) {
        walk->output_exists = true;
        walk->output_dev = out.st_dev;
        walk->output_ino = out.st_ino;
    }
    // The root is registered too, so a link back to the packed directory counts as a loop.
    walk->ancestors.emplace_back(st.st_dev, st.st_ino);
    int code = walk_directory(walk, dir, "");
    if (code != EXIT_OK) {
        return code;
    }
    // Byte order of the whole relative name: the same tree always gives the same archive.
    std::sort(walk->files.begin(), walk->files.end(),
              [](const source_file_t& a, const source_file_t& b) { return a.name < b.name; });
    uint64_t total = archive_size(walk->files);
    if (total > Buffer::MAX_UNCOMPRESSED_SIZE) {
        return fail(EXIT_INPUT_ERROR, printable(dir),
                    "the archive would be %llu bytes, more than the runtime unpacks (%zu bytes)",
                    static_cast<unsigned long long>(total), Buffer::MAX_UNCOMPRESSED_SIZE);
    }
    return EXIT_OK;
}

int fill_store(const std::vector<source_file_t>& files, VFS* vfs)
{
    uint64_t data_size = 0;
    for (const source_file_t& file : files) {
        data_size += file.size;
    }
    // Runs only after collect_tree has bounded the total, so data_size fits size_t.
    vfs->reserve(files.size(), static_cast<size_t>(data_size));
    for (const source_file_t& file : files) {
        Buffer content;
        if (!content.read_from_file(file.path.c_str())) {
            return fail(EXIT_INPUT_ERROR, printable(file.path), "cannot read the file");
        }
        // Refuses a file that grew or shrank since the walk, which would invalidate the size check
        // already made.
        if (content.size() != file.size) {
            return fail(EXIT_INPUT_ERROR, printable(file.path), "changed while it was being packed");
        }
        // An empty buffer has no block; the store still wants a valid source pointer.
        const char* data = content.size() > 0 ? reinterpret_cast<const char*>(content.data()) : "";
        if (!vfs->append_file(file.name.c_str(), data, content.size())) {
            return fail(EXIT_OUTPUT_ERROR, printable(file.path), "out of memory");
        }
    }
    return EXIT_OK;
}

} // namespace

int pack_directory(const pack_request_t& request, pack_result_t* result)
{
    // Every step before write_atomically works in memory, so any earlier failure leaves the output
    // untouched.
    std::string dir = strip_trailing_slashes(request.dir);
    const std::string& output = request.output;
    bool encrypted = request.password && request.password->given;
    int code = check_output_free(output, request.force);
    if (code != EXIT_OK) {
        return code;
    }
    tree_walk_t walk;
    walk.excluded = request.excluded;
    code = collect_tree(dir, output, &walk);
    if (code != EXIT_OK) {
        return code;
    }
    VFS vfs(nullptr);
    code = fill_store(walk.files, &vfs);
    if (code != EXIT_OK) {
        return code;
    }
    Buffer archive;
    vfs.save_to_buffer(archive);
    // Taken before compress replaces the buffer's contents.
    size_t uncompressed = archive.size();
    if (!archive.compress()) {
        return fail(EXIT_OUTPUT_ERROR, printable(output), "compression failed");
    }
    // Encryption runs on the compressed bytes; the password warnings are printed only when a
    // password is used.
    if (encrypted) {
        warn_about_uncounted_chars(*request.password);
        if (!archive.encrypt(request.password->key)) {
            return fail(EXIT_INPUT_ERROR, printable(request.password->source), "cannot encrypt with this password");
        }
    }
    code = write_atomically(output, archive.data(), archive.size(), request.force);
    if (code != EXIT_OK) {
        return code;
    }
    // The result is filled only on success.
    result->files = vfs.file_count();
    result->uncompressed_size = uncompressed;
    return EXIT_OK;
}

std::string count_of(size_t count, const char* singular, const char* plural)
{
    // Only a count of exactly 1 takes the singular, so 0 gives "0 files".
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}
