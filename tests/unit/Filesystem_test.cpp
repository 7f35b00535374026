// Tests of the path helpers, the desktop-directory lookup, file queries, the writer that
// replaces a file, and directory listing.
#include "platform/Filesystem.h"

#include "fs_test_helpers.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using fs_test::FileSizeLimit;
using fs_test::list_names;
using fs_test::read_file;
using fs_test::run_in_child;
using fs_test::take;
using fs_test::TempDir;
using fs_test::write_file;

namespace {

// ---- Paths ---------------------------------------------------------------------------------

TEST(FindFilename, ReturnsLastComponentInsidePath)
{
    // Each case pairs a path with the text find_filename must return; '/' and '\\' both count as
    // separators, a trailing separator gives "", and a lone separator gives itself while "//"
    // gives "".
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"", ""},
        {"/", "/"},
        {"\\", "\\"},
        {"x", "x"},
        {"name", "name"},
        {"/x", "x"},
        {"\\x", "x"},
        {"a/b\\c", "c"},
        {"dir/", ""},
        {"//", ""},
        {"/abs/dir/file.tvr", "file.tvr"},
        {"a\\b/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const char* result = find_filename(c.path);
        EXPECT_STREQ(result, c.expected);
        // For the empty path only the text is checked, so the result need not point into it.
        if (c.path[0]) {
            // A pointer into the argument, never a copy.
            EXPECT_GE(result, c.path);
            // Less-or-equal lets an empty result point at the terminating zero, the only place
            // inside the path where an empty name such as that of "dir/" can lie.
            EXPECT_LE(result, c.path + strlen(c.path));
        }
    }
}

TEST(PathJoin, JoinsWithOneSeparator)
{
    struct Case {
        const char* dir;
        const char* name;
        const char* expected;
    };
    // A separator is added only when dir does not already end in '/' or '\\', a leading '/' of
    // name is kept ("dir//f"), and a null or empty part yields the other part alone, so two
    // missing parts give "".
    const Case cases[] = {
        {"dir", "f", "dir/f"},
        {"dir/", "f", "dir/f"},
        {"dir\\", "f", "dir\\f"},
        {"dir", "/f", "dir//f"},
        {"/", "f", "/f"},
        {"", "f", "f"},
        {nullptr, "f", "f"},
        {"dir", "", "dir"},
        {"dir", nullptr, "dir"},
        {"", "", ""},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        // Null parts are traced as "(null)", since building a std::string from a null pointer is
        // undefined.
        SCOPED_TRACE(std::string(c.dir ? c.dir : "(null)") + " + " + (c.name ? c.name : "(null)"));
        EXPECT_EQ(take(path_join(c.dir, c.name)), c.expected);
    }
}

TEST(PlatformSnprintf, MeasuresAndTruncates)
{
    // With no buffer the call only measures: "r-42.tvr" is 8 characters, not counting the
    // terminating zero.
    EXPECT_EQ(platform_snprintf(nullptr, 0, "r-%d.tvr", 42), 8);

    char buffer[5];
    // Filling with 'x' makes a missing terminator show up as a failed string comparison.
    memset(buffer, 'x', sizeof buffer);
    // Five bytes hold "abcd" and the zero, yet the full length 8 of "abcdefgh" is returned, so a
    // caller can tell the text was cut.
    EXPECT_EQ(platform_snprintf(buffer, sizeof buffer, "%s", "abcdefgh"), 8);
    EXPECT_STREQ(buffer, "abcd");
}

TEST(GetBasePath, IsTheDirectoryOfTheExecutable)
{
    char executable[PATH_MAX];
    // readlink does not terminate its result, so one byte is kept back for the zero added next.
    ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
    ASSERT_GT(length, 0);
    executable[length] = '\0';
    // find_filename points just past the last '/', so the expected directory keeps its trailing
    // separator: "/opt/app/bin/x" gives "/opt/app/bin/".
    std::string expected(executable, static_cast<size_t>(find_filename(executable) - executable));

    char* base = get_base_path();
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(std::string(base), expected);
    EXPECT_EQ(base[strlen(base) - 1], '/');
    SDL_free(base);
}

