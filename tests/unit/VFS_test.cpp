// The in-memory file system: stores, their chain, disk files and the archive format.
#include "platform/VFS.h"

#include "app/log.h"
#include "platform/Buffer.h"
#include "fs_test_helpers.h"
#include "log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The out-of-memory cases ask for impossible blocks; under AddressSanitizer malloc must
// then return null as it does in a normal build.
extern "C" const char* __asan_default_options()
{
    // AddressSanitizer calls this function at startup to read its default options; a build without
    // the sanitizer never calls it.
    return "allocator_may_return_null=1";
}

namespace {

using testing::HasSubstr;
using testing::Not;

// ---- Helpers -----------------------------------------------------------------------------

std::string contents(const VFS& store, const char* name)
{
    // "<missing>" keeps an absent file apart from an empty one in the comparisons.
    VFS::FileView view = store.get_file_data(name);
    return view.is_valid() ? std::string(view.data, view.size) : std::string("<missing>");
}

std::vector<std::string> names(const VFS& store)
{
    // Lists only this store's own files, in index order; file_count and file_name are taken from
    // the store itself, so chained stores are not walked.
    std::vector<std::string> result;
    for (size_t i = 0; i < store.file_count(); ++i) {
        result.push_back(store.file_name(i));
    }
    return result;
}

// Offset of each file in the data block, measured from the first file's view.
std::vector<size_t> offsets(const VFS& store)
{
    std::vector<size_t> result;
    for (size_t i = 0; i < store.file_count(); ++i) {
        // The first file's data pointer is the origin even when that file is empty. After
        // replacing "a" among a, b, c of 3, 5 and 2 bytes, the result is {0, 5, 7}.
        result.push_back(static_cast<size_t>(store.get_file_view(i).data - store.get_file_view(0).data));
    }
    return result;
}

VFS* store_with(const char* base_dir, std::vector<std::pair<std::string, std::string>> files)
{
    // The store is made on the heap so that it can go to add_chain or a unique_ptr; a failed
    // append is recorded, but the store is still returned.
    VFS* store = new VFS(base_dir);
    for (const auto& file : files) {
        EXPECT_TRUE(store->append_file(file.first.c_str(), file.second.data(), file.second.size()));
    }
    return store;
}

// Raw archive bytes, built field by field so that malformed archives are easy to write.
struct Bytes {
    std::string s;

