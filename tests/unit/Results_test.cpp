// Tests of the results records: their bytes, the file names, saving to several directories,
// and opening records again layer by layer.
#include "platform/Results.h"

#include "app/log.h"
#include "fs_test_helpers.h"
#include "platform/Buffer.h"
#include "platform/Password.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

using fs_test::list_names;
using fs_test::read_file;
using fs_test::take;
using fs_test::TempDir;
using fs_test::write_file;

namespace {

using Names = std::vector<std::string>;

// Returns the key by value, so each caller gets its own copy derived from the password.
EncryptionKey key_of(const char* password)
{
    EncryptionKey key;
    key_from_password(&key, password);
    return key;
}

// Copies the buffer's bytes, NULs included.
std::string to_string(const Buffer& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

std::string all_bytes()
{
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes += static_cast<char>(i);
    }
    return bytes;
}

// The key may be null. Then the record carries the compressed envelope without the DES layer: for
// empty data that gives 12 decoded bytes, against 16 with a key.
std::string make_record(const std::string& data, const std::string& ident, const EncryptionKey* key,
                        const char* key_name = "K1")
{
    Buffer record;
    EXPECT_TRUE(make_results_record(data.data(), data.size(), ident.data(), ident.size(), key, key_name, &record));
    return to_string(record);
}

// The results inside a record, or the name of the layer that refused it.
std::string open_record(const std::string& record, const EncryptionKey* key)
{
    results_record_t parts;
    results_layer_t layer = parse_results_record(record.data(), record.size(), &parts, nullptr);
    if (layer != RESULTS_LAYER_NONE) {
        return std::string("refused at ") + results_layer_name(layer);
    }
    Buffer data;
    layer = open_results_payload(parts.payload, parts.payload_size, key, &data, nullptr);
    if (layer != RESULTS_LAYER_NONE) {
        return std::string("refused at ") + results_layer_name(layer);
    }
    return to_string(data);
}

// The default label "Ann/Lee?" appears in file names as "Ann_Lee_", and ident "abc" gives the
// checksum 352441c2 seen throughout.
std::string save(const std::vector<std::string>& dirs, const std::string& data = "results",
                 const std::string& ident = "abc", const char* label = "Ann/Lee?", const char* key_name = "K1")
{
    std::vector<const char*> paths;
    for (const std::string& dir : dirs) {
        paths.push_back(dir.c_str());
    }
    EncryptionKey key = key_of("Round_2");
    return take(save_results_files(data.data(), data.size(), paths.data(), paths.size(), ident.data(), ident.size(),
                                   label, &key, key_name));
}

// ---- Records -----------------------------------------------------------------------------

TEST(ResultsRecord, ExactBytes)
{
    // The keyed payload was computed apart from this program: zlib level 9 and DES-CBC with
    // the key of "Round_2" (73 3e 72 a3 f0 c0 00 00) and the fixed vector. Any change to the
    // sealing order, the key table or the vector breaks every results file already written.
    EncryptionKey key = key_of("Round_2");
    struct Case {
        const char* key_name;
        std::string ident;
        const EncryptionKey* key;
        std::string expected;
    };
    // A ';' in the key name or ident becomes '_' in the header. A NUL byte in the ident is kept as
    // it is; the expected string is built with an explicit length of 32 so the NUL counts. With a
    // null key the payload is the same in every case, because it depends only on the data.
    const Case cases[] = {
        {"K1", "id;7", nullptr, "K12023id_7;AgAAAHjay8gEAAE7ANI="},
        {"K1", "id;7", &key, "K12023id_7;gQmllUTu3gggbvxkw8lJcA=="},
        {";;", "", nullptr, "__2023;AgAAAHjay8gEAAE7ANI="},
        {"K1", std::string("a;\0;b", 5), nullptr, std::string("K12023a_\0_b;AgAAAHjay8gEAAE7ANI=", 32)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(make_record("hi", c.ident, c.key, c.key_name), c.expected);
    }
}

TEST(ResultsRecord, EmptyDataStillGivesASealedEnvelope)
{
    EncryptionKey key = key_of("Round_2");
    struct Case {
        const EncryptionKey* key;
        size_t sealed_size;
    };
    // 12 bytes unsealed and 16 sealed; 16 is a whole number of 8-byte DES blocks.
    for (const Case& c : {Case{nullptr, 12}, Case{&key, 16}}) {
        std::string record = make_record("", "x", c.key);
        // "K12023x;" is 8 bytes, and everything after it is the Base64 payload.
        ASSERT_EQ(record.compare(0, 8, "K12023x;"), 0) << record;
        Buffer sealed;
        ASSERT_TRUE(sealed.set_data(record.data() + 8, record.size() - 8));
        ASSERT_TRUE(sealed.b64_decode());
        EXPECT_EQ(sealed.size(), c.sealed_size);
        if (!c.key) {
            EXPECT_EQ(to_string(sealed), std::string("\0\0\0\0\x78\xda\x03\0\0\0\0\x01", 12));
        }
        // An empty record opens back to empty data rather than failing.
        EXPECT_EQ(open_record(record, c.key), "");
    }
}

TEST(ResultsRecord, RoundTripsAnyData)
{
    EncryptionKey key = key_of("Round_2");
    // Sizes run from 0 to 300001 bytes. The noise hardly compresses, while the long run of 'a'
    // compresses a great deal, so the envelope is tested at both ends.
    const std::string datas[] = {"", "x", all_bytes(), fs_test::noise_bytes(100000), std::string(300000, 'a') + "\n"};
    for (const std::string& data : datas) {
        SCOPED_TRACE(data.size());
        for (const EncryptionKey* k : {static_cast<const EncryptionKey*>(nullptr), static_cast<const EncryptionKey*>(&key)}) {
            EXPECT_EQ(open_record(make_record(data, "team;42", k), k), data);
        }
    }
}

TEST(ResultsRecord, BadKeyNameIsRefused)
{
    const struct {
        const char* key_name;
        const char* message;
    } cases[] = {
        {"", "Invalid key name length 0, expected 2"},
        {"K", "Invalid key name length 1, expected 2"},
        {"K12", "Invalid key name length 3, expected 2"},
        {nullptr, "Invalid key name length 0, expected 2"},
    };
    // The key name must be exactly 2 bytes, and a null name counts as length 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Buffer record;
        ASSERT_TRUE(record.set_data("old", 3));
        LogCapture log(LOG_INFO);
        EXPECT_FALSE(make_results_record("d", 1, "id", 2, nullptr, c.key_name, &record));
        EXPECT_NE(log.take().find(c.message), std::string::npos);
        // On refusal the output buffer keeps its old contents.
        EXPECT_EQ(to_string(record), "old");
    }
}

// ---- File names --------------------------------------------------------------------------

TEST(ResultsNames, BaseFileAndNumberedNames)
{
    struct Case {
        const char* label;
        std::string ident;
        const char* file_name;
        const char* first_numbered;
    };
    const Case cases[] = {
        {"Ann/Lee?", "abc", "Result_2023_Ann_Lee_352441c2.tvr", "Result_2023_Ann_Lee_352441c2-1.tvr"},
        {"Ann", "", "Result_2023_Ann00000000.tvr", "Result_2023_Ann00000000-1.tvr"},
        {"", "abc", "Result_2023_352441c2.tvr", "Result_2023_352441c2-1.tvr"},
        {"\"*/:<>?\\|", "", "Result_2023__________00000000.tvr", "Result_2023__________00000000-1.tvr"},
        {"50% %d", "", "Result_2023_50% %d00000000.tvr", "Result_2023_50% %d00000000-1.tvr"},
        {"caf\xc3\xa9 a.b", "", "Result_2023_caf\xc3\xa9 a.b00000000.tvr", "Result_2023_caf\xc3\xa9 a.b00000000-1.tvr"},
        // The checksum covers every byte of the ident, past a zero byte too.
        {"Z", std::string("a\0b", 3), "Result_2023_Z15e87871.tvr", "Result_2023_Z15e87871-1.tvr"},
        {"Z", std::string("\0", 1), "Result_2023_Zd202ef8d.tvr", "Result_2023_Zd202ef8d-1.tvr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file_name);
        char* base = results_base_name(c.label, c.ident.data(), c.ident.size());
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(take(results_file_name(base)), c.file_name);
        // results_numbered_name gives a printf format with one int slot. The label's own '%' signs
        // must come back unchanged after formatting, as the "50% %d" case checks.
        std::string format = take(results_numbered_name(base));
        free(base);
        // 256 bytes hold the longest name, 255 bytes, plus its NUL.
        char numbered[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // The format is built at run time, so the non-literal-format warning is silenced for this
        // call alone.
        snprintf(numbered, sizeof numbered, format.c_str(), 1);
#pragma GCC diagnostic pop
        EXPECT_STREQ(numbered, c.first_numbered) << format;
    }
}

// The label back from a file name, for the organizers' reader; "(null)" where the name is not
// one that a save makes.
TEST(ResultsNames, LabelFromFileName)
{
    struct Case {
        const char* file_name;
        const char* label;
    };
    // A label is whatever lies between "Result_" plus four digits plus '_' and the 8 lowercase hex
    // digits. Those digits may be followed by "-N", where N runs from 1 to 999 with no leading
    // zero. Any year of four digits is accepted, 2019 included.
    const Case cases[] = {
        {"Result_2023_Ann_Lee_352441c2.tvr", "Ann_Lee_"},
        {"Result_2023_Ann_Lee_352441c2-1.tvr", "Ann_Lee_"},
        {"Result_2023_Ann_Lee_352441c2-999.tvr", "Ann_Lee_"},
        {"Result_2023_352441c2.tvr", ""},
        {"Result_2019_Old00000000.tvr", "Old"},
        // A label that itself ends like a number: the checksum's hex digits hold no '-'.
        {"Result_2023_x-1352441c2.tvr", "x-1"},
        {"Result_2023_x-1352441c2-7.tvr", "x-1"},
        {"Result_2023_50% %d00000000-12.tvr", "50% %d"},
        // Not made by a save: renamed, numbers out of range, no checksum, other years or names.
        {"Result_2023_Ann352441c2 (copy).tvr", "(null)"},
        {"Result_2023_Ann352441c2-0.tvr", "(null)"},
        {"Result_2023_Ann352441c2-01.tvr", "(null)"},
        {"Result_2023_Ann352441c2-1000.tvr", "(null)"},
        {"Result_2023_Ann352441C2.tvr", "(null)"},
        {"Result_2023_Ann.tvr", "(null)"},
        {"Result_2023_352441c.tvr", "(null)"},
        {"Result_20x3_Ann352441c2.tvr", "(null)"},
        {"Result_2023-Ann352441c2.tvr", "(null)"},
        {"Results_2023_Ann352441c2.tvr", "(null)"},
        {"Result_2023_Ann352441c2.tvr.bak", "(null)"},
        {"Result_2023_Ann352441c2", "(null)"},
        {"", "(null)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file_name);
        EXPECT_EQ(take(results_label_from_file_name(c.file_name)), c.label);
    }
}

// ---- Saving ------------------------------------------------------------------------------

class ResultsSave : public ::testing::Test {
protected:
    // A fixed umask makes the modes of created files the same whatever the caller's umask was;
    // TearDown puts the old one back.
    void SetUp() override { m_old_umask = umask(022); }
    void TearDown() override { umask(m_old_umask); }

    TempDir m_root;

private:
    mode_t m_old_umask = 0;
};

TEST_F(ResultsSave, WritesOneRecordToEveryDirectory)
{
    std::string a = m_root.make_dir("A");
    std::string b = m_root.make_dir("B");
    const std::string data = all_bytes();
    // The ident "id;7" gives a checksum different from the default "abc".
    EXPECT_EQ(save({a, b}, data, "id;7"), "Result_2023_Ann_Lee_acbb4e5e.tvr");

    Names expected = {"Result_2023_Ann_Lee_acbb4e5e.tvr"};
    ASSERT_EQ(list_names(a), expected);
    ASSERT_EQ(list_names(b), expected);
    std::string record = read_file(a + "/" + expected[0]);
    EXPECT_EQ(read_file(b + "/" + expected[0]), record);
    // The header shows the ';' of the ident replaced.
    EXPECT_EQ(record.compare(0, 11, "K12023id_7;"), 0) << record.substr(0, 20);
    EncryptionKey key = key_of("Round_2");
    EXPECT_EQ(open_record(record, &key), data);
}

TEST_F(ResultsSave, TakenNamesMoveAllCopiesToTheNextNumber)
{
    // A '%' in the label must not disturb the numbering.
    std::string a = m_root.make_dir("A");
    std::string b = m_root.make_dir("B");
    // A file of that name in B alone moves both copies to -1, so every directory gets the same
    // name. The old file stays untouched.
    write_file(b + "/Result_2023_Ann_Lee_352441c2.tvr", "old");
    EXPECT_EQ(save({a, b}), "Result_2023_Ann_Lee_352441c2-1.tvr");
    EXPECT_EQ(read_file(b + "/Result_2023_Ann_Lee_352441c2.tvr"), "old");
    EXPECT_EQ(list_names(a), Names{"Result_2023_Ann_Lee_352441c2-1.tvr"});

    const char* label = "100%";
    Names expected;
    for (const char* name : {"Result_2023_100%352441c2.tvr", "Result_2023_100%352441c2-1.tvr",
                             "Result_2023_100%352441c2-2.tvr", "Result_2023_100%352441c2-3.tvr"}) {
        // Each further save takes the next free number, checked across A and B together.
        EXPECT_EQ(save({a, b}, "results", "abc", label), name);
        expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    Names in_b = expected;
    in_b.push_back("Result_2023_Ann_Lee_352441c2.tvr");
    in_b.push_back("Result_2023_Ann_Lee_352441c2-1.tvr");
    std::sort(in_b.begin(), in_b.end());
    Names in_a = expected;
    in_a.push_back("Result_2023_Ann_Lee_352441c2-1.tvr");
    std::sort(in_a.begin(), in_a.end());
    EXPECT_EQ(list_names(a), in_a);
    EXPECT_EQ(list_names(b), in_b);
}

TEST_F(ResultsSave, UnwritableDirectoriesAreSkipped)
{
    std::string a = m_root.make_dir("A");
    std::string c = m_root.make_dir("C");
    write_file(m_root / "plain", "old");
    // A missing directory, a plain file and a path through a plain file are each skipped, while A
    // and C still get identical copies.
    for (const std::string& bad : {m_root / "missing", m_root / "plain", m_root / "plain/sub"}) {
        SCOPED_TRACE(bad);
        std::string name = save({a, bad, c}, "data " + bad);
        ASSERT_NE(name, "(null)");
        EXPECT_EQ(read_file(a + "/" + name), read_file(c + "/" + name));
        EncryptionKey key = key_of("Round_2");
        EXPECT_EQ(open_record(read_file(a + "/" + name), &key), "data " + bad);
    }
    // Three saves with the same label and ident, so A holds the base name and -1 and -2.
    EXPECT_EQ(list_names(a).size(), 3u);
    EXPECT_EQ(read_file(m_root / "plain"), "old");
    // Nothing was created where a directory was missing, and the plain file was not changed.
    EXPECT_EQ(list_names(m_root.path()), (Names{"A", "C", "plain"}));
}

TEST_F(ResultsSave, IdentWithAZeroByteNamesTheFileByAllItsBytes)
{
    std::string a = m_root.make_dir("A");
    // The idents differ only after the NUL byte, and the names still differ.
    EXPECT_EQ(save({a}, "results", std::string("a\0b", 3), "Z"), "Result_2023_Z15e87871.tvr");
    EXPECT_EQ(save({a}, "results", std::string("a\0c", 3), "Z"), "Result_2023_Z62ef48e7.tvr");
    EXPECT_EQ(list_names(a), (Names{"Result_2023_Z15e87871.tvr", "Result_2023_Z62ef48e7.tvr"}));
}

TEST_F(ResultsSave, EachDirectoryWithoutACopyIsLoggedWithItsReason)
{
    std::string a = m_root.make_dir("A");
    write_file(m_root / "plain", "old");
    std::string missing = m_root / "missing";
    std::string through_file = m_root / "plain/sub";
    LogCapture log(LOG_INFO);
    std::string name = save({a, missing, through_file});
    std::string logged = log.take();
    EXPECT_EQ(name, "Result_2023_Ann_Lee_352441c2.tvr");
    // Each failed directory is logged as a warning with the system's error text, while the
    // directory that got a copy is not mentioned.
    EXPECT_NE(logged.find("[WRN] Could not create results file " + name + " in " + missing +
                          ": No such file or directory\n"),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("[WRN] Could not create results file " + name + " in " + through_file +
                          ": Not a directory\n"),
              std::string::npos)
        << logged;
    EXPECT_EQ(logged.find(" in " + a + ":"), std::string::npos) << logged;

    // Without any copy the reasons are errors, before the summary line.
    LogCapture none(LOG_INFO);
    EXPECT_EQ(save({missing}), "(null)");
    logged = none.take();
    EXPECT_NE(logged.find("[ERR] Could not create results file " + name + " in " + missing +
                          ": No such file or directory\n"),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("[ERR] Could not open any result files for writing"), std::string::npos) << logged;
}

TEST_F(ResultsSave, LabelsThatCannotBeAFileNameAreRefused)
{
    std::string a = m_root.make_dir("A");
    const std::string longest(RESULTS_MAX_LABEL_SIZE, 'x');
    const struct {
        std::string label;
        const char* message;
    } cases[] = {
        {longest + "x", "Results label is 228 bytes long; at most 227 fit in a file name"},
        {"Ann\nLee", "Results label holds the control byte 0x0a at position 3"},
        {"\x1b[2J", "Results label holds the control byte 0x1b at position 0"},
        {"a\tb", "Results label holds the control byte 0x09 at position 1"},
        {"del\x7f", "Results label holds the control byte 0x7f at position 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        LogCapture log(LOG_INFO);
        EXPECT_EQ(save({a}, "results", "abc", c.label.c_str()), "(null)");
        std::string logged = log.take();
        // A refused label is logged as an error and no file is created.
        EXPECT_NE(logged.find(std::string("[ERR] ") + c.message + "\n"), std::string::npos) << logged;
        EXPECT_EQ(list_names(a), Names{});
    }
    // Bytes from 0x80 up pass, while a NUL inside the given length is refused.
    EXPECT_TRUE(results_label_usable("Ann Lee \xc3\xa9", 10));
    EXPECT_FALSE(results_label_usable("a\0b", 3));

    // The longest label fits, in its numbered names too.
    const std::string plain = "Result_2023_" + longest + "352441c2.tvr";
    EXPECT_EQ(save({a}, "first", "abc", longest.c_str()), plain);
    EXPECT_EQ(save({a}, "second", "abc", longest.c_str()), "Result_2023_" + longest + "352441c2-1.tvr");
    // 251 bytes: 12 for "Result_2023_", 227 for the label, 8 for the checksum and 4 for ".tvr".
    ASSERT_EQ(plain.size(), 251u);
    // Numbers 2 to 998 are taken, with 1 taken by the second save, so the next save must use 999.
    for (int n = 2; n <= 998; n++) {
        write_file(a + "/Result_2023_" + longest + "352441c2-" + std::to_string(n) + ".tvr", "taken");
    }
    // The last numbered name has the most bytes a name may have.
    const std::string last = "Result_2023_" + longest + "352441c2-999.tvr";
    // 255 = 251 + 4 for "-999".
    EXPECT_EQ(last.size(), 255u);
    EXPECT_EQ(save({a}, "last", "abc", longest.c_str()), last);
}

TEST_F(ResultsSave, OneDirectoryUnderSeveralSpellingsGetsOneCopy)
{
    std::string a = m_root.make_dir("A");
    std::string b = m_root.make_dir("B");
    ASSERT_EQ(symlink(a.c_str(), (m_root / "link").c_str()), 0);
    const Names one = {"Result_2023_Ann_Lee_352441c2.tvr"};
    // Repeats, a trailing slash, "/.", a symlink, "../A", a doubled slash and a repeated missing
    // directory must all count as A once. Only the third case names B too.
    const struct {
        std::vector<std::string> dirs;
        Names in_b;
    } cases[] = {
        {{a, a}, {}},
        {{a, a + "/"}, {}},
        {{a, b, a + "/."}, one},
        {{a, m_root / "link", b + "/../A"}, {}},
        {{m_root / "missing", a, m_root / "missing", a + "//"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dirs.back());
        // Both directories are emptied first, so every case saves under the base name.
        for (const std::string& dir : {a, b}) {
            for (const std::string& name : list_names(dir)) {
                unlink((dir + "/" + name).c_str());
            }
        }
        EXPECT_EQ(save(c.dirs), one[0]);
        EXPECT_EQ(list_names(a), one);
        EXPECT_EQ(list_names(b), c.in_b);
    }
}

TEST_F(ResultsSave, EmptyDirectoryNameIsTheWorkingDirectory)
{
    // The writer puts a file for "" into the working directory; "." is the same directory.
    std::string a = m_root.make_dir("A");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // The working directory is changed before saving and restored right after, so a later failure
    // cannot leave the process elsewhere.
    ASSERT_EQ(chdir(a.c_str()), 0);
    // "" and "." name the same directory and must yield one file.
    std::string name = save({"", "."});
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(name, "Result_2023_Ann_Lee_352441c2.tvr");
    EXPECT_EQ(list_names(a), Names{name});
}

TEST_F(ResultsSave, FailuresReturnNullAndLeaveNoFile)
{
    std::string a = m_root.make_dir("A");
    // The key name is checked before anything is written. An empty password yields a key that
    // encryption refuses, and an empty or wholly unwritable directory list fails when opening
    // files.
    const struct {
        const char* label;
        std::vector<std::string> dirs;
        const char* password;
        const char* key_name;
        const char* message;
    } cases[] = {
        {"bad key name", {a}, "Round_2", "K12", "Invalid key name length 3, expected 2"},
        {"weak key", {a}, "", "K1", "Could not encrypt results data"},
        {"no directories", {}, "Round_2", "K1", "Could not open any result files for writing"},
        {"none writable", {m_root / "missing", m_root / "gone"}, "Round_2", "K1",
         "Could not open any result files for writing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<const char*> paths;
        for (const std::string& dir : c.dirs) {
            paths.push_back(dir.c_str());
        }
        EncryptionKey key = key_of(c.password);
        LogCapture log(LOG_INFO);
        char* name = save_results_files("d", 1, paths.data(), paths.size(), "abc", 3, "L", &key, c.key_name);
        std::string logged = log.take();
        // Here the raw pointer is checked, not take's "(null)" string; free on null does nothing.
        EXPECT_EQ(name, nullptr);
        free(name);
        EXPECT_NE(logged.find(c.message), std::string::npos) << logged;
        EXPECT_EQ(list_names(a), Names{});
    }
    // No directory or file was created in the root by any case.
    EXPECT_EQ(list_names(m_root.path()), Names{"A"});
}

TEST_F(ResultsSave, FailedWriteDeletesTheCopy)
{
    // A file size limit below the record makes every write come up short.
    std::string a = m_root.make_dir("A");
    std::string b = m_root.make_dir("B");
    // Noise hardly compresses, so the record is well above the 4096-byte limit and each write
    // comes up short with EFBIG.
    std::string data = fs_test::noise_bytes(20000);
    LogCapture log(LOG_INFO);
    std::string name;
    {
        // The limit is set only inside this block, so the checks that follow run without it.
        fs_test::FileSizeLimit limit(4096);
        name = save({a, b}, data);
    }
    std::string logged = log.take();

    EXPECT_EQ(name, "(null)");
    EXPECT_NE(logged.find("Could not write data to result files"), std::string::npos) << logged;
    // Each copy says why it failed.
    for (const std::string& dir : {a, b}) {
        // Each copy's failure is logged with its own directory and the error text for EFBIG.
        EXPECT_NE(logged.find(" in " + dir + ": " + strerror(EFBIG) + "\n"), std::string::npos) << logged;
    }
    EXPECT_NE(logged.find("[ERR] Could not write results file Result_2023_"), std::string::npos) << logged;
    // Both short copies are deleted, not left behind half written.
    EXPECT_EQ(list_names(a), Names{});
    EXPECT_EQ(list_names(b), Names{});
}

// ---- Reading records back ----------------------------------------------------------------

TEST(ResultsOpen, ParseSplitsAtTheFirstSeparator)
{
    results_record_t parts;
    // Every digit counts as a year digit, '0' and '9' included.
    for (const std::string year : {"0000", "9999", "0909"}) {
        // The header is a 2-byte key name, four digits, the ident up to the first ';', then the
        // payload.
        const std::string other = "Q_" + year + ";AAAA";
        EXPECT_EQ(parse_results_record(other.data(), other.size(), &parts, nullptr), RESULTS_LAYER_NONE) << year;
    }
    const std::string record = "Q_1999team_7;AAAA";
    ASSERT_EQ(parse_results_record(record.data(), record.size(), &parts, nullptr), RESULTS_LAYER_NONE);
    EXPECT_EQ(std::string(parts.key_name, RESULTS_KEY_NAME_SIZE), "Q_");
    EXPECT_EQ(std::string(parts.year, RESULTS_YEAR_SIZE), "1999");
    EXPECT_EQ(std::string(parts.ident, parts.ident_size), "team_7");
    EXPECT_EQ(std::string(parts.payload, parts.payload_size), "AAAA");
}

// An envelope with another length field than its stream holds, as Base64.
std::string envelope_with_length(const std::string& data, uint8_t first_length_byte)
{
    // Buffer::compress output starts with a length field, and its first byte is overwritten here.
    // 8 bytes of data with a claimed 4 is too small, and 3 bytes with a claimed 4 is too large,
    // and each fails differently.
    Buffer envelope;
    EXPECT_TRUE(envelope.set_data(data.data(), data.size()));
    EXPECT_TRUE(envelope.compress());
    envelope.data()[0] = first_length_byte;
    EXPECT_TRUE(envelope.b64_encode());
    return to_string(envelope);
}

TEST(ResultsOpen, NamesTheLayerThatFailed)
{
    EncryptionKey key = key_of("Round_2");
    EncryptionKey other = key_of("Round_3");
    EncryptionKey weak = key_of("");
    const std::string good = make_record("some results", "id", &key);
    const std::string payload = good.substr(good.find(';') + 1);
    // A changed character inside the text garbles two DES blocks without touching the padding.
    std::string flipped = good;
    // A position ten characters into the payload is switched between 'B' and 'C', so the character
    // always changes.
    size_t inside = good.find(';') + 10;
    flipped[inside] = flipped[inside] == 'B' ? 'C' : 'B';

    struct Case {
        const char* label;
        std::string record;
        const EncryptionKey* key;
        results_layer_t layer;
        const char* reason;
    };
    // The checks run from outside in: the header, then Base64 (length, alphabet, inner '=', spare
    // bits), then DES (block length, weak key), then the envelope. A wrong key, a missing key and
    // a damaged block all surface only at the envelope.
    const Case cases[] = {
        {"empty file", "", &key, RESULTS_LAYER_HEADER, "no ';' ends the header"},
        {"no separator", payload, &key, RESULTS_LAYER_HEADER, "no ';' ends the header"},
        {"short header", "K1202;" + payload, &key, RESULTS_LAYER_HEADER, "shorter than key name and year"},
        {"year not digits", "K120x3id;" + payload, &key, RESULTS_LAYER_HEADER, "the year is not four digits"},
        // The bytes just outside '0'-'9' on both sides, in the first and the last place.
        {"year ends in '/'", "K1202/id;" + payload, &key, RESULTS_LAYER_HEADER, "the year is not four digits"},
        {"year ends in ':'", "K1202:id;" + payload, &key, RESULTS_LAYER_HEADER, "the year is not four digits"},
        {"year starts with '/'", "K1/023id;" + payload, &key, RESULTS_LAYER_HEADER, "the year is not four digits"},
        {"year starts with ':'", "K1:023id;" + payload, &key, RESULTS_LAYER_HEADER, "the year is not four digits"},
        {"line break added", good + "\n", &key, RESULTS_LAYER_BASE64, "not a multiple of 4"},
        {"truncated", good.substr(0, good.size() - 1), &key, RESULTS_LAYER_BASE64, "not a multiple of 4"},
        {"foreign byte", "K12023id;" + payload.substr(0, 4) + "*" + payload.substr(5), &key, RESULTS_LAYER_BASE64,
         "outside the Base64 alphabet"},
        {"inner padding", "K12023id;AA==" + payload, &key, RESULTS_LAYER_BASE64, "'=' padding before the end"},
        {"spare bits set", "K12023id;AB==", &key, RESULTS_LAYER_BASE64, "bits set after the last encoded byte"},
        {"not whole blocks", "K12023id;" + payload.substr(4), &key, RESULTS_LAYER_DES, "not a multiple of 8"},
        {"weak key", good, &weak, RESULTS_LAYER_DES, "weak key"},
        {"wrong key", good, &other, RESULTS_LAYER_ENVELOPE, "not a valid compressed envelope"},
        {"no key for a sealed record", good, nullptr, RESULTS_LAYER_ENVELOPE, "not a valid compressed envelope"},
        {"damaged block", flipped, &key, RESULTS_LAYER_ENVELOPE, "not a valid compressed envelope"},
        {"empty payload", "K12023id;", nullptr, RESULTS_LAYER_ENVELOPE, "too short"},
        {"length field too small", "K12023id;" + envelope_with_length("abcdefgh", 4), nullptr,
         RESULTS_LAYER_ENVELOPE, "not a valid compressed envelope"},
        {"length field too large", "K12023id;" + envelope_with_length("abc", 4), nullptr, RESULTS_LAYER_ENVELOPE,
         "the length field does not match the data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        results_record_t parts;
        const char* reason = nullptr;
        LogCapture log(LOG_INFO);
        results_layer_t layer = parse_results_record(c.record.data(), c.record.size(), &parts, &reason);
        Buffer data;
        // "old" shows that a refused record leaves the output buffer untouched.
        ASSERT_TRUE(data.set_data("old", 3));
        if (layer == RESULTS_LAYER_NONE) {
            layer = open_results_payload(parts.payload, parts.payload_size, c.key, &data, &reason);
        }
        std::string logged = log.take();
        EXPECT_EQ(layer, c.layer) << results_layer_name(layer);
        ASSERT_NE(reason, nullptr);
        EXPECT_NE(std::string(reason).find(c.reason), std::string::npos) << reason;
        // Every refusal is also logged with its layer's name, whether parse or open refused it.
        EXPECT_NE(logged.find(std::string("Invalid results record (") + results_layer_name(c.layer) + "): "),
                  std::string::npos)
            << logged;
        EXPECT_EQ(to_string(data), "old");
    }
}

} // namespace
