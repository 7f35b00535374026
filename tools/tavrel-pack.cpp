// tavrel-pack: makes, lists and extracts the runtime's base and chained archives.
//
//   tavrel-pack pack <dir> <out.bin> [--force] [password option]
//   tavrel-pack list <archive> [password option]
//   tavrel-pack extract <archive> <dir> [--force] [password option]
//
// The layers are built and read by the runtime's own Buffer, Password and VFS code, so an
// archive this tool accepts is exactly one the runtime accepts. See docs/archives.md.
#include "app/log.h"
#include "platform/Buffer.h"
#include "platform/Filesystem.h"
#include "platform/Password.h"
#include "platform/VFS.h"
#include "tools/common/tool_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Once the whole archive fits the runtime's envelope limit, every 32-bit field of the format
// (file count, name lengths, file sizes, data size) fits as well.
static_assert(Buffer::MAX_UNCOMPRESSED_SIZE <= UINT32_MAX, "archive fields are 32 bits wide");

const password_rules_t PASSWORD_RULES = {
    "TAVREL_PACK_PASSWORD",
    "the password is empty; it would make the all-zero DES key, which cannot encrypt",
    "the password makes a weak DES key, which cannot encrypt; choose another password",
};

// ---- Messages ----------------------------------------------------------------------------

// Names come from file systems and archives: control bytes are shown as \xNN so that every
// message and every listed name stays on one line and cannot drive the terminal.
std::string printable(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            char escape[5];
            snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void print_usage()
{
    printf("Usage:\n"
           "  tavrel-pack pack <dir> <out.bin> [--force] [password]\n"
           "      Packs the regular files under <dir> into an archive. Without a password it\n"
           "      is a base archive (data_base.bin, data_demo.bin), with one a chained archive.\n"
           "  tavrel-pack list <archive> [password]\n"
           "      Prints the size and name of every file, then the total.\n"
           "  tavrel-pack extract <archive> <dir> [--force] [password]\n"
           "      Writes the files out under <dir>, creating directories as needed.\n"
           "\n"
           "Password (for chained archives), first match wins:\n"
           "  --password-file <file>   the first line of <file>\n"
           "  --password <pw>          visible to other users in the process list\n"
           "  %s     environment variable, used when set and not empty\n"
           "\n"
           "Options:\n"
           "  --force     replace existing output files\n"
           "  --verbose   show the runtime's log lines (for example why an archive is invalid)\n"
           "  --help      show this text\n"
           "\n"
           "Exit codes: 0 success, 1 usage error, 2 input error (missing or unreadable input,\n"
           "too large, wrong password, corrupt or unsafe archive), 3 output error (output\n"
           "exists, cannot be created or written).\n",
           PASSWORD_RULES.env);
}

// ---- Command line ------------------------------------------------------------------------

struct options_t {
    std::vector<std::string> operands; // the command first
    password_options_t passwords;
    bool force = false;
    bool verbose = false;
    bool help = false;
};

int parse_options(int argc, char** argv, options_t* opt)
{
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        int code = EXIT_OK;
        if (options_ended || arg[0] != '-' || arg[1] == '\0') {
            opt->operands.push_back(arg);
        } else if (strcmp(arg, "--") == 0) {
            options_ended = true;
        } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            opt->help = true;
        } else if (strcmp(arg, "--force") == 0) {
            opt->force = true;
        } else if (strcmp(arg, "--verbose") == 0) {
            opt->verbose = true;
        } else if (take_password_option(argc, argv, &i, &opt->passwords, &code)) {
            if (code != EXIT_OK) {
                return code;
            }
        } else {
            return usage_error("unknown option '%s'", printable(arg).c_str());
        }
    }
    return check_password_options(opt->passwords);
}

// ---- Writing files -----------------------------------------------------------------------

mode_t g_umask = 022;

// The directory part of `path`, which must contain a '/'.
std::string parent_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool path_taken(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

int check_output_free(const std::string& path, bool force)
{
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

// Writes a uniquely named temporary file next to `path` and renames it into place, so that
// readers never see a partial file and a failure leaves nothing behind. Buffer::write_to_file
// writes in place, which is what this avoids.
int write_atomically(const std::string& path, const uint8_t* data, size_t size, bool force)
{
    int code = check_output_free(path, force);
    if (code != EXIT_OK) {
        return code;
    }
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = join(dir, "." + base + ".tmp-XXXXXX");
    int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        return fail(EXIT_OUTPUT_ERROR, printable(path), "cannot create a temporary file in %s: %s",
                    printable(dir).c_str(), errno_text(errno));
    }
    bool ok = fchmod(fd, 0666 & ~g_umask) == 0 && write_all(fd, data, size) && fsync(fd) == 0;
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && !force && path_taken(path)) {
        unlink(temp.c_str());
        return fail(EXIT_OUTPUT_ERROR, printable(path), "already exists (use --force to replace it)");
    }
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        return fail(EXIT_OUTPUT_ERROR, printable(path), "cannot write: %s", errno_text(err));
    }
    return EXIT_OK;
}

