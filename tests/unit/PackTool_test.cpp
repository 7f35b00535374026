// tavrel-pack, driven through its command line the way task authors and organizers use it;
// archives are checked and crafted with the runtime's own Buffer, Password and VFS code.
#include "platform/Buffer.h"
#include "platform/Password.h"
#include "platform/VFS.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Full path of the tool under test, built at compile time by joining the TAVREL_TOOLS_DIR macro
// and the file name as adjacent string literals.
const char* const TOOL = TAVREL_TOOLS_DIR "/tavrel-pack";

using files_t = std::vector<std::pair<std::string, std::string>>;

// Outcome of one run of the tool: the exit status (-1 when the process did not exit normally, for
// example when killed by a signal), and everything it wrote to standard output and to standard
// error.
struct run_result_t {
    int code;
    std::string out;
    std::string err;
};

// Makes any argument one shell word for system(), which hands the command to sh. The text is
// wrapped in single quotes, and each embedded quote becomes '\'' (close, escaped quote, reopen).
// For example, it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Returns the whole file as raw bytes. A missing or unreadable file gives an empty string rather
// than an error, so callers that must tell those apart check for emptiness or existence
// separately.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Entry names other than "." and "..", in whatever order readdir yields them; callers sort before
// comparing. A directory that cannot be opened gives an empty list.
std::vector<std::string> list_dir(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) {
        return names;
    }
    while (struct dirent* entry = readdir(d)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            names.push_back(entry->d_name);
        }
    }
    closedir(d);
    return names;
}

// Recursive delete, like rm -r. lstat is used so that a link is removed itself and never followed
// into its target; a path that does not exist is a no-op.
void remove_tree(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        for (const std::string& name : list_dir(path)) {
            remove_tree(path + "/" + name);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// Everything under `dir` without following links or opening special files: directories as
// "name/", files with their bytes (large ones by size only), links with their target.
void snapshot_into(const std::string& dir, const std::string& prefix, std::map<std::string, std::string>* out)
{
    for (const std::string& name : list_dir(dir)) {
        std::string path = dir + "/" + name;
        struct stat st;
        lstat(path.c_str(), &st);
        // Directories get an entry of their own, with a trailing slash and an empty value, so an
        // empty directory still shows up in a comparison.
        if (S_ISDIR(st.st_mode)) {
            (*out)[prefix + name + "/"] = "";
            snapshot_into(path, prefix + name + "/", out);
        } else if (S_ISREG(st.st_mode)) {
            (*out)[prefix + name] = st.st_size > (1 << 20) ? "size " + std::to_string(st.st_size) : read_file(path);
        } else if (S_ISLNK(st.st_mode)) {
            // One byte is kept spare because readlink does not terminate the target; the returned
            // length, not a terminator, bounds the string.
            char target[4096] = {};
            ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
            (*out)[prefix + name] = "-> " + std::string(target, length > 0 ? static_cast<size_t>(length) : 0);
        } else {
            (*out)[prefix + name] = "special";
        }
    }
}

// The result is a std::map, so it is sorted by relative path, and two trees compare equal however
// their entries were created. Files above 1 MiB (1 << 20 = 1048576 bytes) are compared by size
// only, so sparse 100 MB files are never read.
std::map<std::string, std::string> snapshot(const std::string& dir)
{
    std::map<std::string, std::string> out;
    snapshot_into(dir, "", &out);
    return out;
}

// All 256 byte values in ascending order, 0 through 255, so a round trip proves that NUL and high
// bytes in file contents survive.
std::string all_bytes()
{
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes += static_cast<char>(i);
    }
    return bytes;
}

// Reads an archive file the way the runtime does; a null password means a base archive.
bool load_archive(const std::string& path, const char* password, VFS* vfs)
{
    Buffer buffer;
    if (!buffer.read_from_file(path.c_str())) {
        return false;
    }
    // The layers come off in the reverse of the order write_archive puts them on: decrypt first,
    // then uncompress, then parse the file table.
    if (password) {
        EncryptionKey key;
        key_from_password(&key, password);
        if (!buffer.decrypt(key)) {
            return false;
        }
    }
    // Short-circuits, so a buffer that fails to uncompress never reaches the VFS parser.
    return buffer.uncompress() && vfs->load_from_buffer(buffer);
}

// Keeps the VFS index order, so comparing the result with a files_t checks the order of the
// entries as well as their names and contents.
files_t archive_files(const VFS& vfs)
{
    files_t files;
    for (size_t i = 0; i < vfs.file_count(); ++i) {
        VFS::FileView view = vfs.get_file_view(i);
        files.emplace_back(view.name, std::string(view.data, view.size));
    }
    return files;
}

// Builds an archive with exactly these names, including ones the tool would never write.
void write_archive(const std::string& path, const files_t& files, const char* password = nullptr)
{
    VFS vfs(nullptr);
    for (const auto& file : files) {
        // An ASSERT in a void helper returns only from this helper. The calling test goes on, but
        // it is already marked as failed.
        ASSERT_TRUE(vfs.append_file(file.first.c_str(), file.second.data(), file.second.size()));
    }
    Buffer buffer;
    vfs.save_to_buffer(buffer);
    // The compressed bytes are what gets encrypted. A chained archive is therefore the compressed
    // archive inside an encrypted envelope.
    ASSERT_TRUE(buffer.compress());
    if (password) {
        EncryptionKey key;
        key_from_password(&key, password);
        ASSERT_TRUE(buffer.encrypt(key));
    }
    ASSERT_TRUE(buffer.write_to_file(path.c_str()));
}

// Fixture for all tests of the tool. Each test gets a fresh private directory m_root under the
// gtest temporary directory, and every path the tests touch is built with path(). TearDown deletes
// the whole directory, so no case sees another's files.
class PackToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A password inherited from the caller's environment would change what the tool does.
        // Cases that want one pass it explicitly through the env prefix of run().
        unsetenv("TAVREL_PACK_PASSWORD");
        // mkdtemp overwrites the XXXXXX in place, so it needs the string's own writable buffer.
        std::string pattern = ::testing::TempDir() + "packtool-XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        m_root = pattern;
    }

    void TearDown() override { remove_tree(m_root); }

