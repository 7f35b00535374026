// tavrel-dev: the development loop for task authors. Packs a task directory beside a copy of
// the program in a scratch directory, runs the program in development mode, and whenever a
// file of the task changes packs it again and restarts it. The task runs in a working
// directory of its own inside the scratch directory, which is kept between runs.
//
//   tavrel-dev [--program <tavrel>] [--scratch <dir>] [--debounce <ms>] [--clean] [<dir>]
//              [-- <arguments>]
//
// Chained archives are listed in <dir>/tavrel-dev.manifest; see docs/task-authors.md.
#include "app/log.h"
#include "platform/TextEncoding.h"
#include "tools/common/pack.h"
#include "tools/common/tool_support.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

namespace {

const char* const MANIFEST_NAME = "tavrel-dev.manifest";
const char* const GEOMETRY_NAME = "window-geometry";
const char* const STAGING_NAME = ".staging";
// The task's working directory inside the scratch directory.
const char* const WORK_NAME = "work";
// Marks a directory that tavrel-dev made for scratch, so that --clean never removes another.
const char* const MARKER_NAME = ".tavrel-dev-scratch";
const int DEFAULT_DEBOUNCE_MS = 250;
const size_t MAX_MANIFEST_SIZE = 1 << 20;
const int STOP_GRACE_MS = 5000;

// ---- Messages ----------------------------------------------------------------------------

// Progress goes to standard error, unbuffered, so it interleaves with the task's log in order.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...)
{
    fprintf(stderr, "tavrel-dev: ");
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
}

void print_usage()
{
    printf("Usage:\n"
           "  tavrel-dev [options] [<dir>] [-- <program arguments>]\n"
           "      Packs the task in <dir> (default: the current directory) beside a copy of the\n"
           "      program, runs it in development mode, and packs and restarts it whenever a file\n"
           "      under <dir> changes. The task runs in the directory %s inside the scratch\n"
           "      directory, so the files it writes stay out of <dir>.\n"
           "\n"
           "Options:\n"
           "  --program <tavrel>  the program to run (default: tavrel beside tavrel-dev or one\n"
           "                      directory up, as in a build directory)\n"
           "  --scratch <dir>     where the program copy, the archives, the window geometry and\n"
           "                      the task's files live (default: a directory named after the\n"
           "                      task under $XDG_CACHE_HOME/tavrel-dev or ~/.cache/tavrel-dev);\n"
           "                      it is kept between runs\n"
           "  --clean             remove the scratch directory of <dir> and end\n"
           "  --debounce <ms>     quiet time after a change before packing (default %d)\n"
           "  --version           print the version\n"
           "  --help              show this text\n"
           "\n"
           "Chained archives: one line per archive in <dir>/%s,\n"
           "  <archive file> <source directory> <password variable>\n"
           "the password coming from the named environment variable. Ctrl-C ends tavrel-dev.\n",
           WORK_NAME, DEFAULT_DEBOUNCE_MS, MANIFEST_NAME);
}

// ---- Command line ------------------------------------------------------------------------

struct options_t {
    std::string dir;
    std::string program;
    std::string scratch;
    int debounce_ms = DEFAULT_DEBOUNCE_MS;
    std::vector<std::string> program_args;
    bool help = false;
    bool version = false;
    bool clean = false;
};

bool parse_milliseconds(const char* text, int* value)
{
    char* end = nullptr;
    errno = 0;
    long number = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || number < 0 || number > 60000) {
        return false;
    }
    *value = int(number);
    return true;
}

int parse_options(int argc, char** argv, options_t* opt)
{
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = nullptr;
        if (strcmp(arg, "--") == 0) {
            opt->program_args.assign(argv + i + 1, argv + argc);
            break;
        } else if (arg[0] != '-' || arg[1] == '\0') {
            operands.push_back(arg);
        } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            opt->help = true;
        } else if (strcmp(arg, "--version") == 0) {
            opt->version = true;
        } else if (strcmp(arg, "--clean") == 0) {
            opt->clean = true;
        } else if (take_value(argc, argv, &i, "--program", &value)) {
            if (!value) {
                return usage_error("--program needs a file name");
            }
            opt->program = value;
        } else if (take_value(argc, argv, &i, "--scratch", &value)) {
            if (!value) {
                return usage_error("--scratch needs a directory name");
            }
            opt->scratch = value;
        } else if (take_value(argc, argv, &i, "--debounce", &value)) {
            if (!value || !parse_milliseconds(value, &opt->debounce_ms)) {
                return usage_error("--debounce needs a number of milliseconds from 0 to 60000");
            }
        } else {
            return usage_error("unknown option '%s'", printable(arg).c_str());
        }
    }
    if (opt->help || opt->version) {
        return EXIT_OK;
    }
    if (operands.size() > 1) {
        return usage_error("give one task directory, not %zu", operands.size());
    }
    opt->dir = operands.empty() ? "." : strip_trailing_slashes(operands[0]);
    return EXIT_OK;
}

// ---- Paths -------------------------------------------------------------------------------

