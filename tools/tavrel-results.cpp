// tavrel-results: reads the contest's results files back for the organizers.
//
//   tavrel-results [--recursive] [--json | --csv] [--extract <dir> [--force]] [password option]
//                  <file or dir>...
//
// Every record is opened with the runtime's own Results, Buffer and Password code, so the
// reader cannot drift apart from the writer. See docs/results.md.
#include "app/log.h"
#include "platform/Buffer.h"
#include "platform/Filesystem.h"
#include "platform/Password.h"
#include "platform/Results.h"
#include "tools/common/tool_support.h"

#include <jansson.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const password_rules_t PASSWORD_RULES = {
    "TAVREL_RESULTS_PASSWORD",
    "the password is empty; it makes the all-zero DES key, which no record can use",
    "the password makes a weak DES key, which no record can use",
};
const char* const RESULTS_EXTENSION = ".tvr";
const char* const EXTRACT_EXTENSION = ".data";

void print_usage()
{
    printf("Usage:\n"
           "  tavrel-results [options] [password] <file or directory>...\n"
           "      Checks every results record and prints its key name, year, ident and data.\n"
           "      A directory stands for all of its *.tvr files; with --recursive also those\n"
           "      in its subdirectories, at any depth. Identical copies of a record are\n"
           "      reported once; different records under one file name are a conflict.\n"
           "      The report ends with a summary line: records, copies, damaged, conflicts.\n"
           "\n"
           "Password (the one the task scripts used), first match wins:\n"
           "  --password-file <file>   the first line of <file>\n"
           "  --password <pw>          visible to other users in the process list\n"
           "  %s  environment variable, used when set and not empty\n"
           "  Without a password, records are read as unencrypted.\n"
           "\n"
           "Options:\n"
           "  --recursive, -r   read the *.tvr files of whole directory trees\n"
           "  --json            one JSON object per record and line instead of the text form\n"
           "  --csv             one CSV row per record: file, key_name, year, ident, label,\n"
           "                    size, data, data_encoding, versions\n"
           "  --extract <dir>   write each record's data, unchanged, to <dir>/<name>%s\n"
           "  --force           with --extract: replace existing files\n"
           "  --verbose         show the runtime's log lines as well\n"
           "  --version         print the version\n"
           "  --help            show this text\n"
           "\n"
           "Exit codes: 0 every record good, 1 usage error, 2 input error (unreadable file,\n"
           "no results files in a directory, damaged or foreign record, wrong password),\n"
           "3 output error (cannot extract, cannot write standard output). Good records are\n"
           "printed in any case; the highest code that applies is returned. A conflict is a\n"
           "warning and leaves the exit code as it is.\n",
           PASSWORD_RULES.env, EXTRACT_EXTENSION);
}

std::string base_name(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ends_with(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// ---- Command line ------------------------------------------------------------------------

enum output_form_t { FORM_TEXT, FORM_JSON, FORM_CSV };

struct options_t {
    std::vector<std::string> operands;
    password_options_t passwords;
    const char* extract_dir = nullptr;
    output_form_t form = FORM_TEXT;
    int forms_given = 0;
    bool recursive = false;
    bool force = false;
    bool verbose = false;
    bool help = false;
    bool version = false;
};

int parse_option(int argc, char** argv, int* i, options_t* opt)
{
    const char* arg = argv[*i];
    const char* value = nullptr;
    int code = EXIT_OK;
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
        opt->help = true;
    } else if (strcmp(arg, "--version") == 0) {
        opt->version = true;
    } else if (strcmp(arg, "--json") == 0 || strcmp(arg, "--csv") == 0) {
        opt->form = arg[2] == 'j' ? FORM_JSON : FORM_CSV;
        opt->forms_given++;
    } else if (strcmp(arg, "--recursive") == 0 || strcmp(arg, "-r") == 0) {
        opt->recursive = true;
    } else if (strcmp(arg, "--force") == 0) {
        opt->force = true;
    } else if (strcmp(arg, "--verbose") == 0) {
        opt->verbose = true;
    } else if (take_value(argc, argv, i, "--extract", &value)) {
        if (!value || !value[0]) {
            return usage_error("--extract needs a directory");
        }
        opt->extract_dir = value;
    } else if (!take_password_option(argc, argv, i, &opt->passwords, &code)) {
        return usage_error("unknown option '%s'", printable(arg, strlen(arg)).c_str());
    }
    return code;
}

int parse_options(int argc, char** argv, options_t* opt)
{
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options_ended || arg[0] != '-' || arg[1] == '\0') {
            opt->operands.push_back(arg);
        } else if (strcmp(arg, "--") == 0) {
            options_ended = true;
        } else {
            int code = parse_option(argc, argv, &i, opt);
            if (code != EXIT_OK) {
                return code;
            }
        }
    }
    if (opt->help || opt->version) {
        return EXIT_OK;
    }
    int code = check_password_options(opt->passwords);
    if (code != EXIT_OK) {
        return code;
    }
    if (opt->forms_given > 1) {
        return usage_error("give one of --json and --csv");
    }
    if (opt->force && !opt->extract_dir) {
        return usage_error("--force only applies to --extract");
    }
    if (opt->operands.empty()) {
        return usage_error("no results file or directory given");
    }
    return EXIT_OK;
}

