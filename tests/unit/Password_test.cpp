// Password keys and the DES-CBC operations of Buffer.
#include "platform/Password.h"

#include "app/log.h"
#include "platform/Buffer.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the buffer's current bytes so results compare with vector equality; the copy reflects the
// size after padding, which lets tests check how many whole blocks came out.
Bytes bytes_of(const Buffer& buffer)
{
    return Bytes(buffer.data(), buffer.data() + buffer.size());
}

// The terminating zero is not copied, so "16 bytes of text" yields exactly 16 bytes, two whole DES
// blocks, and "hello" yields 5.
Bytes bytes_of(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// ASSERT_TRUE in a void helper only returns from the helper, so a failed set_data records a
// failure while the calling test runs on.
void fill(Buffer& buffer, const Bytes& bytes)
{
    ASSERT_TRUE(buffer.set_data(bytes.data(), bytes.size()));
}

// The same seed always gives the same bytes, so a failing round trip can be reproduced; each byte
// keeps only the low 8 bits of a 32-bit engine output.
Bytes random_bytes(size_t size, unsigned seed)
{
    std::mt19937 engine(seed);
    Bytes bytes(size);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(engine());
    }
    return bytes;
}

// The key is prefilled with 0xAA so that a byte the derivation leaves unwritten shows up as 0xAA
// instead of passing for an expected zero. The empty password, for example, must still produce
// eight zero bytes.
Bytes key_bytes(const char* password)
{
    EncryptionKey key;
    memset(key.bytes, 0xAA, sizeof key.bytes);
    EXPECT_TRUE(key_from_password(&key, password));
    return Bytes(key.bytes, key.bytes + 8);
}

// Unlike key_bytes, the result of key_from_password is not checked here; callers use this only to
// get a key to encrypt with.
EncryptionKey make_key(const char* password)
{
    EncryptionKey key;
    key_from_password(&key, password);
    return key;
}

// ---- Key derivation ----------------------------------------------------------------------

TEST(KeyFromPassword, CodesFillTheKeyMostSignificantBitFirst)
{
    // Codes: '0'-'9' 1..10, 'A'-'Z' 11..36, 'a'-'z' 37..62, '_' 63, anything else 0.
    struct Case {
        const char* password;
        Bytes key;
    };
    // Each code takes 6 bits, packed from the top. Ten '_' give 60 one bits and then 4 zero bits,
    // so the key is seven 0xFF bytes followed by 0xF0. For "a b", the codes 37, 0 and 38 pack as
    // 10010100 00001001 10000000, which is 0x94 0x09 0x80.
    const Case cases[] = {
        {"", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"0", {0x04, 0, 0, 0, 0, 0, 0, 0}},                // 000001 00
        {"9", {0x28, 0, 0, 0, 0, 0, 0, 0}},                // 001010 00
        {"A", {0x2C, 0, 0, 0, 0, 0, 0, 0}},                // 001011 00
        {"Z", {0x90, 0, 0, 0, 0, 0, 0, 0}},                // 100100 00
        {"a", {0x94, 0, 0, 0, 0, 0, 0, 0}},                // 100101 00
        {"z", {0xF8, 0, 0, 0, 0, 0, 0, 0}},                // 111110 00
        {"_", {0xFC, 0, 0, 0, 0, 0, 0, 0}},                // 111111 00
        {"0_", {0x07, 0xF0, 0, 0, 0, 0, 0, 0}},            // 000001 11|1111 0000
        {"a b", {0x94, 0x09, 0x80, 0, 0, 0, 0, 0}},        // 100101 000000 100110
        {"!-.\xC3\xA9 ", {0, 0, 0, 0, 0, 0, 0, 0}},        // bytes outside the table count 0
        {"__________", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0}},
        {"0123456789A", {0x04, 0x20, 0xC4, 0x14, 0x61, 0xC8, 0x24, 0xA2}},
        {"Tavrel_2023", {0x7A, 0x5E, 0xB6, 0xA7, 0x0F, 0xC3, 0x04, 0x31}},
        {"zzzzzzzzzzzz", {0xFB, 0xEF, 0xBE, 0xFB, 0xEF, 0xBE, 0xFB, 0xEF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        EXPECT_EQ(key_bytes(c.password), c.key);
    }
}

// Ten codes fill 60 bits, so only 4 bits of the 11th code fit into the 64-bit key, and the 12th
// code gets no bits.
TEST(KeyFromPassword, OnlyTheFirst64BitsOfCodesCount)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        // Beyond 12 bytes, and the 12th byte itself, change nothing.
        {"Tavrel_2023xyz", "Tavrel_2023", true},
        {"abcdefghijkl", "abcdefghijkm", true},
        {"abcdefghijkl", "abcdefghijk", true},
        // The 11th code gives its upper 4 bits only: 'A' 001011 and '8' 001001 agree there.
        {"abcdefghijA", "abcdefghij8", true},
        {"abcdefghijA", "abcdefghija", false},
        {"abcdefghijk", "abcdefghij", false},
        {"abcdefghij", "abcdefghiz", false},
        // A byte outside the table still takes its place in the bit string.
        {"a b", "ab", false},
    };
    // The whole 8 bytes are compared here, parity bits included, unlike effective_key.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(key_bytes(c.a) == key_bytes(c.b), c.same);
    }
}