// True when `path` is `dir` or lies under it (both resolved).
bool is_inside(const std::string& path, const std::string& dir)
{
    return path == dir ||
           (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

// `path` from the root, with "." and ".." taken away by their names alone: the directories
// above a task are watched by name even while they do not exist.
std::string absolute_path(const std::string& path)
{
    std::string full = path;
    if (path.empty() || path[0] != '/') {
        char* cwd = getcwd(nullptr, 0);
        full = join(cwd ? cwd : "/", path);
        free(cwd);
    }
    std::vector<std::string> parts;
    std::istringstream names(full);
    std::string name;
    while (std::getline(names, name, '/')) {
        if (name == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!name.empty() && name != ".") {
            parts.push_back(name);
        }
    }
    std::string result;
    for (const std::string& part : parts) {
        result += "/" + part;
    }
    return result.empty() ? "/" : result;
}

// ---- Manifest ----------------------------------------------------------------------------

struct chain_entry_t {
    std::string archive;  // file name beside the program
    std::string source;   // directory to pack
    std::string variable; // environment variable that holds the password
    int line = 0;
};

bool is_variable_name(const std::string& name)
{
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// Why `name` cannot be a chained archive's file name beside the program, or null.
const char* bad_archive_name(const std::string& name)
{
    if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") {
        return "the archive must be a plain file name (it lies beside the program)";
    }
    if (printable(name) != name) {
        return "the name holds control or invisible characters, or bytes that are not UTF-8 (shown as \\xNN); "
               "the task could not name it";
    }
    for (const base_archive_t& base : BASE_ARCHIVES) {
        if (name == base.file_name) {
            return "that name belongs to the base archive";
        }
    }
    if (name == PROGRAM_NAME || name == GEOMETRY_NAME || name == STAGING_NAME || name == WORK_NAME ||
        name == MARKER_NAME) {
        return "that name is taken in the scratch directory";
    }
    return nullptr;
}

// Refuses anything but a regular file of a manifest's size.
int check_manifest_file(int fd, const std::string& path)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return fail(EXIT_INPUT_ERROR, printable(path), "cannot read: %s", errno_text(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return fail(EXIT_INPUT_ERROR, printable(path), "not a regular file (a named pipe or a device cannot be "
                                                       "the manifest)");
    }
    if (uint64_t(st.st_size) > MAX_MANIFEST_SIZE) {
        return fail(EXIT_INPUT_ERROR, printable(path), "%llu bytes is more than a manifest may have (%zu)",
                    static_cast<unsigned long long>(st.st_size), MAX_MANIFEST_SIZE);
    }
    return EXIT_OK;
}

int read_to_end(int fd, const std::string& path, std::string* text)
{
    char chunk[4096];
    for (;;) {
        ssize_t length = read(fd, chunk, sizeof chunk);
        if (length == 0) {
            return EXIT_OK;
        }
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length < 0) {
            return fail(EXIT_INPUT_ERROR, printable(path), "cannot read: %s", errno_text(errno));
        }
        if (text->size() + size_t(length) > MAX_MANIFEST_SIZE) {
            return fail(EXIT_INPUT_ERROR, printable(path), "grew beyond %zu bytes while it was read",
                        MAX_MANIFEST_SIZE);
        }
        text->append(chunk, size_t(length));
    }
}

// The manifest's bytes. It is opened without waiting and read only when it is a regular
// file: a named pipe or a device in its place would block tavrel-dev.
int read_manifest_bytes(const std::string& path, std::string* text)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return fail(EXIT_INPUT_ERROR, printable(path), "cannot read: %s", errno_text(errno));
    }
    int code = check_manifest_file(fd, path);
    if (code == EXIT_OK) {
        code = read_to_end(fd, path, text);
    }
    close(fd);
    return code;
}

// One line of the manifest, blank and comment lines included; `entry` is filled when the line
// names an archive.
int parse_manifest_line(const std::string& where, const std::string& line, chain_entry_t* entry, bool* named)
{
    std::istringstream words(line.substr(0, line.find('#')));
    std::string extra;
    *named = static_cast<bool>(words >> entry->archive);
    if (!*named) {
        return EXIT_OK; // blank or comment
    }
    if (!(words >> entry->source >> entry->variable) || (words >> extra)) {
        return fail(EXIT_INPUT_ERROR, where,
                    "expected three words: <archive file> <source directory> <password variable>");
    }
    const char* reason = bad_archive_name(entry->archive);
    if (reason) {
        return fail(EXIT_INPUT_ERROR, where, "%s: %s", printable(entry->archive).c_str(), reason);
    }
    if (!is_variable_name(entry->variable)) {
        return fail(EXIT_INPUT_ERROR, where, "'%s' is not an environment variable name",
                    printable(entry->variable).c_str());
    }
    return EXIT_OK;
}

