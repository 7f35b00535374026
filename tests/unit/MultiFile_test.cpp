// Tests of the writer that puts one stream into a new file in each of several directories.
#include "platform/Filesystem.h"

#include "app/log.h"
#include "fs_test_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// While set, fsync of a directory fails. This definition stands in for the C library's for the
// whole test program: the writer reaches it through the static library.
static bool g_fail_directory_fsync = false;

// While g_fail_directory_fsync is set, fsync on a directory fails with EIO. Every other call, and
// every call while the flag is clear, goes to the kernel.
extern "C" int fsync(int fd)
{
    struct stat info;
    if (g_fail_directory_fsync && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        errno = EIO;
        return -1;
    }
    // The system call is issued directly, because calling fsync by name would reach this same
    // definition and recurse.
    return static_cast<int>(syscall(SYS_fsync, fd));
}

using fs_test::drop_to_nobody;
using fs_test::list_names;
using fs_test::read_file;
using fs_test::TempDir;
using fs_test::write_file;

namespace {

using Names = std::vector<std::string>;

// ---- Scratch mounts ------------------------------------------------------------------------

bool write_proc_file(const char* path, const std::string& text)
{
    // Returns false when the file cannot be opened, or when one write does not take the whole
    // text.
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

// A plain unshare works only with privileges. Otherwise a new user namespace maps the current
// effective uid and gid to 0, which grants the rights over the new mount namespace. Returns false
// at the first step that fails.
bool try_enter_mount_namespace()
{
    if (unshare(CLONE_NEWNS) != 0) {
        // Without privileges, a user namespace grants them over a mount namespace of our own.
        std::string uid_map = "0 " + std::to_string(geteuid()) + " 1";
        std::string gid_map = "0 " + std::to_string(getegid()) + " 1";
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return false;
        }
        // The order is required: an unprivileged process must write "deny" to setgroups before it
        // may write gid_map.
        if (!write_proc_file("/proc/self/setgroups", "deny") || !write_proc_file("/proc/self/uid_map", uid_map) ||
            !write_proc_file("/proc/self/gid_map", gid_map)) {
            return false;
        }
    }
    // Mounts made here stay in this process and vanish with it.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool can_mount()
{
    // The namespace is entered once per process and kept. Later calls return the first outcome,
    // and every later mount in this process lands in that namespace.
    static const bool entered = try_enter_mount_namespace();
    return entered;
}

// The descriptor this process holds for `path`, or -1.
int descriptor_of(const std::string& path)
{
    // canonical resolves the path to the same form the /proc/self/fd links show, so a plain string
    // comparison finds the match. It throws if the path does not exist.
    std::string target = std::filesystem::canonical(path).string();
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // The error-code overload skips entries that cannot be read, such as the descriptor of the
        // iteration itself if it has gone, without throwing.
        std::filesystem::path link = std::filesystem::read_symlink(entry.path(), error);
        if (!error && link.string() == target) {
            // The entry's name in /proc/self/fd is the descriptor number.
            return std::stoi(entry.path().filename().string());
        }
    }
    return -1;
}

// A scratch root whose tmpfs mounts are undone before the root is removed.
class MultiFileTest : public ::testing::Test {
protected:
    // A fixed umask of 022 is what makes the 0644 mode check hold, whatever umask the test runner
    // had. The old umask is restored in TearDown.
    void SetUp() override { m_old_umask = umask(022); }
    void TearDown() override
    {
        // MNT_DETACH detaches even a busy mount. TearDown runs before m_root is destroyed, so the
        // tmpfs directories are plain again when the root is removed.
        for (const std::string& dir : m_mounts) {
            umount2(dir.c_str(), MNT_DETACH);
        }
        umask(m_old_umask);
    }

    // A directory of the scratch root on a fresh tmpfs; empty when mounting is not possible.
    std::string mount_tmpfs(const std::string& name, unsigned long flags, const char* options)
    {
        if (!can_mount()) {
            return "";
        }
        // The mount point is a subdirectory of m_root, so it lies inside the scratch root that
        // TearDown cleans up.
        std::string dir = m_root.make_dir(name);
        if (mount("tmpfs", dir.c_str(), "tmpfs", flags, options) != 0) {
            return "";
        }
        // Only mounts that succeeded are recorded, so TearDown never unmounts a directory that was
        // not mounted.
        m_mounts.push_back(dir);
        return dir;
    }