// ---- Passwords ---------------------------------------------------------------------------

// Characters that do not reach the key let other passwords open the archive as well. The one
// bit that DES ignores in most of the first ten characters is not reported: every password
// loses it.
void warn_about_uncounted_chars(const password_t& password)
{
    const std::string subject = printable(password.source);
    const std::string& text = password.text;
    const int CODE_BITS = 6;
    std::string foreign;
    for (size_t i = 0; i < text.size(); i++) {
        int bits = password_char_key_bits(i);
        if (bits == 0) {
            warn(subject, "password characters from number %zu on do not count", i + 1);
            break;
        }
        if (bits < CODE_BITS - 1) {
            warn(subject, "only %d of the %d bits of password character %zu count", bits, CODE_BITS, i + 1);
        }
        if (!is_password_char(text[i])) {
            foreign += (foreign.empty() ? "" : ", ") + std::to_string(i + 1);
        }
    }
    if (!foreign.empty()) {
        warn(subject, "password characters %s are not letters A-Z or a-z, digits or '_': each counts as if absent",
             foreign.c_str());
    }
}

// ---- Reading archives --------------------------------------------------------------------

int require_regular_file(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return fail(EXIT_INPUT_ERROR, printable(path), "cannot read: %s", errno_text(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return fail(EXIT_INPUT_ERROR, printable(path), "not a regular file");
    }
    return EXIT_OK;
}

// Peels the layers outermost first and names the one that failed.
int load_archive(const std::string& path, const password_t& password, VFS* vfs)
{
    int code = require_regular_file(path);
    if (code != EXIT_OK) {
        return code;
    }
    Buffer buffer;
    if (!buffer.read_from_file(path.c_str())) {
        return fail(EXIT_INPUT_ERROR, printable(path), "cannot read the file");
    }
    if (password.given) {
        if (buffer.size() % 8 != 0) {
            return fail(EXIT_INPUT_ERROR, printable(path),
                        "not a chained archive: its size, %zu bytes, is not a multiple of 8", buffer.size());
        }
        if (!buffer.decrypt(password.key)) {
            return fail(EXIT_INPUT_ERROR, printable(path), "cannot decrypt with the password from %s",
                        printable(password.source).c_str());
        }
    }
    if (!buffer.uncompress()) {
        if (password.given) {
            return fail(EXIT_INPUT_ERROR, printable(path),
                        "wrong password, or not a chained archive: the decrypted data is not a valid envelope");
        }
        return fail(EXIT_INPUT_ERROR, printable(path),
                    "not a valid envelope (a chained archive needs its password)");
    }
    if (!vfs->load_from_buffer(buffer)) {
        return fail(EXIT_INPUT_ERROR, printable(path),
                    "archive structure invalid: the envelope unpacked, the archive inside it did not "
                    "(--verbose tells why)");
    }
    return EXIT_OK;
}

// ---- pack --------------------------------------------------------------------------------

struct source_file_t {
    std::string name; // relative to the packed directory, '/'-separated
    std::string path;
    uint64_t size;
};

struct tree_walk_t {
    std::vector<source_file_t> files;
    // The directories being walked, by identity: meeting one again means a link loop.
    std::vector<std::pair<dev_t, ino_t>> ancestors;
    // The output file when it already exists, so that it is not packed into itself.
    bool output_exists = false;
    dev_t output_dev = 0;
    ino_t output_ino = 0;
};

int walk_directory(tree_walk_t* walk, const std::string& path, const std::string& prefix);

bool is_ancestor(const tree_walk_t& walk, const struct stat& st)
{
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
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        int err = errno;
        struct stat link;
        if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            return fail(EXIT_INPUT_ERROR, printable(path), "broken symbolic link: %s", errno_text(err));
        }
        return fail(EXIT_INPUT_ERROR, printable(path), "cannot read: %s", errno_text(err));
    }
    if (S_ISDIR(st.st_mode)) {
        if (is_ancestor(*walk, st)) {
            return fail(EXIT_INPUT_ERROR, printable(path),
                        "symbolic link loop: leads back to a directory being packed");
        }
        walk->ancestors.emplace_back(st.st_dev, st.st_ino);
        int code = walk_directory(walk, path, name + "/");
        walk->ancestors.pop_back();
        return code;
    }
    if (!S_ISREG(st.st_mode)) {
        return fail(EXIT_INPUT_ERROR, printable(path),
                    "not a regular file (pipes, sockets and devices cannot be packed)");
    }
    if (walk->output_exists && st.st_dev == walk->output_dev && st.st_ino == walk->output_ino) {
        return fail(EXIT_INPUT_ERROR, printable(path),
                    "is the output file; write the archive outside the packed directory");
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > Buffer::MAX_UNCOMPRESSED_SIZE) {
        return fail(EXIT_INPUT_ERROR, printable(path), "%llu bytes is more than an archive may hold (%zu bytes)",
                    static_cast<unsigned long long>(size), Buffer::MAX_UNCOMPRESSED_SIZE);
    }
    walk->files.push_back(source_file_t{name, path, size});
    return EXIT_OK;
}

