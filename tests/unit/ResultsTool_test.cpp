// tavrel-results, driven through its command line the way organizers use it; the records it
// reads are written by the runtime's own save_results_files.
#include "platform/Buffer.h"
#include "platform/Password.h"
#include "platform/Results.h"

#include "fs_test_helpers.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <vector>

using fs_test::lines_of;
using fs_test::list_names;
using fs_test::read_file;
using fs_test::take;
using fs_test::TempDir;
using fs_test::write_file;

namespace {

// Path of the tool under test, joined at compile time from the tools directory macro. run() quotes
// it, so a directory holding spaces still works.
const char* const TOOL = TAVREL_TOOLS_DIR "/tavrel-results";
// The password that save() and put() seal with by default. Cases that expect a wrong-password
// failure seal or read with "Round_3" instead.
const char* const PASSWORD = "Round_2";

// Outcome of one tool run. code is the exit status, or -1 when the process did not exit normally
// (for example, killed by a signal); out and err hold everything the tool wrote to standard output
// and standard error.
struct run_result_t {
    int code;
    std::string out;
    std::string err;
};

// Wraps text in single quotes for the shell and turns each embedded quote into '\'' (close,
// escaped quote, reopen), so it's becomes 'it'\''s'. Arguments here include directory names with
// spaces, such as the case labels used as directory names.
std::string shell_quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Every byte value 0 to 255 once, in order, so data and idents cover NUL, control bytes and bytes
// that are not valid UTF-8.
std::string all_bytes()
{
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes += static_cast<char>(i);
    }
    return bytes;
}

// Counts occurrences of part in text. The search resumes one byte after each hit, so overlapping
// hits count too: "aa" occurs twice in "aaa". The tests count lines with distinct prefixes, where
// overlaps cannot happen.
size_t count_of(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        count++;
    }
    return count;
}

// Decodes through the same Buffer code the runtime uses. A failed decode is recorded by
// EXPECT_TRUE, and whatever bytes the buffer then holds are still returned.
std::string from_base64(const std::string& text)
{
    Buffer buffer;
    EXPECT_TRUE(buffer.set_data(text.data(), text.size()));
    EXPECT_TRUE(buffer.b64_decode());
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

// Encodes through the runtime's Buffer, so expected CSV fields match the tool's Base64 byte for
// byte.
std::string to_base64(const std::string& bytes)
{
    Buffer buffer;
    EXPECT_TRUE(buffer.set_data(bytes.data(), bytes.size()));
    EXPECT_TRUE(buffer.b64_encode());
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

// One parsed object per line of `text`; a line that is no JSON fails the test.
std::vector<json_t*> json_lines(const std::string& text)
{
    // The caller owns every returned object and must release each with json_decref.
    std::vector<json_t*> objects;
    for (const std::string& line : lines_of(text)) {
        json_error_t error;
        // A null entry is kept for a line that fails to parse, so index i still matches line i;
        // callers check the entries before using them.
        objects.push_back(json_loads(line.c_str(), 0, &error));
        EXPECT_NE(objects.back(), nullptr) << error.text << " in " << line;
    }
    return objects;
}

// Gives "(absent)" both for a missing key and for a value that is not a string. The string is
// built with json_string_length, so an embedded NUL is kept.
std::string json_field(json_t* object, const char* key)
{
    json_t* value = json_object_get(object, key);
    // json_is_string is false for a null value, so a missing key never reaches json_string_value.
    return json_is_string(value) ? std::string(json_string_value(value), json_string_length(value)) : "(absent)";
}

// Runs the tool as a separate process against records that the runtime's own save code wrote into
// a fresh temporary directory.
class ResultsToolTest : public ::testing::Test {
protected:
    // system() passes the test's environment to the tool, so a password set in the developer's
    // shell would change every case. Cases that need the variable pass it through run()'s env
    // prefix.
    void SetUp() override { unsetenv("TAVREL_RESULTS_PASSWORD"); }

    // Saves `data` as the runtime does and returns the file name used in every directory.
    std::string save(const std::vector<std::string>& dirs, const std::string& data, const std::string& ident = "id;7",
                     const char* label = "Ann", const char* password = PASSWORD)
    {
        // The pointers borrow from dirs and stay valid only while dirs is alive, which covers the
        // save_results_files call.
        std::vector<const char*> paths;
        for (const std::string& dir : dirs) {
            paths.push_back(dir.c_str());
        }
        // The key is derived here on every call, so a single test can seal records under different
        // passwords.
        EncryptionKey key;
        key_from_password(&key, password);
        // take turns the returned C string into a std::string and gives "(null)" when the save
        // failed, which the next check catches.
        std::string name = take(save_results_files(data.data(), data.size(), paths.data(), paths.size(),
                                                   ident.data(), ident.size(), label, &key, "K1"));
        EXPECT_NE(name, "(null)");
        return name;
    }

    // Builds the command ENV 'tool' 'arg'... </dev/null >out 2>err. env is put in unquoted so that
    // NAME=value acts as an assignment for the tool's process alone. Standard input is /dev/null,
    // so the tool gets end of file rather than waiting for input.
    run_result_t run(const std::vector<std::string>& args, const std::string& env = "")
    {
        std::string out_path = m_root / ".stdout";
        std::string err_path = m_root / ".stderr";
        std::string command = env + " " + shell_quote(TOOL);
        for (const std::string& arg : args) {
            command += " " + shell_quote(arg);
        }
        command += " </dev/null >" + shell_quote(out_path) + " 2>" + shell_quote(err_path);
        // system returns a wait status, not the exit code; WIFEXITED and WEXITSTATUS unpack it.
        int status = system(command.c_str());
        run_result_t result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out_path), read_file(err_path)};
        // The capture files are removed after every run, so the next run starts from empty files.
        unlink(out_path.c_str());
        unlink(err_path.c_str());
        return result;
    }

    // Fresh directory for each test. The / operator yields a std::string path, which the tests
    // join with "/" + name.
    TempDir m_root;
};

