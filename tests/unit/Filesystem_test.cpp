// Tests of the path helpers, the desktop-directory lookup, file queries and directory listing.
#include "platform/Filesystem.h"

#include "fs_test_helpers.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <climits>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using fs_test::take;
using fs_test::TempDir;
using fs_test::write_file;

namespace {

// ---- Paths ---------------------------------------------------------------------------------

TEST(FindFilename, ReturnsLastComponentInsidePath)
{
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
        if (c.path[0]) {
            // A pointer into the argument, never a copy.
            EXPECT_GE(result, c.path);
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
        SCOPED_TRACE(std::string(c.dir ? c.dir : "(null)") + " + " + (c.name ? c.name : "(null)"));
        EXPECT_EQ(take(path_join(c.dir, c.name)), c.expected);
    }
}

TEST(PlatformSnprintf, MeasuresAndTruncates)
{
    EXPECT_EQ(platform_snprintf(nullptr, 0, "r-%d.tvr", 42), 8);

    char buffer[5];
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(platform_snprintf(buffer, sizeof buffer, "%s", "abcdefgh"), 8);
    EXPECT_STREQ(buffer, "abcd");
}

TEST(GetBasePath, IsTheDirectoryOfTheExecutable)
{
    char executable[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
    ASSERT_GT(length, 0);
    executable[length] = '\0';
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
        save("HOME");
        save("XDG_CONFIG_HOME");
        m_home = m_root.make_dir("home");
        m_config = m_root.make_dir("config");
        setenv("HOME", m_home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", m_config.c_str(), 1);
    }
    void TearDown() override
    {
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
        write_user_dirs(m_config, c.file);
        EXPECT_EQ(take(xdg_user_dir_lookup_with_fallback(c.type, nullptr)), with_home(c.expected));
    }
}

TEST_F(XdgLookup, LongLinesAreReadInPieces)
{
    // The reader takes at most 511 bytes at a time and treats each piece as a line of its own.
    const size_t piece = 511;
    const std::string key = "XDG_DESKTOP_DIR=\"";
    write_user_dirs(m_config, key + "/" + std::string(600, 'a') + "\"\n");
    EXPECT_EQ(take(xdg_user_dir_lookup_with_fallback("DESKTOP", nullptr)),
              "/" + std::string(piece - key.size() - 1, 'a'));

    write_user_dirs(m_config, std::string(piece, '#') + "XDG_DESKTOP_DIR=\"/second_piece\"\n");
    EXPECT_EQ(take(xdg_user_dir_lookup_with_fallback("DESKTOP", nullptr)), "/second_piece");
}

TEST_F(XdgLookup, DefaultsWithoutAMatch)
{
    // No user-dirs file at all.
    EXPECT_EQ(take(get_desktop_path()), m_home + "/Desktop");
    EXPECT_EQ(take(xdg_user_dir_lookup("DESKTOP")), m_home + "/Desktop");
    EXPECT_EQ(take(xdg_user_dir_lookup("MUSIC")), m_home);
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
    unsetenv("HOME");
    EXPECT_EQ(take(get_desktop_path()), "/tmp");
    EXPECT_EQ(take(xdg_user_dir_lookup("MUSIC")), "/tmp");
    EXPECT_EQ(take(xdg_user_dir_lookup_with_fallback("DESKTOP", "/fallback")), "/fallback");
    EXPECT_EQ(take(xdg_user_dir_lookup_with_fallback("DESKTOP", nullptr)), "(null)");
}

TEST_F(XdgLookup, ConfigDirectoryDefaultsToHomeConfig)
{
    write_user_dirs(m_config, "XDG_DESKTOP_DIR=\"/from_xdg_config_home\"\n");
    write_user_dirs(m_root.make_dir("home/.config"), "XDG_DESKTOP_DIR=\"/from_home_config\"\n");
    EXPECT_EQ(take(get_desktop_path()), "/from_xdg_config_home");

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
    ASSERT_EQ(symlink("file", (root / "link").c_str()), 0);
    ASSERT_EQ(symlink("missing", (root / "dangling").c_str()), 0);

    struct Case {
        const char* name;
        bool exists;
    };
    const Case cases[] = {
        {"file", true}, {"dir", true}, {"link", true}, {"dangling", false}, {"missing", false}, {"file/below", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(file_exists((root / c.name).c_str()), c.exists);
    }

    EXPECT_TRUE(remove_file((root / "link").c_str()));
    EXPECT_FALSE(file_exists((root / "link").c_str()));
    EXPECT_TRUE(file_exists((root / "file").c_str())) << "removing a link removed its target";
    EXPECT_TRUE(remove_file((root / "file").c_str()));
    EXPECT_FALSE(file_exists((root / "file").c_str()));
    EXPECT_FALSE(remove_file((root / "file").c_str()));
    EXPECT_FALSE(remove_file((root / "dir").c_str()));
    EXPECT_TRUE(file_exists((root / "dir").c_str()));

    // Not available: always refused, even for a directory that can be written.
    EXPECT_FALSE(directory_writable(root.path().c_str()));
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
        do {
            EXPECT_EQ(seen.count(it.name), 0u) << it.name << " listed twice";
            seen[it.name] = it.is_directory;
        } while (directory_iter_next(&it));
    }
    const std::map<std::string, int> expected = {
        {".", 1}, {"..", 1}, {"a", 0}, {"b c", 0}, {"sub", 1}, {"link", 0}, {"pipe", 0},
    };
    EXPECT_EQ(seen, expected);
    // The end of the listing released it.
    EXPECT_EQ(it.dir, nullptr);
    EXPECT_EQ(it.name, nullptr);
    EXPECT_FALSE(directory_iter_next(&it));
    directory_iter_end(&it);
}

TEST(DirectoryIter, EndingEarlyReleasesTheListing)
{
    TempDir root;
    DirectoryIterData it;
    ASSERT_TRUE(directory_iter_begin(root.path().c_str(), &it));
    EXPECT_NE(it.dir, nullptr);
    EXPECT_NE(it.name, nullptr);
    directory_iter_end(&it);
    EXPECT_EQ(it.dir, nullptr);
    EXPECT_EQ(it.name, nullptr);
    directory_iter_end(&it);
    EXPECT_FALSE(directory_iter_next(&it));
}

TEST(DirectoryIter, UnopenableDirectoryLeavesIteratorUntouched)
{
    TempDir root;
    write_file(root / "file", "");
    char marker_name[] = "marker";
    int marker_dir = 0;
    for (const char* name : {"missing", "file"}) {
        SCOPED_TRACE(name);
        DirectoryIterData it;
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