public:
    // Public for the setup functions of table-driven cases.
    std::string path(const std::string& relative) const { return m_root + "/" + relative; }

    // Works like mkdir -p: every prefix that ends before a slash is made first, then the full
    // path. For example, "a/b/c" makes a, a/b and a/b/c. Errors are ignored, so directories that
    // already exist are fine.
    void make_dirs(const std::string& relative)
    {
        for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
            mkdir(path(relative.substr(0, slash)).c_str(), 0777);
        }
        mkdir(path(relative).c_str(), 0777);
    }

    // Parent directories are created first, so a test can write "c/src/d/a.txt" into an empty
    // root.
    void write(const std::string& relative, const std::string& bytes)
    {
        size_t slash = relative.rfind('/');
        if (slash != std::string::npos) {
            make_dirs(relative.substr(0, slash));
        }
        std::ofstream out(path(relative), std::ios::binary);
        out << bytes;
        ASSERT_TRUE(out.good()) << relative;
    }

    // Files are created in the order given. Tests pass reversed lists to make creation order
    // differ from name order.
    void write_tree(const std::string& dir, const files_t& files)
    {
        for (const auto& file : files) {
            write(dir + "/" + file.first, file.second);
        }
    }

    // A file of `size` zero bytes that takes no disk space.
    void write_sparse(const std::string& relative, off_t size)
    {
        // truncate extends the empty file with a hole, which reads as zeros but uses no blocks.
        // This makes files past the archive size limit cheap to create.
        write(relative, "");
        ASSERT_EQ(truncate(path(relative).c_str(), size), 0);
    }

    // The env text is put in front of the command unquoted, so it can be a variable assignment
    // such as "TAVREL_PACK_PASSWORD=x" or a whole statement such as "umask 022;". Standard input
    // comes from /dev/null. Output goes to two capture files that are read back and then unlinked,
    // so they never appear in a listing of m_root.
    run_result_t run(const std::vector<std::string>& args, const std::string& env = "")
    {
        std::string out_path = path(".stdout");
        std::string err_path = path(".stderr");
        std::string command = env + " " + shell_quote(TOOL);
        for (const std::string& arg : args) {
            command += " " + shell_quote(arg);
        }
        command += " </dev/null >" + shell_quote(out_path) + " 2>" + shell_quote(err_path);
        int status = system(command.c_str());
        // A process killed by a signal has no exit status, so it is reported as -1, which no test
        // expects.
        run_result_t result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out_path), read_file(err_path)};
        unlink(out_path.c_str());
        unlink(err_path.c_str());
        return result;
    }

    std::string m_root;
};

// Builds the exact text `list` is expected to print. Each file gets its size right-aligned in 12
// columns, two spaces and its name, followed by a total line. For example, {"a","1"},{"b","22"}
// gives lines for 1 and 2 bytes and "           3  total in 2 files". Names are copied raw, so
// this only fits names the tool does not escape.
std::string listing(const files_t& files)
{
    std::string text;
    size_t total = 0;
    char line[512];
    for (const auto& file : files) {
        snprintf(line, sizeof line, "%12zu  %s\n", file.second.size(), file.first.c_str());
        text += line;
        total += file.second.size();
    }
    snprintf(line, sizeof line, "%12zu  total in %zu %s\n", total, files.size(), files.size() == 1 ? "file" : "files");
    return text + line;
}

// ---- Round trips -------------------------------------------------------------------------

// The expected archive order is byte order of the whole relative name: dot before capitals
// before lower case, "a b" before "a/...", multi-byte UTF-8 last.
const files_t ODD_TREE = {
    {".hidden", "h"},
    {"B", "upper case"},
    {"a b", "space"},
    {"a/b/c/deep.bin", all_bytes()},
    {"empty", ""},
    {"plain.txt", "hello"},
    {"with space.lua", "print(1)\n"},
    {"zeros", std::string(1000, '\0')},
    {"\xc3\xbcn\xc3\xaf/\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.txt", "utf-8"},
};

TEST_F(PackToolTest, PackListExtractRoundTripOfOddNames)
{
    // Written in reverse so that creation order cannot pass for sorted order.
    write_tree("src", files_t(ODD_TREE.rbegin(), ODD_TREE.rend()));
    // An empty directory holds no file, and the archive stores only files. It is therefore
    // expected to vanish, which is why it is erased from the expected snapshot below.
    make_dirs("src/nothing/inside");

    run_result_t packed = run({"pack", path("src"), path("data.bin")});
    ASSERT_EQ(packed.code, 0) << packed.err;
    // A clean pack prints nothing at all on standard error, not even warnings.
    EXPECT_EQ(packed.err, "");

    VFS vfs(nullptr);
    ASSERT_TRUE(load_archive(path("data.bin"), nullptr, &vfs));
    // Equality with ODD_TREE, in its sorted order, proves the tool sorts by name rather than
    // keeping directory order.
    EXPECT_EQ(archive_files(vfs), ODD_TREE);

    run_result_t listed = run({"list", path("data.bin")});
    ASSERT_EQ(listed.code, 0) << listed.err;
    EXPECT_EQ(listed.out, listing(ODD_TREE));

    // "out" does not exist yet; extraction must create the missing parents of the target.
    run_result_t extracted = run({"extract", path("data.bin"), path("out/new")});
    ASSERT_EQ(extracted.code, 0) << extracted.err;
    // The directories a/, a/b/ and a/b/c/ stay in the expected snapshot: they hold files and are
    // recreated. Only the empty ones are dropped.
    std::map<std::string, std::string> expected = snapshot(path("src"));
    expected.erase("nothing/");
    expected.erase("nothing/inside/");
    EXPECT_EQ(snapshot(path("out/new")), expected);
}

// The same files, created in opposite orders, must give byte-identical archives, both plain and
// encrypted.
TEST_F(PackToolTest, SameTreeGivesSameBytes)
{
    const files_t forward = {{"a", "1"}, {"d/b", "22"}, {"d/c", "333"}, {"e", ""}};
    write_tree("one", forward);
    write_tree("two", files_t(forward.rbegin(), forward.rend()));

    for (const char* env : {"", "TAVREL_PACK_PASSWORD=Secret_42"}) {
        SCOPED_TRACE(env);
        // The outputs of the previous pass are removed first, because pack refuses an existing
        // output without --force.
        remove_tree(path("one.bin"));
        remove_tree(path("two.bin"));
        ASSERT_EQ(run({"pack", path("one"), path("one.bin")}, env).code, 0);
        ASSERT_EQ(run({"pack", path("two"), path("two.bin")}, env).code, 0);
        std::string one = read_file(path("one.bin"));
        // Guards against both files being empty, which would also compare equal.
        EXPECT_FALSE(one.empty());
        EXPECT_EQ(one, read_file(path("two.bin")));
    }
}