// ---- Reading records ---------------------------------------------------------------------

TEST_F(ResultsToolTest, ExtractGivesTheDataBackByteForByte)
{
    std::string a = m_root.make_dir("A");
    // All 256 byte values, then a long run of zeros, then "end". A lost trailing byte or a stop at
    // the first NUL would both change the comparison.
    const std::string data = all_bytes() + std::string(5000, '\0') + "end";
    std::string name = save({a}, data);

    run_result_t result = run({"--extract", m_root / "out", "--password", PASSWORD, a});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Strips the 4-byte ".tvr" suffix; extraction writes <stem>.data.
    std::string stem = name.substr(0, name.size() - 4);
    EXPECT_EQ(list_names(m_root / "out"), std::vector<std::string>{stem + ".data"});
    EXPECT_EQ(read_file(m_root / "out/" + stem + ".data"), data);
    EXPECT_NE(result.out.find("  data:     " + std::to_string(data.size()) + " bytes, extracted to " + m_root.path() +
                              "/out/" + stem + ".data\n"),
              std::string::npos)
        << result.out;
}

TEST_F(ResultsToolTest, TextFormShowsEveryFieldEscaped)
{
    std::string a = m_root.make_dir("A");
    // The ';' in the ident must show as '_' because ';' ends the header. The data is 36 bytes: 8
    // for "score=7\n", 23 for the second line with its newline, 1 for the empty line and 4 for
    // "last".
    std::string name = save({a}, "score=7\nline\t\x1b[31mred\\ caf\xc3\xa9 \xff\n\nlast", "team;7", "Ann");

    run_result_t result = run({"--password", PASSWORD, a});
    ASSERT_EQ(result.code, 0) << result.err;
    // Tab and ESC are shown as \t and \x1b, a backslash is doubled, valid UTF-8 like é is kept,
    // and the stray 0xff is shown as \xff. Every data line, the empty one included, gets the "  |
    // " prefix.
    EXPECT_EQ(result.out, name + "\n"
                          "  file:     " + a + "/" + name + "\n"
                          "  key name: K1\n"
                          "  year:     2023\n"
                          "  ident:    team_7\n"
                          "  data:     36 bytes\n"
                          "  | score=7\n"
                          "  | line\\t\\x1b[31mred\\\\ caf\xc3\xa9 \\xff\n"
                          "  | \n"
                          "  | last\n"
                          "\n"
                          "summary: records 1, copies 1, damaged 0, conflicts 0\n");
}