// ---- Finding the files -------------------------------------------------------------------

typedef std::chrono::steady_clock clock_type;

// A run that has taken this long shows how far it has come, on a terminal.
const clock_type::duration PROGRESS_AFTER = std::chrono::seconds(1);
const clock_type::duration PROGRESS_EVERY = std::chrono::milliseconds(100);

struct progress_t {
    clock_type::time_point start = clock_type::now();
    clock_type::time_point last_shown;

    // Whether the progress line is due now.
    bool due()
    {
        clock_type::time_point now = clock_type::now();
        if (now - start < PROGRESS_AFTER || now - last_shown < PROGRESS_EVERY) {
            return false;
        }
        last_shown = now;
        return true;
    }
};

struct input_file_t {
    std::string path;
    off_t size; // when it was found, or -1 when not known; the read takes what is there
};

struct inputs_t {
    std::vector<input_file_t> files;
    // Files by identity: a file reached twice (a directory named twice, a link) counts once;
    // so does a directory, which also keeps a tree with a loop in it finite.
    std::set<std::pair<dev_t, ino_t>> seen_files;
    std::set<std::pair<dev_t, ino_t>> seen_dirs;
    progress_t progress;
};

void add_file(inputs_t* inputs, const std::string& path, dev_t dev, ino_t ino, off_t size)
{
    if (inputs->seen_files.insert(std::make_pair(dev, ino)).second) {
        inputs->files.push_back(input_file_t{path, size});
        if (inputs->files.size() % 1024 == 0 && inputs->progress.due()) {
            progress_show("found %zu results files", inputs->files.size());
        }
    }
}

struct dir_entry_t {
    std::string name;
    unsigned char type; // as the listing reports it, DT_UNKNOWN when it does not
    ino_t ino;

    bool operator<(const dir_entry_t& other) const { return name < other.name; }
};

// The entries of `dir` that may matter, in byte order of their names; false (errno set) when
// it cannot be listed.
bool list_directory(const std::string& dir, bool recursive, std::vector<dir_entry_t>* entries)
{
    DIR* handle = opendir(dir.c_str());
    if (!handle) {
        return false;
    }
    while (const struct dirent* entry = readdir(handle)) {
        const char* name = entry->d_name;
        bool may_be_dir = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
        if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0 &&
            (ends_with(name, RESULTS_EXTENSION) || (recursive && may_be_dir))) {
            entries->push_back(dir_entry_t{name, entry->d_type, entry->d_ino});
        }
    }
    closedir(handle);
    std::sort(entries->begin(), entries->end());
    return true;
}

// Adds the results files of `dir` (and, when `recursive`, of its subdirectories) in byte
// order of their names, so the same tree always reads the same way. Subdirectories are
// entered where their names fall; symbolic links to directories are not followed. `*found`
// counts the results files there, also those already added through another path. A plain
// file that the listing says is one is taken without a stat of its own, which a tree of
// tens of thousands of files would otherwise pay for each of them.
int add_directory(inputs_t* inputs, const std::string& dir, dev_t dev, bool recursive, size_t* found)
{
    std::vector<dir_entry_t> entries;
    errno = 0;
    if (!list_directory(dir, recursive, &entries)) {
        return fail(EXIT_INPUT_ERROR, printable(dir), "cannot list the directory: %s", errno_text(errno));
    }
    int worst = EXIT_OK;
    for (const dir_entry_t& entry : entries) {
        std::string path = join(dir, entry.name);
        bool results_name = ends_with(entry.name, RESULTS_EXTENSION);
        struct stat st;
        if (entry.type == DT_REG) {
            add_file(inputs, path, dev, entry.ino, -1);
            (*found)++;
        } else if (recursive && entry.type != DT_LNK && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (inputs->seen_dirs.insert(std::make_pair(st.st_dev, st.st_ino)).second) {
                worst = std::max(worst, add_directory(inputs, path, st.st_dev, true, found));
            }
        } else if (results_name && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            add_file(inputs, path, st.st_dev, st.st_ino, st.st_size);
            (*found)++;
        }
    }
    return worst;
}

