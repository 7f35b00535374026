// The byte container: blocks, the compressed envelope, Base64, byte-order marks, files, CRC-32.
#include "platform/Buffer.h"

#include "app/log.h"
#include "platform/Password.h"

#include "log_capture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Allocation failures are provoked with impossible sizes; under AddressSanitizer malloc must
// then return null as the C library's does, instead of ending the test.
extern "C" const char* __asan_default_options()
{
    // AddressSanitizer calls this function at startup and reads its option string. With this
    // option, the impossible sizes used below give a null from malloc, so the code's own failure
    // paths run instead of the sanitizer ending the process.
    return "allocator_may_return_null=1";
}

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the buffer's bytes into a vector so gtest can compare and print them. An empty buffer
// with a null data() gives an empty vector, because the range from null to null is empty.
Bytes bytes_of(const Buffer& buffer)
{
    return Bytes(buffer.data(), buffer.data() + buffer.size());
}

// Takes the string's bytes without any terminator, so embedded NULs made with an explicit length
// are kept.
Bytes bytes_of(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

void fill(Buffer& buffer, const Bytes& bytes)
{
    // A failed ASSERT here returns only from this helper, not from the calling test. The failure
    // is still recorded, so the test is marked failed.
    ASSERT_TRUE(buffer.set_data(bytes.data(), bytes.size()));
}

Bytes random_bytes(size_t size, unsigned seed)
{
    // The fixed seed makes the content the same on every run. Tests pass different seeds so their
    // contents differ from each other.
    std::mt19937 engine(seed);
    Bytes bytes(size);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(engine());
    }
    return bytes;
}

// Text that compresses well, as scripts do.
Bytes script_text(size_t size)
{
    static const char LINE[] = "function on_draw(ctx) ctx:rectangle(0, 0, 640, 480) ctx:fill() end\n";
    Bytes bytes(size);
    for (size_t i = 0; i < size; i++) {
        // The "- 1" drops the array's terminating NUL, so the pattern repeats only the visible
        // line, newline included.
        bytes[i] = static_cast<uint8_t>(LINE[i % (sizeof LINE - 1)]);
    }
    return bytes;
}

// An envelope built independently of Buffer: any declared length in front of a zlib stream.
Bytes envelope(uint32_t declared, const Bytes& payload)
{
    // compressBound gives zlib's worst-case output size for this input, so compress2 never runs
    // out of room.
    uLongf stream_size = compressBound(payload.size());
    Bytes out(4 + stream_size);
    // The declared length is stored as four little-endian bytes. For example, 36 gives 24 00 00
    // 00. Nothing ties it to the payload's real size, so tests can declare wrong lengths on
    // purpose.
    out[0] = static_cast<uint8_t>(declared);
    out[1] = static_cast<uint8_t>(declared >> 8);
    out[2] = static_cast<uint8_t>(declared >> 16);
    out[3] = static_cast<uint8_t>(declared >> 24);
    EXPECT_EQ(compress2(out.data() + 4, &stream_size, payload.data(), payload.size(), 9), Z_OK);
    // compress2 has written the stream's real size into stream_size; trimming to it leaves no
    // slack bytes after the stream.
    out.resize(4 + stream_size);
    return out;
}