TEST_F(ResultsToolTest, JsonCarriesTextAsTextAndBytesAsBase64)
{
    std::string a = m_root.make_dir("A");
    const std::string binary = all_bytes();
    std::string text_name = save({a}, "caf\xc3\xa9 \"quoted\"\n", "text");
    std::string binary_name = save({a}, binary, "bin\xff");

    // No --password argument: the password reaches the tool only through the environment variable.
    run_result_t result = run({"--json", a}, std::string("TAVREL_RESULTS_PASSWORD=") + PASSWORD);
    ASSERT_EQ(result.code, 0) << result.err;
    // Every byte of the JSON output is printable ASCII or a newline, so the é in the text record
    // must come out escaped; jansson restores it when parsing.
    for (unsigned char c : result.out) {
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "raw byte " << int(c) << " in " << result.out;
    }
    ASSERT_EQ(lines_of(result.out).size(), 2u) << result.out;
    std::vector<json_t*> objects = json_lines(result.out);
    ASSERT_TRUE(objects[0] && objects[1]);
    // The tool's line order is not assumed here: the text record is picked out by its name.
    json_t* text = json_field(objects[0], "name") == text_name ? objects[0] : objects[1];
    json_t* bytes = text == objects[0] ? objects[1] : objects[0];

    EXPECT_EQ(json_field(text, "name"), text_name);
    EXPECT_EQ(json_field(text, "key_name"), "K1");
    EXPECT_EQ(json_field(text, "year"), "2023");
    EXPECT_EQ(json_field(text, "ident"), "text");
    EXPECT_EQ(json_field(text, "data"), "caf\xc3\xa9 \"quoted\"\n");
    // 15 bytes: "caf" 3, é 2, the space 1, "\"quoted\"" 8 and the newline 1.
    EXPECT_EQ(json_integer_value(json_object_get(text, "size")), 15);
    json_t* files = json_object_get(text, "files");
    ASSERT_EQ(json_array_size(files), 1u);
    EXPECT_EQ(std::string(json_string_value(json_array_get(files, 0))), a + "/" + text_name);

    EXPECT_EQ(json_field(bytes, "name"), binary_name);
    // "bin\xff" is not valid UTF-8, so the ident is carried only as ident_base64; likewise the
    // data goes only to data_base64.
    EXPECT_EQ(json_field(bytes, "ident"), "(absent)");
    EXPECT_EQ(from_base64(json_field(bytes, "ident_base64")), "bin\xff");
    EXPECT_EQ(json_field(bytes, "data"), "(absent)");
    EXPECT_EQ(from_base64(json_field(bytes, "data_base64")), binary);
    for (json_t* object : objects) {
        json_decref(object);
    }
}

TEST_F(ResultsToolTest, IdenticalCopiesAreReportedOnce)
{
    std::string a = m_root.make_dir("A");
    std::string b = m_root.make_dir("B");
    std::string c = m_root.make_dir("C");
    // A single save writes the same record under the same name into A, B and C.
    std::string shared = save({a, b, c}, "everywhere", "one");
    std::string alone = save({b}, "only in B", "two");

    // B named twice, once with a trailing slash, still lists each file once.
    run_result_t result = run({"--password", PASSWORD, a, b, c, b + "/"});
    ASSERT_EQ(result.code, 0) << result.err;
    // Two records in all, however many directories and spellings hold them.
    EXPECT_EQ(count_of(result.out, "  data:"), 2u) << result.out;
    EXPECT_EQ(count_of(result.out, "  | everywhere\n"), 1u);
    EXPECT_EQ(count_of(result.out, "  | only in B\n"), 1u);
    // The three identical copies share one title, and their files are listed in the order the
    // directories were given.
    EXPECT_NE(result.out.find(shared + "\n"
                                       "  file:     " + a + "/" + shared + "\n"
                                       "  file:     " + b + "/" + shared + "\n"
                                       "  file:     " + c + "/" + shared + "\n"
                                       "  key name: K1\n"),
              std::string::npos)
        << result.out;
    // Four file lines: three for the shared record and one for the record found only in B.
    EXPECT_EQ(count_of(result.out, "  file:     "), 4u) << result.out;
    EXPECT_EQ(count_of(result.out, alone), 2u) << result.out; // title and file line
}

// ---- Failures ----------------------------------------------------------------------------