// Reads the manifest, when there is one, into `entries`. A UTF-8 byte-order mark, which some
// editors put in front of every file they save, is skipped.
int read_manifest(const std::string& dir, std::vector<chain_entry_t>* entries)
{
    std::string path = join(dir, MANIFEST_NAME);
    if (!path_taken(path)) {
        return EXIT_OK;
    }
    std::string text;
    int code = read_manifest_bytes(path, &text);
    if (code != EXIT_OK) {
        return code;
    }
    if (text.compare(0, 3, "\xef\xbb\xbf") == 0) {
        text.erase(0, 3);
    }
    char message[64];
    const char* problem = text_encoding_problem(text.data(), text.size(), message, sizeof message);
    if (problem) {
        return fail(EXIT_INPUT_ERROR, printable(path), "%s", problem);
    }
    std::istringstream lines(text);
    std::string line;
    std::set<std::string> names;
    for (int number = 1; std::getline(lines, line); number++) {
        std::string where = printable(path) + ":" + std::to_string(number);
        chain_entry_t entry;
        entry.line = number;
        bool named = false;
        code = parse_manifest_line(where, line, &entry, &named);
        if (code != EXIT_OK) {
            return code;
        }
        if (!named) {
            continue;
        }
        if (!names.insert(entry.archive).second) {
            return fail(EXIT_INPUT_ERROR, where, "%s is listed twice", printable(entry.archive).c_str());
        }
        if (entry.source[0] != '/') {
            entry.source = join(dir, entry.source);
        }
        entry.source = strip_trailing_slashes(entry.source);
        entries->push_back(entry);
    }
    return EXIT_OK;
}

// The names, relative to `dir`, that the base archive leaves out: the manifest and the
// chained archives' sources inside the task directory.
std::vector<std::string> excluded_names(const std::string& dir, const std::vector<chain_entry_t>& chains)
{
    std::vector<std::string> excluded = {MANIFEST_NAME};
    std::string root = real_path(dir);
    for (const chain_entry_t& chain : chains) {
        std::string source = real_path(chain.source);
        if (!root.empty() && !source.empty() && source != root && is_inside(source, root)) {
            excluded.push_back(source.substr(root.size() + 1));
        }
    }
    return excluded;
}

// ---- Packing -----------------------------------------------------------------------------

const base_archive_t* find_init_script(const std::string& dir)
{
    for (const base_archive_t& base : BASE_ARCHIVES) {
        if (is_regular_file(join(dir, base.init_script))) {
            return &base;
        }
    }
    return nullptr;
}

// What one pack makes: worked out by tavrel-dev itself, as it only looks at names and reads
// the small manifest.
struct pack_plan_t {
    const base_archive_t* base = nullptr;
    std::vector<chain_entry_t> chains;
};

int plan_pack(const std::string& dir, pack_plan_t* plan)
{
    if (!is_directory(dir)) {
        return fail(EXIT_INPUT_ERROR, printable(dir), "the task directory is gone; it is packed again when it is back");
    }
    plan->base = find_init_script(dir);
    if (!plan->base) {
        return fail(EXIT_INPUT_ERROR, printable(dir), "has no init script (%s or %s)", BASE_ARCHIVES[0].init_script,
                    BASE_ARCHIVES[1].init_script);
    }
    return read_manifest(dir, &plan->chains);
}

// The archives a plan makes, the base archive first.
std::vector<std::string> archive_names(const pack_plan_t& plan)
{
    std::vector<std::string> names = {plan.base->file_name};
    for (const chain_entry_t& chain : plan.chains) {
        names.push_back(chain.archive);
    }
    return names;
}

int pack_chain(const chain_entry_t& chain, const std::string& staging)
{
    password_rules_t rules = {
        chain.variable.c_str(),
        "the password is empty",
        "the password makes a weak DES key, which cannot encrypt; choose another password",
    };
    password_t password;
    int code = resolve_password(rules, password_options_t(), &password);
    if (code != EXIT_OK) {
        return code;
    }
    if (!password.given) {
        return fail(EXIT_INPUT_ERROR, printable(chain.archive),
                    "the environment variable %s with its password is not set", chain.variable.c_str());
    }
    pack_request_t request;
    request.dir = chain.source;
    request.output = join(staging, chain.archive);
    request.force = true;
    request.password = &password;
    pack_result_t packed;
    code = pack_directory(request, &packed);
    if (code == EXIT_OK) {
        say("packed %s into %s, a chained archive (password from %s)", count_of(packed.files, "file", "files").c_str(),
            printable(chain.archive).c_str(), chain.variable.c_str());
    }
    return code;
}

// Packs the base archive and every chained archive of the plan into the staging directory.
// Runs in a process of its own: reading the files may take long or even hang.
int pack_all(const std::string& dir, const pack_plan_t& plan, const std::string& staging)
{
    pack_request_t request;
    request.dir = dir;
    request.output = join(staging, plan.base->file_name);
    request.force = true;
    request.excluded = excluded_names(dir, plan.chains);
    pack_result_t packed;
    int code = pack_directory(request, &packed);
    if (code != EXIT_OK) {
        return code;
    }
    say("packed %s into %s", count_of(packed.files, "file", "files").c_str(), plan.base->file_name);
    for (const chain_entry_t& chain : plan.chains) {
        code = pack_chain(chain, staging);
        if (code != EXIT_OK) {
            return code;
        }
    }
    return EXIT_OK;
}

// ---- The program copy --------------------------------------------------------------------

