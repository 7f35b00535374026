// tavrel-dev: the development loop for task authors. Packs a task directory beside a copy of
// the program in a scratch directory, runs the program in development mode, and whenever a
// file of the task changes packs it again and restarts it.
//
//   tavrel-dev [--program <tavrel>] [--scratch <dir>] [--debounce <ms>] <dir> [-- <arguments>]
//
// Chained archives are listed in <dir>/tavrel-dev.manifest; see docs/task-authors.md.
#include "app/log.h"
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

namespace {

const char* const MANIFEST_NAME = "tavrel-dev.manifest";
const char* const GEOMETRY_NAME = "window-geometry";
const char* const STAGING_NAME = ".staging";
const int DEFAULT_DEBOUNCE_MS = 250;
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
           "  tavrel-dev [options] <dir> [-- <program arguments>]\n"
           "      Packs the task in <dir> beside a copy of the program, runs it in development\n"
           "      mode, and packs and restarts it whenever a file under <dir> changes.\n"
           "\n"
           "Options:\n"
           "  --program <tavrel>  the program to run (default: tavrel beside tavrel-dev or one\n"
           "                      directory up, as in a build directory)\n"
           "  --scratch <dir>     where the program copy, the archives and the window geometry\n"
           "                      live (default: a new temporary directory, removed at the end)\n"
           "  --debounce <ms>     quiet time after a change before packing (default %d)\n"
           "  --version           print the version\n"
           "  --help              show this text\n"
           "\n"
           "Chained archives: one line per archive in <dir>/%s,\n"
           "  <archive file> <source directory> <password variable>\n"
           "the password coming from the named environment variable. Ctrl-C ends tavrel-dev.\n",
           DEFAULT_DEBOUNCE_MS, MANIFEST_NAME);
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
    if (operands.size() != 1) {
        return usage_error("give one task directory, not %zu", operands.size());
    }
    opt->dir = strip_trailing_slashes(operands[0]);
    return EXIT_OK;
}

// ---- Paths -------------------------------------------------------------------------------