    TempDir m_root;

private:
    std::vector<std::string> m_mounts;
    mode_t m_old_umask = 0;
};

// Creates `names` in `dir`, each holding "old:" and its name; a trailing '/' makes a directory.
void populate(const std::string& dir, const Names& names)
{
    for (const std::string& name : names) {
        // A name ending in '/' becomes a directory. Without the slash it becomes a file whose
        // content is "old:" followed by the name, which expect_untouched checks later.
        if (name.back() == '/') {
            std::filesystem::create_directory(dir + "/" + name.substr(0, name.size() - 1));
        } else {
            write_file(dir + "/" + name, "old:" + name);
        }
    }
}

void expect_untouched(const std::string& dir, const Names& names)
{
    for (const std::string& name : names) {
        // Directories have no content to compare, so only files are checked.
        if (name.back() != '/') {
            EXPECT_EQ(read_file(dir + "/" + name), "old:" + name) << dir << "/" << name;
        }
    }
}

// `names` without trailing '/', plus `extra`, sorted.
Names listing_with(const Names& names, const std::string& extra)
{
    Names result;
    for (const std::string& name : names) {
        result.push_back(name.back() == '/' ? name.substr(0, name.size() - 1) : name);
    }
    if (!extra.empty()) {
        result.push_back(extra);
    }
    // Sorted, in the order the equality checks against list_names expect.
    std::sort(result.begin(), result.end());
    return result;
}

// ---- Settling the name ---------------------------------------------------------------------

TEST_F(MultiFileTest, SettlesOnTheFirstNameFreeEverywhere)
{
    struct Case {
        const char* label;
        Names in_a;
        Names in_b;
        const char* expected;
    };
    // In "first number free in both", B takes r.tvr, A takes r-1.tvr and B takes r-2.tvr. The
    // first name free in both directories is therefore r-3.tvr.
    const Case cases[] = {
        {"free everywhere", {}, {}, "r.tvr"},
        {"numbered names alone do not matter", {"r-1.tvr"}, {"r-2.tvr"}, "r.tvr"},
        {"taken in the second directory", {}, {"r.tvr"}, "r-1.tvr"},
        {"taken in the first directory", {"r.tvr"}, {}, "r-1.tvr"},
        {"first number free in both", {"r-1.tvr"}, {"r.tvr", "r-2.tvr"}, "r-3.tvr"},
        {"a directory takes the name too", {}, {"r.tvr/"}, "r-1.tvr"},
    };
    const std::string data = "results record";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own pair of directories under its label, so the cases do not see each
        // other's files.
        std::string a = m_root.make_dir(std::string(c.label) + "/A");
        std::string b = m_root.make_dir(std::string(c.label) + "/B");
        populate(a, c.in_a);
        populate(b, c.in_b);
        {
            const char* dirs[] = {a.c_str(), b.c_str()};
            // The name is settled by the constructor, so basename() can be checked before anything
            // is written.
            multi_file_t writer(dirs, 2, "r.tvr", "r-%d.tvr");
            ASSERT_NE(writer.basename(), nullptr);
            EXPECT_STREQ(writer.basename(), c.expected);
            EXPECT_TRUE(writer.file_open(0));
            EXPECT_TRUE(writer.file_open(1));
            // Copies made under a name that turned out taken are already gone.
            EXPECT_EQ(list_names(a), listing_with(c.in_a, c.expected));
            EXPECT_EQ(list_names(b), listing_with(c.in_b, c.expected));
            // The writer is destroyed at the closing brace, and the checks that follow see the
            // files as it left them.
            EXPECT_TRUE(writer.write(data.data(), data.size()));
        }
        // The files that existed before the writer ran still hold their old content.
        expect_untouched(a, c.in_a);
        expect_untouched(b, c.in_b);
        for (const std::string& dir : {a, b}) {
            std::string path = dir + "/" + c.expected;
            EXPECT_EQ(read_file(path), data);
            struct stat info;
            ASSERT_EQ(stat(path.c_str(), &info), 0);
            // The new copy gets mode 0644 under the umask of 022 set in SetUp.
            EXPECT_EQ(info.st_mode & 07777, 0644u);
        }
    }
}