TEST_F(ResultsToolTest, DamagedFilesNameTheLayerThatFailed)
{
    std::string good_dir = m_root.make_dir("good");
    std::string good_name = save({good_dir}, "fine results");
    const std::string good = read_file(good_dir + "/" + good_name);
    // payload is the Base64 text after the first ';'. The hand-built cases put it behind the
    // header "K12023id_7;", which is what save writes for ident "id;7" and key name K1.
    const std::string payload = good.substr(good.find(';') + 1);
    std::string other_dir = m_root.make_dir("other");
    // Same data and name, but sealed with "Round_3" in a directory of its own, so its bytes differ
    // only by the key.
    const std::string other = read_file(other_dir + "/" + save({other_dir}, "fine results", "id;7", "Ann", "Round_3"));

    struct Case {
        const char* label;
        std::string bytes;
        const char* message;
    };
    // Four Base64 characters decode to three bytes, so dropping the first four characters leaves
    // whole Base64 groups but a decoded length three short of a multiple of 8. Character 8 of the
    // payload is replaced by '!', which is outside the alphabet.
    const Case cases[] = {
        {"foreign file", "just some notes\n", "not a results record (header: no ';' ends the header)"},
        {"edited in a text editor", good + "\n", "damaged record (Base64: its length is not a multiple of 4)"},
        {"foreign byte", "K12023id_7;" + payload.substr(0, 8) + "!" + payload.substr(9),
         "damaged record (Base64: a byte outside the Base64 alphabet)"},
        {"cut by three bytes", "K12023id_7;" + payload.substr(4),
         "damaged record (DES: the decoded length is not a multiple of 8)"},
        {"sealed with another password", other,
         "wrong password or damaged record (envelope: not a valid compressed envelope)"},
    };
    // Each case gets its own directory, named by its label, holding the bad file next to a good
    // copy. This shows that one bad file does not stop the others from being read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string dir = m_root.make_dir(c.label);
        write_file(dir + "/Result_bad.tvr", c.bytes);
        write_file(dir + "/" + good_name, good);

        run_result_t result = run({"--password", PASSWORD, dir});
        // Exit status 2 stands for bad input files. The good record is still printed and the bad
        // one appears only on standard error.
        EXPECT_EQ(result.code, 2);
        EXPECT_EQ(result.err, "tavrel-results: " + dir + "/Result_bad.tvr: " + c.message + "\n");
        EXPECT_EQ(count_of(result.out, "  | fine results\n"), 1u) << result.out;
        EXPECT_EQ(result.out.find("Result_bad"), std::string::npos) << result.out;

        run_result_t json = run({"--json", "--password", PASSWORD, dir});
        EXPECT_EQ(json.code, 2);
        // In JSON form the bad file becomes exactly one object carrying a "layer" key, next to the
        // good record.
        EXPECT_EQ(count_of(json.out, "\"layer\":"), 1u) << json.out;
        EXPECT_EQ(count_of(json.out, "\"data\":\"fine results\""), 1u) << json.out;
    }
}

