// tavrel-pack: makes, lists and extracts the runtime's base and chained archives.
//
//   tavrel-pack pack <dir> <out.bin> [--force] [password option]
//   tavrel-pack list <archive> [password option]
//   tavrel-pack extract <archive> <dir> [--force] [password option]
//   tavrel-pack bundle <archive dir or files>... <folder> [--program <tavrel>] [--force]
//
// The layers are built and read by the runtime's own Buffer, Password and VFS code, so an
// archive this tool accepts is exactly one the runtime accepts. See docs/archives.md.
#include "app/log.h"
#include "platform/Buffer.h"
#include "platform/Filesystem.h"
#include "platform/Password.h"
#include "platform/VFS.h"
#include "tools/common/pack.h"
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

// The script a contest folder is started with.
const char* const START_SCRIPT_NAME = "start.sh";

// Three fields, in order: the environment variable that may hold the password, the message for an
// empty password and the message for a password that yields a weak DES key; resolve_password in
// run() uses them.
const password_rules_t PASSWORD_RULES = {
    "TAVREL_PACK_PASSWORD",
    "the password is empty; it would make the all-zero DES key, which cannot encrypt",
    "the password makes a weak DES key, which cannot encrypt; choose another password",
};

void print_usage()
{
    // The two %s take, in order, START_SCRIPT_NAME in the bundle text and PASSWORD_RULES.env in
    // the password list.
    printf("Usage:\n"
           "  tavrel-pack pack <dir> <out.bin> [--force] [password]\n"
           "      Packs the regular files under <dir> into an archive. Without a password it\n"
           "      is a base archive (data_base.bin, data_demo.bin), with one a chained archive.\n"
           "  tavrel-pack list <archive> [password]\n"
           "      Prints the size and name of every file, then the total.\n"
           "  tavrel-pack extract <archive> <dir> [--force] [password]\n"
           "      Writes the files out under <dir>, creating directories as needed.\n"
           "  tavrel-pack bundle <archive dir or files>... <folder> [--program <tavrel>]\n"
           "      Makes a contest folder: the program (a hard link to, or a copy of, the\n"
           "      installed one), data_base.bin, the chained archives and %s to\n"
           "      start it. A directory gives its *.bin files. Copy the folder to each seat.\n"
           "\n"
           "Password (for chained archives), first match wins:\n"
           "  --password-file <file>   the first line of <file>\n"
           "  --password <pw>          visible to other users in the process list\n"
           "  %s     environment variable, used when set and not empty\n"
           "\n"
           "Options:\n"
           "  --force     replace existing output files (bundle: a contest folder)\n"
           "  --program <tavrel>  bundle: the program to put in the folder (default: tavrel\n"
           "              beside tavrel-pack, or one directory up, as in a build directory)\n"
           "  --verbose   show the runtime's log lines (for example why an archive is invalid)\n"
           "  --version   print the version\n"
           "  --help      show this text\n"
           "\n"
           "Exit codes: 0 success, 1 usage error, 2 input error (missing or unreadable input,\n"
           "too large, wrong password, corrupt or unsafe archive), 3 output error (output\n"
           "exists, cannot be created or written).\n",
           START_SCRIPT_NAME, PASSWORD_RULES.env);
}

// ---- Command line ------------------------------------------------------------------------

struct options_t {
    // Every argument that is not an option, in command-line order; run() matches element 0 against
    // COMMANDS and counts the rest as the command's file arguments.
    std::vector<std::string> operands; // the command first
    password_options_t passwords;
    // Stays null unless --program is given; find_bundle_program then falls back to
    // default_program().
    const char* program = nullptr;
    bool force = false;
    bool verbose = false;
    bool help = false;
    bool version = false;
};

int parse_options(int argc, char** argv, options_t* opt)
{
    // Set by "--"; after it, even arguments that begin with '-' are operands, so a file named
    // "--force" can still be passed.
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        int code = EXIT_OK;
        // A lone "-" (arg[1] is the terminator) counts as an operand, not an option.
        if (options_ended || arg[0] != '-' || arg[1] == '\0') {
            opt->operands.push_back(arg);
        } else if (strcmp(arg, "--") == 0) {
            options_ended = true;
        } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            opt->help = true;
        } else if (strcmp(arg, "--version") == 0) {
            opt->version = true;
        } else if (take_value(argc, argv, &i, "--program", &opt->program)) {
            if (!opt->program || !opt->program[0]) {
                return usage_error("--program needs a file name");
            }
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
    // Runs only after every argument is seen, so conflicting password options are caught whatever
    // their order.
    return check_password_options(opt->passwords);
}