// ---- Desktop directory ---------------------------------------------------------------------

// Points HOME and XDG_CONFIG_HOME into a scratch directory and restores them afterwards.
class XdgLookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The values are saved before setenv overwrites them, so TearDown can put the user's
        // environment back.
        save("HOME");
        save("XDG_CONFIG_HOME");
        m_home = m_root.make_dir("home");
        m_config = m_root.make_dir("config");
        // Both variables point into the scratch tree, keeping every lookup away from the real home
        // and config directories.
        setenv("HOME", m_home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", m_config.c_str(), 1);
    }
    void TearDown() override
    {
        // A variable that was unset at the start is unset again, not left as an empty string.
        for (const auto& [name, value] : m_saved) {
            if (value.first) {
                setenv(name.c_str(), value.second.c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

    void write_user_dirs(const std::string& dir, const std::string& content)
    {
        write_file(dir + "/user-dirs.dirs", content);
    }
    // `text` with "$H" standing for the scratch HOME.
    std::string with_home(const char* text) const
    {
        std::string result = text;
        size_t at = result.find("$H");
        if (at != std::string::npos) {
            // Only the first "$H" is replaced; "(null)" has none and passes through unchanged.
            result.replace(at, 2, m_home);
        }
        return result;
    }

    TempDir m_root;
    std::string m_home;
    std::string m_config;

private:
    void save(const char* name)
    {
        const char* value = getenv(name);
        // The flag records whether the variable existed at all, since a missing variable and an
        // empty one are restored differently.
        m_saved[name] = {value != nullptr, value ? value : ""};
    }
    std::map<std::string, std::pair<bool, std::string>> m_saved;
};

TEST_F(XdgLookup, ParsesUserDirsLines)
{
    struct Case {
        const char* file;
        const char* type;
        const char* expected; // "$H" is HOME; "(null)" means no match
    };
    // The cases show the accepted form: the value is double-quoted and either absolute or begins
    // with "$HOME/", bare "$HOME" and "$HOMEX" are rejected, the last acceptable line wins while a
    // later bad one changes nothing, spaces and tabs may surround the key and '=', a backslash
    // escapes the next character, and the value ends at the first unescaped quote or at the line's
    // end.
    const Case cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Desk\"\n", "DESKTOP", "$H/Desk"},
        {"XDG_DESKTOP_DIR=\"/abs/Desk\"\n", "DESKTOP", "/abs/Desk"},
        {"XDG_DESKTOP_DIR=\"Desktop\"\n", "DESKTOP", "(null)"},
        {"XDG_DESKTOP_DIR=\"$HOME\"\n", "DESKTOP", "(null)"},
        {"XDG_DESKTOP_DIR=\"$HOMEX/a\"\n", "DESKTOP", "(null)"},
        {"XDG_DESKTOP_DIR=/unquoted\n", "DESKTOP", "(null)"},
        {"XDG_DESKTOP_DIR=\"/first\"\nXDG_DESKTOP_DIR=\"$HOME/second\"\n", "DESKTOP", "$H/second"},
        {"XDG_DESKTOP_DIR=\"/first\"\nXDG_DESKTOP_DIR=\"relative\"\n", "DESKTOP", "/first"},
        {" \t XDG_DESKTOP_DIR \t=\t \"/spaced\"", "DESKTOP", "/spaced"},
        {"XDG_DOWNLOAD_DIR=\"/dl\"\nXDG_DESKTOPS_DIR=\"/s\"\n# XDG_DESKTOP_DIR=\"/c\"\nXDG_DESKTOP=\"/d\"\n",
         "DESKTOP", "(null)"},
        {"XDG_DOWNLOAD_DIR=\"/dl\"\nXDG_DESKTOP_DIR=\"/desk\"\n", "DOWNLOAD", "/dl"},
        {"XDG_DESKTOP_DIR=\"/a\\\"b\\\\c\"\n", "DESKTOP", "/a\"b\\c"},
        {"XDG_DESKTOP_DIR=\"/a\"tail\"\n", "DESKTOP", "/a"},
        {"XDG_DESKTOP_DIR=\"/open\n", "DESKTOP", "/open"},
        {"XDG_DESKTOP_DIR=\"/ends\\\n", "DESKTOP", "/ends\\"},
        {"", "DESKTOP", "(null)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The file is rewritten for every case, so each lookup sees only that case's lines.
        write_user_dirs(m_config, c.file);
        // "(null)" is what take gives when the lookup returns no string, as DefaultsWithoutAMatch
        // also shows.
        EXPECT_EQ(take(xdg_user_dir_lookup_with_fallback(c.type, nullptr)), with_home(c.expected));
    }
}

TEST_F(XdgLookup, LongLinesAreReadInPieces)
{
    // The reader takes at most 511 bytes at a time and treats each piece as a line of its own.
    const size_t piece = 511;
    // The key and its opening quote take 17 bytes.
    const std::string key = "XDG_DESKTOP_DIR=\"";
    write_user_dirs(m_config, key + "/" + std::string(600, 'a') + "\"\n");
    // 511 bytes minus the 17 of the key and the 1 of "/" leave 493 'a's; the value counts as
    // closed at the piece's end, and the rest of the line is read as a piece of its own.
    EXPECT_EQ(take(xdg_user_dir_lookup_with_fallback("DESKTOP", nullptr)),
              "/" + std::string(piece - key.size() - 1, 'a'));

    // A comment of exactly one piece is skipped whole, and the key after it begins a fresh piece
    // that matches.
    write_user_dirs(m_config, std::string(piece, '#') + "XDG_DESKTOP_DIR=\"/second_piece\"\n");
    EXPECT_EQ(take(xdg_user_dir_lookup_with_fallback("DESKTOP", nullptr)), "/second_piece");
}

TEST_F(XdgLookup, DefaultsWithoutAMatch)
{
    // No user-dirs file at all.
    EXPECT_EQ(take(get_desktop_path()), m_home + "/Desktop");
    // Without a matching line DESKTOP falls back to HOME/Desktop, while another type such as MUSIC
    // falls back to HOME itself.
    EXPECT_EQ(take(xdg_user_dir_lookup("DESKTOP")), m_home + "/Desktop");
    EXPECT_EQ(take(xdg_user_dir_lookup("MUSIC")), m_home);
    // The fallback variant hands back its fallback unchanged, null included.
    EXPECT_EQ(take(xdg_user_dir_lookup_with_fallback("DESKTOP", "/fallback")), "/fallback");
    EXPECT_EQ(take(xdg_user_dir_lookup_with_fallback("DESKTOP", nullptr)), "(null)");

    // A match wins over the fallback.
    write_user_dirs(m_config, "XDG_DESKTOP_DIR=\"$HOME/Found\"\n");
    EXPECT_EQ(take(xdg_user_dir_lookup_with_fallback("DESKTOP", "/fallback")), m_home + "/Found");
    EXPECT_EQ(take(get_desktop_path()), m_home + "/Found");
}

TEST_F(XdgLookup, WithoutHomeNothingIsRead)
{
    write_user_dirs(m_config, "XDG_DESKTOP_DIR=\"/valid\"\nXDG_MUSIC_DIR=\"/music\"\n");
    // With HOME unset the file is not read at all: its valid lines are ignored and "/tmp" comes
    // back.
    unsetenv("HOME");
    EXPECT_EQ(take(get_desktop_path()), "/tmp");
    EXPECT_EQ(take(xdg_user_dir_lookup("MUSIC")), "/tmp");
    EXPECT_EQ(take(xdg_user_dir_lookup_with_fallback("DESKTOP", "/fallback")), "/fallback");
    EXPECT_EQ(take(xdg_user_dir_lookup_with_fallback("DESKTOP", nullptr)), "(null)");
}

TEST_F(XdgLookup, ConfigDirectoryDefaultsToHomeConfig)
{
    write_user_dirs(m_config, "XDG_DESKTOP_DIR=\"/from_xdg_config_home\"\n");
    // This is HOME's .config, the second place a user-dirs file is looked for.
    write_user_dirs(m_root.make_dir("home/.config"), "XDG_DESKTOP_DIR=\"/from_home_config\"\n");
    EXPECT_EQ(take(get_desktop_path()), "/from_xdg_config_home");

    // An empty XDG_CONFIG_HOME is treated like an unset one; both lead to HOME/.config.
    setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ(take(get_desktop_path()), "/from_home_config");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(take(get_desktop_path()), "/from_home_config");
}

// ---- Files ---------------------------------------------------------------------------------

TEST(FileQueries, ExistsFollowsLinksAndRemoveUnlinksOnlyFiles)
{
    TempDir root;
    write_file(root / "file", "x");
    root.make_dir("dir");
    // A relative link target is resolved from the link's own directory.
    ASSERT_EQ(symlink("file", (root / "link").c_str()), 0);
    ASSERT_EQ(symlink("missing", (root / "dangling").c_str()), 0);

    struct Case {
        const char* name;
        bool exists;
    };
    // file_exists follows links: a dangling link counts as missing, and so does a path that runs
    // through a regular file.
    const Case cases[] = {
        {"file", true}, {"dir", true}, {"link", true}, {"dangling", false}, {"missing", false}, {"file/below", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(file_exists((root / c.name).c_str()), c.exists);
    }

    // Removing a link unlinks only the link.
    EXPECT_TRUE(remove_file((root / "link").c_str()));
    EXPECT_FALSE(file_exists((root / "link").c_str()));
    EXPECT_TRUE(file_exists((root / "file").c_str())) << "removing a link removed its target";
    EXPECT_TRUE(remove_file((root / "file").c_str()));
    EXPECT_FALSE(file_exists((root / "file").c_str()));
    // Removing a file that is gone, or a directory, reports false, and the directory stays.
    EXPECT_FALSE(remove_file((root / "file").c_str()));
    EXPECT_FALSE(remove_file((root / "dir").c_str()));
    EXPECT_TRUE(file_exists((root / "dir").c_str()));

    // Not available: always refused, even for a directory that can be written.
    EXPECT_FALSE(directory_writable(root.path().c_str()));
}

// ---- Replacing a file -----------------------------------------------------------------------

using Names = std::vector<std::string>;

// lstat describes a link itself rather than its target; on failure the test is marked failed and a
// zeroed struct comes back.
struct stat stat_of(const std::string& path)
{
    struct stat info = {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

bool replace(const std::string& path, const std::string& content)
{
    return write_file_replacing(path.c_str(), content.data(), content.size());
}

// Overlapping occurrences count too, since each search resumes one byte after the last match; the
// tests use it to require a log line exactly once.
size_t count_of(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        count++;
    }
    return count;
}

// A link's target is replaced beside the target (a new file renamed over it), not written in
// place: the link stays a link, wherever and however it points.
TEST(ReplaceFile, FollowsLinksAndReplacesTheTargetBesideIt)
{
    TempDir root;
    std::string links = root.make_dir("links");
    std::string data = root.make_dir("data");
    write_file(data + "/target", "old");
    // Three links reach the same target: one absolute, one relative to links/, and one through the
    // relative link.
    ASSERT_EQ(symlink((data + "/target").c_str(), (links + "/absolute").c_str()), 0);
    ASSERT_EQ(symlink("../data/target", (links + "/relative").c_str()), 0);
    ASSERT_EQ(symlink("relative", (links + "/chain").c_str()), 0);
    // The dangling link names a file that does not exist yet.
    ASSERT_EQ(symlink("../data/fresh", (links + "/dangling").c_str()), 0);

    for (const char* link : {"absolute", "relative", "chain"}) {
        SCOPED_TRACE(link);
        ino_t before = stat_of(data + "/target").st_ino;
        ASSERT_TRUE(replace(links + "/" + link, std::string("new through ") + link));
        EXPECT_EQ(read_file(data + "/target"), std::string("new through ") + link);
        // A new inode shows that the target was replaced by a renamed file, not rewritten.
        EXPECT_NE(stat_of(data + "/target").st_ino, before) << "written in place";
        EXPECT_TRUE(S_ISLNK(stat_of(links + "/" + link).st_mode));
    }
    ASSERT_TRUE(replace(links + "/dangling", "made"));
    // Saving through a dangling link creates the file at the path the link names.
    EXPECT_EQ(read_file(data + "/fresh"), "made");
    EXPECT_TRUE(S_ISLNK(stat_of(links + "/dangling").st_mode));
    // The name lists show that no temporary file stayed in either directory.
    EXPECT_EQ(list_names(links), (Names{"absolute", "chain", "dangling", "relative"}));
    EXPECT_EQ(list_names(data), (Names{"fresh", "target"}));

    // A link to itself cannot be resolved, so the save fails with ELOOP, logged once.
    ASSERT_EQ(symlink("loop", (links + "/loop").c_str()), 0);
    LogCapture log;
    EXPECT_FALSE(replace(links + "/loop", "x"));
    EXPECT_EQ(count_of(log.take(), "[ERR] Could not open file " + links + "/loop for writing: " + strerror(ELOOP) + "\n"),
              1u);
}

// Where the file cannot simply be replaced by a new one, it is written in place. Either way a
// full disk leaves the old content whole: 15,000 bytes of it, and 40,000 new bytes that the
// limit of 24,576 stops half way.
struct full_disk_case_t {
    const char* what;
    bool as_nobody; // the save runs as the user nobody (when the test runs as root)
    bool in_place;  // the file keeps its inode
    // Makes the file `dir`/file and returns the path that is saved.
    std::string (*prepare)(const std::string& dir);
    const char* failure; // the log line's start, before the path
};

// Through a link the target is replaced by a new file and the error comes from writing; in the
// other three cases the file keeps its inode and the error comes from reserving all 40,000 bytes
// before any old byte is overwritten.
const full_disk_case_t FULL_DISK_CASES[] = {
    {"symbolic link", false, false,
     [](const std::string& dir) {
         EXPECT_EQ(symlink("file", (dir + "/link").c_str()), 0);
         return dir + "/link";
     },
     "Could not write file "},
    {"second hard link", false, true,
     [](const std::string& dir) {
         // A second name for the same inode: a replacement would split the two names apart, so the
         // file is written in place.
         EXPECT_EQ(link((dir + "/file").c_str(), (dir + "/other name").c_str()), 0);
         return dir + "/file";
     },
     "Could not reserve 40000 bytes for file "},
    {"directory where no new file may be made", true, true,
     [](const std::string& dir) {
         // The directory stays root's with mode 0755, so nobody may write the file but may not
         // create one beside it.
         EXPECT_EQ(chown((dir + "/file").c_str(), fs_test::NOBODY, fs_test::NOBODY), 0);
         EXPECT_EQ(chmod(dir.c_str(), 0755), 0);
         return dir + "/file";
     },
     "Could not reserve 40000 bytes for file "},
    {"another user's file that we may write", true, true,
     [](const std::string& dir) {
         // Here nobody could create a file in the directory, but a replacement must keep root as
         // owner (checked below), so this file too is written in place.
         EXPECT_EQ(chmod((dir + "/file").c_str(), 0666), 0);
         EXPECT_EQ(chmod(dir.c_str(), 0777), 0);
         return dir + "/file";
     },
     "Could not reserve 40000 bytes for file "},
};

TEST(ReplaceFile, FullDiskLeavesTheOldContentWholeAlsoWhereWritingInPlace)
{
    const std::string old_content = fs_test::noise_bytes(15000);
    const std::string new_content(40000, 'n');
    for (const full_disk_case_t& c : FULL_DISK_CASES) {
        SCOPED_TRACE(c.what);
        if (c.as_nobody && geteuid() != 0) {
            continue; // needs root to hand files to another user
        }
        TempDir root;
        ASSERT_EQ(chmod(root.path().c_str(), 0755), 0); // open to nobody
        std::string dir = root.make_dir("d");
        write_file(dir + "/file", old_content);
        std::string path = c.prepare(dir);
        Names names = list_names(dir);
        // Inode and owner are taken before the save and compared after the successful one.
        ino_t inode = stat_of(dir + "/file").st_ino;
        uid_t owner = stat_of(dir + "/file").st_uid;

        LogCapture log;
        // run_in_child gives 1 where the save failed and 0 where it succeeded, as the expectations
        // below read it; the size limit holds only in that process.
        int full = run_in_child(c.as_nobody, [&] {
            // 24,576 bytes let the save begin and stop it well short of 40,000.
            FileSizeLimit limit(24576);
            return replace(path, new_content);
        });
        std::string logged = log.take();
        EXPECT_EQ(full, 1) << logged;
        EXPECT_EQ(count_of(logged, "[ERR] " + std::string(c.failure) + path + ": " + strerror(EFBIG) + "\n"), 1u)
            << logged;
        // Compared with == so that a failure prints only the size, not 15,000 bytes of noise.
        EXPECT_TRUE(read_file(dir + "/file") == old_content) << "a file of " << read_file(dir + "/file").size();
        // The names include the link or second name that prepare made.
        EXPECT_EQ(list_names(dir), names) << "no temporary file left";

        // Without the size limit the same save succeeds.
        EXPECT_EQ(run_in_child(c.as_nobody, [&] { return replace(path, new_content); }), 0);
        EXPECT_TRUE(read_file(dir + "/file") == new_content) << "a file of " << read_file(dir + "/file").size();
        EXPECT_EQ(list_names(dir), names);
        // The inode stays exactly in the cases marked in_place.
        EXPECT_EQ(stat_of(dir + "/file").st_ino == inode, c.in_place);
        EXPECT_EQ(stat_of(dir + "/file").st_uid, owner);
    }
}

// A replacement looks like the file it replaces: mode and owner stay. A file that may not be
// written is refused, as writing it directly would be, not replaced because the directory
// may be written.
TEST(ReplaceFile, KeepsModeAndOwnerAndRefusesWhatMayNotBeWritten)
{
    TempDir root;
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0); // open to nobody
    std::string dir = root.make_dir("d");
    // Anyone may create files in this directory, so the refusal of the read-only file below comes
    // from the file's own mode.
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    write_file(dir + "/private", "old");
    ASSERT_EQ(chmod((dir + "/private").c_str(), 0600), 0);
    ino_t inode = stat_of(dir + "/private").st_ino;
    ASSERT_TRUE(replace(dir + "/private", "new"));
    EXPECT_EQ(read_file(dir + "/private"), "new");
    // The 07777 mask keeps only the permission bits; the replacement keeps 0600 rather than a
    // default mode.
    EXPECT_EQ(stat_of(dir + "/private").st_mode & 07777, 0600u);
    EXPECT_NE(stat_of(dir + "/private").st_ino, inode) << "replaced, not written in place";

    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to hand files to another user";
    }
    write_file(dir + "/theirs", "old");
    // A file handed to nobody and replaced by root must come back owned by nobody and its group,
    // though with a new inode.
    ASSERT_EQ(chown((dir + "/theirs").c_str(), fs_test::NOBODY, fs_test::NOBODY), 0);
    inode = stat_of(dir + "/theirs").st_ino;
    ASSERT_TRUE(replace(dir + "/theirs", "new"));
    EXPECT_EQ(stat_of(dir + "/theirs").st_uid, fs_test::NOBODY);
    EXPECT_EQ(stat_of(dir + "/theirs").st_gid, fs_test::NOBODY);
    EXPECT_NE(stat_of(dir + "/theirs").st_ino, inode);

    write_file(dir + "/read-only", "old");
    ASSERT_EQ(chown((dir + "/read-only").c_str(), fs_test::NOBODY, fs_test::NOBODY), 0);
    ASSERT_EQ(chmod((dir + "/read-only").c_str(), 0444), 0);
    LogCapture log;
    // nobody owns the file but mode 0444 denies writing, so the save fails with EACCES although
    // the 0777 directory would allow a replacement.
    int status = run_in_child(true, [&] { return replace(dir + "/read-only", "new"); });
    std::string logged = log.take();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(count_of(logged, "[ERR] Could not open file " + dir + "/read-only for writing: " + strerror(EACCES) + "\n"),
              1u)
        << logged;
    EXPECT_EQ(read_file(dir + "/read-only"), "old");
    // Neither the content nor the mode changes.
    EXPECT_EQ(stat_of(dir + "/read-only").st_mode & 07777, 0444u);
}

// A save killed half way (here by the file size limit's own signal) leaves its temporary
// file; the next save into that directory removes it.
TEST(ReplaceFile, LeftoverOfAKilledSaveGoesWithTheNextSave)
{
    TempDir root;
    write_file(root / "big.bin", "old");
    // Flushed before fork so buffered output is not written twice, once by each process.
    fflush(stdout);
    pid_t killed = fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        struct rlimit limit = {0, 0};
        setrlimit(RLIMIT_CORE, &limit); // no core file from the signal
        // Only the soft limit is lowered; the hard limit read here stays.
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 65536;
        setrlimit(RLIMIT_FSIZE, &limit);
        // With the default action, passing the limit kills the child with SIGXFSZ instead of
        // failing the write, so the save stops half way.
        signal(SIGXFSZ, SIG_DFL);
        replace(root / "big.bin", fs_test::noise_bytes(256 * 1024));
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(killed, &status, 0), killed);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
    // The temporary name carries the saving process's number and a counter, 0 for its first save.
    std::string leftover = ".tavrel-" + std::to_string(killed) + "-0.tmp";
    ASSERT_EQ(list_names(root.path()), (Names{leftover, "big.bin"}));
    // Exactly 65,536 bytes, the limit, were written before the signal.
    EXPECT_EQ(stat_of(root / leftover).st_size, 65536);
    EXPECT_EQ(read_file(root / "big.bin"), "old");

    // LOG_INFO is needed for the removal notice to be captured.
    LogCapture log(LOG_INFO);
    // A save of a different file into the same directory is enough to clear the leftover.
    ASSERT_TRUE(replace(root / "small.txt", "x"));
    std::string logged = log.take();
    EXPECT_EQ(list_names(root.path()), (Names{"big.bin", "small.txt"}));
    EXPECT_EQ(count_of(logged, "[INF] Removed " + root.path() + "/" + leftover +
                                   ", left behind by a save that did not finish\n"),
              1u)
        << logged;
}

// Only our own temporary files go, and only once nothing holds them: a live process with that
// number may still be saving (or be another program that got the number since), and a lock
// shows a save in progress, for instance of a process on another machine writing into the
// same shared directory.
TEST(ReplaceFile, RemovesOnlyOurLeftoversThatNoProcessHolds)
{
    TempDir root;
    // An exited and reaped child gives a process number with no living process.
    pid_t dead = fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) {
        _exit(0);
    }
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    // ours builds the temporary name of process pid's n-th save.
    auto ours = [](long pid, int n) { return ".tavrel-" + std::to_string(pid) + "-" + std::to_string(n) + ".tmp"; };

    // These go: the dead process's files with any counter, and one under this living process's own
    // number.
    const Names removed = {ours(dead, 0), ours(dead, 12), ours(getpid(), 3)};
    const std::string locked = ours(dead, 1);
    // The test's parent is alive, so its file stays.
    const std::string live = ours(getppid(), 0);
    // A link, a directory and a pipe carry our name pattern but are not regular files; all must
    // stay.
    const std::string link = ours(dead, 2);
    const std::string directory = ours(dead, 4);
    const std::string pipe = ours(dead, 5);
    const std::string d = std::to_string(dead);
    // Near misses of the pattern: a wrong or missing number or counter, an added prefix or suffix,
    // a shortened extension, or an unrelated .tmp file.
    const Names others = {".tavrel-x-0.tmp",     ".tavrel--0.tmp",          ".tavrel-" + d + "-.tmp",
                          ".tavrel-" + d + ".tmp", ".tavrel-" + d + "-0.tmp.bak", "a.tavrel-" + d + "-0.tmp",
                          ".tavrel-" + d + "-0.tm", ".tavrel-" + d + "-x.tmp", "notes.tmp"};
    for (const std::string& name : removed) {
        write_file(root / name, "leftover");
    }
    for (const std::string& name : others) {
        write_file(root / name, "someone else's");
    }
    write_file(root / locked, "being written");
    write_file(root / live, "being written");
    write_file(root / "kept", "a file a link points to");
    ASSERT_EQ(symlink("kept", (root / link).c_str()), 0);
    root.make_dir(directory);
    ASSERT_EQ(mkfifo((root / pipe).c_str(), 0600), 0);
    // O_CLOEXEC keeps the descriptor, and with it the lock, out of any program a child starts.
    int holder = open((root / locked).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // The exclusive lock marks the file as being written.
    ASSERT_EQ(flock(holder, LOCK_EX), 0);

    LogCapture log(LOG_INFO);
    ASSERT_TRUE(replace(root / "saved", "x"));
    std::string logged = log.take();
    // The lock is held until after the save, so the cleanup met it.
    close(holder);

    Names expected = others;
    // Everything but the three removed files remains, plus the saved file.
    for (const std::string& name : {locked, live, link, directory, pipe, std::string("kept"), std::string("saved")}) {
        expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_names(root.path()), expected);
    // The link's target is unchanged, so the cleanup did not follow the link.
    EXPECT_EQ(read_file(root / "kept"), "a file a link points to");
    for (const std::string& name : removed) {
        EXPECT_EQ(count_of(logged, "Removed " + root.path() + "/" + name + ","), 1u) << logged;
    }
    // The total of "Removed " lines equals three, so nothing else was reported removed.
    EXPECT_EQ(count_of(logged, "Removed "), removed.size()) << logged;
}

// ---- Directory listing ---------------------------------------------------------------------

TEST(DirectoryIter, ListsEveryEntryWithItsKind)
{
    TempDir root;
    write_file(root / "a", "");
    write_file(root / "b c", "");
    root.make_dir("sub");
    root.make_dir("sub/inner");
    ASSERT_EQ(symlink("a", (root / "link").c_str()), 0);
    ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);

    std::map<std::string, int> seen;
    DirectoryIterData it;
    if (directory_iter_begin(root.path().c_str(), &it)) {
        // A do-while, since a successful begin already holds the first entry.
        do {
            EXPECT_EQ(seen.count(it.name), 0u) << it.name << " listed twice";
            seen[it.name] = it.is_directory;
        } while (directory_iter_next(&it));
    }
    // "." and ".." are listed as directories, the link and the pipe are not, and sub/inner is
    // absent because the listing does not descend.
    const std::map<std::string, int> expected = {
        {".", 1}, {"..", 1}, {"a", 0}, {"b c", 0}, {"sub", 1}, {"link", 0}, {"pipe", 0},
    };
    EXPECT_EQ(seen, expected);
    // The end of the listing released it.
    EXPECT_EQ(it.dir, nullptr);
    EXPECT_EQ(it.name, nullptr);
    // After the end, next keeps returning false and a further end is harmless.
    EXPECT_FALSE(directory_iter_next(&it));
    directory_iter_end(&it);
}