// A directory stands for its results files; a file is read whatever its name.
int collect_inputs(const options_t& opt, inputs_t* inputs)
{
    int worst = EXIT_OK;
    for (const std::string& operand : opt.operands) {
        struct stat st;
        int code = EXIT_OK;
        if (stat(operand.c_str(), &st) != 0) {
            code = fail(EXIT_INPUT_ERROR, printable(operand), "cannot read: %s", errno_text(errno));
        } else if (S_ISDIR(st.st_mode)) {
            if (!inputs->seen_dirs.insert(std::make_pair(st.st_dev, st.st_ino)).second) {
                continue; // named before, or inside a tree named before
            }
            size_t found = 0;
            code = add_directory(inputs, operand, st.st_dev, opt.recursive, &found);
            if (found == 0 && code == EXIT_OK) {
                code = fail(EXIT_INPUT_ERROR, printable(operand), "no results files (*%s) in this %s",
                            RESULTS_EXTENSION, opt.recursive ? "directory tree" : "directory");
            }
        } else if (!S_ISREG(st.st_mode)) {
            code = fail(EXIT_INPUT_ERROR, printable(operand), "not a regular file or directory");
        } else {
            add_file(inputs, operand, st.st_dev, st.st_ino, st.st_size);
        }
        worst = std::max(worst, code);
    }
    return worst;
}

// The name of a file as the order below compares it: without ".tvr", so that a record's own
// name comes before the names a file manager gives its copies ("<name> (copy).tvr").
struct sort_name_t {
    const char* name;
    size_t stem_size; // the name without ".tvr"
    size_t size;
};

sort_name_t sort_name(const std::string& path)
{
    size_t slash = path.rfind('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    size_t size = path.size() - start;
    size_t extension = strlen(RESULTS_EXTENSION);
    bool has_extension = size >= extension && path.compare(path.size() - extension, extension, RESULTS_EXTENSION) == 0;
    return sort_name_t{path.c_str() + start, has_extension ? size - extension : size, size};
}

// Byte order of the stems, then of the whole names.
bool sorts_before(const sort_name_t& a, const sort_name_t& b)
{
    int order = memcmp(a.name, b.name, std::min(a.stem_size, b.stem_size));
    if (order != 0 || a.stem_size != b.stem_size) {
        return order != 0 ? order < 0 : a.stem_size < b.stem_size;
    }
    order = memcmp(a.name, b.name, std::min(a.size, b.size));
    return order != 0 ? order < 0 : a.size < b.size;
}

// The files in byte order of their names, and in the order found among equal names: the
// copies of one record, which carry one name, stand together. The names are compared where
// the paths hold them, so that sorting a hundred thousand files copies none of them.
std::vector<size_t> order_by_name(const inputs_t& inputs)
{
    std::vector<size_t> order(inputs.files.size());
    for (size_t i = 0; i < order.size(); i++) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&inputs](size_t a, size_t b) {
        return sorts_before(sort_name(inputs.files[a].path), sort_name(inputs.files[b].path));
    });
    return order;
}

// ---- Opening records ---------------------------------------------------------------------

struct opened_t {
    results_layer_t layer = RESULTS_LAYER_NONE;
    const char* reason = nullptr;
    std::string key_name;
    std::string year;
    std::string ident;
    std::string data;
    std::string extracted; // where the data were written, if they were
};

opened_t open_record(const std::string& bytes, const password_t& password)
{
    opened_t opened;
    results_record_t parts;
    opened.layer = parse_results_record(bytes.data(), bytes.size(), &parts, &opened.reason);
    if (opened.layer != RESULTS_LAYER_NONE) {
        return opened;
    }
    Buffer data;
    opened.layer = open_results_payload(parts.payload, parts.payload_size, password.given ? &password.key : nullptr,
                                        &data, &opened.reason);
    if (opened.layer != RESULTS_LAYER_NONE) {
        return opened;
    }
    opened.key_name.assign(parts.key_name, RESULTS_KEY_NAME_SIZE);
    opened.year.assign(parts.year, RESULTS_YEAR_SIZE);
    opened.ident.assign(parts.ident, parts.ident_size);
    opened.data.assign(reinterpret_cast<const char*>(data.data()), data.size());
    return opened;
}

