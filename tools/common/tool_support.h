// Shared by the organizer tools: messages, names shown safely, options, passwords and files.
//
// A tool calls tool_begin() first thing in main(); every message after that carries its name.
#pragma once

#include "platform/Filesystem.h"
#include "platform/Password.h"

#include <cstddef>
#include <cstdint>
#include <string>

enum exit_code_t {
    EXIT_OK = 0,
    EXIT_USAGE_ERROR = 1,
    EXIT_INPUT_ERROR = 2,
    EXIT_OUTPUT_ERROR = 3,
};

struct tool_t {
    const char* name; // first word of every message, and of "see <name> --help"
};

void tool_begin(const tool_t& tool);

// ---- Text --------------------------------------------------------------------------------

// Length of the well-formed UTF-8 sequence at `p` (at most `left` bytes) and its code point;
// 0 when the bytes there are not one (stray, overlong, surrogate, beyond U+10FFFF).
size_t utf8_sequence(const unsigned char* p, size_t left, uint32_t* code_point);

// Names and data from files, archives and records, safe for a terminal and unambiguous, so
// that every message and every listed name stays on one line and looks as it is: backslash
// becomes "\\", tab, line feed and carriage return "\t", "\n", "\r", and every other control
// or hiding character (see tool_support.cpp) and every byte that is not well-formed UTF-8
// "\xNN" for each of its bytes. Everything else is shown as it is.
std::string printable(const char* text, size_t size);
std::string printable(const std::string& text);

// ---- Messages ----------------------------------------------------------------------------

// Prints "<tool>: <subject>: <reason>" on standard error and passes `code` through. The
// subject is printed as it stands: callers pass it through their own escaping first.
int fail(int code, const std::string& subject, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Prints "<tool>: <subject>: warning: <reason>" on standard error.
void warn(const std::string& subject, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Prints "<tool>: <reason> (see <tool> --help)" and returns EXIT_USAGE_ERROR.
int usage_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

const char* errno_text(int err);

// ---- Progress ----------------------------------------------------------------------------

// Rewrites one line on standard error in place ("<tool>: <text>"), to show how far a long run
// has come; does nothing unless standard error is a terminal. Every message above clears it
// first, and so must a tool before it writes to standard output.
void progress_show(const char* format, ...) __attribute__((format(printf, 1, 2)));
void progress_clear();

// ---- Command line ------------------------------------------------------------------------

// "<tool> <version>" on standard output, for --version.
void print_version();

// Accepts "--name value" and "--name=value"; `*value` is null when the value is missing.
bool take_value(int argc, char** argv, int* i, const char* name, const char** value);

// "--password-file <file>" and "--password <pw>", which every tool takes.
struct password_options_t {
    const char* password = nullptr;
    const char* password_file = nullptr;
};

// False when argv[*i] is neither password option; else `*code` says whether its value was there.
bool take_password_option(int argc, char** argv, int* i, password_options_t* opt, int* code);

// Refuses both password options at once.
int check_password_options(const password_options_t& opt);

// ---- Passwords ---------------------------------------------------------------------------

struct password_t {
    bool given = false;
    std::string source; // where it came from, for messages
    std::string text;   // the password itself
    EncryptionKey key = {};
};

// Where a tool looks for its password and what it says about one it cannot use.
struct password_rules_t {
    const char* env;        // environment variable, used when set and not empty
    const char* empty_text; // why an empty password is refused
    const char* weak_text;  // why a weak DES key is refused
};

// The first match of the password file, the password option and the environment;
// `password->given` stays false when there is none.
int resolve_password(const password_rules_t& rules, const password_options_t& opt, password_t* password);

// ---- Files -------------------------------------------------------------------------------

// A backslash is an ordinary byte in Linux names, so paths are joined with a plain '/'.
std::string join(const std::string& dir, const std::string& name);

// write_all (retrying after signals and short writes) comes from platform/Filesystem.h.

// ---- End ---------------------------------------------------------------------------------

// Ends the runtime's logging and makes sure all output was written; returns `code` or, when
// standard output failed, EXIT_OUTPUT_ERROR.
int tool_end(int code);