// ---- Reading archives --------------------------------------------------------------------

int require_regular_file(const std::string& path)
{
    // stat follows symbolic links, so a link to a regular file passes.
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
    // Checked first so a directory or missing path gets a plain message instead of a read failure
    // from Buffer.
    int code = require_regular_file(path);
    if (code != EXIT_OK) {
        return code;
    }
    Buffer buffer;
    if (!buffer.read_from_file(path.c_str())) {
        return fail(EXIT_INPUT_ERROR, printable(path), "cannot read the file");
    }
    if (password.given) {
        // Decryption works on whole 8-byte DES blocks, so a size such as 1001 bytes cannot be a
        // chained archive and is refused before decrypting.
        if (buffer.size() % 8 != 0) {
            return fail(EXIT_INPUT_ERROR, printable(path),
                        "not a chained archive: its size, %zu bytes, is not a multiple of 8", buffer.size());
        }
        if (!buffer.decrypt(password.key)) {
            return fail(EXIT_INPUT_ERROR, printable(path), "cannot decrypt with the password from %s",
                        printable(password.source).c_str());
        }
    }
    // The layers come off in order: decrypt (only with a password), then uncompress the envelope,
    // then parse the archive. Without a password a chained archive fails here, which is why the
    // message mentions the password.
    if (!buffer.uncompress()) {
        if (password.given) {
            return fail(EXIT_INPUT_ERROR, printable(path),
                        "wrong password, or not a chained archive: the decrypted data is not a valid envelope");
        }
        return fail(EXIT_INPUT_ERROR, printable(path),
                    "not a valid envelope (a chained archive needs its password)");
    }
    // The envelope unpacked, so what remains is the archive format itself; the runtime logs the
    // reason, which is shown only with --verbose.
    if (!vfs->load_from_buffer(buffer)) {
        return fail(EXIT_INPUT_ERROR, printable(path),
                    "archive structure invalid: the envelope unpacked, the archive inside it did not "
                    "(--verbose tells why)");
    }
    return EXIT_OK;
}

// ---- pack --------------------------------------------------------------------------------

int command_pack(const options_t& opt, const password_t& password)
{
    // Operands 1 and 2 are the source directory and the output; run() has already checked that
    // exactly two were given.
    pack_request_t request;
    request.dir = opt.operands[1];
    request.output = opt.operands[2];
    request.force = opt.force;
    request.password = &password;
    pack_result_t packed;
    int code = pack_directory(request, &packed);
    if (code != EXIT_OK) {
        return code;
    }
    printf("packed %s (%zu bytes uncompressed) into %s, a %s archive\n",
           count_of(packed.files, "file", "files").c_str(), packed.uncompressed_size,
           printable(request.output).c_str(), password.given ? "chained" : "base");
    return EXIT_OK;
}

// ---- list --------------------------------------------------------------------------------

int command_list(const options_t& opt, const password_t& password)
{
    // A file's size and name come from get_file_view; the total line uses data_size(), the sum the
    // VFS reports, and file_count() for the count.
    VFS vfs(nullptr);
    int code = load_archive(opt.operands[1], password, &vfs);
    if (code != EXIT_OK) {
        return code;
    }
    for (size_t i = 0; i < vfs.file_count(); ++i) {
        VFS::FileView view = vfs.get_file_view(i);
        printf("%12zu  %s\n", view.size, printable(view.name).c_str());
    }
    printf("%12zu  total in %s\n", vfs.data_size(), count_of(vfs.file_count(), "file", "files").c_str());
    return EXIT_OK;
}

// ---- extract -----------------------------------------------------------------------------

// Why `name` cannot be written under the target directory, or null when it can.
const char* unsafe_name_reason(const std::string& name)
{
    // The name is split at every '/'; with start <= size, a trailing slash yields a final empty
    // component. For example "a/" gives "a" then "" and is refused, as are "a//b", "./a" and
    // "a/../b".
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
        // When end is name.size(), start becomes size + 1 and the loop stops after the last
        // component.
        start = end + 1;
    }
    return nullptr;
}