TEST_F(ResultsToolTest, PasswordsFromEveryPlaceAndWrongOnes)
{
    std::string a = m_root.make_dir("A");
    save({a}, "secret results");
    // Only the first line of a password file counts, and its trailing CR LF is dropped; the second
    // line must be ignored.
    write_file(m_root / "right.pw", std::string(PASSWORD) + "\r\nsecond line ignored\n");
    write_file(m_root / "wrong.pw", "Round_3\n");
    write_file(m_root / "empty.pw", "\n");

    struct Case {
        std::vector<std::string> args;
        std::string env;
        int code;
        const char* message; // on standard error; empty for none
    };
    // The third case shows that --password-file wins over a wrong password in the environment. An
    // empty environment value is treated as no password at all, which gives its own message, while
    // an empty password file is refused outright.
    const Case cases[] = {
        {{"--password", PASSWORD}, "", 0, ""},
        {{std::string("--password=") + PASSWORD}, "", 0, ""},
        {{"--password-file", m_root / "right.pw"}, "TAVREL_RESULTS_PASSWORD=Round_3", 0, ""},
        {{}, std::string("TAVREL_RESULTS_PASSWORD=") + PASSWORD, 0, ""},
        {{"--password-file", m_root / "wrong.pw"}, "", 2, "wrong password or damaged record (envelope: "},
        {{}, "", 2, "damaged record, or one that needs the password (envelope: "},
        {{}, "TAVREL_RESULTS_PASSWORD=", 2, "damaged record, or one that needs the password (envelope: "},
        {{"--password-file", m_root / "empty.pw"}, "", 2, "the password is empty"},
        {{"--password-file", m_root / "missing.pw"}, "", 2, "cannot read the password file: No such file"},
        {{"--password", "!!"}, "", 2, "weak DES key"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(a);
        // With no option arguments, args[0] is the directory itself, so the trace still names the
        // case.
        SCOPED_TRACE(args[0] + " " + c.env);
        run_result_t result = run(args, c.env);
        EXPECT_EQ(result.code, c.code) << result.err;
        if (c.code == 0) {
            EXPECT_EQ(result.err, "");
            EXPECT_NE(result.out.find("  | secret results\n"), std::string::npos) << result.out;
        } else {
            EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
            // A failed run must never print any part of the record's data.
            EXPECT_EQ(result.out.find("secret"), std::string::npos) << result.out;
        }
    }
}

TEST_F(ResultsToolTest, InputAndUsageErrors)
{
    std::string a = m_root.make_dir("A");
    std::string empty = m_root.make_dir("empty");
    // The directory holds a file, but no *.tvr file, so it still counts as empty of results.
    write_file(empty + "/notes.txt", "not a results file");
    std::string name = save({a}, "kept");

    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    // Exit status 1 is for usage errors and stops before any reading. Status 2 is for inputs that
    // cannot be read, and the rest are still read. Status 3 is for an extraction target that
    // exists but is not a directory.
    const Case cases[] = {
        {{"--password", PASSWORD}, 1, "no results file or directory given"},
        {{"--bogus", a}, 1, "unknown option '--bogus'"},
        {{a, "--extract"}, 1, "--extract needs a directory"},
        {{"--force", a}, 1, "--force only applies to --extract"},
        {{"--json", "--csv", a}, 1, "give one of --json and --csv"},
        {{"--password", "x", "--password-file", "f", a}, 1, "not both"},
        {{"--password", PASSWORD, empty, a}, 2,
         "tavrel-results: " + empty + ": no results files (*.tvr) in this directory\n"},
        {{"--password", PASSWORD, m_root / "missing", a}, 2,
         "tavrel-results: " + m_root / "missing" + ": cannot read: No such file or directory\n"},
        {{"--password", PASSWORD, "--extract", a + "/" + name, a}, 3, "exists and is not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        run_result_t result = run(c.args);
        EXPECT_EQ(result.code, c.code);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // Input errors do not keep the good records from being read.
        EXPECT_EQ(result.out.find("  | kept") != std::string::npos, c.code == 2) << result.out;
    }

    // --help succeeds and must mention the environment variable, since that is the only place the
    // variable is documented to the user.
    run_result_t help = run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("TAVREL_RESULTS_PASSWORD"), std::string::npos) << help.out;
}

TEST_F(ResultsToolTest, ExtractNeverOverwritesUnlessForced)
{
    // Two different records under one file name, from two participants' machines.
    std::string a = m_root.make_dir("A");
    std::string b = m_root.make_dir("B");
    std::string name = save({a}, "from A");
    // The default label and ident give both saves the same file name, as two machines would.
    ASSERT_EQ(save({b}, "from B"), name);
    std::string stem = name.substr(0, name.size() - 4);
    std::string out = m_root / "out";

    run_result_t first = run({"--password", PASSWORD, "--extract", out, a, b});
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(read_file(out + "/" + stem + ".data"), "from A");
    // The second record with the same stem is extracted as <stem>~2.data, so both are kept.
    EXPECT_EQ(read_file(out + "/" + stem + "~2.data"), "from B");

    // A hand-edited extraction must survive a later run: the tool refuses with status 3 and leaves
    // the file as it was.
    write_file(out + "/" + stem + ".data", "changed by hand");
    run_result_t again = run({"--password", PASSWORD, "--extract", out, a});
    EXPECT_EQ(again.code, 3);
    EXPECT_NE(again.err.find(stem + ".data: already exists (use --force to replace it)"), std::string::npos)
        << again.err;
    EXPECT_EQ(read_file(out + "/" + stem + ".data"), "changed by hand");

    // --force works even when it is given after --extract and its directory.
    run_result_t forced = run({"--password", PASSWORD, "--extract", out, "--force", a});
    EXPECT_EQ(forced.code, 0) << forced.err;
    EXPECT_EQ(read_file(out + "/" + stem + ".data"), "from A");
}

// A results file whose own name looks like a numbered extraction ("<stem>~2.tvr") must not
// land on the name already given to the second record of "<stem>.tvr" in the same run;
// with --force that would silently replace one participant's data with another's.
TEST_F(ResultsToolTest, ExtractGivesEveryRecordItsOwnFile)
{
    std::string a = m_root.make_dir("A");
    std::string b = m_root.make_dir("B");
    std::string c = m_root.make_dir("C");
    std::string name = save({a}, "from A");
    ASSERT_EQ(save({b}, "from B"), name);
    std::string stem = name.substr(0, name.size() - 4);
    std::string from_c = save({c}, "from C");
    // C's record is renamed to <stem>~2.tvr, the very name the second record of <stem>.tvr would
    // be extracted to.
    ASSERT_EQ(rename((c + "/" + from_c).c_str(), (c + "/" + stem + "~2.tvr").c_str()), 0);
    std::string out = m_root / "out";

    // Both passes extract into the same directory. The second pass, with --force, runs over the
    // files the first pass left behind.
    for (bool force : {false, true}) {
        std::vector<std::string> args = {"--password", PASSWORD, "--extract", out, a, b, c};
        if (force) {
            args.push_back("--force");
        }
        run_result_t result = run(args);
        ASSERT_EQ(result.code, 0) << result.err;
        std::vector<std::string> contents;
        for (const std::string& file : list_names(out)) {
            contents.push_back(read_file(out + "/" + file));
        }
        std::sort(contents.begin(), contents.end());
        // Each record's data is present exactly once, whatever names the tool chose.
        EXPECT_EQ(contents, (std::vector<std::string>{"from A", "from B", "from C"})) << "force " << force;
        if (!force) {
            continue;
        }
        // With --force, the first two records again take <stem>.data and <stem>~2.data, so the
        // renamed record from C must have gone elsewhere.
        EXPECT_EQ(read_file(out + "/" + stem + ".data"), "from A");
        EXPECT_EQ(read_file(out + "/" + stem + "~2.data"), "from B");
    }
}

// ---- Trees of copies ---------------------------------------------------------------------

class ResultsTreeTest : public ResultsToolTest {
protected:
    // Writes a record as the runtime seals it, without the syncs of a real save, and returns
    // its file name.
    std::string put(const std::string& dir, const std::string& data, const std::string& ident, const char* label,
                    const std::string& as_name = "")
    {
        EncryptionKey key;
        key_from_password(&key, PASSWORD);
        Buffer record;
        // Only builds the record bytes; nothing is written and no name is taken at this point.
        EXPECT_TRUE(make_results_record(data.data(), data.size(), ident.data(), ident.size(), &key, "K1", &record));
        std::string name = as_name;
        if (name.empty()) {
            // Uses the name a first save would pick, with no numbering. as_name overrides it so a
            // test can place a record under any name.
            char* base = results_base_name(label, ident.data(), ident.size());
            name = take(results_file_name(base));
            free(base);
        }
        // Creates every missing parent, so a test can put records several levels deep.
        std::filesystem::create_directories(dir);
        write_file(dir + "/" + name, std::string(reinterpret_cast<const char*>(record.data()), record.size()));
        return name;
    }
};

// The tree an organizer collects: desktops, sticks and the share, several copies of each
// record, a participant who saved on two machines (two records under one name), a copy cut
// short, a foreign file, a copy renamed by a file manager, and a link back into the tree.
TEST_F(ResultsTreeTest, RecursiveReadingReportsCopiesConflictsAndDamage)
{
    std::string tree = m_root / "tree";
    // Ann's record is identical in two places. Bob has two different records under one name, and
    // the first of them lies in two places.
    std::string ann = put(tree + "/seats/s1/Desktop", "ann's answers\n", "ann", "Ann");
    put(tree + "/sticks/k1", "ann's answers\n", "ann", "Ann");
    std::string bob = put(tree + "/seats/s2/Desktop", "bob, first machine", "bob", "Bob");
    put(tree + "/share", "bob, second machine", "bob", "Bob");
    put(tree + "/sticks/k1", "bob, first machine", "bob", "Bob");
    std::string whole = read_file(tree + "/sticks/k1/" + ann);
    std::filesystem::create_directories(tree + "/sticks/k2/deep/er");
    // Dropping the last four Base64 characters keeps the length a multiple of 4 but removes three
    // decoded bytes, so DES refuses the copy.
    write_file(tree + "/sticks/k2/deep/er/" + ann, whole.substr(0, whole.size() - 4));
    // Has the .tvr suffix but no header, so it counts as damaged. readme.txt is skipped because it
    // lacks the suffix.
    write_file(tree + "/share/notes.tvr", "lunch at noon\n");
    write_file(tree + "/share/readme.txt", "not a results file");
    // A byte-identical copy under another name is listed on its own, with "same as" pointing at
    // the first copy and no data.
    std::string ann_copy = ann.substr(0, ann.size() - 4) + " (copy).tvr";
    write_file(tree + "/seats/s1/Desktop/" + ann_copy, whole);
    // The link points back at share. The expected output lists share's files only once.
    ASSERT_EQ(symlink((tree + "/share").c_str(), (tree + "/sticks/share-link").c_str()), 0);

    run_result_t result = run({"--recursive", "--password", PASSWORD, tree});
    // Copies 6: Ann 2, the renamed copy 1, Bob's first record 2 and his second 1. Damaged 2: the
    // cut copy and notes.tvr. Conflicts 1: Bob's name.
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.out, ann + "\n"
                          "  file:     " + tree + "/seats/s1/Desktop/" + ann + "\n"
                          "  file:     " + tree + "/sticks/k1/" + ann + "\n"
                          "  key name: K1\n"
                          "  year:     2023\n"
                          "  ident:    ann\n"
                          "  data:     14 bytes\n"
                          "  | ann's answers\n"
                          "\n" +
                          ann_copy + "\n"
                          "  file:     " + tree + "/seats/s1/Desktop/" + ann_copy + "\n"
                          "  same as:  " + tree + "/seats/s1/Desktop/" + ann + "\n"
                          "\n" +
                          bob + "\n"
                          "  conflict: record 1 of 2 with this name\n"
                          "  file:     " + tree + "/seats/s2/Desktop/" + bob + "\n"
                          "  file:     " + tree + "/sticks/k1/" + bob + "\n"
                          "  key name: K1\n"
                          "  year:     2023\n"
                          "  ident:    bob\n"
                          "  data:     18 bytes\n"
                          "  | bob, first machine\n"
                          "\n" +
                          bob + "\n"
                          "  conflict: record 2 of 2 with this name\n"
                          "  file:     " + tree + "/share/" + bob + "\n"
                          "  key name: K1\n"
                          "  year:     2023\n"
                          "  ident:    bob\n"
                          "  data:     19 bytes\n"
                          "  | bob, second machine\n"
                          "\n"
                          "summary: records 3, copies 6, damaged 2, conflicts 1\n");
    EXPECT_EQ(result.err, "tavrel-results: " + tree + "/sticks/k2/deep/er/" + ann +
                              ": damaged record (DES: the decoded length is not a multiple of 8)\n"
                              "tavrel-results: " + bob + ": warning: conflict: 2 different records under this name: " +
                              tree + "/seats/s2/Desktop/" + bob + " (identical copies: " + tree + "/sticks/k1/" + bob +
                              "); " + tree + "/share/" + bob + "\n"
                              "tavrel-results: " + tree + "/share/notes.tvr: not a results record (header: no ';' ends "
                              "the header)\n");

    // Without --recursive only the directory itself counts, and it holds no results files.
    run_result_t flat = run({"--password", PASSWORD, tree});
    EXPECT_EQ(flat.code, 2);
    EXPECT_EQ(flat.err, "tavrel-results: " + tree + ": no results files (*.tvr) in this directory\n");
    EXPECT_EQ(flat.out, "summary: records 0, copies 0, damaged 0, conflicts 0\n");
    // -r is the short form of --recursive, and the message then speaks of a directory tree.
    run_result_t empty = run({"-r", m_root.make_dir("empty")});
    EXPECT_NE(empty.err.find(": no results files (*.tvr) in this directory tree\n"), std::string::npos) << empty.err;
}