std::string failure_text(const opened_t& opened, const password_t& password)
{
    const char* what = "damaged record";
    if (opened.layer == RESULTS_LAYER_HEADER) {
        what = "not a results record";
    } else if (opened.layer == RESULTS_LAYER_ENVELOPE) {
        what = password.given ? "wrong password or damaged record" : "damaged record, or one that needs the password";
    }
    return std::string(what) + " (" + results_layer_name(opened.layer) + ": " + opened.reason + ")";
}

// "A/x.tvr" or "A/x.tvr (identical copies: B/x.tvr)" for messages.
std::string files_text(const std::vector<std::string>& files)
{
    std::string text = printable(files[0]);
    for (size_t i = 1; i < files.size(); i++) {
        text += (i == 1 ? " (identical copies: " : ", ") + printable(files[i]);
    }
    return files.size() > 1 ? text + ")" : text;
}

// ---- Reading the files of one name -------------------------------------------------------
//
// The copies of a record carry one file name, so the files are read name by name: all files
// of one name are read and compared, each different content among them is opened once, and
// then their bytes are let go. What stays in memory is the list of paths and the digests of
// the records reported; the data of a record only until it is printed.

typedef std::array<unsigned char, 32> digest_t; // SHA-256 of a record's bytes

// One content found under a name, with the files that hold exactly these bytes.
struct version_t {
    std::vector<size_t> files; // indices into inputs_t::files, in the order found
    opened_t opened;
    digest_t digest = {};
};

struct unreadable_t {
    size_t file;
    int error;
};

struct name_report_t {
    std::vector<version_t> versions; // in the order their first copy was found
    std::vector<unreadable_t> unreadable;
};

// The whole file into `bytes`; false with errno set. The first read asks for more than the
// file is expected to hold, so that a file takes one read: for a plain file, a read that
// returns less than was asked for has met the end.
bool read_whole_file(const std::string& path, off_t expected, std::string* bytes)
{
    const size_t FIRST_READ = 16384;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bytes->resize(std::max(FIRST_READ, static_cast<size_t>(std::max<off_t>(expected, 0)) + 1));
    size_t filled = 0;
    for (;;) {
        ssize_t n = read(fd, &(*bytes)[filled], bytes->size() - filled);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            int err = errno;
            close(fd);
            errno = err;
            return false;
        }
        filled += static_cast<size_t>(n);
        if (filled < bytes->size()) {
            break;
        }
        bytes->resize(bytes->size() * 2);
    }
    close(fd);
    bytes->resize(filled);
    return true;
}

digest_t digest_of(const std::string& bytes)
{
    digest_t digest = {};
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
    return digest;
}

// Reads the files order[begin] ... order[end - 1], which all carry one name.
name_report_t read_name(const inputs_t& inputs, const std::vector<size_t>& order, size_t begin, size_t end,
                        const password_t& password, std::atomic<size_t>* files_read)
{
    name_report_t report;
    std::vector<std::string> contents; // the bytes of each version
    std::string bytes;
    for (size_t k = begin; k < end; k++) {
        size_t file = order[k];
        bool read = read_whole_file(inputs.files[file].path, inputs.files[file].size, &bytes);
        int error = errno;
        files_read->fetch_add(1, std::memory_order_relaxed);
        if (!read) {
            report.unreadable.push_back(unreadable_t{file, error});
            continue;
        }
        size_t v = 0;
        while (v < contents.size() && contents[v] != bytes) {
            v++;
        }
        if (v == contents.size()) {
            contents.push_back(bytes);
            report.versions.emplace_back();
        }
        report.versions[v].files.push_back(file);
    }
    for (size_t v = 0; v < contents.size(); v++) {
        report.versions[v].opened = open_record(contents[v], password);
        if (report.versions[v].opened.layer == RESULTS_LAYER_NONE) {
            report.versions[v].digest = digest_of(contents[v]);
        }
    }
    return report;
}

// The runs of equal names in `order`: [begin, end) of each.
std::vector<std::pair<size_t, size_t>> name_runs(const inputs_t& inputs, const std::vector<size_t>& order)
{
    std::vector<std::pair<size_t, size_t>> runs;
    std::string previous;
    for (size_t k = 0; k < order.size(); k++) {
        std::string name = base_name(inputs.files[order[k]].path);
        if (k == 0 || name != previous) {
            runs.emplace_back(k, k);
            previous = name;
        }
        runs.back().second = k + 1;
    }
    return runs;
}