int walk_directory(tree_walk_t* walk, const std::string& path, const std::string& prefix)
{
    DirectoryIterData it;
    errno = 0;
    if (!directory_iter_begin(path.c_str(), &it)) {
        return fail(EXIT_INPUT_ERROR, printable(path), "cannot list the directory: %s", errno_text(errno));
    }
    // The listing is closed before descending, so deep trees do not pile up open handles.
    std::vector<std::string> names;
    do {
        if (strcmp(it.name, ".") != 0 && strcmp(it.name, "..") != 0) {
            names.push_back(it.name);
        }
    } while (directory_iter_next(&it));
    directory_iter_end(&it);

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
    if (stat(output.c_str(), &out) == 0) {
        walk->output_exists = true;
        walk->output_dev = out.st_dev;
        walk->output_ino = out.st_ino;
    }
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
    vfs->reserve(files.size(), static_cast<size_t>(data_size));
    for (const source_file_t& file : files) {
        Buffer content;
        if (!content.read_from_file(file.path.c_str())) {
            return fail(EXIT_INPUT_ERROR, printable(file.path), "cannot read the file");
        }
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

std::string strip_trailing_slashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

int command_pack(const options_t& opt, const password_t& password)
{
    std::string dir = strip_trailing_slashes(opt.operands[1]);
    const std::string& output = opt.operands[2];
    int code = check_output_free(output, opt.force);
    if (code != EXIT_OK) {
        return code;
    }
    tree_walk_t walk;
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
    size_t uncompressed = archive.size();
    if (!archive.compress()) {
        return fail(EXIT_OUTPUT_ERROR, printable(output), "compression failed");
    }
    if (password.given) {
        warn_about_uncounted_chars(password);
    }
    if (password.given && !archive.encrypt(password.key)) {
        return fail(EXIT_INPUT_ERROR, printable(password.source), "cannot encrypt with this password");
    }
    code = write_atomically(output, archive.data(), archive.size(), opt.force);
    if (code != EXIT_OK) {
        return code;
    }
    printf("packed %zu files (%zu bytes uncompressed) into %s, a %s archive\n", vfs.file_count(), uncompressed,
           printable(output).c_str(), password.given ? "chained" : "base");
    return EXIT_OK;
}

// ---- list --------------------------------------------------------------------------------

int command_list(const options_t& opt, const password_t& password)
{
    VFS vfs(nullptr);
    int code = load_archive(opt.operands[1], password, &vfs);
    if (code != EXIT_OK) {
        return code;
    }
    for (size_t i = 0; i < vfs.file_count(); ++i) {
        VFS::FileView view = vfs.get_file_view(i);
        printf("%12zu  %s\n", view.size, printable(view.name).c_str());
    }
    printf("%12zu  total in %zu files\n", vfs.data_size(), vfs.file_count());
    return EXIT_OK;
}

// ---- extract -----------------------------------------------------------------------------

// Why `name` cannot be written under the target directory, or null when it can.
const char* unsafe_name_reason(const std::string& name)
{
    if (name.empty()) {
        return "the name is empty";
    }
    if (name[0] == '/') {
        return "the name is absolute";
    }
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        std::string component = name.substr(start, end - start);
        if (component.empty()) {
            return "the name has an empty component";
        }
        if (component == "..") {
            return "the name has a '..' component";
        }
        if (component == ".") {
            return "the name has a '.' component";
        }
        start = end + 1;
    }
    return nullptr;
}

// An archive is outside input: every name must stay inside the target, and no two files
// may land on the same path (the same name twice, or a file that is also a directory).
int check_names(const std::string& archive, const VFS& vfs)
{
    std::set<std::string> names;
    for (size_t i = 0; i < vfs.file_count(); ++i) {
        std::string name = std::string(vfs.file_name(i));
        const char* reason = unsafe_name_reason(name);
        if (reason) {
            return fail(EXIT_INPUT_ERROR, printable(archive), "refusing file %zu \"%s\": %s", i,
                        printable(name).c_str(), reason);
        }
        if (!names.insert(name).second) {
            return fail(EXIT_INPUT_ERROR, printable(archive), "refusing file %zu \"%s\": the name occurs twice", i,
                        printable(name).c_str());
        }
    }
    for (size_t i = 0; i < vfs.file_count(); ++i) {
        std::string name = std::string(vfs.file_name(i));
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
            if (names.count(name.substr(0, slash)) > 0) {
                return fail(EXIT_INPUT_ERROR, printable(archive), "refusing file %zu \"%s\": \"%s\" is also a file", i,
                            printable(name).c_str(), printable(name.substr(0, slash)).c_str());
            }
        }
    }
    return EXIT_OK;
}