TEST_F(MultiFileTest, GivesUpAfterNumber999)
{
    struct Case {
        int taken_up_to; // "r.tvr" and "r-1.tvr" to this number exist in B
        const char* expected;
    };
    // With r.tvr and r-1.tvr through r-998.tvr taken, r-999.tvr is still free. With r-999.tvr
    // taken as well, no name is left, because 999 is the last number tried.
    const Case cases[] = {{998, "r-999.tvr"}, {999, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.taken_up_to);
        std::string a = m_root.make_dir(std::to_string(c.taken_up_to) + "/A");
        std::string b = m_root.make_dir(std::to_string(c.taken_up_to) + "/B");
        Names taken = {"r.tvr"};
        for (int n = 1; n <= c.taken_up_to; n++) {
            taken.push_back("r-" + std::to_string(n) + ".tvr");
        }
        populate(b, taken);
        {
            const char* dirs[] = {a.c_str(), b.c_str()};
            multi_file_t writer(dirs, 2, "r.tvr", "r-%d.tvr");
            if (c.expected) {
                EXPECT_STREQ(writer.basename(), c.expected);
                EXPECT_TRUE(writer.any_open());
            } else {
                EXPECT_EQ(writer.basename(), nullptr);
                EXPECT_FALSE(writer.any_open());
                EXPECT_FALSE(writer.file_open(0));
                EXPECT_FALSE(writer.file_open(1));
            }
            // Even with no copy open, write reports success.
            EXPECT_TRUE(writer.write("x", 1));
        }
        // When the writer gives up, neither directory gets a new file, and B keeps exactly its old
        // files.
        const std::string created = c.expected ? c.expected : "";
        EXPECT_EQ(list_names(a), listing_with({}, created));
        EXPECT_EQ(list_names(b), listing_with(taken, created));
        expect_untouched(b, taken);
    }
}

TEST_F(MultiFileTest, NoDirectoriesKeepsTheName)
{
    const char name[] = "r.tvr";
    // With no directories there is nothing to check against, so the plain name is kept as it
    // stands.
    multi_file_t writer(nullptr, 0, name, "r-%d.tvr");
    EXPECT_EQ(writer.num_files(), 0);
    ASSERT_NE(writer.basename(), nullptr);
    EXPECT_STREQ(writer.basename(), name);
    // Comparing the pointers shows that basename() does not return the caller's array.
    EXPECT_NE(writer.basename(), name) << "the name must be the writer's own copy";
    EXPECT_FALSE(writer.any_open());
    // With zero files there is nothing that could fail, so write returns true.
    EXPECT_TRUE(writer.write("x", 1));
}

// ---- Directories that cannot be written ----------------------------------------------------

enum class Unwritable { missing, below_a_file, read_only_mount };

// Gives each kind a name made only of letters, as googletest requires for parameter names. It is
// used both for printing and for naming the instantiated tests.
const char* to_text(Unwritable kind)
{
    switch (kind) {
    case Unwritable::missing:
        return "Missing";
    case Unwritable::below_a_file:
        return "BelowAFile";
    case Unwritable::read_only_mount:
        return "ReadOnlyMount";
    }
    return "Unknown";
}

// googletest calls this to print the parameter in failure messages.
void PrintTo(Unwritable kind, std::ostream* out)
{
    *out << to_text(kind);
}

class UnwritableDirectory : public MultiFileTest, public ::testing::WithParamInterface<Unwritable> {
protected:
    // A directory in which nothing can be created, with the error that creating gives.
    std::string make_unwritable(int* error)
    {
        switch (GetParam()) {
        case Unwritable::missing:
            *error = ENOENT;
            // Nothing is ever created at this path, so opening a file inside it fails with ENOENT.
            return m_root / "missing";
        case Unwritable::below_a_file:
            write_file(m_root / "plain", "old:plain");
            *error = ENOTDIR;
            return m_root / "plain";
        case Unwritable::read_only_mount:
            *error = EROFS;
            // Returns "" when tmpfs cannot be mounted, and the test then skips.
            return mount_tmpfs("ro", MS_RDONLY, nullptr);
        }
        return "";
    }
};