// Hundreds of names read by several threads still come out once each, in the order of their
// names; the copies of each are found together wherever they lie.
TEST_F(ResultsTreeTest, ManyNamesComeOutInOrderOnceEach)
{
    std::string tree = m_root / "tree";
    std::vector<std::string> names;
    // Labels are created from P299 down to P000 and spread over seven directories. Output in name
    // order therefore cannot come from creation order or from directory order.
    for (int i = 299; i >= 0; i--) {
        char label[16];
        snprintf(label, sizeof label, "P%03d", i);
        std::string data = "answers of " + std::string(label);
        names.push_back(put(tree + "/a/" + std::to_string(i % 7), data, label, label));
        // A second copy of every record sits in b, so each title should list two files.
        put(tree + "/b", data, label, label);
    }
    // The expected titles are the file names sorted.
    std::sort(names.begin(), names.end());

    run_result_t result = run({"--recursive", "--password", PASSWORD, tree});
    ASSERT_EQ(result.code, 0) << result.err;
    std::vector<std::string> titles;
    for (const std::string& line : lines_of(result.out)) {
        // A title is any line that is not empty, not indented and not the summary.
        if (!line.empty() && line[0] != ' ' && line.compare(0, 8, "summary:") != 0) {
            titles.push_back(line);
        }
    }
    EXPECT_EQ(titles, names);
    // 600 file lines: two copies of each of the 300 records.
    EXPECT_EQ(count_of(result.out, "  file:     "), 600u);
    EXPECT_EQ(lines_of(result.out).back(), "summary: records 300, copies 600, damaged 0, conflicts 0");

    // A directory inside a tree named as well is read once, with the tree.
    run_result_t again = run({"--recursive", "--password", PASSWORD, tree, tree + "/a"});
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out, result.out);
}