TEST(DirectoryIter, EndingEarlyReleasesTheListing)
{
    TempDir root;
    DirectoryIterData it;
    // After begin, dir and name already hold the first entry.
    ASSERT_TRUE(directory_iter_begin(root.path().c_str(), &it));
    EXPECT_NE(it.dir, nullptr);
    EXPECT_NE(it.name, nullptr);
    directory_iter_end(&it);
    EXPECT_EQ(it.dir, nullptr);
    EXPECT_EQ(it.name, nullptr);
    // A second end and a next after the end are both harmless.
    directory_iter_end(&it);
    EXPECT_FALSE(directory_iter_next(&it));
}

TEST(DirectoryIter, UnopenableDirectoryLeavesIteratorUntouched)
{
    TempDir root;
    write_file(root / "file", "");
    char marker_name[] = "marker";
    int marker_dir = 0;
    // Neither a missing path nor a regular file can be opened as a directory.
    for (const char* name : {"missing", "file"}) {
        SCOPED_TRACE(name);
        DirectoryIterData it;
        // Marker values reveal any field that a failed begin would have written.
        it.dir = &marker_dir;
        it.name = marker_name;
        it.is_directory = 7;
        EXPECT_FALSE(directory_iter_begin((root / name).c_str(), &it));
        EXPECT_EQ(it.dir, &marker_dir);
        EXPECT_EQ(it.name, marker_name);
        EXPECT_EQ(it.is_directory, 7);
    }
}

} // namespace