TEST_P(UnwritableDirectory, IsSkippedWhileTheOthersGetTheFile)
{
    int error = 0;
    std::string bad = make_unwritable(&error);
    if (bad.empty()) {
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    }
    std::string a = m_root.make_dir("A");
    std::string c = m_root.make_dir("C");
    const std::string data = "record";
    {
        // The unwritable directory is placed between two good ones, so the checks show that a
        // failure at index 1 does not stop index 2.
        const char* dirs[] = {a.c_str(), bad.c_str(), c.c_str()};
        multi_file_t writer(dirs, 3, "r.tvr", "r-%d.tvr");
        EXPECT_STREQ(writer.basename(), "r.tvr");
        EXPECT_TRUE(writer.any_open());
        EXPECT_TRUE(writer.file_open(0));
        EXPECT_FALSE(writer.file_open(1));
        EXPECT_TRUE(writer.file_open(2));
        EXPECT_EQ(writer.file_error(0), nullptr);
        ASSERT_NE(writer.file_error(1), nullptr);
        EXPECT_STREQ(writer.file_error(1), strerror(error));
        EXPECT_EQ(writer.file_error(2), nullptr);
        EXPECT_TRUE(writer.write(data.data(), data.size()));
    }
    EXPECT_EQ(read_file(a + "/r.tvr"), data);
    EXPECT_EQ(read_file(c + "/r.tvr"), data);
    EXPECT_EQ(list_names(bad), Names{});
    // The file "plain" exists only for the below_a_file kind, and it keeps its content. For the
    // other kinds, read_file reports it as "(missing)".
    EXPECT_EQ(read_file(m_root / "plain"), GetParam() == Unwritable::below_a_file ? "old:plain" : "(missing)");
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnwritableDirectory,
                         ::testing::Values(Unwritable::missing, Unwritable::below_a_file, Unwritable::read_only_mount),
                         [](const ::testing::TestParamInfo<Unwritable>& info) { return to_text(info.param); });

// ---- Opening one entry ---------------------------------------------------------------------

// A stand-alone entry for `dir`, as the writer makes its own.
multi_file_t::file_entry_t make_entry(const std::string& dir)
{
    // The fields are set in the order directory, path, handle, error, ok. The directory is copied
    // with strdup, so each caller frees it with free().
    return {strdup(dir.c_str()), nullptr, multi_file_t::invalid_handle, nullptr, true};
}

// The codes checked here and in the next test are 0 for success, 1 for a name that exists, 2 for
// permission denied, and 3 for the other errors shown.
TEST_F(MultiFileTest, OpenFileReportsWhyItFailed)
{
    std::string dir = m_root.make_dir("dir");
    write_file(dir + "/taken", "old:taken");
    std::string read_only = mount_tmpfs("ro", MS_RDONLY, nullptr);

    struct Case {
        std::string dir;
        int code;
        int error;
    };
    const Case cases[] = {
        {dir, 0, 0},
        {dir + "/taken", 3, ENOTDIR},
        {m_root / "missing", 3, ENOENT},
        {read_only, 3, EROFS},
    };
    // A writer with no directories is enough to call open_file and close_file on entries made by
    // hand.
    multi_file_t writer(nullptr, 0, "unused", "unused-%d");
    for (const Case& c : cases) {
        // The read-only case is empty when tmpfs could not be mounted.
        if (c.dir.empty()) {
            continue; // no read-only mount here
        }
        SCOPED_TRACE(c.dir);
        multi_file_t::file_entry_t entry = make_entry(c.dir);
        EXPECT_EQ(writer.open_file(entry, "new"), c.code);
        // On success the entry holds the descriptor and the full path, with no error. On failure
        // it holds only the error text.
        if (c.code == 0) {
            EXPECT_NE(entry.handle, multi_file_t::invalid_handle);
            EXPECT_STREQ(entry.path, (c.dir + "/new").c_str());
            EXPECT_EQ(entry.error, nullptr);
        } else {
            EXPECT_EQ(entry.handle, multi_file_t::invalid_handle);
            EXPECT_EQ(entry.path, nullptr);
            EXPECT_STREQ(entry.error, strerror(c.error));
        }
        EXPECT_EQ(entry.ok, c.code == 0);
        // keep_file leaves the new file on disk, so the next case's directory still has it.
        writer.close_file(entry, multi_file_t::keep_file);
        free(entry.directory);
    }

    multi_file_t::file_entry_t entry = make_entry(dir);
    // "taken" already exists, so the open fails with EEXIST and code 1. Closing with delete_file
    // afterwards must not remove the old file, because the entry never held it.
    EXPECT_EQ(writer.open_file(entry, "taken"), 1);
    EXPECT_STREQ(entry.error, strerror(EEXIST));
    EXPECT_FALSE(entry.ok);
    writer.close_file(entry, multi_file_t::delete_file);
    free(entry.directory);
    EXPECT_EQ(read_file(dir + "/taken"), "old:taken");
}