TEST_F(ResultsTreeTest, CsvHasOneRowPerRecordWithTheLabelFromTheFileName)
{
    std::string dir = m_root / "share";
    // The label holds a comma and quotes, and the data holds a quote, a comma and a newline, so
    // CSV quoting is tested on both.
    std::string tricky = put(dir, "says \"hi\", then\na new line", "t1", "Tricky, \"quoted\"");
    std::string binary = put(dir, all_bytes(), "bin", "Bin");
    // Same label and ident, stored under the first numbered name, as a second save on one machine
    // would be.
    std::string again = put(dir, "second save", "t1", "Tricky, \"quoted\"", tricky.substr(0, tricky.size() - 4) + "-1.tvr");
    // Another directory, the same name and different data, so this name now has two records.
    std::string conflict = put(m_root / "other", "another machine", "t1", "Tricky, \"quoted\"");
    // renamed.tvr is byte for byte the conflicting record, only under another name.
    write_file(dir + "/renamed.tvr", read_file(m_root / "other/" + conflict));
    ASSERT_EQ(conflict, tricky);

    run_result_t result = run({"--csv", "-r", "--password", PASSWORD, dir, m_root / "other"});
    ASSERT_EQ(result.code, 0) << result.err;
    // The label as the file name holds it: the quotes became '_' when the record was saved.
    const std::string label = "\"Tricky, _quoted_\"";
    // Each quote inside a field is doubled, and the newline stays inside the quoted field. Binary
    // data goes in as Base64, with data_encoding base64. versions is 2 for both records of the
    // conflicting name and 1 otherwise; the tricky data is 26 bytes.
    EXPECT_EQ(result.out,
              "file,key_name,year,ident,label,size,data,data_encoding,versions\n"
              "\"" + dir + "/" + binary + "\",\"K1\",\"2023\",\"bin\",\"Bin\",256,\"" + to_base64(all_bytes()) +
                  "\",base64,1\n"
              "\"" + dir + "/" + tricky + "\",\"K1\",\"2023\",\"t1\"," + label +
                  ",26,\"says \"\"hi\"\", then\na new line\",text,2\n"
              "\"" + m_root / "other/" + tricky + "\",\"K1\",\"2023\",\"t1\"," + label +
                  ",15,\"another machine\",text,2\n"
              "\"" + dir + "/" + again + "\",\"K1\",\"2023\",\"t1\"," + label + ",11,\"second save\",text,1\n");
    // The renamed copy is the conflicting record again: no row of its own. The summary goes to
    // standard error, so standard output stays one CSV table.
    EXPECT_EQ(result.err, "tavrel-results: " + tricky + ": warning: conflict: 2 different records under this name: " +
                              dir + "/" + tricky + "; " + m_root / "other/" + tricky +
                              "\n"
                              "tavrel-results: summary: records 4, copies 5, damaged 0, conflicts 1\n");
}