    Bytes& u32(uint64_t v)
    {
        // Writes only the low 32 bits of v, least significant byte first, so 0x100000005 gives 05
        // 00 00 00. The 64-bit parameter takes 0xffffffff and name.size() without casts.
        for (int i = 0; i < 4; ++i) {
            s += static_cast<char>((v >> (8 * i)) & 0xff);
        }
        return *this;
    }
    Bytes& raw(const std::string& text)
    {
        s += text;
        return *this;
    }
    // One directory entry: the name length, the name's bytes with no terminator, then the file
    // size. For example, entry("ab", 3) is 4 + 2 + 4 = 10 bytes.
    Bytes& entry(const std::string& name, uint64_t size) { return u32(name.size()).raw(name).u32(size); }
};

void fill(Buffer& buffer, const std::string& bytes)
{
    // An ASSERT inside a helper ends only the helper; the calling test goes on.
    ASSERT_TRUE(buffer.set_data(bytes.data(), bytes.size()));
}

std::string buffer_bytes(const Buffer& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

std::string read_disk_file(const std::string& path)
{
    // Opened in binary mode so that zero bytes and newlines come back exactly as written.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_disk_file(const std::string& path, const std::string& bytes)
{
    // Truncates any file already at the path.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

class VFSTest : public testing::Test {
protected:
    // Logs at trace level so that the "[TRA]" lines looked for by the archive test are written.
    void SetUp() override { logger_initialize(LOG_TRACE, nullptr); }
};

// A fresh directory for files on disk, removed with everything in it.
class VFSDiskTest : public VFSTest {
protected:
    void SetUp() override
    {
        VFSTest::SetUp();
        // testing::TempDir ends with a separator. mkdtemp needs the six trailing X characters in a
        // writable, zero-terminated buffer, which it rewrites in place to the name of the
        // directory it created.
        std::string pattern = std::string(testing::TempDir()) + "vfs_test_XXXXXX";
        std::vector<char> path(pattern.begin(), pattern.end());
        path.push_back('\0');
        ASSERT_NE(mkdtemp(path.data()), nullptr);
        m_dir = path.data();
    }
    // Runs after each test, so files a test leaves on disk never reach the next one.
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string path(const char* name) const { return m_dir + "/" + name; }

    std::string m_dir;
};

// ---- Lookup and the chain ----------------------------------------------------------------

TEST_F(VFSTest, LookupIsExactAndFindsTheFirstOfEqualNames)
{
    VFS store(nullptr);
    const char* raw_names[] = {"a", "dir/b", "a", "Ü.txt"};
    for (const char* name : raw_names) {
        // Each file holds its own name plus the terminating zero, strlen + 1 bytes.
        ASSERT_TRUE(store.append_file(name, name, strlen(name) + 1));
    }

    // The second "a" sits at index 2, yet the lookup returns 0: of equal names, the first wins.
    EXPECT_EQ(store.lookup_file("a"), 0u);
    EXPECT_EQ(store.lookup_file("dir/b"), 1u);
    EXPECT_EQ(store.lookup_file("Ü.txt"), 3u);
    // Names are compared byte for byte, with no case folding, path cleanup or prefix match; the
    // empty name is not found because no file has it.
    for (const char* other : {"A", "b", "dir//b", "./a", "dir/b/", "", "Ü"}) {
        EXPECT_EQ(store.lookup_file(other), VFS::INVALID_FILE_IDX) << other;
        EXPECT_FALSE(store.have_file(other)) << other;
    }

    // A missing file gives an invalid view with a null name and a size of 0.
    VFS::FileView missing = store.get_file_data("missing");
    EXPECT_FALSE(missing.is_valid());
    EXPECT_EQ(missing.name, nullptr);
    EXPECT_EQ(missing.size, 0u);
}

TEST_F(VFSTest, FrontStoreHidesChainedStoresAndFirstChainedWins)
{
    VFS front(nullptr);
    ASSERT_TRUE(front.append_file("x", "front", 5));
    front.add_chain(store_with(nullptr, {{"x", "first x"}, {"y", "first y"}}));
    front.add_chain(store_with(nullptr, {{"y", "second y"}, {"z", "second z"}}));

    EXPECT_EQ(contents(front, "x"), "front");
    EXPECT_EQ(contents(front, "y"), "first y");
    EXPECT_EQ(contents(front, "z"), "second z");
    EXPECT_TRUE(front.have_file("z"));
    EXPECT_FALSE(front.have_file_nochain("z"));
    EXPECT_STREQ(front.get_file_data("z").name, "z");

    // Only the copy that a lookup sees is replaced.
    ASSERT_TRUE(front.set_file_data("x", "changed", 7, nullptr));
    // Front has no "y", so the first chained store's copy is replaced where it is, and front keeps
    // its single file.
    ASSERT_TRUE(front.set_file_data("y", "new y", 5, nullptr));
    EXPECT_EQ(contents(front, "x"), "changed");
    EXPECT_EQ(contents(*front.next(), "x"), "first x");
    EXPECT_EQ(contents(*front.next(), "y"), "new y");
    EXPECT_EQ(contents(*front.next()->next(), "y"), "second y");
    EXPECT_EQ(front.file_count(), 1u);
    EXPECT_EQ(front.next()->file_count(), 2u);
}

// Which store of front -> first -> second receives a new file.
TEST_F(VFSTest, NewFileLandsInPatternStoreElseInLastStore)
{
    // expected_counts holds the file counts of front, first and second after set_file_data("new",
    // ..., pattern). A pattern matches a store when it is a substring of that store's base
    // directory, and the first match in chain order wins. So "data", found in both bases, goes to
    // first; "/data/alpha/" is in neither and goes to the last store; a null base never matches.
    struct Case {
        const char* first_base;
        const char* second_base;
        const char* pattern;
        bool second_has_name;
        size_t expected_counts[3];
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, false, {0, 0, 1}},
        {"/data/alpha", "/data/beta", nullptr, false, {0, 0, 1}},
        {"/data/alpha", "/data/beta", "alpha", false, {0, 1, 0}},
        {"/data/alpha", "/data/beta", "data", false, {0, 1, 0}},
        {"/data/alpha", "/data/beta", "/data/alpha/", false, {0, 0, 1}},
        {"/data/alpha", "/data/beta", "gamma", false, {0, 0, 1}},
        {nullptr, "/data/beta", "alpha", false, {0, 0, 1}},
        // The empty text is a substring of every base directory.
        {"/data/alpha", "/data/beta", "", false, {0, 1, 0}},
        // A matching base directory ahead of the store that has the name takes the file.
        {"/data/alpha", nullptr, "alpha", true, {0, 1, 1}},
        {nullptr, nullptr, "alpha", true, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.first_base ? c.first_base : "null") << " / "
                                        << (c.second_base ? c.second_base : "null") << " / "
                                        << (c.pattern ? c.pattern : "null") << " / " << c.second_has_name);
        VFS front(nullptr);
        front.add_chain(new VFS(c.first_base));
        // When second_has_name is set, the second store starts with its own "new" holding "old".
        // If first matches the pattern, both stores end up with a copy, and a lookup from front
        // sees first's "bytes".
        front.add_chain(c.second_has_name ? store_with(c.second_base, {{"new", "old"}}) : new VFS(c.second_base));

        ASSERT_TRUE(front.set_file_data("new", "bytes", 5, c.pattern));
        const VFS* stores[] = {&front, front.next(), front.next()->next()};
        for (int i = 0; i < 3; ++i) {
            // In none of these cases does the front store receive the file while a chain exists.
            EXPECT_EQ(stores[i]->file_count(), c.expected_counts[i]) << "store " << i;
        }
        EXPECT_EQ(contents(front, "new"), "bytes");
    }
}

TEST_F(VFSTest, WithoutChainNewFileLandsInTheStoreItself)
{
    VFS store("/data/alpha");
    // "other" matches nothing, but with no chain the store itself is the last store, so it takes
    // the file.
    ASSERT_TRUE(store.set_file_data("new", "abc", 3, "other"));
    EXPECT_EQ(contents(store, "new"), "abc");
}

TEST_F(VFSTest, PopChainRemovesStoresInReverseOrderOfAdding)
{
    VFS front(nullptr);
    ASSERT_TRUE(front.append_file("keep", "k", 1));
    // Without a chain, pop_chain returns false and leaves the store's own files alone.
    EXPECT_FALSE(front.pop_chain());
    EXPECT_EQ(front.file_count(), 1u);
    EXPECT_EQ(front.next(), nullptr);

    VFS* first = store_with(nullptr, {{"one", "1"}});
    front.add_chain(first);
    front.add_chain(store_with(nullptr, {{"two", "2"}}));
    // With no pattern, the new file goes to the last store, the one holding "two", so the first
    // pop below takes it away.
    ASSERT_TRUE(front.set_file_data("added", "a", 1, nullptr));
    EXPECT_EQ(contents(front, "added"), "a");

    // The file added at run time goes with the store that holds it.
    EXPECT_TRUE(front.pop_chain());
    EXPECT_EQ(front.next(), first);
    EXPECT_EQ(first->next(), nullptr);
    EXPECT_FALSE(front.have_file("two"));
    EXPECT_FALSE(front.have_file("added"));
    EXPECT_TRUE(front.have_file("one"));

    EXPECT_TRUE(front.pop_chain());
    EXPECT_EQ(front.next(), nullptr);
    EXPECT_FALSE(front.pop_chain());
    EXPECT_EQ(contents(front, "keep"), "k");
}

// ---- Changing files ----------------------------------------------------------------------

TEST_F(VFSTest, ReplacingMovesFileToEndAndShiftsFollowingFiles)
{
    VFS store(nullptr);
    ASSERT_TRUE(store.append_file("a", "aaa", 3));
    ASSERT_TRUE(store.append_file("b", "bbbbb", 5));
    ASSERT_TRUE(store.append_file("c", "cc", 2));

    // Replacing "a" (3 bytes) with 7 bytes drops its old bytes, closes the gap and appends the new
    // ones. The result, "bbbbb" + "cc" + "AAAAAAA", is 14 bytes with offsets 0, 5 and 7.
    ASSERT_TRUE(store.set_file_data("a", "AAAAAAA", 7, nullptr));
    EXPECT_EQ(names(store), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(offsets(store), (std::vector<size_t>{0, 5, 7}));
    EXPECT_EQ(store.data_size(), 14u);
    EXPECT_EQ(std::string(store.get_file_view(0).data, store.data_size()), "bbbbbccAAAAAAA");

    // Replacing the last file keeps the order.
    ASSERT_TRUE(store.set_file_data("a", "", 0, nullptr));
    // The data is now 5 + 2 + 0 = 7 bytes.
    EXPECT_EQ(names(store), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(store.data_size(), 7u);
    EXPECT_EQ(contents(store, "a"), "");
}

TEST_F(VFSTest, RemoveClosesTheGap)
{
    struct Case {
        size_t idx;
        std::vector<std::string> names;
        std::vector<size_t> offsets;
        std::string data;
    };
    // The store starts as a(3) b(2) e(0) c(1) d(2), that is "aaabbcdd". Removing any index keeps
    // the other files in order and shifts later bytes down by the removed size. The empty "e"
    // shares its offset with the next file, as in {0, 3, 3, 4} after removing b.
    const Case cases[] = {
        {0, {"b", "e", "c", "d"}, {0, 2, 2, 3}, "bbcdd"},
        {1, {"a", "e", "c", "d"}, {0, 3, 3, 4}, "aaacdd"},
        {2, {"a", "b", "c", "d"}, {0, 3, 5, 6}, "aaabbcdd"},
        {3, {"a", "b", "e", "d"}, {0, 3, 5, 5}, "aaabbdd"},
        {4, {"a", "b", "e", "c"}, {0, 3, 5, 5}, "aaabbc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.idx);
        std::unique_ptr<VFS> store(
            store_with(nullptr, {{"a", "aaa"}, {"b", "bb"}, {"e", ""}, {"c", "c"}, {"d", "dd"}}));
        size_t metadata_capacity = store->metadata_capacity();
        size_t data_capacity = store->data_capacity();

        store->remove_file(c.idx);
        EXPECT_EQ(names(*store), c.names);
        EXPECT_EQ(offsets(*store), c.offsets);
        EXPECT_EQ(store->data_size(), c.data.size());
        EXPECT_EQ(std::string(store->get_file_view(0).data, store->data_size()), c.data);
        // Removing a file shrinks neither capacity.
        EXPECT_EQ(store->metadata_capacity(), metadata_capacity);
        EXPECT_EQ(store->data_capacity(), data_capacity);
    }
}

TEST_F(VFSTest, RemoveInvalidIndexIsAnAssertion)
{
    VFS store(nullptr);
    ASSERT_TRUE(store.append_file("a", "a", 1));
    // The assertion is logged on standard output; the death test reads standard error.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            store.remove_file(VFS::INVALID_FILE_IDX);
        },
        "platform/VFS\\.cpp:[0-9]+: Assertion failed: idx != INVALID_FILE_IDX");
}

// Bytes and names handed in may come from the store itself, even when it has to grow.
TEST_F(VFSTest, SourceInsideTheStoreSurvivesGrowth)
{
    // 1000 bytes cycling through the digits, so the byte at any offset is '0' + offset % 10.
    VFS store(nullptr);
    std::string big;
    for (int i = 0; i < 1000; ++i) {
        big += static_cast<char>('0' + i % 10);
    }
    ASSERT_TRUE(store.append_file("big", big.data(), big.size()));
    ASSERT_TRUE(store.append_file("small", "s", 1));

    // Each time the block is made exactly full, so that the next append has to move it.
    ASSERT_TRUE(store.realloc_data(store.data_size()));
    VFS::FileView view = store.get_file_data("big");
    // view.data points into the very block this append has to move, and the copy must still equal
    // big.
    ASSERT_TRUE(store.append_file("copy", view.data, view.size));
    EXPECT_EQ(contents(store, "copy"), big);

    ASSERT_TRUE(store.realloc_data(store.data_size()));
    view = store.get_file_data("big");
    // Both the name and the bytes come from the store itself; replacing moves "big" to the end,
    // giving small, copy, big.
    ASSERT_TRUE(store.set_file_data(view.name, view.data, view.size, nullptr));
    EXPECT_EQ(names(store), (std::vector<std::string>{"small", "copy", "big"}));
    EXPECT_EQ(contents(store, "big"), big);

    ASSERT_TRUE(store.realloc_data(store.data_size()));
    view = store.get_file_data("copy");
    // Bytes 13 through 17 of copy are '0' + 13 % 10 through '0' + 17 % 10, that is "34567".
    // Replacing "small" shifts the other files down, and copy must stay whole.
    ASSERT_TRUE(store.set_file_data("small", view.data + 13, 5, nullptr));
    EXPECT_EQ(contents(store, "small"), "34567");
    EXPECT_EQ(contents(store, "copy"), big);
}

// Capacities after each append to an empty store: the directory grows 0, 2, 5, 10, 17,
// the data block to floor((used + size) * 1.5) + 1 when it is too small.
TEST_F(VFSTest, AppendGrowsByHalfAgainPlusOne)
{
    struct Step {
        size_t size;
        size_t metadata_capacity;
        size_t data_capacity;
    };
    // Tracing the rule: 10 bytes into an empty block give floor(10 * 1.5) + 1 = 16, and 6 more
    // fill it exactly. One more byte needs 17 and gives 26; the last byte, the 27th, gives 41. The
    // directory follows the same rule on the file count: 1 file gives 2, 3 files give 5, and 6
    // give 10.
    const Step steps[] = {
        {10, 2, 16}, {6, 2, 16}, {1, 5, 26}, {0, 5, 26}, {9, 5, 26}, {0, 10, 26}, {1, 10, 41},
    };
    VFS store(nullptr);
    std::string expected;
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        SCOPED_TRACE(i);
        std::string bytes(steps[i].size, static_cast<char>('a' + i));
        ASSERT_TRUE(store.append_file(std::to_string(i).c_str(), bytes.data(), bytes.size()));
        expected += bytes;
        EXPECT_EQ(store.metadata_capacity(), steps[i].metadata_capacity);
        EXPECT_EQ(store.data_capacity(), steps[i].data_capacity);
    }
    // The bytes of all the files lie back to back, in append order.
    EXPECT_EQ(std::string(store.get_file_view(0).data, store.data_size()), expected);
}

TEST_F(VFSTest, EmptyFileInStoreWithoutDataBlockIsValid)
{
    VFS store(nullptr);
    ASSERT_TRUE(store.append_file("empty", "", 0));
    // One directory entry takes floor(1 * 1.5) + 1 = 2 slots, while a zero-byte file allocates no
    // data block at all.
    EXPECT_EQ(store.metadata_capacity(), 2u);
    EXPECT_EQ(store.data_capacity(), 0u);
    VFS::FileView view = store.get_file_data("empty");
    EXPECT_TRUE(view.is_valid());
    EXPECT_EQ(view.size, 0u);
    EXPECT_STREQ(view.name, "empty");
}

TEST_F(VFSTest, ReserveAndReallocSizeExactlyAndKeepFiles)
{
    VFS store(nullptr);
    ASSERT_TRUE(store.append_file("a", "abc", 3));
    // reserve grows to exactly the sizes asked for and never shrinks, so the smaller request below
    // changes nothing.
    store.reserve(7, 100);
    EXPECT_EQ(store.metadata_capacity(), 7u);
    EXPECT_EQ(store.data_capacity(), 100u);
    store.reserve(3, 50);
    EXPECT_EQ(store.metadata_capacity(), 7u);
    EXPECT_EQ(store.data_capacity(), 100u);

    // realloc_data and realloc_metadata set exact sizes even when smaller, here to just what one
    // 3-byte file needs.
    ASSERT_TRUE(store.realloc_data(3));
    ASSERT_TRUE(store.realloc_metadata(1));
    EXPECT_EQ(store.data_capacity(), 3u);
    EXPECT_EQ(store.metadata_capacity(), 1u);
    EXPECT_EQ(contents(store, "a"), "abc");
}

TEST_F(VFSTest, ImpossibleSizesFailAndChangeNothing)
{
    VFS store(nullptr);
    ASSERT_TRUE(store.append_file("a", "abc", 3));
    size_t data_capacity = store.data_capacity();
    size_t metadata_capacity = store.metadata_capacity();
    // Half of SIZE_MAX cannot be allocated; with the sanitizer option above, malloc returns null
    // for it here too.
    const size_t huge = SIZE_MAX / 2;

    testing::internal::CaptureStdout();
    EXPECT_FALSE(store.realloc_data(huge));
    EXPECT_FALSE(store.realloc_metadata(huge));
    // reserve returns nothing, so its failure shows only in the log and in the unchanged
    // capacities.
    store.reserve(huge, huge);
    // Never read: the size is refused before any byte is copied.
    EXPECT_FALSE(store.append_file("b", "", SIZE_MAX - 1));
    EXPECT_FALSE(store.append_file("b", "", huge));
    std::string log_text = testing::internal::GetCapturedStdout();

    // Errors are logged to standard output, which the capture above collects.
    EXPECT_THAT(log_text, HasSubstr("[ERR] VFS:"));
    EXPECT_EQ(store.data_capacity(), data_capacity);
    EXPECT_EQ(store.metadata_capacity(), metadata_capacity);
    EXPECT_EQ(names(store), std::vector<std::string>{"a"});
    EXPECT_EQ(store.data_size(), 3u);
    EXPECT_EQ(contents(store, "a"), "abc");
}

// ---- Disk files --------------------------------------------------------------------------

TEST_F(VFSTest, FullPathnameNeedsABaseDirectory)
{
    VFS rooted("/srv/task");
    // The base directory, a slash and the name are joined as they are, spaces included; the result
    // is heap memory released with free.
    char* path = rooted.make_full_pathname("img/a b.png");
    EXPECT_STREQ(path, "/srv/task/img/a b.png");
    free(path);
    VFS plain(nullptr);
    // Without a base directory there is no full pathname.
    EXPECT_EQ(plain.make_full_pathname("x"), nullptr);
}

TEST_F(VFSDiskTest, ExternalFilesAreNamedByLastComponentOrByPathUnderBase)
{
    ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
    // The contents hold a zero byte, to show that the file is read as raw bytes.
    write_disk_file(path("sub/pic.bin"), std::string("P\0Q", 3));

    VFS plain(nullptr);
    // A store without a base takes any path and names the file by its last component.
    EXPECT_TRUE(plain.have_external_file(path("sub/pic.bin").c_str()));
    ASSERT_TRUE(plain.add_external_file(path("sub/pic.bin").c_str()));
    EXPECT_EQ(names(plain), std::vector<std::string>{"pic.bin"});
    EXPECT_EQ(contents(plain, "pic.bin"), std::string("P\0Q", 3));

    VFS rooted(m_dir.c_str());
    // A rooted store resolves the name under its base and keeps that relative path as the file's
    // name; "pic.bin" is not directly in the base, so it is not found.
    EXPECT_TRUE(rooted.have_external_file("sub/pic.bin"));
    EXPECT_FALSE(rooted.have_external_file("pic.bin"));
    ASSERT_TRUE(rooted.add_external_file("sub/pic.bin"));
    EXPECT_EQ(names(rooted), std::vector<std::string>{"sub/pic.bin"});
    EXPECT_EQ(contents(rooted, "sub/pic.bin"), std::string("P\0Q", 3));
}

TEST_F(VFSDiskTest, MissingExternalFileIsLoggedAndAddsNothing)
{
    VFS rooted(m_dir.c_str());
    EXPECT_FALSE(rooted.have_external_file("none.txt"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(rooted.add_external_file("none.txt"));
    std::string log_text = testing::internal::GetCapturedStdout();
    // The message names the path as it was given, and nothing is added to the store.
    EXPECT_THAT(log_text, HasSubstr("[ERR] VFS: Could not read external file 'none.txt'\n"));
    EXPECT_EQ(rooted.file_count(), 0u);
}

TEST_F(VFSDiskTest, SaveFileWritesTheFirstMatchOfTheChain)
{
    std::string name = path("out.bin");
    VFS front(nullptr);
    ASSERT_TRUE(front.append_file("other", "o", 1));
    // Without a base directory, a file's name is its disk path. Front lacks this file, so the
    // first chained store's copy is written and the second store's stays hidden.
    front.add_chain(store_with(nullptr, {{name, std::string("chained\0!", 9)}}));
    front.add_chain(store_with(nullptr, {{name, "hidden"}}));

    ASSERT_TRUE(front.save_file(name.c_str()));
    EXPECT_EQ(read_disk_file(name), std::string("chained\0!", 9));

    // A store with a base directory saves under it.
    VFS rooted(m_dir.c_str());
    ASSERT_TRUE(rooted.append_file("rooted.txt", "", 0));
    ASSERT_TRUE(rooted.save_file("rooted.txt"));
    EXPECT_TRUE(std::filesystem::exists(path("rooted.txt")));
    EXPECT_EQ(read_disk_file(path("rooted.txt")), "");
}

TEST_F(VFSDiskTest, SaveFileFailuresAreLoggedWithTheReason)
{
    write_disk_file(path("plain"), "x");
    // "plain" is a regular file, so opening a path through it fails with "Not a directory", while
    // the missing directory gives "No such file or directory".
    std::string through_file = path("plain/out.bin");
    std::string in_missing_dir = path("nodir/x.txt");
    VFS store(nullptr);
    ASSERT_TRUE(store.append_file(through_file.c_str(), "abc", 3));
    ASSERT_TRUE(store.append_file(in_missing_dir.c_str(), "abc", 3));

    testing::internal::CaptureStdout();
    EXPECT_FALSE(store.save_file("absent"));
    EXPECT_FALSE(store.save_file(through_file.c_str()));
    EXPECT_FALSE(store.save_file(in_missing_dir.c_str()));
    std::string log_text = testing::internal::GetCapturedStdout();
    EXPECT_THAT(log_text, HasSubstr("[ERR] No such file to save: absent\n"));
    EXPECT_THAT(log_text, HasSubstr("[ERR] Could not open file " + through_file + " for writing: Not a directory\n"));
    EXPECT_THAT(log_text,
                HasSubstr("[ERR] Could not open file " + in_missing_dir + " for writing: No such file or directory\n"));
}

// The temporary file's name must not grow with the file's: 250 bytes plus any suffix would
// pass the 255 bytes a name may have.
TEST_F(VFSDiskTest, SaveFileTakesNamesUpToTheFileSystemsLimit)
{
    // path gives an absolute path; only its last component is 250 bytes long.
    std::string name = path(std::string(250, 'n').c_str());
    VFS store(nullptr);
    ASSERT_TRUE(store.append_file(name.c_str(), "first", 5));
    ASSERT_TRUE(store.save_file(name.c_str())) << "a new file";
    ASSERT_TRUE(store.set_file_data(name.c_str(), "second", 6, nullptr));
    ASSERT_TRUE(store.save_file(name.c_str())) << "replacing it";
    EXPECT_EQ(read_disk_file(name), "second");
    // After both saves the directory holds only the file itself, with no temporary file left
    // behind.
    EXPECT_EQ(fs_test::list_names(m_dir), std::vector<std::string>{std::string(250, 'n')});
}

using fs_test::FileSizeLimit;

std::vector<std::string> names_in(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration order is unspecified, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(VFSDiskTest, SaveFileThatDoesNotFitLeavesTheOldFileAndSaysWhy)
{
    // 360 KiB of noise, far past the 64 KiB file-size limit set below.
    const std::string big = fs_test::noise_bytes(360 * 1024);
    std::string existing = path("old.bin");
    std::string fresh = path("new.bin");
    write_disk_file(existing, "old content");
    VFS store(nullptr);
    ASSERT_TRUE(store.append_file(existing.c_str(), big.data(), big.size()));
    ASSERT_TRUE(store.append_file(fresh.c_str(), big.data(), big.size()));

    testing::internal::CaptureStdout();
    bool saved_existing;
    bool saved_fresh;
    {
        // The limit holds only inside this block. The results are stored so that the checks run
        // after the block and after the capture ends.
        FileSizeLimit limit(64 * 1024);
        saved_existing = store.save_file(existing.c_str());
        saved_fresh = store.save_file(fresh.c_str());
    }
    std::string log_text = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(saved_existing);
    EXPECT_FALSE(saved_fresh);
    // The failed save keeps the old file's content and creates neither a truncated file nor a
    // temporary one.
    EXPECT_EQ(read_disk_file(existing), "old content");
    EXPECT_EQ(names_in(m_dir), std::vector<std::string>{"old.bin"}) << "no truncated or temporary file";
    EXPECT_THAT(log_text, HasSubstr("[ERR] Could not write file " + existing + ": File too large\n"));
    EXPECT_THAT(log_text, HasSubstr("[ERR] Could not write file " + fresh + ": File too large\n"));

    // With room enough both are written whole.
    ASSERT_TRUE(store.save_file(existing.c_str()));
    ASSERT_TRUE(store.save_file(fresh.c_str()));
    EXPECT_EQ(read_disk_file(existing), big);
    EXPECT_EQ(read_disk_file(fresh), big);
    EXPECT_EQ(names_in(m_dir), (std::vector<std::string>{"new.bin", "old.bin"}));
}

TEST_F(VFSDiskTest, SaveFileGivesNewFilesTheUsualModeAndWritesThroughLinksAndDevices)
{
    // umask 027 turns the usual 0666 of a new file into 0640, which is checked below.
    mode_t old_umask = umask(027);
    VFS store(nullptr);
    std::string fresh = path("fresh.txt");
    ASSERT_TRUE(store.append_file(fresh.c_str(), "abc", 3));
    ASSERT_TRUE(store.append_file("/dev/null", "discarded", 9));
    std::string target = path("target.txt");
    std::string link = path("link.txt");
    write_disk_file(target, "old");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_TRUE(store.append_file(link.c_str(), "through the link", 16));

    EXPECT_TRUE(store.save_file(fresh.c_str()));
    // Writing to a character device discards the bytes, and the device must stay as it was.
    EXPECT_TRUE(store.save_file("/dev/null"));
    // Saving through a symbolic link writes to the link's target and leaves the link in place.
    EXPECT_TRUE(store.save_file(link.c_str()));
    umask(old_umask);

    struct stat info;
    ASSERT_EQ(stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << "a device stays a device";
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "a link stays a link";
    EXPECT_EQ(read_disk_file(target), "through the link");
}

TEST_F(VFSDiskTest, SaveFileWritesInPlaceWhereNoNewFileMayBeCreated)
{
    // Handing the file to nobody needs root.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to hand the file to another user";
    }
    std::string file = path("owned.txt");
    write_disk_file(file, "old");
    ASSERT_EQ(chown(file.c_str(), fs_test::NOBODY, fs_test::NOBODY), 0);
    // Owned by root with mode 0755, the directory refuses new entries to nobody, while nobody owns
    // the file itself and may write it.
    ASSERT_EQ(chmod(m_dir.c_str(), 0755), 0);
    // The directory is root's: nobody may write the file but not create one beside it.
    int status = fs_test::run_in_child(true, [&] {
        VFS store(nullptr);
        return store.append_file(file.c_str(), "new", 3) && store.save_file(file.c_str());
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_disk_file(file), "new");
    // Only the original file remains, so the save wrote it in place.
    EXPECT_EQ(names_in(m_dir), std::vector<std::string>{"owned.txt"});
}

// ---- Archive -----------------------------------------------------------------------------

TEST_F(VFSTest, SaveWritesTheDocumentedLayout)
{
    VFS store(nullptr);
    Buffer out;
    fill(out, "old content that must go");
    // An empty store writes eight zero bytes, the file count and the data size, and the buffer's
    // old content is dropped.
    store.save_to_buffer(out);
    EXPECT_EQ(buffer_bytes(out), std::string(8, '\0'));

    ASSERT_TRUE(store.append_file("ab", "xyz", 3));
    ASSERT_TRUE(store.append_file("", "", 0));
    ASSERT_TRUE(store.append_file("c", "\x01\x02", 2));
    store.add_chain(store_with(nullptr, {{"chained", "not written"}}));
    store.save_to_buffer(out);
    Bytes expected;
    // The layout is the file count, then for each file its name length, name and size, then the
    // total data size and the data. Here that is 4 + 10 + 8 + 9 + 4 + 5 = 40 bytes. Files of
    // chained stores are not written.
    expected.u32(3).entry("ab", 3).entry("", 0).entry("c", 2).u32(5).raw("xyz\x01\x02");
    EXPECT_EQ(buffer_bytes(out), expected.s);
}

TEST_F(VFSTest, RoundTripKeepsNamesSizesContentsAndOrder)
{
    std::string binary;
    // Every byte value from 0 to 255, to show that data pass through unchanged.
    for (int i = 0; i < 256; ++i) {
        binary += static_cast<char>(i);
    }
    // The names include a duplicate, the empty name, a trailing slash and non-ASCII text; the last
    // file's 70000 bytes need more than 16 bits for its size.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"Tavrel_main.lua", "function setup() end\n"},
        {"img/sub dir/picture 1.png", binary},
        {"empty", ""},
        {"Задача/ünïcødé ✓.json", "{\"a\": 1}"},
        {"", "nameless"},
        {"Tavrel_main.lua", "duplicate name"},
        {"trailing/", std::string(70000, 'z')},
    };
    std::unique_ptr<VFS> original(store_with(nullptr, files));
    Buffer archive;
    original->save_to_buffer(archive);

    VFS loaded(nullptr);
    ASSERT_TRUE(loaded.load_from_buffer(archive));
    ASSERT_EQ(loaded.file_count(), original->file_count());
    EXPECT_EQ(names(loaded), names(*original));
    for (size_t i = 0; i < loaded.file_count(); ++i) {
        VFS::FileView a = original->get_file_view(i);
        VFS::FileView b = loaded.get_file_view(i);
        ASSERT_EQ(b.size, a.size) << i;
        EXPECT_EQ(std::string(b.data, b.size), std::string(a.data, a.size)) << i;
    }
    EXPECT_EQ(offsets(loaded), offsets(*original));
    // The load sizes both exactly; later appends grow them by the usual rule.
    EXPECT_EQ(loaded.metadata_capacity(), files.size());
    EXPECT_EQ(loaded.data_capacity(), loaded.data_size());

    Buffer again;
    loaded.save_to_buffer(again);
    // Saving the loaded store reproduces the archive byte for byte.
    EXPECT_EQ(buffer_bytes(again), buffer_bytes(archive));
}

// One archive to load, with the error text expected after "[ERR] VFS::load_from_buffer: ", or null
// and the number of files after a successful load.
struct LoadCase {
    const char* what;
    std::string bytes;
    const char* message; // null: the load succeeds
    size_t files;        // files after a successful load
};

std::vector<LoadCase> load_cases()
{
    // A count of 0 and a data size of 0. The cases add either up to 7 trailing bytes, which a load
    // accepts, or 8, which it refuses.
    std::string empty(8, '\0');
    Bytes one_file;
    // 4 bytes for the count, 9 for the entry of "a", 4 for the data size and 1 byte of data: 18 in
    // all.
    one_file.u32(1).entry("a", 1).u32(1).raw("x"); // 18 bytes
    Bytes all_files_count = one_file;
    // A count of 0xffffffff with only one entry, so the bytes after that entry are read as a
    // second entry, whose name length is refused.
    all_files_count.s[0] = all_files_count.s[1] = all_files_count.s[2] = all_files_count.s[3] = '\xff';
    // In "name length = size - 9", the count and a 7-byte name take offsets 0 to 14, leaving 1 of
    // the 16 bytes where a 4-byte size is needed at offset 15; with length 8, the name alone is
    // refused. "sizes = bytes left" has 13 bytes before the data and a size of 5 with 5 bytes
    // left, and is refused. "data cut" declares 2 bytes in both sizes but holds only 1.
    return {
        {"0 bytes", "", "truncated archive: need 4 bytes at offset 0, 0 left", 0},
        {"1 byte", std::string(1, '\0'), "truncated archive: need 4 bytes at offset 0, 1 left", 0},
        {"3 bytes", std::string(3, '\0'), "truncated archive: need 4 bytes at offset 0, 3 left", 0},
        {"only N", std::string(4, '\0'), "truncated archive: need 4 bytes at offset 4, 0 left", 0},
        {"empty archive", empty, nullptr, 0},
        {"empty + 7", empty + std::string(7, '\xee'), nullptr, 0},
        {"empty + 8", empty + std::string(8, '\xee'), "size drift too large", 0},
        {"one file", one_file.s, nullptr, 1},
        {"one file + 7", one_file.s + "1234567", nullptr, 1},
        {"one file + 8", one_file.s + "12345678", "size drift too large", 0},
        {"name length = size - 8", Bytes().u32(1).u32(8).raw("abcdefgh").s, "Filename 0 length exceeds total size", 0},
        {"name length = size - 9", Bytes().u32(1).u32(7).raw("abcdefgh").s,
         "truncated archive: need 4 bytes at offset 15, 1 left", 0},
        {"name length 2^32-1", Bytes().u32(1).u32(0xffffffff).raw("abcdefgh").s,
         "Filename 0 length exceeds total size", 0},
        {"second name too long", Bytes().u32(2).entry("a", 0).u32(100).raw("abcd").s,
         "Filename 1 length exceeds total size", 0},
        {"N beyond the entries", all_files_count.s, "Filename 1 length exceeds total size", 0},
        {"size field cut", Bytes().u32(1).u32(1).raw("a").u32(0).s.substr(0, 11),
         "truncated archive: need 4 bytes at offset 9, 2 left", 0},
        {"file size 2^32-1", Bytes().u32(1).entry("a", 0xffffffff).u32(0xffffffff).raw("x").s,
         "File 0 exceeds total size", 0},
        {"sizes = bytes left", Bytes().u32(1).entry("a", 5).raw("12345").s, "File 0 exceeds total size", 0},
        {"second file exceeds", Bytes().u32(2).entry("a", 1).entry("b", 13).u32(14).raw("0123456789").s,
         "File 1 exceeds total size", 0},
        {"D cut", Bytes().u32(1).entry("a", 0).raw(std::string(2, '\0')).s, "truncated archive: need 4 bytes at offset 13, 2 left",
         0},
        {"D too small, data complete", Bytes().u32(1).entry("a", 2).u32(1).raw("xy").s, "data size mismatch", 0},
        {"D too large", Bytes().u32(1).entry("a", 2).u32(3).raw("xyz").s, "data size mismatch", 0},
        {"data cut", Bytes().u32(1).entry("a", 2).u32(2).raw("x").s, "data/file size mismatch", 0},
        {"two empty files", Bytes().u32(2).entry("a", 0).entry("b", 0).u32(0).s, nullptr, 2},
    };
}

// For every case, a store holding "before" loads the bytes. A failure must log the expected error
// and keep "before"; a success must replace it.
TEST_F(VFSTest, LoadValidatesEveryLengthAndLeavesStoreUnchangedOnFailure)
{
    for (const LoadCase& c : load_cases()) {
        SCOPED_TRACE(c.what);
        VFS store(nullptr);
        ASSERT_TRUE(store.append_file("before", "old", 3));
        Buffer in;
        fill(in, c.bytes);

        // Each case logs its own lines: the same line as the case before is not a repeat here.
        LogCapture capture;
        bool loaded = store.load_from_buffer(in);
        std::string log_text = capture.take();

        // Loading never changes the input buffer.
        EXPECT_EQ(buffer_bytes(in), c.bytes);
        if (c.bytes.size() >= 4) {
            uint32_t count = 0;
            memcpy(&count, c.bytes.data(), 4);
            // The count is logged as a signed int, so 0xffffffff appears as -1; inputs shorter
            // than 4 bytes log no trace at all.
            std::string trace = "[TRA] VFS:load_from_buffer: got " + std::to_string(static_cast<int>(count)) +
                                " file(s)\n";
            EXPECT_THAT(log_text, HasSubstr(trace));
        } else {
            EXPECT_THAT(log_text, Not(HasSubstr("[TRA]")));
        }
        if (c.message) {
            EXPECT_FALSE(loaded);
            EXPECT_THAT(log_text, HasSubstr(std::string("[ERR] VFS::load_from_buffer: ") + c.message + "\n"));
            EXPECT_EQ(names(store), std::vector<std::string>{"before"});
            EXPECT_EQ(contents(store, "before"), "old");
        } else {
            EXPECT_TRUE(loaded);
            EXPECT_THAT(log_text, Not(HasSubstr("[ERR]")));
            EXPECT_EQ(store.file_count(), c.files);
            EXPECT_FALSE(store.have_file("before"));
        }
    }
}

TEST_F(VFSTest, NameStopsAtItsFirstZeroByte)
{
    Bytes archive;
    // The name field is 5 bytes, with a zero after "ab". The name ends at that zero, but all 5
    // bytes are consumed, since "next" and its 3 bytes still parse.
    archive.u32(2).entry(std::string("ab\0cd", 5), 2).entry("next", 3).u32(5).raw("12345");
    Buffer in;
    fill(in, archive.s);
    VFS store(nullptr);
    ASSERT_TRUE(store.load_from_buffer(in));
    EXPECT_EQ(names(store), (std::vector<std::string>{"ab", "next"}));
    EXPECT_EQ(contents(store, "ab"), "12");
    EXPECT_EQ(contents(store, "next"), "345");
}

TEST_F(VFSTest, LoadReplacesFilesButKeepsTheChain)
{
    VFS store(nullptr);
    for (const char* name : {"one", "two", "three", "four", "five", "six"}) {
        ASSERT_TRUE(store.append_file(name, name, strlen(name)));
    }
    VFS* chained = store_with(nullptr, {{"chained", "c"}});
    store.add_chain(chained);
    // Under the growth rule, six appends leave a directory capacity of 10.
    size_t metadata_capacity = store.metadata_capacity();

    Bytes archive;
    archive.u32(1).entry("new", 2).u32(2).raw("nn");
    Buffer in;
    fill(in, archive.s);
    ASSERT_TRUE(store.load_from_buffer(in));

    EXPECT_EQ(names(store), std::vector<std::string>{"new"});
    EXPECT_EQ(contents(store, "new"), "nn");
    EXPECT_FALSE(store.have_file("one"));
    // The chain survives the load and is still searched.
    EXPECT_EQ(store.next(), chained);
    EXPECT_EQ(contents(store, "chained"), "c");
    // Capacities are never shrunk by a load.
    EXPECT_EQ(store.metadata_capacity(), metadata_capacity);

    // An append after the load goes after the loaded file.
    ASSERT_TRUE(store.append_file("after", "a", 1));
    EXPECT_EQ(names(store), (std::vector<std::string>{"new", "after"}));
    EXPECT_EQ(contents(store, "after"), "a");
}

} // namespace