TEST_F(MultiFileTest, OpenFileReportsPermissionDenied)
{
    std::string dir = m_root.make_dir("closed");
    // Mode 0555 removes write permission on the directory for everyone but root, so creating a
    // file in it fails with EACCES.
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);

    // The check runs in a child, which can give up root's right to ignore permission bits.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit status and leaves with _exit, so the test framework's
    // handlers do not run a second time in the child.
    if (child == 0) {
        // Exit status 100 is reserved for "could not drop privileges", which the parent turns into
        // a skip.
        if (!drop_to_nobody()) {
            _exit(100);
        }
        multi_file_t writer(nullptr, 0, "unused", "unused-%d");
        multi_file_t::file_entry_t entry = make_entry(dir);
        int code = writer.open_file(entry, "new");
        bool error_text = entry.error && strcmp(entry.error, strerror(EACCES)) == 0;
        // A pass exits with 0. Otherwise the status is 10 plus the code, so a code of 2 with the
        // wrong error text also gives 12.
        _exit(code == 2 && error_text && !entry.ok ? 0 : 10 + code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100) {
        GTEST_SKIP() << "cannot drop privileges here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 + the code open_file returned, or 10 + 2 for a wrong error text";
    // Nothing was created in the closed directory.
    EXPECT_EQ(list_names(dir), Names{});
}

TEST_F(MultiFileTest, EntryKeepsOrDeletesOnlyItsOwnFile)
{
    std::string dir = m_root.make_dir("dir");
    multi_file_t writer(nullptr, 0, "unused", "unused-%d");
    multi_file_t::file_entry_t entry = make_entry(dir);

    ASSERT_EQ(writer.open_file(entry, "first"), 0);
    // The handle is used as a file descriptor here. FD_CLOEXEC keeps it from being inherited by
    // child processes.
    EXPECT_NE(fcntl(static_cast<int>(entry.handle), F_GETFD) & FD_CLOEXEC, 0) << "inherited by child processes";
    // Opening again closes the first file and leaves it on disk.
    ASSERT_EQ(writer.open_file(entry, "second"), 0);
    // Opening the same entry a second time closes the first file and leaves it on disk.
    EXPECT_EQ(list_names(dir), (Names{"first", "second"}));
    // delete_file removes only the file the entry holds, which is "second".
    writer.close_file(entry, multi_file_t::delete_file);
    EXPECT_EQ(list_names(dir), Names{"first"});
    // Closing resets the handle and the path, so a second close finds nothing to act on.
    EXPECT_EQ(entry.handle, multi_file_t::invalid_handle);
    EXPECT_EQ(entry.path, nullptr);

    // A failed open holds no file, so closing it for deletion removes nothing.
    EXPECT_EQ(writer.open_file(entry, "first"), 1);
    // Here "first" already exists, so the open failed with code 1. The entry holds no file, and
    // "first" survives.
    writer.close_file(entry, multi_file_t::delete_file);
    EXPECT_EQ(list_names(dir), Names{"first"});

    ASSERT_EQ(writer.open_file(entry, "third"), 0);
    writer.close_file(entry, multi_file_t::keep_file);
    // The keep_file close already released the entry, so this delete_file close removes nothing
    // and "third" stays.
    writer.close_file(entry, multi_file_t::delete_file);
    EXPECT_EQ(list_names(dir), (Names{"first", "third"}));
    free(entry.directory);
}

// ---- Failed writes -------------------------------------------------------------------------

TEST_F(MultiFileTest, CopyWhoseWriteFailsIsDeletedOnDestruction)
{
    std::string a = m_root.make_dir("A");
    std::string b = m_root.make_dir("B");
    std::string c = m_root.make_dir("C");
    {
        const char* dirs[] = {a.c_str(), b.c_str(), c.c_str()};
        multi_file_t writer(dirs, 3, "r.tvr", "r-%d.tvr");
        // The constructor has already created B's copy, which gives the file a descriptor that
        // descriptor_of can look up.
        ASSERT_TRUE(writer.file_open(1));
        // Put a full device behind B's descriptor, so its write fails with ENOSPC.
        int target = descriptor_of(b + "/r.tvr");
        ASSERT_GE(target, 0);
        // Writes to /dev/full fail with ENOSPC.
        int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        // dup2 puts the full device on the writer's own descriptor number for B's copy, so only
        // that copy's writes fail. The extra descriptor is closed right after.
        ASSERT_EQ(dup2(full, target), target);
        close(full);

        // write returns false when any copy fails, even though A and C are written.
        EXPECT_FALSE(writer.write("record", 6));
        // The failed copy is removed during write itself, not first at destruction.
        EXPECT_EQ(list_names(b), Names{"r.tvr"}) << "deleted before the writer ends";
        // The reason stays with the copy, for the caller to report.
        EXPECT_EQ(writer.file_error(0), nullptr);
        ASSERT_NE(writer.file_error(1), nullptr);
        EXPECT_STREQ(writer.file_error(1), strerror(ENOSPC));
        EXPECT_EQ(writer.file_error(2), nullptr);
    }
    EXPECT_EQ(read_file(a + "/r.tvr"), "record");
    EXPECT_EQ(list_names(b), Names{});
    EXPECT_EQ(read_file(c + "/r.tvr"), "record");
}

TEST_F(MultiFileTest, CopyOnAFullDiskIsDeletedOnDestruction)
{
    std::string a = m_root.make_dir("A");
    // A 16 KiB tmpfs cannot hold the 256 × 1024 = 262144 bytes written below, so the copy there
    // fails for lack of space.
    std::string small = mount_tmpfs("small", 0, "size=16k");
    if (small.empty()) {
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    }
    const std::string data(256 * 1024, 'r');
    {
        const char* dirs[] = {small.c_str(), a.c_str()};
        multi_file_t writer(dirs, 2, "r.tvr", "r-%d.tvr");
        ASSERT_TRUE(writer.file_open(0));
        EXPECT_FALSE(writer.write(data.data(), data.size()));
    }
    // The partial copy on the small mount is deleted, while the copy in A holds all the data.
    EXPECT_EQ(list_names(small), Names{});
    EXPECT_EQ(read_file(a + "/r.tvr"), data);
}

// A new file survives a crash only once its directory entry is on disk too: a copy whose
// directory cannot be synced is not reported as saved.
TEST_F(MultiFileTest, CopyWhoseDirectoryCannotBeSyncedFails)
{
    std::string a = m_root.make_dir("A");
    {
        const char* dirs[] = {a.c_str()};
        multi_file_t writer(dirs, 1, "r.tvr", "r-%d.tvr");
        ASSERT_TRUE(writer.file_open(0));
        // The flag is set only around write, so the copy created by the constructor is unaffected,
        // and the directory sync that fails is the one write performs.
        g_fail_directory_fsync = true;
        bool written = writer.write("record", 6);
        g_fail_directory_fsync = false;
        EXPECT_FALSE(written);
    }
    // The copy whose directory could not be synced is deleted, so A is empty again.
    EXPECT_EQ(list_names(a), Names{});

    // The same write with a directory that syncs succeeds, so the failure above was the sync.
    {
        const char* dirs[] = {a.c_str()};
        multi_file_t writer(dirs, 1, "r.tvr", "r-%d.tvr");
        // r.tvr is free again after the deletion, so this writer uses the same name.
        EXPECT_TRUE(writer.write("record", 6));
    }
    EXPECT_EQ(read_file(a + "/r.tvr"), "record");
}

// ---- Programming errors --------------------------------------------------------------------

// Runs `body` with the log on standard error, where death tests look for it.
template <typename Body>
void logging_to_stderr(Body body)
{
    // The redirection runs inside the death test's child process, so the parent's standard output
    // is unchanged. Log lines written to standard output reach the standard error that
    // EXPECT_DEATH matches against.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    logger_initialize(LOG_INFO, nullptr);
    body();
}

TEST_F(MultiFileTest, MisuseIsFatal)
{
    std::string a = m_root.make_dir("A");
    const char* dirs[] = {a.c_str()};
    multi_file_t writer(dirs, 1, "r.tvr", "r-%d.tvr");
    // Index -1 is below the range of any writer.
    EXPECT_DEATH(logging_to_stderr([&] { writer.file_open(-1); }), "Assertion failed: idx >= 0");
    EXPECT_DEATH(logging_to_stderr([&] { writer.file_error(-1); }), "Assertion failed: idx >= 0");
    // With one directory the only valid index is 0, so index 1 trips the upper bound.
    EXPECT_DEATH(logging_to_stderr([&] { writer.file_open(1); }), "Assertion failed: idx < m_num_files");
    EXPECT_DEATH(logging_to_stderr([&] { writer.file_error(1); }), "Assertion failed: idx < m_num_files");
    // The plain name is now taken in A, so the numbered format is needed, and it formats to "".
    EXPECT_DEATH(logging_to_stderr([&] { multi_file_t other(dirs, 1, "r.tvr", ""); }),
                 "Assertion failed: len > 0");
}

} // namespace
