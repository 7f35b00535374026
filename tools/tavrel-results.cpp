// tavrel-results: reads the contest's results files back for the organizers.
//
//   tavrel-results [--json] [--extract <dir> [--force]] [password option] <file or dir>...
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

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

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
           "      A directory stands for all of its *.tvr files (not those in subdirectories).\n"
           "      Identical copies of a record in several places are reported once.\n"
           "\n"
           "Password (the one the task scripts used), first match wins:\n"
           "  --password-file <file>   the first line of <file>\n"
           "  --password <pw>          visible to other users in the process list\n"
           "  %s  environment variable, used when set and not empty\n"
           "  Without a password, records are read as unencrypted.\n"
           "\n"
           "Options:\n"
           "  --json            one JSON object per record and line instead of the text form\n"
           "  --extract <dir>   write each record's data, unchanged, to <dir>/<name>%s\n"
           "  --force           with --extract: replace existing files\n"
           "  --verbose         show the runtime's log lines as well\n"
           "  --help            show this text\n"
           "\n"
           "Exit codes: 0 every record good, 1 usage error, 2 input error (unreadable file,\n"
           "no results files in a directory, damaged or foreign record, wrong password),\n"
           "3 output error (cannot extract, cannot write standard output). Good records are\n"
           "printed in any case; the highest code that applies is returned.\n",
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

struct options_t {
    std::vector<std::string> operands;
    password_options_t passwords;
    const char* extract_dir = nullptr;
    bool json = false;
    bool force = false;
    bool verbose = false;
    bool help = false;
};

int parse_option(int argc, char** argv, int* i, options_t* opt)
{
    const char* arg = argv[*i];
    const char* value = nullptr;
    int code = EXIT_OK;
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
        opt->help = true;
    } else if (strcmp(arg, "--json") == 0) {
        opt->json = true;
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
    if (opt->help) {
        return EXIT_OK;
    }
    int code = check_password_options(opt->passwords);
    if (code != EXIT_OK) {
        return code;
    }
    if (opt->force && !opt->extract_dir) {
        return usage_error("--force only applies to --extract");
    }
    if (opt->operands.empty()) {
        return usage_error("no results file or directory given");
    }
    return EXIT_OK;
}

// ---- Finding and grouping records --------------------------------------------------------

// The identical copies of one record, in the order they were found.
struct record_group_t {
    std::vector<std::string> files;
    std::string bytes;
};

struct inputs_t {
    std::vector<std::string> files;
    // Files by identity: a file reached twice (a directory named twice, a link) counts once.
    std::set<std::pair<dev_t, ino_t>> seen;
};

void add_file(inputs_t* inputs, const std::string& path, const struct stat& st)
{
    if (inputs->seen.insert(std::make_pair(st.st_dev, st.st_ino)).second) {
        inputs->files.push_back(path);
    }
}

int add_directory(inputs_t* inputs, const std::string& dir)
{
    DirectoryIterData it;
    errno = 0;
    if (!directory_iter_begin(dir.c_str(), &it)) {
        return fail(EXIT_INPUT_ERROR, printable(dir), "cannot list the directory: %s", errno_text(errno));
    }
    std::vector<std::string> names;
    do {
        if (ends_with(it.name, RESULTS_EXTENSION)) {
            names.push_back(it.name);
        }
    } while (directory_iter_next(&it));
    directory_iter_end(&it);

    // Byte order of the names: the same directory always reads the same way.
    std::sort(names.begin(), names.end());
    size_t found = 0;
    for (const std::string& name : names) {
        std::string path = join(dir, name);
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            add_file(inputs, path, st);
            found++;
        }
    }
    if (found == 0) {
        return fail(EXIT_INPUT_ERROR, printable(dir), "no results files (*%s) in this directory", RESULTS_EXTENSION);
    }
    return EXIT_OK;
}

// A directory stands for its results files; a file is read whatever its name.
int collect_inputs(const std::vector<std::string>& operands, inputs_t* inputs)
{
    int worst = EXIT_OK;
    for (const std::string& operand : operands) {
        struct stat st;
        int code = EXIT_OK;
        if (stat(operand.c_str(), &st) != 0) {
            code = fail(EXIT_INPUT_ERROR, printable(operand), "cannot read: %s", errno_text(errno));
        } else if (S_ISDIR(st.st_mode)) {
            code = add_directory(inputs, operand);
        } else if (!S_ISREG(st.st_mode)) {
            code = fail(EXIT_INPUT_ERROR, printable(operand), "not a regular file or directory");
        } else {
            add_file(inputs, operand, st);
        }
        worst = std::max(worst, code);
    }
    return worst;
}