// A link to a file is stored under the link's name with the target's bytes. A link to a directory
// outside the tree contributes that directory's files under the link's name.
TEST_F(PackToolTest, SymbolicLinksAreFollowed)
{
    write_tree("src", {{"real.txt", "real"}});
    write_tree("shared", {{"lib.lua", "return 1"}});
    ASSERT_EQ(symlink("real.txt", path("src/alias.txt").c_str()), 0);
    ASSERT_EQ(symlink("../shared", path("src/shared").c_str()), 0);

    ASSERT_EQ(run({"pack", path("src"), path("data.bin")}).code, 0);
    VFS vfs(nullptr);
    ASSERT_TRUE(load_archive(path("data.bin"), nullptr, &vfs));
    EXPECT_EQ(archive_files(vfs), (files_t{{"alias.txt", "real"}, {"real.txt", "real"}, {"shared/lib.lua", "return 1"}}));
}

// ---- Chained archives and passwords ------------------------------------------------------

TEST_F(PackToolTest, ChainedArchiveRoundTripWithEachPasswordSource)
{
    // The picture file holds all byte values, checking that binary data survives encryption and
    // extraction.
    const files_t files = {{"main.lua", "setup()"}, {"pic/x.png", all_bytes()}};
    write_tree("src", files);
    // Only the first line of a password file counts. The variants check that a trailing LF, a
    // CRLF, or no line end at all yield the same password.
    write("pw-lf", "Secret_42\nsecond line is ignored\n");
    write("pw-crlf", "Secret_42\r\n");
    write("pw-bare", "Secret_42");
    // Each case names one way to supply the same password; the last checks that a password file
    // takes precedence over the environment variable.
    struct {
        const char* name;
        std::vector<std::string> options;
        std::string env;
    } const cases[] = {
        {"option", {"--password", "Secret_42"}, ""},
        {"option with =", {"--password=Secret_42"}, ""},
        {"file", {"--password-file", path("pw-lf")}, ""},
        {"file with CRLF", {"--password-file", path("pw-crlf")}, ""},
        {"file without line end", {"--password-file", path("pw-bare")}, ""},
        {"environment", {}, "TAVREL_PACK_PASSWORD=Secret_42"},
        {"file wins over environment", {"--password-file", path("pw-bare")}, "TAVREL_PACK_PASSWORD=other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The output archive and the extraction target are cleared, because both would block the
        // next case.
        remove_tree(path("chained.bin"));
        remove_tree(path("out"));
        std::vector<std::string> args = {"pack", path("src"), path("chained.bin")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        run_result_t packed = run(args, c.env);
        ASSERT_EQ(packed.code, 0) << packed.err;

        VFS vfs(nullptr);
        // The runtime's own key derivation must open what the tool wrote, so both sides derive the
        // key from the password the same way.
        ASSERT_TRUE(load_archive(path("chained.bin"), "Secret_42", &vfs));
        EXPECT_EQ(archive_files(vfs), files);
        // The extract step takes its password from the environment, whatever source the pack step
        // used.
        run_result_t extracted = run({"extract", path("chained.bin"), path("out")}, "TAVREL_PACK_PASSWORD=Secret_42");
        ASSERT_EQ(extracted.code, 0) << extracted.err;
        EXPECT_EQ(read_file(path("out/pic/x.png")), all_bytes());
    }
}

TEST_F(PackToolTest, WrongOrMissingPasswordNamesTheEnvelope)
{
    write_tree("src", {{"main.lua", "setup()"}});
    // One chained (encrypted) archive and one base archive serve all three cases below.
    ASSERT_EQ(run({"pack", path("src"), path("chained.bin"), "--password", "Secret_42"}).code, 0);
    ASSERT_EQ(run({"pack", path("src"), path("base.bin")}).code, 0);
    struct {
        const char* archive;
        const char* password; // null: none given
        const char* message;
    } const cases[] = {
        {"chained.bin", "Wrong_42", "wrong password, or not a chained archive"},
        {"chained.bin", nullptr, "not a valid envelope (a chained archive needs its password)"},
        {"base.bin", "Secret_42", "not a chained archive"},
    };
    for (const auto& c : cases) {
        for (const char* command : {"list", "extract"}) {
            SCOPED_TRACE(std::string(c.archive) + " " + command);
            std::vector<std::string> args = {command, path(c.archive)};
            if (strcmp(command, "extract") == 0) {
                args.push_back(path("out"));
            }
            if (c.password) {
                args.insert(args.end(), {"--password", c.password});
            }
            run_result_t result = run(args);
            // Exit status 2 marks a problem with an input, as opposed to 1 for usage and 3 for
            // output.
            EXPECT_EQ(result.code, 2);
            EXPECT_EQ(result.out, "");
            // The message follows the archive's path and ": ", so the user can see which file
            // failed.
            EXPECT_NE(result.err.find(path(c.archive) + ": " + c.message), std::string::npos) << result.err;
            // A failed extract must not even create the target directory.
            EXPECT_FALSE(exists(path("out")));
        }
    }
}

TEST_F(PackToolTest, PasswordsThatCannotEncryptAreRefused)
{
    write_tree("src", {{"main.lua", "setup()"}});
    // The file holds only a line end, which is stripped, leaving an empty password.
    write("empty-pw", "\n");
    struct {
        const char* name;
        std::vector<std::string> options;
        const char* message;
    } const cases[] = {
        {"empty option", {"--password="}, "--password: the password is empty"},
        {"empty file", {"--password-file", path("empty-pw")}, "empty-pw: the password is empty"},
        // Bytes outside the key table count as zero: the all-zero key again.
        {"only unlisted bytes", {"--password", "\x01\x02\x03"}, "--password: the password makes a weak DES key"},
        {"missing file", {"--password-file", path("no-such-pw")}, "no-such-pw: cannot read the password file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"pack", path("src"), path("out.bin")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        run_result_t result = run(args);
        EXPECT_EQ(result.code, 2);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // A refused password must not leave an output file.
        EXPECT_FALSE(exists(path("out.bin")));
    }
}

TEST_F(PackToolTest, PasswordCharactersThatDoNotCountAreWarnedAbout)
{
    write_tree("src", {{"main.lua", "setup()"}});
    const std::string prefix = "tavrel-pack: --password: warning: ";
    const std::string foreign = prefix + "password characters ";
    // "Abcdefghijk" has 11 characters, so it triggers only this line. "Abcdefghijklmn" has 14
    // characters, so the "from number 12 on" line is added as well.
    const std::string part = prefix + "only 3 of the 6 bits of password character 11 count\n";
    const std::string rest = prefix + "password characters from number 12 on do not count\n";
    // In "Round 2!", positions are 1-based: the space is character 6 and the '!' is character 8,
    // and these are the positions reported.
    const std::string as_if_absent = " are not letters A-Z or a-z, digits or '_': each counts as if absent\n";
    struct {
        const char* password;
        std::string warnings;
    } const cases[] = {
        {"Round_2", ""},
        {"Abcdefghij", ""},
        {"Abcdefghijk", part},
        {"Abcdefghijklmn", part + rest},
        {"Round 2!", foreign + "6, 8" + as_if_absent},
        // Past the 11th nothing counts, so nothing there is reported as foreign.
        {"Abcdefghij\xc3\xa9!", part + rest + foreign + "11" + as_if_absent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        // --force is needed because out.bin remains from the previous case. Warnings still end
        // with exit status 0.
        run_result_t result = run({"pack", "--force", path("src"), path("out.bin"), "--password", c.password});
        EXPECT_EQ(result.code, 0) << result.err;
        // The comparison is exact: on standard error, nothing but the expected warnings, in this
        // order.
        EXPECT_EQ(result.err, c.warnings);
    }
}

// ---- Packing errors ----------------------------------------------------------------------

TEST_F(PackToolTest, PackErrorsLeaveNoOutputBehind)
{
    // Each case runs in a fresh directory "c". The tree and output are given relative to it, and
    // the expected message starts right after c's path.
    struct {
        const char* name;
        std::function<void(PackToolTest*)> setup; // in the case's own directory
        const char* tree;
        const char* output;
        bool force;
        int code;
        const char* message; // after the case directory's path
    } const cases[] = {
        {"missing directory", [](PackToolTest*) {}, "missing", "out.bin", false, 2, "/missing: cannot read the directory"},
        {"directory is a file", [](PackToolTest* t) { t->write("c/src", "x"); }, "src", "out.bin", false, 2,
         "/src: not a directory"},
        {"pipe inside", [](PackToolTest* t) {
             t->write("c/src/a.txt", "a");
             // A named pipe. The snapshot records it as "special" without opening it, so the
             // comparison cannot block on it.
             mkfifo(t->path("c/src/pipe").c_str(), 0666);
         },
         "src", "out.bin", false, 2, "/src/pipe: not a regular file"},
        {"broken link", [](PackToolTest* t) {
             t->write("c/src/a.txt", "a");
             // The link points to a name that does not exist in src.
             symlink("gone.txt", t->path("c/src/dangling").c_str());
         },
         "src", "out.bin", false, 2, "/src/dangling: broken symbolic link"},
        {"link loop", [](PackToolTest* t) {
             t->write("c/src/d/a.txt", "a");
             // "up" leads back to src, so following links would descend d/up/d/up/... without end.
             symlink("..", t->path("c/src/d/up").c_str());
         },
         "src", "out.bin", false, 2, "/src/d/up: symbolic link loop"},
        {"one file over the limit", [](PackToolTest* t) { t->write_sparse("c/src/big", Buffer::MAX_UNCOMPRESSED_SIZE + 1); },
         "src", "out.bin", false, 2, "/src/big: 104857601 bytes is more than an archive may hold"},
        // 8 bytes of counts plus 8 + 1 of directory entry push the archive one byte over.
        {"archive over the limit", [](PackToolTest* t) { t->write_sparse("c/src/f", Buffer::MAX_UNCOMPRESSED_SIZE - 16); },
         "src", "out.bin", false, 2, "/src: the archive would be 104857601 bytes, more than the runtime unpacks"},
        {"output directory missing", [](PackToolTest* t) { t->write("c/src/a.txt", "a"); }, "src", "no/out.bin", false, 3,
         "/no/out.bin: cannot create a temporary file"},
        {"output exists", [](PackToolTest* t) {
             t->write("c/src/a.txt", "a");
             t->write("c/out.bin", "old");
         },
         "src", "out.bin", false, 3, "/out.bin: already exists (use --force to replace it)"},
        {"output is a directory", [](PackToolTest* t) {
             t->write("c/src/a.txt", "a");
             t->make_dirs("c/out.bin");
         },
         "src", "out.bin", false, 3, "/out.bin: is a directory"},
        {"output inside the tree", [](PackToolTest* t) {
             t->write("c/src/a.txt", "a");
             t->write("c/src/out.bin", "old");
         },
         "src", "src/out.bin", true, 2, "/src/out.bin: is the output file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh "c" for each case, so earlier setups cannot leak into later ones.
        remove_tree(path("c"));
        make_dirs("c");
        c.setup(this);
        // The before/after snapshot comparison catches any file created, replaced or left behind,
        // temporary ones included.
        std::map<std::string, std::string> before = snapshot(path("c"));
        std::vector<std::string> args = {"pack", path("c/") + c.tree, path("c/") + c.output};
        if (c.force) {
            args.push_back("--force");
        }
        run_result_t result = run(args);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.out, "");
        // Position 0: the message opens standard error, prefixed by the program name.
        EXPECT_EQ(result.err.find("tavrel-pack: " + path("c") + c.message), 0u) << result.err;
        // Exactly one line on standard error: one message, with no extra noise.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(snapshot(path("c")), before);
    }
}

TEST_F(PackToolTest, ExistingOutputIsReplacedOnlyWithForce)
{
    write_tree("src", {{"a.txt", "new"}});
    write("data.bin", "old");
    // Without --force, an existing output is an output error (3), and its contents stay "old".
    EXPECT_EQ(run({"pack", path("src"), path("data.bin")}).code, 3);
    EXPECT_EQ(read_file(path("data.bin")), "old");

    ASSERT_EQ(run({"pack", "--force", path("src"), path("data.bin")}).code, 0);
    VFS vfs(nullptr);
    ASSERT_TRUE(load_archive(path("data.bin"), nullptr, &vfs));
    EXPECT_EQ(archive_files(vfs), (files_t{{"a.txt", "new"}}));
    // Only src and data.bin should be in m_root. run() has already removed its capture files, so
    // any extra entry is the tool's temporary file.
    EXPECT_EQ(list_dir(m_root).size(), 2u) << "a temporary file was left behind";

    write_archive(path("new.bin"), {{"a.txt", "new"}, {"b.txt", "bee"}});
    write_tree("target", {{"a.txt", "old"}, {"keep.txt", "keep"}});
    // a.txt is checked before anything is written: the snapshot below shows that b.txt was not
    // created either.
    run_result_t refused = run({"extract", path("new.bin"), path("target")});
    EXPECT_EQ(refused.code, 3);
    EXPECT_NE(refused.err.find(path("target/a.txt") + ": already exists"), std::string::npos) << refused.err;
    EXPECT_EQ(snapshot(path("target")), (std::map<std::string, std::string>{{"a.txt", "old"}, {"keep.txt", "keep"}}));

    // --force replaces a.txt, adds b.txt and leaves keep.txt, which the archive does not name,
    // untouched.
    ASSERT_EQ(run({"extract", path("new.bin"), path("target"), "--force"}).code, 0);
    EXPECT_EQ(snapshot(path("target")),
              (std::map<std::string, std::string>{{"a.txt", "new"}, {"b.txt", "bee"}, {"keep.txt", "keep"}}));
}

// Archives and extracted files are readable by others, like files other programs make: their
// mode follows the file-creation mask, not the private mode of the temporary file written
// first.
TEST_F(PackToolTest, WrittenFilesFollowTheCreationMask)
{
    write_tree("src", {{"a.txt", "a"}});
    const struct {
        const char* umask;
        mode_t mode;
    } cases[] = {{"022", 0644}, {"002", 0664}, {"077", 0600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.umask);
        remove_tree(path("data.bin"));
        remove_tree(path("out"));
        // "umask 022;" runs in the same shell right before the tool, so the tool inherits that
        // mask.
        std::string env = std::string("umask ") + c.umask + ";";
        ASSERT_EQ(run({"pack", path("src"), path("data.bin")}, env).code, 0);
        ASSERT_EQ(run({"extract", path("data.bin"), path("out")}, env).code, 0);
        for (const char* file : {"data.bin", "out/a.txt"}) {
            struct stat st;
            ASSERT_EQ(stat(path(file).c_str(), &st), 0) << file;
            // & 07777 drops the file-type bits and keeps the permission bits, plus setuid, setgid
            // and sticky.
            EXPECT_EQ(st.st_mode & 07777, c.mode) << file;
        }
    }
}

// ---- Reading damaged and hostile archives ------------------------------------------------

TEST_F(PackToolTest, CorruptArchivesAreRefusedNamingTheLayer)
{
    write_archive(path("good.bin"), {{"a.txt", std::string(300, 'a')}, {"b.txt", "b"}});
    std::string good = read_file(path("good.bin"));
    write("garbage.bin", "this is not an archive at all");
    // Half of a valid archive file.
    write("truncated.bin", good.substr(0, good.size() / 2));
    // A validly compressed buffer whose contents are not a file table. It gets past the envelope
    // layer and fails at the structure layer.
    Buffer not_archive;
    ASSERT_TRUE(not_archive.set_data("hello", 5));
    ASSERT_TRUE(not_archive.compress());
    ASSERT_TRUE(not_archive.write_to_file(path("not-archive.bin").c_str()));
    // With a password, 13 bytes are refused at once, because the size is not a multiple of 8.
    write("odd-size.bin", std::string(13, 'x'));
    // A directory with an archive's name must be refused as not a regular file.
    make_dirs("a-dir.bin");
    struct {
        const char* file;
        const char* password;
        const char* message;
    } const cases[] = {
        {"garbage.bin", nullptr, "not a valid envelope"},
        {"truncated.bin", nullptr, "not a valid envelope"},
        {"not-archive.bin", nullptr, "archive structure invalid"},
        {"odd-size.bin", "Secret_42", "not a chained archive: its size, 13 bytes, is not a multiple of 8"},
        {"missing.bin", nullptr, "cannot read: No such file or directory"},
        {"a-dir.bin", nullptr, "not a regular file"},
    };
    for (const auto& c : cases) {
        for (const char* command : {"list", "extract"}) {
            SCOPED_TRACE(std::string(c.file) + " " + command);
            std::vector<std::string> args = {command, path(c.file)};
            if (strcmp(command, "extract") == 0) {
                args.push_back(path("out"));
            }
            if (c.password) {
                args.insert(args.end(), {"--password", c.password});
            }
            run_result_t result = run(args);
            EXPECT_EQ(result.code, 2);
            EXPECT_EQ(result.out, "");
            // Each message starts standard error with the program name, the file's path and the
            // layer that failed.
            EXPECT_EQ(result.err.find("tavrel-pack: " + path(c.file) + ": " + c.message), 0u) << result.err;
            EXPECT_FALSE(exists(path("out")));
        }
    }
}

TEST_F(PackToolTest, ExtractRefusesNamesThatEscapeOrCollide)
{
    // Every case extracts into box/target. box must stay empty, proving validation finishes before
    // anything is created.
    make_dirs("box");
    struct {
        files_t bad; // after a harmless first file
        const char* message;
    } const cases[] = {
        {{{"/tmp/abs", "x"}}, "refusing file 1 \"/tmp/abs\": the name is absolute"},
        {{{"../up", "x"}}, "refusing file 1 \"../up\": the name has a '..' component"},
        {{{"d/../../up", "x"}}, "refusing file 1 \"d/../../up\": the name has a '..' component"},
        {{{"d/..", "x"}}, "the name has a '..' component"},
        {{{"", "x"}}, "refusing file 1 \"\": the name is empty"},
        {{{"d//e", "x"}}, "the name has an empty component"},
        {{{"d/", "x"}}, "the name has an empty component"},
        {{{"./x", "x"}}, "the name has a '.' component"},
        {{{"good.txt", "again"}}, "refusing file 1 \"good.txt\": the name occurs twice"},
        {{{"good.txt/inner", "x"}}, "refusing file 1 \"good.txt/inner\": \"good.txt\" is also a file"},
        {{{"z/inner", "x"}, {"z", "x"}}, "refusing file 1 \"z/inner\": \"z\" is also a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // good.txt is entry 0, so the first bad entry is "file 1" in the messages.
        files_t files = {{"good.txt", "fine"}};
        files.insert(files.end(), c.bad.begin(), c.bad.end());
        // write_archive stores these names exactly as given, none of which the tool's own pack
        // would produce.
        write_archive(path("hostile.bin"), files);
        run_result_t result = run({"extract", path("hostile.bin"), path("box/target")});
        EXPECT_EQ(result.code, 2);
        EXPECT_NE(result.err.find(path("hostile.bin") + ": "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // Not even box/target may exist: every name is checked before the first write.
        EXPECT_TRUE(list_dir(path("box")).empty()) << "something was written";
        // "up" would land in box/up, not m_root/up, so this only holds if no name escapes further.
        EXPECT_FALSE(exists(path("up")));
    }
}

TEST_F(PackToolTest, FailedExtractTakesBackWhatItWrote)
{
    // "sub" must become a directory, but the target already holds a file of that name; the
    // files written before it is reached must go again, and the old file must stay.
    write_archive(path("data.bin"), {{"a.txt", "a"}, {"new/deep/f", "f"}, {"sub/x", "x"}});
    // A plain file where the archive needs a directory, sub/.
    write("target/sub", "old file");
    run_result_t result = run({"extract", path("data.bin"), path("target")});
    EXPECT_EQ(result.code, 3);
    // The full standard error is exactly one line naming the conflicting path; the status is 3, an
    // output problem.
    EXPECT_EQ(result.err, "tavrel-pack: " + path("target/sub") + ": exists and is not a directory\n");
    // a.txt and new/deep/f were written before sub was reached, and are gone again, along with
    // new/ and new/deep/.
    EXPECT_EQ(snapshot(path("target")), (std::map<std::string, std::string>{{"sub", "old file"}}));

    // Directories the extraction made, the target among them, go as well. A name longer
    // than the file system allows fails after two files have been written.
    make_dirs("parent");
    // The third name is 300 bytes long, more than the usual 255-byte name limit, so creating it
    // fails after a.txt and d/e exist.
    write_archive(path("long.bin"), {{"a.txt", "a"}, {"d/e", "e"}, {std::string(300, 'n'), "n"}});
    // Neither "made" nor "target" exists yet. Both are created by the extraction and must be
    // removed on failure.
    run_result_t too_long = run({"extract", path("long.bin"), path("parent/made/target")});
    EXPECT_EQ(too_long.code, 3);
    EXPECT_NE(too_long.err.find("cannot create a temporary file"), std::string::npos) << too_long.err;
    // parent itself was made by the test and stays; everything below it must be gone.
    EXPECT_TRUE(list_dir(path("parent")).empty());
}

// The summary lines count in the singular for one file and in the plural otherwise, zero
// included.
TEST_F(PackToolTest, SummariesCountFilesInSingularAndPlural)
{
    // The same count text is checked in the pack, list and extract summaries.
    const struct {
        files_t files;
        const char* count;
    } cases[] = {
        {{}, "0 files"},
        {{{"only.lua", "x"}}, "1 file"},
        {{{"a", "1"}, {"b", "2"}}, "2 files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        remove_tree(path("src"));
        remove_tree(path("out"));
        write_tree("src", c.files);
        // write_tree with no files creates nothing, so src is made explicitly for the zero-file
        // case.
        make_dirs("src");
        // --force is needed because data.bin remains from the previous case.
        run_result_t packed = run({"pack", "--force", path("src"), path("data.bin")});
        ASSERT_EQ(packed.code, 0) << packed.err;
        // rfind with position 0 returns 0 only if the output starts with the text, which makes
        // this a starts-with check.
        EXPECT_EQ(packed.out.rfind(std::string("packed ") + c.count + " (", 0), 0u) << packed.out;
        run_result_t listed = run({"list", path("data.bin")});
        EXPECT_NE(listed.out.find(std::string("total in ") + c.count + "\n"), std::string::npos) << listed.out;
        run_result_t extracted = run({"extract", path("data.bin"), path("out")});
        EXPECT_EQ(extracted.out.rfind(std::string("extracted ") + c.count + " (", 0), 0u) << extracted.out;
    }
}

// Everything that would act on the terminal or hide what a name looks like is escaped: C0
// and C1 controls, bytes that are not UTF-8, a byte-order mark, a right-to-left override; a
// backslash is doubled so that an escape cannot be mistaken for the name itself.
TEST_F(PackToolTest, ListShowsControlCharactersEscapedOnOneLine)
{
    // The sizes are 2, 0, 1 and five zeros, giving the total of 3 on the last expected line.
    write_archive(path("data.bin"), {{"line\nbreak", "12"},
                                     {"bell\x07", ""},
                                     {"caf\xc3\xa9", "c"},
                                     {"csi\xc2\x9b" "2J", ""},
                                     {"latin\xe9", ""},
                                     {"\xef\xbb\xbfmarked", ""},
                                     {"txt.\xe2\x80\xae" "exe", ""},
                                     {"back\\x41", ""}});
    run_result_t result = run({"list", path("data.bin")});
    ASSERT_EQ(result.code, 0) << result.err;
    // The valid multi-byte name is printed as it is. A C1 control is escaped byte by byte, like a
    // stray non-UTF-8 byte. The name that already contains a backslash gets it doubled, so it
    // cannot be read as the escape \x41.
    EXPECT_EQ(result.out, "           2  line\\nbreak\n"
                          "           0  bell\\x07\n"
                          "           1  caf\xc3\xa9\n"
                          "           0  csi\\xc2\\x9b2J\n"
                          "           0  latin\\xe9\n"
                          "           0  \\xef\\xbb\\xbfmarked\n"
                          "           0  txt.\\xe2\\x80\\xaeexe\n"
                          "           0  back\\\\x41\n"
                          "           3  total in 8 files\n");
}

// ---- bundle ------------------------------------------------------------------------------

// The program that tavrel-pack in the build tree puts into a contest folder by default.
const char* const PROGRAM = TAVREL_TOOLS_DIR "/../tavrel";

// Main script of the base archive. setup() derives a key from Round_2, chains round2.bin encrypted
// with it, and runs round.lua from it. This works only if round2.bin sits where the program looks
// for archives.
const char* const CONTEST_INIT =
    "function setup()\n"
    "    local key = application:key_from_password('Round_2')\n"
    "    assert(application:try_chain_vfs_encrypted('round2.bin', key), 'round2.bin did not open')\n"
    "    application:load_script('round.lua')\n"
    "end\n";

// All fields stay zero when stat fails, so a failed lookup never matches a real file's mode bits.
struct stat_t {
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;
};

// Uses stat, not lstat, so a path through a link reports the target.
stat_t stat_of(const std::string& path)
{
    struct stat st;
    stat_t out;
    if (stat(path.c_str(), &st) == 0) {
        out = stat_t{st.st_dev, st.st_ino, st.st_mode};
    }
    return out;
}

// Tests of the bundle command, which assembles a folder holding the program, the archives and a
// start script.
class BundleTest : public PackToolTest {
protected:
    // contest/: data_base.bin, whose setup() opens the chained archive round2.bin beside it and
    // runs a script from it, round2.bin, and two files that are no archives.
    void make_contest()
    {
        // The base archive holds Tavrel_main.lua; the round archive, packed with password Round_2,
        // holds round.lua.
        write_tree("src/base", {{"Tavrel_main.lua", CONTEST_INIT}});
        write_tree("src/round", {{"round.lua", "Log.info('bundle: round 2 opened')\n"}});
        make_dirs("contest");
        ASSERT_EQ(run({"pack", path("src/base"), path("contest/data_base.bin")}).code, 0);
        ASSERT_EQ(run({"pack", path("src/round"), path("contest/round2.bin"), "--password", "Round_2"}).code, 0);
        write("contest/notes.txt", "seat plan\n");
        // A password file beside the archives; bundle must leave it out.
        write("contest/round2.pw", "Round_2\n");
    }

    // Runs the folder's start script, from elsewhere, without a display.
    run_result_t start(const std::string& script)
    {
        // Standard output and standard error of the started program go to one file, so the
        // result's err field stays empty.
        std::string out = path(".start-output");
        // cd / ensures the script cannot rely on the current directory to find its files. The
        // dummy SDL video driver lets the program run with no display.
        std::string command = "cd / && SDL_VIDEODRIVER=dummy " + shell_quote(script) + " >" + shell_quote(out) + " 2>&1";
        int status = system(command.c_str());
        run_result_t result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), ""};
        unlink(out.c_str());
        return result;
    }

    // Nothing half-made is left beside the folder.
    void expect_no_staging()
    {
        // Staging entries are recognised by the ".tavrel-bundle-" part of their names.
        for (const std::string& name : list_dir(m_root)) {
            EXPECT_EQ(name.find(".tavrel-bundle-"), std::string::npos) << name;
        }
    }
};

TEST_F(BundleTest, FolderHoldsTheProgramTheArchivesAndAStartScriptThatRunsThem)
{
    make_contest();
    // A whole folder is given: only the files in it that are archives are taken.
    run_result_t result = run({"bundle", path("contest"), path("seat")});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, "bundled the program and 2 archives into " + path("seat") + "; start it with " +
                              path("seat/start.sh") + "\n");
    // What is not an archive stays out, and is named: a password file would give the rounds away.
    EXPECT_NE(result.err.find(path("contest/notes.txt") + ": warning: left out"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(path("contest/round2.pw") + ": warning: left out"), std::string::npos) << result.err;

    std::vector<std::string> names = list_dir(path("seat"));
    // Sorted, because list_dir keeps readdir order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"data_base.bin", "round2.bin", "start.sh", "tavrel"}));
    EXPECT_EQ(read_file(path("seat/data_base.bin")), read_file(path("contest/data_base.bin")));
    EXPECT_EQ(read_file(path("seat/round2.bin")), read_file(path("contest/round2.bin")));
    EXPECT_EQ(read_file(path("seat/tavrel")), read_file(PROGRAM));
    stat_t program = stat_of(PROGRAM), copy = stat_of(path("seat/tavrel"));
    // A hard link can only join files on the same device, so inodes are compared only then.
    if (program.dev == copy.dev) {
        EXPECT_EQ(copy.ino, program.ino) << "a hard link where the file system allows one";
    }
    // Others must be able to run both the program and the start script.
    EXPECT_TRUE(copy.mode & S_IXOTH);
    EXPECT_TRUE(stat_of(path("seat/start.sh")).mode & S_IXOTH);
    expect_no_staging();

    // The program in the folder finds its archives there, also when started through a link to
    // the script, as a desktop launcher may be.
    ASSERT_EQ(symlink(path("seat/start.sh").c_str(), path("launcher").c_str()), 0);
    for (const std::string& script : {path("seat/start.sh"), path("launcher")}) {
        SCOPED_TRACE(script);
        run_result_t started = start(script);
        EXPECT_EQ(started.code, 0) << started.out;
        // This log line comes from round.lua inside round2.bin, so seeing it proves the base
        // archive chained the encrypted round.
        EXPECT_NE(started.out.find("[INF] lua: bundle: round 2 opened\n"), std::string::npos) << started.out;
    }
}

TEST_F(BundleTest, FilesNamedOneByOneAreTakenWhateverTheirNamesAndTheProgramCanBeChosen)
{
    make_contest();
    write("elsewhere/rules.txt", "no phones\n");
    // A hard link is tried first; if it fails, for example across devices, the program is copied
    // instead.
    ASSERT_EQ(link(PROGRAM, path("my-tavrel").c_str()) == 0 || system(("cp " + shell_quote(PROGRAM) + " " +
                                                                       shell_quote(path("my-tavrel"))).c_str()) == 0,
              true);
    // Named files are taken whatever their names, rules.txt included, with no warning, as the
    // empty standard error below shows. A trailing slash on the folder name is accepted.
    run_result_t result = run({"bundle", path("contest/data_base.bin"), path("contest/round2.bin"),
                               path("elsewhere/rules.txt"), path("seat/"), "--program", path("my-tavrel")});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::vector<std::string> names = list_dir(path("seat"));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"data_base.bin", "round2.bin", "rules.txt", "start.sh", "tavrel"}));
    // my-tavrel sits in m_root, on the same device as seat, so the copy in the folder must be a
    // hard link to it.
    EXPECT_EQ(stat_of(path("seat/tavrel")).ino, stat_of(path("my-tavrel")).ino);
}

TEST_F(BundleTest, RefusalsLeaveNoFolder)
{
    make_contest();
    write_tree("src/other", {{"main.lua", "-- no init script\n"}});
    make_dirs("noinit");
    ASSERT_EQ(run({"pack", path("src/other"), path("noinit/data_base.bin")}).code, 0);
    // Named like an archive, but 7 bytes cannot be a chained archive.
    write("odd/round3.bin", "seven b");
    // A valid-looking size, but the name round2.bin is already taken by contest/round2.bin.
    write("twice/round2.bin", "8 bytes!");
    // The same clash with the name the program itself gets in the folder.
    write("named/tavrel", "not the program");
    write("plain/file.txt", "text");

    struct {
        std::vector<std::string> args;
        int code;
        std::string message;
    } const cases[] = {
        {{"bundle", path("contest/round2.bin"), path("seat")}, 2,
         "no data_base.bin (or data_demo.bin) among the archives: the program would not start"},
        {{"bundle", path("noinit"), path("seat")}, 2,
         path("noinit/data_base.bin") + ": has no Tavrel_main.lua: the program would not start"},
        {{"bundle", path("contest"), path("odd"), path("seat")}, 2,
         path("odd/round3.bin") + ": not a chained archive: its size, 7 bytes, is not a multiple of 8"},
        {{"bundle", path("contest"), path("twice"), path("seat")}, 2,
         path("twice/round2.bin") + ": a second file named round2.bin in the folder"},
        {{"bundle", path("contest"), path("named/tavrel"), path("seat")}, 2,
         path("named/tavrel") + ": a second file named tavrel in the folder"},
        {{"bundle", path("contest"), path("missing"), path("seat")}, 2, path("missing") + ": cannot read"},
        {{"bundle", path("contest"), path("seat"), "--program", path("plain/file.txt")}, 2,
         path("plain/file.txt") + ": not a program file"},
        {{"bundle", path("contest"), path("seat"), "--password", "Round_2"}, 1, "bundle takes no password"},
        {{"bundle", path("seat")}, 1, "'bundle' takes at least 2 file arguments, not 1"},
        {{"bundle", path("contest"), path("nowhere/seat")}, 3, path("nowhere/seat") + ": cannot create"},
    };
    // Status 1 is for usage, 2 for bad inputs and 3 for output problems. Whatever the status, no
    // folder, no missing parent and no staging entry may remain.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        run_result_t result = run(c.args);
        EXPECT_EQ(result.code, c.code);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_FALSE(exists(path("seat")));
        EXPECT_FALSE(exists(path("nowhere")));
        expect_no_staging();
    }
}

TEST_F(BundleTest, AnExistingFolderIsReplacedOnlyWithForceAndOnlyWhenItIsAContestFolder)
{
    make_contest();
    write("taken/photo.jpg", "holiday");
    // --force replaces only a folder that looks like a contest folder; one holding other files is
    // refused with status 3.
    run_result_t refused = run({"bundle", path("contest"), path("taken"), "--force"});
    EXPECT_EQ(refused.code, 3);
    EXPECT_NE(refused.err.find(path("taken") + ": exists and is not a contest folder; remove it yourself"),
              std::string::npos)
        << refused.err;
    // The photo stays, and nothing is added.
    EXPECT_EQ(list_dir(path("taken")), std::vector<std::string>{"photo.jpg"});

    ASSERT_EQ(run({"bundle", path("contest"), path("seat")}).code, 0);
    // Without --force, even a real contest folder is not replaced.
    run_result_t again = run({"bundle", path("contest"), path("seat")});
    EXPECT_EQ(again.code, 3);
    EXPECT_NE(again.err.find(path("seat") + ": already exists (use --force to replace a contest folder)"),
              std::string::npos)
        << again.err;

    // A new round: the folder is made anew, without the file that is gone.
    unlink(path("contest/round2.bin").c_str());
    write_tree("src/base", {{"Tavrel_main.lua", "function setup() Log.info('bundle: round 1 only') end\n"}});
    // --force is needed because data_base.bin already exists in contest.
    ASSERT_EQ(run({"pack", path("src/base"), path("contest/data_base.bin"), "--force"}).code, 0);
    run_result_t forced = run({"bundle", path("contest"), path("seat"), "--force"});
    ASSERT_EQ(forced.code, 0) << forced.err;
    std::vector<std::string> names = list_dir(path("seat"));
    std::sort(names.begin(), names.end());
    // The folder is rebuilt, not merged into: the old round2.bin is not carried over.
    EXPECT_EQ(names, (std::vector<std::string>{"data_base.bin", "start.sh", "tavrel"}));
    // The program in the rebuilt folder runs the new base script.
    EXPECT_NE(start(path("seat/start.sh")).out.find("lua: bundle: round 1 only"), std::string::npos);
    expect_no_staging();
}

// ---- Command line ------------------------------------------------------------------------

TEST_F(PackToolTest, UsageErrorsExitWithOne)
{
    struct {
        std::vector<std::string> args;
        const char* message;
    } const cases[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"pack", "only-one"}, "'pack' takes 2 file arguments, not 1"},
        {{"list", "a.bin", "b.bin"}, "'list' takes 1 file arguments, not 2"},
        {{"list", "a.bin", "--bogus"}, "unknown option '--bogus'"},
        {{"list", "a.bin", "--password"}, "--password needs a value"},
        {{"list", "a.bin", "--password", "x", "--password-file", "f"}, "not both"},
        {{"extract", "a.bin", ""}, "the target directory name is empty"},
    };
    // Every usage error exits with 1 and prints nothing on standard output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        run_result_t result = run(c.args);
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }

    // Help is not an error: it exits with 0 and goes to standard output, where it must mention the
    // pack syntax and the password variable.
    run_result_t help = run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("tavrel-pack pack <dir> <out.bin>"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("TAVREL_PACK_PASSWORD"), std::string::npos) << help.out;
}

} // namespace