Bytes concat(Bytes a, const Bytes& b)
{
    // The first argument is taken by value, so the caller's vector is not changed.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- Blocks ------------------------------------------------------------------------------

TEST(BufferBlock, ConstructorsGiveExactSizes)
{
    Buffer empty;
    EXPECT_EQ(empty.size(), 0u);
    // A default buffer owns no block: data() is null, not a zero-length allocation.
    EXPECT_EQ(empty.data(), nullptr);

    Buffer zero(0);
    EXPECT_EQ(zero.size(), 0u);
    EXPECT_EQ(zero.data(), nullptr);

    Buffer sized(37);
    EXPECT_EQ(sized.size(), 37u);
    EXPECT_NE(sized.data(), nullptr);
}

TEST(BufferBlock, SetDataReplacesSizeAndContent)
{
    Buffer buffer;
    fill(buffer, bytes_of("hello"));
    EXPECT_EQ(bytes_of(buffer), bytes_of("hello"));

    fill(buffer, bytes_of("longer text"));
    EXPECT_EQ(bytes_of(buffer), bytes_of("longer text"));

    // The same size writes into the block already there.
    const uint8_t* block = buffer.data();
    fill(buffer, bytes_of("other words"));
    // The block's address is unchanged, which shows that a same-size set_data copies in place
    // without reallocating.
    EXPECT_EQ(buffer.data(), block);
    EXPECT_EQ(bytes_of(buffer), bytes_of("other words"));

    // A source inside the buffer's own block: a shorter tail, then the whole block itself.
    ASSERT_TRUE(buffer.set_data(buffer.data() + 6, 5));
    EXPECT_EQ(bytes_of(buffer), bytes_of("words"));
    ASSERT_TRUE(buffer.set_data(buffer.data(), buffer.size()));
    EXPECT_EQ(bytes_of(buffer), bytes_of("words"));

    // A null source with a size only sizes the buffer. The test checks the size and not the
    // content.
    ASSERT_TRUE(buffer.set_data(nullptr, 9));
    EXPECT_EQ(buffer.size(), 9u);

    // Shrinking to zero releases the block, just as a default-constructed buffer has none.
    ASSERT_TRUE(buffer.resize(0));
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.data(), nullptr);
}

TEST(BufferBlock, ImpossibleSizeFailsAndKeepsContent)
{
    Buffer buffer;
    fill(buffer, bytes_of("kept"));
    const uint8_t* block = buffer.data();

    LogCapture log;
    // No allocator can supply SIZE_MAX bytes, so resize must report failure and leave the old
    // block in place.
    EXPECT_FALSE(buffer.resize(SIZE_MAX));
    // The source "x" is far shorter than the requested size, so set_data must fail at allocation,
    // before it reads any source byte.
    EXPECT_FALSE(buffer.set_data("x", SIZE_MAX - 1));
    // The constructor cannot return a failure, so it falls back to an empty buffer, as the checks
    // below show.
    Buffer huge(SIZE_MAX);
    std::string out = log.take();

    EXPECT_EQ(buffer.data(), block);
    EXPECT_EQ(bytes_of(buffer), bytes_of("kept"));
    EXPECT_EQ(huge.size(), 0u);
    EXPECT_EQ(huge.data(), nullptr);
    // 18446744073709551615 is SIZE_MAX when size_t is 64 bits. The check assumes that width and
    // expects the logged number to be the requested size.
    EXPECT_NE(out.find("[ERR] Could not allocate 18446744073709551615 bytes\n"), std::string::npos) << out;
}

// Sets the address-space limit just above what the process holds, so that a block of tens
// of MiB cannot be had. Runs in a death-test child, which reports through its exit code.
void run_with_little_memory(const std::function<bool()>& check)
{
    // The process's virtual size is read from the kernel's status file. The rlimit added below is
    // counted from this figure.
    std::ifstream status("/proc/self/status");
    std::string line;
    long vm_size_kb = -1;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) {
            // atol skips the spaces after "VmSize:" and stops at the " kB" unit, which leaves the
            // size in KiB.
            vm_size_kb = std::atol(line.c_str() + 7);
        }
    }
    if (vm_size_kb < 0) {
        // _exit code 2 means the field was not found. The death-test assertion expects 0, so this
        // shows up as a failure instead of a silent pass.
        _exit(2);
    }
    struct rlimit limit;
    // The limit is the current size in bytes plus 4 MiB (4 << 20). That leaves room for small
    // allocations but not for a block of tens of MiB.
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(vm_size_kb) * 1024 + (4 << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
        _exit(3);
    }
    // _exit skips destructors and atexit handlers in the forked child. The exit code alone carries
    // the result: 0 only when check returns true.
    _exit(check() ? 0 : 1);
}

