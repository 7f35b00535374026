// Shared by the organizer tools: messages, names shown safely, options, passwords and files.
#include "tools/common/tool_support.h"

#include "app/log.h"
#include "app/version.h"
#include "platform/Buffer.h"
#include "platform/Filesystem.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

tool_t g_tool = {"tool"};
// Whether a progress line stands on the terminal.
bool g_progress_shown = false;

} // namespace

void tool_begin(const tool_t& tool)
{
    g_tool = tool;
}

// ---- Text --------------------------------------------------------------------------------

size_t utf8_sequence(const unsigned char* p, size_t left, uint32_t* code_point)
{
    static const struct {
        unsigned char mask, lead;
        size_t length;
        uint32_t minimum;
    } FORMS[] = {{0x80, 0x00, 1, 0}, {0xe0, 0xc0, 2, 0x80}, {0xf0, 0xe0, 3, 0x800}, {0xf8, 0xf0, 4, 0x10000}};
    for (const auto& form : FORMS) {
        if ((p[0] & form.mask) != form.lead) {
            continue;
        }
        if (form.length > left) {
            return 0;
        }
        uint32_t value = p[0] & static_cast<unsigned char>(~form.mask);
        for (size_t i = 1; i < form.length; i++) {
            if ((p[i] & 0xc0) != 0x80) {
                return 0;
            }
            value = value << 6 | (p[i] & 0x3f);
        }
        if (value < form.minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
            return 0;
        }
        *code_point = value;
        return form.length;
    }
    return 0;
}

namespace {

// Terminals act on control characters (C0, DEL and the C1 range, which some take raw). The
// others change how the rest of the line looks: the line and paragraph separators break it,
// the bidirectional embeddings, overrides and isolates reorder it, and a byte-order mark (an
// editor's, copied into the middle of a text) is invisible.
bool hides_or_controls(uint32_t code_point)
{
    return code_point < 0x20 || (code_point >= 0x7f && code_point < 0xa0) ||
           (code_point >= 0x2028 && code_point <= 0x202e) || (code_point >= 0x2066 && code_point <= 0x2069) ||
           code_point == 0xfeff;
}

} // namespace

std::string printable(const char* text, size_t size)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    std::string out;
    out.reserve(size);
    size_t i = 0;
    while (i < size) {
        // Printable ASCII but the backslash, most of any record, goes over a run at a time.
        size_t run = i;
        while (run < size && p[run] >= 0x20 && p[run] < 0x7f && p[run] != '\\') {
            run++;
        }
        out.append(text + i, run - i);
        i = run;
        if (i == size) {
            break;
        }
        uint32_t code_point = 0;
        size_t length = utf8_sequence(p + i, size - i, &code_point);
        if (length == 0 || hides_or_controls(code_point)) {
            length = length == 0 ? 1 : length;
            for (size_t k = 0; k < length; k++) {
                unsigned char c = p[i + k];
                const char* named = c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : nullptr;
                char escape[5];
                snprintf(escape, sizeof escape, "\\x%02x", c);
                out += named ? named : escape;
            }
        } else if (code_point == '\\') {
            out += "\\\\";
        } else {
            out.append(text + i, length);
        }
        i += length;
    }
    return out;
}

std::string printable(const std::string& text)
{
    return printable(text.data(), text.size());
}

// ---- Messages ----------------------------------------------------------------------------

namespace {

// One line on standard error: "<tool>: <subject>: <kind><message>".
void print_message(const std::string& subject, const char* kind, const char* format, va_list args)
{
    progress_clear();
    fprintf(stderr, "%s: %s: %s", g_tool.name, subject.c_str(), kind);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
}

} // namespace

int fail(int code, const std::string& subject, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print_message(subject, "", format, args);
    va_end(args);
    return code;
}

void warn(const std::string& subject, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print_message(subject, "warning: ", format, args);
    va_end(args);
}

int usage_error(const char* format, ...)
{
    progress_clear();
    fprintf(stderr, "%s: ", g_tool.name);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fprintf(stderr, " (see %s --help)\n", g_tool.name);
    return EXIT_USAGE_ERROR;
}

const char* errno_text(int err)
{
    return err != 0 ? strerror(err) : "unknown error";
}

// ---- Progress ----------------------------------------------------------------------------