struct program_copy_t {
    std::string source;
    std::string target;
    struct stat installed = {}; // the source as it was when last installed
    bool have_installed = false;
};

bool same_file_state(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The program finds its archives beside its real file, so the scratch directory gets a hard
// link (or a copy) rather than a symbolic link. A rebuilt program is taken at the next start.
int install_program(program_copy_t* copy)
{
    struct stat now;
    if (stat(copy->source.c_str(), &now) != 0) {
        return fail(EXIT_INPUT_ERROR, printable(copy->source), "cannot read the program: %s", errno_text(errno));
    }
    if (copy->have_installed && same_file_state(now, copy->installed) && path_taken(copy->target)) {
        return EXIT_OK;
    }
    int code = place_program(copy->source, copy->target);
    if (code != EXIT_OK) {
        return code;
    }
    copy->installed = now;
    copy->have_installed = true;
    return EXIT_OK;
}

// ---- Signals -----------------------------------------------------------------------------

// The quit signals and SIGCHLD are blocked and read from a signal descriptor, so they are
// taken in order with everything else. Nothing that can take long runs in this process
// (packing has a process of its own), so a quit signal is always read soon.
struct signals_t {
    int fd = -1;
    sigset_t handled;
    int quit_requests = 0; // quit signals read so far
};

// Reads every signal that arrived; true when a quit signal was among them.
bool take_signals(signals_t* signals)
{
    struct signalfd_siginfo info;
    bool quit = false;
    while (read(signals->fd, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo != SIGCHLD) {
            quit = true;
            signals->quit_requests++;
        }
    }
    return quit;
}

// Starts a child process: in it, the handled signals have their default effect again, and
// tavrel-dev's death sends it `death_signal`. Returns as fork does; -1 has been reported,
// with `what` the child is for.
pid_t fork_child(const signals_t& signals, int death_signal, const char* what)
{
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        say("cannot start %s: %s", what, errno_text(errno));
    } else if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, death_signal);
        if (getppid() != parent) {
            _exit(127); // tavrel-dev died before the request was in place
        }
        sigprocmask(SIG_UNBLOCK, &signals.handled, nullptr);
        signal(SIGPIPE, SIG_DFL); // ignored in tavrel-dev only, see output_closed()
    }
    return pid;
}

// ---- The running task --------------------------------------------------------------------

struct session_t {
    options_t options;
    std::string dir;
    std::string scratch;
    std::string staging;
    std::string work; // the task's working directory
    program_copy_t program;
    signals_t signals;
    std::set<std::string> installed_archives;
    // The password variables of the chained archives the running task was packed with: kept
    // from the task.
    std::vector<chain_entry_t> installed_chains;
    // The chained archives' sources of the manifest as last read: watched with the task.
    std::vector<chain_entry_t> watched_chains;
    pid_t child = 0;
    // The packing process and what it makes.
    pid_t packer = 0;
    pack_plan_t packing;
};

int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string exit_text(int status)
{
    if (WIFEXITED(status)) {
        return "exit code " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return std::string("signal ") + strsignal(WTERMSIG(status));
    }
    return "an unknown status";
}