int group_records(const std::vector<std::string>& files, std::vector<record_group_t>* groups)
{
    int worst = EXIT_OK;
    std::map<std::string, size_t> by_bytes;
    for (const std::string& path : files) {
        Buffer buffer;
        if (!buffer.read_from_file(path.c_str())) {
            worst = std::max(worst, fail(EXIT_INPUT_ERROR, printable(path), "cannot read the file"));
            continue;
        }
        std::string bytes(reinterpret_cast<const char*>(buffer.data()), buffer.size());
        auto found = by_bytes.find(bytes);
        if (found != by_bytes.end()) {
            (*groups)[found->second].files.push_back(path);
            continue;
        }
        by_bytes.emplace(bytes, groups->size());
        groups->push_back(record_group_t{{path}, std::move(bytes)});
    }
    return worst;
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

opened_t open_record(const record_group_t& group, const password_t& password)
{
    opened_t opened;
    results_record_t parts;
    opened.layer = parse_results_record(group.bytes.data(), group.bytes.size(), &parts, &opened.reason);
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

// "A/x.tvr" or "A/x.tvr (identical copy: B/x.tvr)" for messages.
std::string files_text(const record_group_t& group)
{
    std::string text = printable(group.files[0]);
    for (size_t i = 1; i < group.files.size(); i++) {
        text += (i == 1 ? " (identical copies: " : ", ") + printable(group.files[i]);
    }
    return group.files.size() > 1 ? text + ")" : text;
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

void print_text_record(const record_group_t& group, const opened_t& opened)
{
    printf("%s\n", printable(base_name(group.files[0])).c_str());
    for (const std::string& file : group.files) {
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
    Buffer encoded;
    if (!encoded.set_data(bytes.data(), bytes.size()) || !encoded.b64_encode()) {
        return;
    }
    json_object_set_new(object, (std::string(key) + "_base64").c_str(),
                        json_stringn(reinterpret_cast<const char*>(encoded.data()), encoded.size()));
}

void print_json_record(const record_group_t& group, const opened_t& opened, const password_t& password)
{
    json_t* object = json_object();
    json_object_set_new(object, "name", json_text(base_name(group.files[0])));
    json_t* files = json_array();
    for (const std::string& file : group.files) {
        json_array_append_new(files, json_text(file));
    }
    json_object_set_new(object, "files", files);
    if (opened.layer != RESULTS_LAYER_NONE) {
        json_object_set_new(object, "layer", json_string(results_layer_name(opened.layer)));
        json_object_set_new(object, "error", json_text(failure_text(opened, password)));
    } else {
        json_set_bytes(object, "key_name", opened.key_name);
        json_set_bytes(object, "year", opened.year);
        json_set_bytes(object, "ident", opened.ident);
        json_object_set_new(object, "size", json_integer(static_cast<json_int_t>(opened.data.size())));
        json_set_bytes(object, "data", opened.data);
        if (!opened.extracted.empty()) {
            json_object_set_new(object, "extracted", json_text(opened.extracted));
        }
    }
    // ASCII only: whatever the data hold, nothing but printable characters reach the terminal.
    char* line = json_dumps(object, JSON_COMPACT | JSON_ENSURE_ASCII);
    if (line) {
        printf("%s\n", line);
        free(line);
    }
    json_decref(object);
}

// ---- Entry -------------------------------------------------------------------------------

int report_records(const options_t& opt, const password_t& password, const std::vector<record_group_t>& groups)
{
    int worst = EXIT_OK;
    std::set<std::string> used_names;
    for (const record_group_t& group : groups) {
        opened_t opened = open_record(group, password);
        if (opened.layer != RESULTS_LAYER_NONE) {
            worst = std::max(worst, fail(EXIT_INPUT_ERROR, files_text(group), "%s",
                                         failure_text(opened, password).c_str()));
        } else if (opt.extract_dir) {
            std::string path = join(opt.extract_dir, extract_name(group.files[0], &used_names));
            int code = write_data_file(path, opened.data, opt.force);
            worst = std::max(worst, code);
            if (code == EXIT_OK) {
                opened.extracted = path;
            }
        }
        if (opt.json) {
            print_json_record(group, opened, password);
        } else if (opened.layer == RESULTS_LAYER_NONE) {
            print_text_record(group, opened);
        }
    }
    return worst;
}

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
    int worst = collect_inputs(opt.operands, &inputs);
    std::vector<record_group_t> groups;
    worst = std::max(worst, group_records(inputs.files, &groups));
    return std::max(worst, report_records(opt, password, groups));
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
    // The runtime's modules log on standard output; by default the tool speaks for itself
    // on standard error and keeps their lines out of the report.
    if (opt.verbose) {
        logger_initialize(LOG_TRACE, nullptr);
    }
    return tool_end(run(opt));
}