// The key as DES uses it: the lowest bit of every byte is a parity bit and does not count.
Bytes effective_key(const std::string& password)
{
    EncryptionKey key;
    key_from_password(&key, password.c_str());
    Bytes bytes(key.bytes, key.bytes + 8);
    for (uint8_t& byte : bytes) {
        byte &= 0xFE;
    }
    return bytes;
}

TEST(KeyFromPassword, PasswordsThatDifferOnlyInIgnoredBitsOpenTheSameArchive)
{
    // Each variant changes one character of "Round_2" only in code bits that land on a parity bit.
    // For 'o' (51) and 'Y' (35), the codes differ only in 0x10, which position 1 does not count
    // (0x2F).
    for (const char* same : {"RYund_2", "Rouod_2", "RYuod_2"}) {
        EXPECT_EQ(effective_key(same), effective_key("Round_2")) << same;
    }
    // A character whose code has only ignored bits set counts as no character at all.
    EXPECT_EQ(effective_key("aF"), effective_key("a"));
    // '0' has code 1, and position 3 counts 0x3E, which drops bit 0x01, so '0' there counts the
    // same as code 0. In "aF", 'F' (code 16, bit 0x10) sits at position 1, where that bit is not
    // counted.
    EXPECT_EQ(effective_key("abc0"), effective_key("abc"));
    EXPECT_NE(effective_key("Round_3"), effective_key("Round_2"));
}

TEST(KeyFromPassword, EachCharacterCarriesTheDocumentedBits)
{
    // The characters in code order; a space stands for every byte outside the table (code 0).
    const std::string by_code = " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_";
    // Each character's index in by_code equals its code: the space is at 0, '0' at 1 and '_' at
    // 63.
    ASSERT_EQ(by_code.size(), 64u);
    // The code bits that count at each position, as docs/archives.md gives them.
    const uint8_t counted[] = {0x3F, 0x2F, 0x3B, 0x3E, 0x3F, 0x2F, 0x3B, 0x3E, 0x3F, 0x2F, 0x38, 0x00, 0x00};
    // The popcounts add up to 6+5+5+5 twice, then 6+5+3, which is 56: the DES key length once the
    // parity bits are set aside.
    int total = 0;
    for (size_t position = 0; position < sizeof counted; position++) {
        SCOPED_TRACE(position);
        EXPECT_EQ(password_char_key_bits(position), __builtin_popcount(counted[position]));
        total += password_char_key_bits(position);
        for (int a = 0; a < 64; a++) {
            // The string is as long as counted, 13 characters, with every other position fixed to
            // 'x', so only the character under test changes.
            std::string first(sizeof counted, 'x');
            first[position] = by_code[a];
            Bytes key = effective_key(first);
            for (int b = 0; b < 64; b++) {
                std::string second = first;
                second[position] = by_code[b];
                // Two characters should give the same effective key exactly when their codes
                // differ only in bits the position does not count.
                bool same = ((a ^ b) & counted[position]) == 0;
                ASSERT_EQ(effective_key(second) == key, same) << first << " / " << second;
            }
        }
    }
    EXPECT_EQ(total, 56);
    // A position beyond the key contributes no bits.
    EXPECT_EQ(password_char_key_bits(100), 0);
    // Exactly the 63 table characters are password characters. The space stands for code 0 here
    // and is excluded, as is every other byte.
    for (int c = 0; c < 256; c++) {
        char byte = static_cast<char>(c);
        EXPECT_EQ(is_password_char(byte), by_code.find(byte) != std::string::npos && byte != ' ') << c;
    }
}