void start_task(session_t* session)
{
    std::vector<std::string> words = {session->program.target};
    words.insert(words.end(), session->options.program_args.begin(), session->options.program_args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    std::string geometry = join(session->scratch, GEOMETRY_NAME);

    // Should tavrel-dev itself be killed, the task is asked to end as well.
    pid_t pid = fork_child(session->signals, SIGTERM, "the task");
    if (pid < 0) {
        return;
    }
    if (pid == 0) {
        // A group of its own: Ctrl-C reaches tavrel-dev, which ends the task in order.
        setpgid(0, 0);
        // As on a contest machine, what the task writes by relative names lands beside it,
        // never in the watched task directory.
        if (chdir(session->work.c_str()) != 0) {
            fprintf(stderr, "tavrel-dev: cannot enter %s: %s\n", session->work.c_str(), strerror(errno));
            _exit(127);
        }
        setenv("TAVREL_DEV", "1", 1);
        setenv("TAVREL_DEV_GEOMETRY", geometry.c_str(), 1);
        // The passwords of the chained archives stay with tavrel-dev: the task has its own.
        for (const chain_entry_t& chain : session->installed_chains) {
            unsetenv(chain.variable.c_str());
        }
        execv(argv[0], argv.data());
        fprintf(stderr, "tavrel-dev: cannot run %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    session->child = pid;
    say("started the task (process %d)", int(pid));
}

// SIGTERM asks the program to end in order (it saves the window geometry); one that does not
// end in time is killed, and so is one that tavrel-dev is asked to quit twice while it waits.
// A quit signal read meanwhile is counted for the main loop.
void stop_task(session_t* session)
{
    if (session->child <= 0) {
        return;
    }
    kill(session->child, SIGTERM);
    int status = 0;
    int64_t deadline = now_ms() + STOP_GRACE_MS;
    int quits_at_start = session->signals.quit_requests;
    pid_t done = 0;
    while ((done = waitpid(session->child, &status, WNOHANG)) == 0) {
        int64_t left = deadline - now_ms();
        bool insisted = session->signals.quit_requests - quits_at_start >= (quits_at_start > 0 ? 1 : 2);
        if (left <= 0 || insisted) {
            if (left <= 0) {
                say("the task did not end within %d s; killing it", STOP_GRACE_MS / 1000);
            } else {
                say("asked to quit again: killing the task");
            }
            kill(session->child, SIGKILL);
            waitpid(session->child, &status, 0);
            break;
        }
        // SIGCHLD wakes this up when the task ends.
        struct pollfd fd = {session->signals.fd, POLLIN, 0};
        if (poll(&fd, 1, int(left)) > 0) {
            take_signals(&session->signals);
        }
    }
    session->child = 0;
}

// Moves the staged archives beside the program and removes those that are no longer made.
int install_archives(session_t* session, const std::vector<std::string>& archives)
{
    std::set<std::string> fresh(archives.begin(), archives.end());
    for (const base_archive_t& base : BASE_ARCHIVES) {
        session->installed_archives.insert(base.file_name); // a switch between the two kinds
    }
    for (const std::string& name : session->installed_archives) {
        if (!fresh.count(name)) {
            unlink(join(session->scratch, name).c_str());
        }
    }
    for (const std::string& name : archives) {
        std::string target = join(session->scratch, name);
        if (rename(join(session->staging, name).c_str(), target.c_str()) != 0) {
            return fail(EXIT_OUTPUT_ERROR, printable(target), "cannot write: %s", errno_text(errno));
        }
    }
    session->installed_archives = fresh;
    return EXIT_OK;
}

void reap_task(session_t* session)
{
    if (session->child <= 0) {
        return;
    }
    int status = 0;
    if (waitpid(session->child, &status, WNOHANG) == session->child) {
        session->child = 0;
        say("the task ended with %s; it starts again when a file changes (Ctrl-C ends tavrel-dev)",
            exit_text(status).c_str());
    }
}

// ---- Packing in the background -----------------------------------------------------------

void say_packing_failed(const session_t* session)
{
    if (session->child > 0) {
        say("packing failed (see above); the task keeps running unchanged until the next change");
    } else {
        say("packing failed (see above); the task starts at the next change");
    }
}

// Ends a pack that is still running; what it made is thrown away.
void cancel_pack(session_t* session)
{
    if (session->packer <= 0) {
        return;
    }
    kill(session->packer, SIGKILL);
    waitpid(session->packer, nullptr, 0);
    session->packer = 0;
    remove_tree(session->staging);
}

// Works out what to pack and starts a process that packs it; the running task stays as it
// is until that process has succeeded.
void start_pack(session_t* session)
{
    cancel_pack(session);
    remove_tree(session->staging);
    pack_plan_t plan;
    if (plan_pack(session->dir, &plan) != EXIT_OK) {
        say_packing_failed(session);
        return;
    }
    session->watched_chains = plan.chains;
    if (mkdir(session->staging.c_str(), 0777) != 0) {
        fail(EXIT_OUTPUT_ERROR, printable(session->staging), "cannot create the directory: %s", errno_text(errno));
        say_packing_failed(session);
        return;
    }
    pid_t pid = fork_child(session->signals, SIGKILL, "packing");
    if (pid < 0) {
        return;
    }
    if (pid == 0) {
        _exit(pack_all(session->dir, plan, session->staging));
    }
    session->packer = pid;
    session->packing = plan;
}

// Once the packing process has ended: replaces the running task with the new one when it
// succeeded.
void finish_pack(session_t* session)
{
    int status = 0;
    if (session->packer <= 0 || waitpid(session->packer, &status, WNOHANG) != session->packer) {
        return;
    }
    session->packer = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != EXIT_OK) {
        if (!WIFEXITED(status)) {
            say("packing ended with %s", exit_text(status).c_str());
        }
        remove_tree(session->staging);
        say_packing_failed(session);
        return;
    }
    if (session->child > 0) {
        say("restarting the task");
    }
    stop_task(session);
    if (session->signals.quit_requests > 0) {
        return; // asked to quit meanwhile: nothing more is started
    }
    session->installed_chains = session->packing.chains;
    int code = install_archives(session, archive_names(session->packing));
    if (code == EXIT_OK) {
        code = install_program(&session->program);
    }
    remove_tree(session->staging);
    if (code != EXIT_OK) {
        say("cannot set the task up in %s; it starts at the next change", printable(session->scratch).c_str());
        return;
    }
    start_task(session);
}

// ---- Watching ----------------------------------------------------------------------------

// Under a watched directory every change counts.
const uint32_t TREE_MASK = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// Above it, on the nearest directory that exists, only the names that lead to it: a task
// directory deleted and created again (a branch switch, a fresh copy) is watched again.
const uint32_t ANCESTOR_MASK =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

struct watch_t {
    std::string path;
    bool tree = false;
    // Names in this directory that are, or lead to, a watched directory, with the watched
    // directory to name in the message.
    std::map<std::string, std::string> leads_to;
};

struct watcher_t {
    int fd = -1;
    std::map<int, watch_t> watches; // by watch descriptor
};

typedef std::map<std::pair<dev_t, ino_t>, int> watched_inodes_t;

// Every directory under `path`, symbolic links followed, each once.
void watch_tree(int fd, const std::string& path, watched_inodes_t* inodes, std::map<int, watch_t>* watches)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || inodes->count({st.st_dev, st.st_ino})) {
        return;
    }
    int wd = inotify_add_watch(fd, path.c_str(), TREE_MASK);
    if (wd < 0) {
        say("cannot watch %s: %s", printable(path).c_str(), errno_text(errno));
        return;
    }
    (*inodes)[{st.st_dev, st.st_ino}] = wd;
    (*watches)[wd].path = path;
    (*watches)[wd].tree = true;
    std::vector<std::string> names;
    directory_names(path, &names);
    for (const std::string& name : names) {
        watch_tree(fd, join(path, name), inodes, watches);
    }
}

