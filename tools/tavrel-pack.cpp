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

const password_rules_t PASSWORD_RULES = {
    "TAVREL_PACK_PASSWORD",
    "the password is empty; it would make the all-zero DES key, which cannot encrypt",
    "the password makes a weak DES key, which cannot encrypt; choose another password",
};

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

int command_pack(const options_t& opt, const password_t& password)
{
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
    printf("extracted %s (%zu bytes) into %s\n", count_of(vfs.file_count(), "file", "files").c_str(), vfs.data_size(),
           printable(target).c_str());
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
    // The runtime's modules log on standard output; by default the tool speaks for itself
    // on standard error and keeps their lines out of listings.
    if (opt.verbose) {
        logger_initialize(LOG_TRACE, nullptr);
    }
    return tool_end(run(opt));
}