// ---- Extracting --------------------------------------------------------------------------

int prepare_extract_dir(const char* dir)
{
    if (mkdir(dir, 0777) == 0 || errno == EEXIST) {
        struct stat st;
        if (stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) {
            return EXIT_OK;
        }
        return fail(EXIT_OUTPUT_ERROR, printable(dir, strlen(dir)), "exists and is not a directory");
    }
    return fail(EXIT_OUTPUT_ERROR, printable(dir, strlen(dir)), "cannot create the directory: %s", errno_text(errno));
}

int write_data_file(const std::string& path, const std::string& data, bool force)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (force ? O_TRUNC : O_EXCL), 0666);
    if (fd < 0) {
        if (errno == EEXIST) {
            return fail(EXIT_OUTPUT_ERROR, printable(path), "already exists (use --force to replace it)");
        }
        return fail(EXIT_OUTPUT_ERROR, printable(path), "cannot create: %s", errno_text(errno));
    }
    bool ok = write_all(fd, data.data(), data.size());
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(path.c_str());
        return fail(EXIT_OUTPUT_ERROR, printable(path), "cannot write: %s", errno_text(err));
    }
    return EXIT_OK;
}

// "<results file name without .tvr>.data"; when this run already gave that name to another
// record, "~2" before the extension, else "~3", and so on. The names given out are kept, not
// counted per stem: a results file may itself be called "<stem>~2.tvr", and with --force
// one record's data would then silently replace another's.
std::string extract_name(const std::string& results_path, std::set<std::string>* used)
{
    std::string stem = base_name(results_path);
    if (ends_with(stem, RESULTS_EXTENSION)) {
        stem.resize(stem.size() - strlen(RESULTS_EXTENSION));
    }
    std::string name = stem + EXTRACT_EXTENSION;
    for (int n = 2; !used->insert(name).second; n++) {
        name = stem + "~" + std::to_string(n) + EXTRACT_EXTENSION;
    }
    return name;
}

// ---- Output ------------------------------------------------------------------------------

// A record as the report shows it.
struct shown_t {
    std::vector<std::string> files; // every file holding exactly these bytes
    const opened_t* opened;
    size_t number;   // its place among the different records under its file name, from 1
    size_t versions; // how many different good records carry that name; over 1 is a conflict
};

void print_text_record(const shown_t& shown)
{
    const opened_t& opened = *shown.opened;
    printf("%s\n", printable(base_name(shown.files[0])).c_str());
    if (shown.versions > 1) {
        printf("  conflict: record %zu of %zu with this name\n", shown.number, shown.versions);
    }
    for (const std::string& file : shown.files) {
        printf("  file:     %s\n", printable(file).c_str());
    }
    printf("  key name: %s\n", printable(opened.key_name).c_str());
    printf("  year:     %s\n", printable(opened.year).c_str());
    printf("  ident:    %s\n", printable(opened.ident).c_str());
    if (!opened.extracted.empty()) {
        printf("  data:     %zu bytes, extracted to %s\n\n", opened.data.size(), printable(opened.extracted).c_str());
        return;
    }
    printf("  data:     %zu bytes\n", opened.data.size());
    // One "  | " line per line of the data; a final line break opens no further line.
    size_t start = 0;
    while (start < opened.data.size()) {
        size_t end = opened.data.find('\n', start);
        if (end == std::string::npos) {
            end = opened.data.size();
        }
        printf("  | %s\n", printable(opened.data.data() + start, end - start).c_str());
        start = end + 1;
    }
    printf("\n");
}

// Files under another name holding a record already reported (a copy renamed by hand).
void print_text_same_as(const std::vector<std::string>& files, const std::string& reported)
{
    printf("%s\n", printable(base_name(files[0])).c_str());
    for (const std::string& file : files) {
        printf("  file:     %s\n", printable(file).c_str());
    }
    printf("  same as:  %s\n\n", printable(reported).c_str());
}