// The nearest directory above `root` that exists, for the name that leads down to it.
void watch_ancestor(int fd, const std::string& root, const std::string& shown, watched_inodes_t* inodes,
                    std::map<int, watch_t>* watches)
{
    std::string below = absolute_path(root);
    while (below != "/") {
        std::string above = parent_of(below);
        std::string name = below.substr(above == "/" ? 1 : above.size() + 1);
        struct stat st;
        if (stat(above.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            auto known = inodes->find({st.st_dev, st.st_ino});
            // A directory of a watched tree keeps its wider mask.
            int wd = known != inodes->end() ? known->second : inotify_add_watch(fd, above.c_str(), ANCESTOR_MASK);
            if (wd < 0) {
                say("cannot watch %s: %s", printable(above).c_str(), errno_text(errno));
                return;
            }
            (*inodes)[{st.st_dev, st.st_ino}] = wd;
            (*watches)[wd].path = above;
            (*watches)[wd].leads_to[name] = shown;
            return;
        }
        below = above;
    }
}

// Watches the task directory and the chained archives' sources, new directories included,
// each from the nearest directory above it as well; watches nothing needs any more (a
// directory moved away, a source no longer in the manifest) are given up. Adding a watch
// again is harmless (inotify returns the same descriptor), and keeping the descriptor open
// loses no event that arrived meanwhile.
bool rewatch(watcher_t* watcher, const std::string& dir, const std::vector<chain_entry_t>& chains)
{
    if (watcher->fd < 0) {
        watcher->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watcher->fd < 0) {
            say("cannot watch for changes: %s", errno_text(errno));
            return false;
        }
    }
    std::vector<std::string> roots = {dir};
    for (const chain_entry_t& chain : chains) {
        roots.push_back(chain.source);
    }
    watched_inodes_t inodes;
    std::map<int, watch_t> watches;
    for (const std::string& root : roots) {
        watch_tree(watcher->fd, root, &inodes, &watches);
    }
    for (const std::string& root : roots) {
        watch_ancestor(watcher->fd, root, root, &inodes, &watches);
    }
    for (const auto& old : watcher->watches) {
        if (!watches.count(old.first)) {
            inotify_rm_watch(watcher->fd, old.first);
        }
    }
    watcher->watches = watches;
    return true;
}

// Editors write swap, backup and probe files while the author types: they change nothing.
bool is_editor_scratch(const std::string& name)
{
    auto ends_with = [&](const char* suffix) {
        size_t length = strlen(suffix);
        return name.size() >= length && name.compare(name.size() - length, length, suffix) == 0;
    };
    return name.empty() || ends_with("~") || ends_with(".swp") || ends_with(".swx") || ends_with(".swo") ||
           name.compare(0, 2, ".#") == 0 || (name.size() > 1 && name[0] == '#' && name.back() == '#') ||
           name == "4913";
}

struct change_t {
    bool seen = false;
    bool directories_changed = false;
    // The path to name in the message: the last one written, moved or removed (an editor's
    // temporary file is written first and then renamed over the real one).
    std::string path;
};

void note_change(change_t* change, const std::string& path, uint32_t mask)
{
    bool final = (mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE)) != 0;
    if (!change->seen || final) {
        change->path = path;
    }
    change->seen = true;
}