TEST_F(ResultsTreeTest, JsonMarksConflictsAndRenamedCopies)
{
    std::string dir = m_root / "share";
    std::string name = put(dir, "one", "x", "X");
    put(m_root / "other", "two", "x", "X");
    // An identical copy under a name a save would not make.
    write_file(dir + "/copy of it.tvr", read_file(dir + "/" + name));

    run_result_t result = run({"--json", "--password", PASSWORD, dir, m_root / "other"});
    ASSERT_EQ(result.code, 0) << result.err;
    ASSERT_EQ(lines_of(result.out).size(), 3u) << result.out;
    std::vector<json_t*> objects = json_lines(result.out);
    ASSERT_TRUE(objects[0] && objects[1] && objects[2]);
    EXPECT_EQ(json_field(objects[0], "data"), "one");
    // versions is 2 on both records that share the name.
    EXPECT_EQ(json_integer_value(json_object_get(objects[0], "versions")), 2);
    EXPECT_EQ(json_field(objects[1], "data"), "two");
    EXPECT_EQ(json_integer_value(json_object_get(objects[1], "versions")), 2);
    EXPECT_EQ(json_field(objects[2], "name"), "copy of it.tvr");
    // The renamed copy points at the original through same_as and carries no data of its own.
    EXPECT_EQ(json_field(objects[2], "same_as"), dir + "/" + name);
    EXPECT_EQ(json_object_get(objects[2], "data"), nullptr);
    for (json_t* object : objects) {
        json_decref(object);
    }
    // Records 2 and copies 3: the two differing records plus the renamed copy.
    EXPECT_NE(result.err.find("tavrel-results: summary: records 2, copies 3, damaged 0, conflicts 1\n"),
              std::string::npos)
        << result.err;
}

} // namespace