// Valid UTF-8 as it is; other bytes become U+FFFD. For file names, which a JSON string must
// carry as text.
std::string utf8_or_replacement(const std::string& text)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        uint32_t code_point;
        size_t length = utf8_sequence(p + i, text.size() - i, &code_point);
        if (length == 0) {
            out += "\xef\xbf\xbd";
            i++;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

bool is_utf8(const std::string& bytes)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t i = 0; i < bytes.size();) {
        uint32_t code_point;
        size_t length = utf8_sequence(p + i, bytes.size() - i, &code_point);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string to_base64(const std::string& bytes)
{
    Buffer encoded;
    if (!encoded.set_data(bytes.data(), bytes.size()) || !encoded.b64_encode()) {
        return "";
    }
    return std::string(reinterpret_cast<const char*>(encoded.data()), encoded.size());
}

json_t* json_text(const std::string& text)
{
    std::string valid = utf8_or_replacement(text);
    return json_stringn(valid.data(), valid.size());
}

// Bytes that are valid UTF-8 go in as the string `key`; any others as `key`_base64.
void json_set_bytes(json_t* object, const char* key, const std::string& bytes)
{
    json_t* text = json_stringn(bytes.data(), bytes.size());
    if (text) {
        json_object_set_new(object, key, text);
        return;
    }
    json_object_set_new(object, (std::string(key) + "_base64").c_str(), json_string(to_base64(bytes).c_str()));
}

json_t* json_record_object(const std::vector<std::string>& files)
{
    json_t* object = json_object();
    json_object_set_new(object, "name", json_text(base_name(files[0])));
    json_t* list = json_array();
    for (const std::string& file : files) {
        json_array_append_new(list, json_text(file));
    }
    json_object_set_new(object, "files", list);
    return object;
}

// ASCII only: whatever the data hold, nothing but printable characters reach the terminal.
void print_json_line(json_t* object)
{
    char* line = json_dumps(object, JSON_COMPACT | JSON_ENSURE_ASCII);
    if (line) {
        printf("%s\n", line);
        free(line);
    }
    json_decref(object);
}

void print_json_record(const shown_t& shown)
{
    const opened_t& opened = *shown.opened;
    json_t* object = json_record_object(shown.files);
    json_set_bytes(object, "key_name", opened.key_name);
    json_set_bytes(object, "year", opened.year);
    json_set_bytes(object, "ident", opened.ident);
    json_object_set_new(object, "size", json_integer(static_cast<json_int_t>(opened.data.size())));
    json_set_bytes(object, "data", opened.data);
    json_object_set_new(object, "versions", json_integer(static_cast<json_int_t>(shown.versions)));
    if (!opened.extracted.empty()) {
        json_object_set_new(object, "extracted", json_text(opened.extracted));
    }
    print_json_line(object);
}

void print_json_failure(const std::vector<std::string>& files, const opened_t& opened, const password_t& password)
{
    json_t* object = json_record_object(files);
    json_object_set_new(object, "layer", json_string(results_layer_name(opened.layer)));
    json_object_set_new(object, "error", json_text(failure_text(opened, password)));
    print_json_line(object);
}

void print_json_same_as(const std::vector<std::string>& files, const std::string& reported)
{
    json_t* object = json_record_object(files);
    json_object_set_new(object, "same_as", json_text(reported));
    print_json_line(object);
}

// A CSV field in double quotes, each quote inside doubled; line breaks stay inside the quotes.
std::string csv_field(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        out += c == '"' ? "\"\"" : std::string(1, c);
    }
    return out + "\"";
}

const char* const CSV_HEADER = "file,key_name,year,ident,label,size,data,data_encoding,versions";

void print_csv_record(const shown_t& shown)
{
    const opened_t& opened = *shown.opened;
    bool text = is_utf8(opened.data);
    char* label = results_label_from_file_name(base_name(shown.files[0]).c_str());
    printf("%s,%s,%s,%s,%s,%zu,%s,%s,%zu\n", csv_field(utf8_or_replacement(shown.files[0])).c_str(),
           csv_field(utf8_or_replacement(opened.key_name)).c_str(), csv_field(opened.year).c_str(),
           csv_field(utf8_or_replacement(opened.ident)).c_str(),
           csv_field(utf8_or_replacement(label ? label : "")).c_str(), opened.data.size(),
           csv_field(text ? opened.data : to_base64(opened.data)).c_str(), text ? "text" : "base64", shown.versions);
    free(label);
}

// ---- Reporting ---------------------------------------------------------------------------

struct summary_t {
    size_t records = 0;   // different good records
    size_t copies = 0;    // files holding good records
    size_t damaged = 0;   // files that could not be read or opened
    size_t conflicts = 0; // names under which different good records were found
};

struct digest_hash_t {
    size_t operator()(const digest_t& digest) const
    {
        size_t value;
        memcpy(&value, digest.data(), sizeof value);
        return value;
    }
};

struct report_state_t {
    const options_t* opt;
    const password_t* password;
    const inputs_t* inputs;
    std::set<std::string> extract_names;
    // Each record reported so far, by digest: the first file it was reported with.
    std::unordered_map<digest_t, size_t, digest_hash_t> reported;
    summary_t summary;
    int worst = EXIT_OK;
};