// What one event means; false when it changes nothing that is packed.
bool take_event(watcher_t* watcher, const struct inotify_event* event, change_t* change)
{
    if (event->mask & IN_Q_OVERFLOW) {
        // Events were lost: anything may have changed.
        change->directories_changed = true;
        note_change(change, "", IN_CLOSE_WRITE);
        return true;
    }
    auto found = watcher->watches.find(event->wd);
    if (found == watcher->watches.end()) {
        return false; // a watch given up meanwhile
    }
    if (event->mask & IN_IGNORED) {
        watcher->watches.erase(found);
        change->directories_changed = true;
        return false;
    }
    const watch_t& watch = found->second;
    std::string name = event->len > 0 ? event->name : "";
    bool itself = (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0;
    if (watch.tree) {
        if (itself || (event->mask & IN_ISDIR)) {
            change->directories_changed = true;
        }
        if (event->len > 0 && is_editor_scratch(name)) {
            return false;
        }
        note_change(change, event->len > 0 ? join(watch.path, name) : watch.path, event->mask);
        return true;
    }
    if (itself) {
        change->directories_changed = true; // the directory above went: one further up is watched
        return false;
    }
    auto lead = watch.leads_to.find(name);
    if (lead == watch.leads_to.end()) {
        return false; // a neighbour of the task
    }
    change->directories_changed = true;
    note_change(change, lead->second, event->mask);
    return true;
}

// Reads the events that arrived; true when one of them changes what is packed.
bool read_changes(watcher_t* watcher, change_t* change)
{
    alignas(struct inotify_event) char buffer[16384];
    ssize_t length;
    bool changed = false;
    while ((length = read(watcher->fd, buffer, sizeof buffer)) > 0) {
        for (char* p = buffer; p < buffer + length;) {
            const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(p);
            p += sizeof(struct inotify_event) + event->len;
            changed = take_event(watcher, event, change) || changed;
        }
    }
    return changed;
}

// ---- The scratch directory ---------------------------------------------------------------

// $XDG_CACHE_HOME, or ~/.cache; empty when neither is an absolute path.
std::string cache_directory()
{
    const char* cache = getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/') {
        return cache;
    }
    const char* home = getenv("HOME");
    return home && home[0] == '/' ? join(home, ".cache") : "";
}

// The task directory's own name, and the checksum of its full path so that two tasks of the
// same name in different places keep apart: the same task finds its directory again.
std::string scratch_name(const std::string& task_dir)
{
    std::string full = real_path(task_dir);
    if (full.empty()) {
        full = absolute_path(task_dir);
    }
    std::string name = full.substr(full.rfind('/') + 1);
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '_';
        }
    }
    char checksum[16];
    snprintf(checksum, sizeof checksum, "-%08lx",
             crc32(0, reinterpret_cast<const Bytef*>(full.data()), static_cast<uInt>(full.size())));
    return (name.empty() ? "root" : name) + checksum;
}

// The scratch directory that --scratch names, else the task's own under the cache directory;
// empty when there is no cache directory.
std::string scratch_directory(const options_t& opt)
{
    if (!opt.scratch.empty()) {
        return strip_trailing_slashes(opt.scratch);
    }
    std::string cache = cache_directory();
    return cache.empty() ? "" : join(join(cache, "tavrel-dev"), scratch_name(opt.dir));
}

bool is_empty_directory(const std::string& path)
{
    std::vector<std::string> names;
    return directory_names(path, &names) && names.empty();
}

// Creates the scratch directory (and the directories above it) when it is missing. A
// directory tavrel-dev made, or found empty, is marked as its own.
int make_scratch(const std::string& scratch)
{
    std::error_code error;
    std::filesystem::create_directories(scratch, error);
    if (error || !is_directory(scratch)) {
        return fail(EXIT_OUTPUT_ERROR, printable(scratch), "cannot create the scratch directory: %s",
                    error ? error.message().c_str() : "not a directory");
    }
    std::string marker = join(scratch, MARKER_NAME);
    if (!path_taken(marker) && is_empty_directory(scratch)) {
        int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            return fail(EXIT_OUTPUT_ERROR, printable(marker), "cannot write: %s", errno_text(errno));
        }
        close(fd);
    }
    return EXIT_OK;
}

// --clean: removes the scratch directory, but only one that tavrel-dev marked as its own.
int clean_scratch(const options_t& opt)
{
    std::string scratch = scratch_directory(opt);
    if (scratch.empty()) {
        return usage_error("cannot find the user's cache directory (neither XDG_CACHE_HOME nor HOME is an "
                           "absolute path); name the scratch directory with --scratch");
    }
    if (!path_taken(scratch)) {
        say("there is no scratch directory %s", printable(scratch).c_str());
        return EXIT_OK;
    }
    if (!is_regular_file(join(scratch, MARKER_NAME))) {
        return fail(EXIT_INPUT_ERROR, printable(scratch),
                    "not a scratch directory of tavrel-dev (it holds no %s); left as it is", MARKER_NAME);
    }
    remove_tree(scratch);
    if (path_taken(scratch)) {
        return fail(EXIT_OUTPUT_ERROR, printable(scratch), "could not remove everything in it");
    }
    say("removed %s", printable(scratch).c_str());
    return EXIT_OK;
}

// ---- Session -----------------------------------------------------------------------------