TEST(KeyFromPassword, PasswordFromKeyIsFatal)
{
    EncryptionKey key = make_key("Tavrel_2023");
    // The log writes to standard output; death tests read standard error.
    EXPECT_DEATH(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            logger_initialize(LOG_TRACE, nullptr);
            password_from_key(&key);
        },
        "password_from_key not implemented");
}

// ---- DES-CBC -----------------------------------------------------------------------------

// Reference blobs made with a separate DES-CBC implementation for the key of "Tavrel_2023"
// and the program's initialisation vector. They change only if the record format changes.
TEST(BufferDes, KnownBlobs)
{
    struct Case {
        Bytes plain;
        Bytes blob;
    };
    const Case cases[] = {
        {bytes_of("Results 2023 ok!"),
         {0xD2, 0x24, 0xDD, 0xCA, 0xA8, 0x59, 0xAE, 0x9E, 0x3D, 0xE2, 0xCA, 0xD8, 0x87, 0x79, 0x68, 0xEC}},
        // A partial block is padded with zeros.
        {bytes_of("hello"), {0x96, 0xA8, 0x60, 0x44, 0x6C, 0x07, 0x02, 0xCF}},
    };
    const EncryptionKey key = make_key("Tavrel_2023");
    for (const Case& c : cases) {
        Buffer buffer;
        fill(buffer, c.plain);
        ASSERT_TRUE(buffer.encrypt(key));
        EXPECT_EQ(bytes_of(buffer), c.blob);

        // Decryption returns the plaintext followed by zero padding, and the size stays padded.
        // For "hello", that is 5 bytes plus 3 zeros.
        Bytes padded = c.plain;
        padded.resize(c.blob.size(), 0);
        ASSERT_TRUE(buffer.decrypt(key));
        EXPECT_EQ(bytes_of(buffer), padded);
    }
}

TEST(BufferDes, RoundTripPadsToWholeBlocks)
{
    const EncryptionKey key = make_key("zzzzzzzzzzzz");
    const Bytes source = random_bytes(1024, 7);
    // The lengths sit around the 8-byte block boundary. Length 0 encrypts to 0 bytes, which is why
    // the inequality check below is skipped for it.
    for (size_t length : {size_t(0), size_t(1), size_t(5), size_t(7), size_t(8), size_t(9), size_t(1024)}) {
        SCOPED_TRACE(length);
        Bytes plain(source.begin(), source.begin() + length);
        Buffer buffer;
        fill(buffer, plain);
        ASSERT_TRUE(buffer.encrypt(key));
        // The size is rounded up to a whole block: 9 becomes 16, 8 stays 8, and 0 stays 0.
        EXPECT_EQ(buffer.size(), (length + 7) / 8 * 8);
        if (length > 0) {
            EXPECT_NE(bytes_of(buffer), plain);
        }
        ASSERT_TRUE(buffer.decrypt(key));
        Bytes padded = plain;
        padded.resize(buffer.size(), 0);
        EXPECT_EQ(bytes_of(buffer), padded);
    }
}

TEST(BufferDes, EveryCallStartsFromTheSameVectorAndChainsBlocks)
{
    const EncryptionKey key = make_key("Password");
    const Bytes plain(32, 'x'); // four equal blocks
    Buffer first;
    Buffer second;
    fill(first, plain);
    fill(second, plain);
    ASSERT_TRUE(first.encrypt(key));
    ASSERT_TRUE(second.encrypt(key));
    // Both buffers start from the same initialisation vector, so identical input gives identical
    // output.
    EXPECT_EQ(bytes_of(first), bytes_of(second));

    // Chaining: equal plaintext blocks give different ciphertext blocks.
    const uint8_t* blob = first.data();
    EXPECT_NE(memcmp(blob, blob + 8, 8), 0);
    EXPECT_NE(memcmp(blob + 8, blob + 16, 8), 0);

    // Decrypting one block alone uses the vector again, not the chain of the last call.
    Buffer tail;
    // The first 8 bytes of the blob are the first block, whose chain input was the initialisation
    // vector. Decrypting it alone therefore recovers 8 'x' only if decrypt starts from that vector
    // again.
    ASSERT_TRUE(tail.set_data(blob, 8));
    ASSERT_TRUE(tail.decrypt(key));
    EXPECT_EQ(bytes_of(tail), Bytes(8, 'x'));
}