std::vector<std::string> paths_of(const inputs_t& inputs, const std::vector<size_t>& files)
{
    std::vector<std::string> paths;
    for (size_t file : files) {
        paths.push_back(inputs.files[file].path);
    }
    return paths;
}

size_t good_versions(const name_report_t& report)
{
    size_t count = 0;
    for (const version_t& version : report.versions) {
        count += version.opened.layer == RESULTS_LAYER_NONE;
    }
    return count;
}

void report_damaged(report_state_t* state, const version_t& version)
{
    std::vector<std::string> files = paths_of(*state->inputs, version.files);
    state->summary.damaged += files.size();
    state->worst = std::max(state->worst, fail(EXIT_INPUT_ERROR, files_text(files), "%s",
                                               failure_text(version.opened, *state->password).c_str()));
    if (state->opt->form == FORM_JSON) {
        print_json_failure(files, version.opened, *state->password);
    }
}

void report_good(report_state_t* state, version_t* version, size_t number, size_t versions)
{
    const options_t& opt = *state->opt;
    shown_t shown{paths_of(*state->inputs, version->files), &version->opened, number, versions};
    state->summary.copies += shown.files.size();
    auto reported = state->reported.emplace(version->digest, version->files[0]);
    if (!reported.second) {
        const std::string& first = state->inputs->files[reported.first->second].path;
        if (opt.form == FORM_TEXT) {
            print_text_same_as(shown.files, first);
        } else if (opt.form == FORM_JSON) {
            print_json_same_as(shown.files, first);
        }
        return;
    }
    state->summary.records++;
    if (opt.extract_dir) {
        std::string path = join(opt.extract_dir, extract_name(shown.files[0], &state->extract_names));
        int code = write_data_file(path, version->opened.data, opt.force);
        state->worst = std::max(state->worst, code);
        if (code == EXIT_OK) {
            version->opened.extracted = path;
        }
    }
    if (opt.form == FORM_TEXT) {
        print_text_record(shown);
    } else if (opt.form == FORM_JSON) {
        print_json_record(shown);
    } else {
        print_csv_record(shown);
    }
}

void warn_conflict(const report_state_t& state, const name_report_t& report, size_t versions)
{
    std::string list;
    for (const version_t& version : report.versions) {
        if (version.opened.layer == RESULTS_LAYER_NONE) {
            list += (list.empty() ? "" : "; ") + files_text(paths_of(*state.inputs, version.files));
        }
    }
    const std::string& first = state.inputs->files[report.versions[0].files[0]].path;
    warn(printable(base_name(first)), "conflict: %zu different records under this name: %s", versions, list.c_str());
}

// Everything found under one name, in the order found.
void report_name(report_state_t* state, name_report_t* report)
{
    // The progress line shares a terminal with the report only when both go to it.
    static const bool output_on_terminal = isatty(STDOUT_FILENO) == 1;
    if (output_on_terminal) {
        progress_clear();
    }
    for (const unreadable_t& unreadable : report->unreadable) {
        state->summary.damaged++;
        state->worst = std::max(state->worst, fail(EXIT_INPUT_ERROR, printable(state->inputs->files[unreadable.file].path),
                                                    "cannot read the file: %s", errno_text(unreadable.error)));
    }
    size_t versions = good_versions(*report);
    if (versions > 1) {
        state->summary.conflicts++;
        warn_conflict(*state, *report, versions);
    }
    size_t number = 0;
    for (version_t& version : report->versions) {
        if (version.opened.layer != RESULTS_LAYER_NONE) {
            report_damaged(state, version);
        } else {
            report_good(state, &version, ++number, versions);
        }
    }
}

void print_summary(const options_t& opt, const summary_t& summary)
{
    progress_clear();
    // On standard output the text report ends with it; JSON and CSV keep their stream to one
    // kind of line.
    FILE* out = opt.form == FORM_TEXT ? stdout : stderr;
    fprintf(out, "%ssummary: records %zu, copies %zu, damaged %zu, conflicts %zu\n",
            opt.form == FORM_TEXT ? "" : "tavrel-results: ", summary.records, summary.copies, summary.damaged,
            summary.conflicts);
}

// ---- Reading in parallel -----------------------------------------------------------------
//
// Worker threads read and open the files name by name; the main thread prints the names in
// order as they are done. Workers run at most WINDOW names ahead of the printer, which bounds
// the memory held by reports waiting to be printed.