int set_up_session(const options_t& opt, session_t* session)
{
    session->options = opt;
    session->dir = opt.dir;
    if (!is_directory(opt.dir)) {
        return fail(EXIT_INPUT_ERROR, printable(opt.dir), "not a directory");
    }
    std::string program = opt.program.empty() ? default_program() : opt.program;
    if (program.empty()) {
        return usage_error("cannot find the program %s beside tavrel-dev; give it with --program", PROGRAM_NAME);
    }
    session->program.source = real_path(program);
    if (session->program.source.empty() || !is_regular_file(session->program.source)) {
        return fail(EXIT_INPUT_ERROR, printable(program), "not a program file");
    }
    session->scratch = scratch_directory(opt);
    if (session->scratch.empty()) {
        return usage_error("cannot find the user's cache directory (neither XDG_CACHE_HOME nor HOME is an "
                           "absolute path); give a scratch directory with --scratch");
    }
    // Looked at before anything is made (`cd ~ && tavrel-dev` would put it under the task), and
    // again once symbolic links on the way can be resolved.
    if (is_inside(absolute_path(session->scratch), real_path(opt.dir))) {
        return usage_error("the scratch directory must lie outside the task directory");
    }
    int code = make_scratch(session->scratch);
    if (code != EXIT_OK) {
        return code;
    }
    if (is_inside(real_path(session->scratch), real_path(opt.dir))) {
        return usage_error("the scratch directory must lie outside the task directory");
    }
    session->staging = join(session->scratch, STAGING_NAME);
    session->work = join(session->scratch, WORK_NAME);
    session->program.target = join(session->scratch, PROGRAM_NAME);
    if (mkdir(session->work.c_str(), 0777) != 0 && errno != EEXIST) {
        return fail(EXIT_OUTPUT_ERROR, printable(session->work), "cannot create the directory: %s",
                    errno_text(errno));
    }
    return EXIT_OK;
}

bool set_up_signals(signals_t* signals)
{
    sigemptyset(&signals->handled);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
        sigaddset(&signals->handled, signal_number);
    }
    sigprocmask(SIG_BLOCK, &signals->handled, nullptr);
    signals->fd = signalfd(-1, &signals->handled, SFD_NONBLOCK | SFD_CLOEXEC);
    return signals->fd >= 0;
}

void end_session(session_t* session)
{
    cancel_pack(session);
    stop_task(session);
    remove_tree(session->staging);
}

// True when standard output or standard error is a pipe whose reader went away (`tavrel-dev |
// head`): tavrel-dev then ends in order, as on a quit signal, rather than living on unseen or
// dying of SIGPIPE at its next message. A terminal or a file never reports this.
bool output_closed(const struct pollfd* fds)
{
    return ((fds[0].revents | fds[1].revents) & (POLLERR | POLLHUP)) != 0;
}

// The packing after a change waits until the files have been quiet for a moment; a change
// while a pack runs makes that pack stale, so it is abandoned.
void watch_and_restart(session_t* session, watcher_t* watcher)
{
    change_t change;
    int64_t quiet_until = 0;
    while (session->signals.quit_requests == 0) {
        int timeout = change.seen ? int(std::max<int64_t>(0, quiet_until - now_ms())) : -1;
        struct pollfd fds[4] = {{session->signals.fd, POLLIN, 0},
                                {watcher->fd, POLLIN, 0},
                                {STDOUT_FILENO, 0, 0},
                                {STDERR_FILENO, 0, 0}};
        if (poll(fds, 4, timeout) < 0 && errno != EINTR) {
            say("cannot wait for changes: %s", errno_text(errno));
            break;
        }
        if ((fds[0].revents & POLLIN) && take_signals(&session->signals)) {
            break;
        }
        if (output_closed(fds + 2)) {
            session->signals.quit_requests++;
            break;
        }
        // SIGCHLD may also have been read while the task was being stopped: look every time.
        reap_task(session);
        finish_pack(session);
        if ((fds[1].revents & POLLIN) && read_changes(watcher, &change)) {
            quiet_until = now_ms() + session->options.debounce_ms;
            cancel_pack(session);
        }
        if (change.directories_changed) {
            rewatch(watcher, session->dir, session->watched_chains);
            change.directories_changed = false;
        }
        if (change.seen && now_ms() >= quiet_until) {
            say("%s changed; packing again", printable(change.path.empty() ? session->dir : change.path).c_str());
            change = change_t();
            start_pack(session);
            // The sources of a changed manifest are watched from now on.
            rewatch(watcher, session->dir, session->watched_chains);
        }
    }
}

int run_session(session_t* session)
{
    watcher_t watcher;
    if (!set_up_signals(&session->signals) || !rewatch(&watcher, session->dir, session->watched_chains)) {
        return fail(EXIT_OUTPUT_ERROR, "tavrel-dev", "cannot set up signals and watches: %s", errno_text(errno));
    }
    say("running %s from %s; watching %s", printable(session->program.source).c_str(),
        printable(session->scratch).c_str(), printable(session->dir).c_str());
    say("the task runs in %s; the scratch directory is kept between runs (tavrel-dev --clean removes it)",
        printable(session->work).c_str());
    start_pack(session);
    // Sources of chained archives outside the task directory are known once the manifest is read.
    rewatch(&watcher, session->dir, session->watched_chains);
    watch_and_restart(session, &watcher);
    say("ending");
    close(watcher.fd);
    end_session(session);
    close(session->signals.fd);
    return EXIT_OK;
}

} // namespace

int main(int argc, char** argv)
{
    tool_begin(tool_t{"tavrel-dev"});
    // A closed output is noticed and ends the tool in order; see output_closed().
    signal(SIGPIPE, SIG_IGN);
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
    if (opt.clean) {
        return tool_end(clean_scratch(opt));
    }
    session_t session;
    code = set_up_session(opt, &session);
    if (code != EXIT_OK) {
        return code;
    }
    return tool_end(run_session(&session));
}