// An archive is outside input: every name must stay inside the target, and no two files
// may land on the same path (the same name twice, or a file that is also a directory).
int check_names(const std::string& archive, const VFS& vfs)
{
    // Holds every accepted name, so the second pass can test whether a parent path is itself a
    // file.
    std::set<std::string> names;
    for (size_t i = 0; i < vfs.file_count(); ++i) {
        std::string name = std::string(vfs.file_name(i));
        const char* reason = unsafe_name_reason(name);
        if (reason) {
            return fail(EXIT_INPUT_ERROR, printable(archive), "refusing file %zu \"%s\": %s", i,
                        printable(name).c_str(), reason);
        }
        // insert reports false for a name already present; the second of two identical names is
        // the one refused.
        if (!names.insert(name).second) {
            return fail(EXIT_INPUT_ERROR, printable(archive), "refusing file %zu \"%s\": the name occurs twice", i,
                        printable(name).c_str());
        }
    }
    // For "a/b/c" this checks the prefixes "a" and "a/b"; if either is also a file name,
    // extracting would need it to be both a file and a directory.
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
    // Only paths this run created are recorded; files that already existed and were replaced under
    // --force are not, so a roll-back never deletes them.
    std::vector<std::string> files;
    std::vector<std::string> dirs;

    // Files are removed before directories, and both lists go newest first, so a directory is
    // emptied of what was added before rmdir is tried and children go before parents. rmdir fails
    // on a directory that still holds other files, and that is left in place.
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
    // The search starts at index 1 so an absolute path's leading '/' does not yield an empty
    // prefix. For "out/a/b" the prefixes are "out", "out/a" and then, with end at npos, the whole
    // path.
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
        // The check comes after the mkdir so the full path is created before returning.
        if (end == std::string::npos) {
            return EXIT_OK;
        }
    }
}