TEST(BufferBlock, TransformsFailCleanlyWhenMemoryRunsOut)
{
    // Every result block exceeds the C library's largest threshold for mapping blocks of
    // their own (32 MiB), so that no block freed earlier in the process can serve it.
    const size_t LARGE = 48 << 20;
    // The key is derived once in the parent, before any memory limit exists, so deriving it cannot
    // fail in the child.
    const EncryptionKey key = [] {
        EncryptionKey k;
        key_from_password(&k, "Tavrel_2023");
        return k;
    }();
    // Base64 text, and valid input for every other operation too.
    auto letters = [](Buffer& b, size_t size) {
        ASSERT_TRUE(b.resize(size));
        memset(b.data(), 'Q', size);
    };
    auto with_bom = [&letters](Buffer& b, size_t size) {
        letters(b, size);
        memcpy(b.data(), "\xEF\xBB\xBF", 3);
    };
    // The envelope is small, but it declares the largest accepted length. An uncompress that
    // allocates its result from the declared length then needs a block that the limit forbids.
    auto large_envelope = [](Buffer& b, size_t) { fill(b, envelope(Buffer::MAX_UNCOMPRESSED_SIZE, bytes_of("small"))); };

    struct Case {
        const char* name;
        std::function<void(Buffer&, size_t)> content;
        std::function<bool(Buffer&)> operation;
    };
    const Case cases[] = {
        {"compress", letters, [](Buffer& b) { return b.compress(); }},
        {"uncompress", large_envelope, [](Buffer& b) { return b.uncompress(); }},
        {"b64_encode", letters, [](Buffer& b) { return b.b64_encode(); }},
        {"b64_decode", letters, [](Buffer& b) { return b.b64_decode(); }},
        {"strip_utf8_bom", with_bom, [](Buffer& b) { return b.strip_utf8_bom(); }},
        {"encrypt", letters, [&key](Buffer& b) { return b.encrypt(key); }},
        {"decrypt", letters, [&key](Buffer& b) { return b.decrypt(key); }},
        {"set_data", letters, [](Buffer& b) { return b.set_data(nullptr, b.size() + 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same kind of content, but small, passes: the large one fails for memory alone.
        Buffer small;
        // Each case first runs on 64 bytes without a memory limit. This shows the content is
        // valid, so the later failure comes from lack of memory alone.
        c.content(small, 64);
        EXPECT_TRUE(c.operation(small));

        Buffer buffer;
        c.content(buffer, LARGE);
        const uint8_t* block = buffer.data();
        const size_t size = buffer.size();
        // Pointer, size and CRC are captured before the fork. The child compares against them to
        // prove that a failed operation left the block, its length and every byte unchanged.
        const uint32_t crc = buffer.compute_crc32();
        auto check = [&]() {
            bool result = c.operation(buffer);
            return !result && buffer.data() == block && buffer.size() == size && buffer.compute_crc32() == crc;
        };
        // EXPECT_EXIT runs the lambda in a forked child. The address-space limit therefore applies
        // only to that child, and later cases start again without it.
        EXPECT_EXIT(run_with_little_memory(check), ::testing::ExitedWithCode(0), "");
    }
}

// ---- Compressed envelope -----------------------------------------------------------------

TEST(BufferEnvelope, EmptyContentGivesTheTwelveByteEnvelope)
{
    Buffer buffer;
    ASSERT_TRUE(buffer.compress());
    // The expected bytes are four zero bytes of declared length, then the zlib stream for empty
    // input. Compressing nothing still produces a complete envelope.
    EXPECT_EQ(bytes_of(buffer), (Bytes{0x00, 0x00, 0x00, 0x00, 0x78, 0xDA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));

    // It reads back as empty content.
    ASSERT_TRUE(buffer.uncompress());
    EXPECT_EQ(buffer.size(), 0u);
}

TEST(BufferEnvelope, CompressWritesLengthAndLevel9StreamAndRoundTrips)
{
    Bytes all_values(256);
    for (int i = 0; i < 256; i++) {
        all_values[i] = static_cast<uint8_t>(i);
    }
    // The largest is above the size from which blocks are aligned for huge pages.
    const Bytes contents[] = {{0x00}, all_values, random_bytes(70001, 1), script_text(5 << 20)};
    for (const Bytes& content : contents) {
        SCOPED_TRACE(content.size());
        Buffer buffer;
        fill(buffer, content);
        ASSERT_TRUE(buffer.compress());
        ASSERT_GE(buffer.size(), 6u);
        const uint8_t* p = buffer.data();
        // p[3] is widened to uint32_t before the shift by 24. Otherwise a top byte of 0x80 or
        // more, promoted to int, would overflow.
        EXPECT_EQ(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24, content.size());
        EXPECT_EQ(p[4], 0x78);
        EXPECT_EQ(p[5], 0xDA); // the header's level bits say "maximum compression"

        ASSERT_TRUE(buffer.uncompress());
        EXPECT_EQ(bytes_of(buffer), content);
    }
}

TEST(BufferEnvelope, RepetitiveContentShrinks)
{
    Buffer buffer;
    fill(buffer, script_text(100000));
    ASSERT_TRUE(buffer.compress());
    // 100000 bytes of the repeated line must shrink to under 2000, which shows that repetition is
    // actually exploited.
    EXPECT_LT(buffer.size(), 2000u);
}

TEST(BufferEnvelope, UncompressCases)
{
    const Bytes text = bytes_of("The envelope carries its own length.");
    const uint32_t n = static_cast<uint32_t>(text.size());
    Bytes stream = envelope(n, text);
    // Dropping the last byte cuts off part of zlib's trailing checksum.
    Bytes truncated(stream.begin(), stream.end() - 1);
    Bytes bad_checksum = stream;
    // Flipping the lowest bit of the final byte leaves the stream's structure intact but makes its
    // checksum wrong.
    bad_checksum.back() ^= 0x01;
    Bytes raw_deflate = stream;
    // Removing the two zlib header bytes after the length field leaves a bare deflate stream.
    // Uncompress must reject it.
    raw_deflate.erase(raw_deflate.begin() + 4, raw_deflate.begin() + 6);

    struct Case {
        const char* name;
        Bytes input;
        bool ok;
        Bytes expected;
    };
    // The cases establish these rules. Fewer than five bytes fails. The declared length is an
    // upper bound: more is accepted, less fails. A declared 0 passes only with an empty stream.
    // 104857600 is the largest length accepted, and one more is refused. Bytes after a complete
    // stream are ignored.
    const Case cases[] = {
        {"no bytes", {}, false, {}},
        {"1 byte", {0x00}, false, {}},
        {"3 bytes", {0x00, 0x00, 0x00}, false, {}},
        {"length but no stream", {0x00, 0x00, 0x00, 0x00}, false, {}},
        {"exact length", stream, true, text},
        {"declared longer", envelope(n + 1000, text), true, text},
        {"declared shorter", envelope(n - 1, text), false, {}},
        {"declared 0, stream with bytes", envelope(0, text), false, {}},
        {"declared 0, one-byte stream", envelope(0, {0x41}), false, {}},
        {"declared 0, not a stream", {0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x56}, false, {}},
        {"declared 0, empty stream, trailing bytes", concat(envelope(0, {}), {1, 2, 3}), true, {}},
        {"declared at the limit", envelope(104857600, text), true, text},
        {"declared over the limit", envelope(104857601, text), false, {}},
        {"declared 0xFFFFFFFF", envelope(0xFFFFFFFF, text), false, {}},
        {"1 trailing byte", concat(stream, {0xFF}), true, text},
        {"7 trailing zero bytes", concat(stream, Bytes(7, 0)), true, text},
        {"many trailing bytes", concat(stream, random_bytes(1000, 2)), true, text},
        {"truncated stream", truncated, false, {}},
        {"bad checksum", bad_checksum, false, {}},
        {"raw deflate without zlib header", raw_deflate, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer buffer;
        fill(buffer, c.input);
        EXPECT_EQ(buffer.uncompress(), c.ok);
        // On failure the input must come back byte for byte, so a caller can still use or report
        // the original data.
        EXPECT_EQ(bytes_of(buffer), c.ok ? c.expected : c.input);
    }
}

TEST(BufferEnvelope, CompressRefusesContentLongerThan32Bits)
{
#ifdef UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "the sanitizer's allocator writes shadow memory for all 4 GiB, which takes long";
#endif
    // The block is never touched, so it costs address space only.
    Buffer buffer(size_t(UINT32_MAX) + 1);
    // A failed allocation leaves the constructed buffer empty, as an earlier test shows. That case
    // is treated as a missing resource, not a failure.
    if (buffer.size() == 0) {
        GTEST_SKIP() << "no 4 GiB of address space";
    }
    const uint8_t* block = buffer.data();
    EXPECT_FALSE(buffer.compress());
    EXPECT_EQ(buffer.data(), block);
    EXPECT_EQ(buffer.size(), size_t(UINT32_MAX) + 1);
}

// ---- Base64 ------------------------------------------------------------------------------

TEST(BufferBase64, EncodeCases)
{
    struct Case {
        Bytes input;
        std::string expected;
    };
    // The expected strings use the standard alphabet with '+' and '/', and pad with '=' to a
    // multiple of four characters. For example, one input byte gives two letters and "==".
    const Case cases[] = {
        {{}, ""},
        {{0x00}, "AA=="},
        {bytes_of("f"), "Zg=="},
        {bytes_of("fo"), "Zm8="},
        {bytes_of("foo"), "Zm9v"},
        {bytes_of("foob"), "Zm9vYg=="},
        {bytes_of("fooba"), "Zm9vYmE="},
        {bytes_of("foobar"), "Zm9vYmFy"},
        {{0xFB, 0xFF, 0xBF}, "+/+/"},
        {{0xFF, 0xFF, 0xFF, 0xFF}, "/////w=="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Buffer buffer;
        fill(buffer, c.input);
        ASSERT_TRUE(buffer.b64_encode());
        EXPECT_EQ(bytes_of(buffer), bytes_of(c.expected));
    }
}

TEST(BufferBase64, DecodeCases)
{
    struct Case {
        std::string input;
        Bytes expected;
    };
    // Every case decodes successfully, even with junk after the data. The decoder keeps what came
    // before the first unknown byte and reports no error.
    const Case cases[] = {
        {"", {}},
        {"AA==", {0x00}},
        {"Zm9vYmFy", bytes_of("foobar")},
        {"Zm9vYmE=", bytes_of("fooba")},
        {"Zm9vYg==", bytes_of("foob")},
        {"+/+/", {0xFB, 0xFF, 0xBF}},
        // Decoding ends at the first byte outside the alphabet.
        {"QUJD\nREVG", bytes_of("ABC")},
        {"QUJD REVG", bytes_of("ABC")},
        {"QUJD=REVG", bytes_of("ABC")},
        {std::string("QUJD\0REVG", 9), bytes_of("ABC")},
        {"QUJD-_REVG", bytes_of("ABC")},
        {"\nQUJD", {}},
        {"====", {}},
        // Unpadded final groups, and a lone character that holds no whole byte.
        {"Zg", bytes_of("f")},
        {"Zm8", bytes_of("fo")},
        {"Z", {}},
        {"Zm9vY", bytes_of("foo")},
        // Bits below the last whole byte are dropped.
        {"Zh==", bytes_of("f")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Buffer buffer;
        fill(buffer, bytes_of(c.input));
        ASSERT_TRUE(buffer.b64_decode());
        EXPECT_EQ(bytes_of(buffer), c.expected);
    }
}

TEST(BufferBase64, DecodeUndoesEncodeForEveryLength)
{
    const Bytes source = random_bytes(300, 3);
    for (size_t length = 0; length <= source.size(); length++) {
        SCOPED_TRACE(length);
        Bytes content(source.begin(), source.begin() + length);
        Buffer buffer;
        fill(buffer, content);
        ASSERT_TRUE(buffer.b64_encode());
        // Encoded length is the input length rounded up to whole groups of three, times four. For
        // example, length 4 gives (4 + 2) / 3 * 4 = 8 characters.
        EXPECT_EQ(buffer.size(), (length + 2) / 3 * 4);
        ASSERT_TRUE(buffer.b64_decode());
        EXPECT_EQ(bytes_of(buffer), content);
    }
}

// ---- Byte-order mark ---------------------------------------------------------------------

TEST(BufferBom, StripCases)
{
    struct Case {
        Bytes input;
        bool stripped;
        Bytes expected;
    };
    // Only a mark at the very start is removed, and only once. A lone two-byte prefix, a near-miss
    // third byte and the UTF-16 mark all leave the content and return false.
    const Case cases[] = {
        {{0xEF, 0xBB, 0xBF}, true, {}},
        {{0xEF, 0xBB, 0xBF, 'a', 0xEF, 0xBB, 0xBF}, true, {'a', 0xEF, 0xBB, 0xBF}},
        {{0xEF, 0xBB}, false, {0xEF, 0xBB}},
        {{}, false, {}},
        {{'a', 0xEF, 0xBB, 0xBF}, false, {'a', 0xEF, 0xBB, 0xBF}},
        {{0xEF, 0xBB, 0xBE, 'a'}, false, {0xEF, 0xBB, 0xBE, 'a'}},
        {{0xFE, 0xFF, 0x00, 'a'}, false, {0xFE, 0xFF, 0x00, 'a'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        Buffer buffer;
        fill(buffer, c.input);
        EXPECT_EQ(buffer.strip_utf8_bom(), c.stripped);
        EXPECT_EQ(bytes_of(buffer), c.expected);
    }
}

// ---- Files -------------------------------------------------------------------------------

class BufferFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // gtest's TempDir ends with a path separator. mkdtemp needs the trailing six X's and
        // rewrites them in place inside the string's own storage.
        std::string pattern = std::string(::testing::TempDir()) + "buffer_test_XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        m_dir = pattern;
    }
    // remove_all deletes the directory and anything a test wrote in it, even when the test failed
    // partway.
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string path(const char* name) const { return m_dir + "/" + name; }

    std::string m_dir;
};

TEST_F(BufferFile, WriteThenReadGivesTheSameBytes)
{
    // Line ends, NUL and Ctrl-Z must pass untouched.
    const Bytes content = concat(bytes_of(std::string("a\r\nb\0c\x1A\n", 8)), random_bytes(100000, 4));
    Buffer out;
    fill(out, content);
    ASSERT_TRUE(out.write_to_file(path("blob.bin").c_str()));

    Buffer in;
    // The buffer is pre-filled so the check shows that reading replaces the old content instead of
    // appending to it.
    fill(in, bytes_of("old"));
    ASSERT_TRUE(in.read_from_file(path("blob.bin").c_str()));
    EXPECT_EQ(bytes_of(in), content);
}

TEST_F(BufferFile, WriteReplacesALongerFile)
{
    Buffer buffer;
    fill(buffer, random_bytes(5000, 5));
    ASSERT_TRUE(buffer.write_to_file(path("f").c_str()));
    fill(buffer, bytes_of("short"));
    ASSERT_TRUE(buffer.write_to_file(path("f").c_str()));
    // The file is exactly as long as the second write, so writing truncates the file instead of
    // overwriting only its start.
    EXPECT_EQ(std::filesystem::file_size(path("f")), 5u);

    ASSERT_TRUE(buffer.resize(0));
    ASSERT_TRUE(buffer.write_to_file(path("f").c_str()));
    EXPECT_EQ(std::filesystem::file_size(path("f")), 0u);
}

TEST_F(BufferFile, EmptyFileReadsAsEmptyBuffer)
{
    std::ofstream(path("empty")).close();
    Buffer buffer;
    fill(buffer, bytes_of("old"));
    ASSERT_TRUE(buffer.read_from_file(path("empty").c_str()));
    EXPECT_EQ(buffer.size(), 0u);
    // Reading an empty file gives the same empty state as resize(0): no block at all.
    EXPECT_EQ(buffer.data(), nullptr);
}

TEST_F(BufferFile, UnopenableFilesAreLoggedAndKeepTheContent)
{
    std::ofstream(path("regular")).close();
    // Root ignores permission bits, so only paths that cannot exist make opening fail.
    const std::string paths[] = {path("missing"), path("no_dir/file"), path("regular/file")};
    for (const std::string& p : paths) {
        SCOPED_TRACE(p);
        Buffer buffer;
        fill(buffer, bytes_of("old"));
        LogCapture log;
        EXPECT_FALSE(buffer.read_from_file(p.c_str()));
        std::string out = log.take();
        EXPECT_NE(out.find("[ERR] Could not open file " + p + " for reading\n"), std::string::npos) << out;
        EXPECT_EQ(bytes_of(buffer), bytes_of("old"));

        // Writing to the missing file would simply create it, so only the other two paths are
        // expected to fail for writing.
        if (p != path("missing")) {
            LogCapture write_log;
            EXPECT_FALSE(buffer.write_to_file(p.c_str()));
            out = write_log.take();
            EXPECT_NE(out.find("[ERR] Could not open file " + p + " for writing\n"), std::string::npos) << out;
        }
    }
}

TEST_F(BufferFile, ReadingADirectoryFailsAndKeepsTheContent)
{
    Buffer buffer;
    fill(buffer, bytes_of("old"));
    LogCapture log;
    // Opening the directory gets past the open step; the failure is logged at the read step, hence
    // the "read" message and not "open".
    EXPECT_FALSE(buffer.read_from_file(m_dir.c_str()));
    std::string out = log.take();
    EXPECT_NE(out.find("[ERR] Could not read file " + m_dir), std::string::npos) << out;
    EXPECT_EQ(bytes_of(buffer), bytes_of("old"));
}

TEST_F(BufferFile, WriteToAFullDeviceFails)
{
    // /dev/full accepts an open for writing but fails every write for lack of space. That
    // exercises the write-error path.
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    Buffer buffer;
    fill(buffer, bytes_of("does not fit"));
    LogCapture log;
    EXPECT_FALSE(buffer.write_to_file("/dev/full"));
    std::string out = log.take();
    EXPECT_NE(out.find("[ERR] Could not write file /dev/full"), std::string::npos) << out;
}

TEST_F(BufferFile, PipeIsReadToItsEnd)
{
    // More than a pipe holds at once and more than one read chunk, so the writer must run
    // while the reader grows its block.
    const Bytes content = random_bytes(300000, 6);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The writer runs concurrently because a pipe's capacity is smaller than the content, so a
    // single thread would block. Closing the write end gives the reader end-of-file.
    std::thread writer([&]() {
        size_t done = 0;
        while (done < content.size()) {
            ssize_t n = write(fds[1], content.data() + done, content.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        close(fds[1]);
    });
    // Opening the descriptor through /dev/fd gives a stream whose length cannot be known in
    // advance. The reader has to grow its block until end-of-file.
    std::string pipe_path = "/dev/fd/" + std::to_string(fds[0]);
    Buffer buffer;
    bool ok = buffer.read_from_file(pipe_path.c_str());
    // The writer is joined before the read end is closed, so the writer never writes to a pipe
    // with no reader.
    writer.join();
    close(fds[0]);
    ASSERT_TRUE(ok);
    EXPECT_EQ(bytes_of(buffer), content);
}

TEST_F(BufferFile, ReadWithALimitRefusesLargerFilesAndEndlessDevices)
{
    Buffer buffer;
    fill(buffer, bytes_of("old"));
    std::string exact = path("exact.bin");
    std::string over = path("over.bin");
    std::ofstream(exact, std::ios::binary) << std::string(1000, 'x');
    std::ofstream(over, std::ios::binary) << std::string(1001, 'x');

    LogCapture log;
    // A file of exactly the limit is accepted, so the limit is inclusive.
    EXPECT_TRUE(buffer.read_from_file(exact.c_str(), 1000));
    EXPECT_EQ(buffer.size(), 1000u);
    // The content is refilled so the two failures that follow can be shown to keep it.
    fill(buffer, bytes_of("old"));
    EXPECT_FALSE(buffer.read_from_file(over.c_str(), 1000));
    // /dev/zero never ends: only the limit stops the read.
    EXPECT_FALSE(buffer.read_from_file("/dev/zero", 100000));
    std::string out = log.take();
    EXPECT_EQ(bytes_of(buffer), bytes_of("old"));
    EXPECT_NE(out.find("[ERR] Could not read file " + over + ": it is larger than 1000 bytes\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("[ERR] Could not read file /dev/zero: it is larger than 100000 bytes\n"), std::string::npos)
        << out;
}

TEST(BufferLimits, TheLargestArchiveFileHoldsTheLargestEnvelopeWithPadding)
{
    // zlib's worst case for the largest allowed content, the length field and DES padding.
    uLong largest_envelope = compressBound(Buffer::MAX_UNCOMPRESSED_SIZE) + 4;
    // The 7 allows for padding up to a multiple of the 8-byte DES block. Every envelope that
    // compress can produce, once padded, stays within the archive file limit.
    EXPECT_GE(Buffer::MAX_ARCHIVE_FILE_SIZE, largest_envelope + 7);
}

// ---- CRC-32 ------------------------------------------------------------------------------

TEST(BufferCrc, KnownValues)
{
    struct Case {
        Bytes input;
        uint32_t crc;
    };
    const Case cases[] = {
        {{}, 0x00000000},
        {{0x00}, 0xD202EF8D},
        {bytes_of("123456789"), 0xCBF43926},
        {bytes_of("The quick brown fox jumps over the lazy dog"), 0x414FA339},
        {Bytes(32, 0xFF), 0xFF6CAB0B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        Buffer buffer;
        fill(buffer, c.input);
        EXPECT_EQ(buffer.compute_crc32(), c.crc);
    }
}

} // namespace