// What an extraction created, so that a failure can take it all back.
struct extraction_t {
    std::vector<std::string> files;
    std::vector<std::string> dirs;

    void roll_back()
    {
        for (auto it = files.rbegin(); it != files.rend(); ++it) {
            unlink(it->c_str());
        }
        for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
            rmdir(it->c_str());
        }
    }
};

// Creates `path` and its missing parents, recording each directory it made.
int make_directories(const std::string& path, extraction_t* done)
{
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        std::string prefix = path.substr(0, end);
        if (mkdir(prefix.c_str(), 0777) == 0) {
            done->dirs.push_back(prefix);
        } else if (errno != EEXIST) {
            return fail(EXIT_OUTPUT_ERROR, printable(prefix), "cannot create the directory: %s", errno_text(errno));
        } else {
            struct stat st;
            if (stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                return fail(EXIT_OUTPUT_ERROR, printable(prefix), "exists and is not a directory");
            }
        }
        if (end == std::string::npos) {
            return EXIT_OK;
        }
    }
}

int write_files(const VFS& vfs, const std::string& target, bool force, extraction_t* done)
{
    int code = make_directories(target, done);
    for (size_t i = 0; i < vfs.file_count() && code == EXIT_OK; ++i) {
        std::string path = join(target, std::string(vfs.file_name(i)));
        code = make_directories(parent_of(path), done);
        if (code != EXIT_OK) {
            break;
        }
        bool existed = path_taken(path);
        VFS::FileView view = vfs.get_file_view(i);
        code = write_atomically(path, reinterpret_cast<const uint8_t*>(view.data), view.size, force);
        if (code == EXIT_OK && !existed) {
            done->files.push_back(path);
        }
    }
    return code;
}

int command_extract(const options_t& opt, const password_t& password)
{
    const std::string& archive = opt.operands[1];
    std::string target = strip_trailing_slashes(opt.operands[2]);
    if (target.empty()) {
        return usage_error("the target directory name is empty");
    }
    VFS vfs(nullptr);
    int code = load_archive(archive, password, &vfs);
    if (code == EXIT_OK) {
        code = check_names(archive, vfs);
    }
    // Everything that can be refused is refused before the first byte is written.
    for (size_t i = 0; i < vfs.file_count() && code == EXIT_OK; ++i) {
        code = check_output_free(join(target, std::string(vfs.file_name(i))), opt.force);
    }
    if (code != EXIT_OK) {
        return code;
    }
    extraction_t done;
    code = write_files(vfs, target, opt.force, &done);
    if (code != EXIT_OK) {
        done.roll_back();
        return code;
    }
    printf("extracted %zu files (%zu bytes) into %s\n", vfs.file_count(), vfs.data_size(), printable(target).c_str());
    return EXIT_OK;
}

// ---- Entry -------------------------------------------------------------------------------

struct command_t {
    const char* name;
    size_t operands; // after the command name
    int (*run)(const options_t&, const password_t&);
};

const command_t COMMANDS[] = {
    {"pack", 2, command_pack},
    {"list", 1, command_list},
    {"extract", 2, command_extract},
};

int run(const options_t& opt)
{
    if (opt.operands.empty()) {
        return usage_error("no command given");
    }
    for (const command_t& command : COMMANDS) {
        if (opt.operands[0] != command.name) {
            continue;
        }
        if (opt.operands.size() != command.operands + 1) {
            return usage_error("'%s' takes %zu file arguments, not %zu", command.name, command.operands,
                               opt.operands.size() - 1);
        }
        password_t password;
        int code = resolve_password(PASSWORD_RULES, opt.passwords, &password);
        return code != EXIT_OK ? code : command.run(opt, password);
    }
    return usage_error("unknown command '%s'", printable(opt.operands[0]).c_str());
}

} // namespace

int main(int argc, char** argv)
{
    tool_begin(tool_t{"tavrel-pack", printable});
    options_t opt;
    int code = parse_options(argc, argv, &opt);
    if (code != EXIT_OK) {
        return code;
    }
    if (opt.help) {
        print_usage();
        return EXIT_OK;
    }
    g_umask = umask(0);
    umask(g_umask);
    // The runtime's modules log on standard output; by default the tool speaks for itself
    // on standard error and keeps their lines out of listings.
    if (opt.verbose) {
        logger_initialize(LOG_TRACE, nullptr);
    }
    return tool_end(run(opt));
}