void progress_show(const char* format, ...)
{
    static const bool terminal = isatty(STDERR_FILENO) == 1;
    if (!terminal) {
        return;
    }
    // Carriage return, the text, then erase what a longer earlier text left on the line.
    fprintf(stderr, "\r%s: ", g_tool.name);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputs("\x1b[K", stderr);
    fflush(stderr);
    g_progress_shown = true;
}

void progress_clear()
{
    if (g_progress_shown) {
        fputs("\r\x1b[K", stderr);
        fflush(stderr);
        g_progress_shown = false;
    }
}

// ---- Command line ------------------------------------------------------------------------

void print_version()
{
    printf("%s %s\n", g_tool.name, TAVREL_VERSION);
}

bool take_value(int argc, char** argv, int* i, const char* name, const char** value)
{
    size_t length = strlen(name);
    const char* arg = argv[*i];
    if (strncmp(arg, name, length) != 0) {
        return false;
    }
    if (arg[length] == '=') {
        *value = arg + length + 1;
        return true;
    }
    if (arg[length] != '\0') {
        return false;
    }
    if (*i + 1 < argc) {
        *i += 1;
        *value = argv[*i];
    } else {
        *value = nullptr;
    }
    return true;
}

bool take_password_option(int argc, char** argv, int* i, password_options_t* opt, int* code)
{
    const char* value = nullptr;
    if (take_value(argc, argv, i, "--password-file", &value)) {
        opt->password_file = value;
        *code = value ? EXIT_OK : usage_error("--password-file needs a file name");
        return true;
    }
    if (take_value(argc, argv, i, "--password", &value)) {
        opt->password = value;
        *code = value ? EXIT_OK : usage_error("--password needs a value");
        return true;
    }
    return false;
}

int check_password_options(const password_options_t& opt)
{
    if (opt.password && opt.password_file) {
        return usage_error("give either --password or --password-file, not both");
    }
    return EXIT_OK;
}

// ---- Passwords ---------------------------------------------------------------------------

namespace {

// The first line, without its line end. Read by hand rather than as a whole file, so that
// pipes such as `--password-file <(command)` work.
int read_password_file(const char* path, std::string* text)
{
    FILE* file = fopen_utf8(path, "rb");
    if (!file) {
        return fail(EXIT_INPUT_ERROR, printable(path), "cannot read the password file: %s", errno_text(errno));
    }
    int c;
    while ((c = fgetc(file)) != EOF && c != '\n') {
        *text += static_cast<char>(c);
    }
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) {
        return fail(EXIT_INPUT_ERROR, printable(path), "cannot read the password file");
    }
    if (!text->empty() && text->back() == '\r') {
        text->pop_back();
    }
    return EXIT_OK;
}

// DES refuses weak keys; trying the key on one block finds out before any real work is done.
bool key_is_usable(const EncryptionKey& key)
{
    static const uint8_t block[8] = {};
    Buffer probe;
    return probe.set_data(block, sizeof block) && probe.encrypt(key);
}

} // namespace

int resolve_password(const password_rules_t& rules, const password_options_t& opt, password_t* password)
{
    // An empty variable counts as unset, as `export NAME=` is how shells clear it.
    const char* env = getenv(rules.env);
    std::string text;
    if (opt.password_file) {
        password->source = opt.password_file;
        int code = read_password_file(opt.password_file, &text);
        if (code != EXIT_OK) {
            return code;
        }
    } else if (opt.password) {
        password->source = "--password";
        text = opt.password;
    } else if (env && env[0] != '\0') {
        password->source = rules.env;
        text = env;
    } else {
        return EXIT_OK;
    }
    password->given = true;
    if (text.empty()) {
        return fail(EXIT_INPUT_ERROR, printable(password->source), "%s", rules.empty_text);
    }
    password->text = text;
    key_from_password(&password->key, text.c_str());
    if (!key_is_usable(password->key)) {
        return fail(EXIT_INPUT_ERROR, printable(password->source), "%s", rules.weak_text);
    }
    return EXIT_OK;
}

// ---- Files -------------------------------------------------------------------------------

std::string join(const std::string& dir, const std::string& name)
{
    if (dir.empty()) {
        return name;
    }
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// ---- End ---------------------------------------------------------------------------------

int tool_end(int code)
{
    progress_clear();
    logger_finalize();
    if (fflush(stdout) != 0) {
        return fail(EXIT_OUTPUT_ERROR, "standard output", "%s", errno_text(errno));
    }
    return code;
}