// The target is created first, then each file's parent directories, so the VFS order need not list
// directories before their files.
int write_files(const VFS& vfs, const std::string& target, bool force, extraction_t* done)
{
    int code = make_directories(target, done);
    for (size_t i = 0; i < vfs.file_count() && code == EXIT_OK; ++i) {
        std::string path = join(target, std::string(vfs.file_name(i)));
        code = make_directories(parent_of(path), done);
        if (code != EXIT_OK) {
            break;
        }
        // Taken before the write, since afterwards the path always exists and an overwritten file
        // would be mistaken for a new one.
        bool existed = path_taken(path);
        VFS::FileView view = vfs.get_file_view(i);
        // force is passed again because check_output_free ran earlier and the files are written
        // only now.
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
    // Trailing slashes are stripped so join() and make_directories do not see an empty last
    // component; a target of only slashes strips to empty and is refused.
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
    // Only files and directories recorded in done are undone; a failure part way through leaves
    // the tree as it was before.
    code = write_files(vfs, target, opt.force, &done);
    if (code != EXIT_OK) {
        done.roll_back();
        return code;
    }
    printf("extracted %s (%zu bytes) into %s\n", count_of(vfs.file_count(), "file", "files").c_str(), vfs.data_size(),
           printable(target).c_str());
    return EXIT_OK;
}

// ---- bundle ------------------------------------------------------------------------------
//
// A contest folder holds everything a seat runs beside the program's real file: the program
// itself, the base archive, the chained archives and a start script. It is made in a hidden
// directory beside <folder> and renamed into place when complete, so a failed run leaves
// nothing that looks like a contest folder.

struct bundle_file_t {
    // Where the bytes are read from.
    std::string source;
    std::string name; // in the folder
};

// readlink -f resolves the script's real location, so it works when started from another directory
// or through a link; exec replaces the shell, so the program gets the shell's process and its exit
// status is the script's.
const char* const START_SCRIPT =
    "#!/bin/sh\n"
    "# Starts the contest in this folder (made by tavrel-pack bundle). The program reads\n"
    "# data_base.bin and the chained archives from its own folder, this one. Arguments go to\n"
    "# the program, for example: ./start.sh --force-fullscreen\n"
    "here=$(dirname \"$(readlink -f \"$0\")\")\n"
    "exec \"$here/tavrel\" \"$@\"\n";

// Requires more than four characters, so a file named just ".bin" is not taken as an archive.
bool is_archive_name(const std::string& name)
{
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0;
}

// A directory gives its *.bin files; anything else there (notes, password files) stays out,
// and is named, since a password file on the seats would hand the participants the rounds.
int add_bundle_directory(const std::string& dir, std::vector<bundle_file_t>* files)
{
    // Sorting fixes the order of archives in the bundle whatever order the directory listing
    // returns.
    std::vector<std::string> names;
    if (!directory_names(dir, &names)) {
        return fail(EXIT_INPUT_ERROR, printable(dir), "cannot list the directory: %s", errno_text(errno));
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string path = join(dir, name);
        if (is_archive_name(name) && is_regular_file(path)) {
            files->push_back(bundle_file_t{path, name});
        } else if (!is_directory(path)) {
            warn(printable(path), "left out: a directory gives only its *.bin files; name a file to take it");
        }
    }
    return EXIT_OK;
}

// Each source is a directory, whose *.bin files are added, or a single file, added under its last
// path component; the first failing source ends the collection.
int collect_bundle_files(const std::vector<std::string>& sources, std::vector<bundle_file_t>* files)
{
    for (const std::string& source : sources) {
        int code = EXIT_OK;
        if (is_directory(source)) {
            code = add_bundle_directory(source, files);
        } else if (require_regular_file(source) == EXIT_OK) {
            size_t slash = source.rfind('/');
            files->push_back(bundle_file_t{source, slash == std::string::npos ? source : source.substr(slash + 1)});
        } else {
            code = EXIT_INPUT_ERROR;
        }
        if (code != EXIT_OK) {
            return code;
        }
    }
    return EXIT_OK;
}

// A base archive must unpack and hold its init script; another *.bin, a chained archive, is
// at least a whole number of DES blocks (its password is not needed to bundle it, so it is
// not opened). Other files named one by one go in as they are.
int check_bundle_file(const bundle_file_t& file)
{
    // Only an exact match with a base archive file name is opened, without a password, and it must
    // contain that archive's init script.
    for (const base_archive_t& base : BASE_ARCHIVES) {
        if (file.name != base.file_name) {
            continue;
        }
        VFS vfs(nullptr);
        int code = load_archive(file.source, password_t(), &vfs);
        if (code == EXIT_OK && !vfs.get_file_data(base.init_script).is_valid()) {
            code = fail(EXIT_INPUT_ERROR, printable(file.source), "has no %s: the program would not start",
                        base.init_script);
        }
        return code;
    }
    // Other files are checked only by size and name, never read; a non-.bin file named one by one
    // passes without any check past stat.
    struct stat st;
    if (stat(file.source.c_str(), &st) != 0) {
        return fail(EXIT_INPUT_ERROR, printable(file.source), "cannot read: %s", errno_text(errno));
    }
    if (is_archive_name(file.name) && st.st_size % 8 != 0) {
        return fail(EXIT_INPUT_ERROR, printable(file.source),
                    "not a chained archive: its size, %lld bytes, is not a multiple of 8",
                    static_cast<long long>(st.st_size));
    }
    return EXIT_OK;
}

int check_bundle_files(const std::vector<bundle_file_t>& files)
{
    // Seeded with the program and the start script so no archive can take either name in the
    // folder.
    std::set<std::string> names = {PROGRAM_NAME, START_SCRIPT_NAME};
    bool have_base = false;
    for (const bundle_file_t& file : files) {
        // Names are compared after reduction to the last path component, so "a/x.bin" and
        // "b/x.bin" collide.
        if (!names.insert(file.name).second) {
            return fail(EXIT_INPUT_ERROR, printable(file.source), "a second file named %s in the folder",
                        printable(file.name).c_str());
        }
        // Either base archive name is enough, since the folder only needs one of them.
        have_base = have_base || file.name == BASE_ARCHIVES[0].file_name || file.name == BASE_ARCHIVES[1].file_name;
        int code = check_bundle_file(file);
        if (code != EXIT_OK) {
            return code;
        }
    }
    if (!have_base) {
        return fail(EXIT_INPUT_ERROR, "bundle", "no %s (or %s) among the archives: the program would not start",
                    BASE_ARCHIVES[0].file_name, BASE_ARCHIVES[1].file_name);
    }
    return EXIT_OK;
}

int find_bundle_program(const options_t& opt, std::string* program)
{
    // An explicit --program wins; otherwise default_program() searches, and an empty result means
    // nothing was found.
    std::string given = opt.program ? opt.program : default_program();
    if (given.empty()) {
        return usage_error("cannot find the program %s beside tavrel-pack; give it with --program", PROGRAM_NAME);
    }
    *program = real_path(given);
    // The resolved path must be a regular file the caller may execute; a path real_path cannot
    // resolve comes back empty and is refused here.
    if (program->empty() || !is_regular_file(*program) || access(program->c_str(), X_OK) != 0) {
        return fail(EXIT_INPUT_ERROR, printable(given), "not a program file");
    }
    return EXIT_OK;
}

int copy_archive(const bundle_file_t& file, const std::string& folder)
{
    // The whole archive is read into memory; the copy is byte for byte, with no decryption.
    Buffer bytes;
    if (!bytes.read_from_file(file.source.c_str())) {
        return fail(EXIT_INPUT_ERROR, printable(file.source), "cannot read the file");
    }
    // force is false because the staging directory is new and empty, so an existing file there
    // would mean a duplicate name.
    return write_atomically(join(folder, file.name), bytes.data(), bytes.size(), false);
}

int write_start_script(const std::string& folder)
{
    std::string path = join(folder, START_SCRIPT_NAME);
    int code = write_atomically(path, reinterpret_cast<const uint8_t*>(START_SCRIPT), strlen(START_SCRIPT), false);
    // Made executable after writing, so the script can be started as ./start.sh.
    if (code == EXIT_OK && chmod(path.c_str(), 0755) != 0) {
        return fail(EXIT_OUTPUT_ERROR, printable(path), "cannot make it executable: %s", errno_text(errno));
    }
    return code;
}

int fill_folder(const std::string& program, const std::vector<bundle_file_t>& files, const std::string& folder)
{
    // The program goes in first, then the archives in collection order, then the start script; the
    // first failure stops the rest.
    int code = place_program(program, join(folder, PROGRAM_NAME));
    for (size_t i = 0; i < files.size() && code == EXIT_OK; i++) {
        code = copy_archive(files[i], folder);
    }
    return code == EXIT_OK ? write_start_script(folder) : code;
}

// An existing folder is replaced only with --force, and only when it is a contest folder
// (it has the program and the start script): --force never removes anything else.
int check_folder_free(const std::string& folder, bool force)
{
    // A folder that does not exist needs no checks, even with --force.
    if (!path_taken(folder)) {
        return EXIT_OK;
    }
    if (!force) {
        return fail(EXIT_OUTPUT_ERROR, printable(folder), "already exists (use --force to replace a contest folder)");
    }
    // Both the program and the start script must be regular files in it; this is the only test of
    // being a contest folder.
    if (!is_directory(folder) || !is_regular_file(join(folder, PROGRAM_NAME)) ||
        !is_regular_file(join(folder, START_SCRIPT_NAME))) {
        return fail(EXIT_OUTPUT_ERROR, printable(folder), "exists and is not a contest folder; remove it yourself");
    }
    return EXIT_OK;
}

// Renames the finished `staging` to `folder`; an old contest folder there goes last.
int move_into_place(const std::string& staging, const std::string& folder)
{
    std::string old;
    if (path_taken(folder)) {
        // The old name is the staging name with ".old", so it lies in the same parent directory
        // and both renames stay within one file system.
        old = staging + ".old";
        if (rename(folder.c_str(), old.c_str()) != 0) {
            return fail(EXIT_OUTPUT_ERROR, printable(folder), "cannot replace: %s", errno_text(errno));
        }
    }
    if (rename(staging.c_str(), folder.c_str()) != 0) {
        int err = errno;
        if (!old.empty()) {
            // Puts the old folder back when the new one cannot take its place, so a failed replace
            // still leaves the previous contest folder.
            rename(old.c_str(), folder.c_str());
        }
        return fail(EXIT_OUTPUT_ERROR, printable(folder), "cannot create: %s", errno_text(err));
    }
    if (!old.empty()) {
        // Removed only after the new folder is in place.
        remove_tree(old);
    }
    return EXIT_OK;
}

int command_bundle(const options_t& opt, const password_t&)
{
    // Only the --password and --password-file options are refused; the password passed in is not
    // used, since chained archives are copied without opening them.
    if (opt.passwords.password || opt.passwords.password_file) {
        return usage_error("bundle takes no password: it copies the chained archives as they are");
    }
    // Everything between the command and the last operand is a source; run() guarantees at least
    // two operands, so there is at least one source and a folder.
    std::vector<std::string> sources(opt.operands.begin() + 1, opt.operands.end() - 1);
    std::string folder = strip_trailing_slashes(opt.operands.back());
    std::vector<bundle_file_t> files;
    std::string program;
    int code = collect_bundle_files(sources, &files);
    code = code == EXIT_OK ? check_bundle_files(files) : code;
    code = code == EXIT_OK ? find_bundle_program(opt, &program) : code;
    code = code == EXIT_OK ? check_folder_free(folder, opt.force) : code;
    if (code != EXIT_OK) {
        return code;
    }
    // Staged beside the folder, "." when the folder has no '/', so the final rename stays in one
    // directory.
    std::string staging = join(folder.find('/') == std::string::npos ? "." : parent_of(folder),
                               ".tavrel-bundle-XXXXXX");
    // mkdtemp replaces the XXXXXX in the string's own buffer, so staging then holds the real name.
    if (!mkdtemp(&staging[0])) {
        return fail(EXIT_OUTPUT_ERROR, printable(folder), "cannot create a directory beside it: %s",
                    errno_text(errno));
    }
    // mkdtemp creates the directory with mode 0700; this gives it the usual 0755 reduced by the
    // umask, so other users on a seat can enter it.
    chmod(staging.c_str(), 0755 & ~current_umask());
    code = fill_folder(program, files, staging);
    // On any failure, including a failed move, the staging directory is removed and no folder
    // remains at the target.
    code = code == EXIT_OK ? move_into_place(staging, folder) : code;
    if (code != EXIT_OK) {
        remove_tree(staging);
        return code;
    }
    printf("bundled the program and %s into %s; start it with %s\n",
           count_of(files.size(), "archive", "archives").c_str(), printable(folder).c_str(),
           printable(join(folder, START_SCRIPT_NAME)).c_str());
    return EXIT_OK;
}

// ---- Entry -------------------------------------------------------------------------------

struct command_t {
    // Matched against operands[0].
    const char* name;
    // The exact count when more is false, the minimum when it is true.
    size_t operands; // after the command name
    bool more;       // whether more operands than that may follow
    int (*run)(const options_t&, const password_t&);
};

// bundle needs at least one source and the folder, hence 2 with more set.
const command_t COMMANDS[] = {
    {"pack", 2, false, command_pack},
    {"list", 1, false, command_list},
    {"extract", 2, false, command_extract},
    {"bundle", 2, true, command_bundle},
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
        // Counts operands after the command: "extract a.bin" gives 1, which differs from 2 and is
        // a usage error.
        size_t given = opt.operands.size() - 1;
        if (command.more && given < command.operands) {
            return usage_error("'%s' takes at least %zu file arguments, not %zu", command.name, command.operands,
                               given);
        }
        if (!command.more && given != command.operands) {
            return usage_error("'%s' takes %zu file arguments, not %zu", command.name, command.operands, given);
        }
        password_t password;
        // Resolved only after the operand count checks out, so a wrong argument count is reported
        // before any password problem.
        int code = resolve_password(PASSWORD_RULES, opt.passwords, &password);
        return code != EXIT_OK ? code : command.run(opt, password);
    }
    return usage_error("unknown command '%s'", printable(opt.operands[0]).c_str());
}

} // namespace

int main(int argc, char** argv)
{
    // Help and version are handled only after parsing succeeds, so an unknown option is an error
    // even alongside --help; --help wins over --version.
    tool_begin(tool_t{"tavrel-pack"});
    options_t opt;
    int code = parse_options(argc, argv, &opt);
    if (code != EXIT_OK) {
        return code;
    }
    if (opt.help) {
        print_usage();
        return EXIT_OK;
    }
    if (opt.version) {
        print_version();
        return EXIT_OK;
    }
    // The runtime's modules log on standard output; by default the tool speaks for itself
    // on standard error and keeps their lines out of listings.
    if (opt.verbose) {
        // Without --verbose the logger is never initialized here, so the runtime's lines stay out
        // of list output.
        logger_initialize(LOG_TRACE, nullptr);
    }
    return tool_end(run(opt));
}