TEST(BufferDes, DesCryptFlagChoosesTheDirection)
{
    const EncryptionKey key = make_key("Tavrel_2023");
    const Bytes plain = random_bytes(40, 8);
    Buffer a;
    Buffer b;
    fill(a, plain);
    fill(b, plain);
    ASSERT_TRUE(a.encrypt(key));
    // des_crypt with true must match encrypt byte for byte, and with false it must undo it.
    ASSERT_TRUE(b.des_crypt(key, true));
    EXPECT_EQ(bytes_of(a), bytes_of(b));
    ASSERT_TRUE(b.des_crypt(key, false));
    EXPECT_EQ(bytes_of(b), plain);
}

TEST(BufferDes, ParityBitsOfTheKeyDoNotMatter)
{
    EncryptionKey key = make_key("Tavrel_2023");
    EncryptionKey flipped = key;
    for (uint8_t& b : flipped.bytes) {
        // Only bit 0 of each byte changes, and DES ignores that bit as parity.
        b ^= 0x01;
    }
    const Bytes plain = random_bytes(24, 9);
    Buffer a;
    Buffer b;
    fill(a, plain);
    fill(b, plain);
    ASSERT_TRUE(a.encrypt(key));
    ASSERT_TRUE(b.encrypt(flipped));
    EXPECT_EQ(bytes_of(a), bytes_of(b));
}

TEST(BufferDes, WrongKeyGivesOtherBytes)
{
    const Bytes plain = random_bytes(64, 10);
    Buffer buffer;
    fill(buffer, plain);
    ASSERT_TRUE(buffer.encrypt(make_key("Tavrel_2023")));
    // Decrypting with the wrong key still succeeds and keeps the size; nothing detects the wrong
    // key except the changed bytes.
    ASSERT_TRUE(buffer.decrypt(make_key("Secret_2023")));
    EXPECT_EQ(buffer.size(), plain.size());
    EXPECT_NE(bytes_of(buffer), plain);
}

TEST(BufferDes, WeakKeysFailAndKeepTheContent)
{
    // "" gives 00..00 and eleven '_' give FF..FF: after the parity step both are weak keys.
    for (const char* password : {"", "___________"}) {
        SCOPED_TRACE(password);
        const EncryptionKey key = make_key(password);
        for (bool encrypt : {true, false}) {
            Buffer buffer;
            fill(buffer, bytes_of("16 bytes of text"));
            LogCapture log;
            // Both directions must fail on a weak key, log the key-setup code at trace level, and
            // leave the buffer exactly as it was.
            EXPECT_FALSE(encrypt ? buffer.encrypt(key) : buffer.decrypt(key));
            std::string out = log.take();
            EXPECT_NE(out.find("[TRA] set_key_checked failed: code -2\n"), std::string::npos) << out;
            EXPECT_EQ(bytes_of(buffer), bytes_of("16 bytes of text"));
        }
    }
}

TEST(BufferDes, DecryptRefusesPartialBlocks)
{
    const EncryptionKey key = make_key("Tavrel_2023");
    for (size_t size : {size_t(1), size_t(7), size_t(9), size_t(15), size_t(1001)}) {
        SCOPED_TRACE(size);
        const Bytes blob = random_bytes(size, 11);
        for (bool use_flag : {false, true}) {
            Buffer buffer;
            fill(buffer, blob);
            LogCapture log;
            // Both decrypt and des_crypt(false) refuse any size that is not a multiple of 8, 1001
            // included. The error message names the size, and the bytes stay unchanged.
            EXPECT_FALSE(use_flag ? buffer.des_crypt(key, false) : buffer.decrypt(key));
            std::string out = log.take();
            std::string expected = "[ERR] Could not decrypt: size " + std::to_string(size) + " is not a multiple of 8\n";
            EXPECT_NE(out.find(expected), std::string::npos) << out;
            EXPECT_EQ(bytes_of(buffer), blob);
        }
    }
}

} // namespace