// True when `path` is `dir` or lies under it (both resolved).
bool is_inside(const std::string& path, const std::string& dir)
{
    return path == dir ||
           (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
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
    if (name.find('/') != std::string::npos || name == "." || name == "..") {
        return "the archive must be a plain file name (it lies beside the program)";
    }
    for (const base_archive_t& base : BASE_ARCHIVES) {
        if (name == base.file_name) {
            return "that name belongs to the base archive";
        }
    }
    if (name == PROGRAM_NAME || name == GEOMETRY_NAME || name == STAGING_NAME) {
        return "that name is taken in the scratch directory";
    }
    return nullptr;
}

// Reads the manifest, when there is one, into `entries`.
int read_manifest(const std::string& dir, std::vector<chain_entry_t>* entries)
{
    std::string path = join(dir, MANIFEST_NAME);
    if (!path_taken(path)) {
        return EXIT_OK;
    }
    std::ifstream in(path);
    if (!in) {
        return fail(EXIT_INPUT_ERROR, printable(path), "cannot read: %s", errno_text(errno));
    }
    std::string text;
    std::set<std::string> names;
    for (int number = 1; std::getline(in, text); number++) {
        std::istringstream words(text.substr(0, text.find('#')));
        chain_entry_t entry;
        entry.line = number;
        std::string extra;
        if (!(words >> entry.archive)) {
            continue; // blank or comment
        }
        std::string where = printable(path) + ":" + std::to_string(number);
        if (!(words >> entry.source >> entry.variable) || (words >> extra)) {
            return fail(EXIT_INPUT_ERROR, where,
                        "expected three words: <archive file> <source directory> <password variable>");
        }
        const char* reason = bad_archive_name(entry.archive);
        if (reason) {
            return fail(EXIT_INPUT_ERROR, where, "%s: %s", printable(entry.archive).c_str(), reason);
        }
        if (!names.insert(entry.archive).second) {
            return fail(EXIT_INPUT_ERROR, where, "%s is listed twice", printable(entry.archive).c_str());
        }
        if (!is_variable_name(entry.variable)) {
            return fail(EXIT_INPUT_ERROR, where, "'%s' is not an environment variable name",
                        printable(entry.variable).c_str());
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

// Packs the base archive and every chained archive into the staging directory; on success
// `archives` holds their file names and `chains` the manifest's entries. Nothing beside the
// running program is touched.
int pack_all(const std::string& dir, const std::string& staging, std::vector<std::string>* archives,
             std::vector<chain_entry_t>* chains)
{
    remove_tree(staging);
    if (mkdir(staging.c_str(), 0777) != 0) {
        return fail(EXIT_OUTPUT_ERROR, printable(staging), "cannot create the directory: %s", errno_text(errno));
    }
    const base_archive_t* base = find_init_script(dir);
    if (!base) {
        return fail(EXIT_INPUT_ERROR, printable(dir), "has no init script (%s or %s)", BASE_ARCHIVES[0].init_script,
                    BASE_ARCHIVES[1].init_script);
    }
    int code = read_manifest(dir, chains);
    if (code != EXIT_OK) {
        return code;
    }
    pack_request_t request;
    request.dir = dir;
    request.output = join(staging, base->file_name);
    request.force = true;
    request.excluded = excluded_names(dir, *chains);
    pack_result_t packed;
    code = pack_directory(request, &packed);
    if (code != EXIT_OK) {
        return code;
    }
    say("packed %s into %s", count_of(packed.files, "file", "files").c_str(), base->file_name);
    archives->push_back(base->file_name);
    for (const chain_entry_t& chain : *chains) {
        code = pack_chain(chain, staging);
        if (code != EXIT_OK) {
            return code;
        }
        archives->push_back(chain.archive);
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

// ---- The running task --------------------------------------------------------------------

struct session_t {
    options_t options;
    std::string dir;
    std::string scratch;
    bool scratch_is_ours = false;
    std::string staging;
    program_copy_t program;
    std::set<std::string> installed_archives;
    // The manifest's entries as last packed: their sources are watched, and their password
    // variables are kept from the task.
    std::vector<chain_entry_t> chains;
    pid_t child = 0;
    sigset_t handled_signals;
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

    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        say("cannot start the task: %s", errno_text(errno));
        return;
    }
    if (pid == 0) {
        // A group of its own: Ctrl-C reaches tavrel-dev, which ends the task in order. Should
        // tavrel-dev itself be killed, the task is asked to end as well.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(127);
        }
        sigprocmask(SIG_UNBLOCK, &session->handled_signals, nullptr);
        setenv("TAVREL_DEV", "1", 1);
        setenv("TAVREL_DEV_GEOMETRY", geometry.c_str(), 1);
        // The passwords of the chained archives stay with tavrel-dev: the task has its own.
        for (const chain_entry_t& chain : session->chains) {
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
// end in time is killed.
void stop_task(session_t* session)
{
    if (session->child <= 0) {
        return;
    }
    kill(session->child, SIGTERM);
    int status = 0;
    int64_t deadline = now_ms() + STOP_GRACE_MS;
    pid_t done = 0;
    while ((done = waitpid(session->child, &status, WNOHANG)) == 0 && now_ms() < deadline) {
        usleep(10000);
    }
    if (done == 0) {
        say("the task did not end within %d s; killing it", STOP_GRACE_MS / 1000);
        kill(session->child, SIGKILL);
        waitpid(session->child, &status, 0);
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

// Packs; only when that worked, replaces the running task with the new one.
void pack_and_restart(session_t* session)
{
    std::vector<std::string> archives;
    std::vector<chain_entry_t> chains;
    int code = pack_all(session->dir, session->staging, &archives, &chains);
    if (code != EXIT_OK) {
        remove_tree(session->staging);
        if (session->child > 0) {
            say("packing failed (see above); the task keeps running unchanged until the next change");
        } else {
            say("packing failed (see above); the task starts at the next change");
        }
        return;
    }
    if (session->child > 0) {
        say("restarting the task");
    }
    stop_task(session);
    session->chains = chains;
    code = install_archives(session, archives);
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

// ---- Watching ----------------------------------------------------------------------------

const uint32_t WATCH_MASK = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                            IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

struct watcher_t {
    int fd = -1;
    std::map<int, std::string> dirs; // watch descriptor -> directory
};

// Every directory under `path`, symbolic links followed, each once.
void watch_tree(watcher_t* watcher, const std::string& path, std::set<std::pair<dev_t, ino_t>>* seen)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !seen->insert({st.st_dev, st.st_ino}).second) {
        return;
    }
    int wd = inotify_add_watch(watcher->fd, path.c_str(), WATCH_MASK);
    if (wd < 0) {
        say("cannot watch %s: %s", printable(path).c_str(), errno_text(errno));
        return;
    }
    watcher->dirs[wd] = path;
    std::vector<std::string> names;
    directory_names(path, &names);
    for (const std::string& name : names) {
        watch_tree(watcher, join(path, name), seen);
    }
}

// Watches the task directory and the chained archives' sources, new directories included.
// Adding a watch again is harmless (inotify returns the same descriptor), and keeping the
// descriptor open loses no event that arrived meanwhile; removed directories drop out by
// themselves.
bool rewatch(watcher_t* watcher, const std::string& dir, const std::vector<chain_entry_t>& chains)
{
    if (watcher->fd < 0) {
        watcher->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watcher->fd < 0) {
            say("cannot watch for changes: %s", errno_text(errno));
            return false;
        }
    }
    std::set<std::pair<dev_t, ino_t>> seen;
    watch_tree(watcher, dir, &seen);
    for (const chain_entry_t& chain : chains) {
        watch_tree(watcher, chain.source, &seen);
    }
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

void read_changes(watcher_t* watcher, change_t* change)
{
    alignas(struct inotify_event) char buffer[16384];
    ssize_t length;
    while ((length = read(watcher->fd, buffer, sizeof buffer)) > 0) {
        for (char* p = buffer; p < buffer + length;) {
            const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(p);
            p += sizeof(struct inotify_event) + event->len;
            std::string name = event->len > 0 ? event->name : "";
            if ((event->mask & IN_ISDIR) || (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) {
                change->directories_changed = true;
            }
            if (event->mask & IN_IGNORED) {
                watcher->dirs.erase(event->wd);
                continue;
            }
            if (event->len > 0 && is_editor_scratch(name)) {
                continue;
            }
            bool final = (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE)) != 0;
            if (!change->seen || final) {
                auto dir = watcher->dirs.find(event->wd);
                change->path = dir == watcher->dirs.end() ? name : join(dir->second, name);
            }
            change->seen = true;
        }
    }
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
    if (opt.scratch.empty()) {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = join(tmp && tmp[0] ? tmp : "/tmp", "tavrel-dev-XXXXXX");
        if (!mkdtemp(&pattern[0])) {
            return fail(EXIT_OUTPUT_ERROR, printable(pattern), "cannot create the scratch directory: %s",
                        errno_text(errno));
        }
        session->scratch = pattern;
        session->scratch_is_ours = true;
    } else {
        session->scratch = strip_trailing_slashes(opt.scratch);
        if (mkdir(session->scratch.c_str(), 0777) != 0 && errno != EEXIST) {
            return fail(EXIT_OUTPUT_ERROR, printable(session->scratch), "cannot create the directory: %s",
                        errno_text(errno));
        }
    }
    if (is_inside(real_path(session->scratch), real_path(opt.dir))) {
        return usage_error("the scratch directory must lie outside the task directory");
    }
    session->staging = join(session->scratch, STAGING_NAME);
    session->program.target = join(session->scratch, PROGRAM_NAME);
    return EXIT_OK;
}

void end_session(session_t* session)
{
    stop_task(session);
    remove_tree(session->staging);
    if (session->scratch_is_ours) {
        remove_tree(session->scratch);
    }
}

int run_session(session_t* session)
{
    sigemptyset(&session->handled_signals);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
        sigaddset(&session->handled_signals, signal_number);
    }
    sigprocmask(SIG_BLOCK, &session->handled_signals, nullptr);
    int signal_fd = signalfd(-1, &session->handled_signals, SFD_NONBLOCK | SFD_CLOEXEC);
    watcher_t watcher;
    if (signal_fd < 0 || !rewatch(&watcher, session->dir, session->chains)) {
        return fail(EXIT_OUTPUT_ERROR, "tavrel-dev", "cannot set up signals and watches: %s", errno_text(errno));
    }
    say("running %s from %s; watching %s", printable(session->program.source).c_str(),
        printable(session->scratch).c_str(), printable(session->dir).c_str());
    pack_and_restart(session);
    // Sources of chained archives outside the task directory are known once packed.
    rewatch(&watcher, session->dir, session->chains);

    change_t change;
    int64_t quiet_until = 0;
    for (;;) {
        int timeout = change.seen ? int(std::max<int64_t>(0, quiet_until - now_ms())) : -1;
        struct pollfd fds[2] = {{signal_fd, POLLIN, 0}, {watcher.fd, POLLIN, 0}};
        int ready = poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) {
            say("cannot wait for changes: %s", errno_text(errno));
            break;
        }
        if (fds[0].revents & POLLIN) {
            struct signalfd_siginfo info;
            bool quit = false;
            while (read(signal_fd, &info, sizeof info) == sizeof info) {
                quit = quit || info.ssi_signo != SIGCHLD;
            }
            reap_task(session);
            if (quit) {
                say("ending");
                break;
            }
        }
        if (fds[1].revents & POLLIN) {
            read_changes(&watcher, &change);
            if (change.seen) {
                // Packing waits until the files have been quiet for a moment.
                quiet_until = now_ms() + session->options.debounce_ms;
            }
        }
        if (change.seen && now_ms() >= quiet_until) {
            say("%s changed; packing again", printable(change.path).c_str());
            change = change_t();
            pack_and_restart(session);
            // New directories, and the sources of a changed manifest, are watched from now on.
            rewatch(&watcher, session->dir, session->chains);
        } else if (change.directories_changed && !change.seen) {
            rewatch(&watcher, session->dir, session->chains);
            change.directories_changed = false;
        }
    }
    close(watcher.fd);
    close(signal_fd);
    end_session(session);
    return EXIT_OK;
}

} // namespace

int main(int argc, char** argv)
{
    tool_begin(tool_t{"tavrel-dev", printable});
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
    session_t session;
    code = set_up_session(opt, &session);
    if (code != EXIT_OK) {
        return code;
    }
    return tool_end(run_session(&session));
}