const size_t WINDOW = 64;

struct pipeline_t {
    const inputs_t* inputs;
    const std::vector<size_t>* order;
    const std::vector<std::pair<size_t, size_t>>* runs;
    const password_t* password;
    std::atomic<size_t> files_read{0};

    std::mutex mutex;
    std::condition_variable report_ready; // a worker filled a slot of `reports`
    std::condition_variable window_moved; // the printer took a report
    std::vector<std::unique_ptr<name_report_t>> reports; // by run
    size_t next_to_read = 0;
    size_t next_to_print = 0;
};

name_report_t read_run(pipeline_t* p, size_t run)
{
    const auto& bounds = (*p->runs)[run];
    return read_name(*p->inputs, *p->order, bounds.first, bounds.second, *p->password, &p->files_read);
}

void read_names(pipeline_t* p)
{
    for (;;) {
        size_t run;
        {
            std::unique_lock<std::mutex> lock(p->mutex);
            p->window_moved.wait(lock, [p] {
                return p->next_to_read >= p->runs->size() || p->next_to_read < p->next_to_print + WINDOW;
            });
            if (p->next_to_read >= p->runs->size()) {
                return;
            }
            run = p->next_to_read++;
        }
        std::unique_ptr<name_report_t> report(new name_report_t(read_run(p, run)));
        std::lock_guard<std::mutex> lock(p->mutex);
        p->reports[run] = std::move(report);
        p->report_ready.notify_all();
    }
}

void show_reading_progress(pipeline_t* p, progress_t* progress)
{
    if (progress->due()) {
        progress_show("read %zu of %zu files", p->files_read.load(std::memory_order_relaxed), p->order->size());
    }
}

// The next report in order, as soon as a worker has it.
std::unique_ptr<name_report_t> take_report(pipeline_t* p, size_t run, progress_t* progress)
{
    std::unique_ptr<name_report_t> report;
    {
        std::unique_lock<std::mutex> lock(p->mutex);
        while (!p->reports[run]) {
            p->report_ready.wait_for(lock, PROGRESS_EVERY);
            show_reading_progress(p, progress);
        }
        report = std::move(p->reports[run]);
        p->next_to_print = run + 1;
    }
    p->window_moved.notify_all();
    return report;
}

// The runtime's log is not made for several threads: with --verbose one thread does it all.
unsigned reader_threads(const options_t& opt)
{
    if (opt.verbose) {
        return 0;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

void read_and_report(report_state_t* state, pipeline_t* p, progress_t* progress)
{
    size_t runs = p->runs->size();
    unsigned threads = reader_threads(*state->opt);
    if (threads == 0) {
        for (size_t run = 0; run < runs; run++) {
            name_report_t report = read_run(p, run);
            show_reading_progress(p, progress);
            report_name(state, &report);
        }
        return;
    }
    p->reports.resize(runs);
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; i++) {
        workers.emplace_back(read_names, p);
    }
    for (size_t run = 0; run < runs; run++) {
        std::unique_ptr<name_report_t> report = take_report(p, run, progress);
        report_name(state, report.get());
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
}

// ---- Entry -------------------------------------------------------------------------------

int run(const options_t& opt)
{
    password_t password;
    int code = resolve_password(PASSWORD_RULES, opt.passwords, &password);
    if (code != EXIT_OK) {
        return code;
    }
    if (opt.extract_dir) {
        code = prepare_extract_dir(opt.extract_dir);
        if (code != EXIT_OK) {
            return code;
        }
    }
    inputs_t inputs;
    int worst = collect_inputs(opt, &inputs);
    std::vector<size_t> order = order_by_name(inputs);
    std::vector<std::pair<size_t, size_t>> runs = name_runs(inputs, order);

    report_state_t state;
    state.opt = &opt;
    state.password = &password;
    state.inputs = &inputs;
    if (opt.form == FORM_CSV) {
        printf("%s\n", CSV_HEADER);
    }
    pipeline_t pipeline;
    pipeline.inputs = &inputs;
    pipeline.order = &order;
    pipeline.runs = &runs;
    pipeline.password = &password;
    read_and_report(&state, &pipeline, &inputs.progress);
    print_summary(opt, state.summary);
    return std::max(worst, state.worst);
}

} // namespace

int main(int argc, char** argv)
{
    tool_begin(tool_t{"tavrel-results"});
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
    // on standard error and keeps their lines out of the report.
    if (opt.verbose) {
        logger_initialize(LOG_TRACE, nullptr);
    }
    return tool_end(run(opt));
}
