// Password keys and the DES-CBC operations of Buffer that use them.
#include "platform/Password.h"

#include "app/log.h"
#include "platform/Buffer.h"

#include <cstring>

// Single DES is the record format that chained archives and results files already use, so
// it must stay readable and writable; OpenSSL 3 marks the whole DES_* API deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/des.h>

namespace {

// ---- Fixed values shared by every key and every blob --------------------------------------
// Changing either value makes every existing chained archive and results file unreadable.

// A password uses at most this many bytes; only the first 64 bits of their codes matter.
const size_t PASSWORD_MAX_BYTES = 12;

// The 6-bit code of a password byte: '0'-'9' -> 1..10, 'A'-'Z' -> 11..36, 'a'-'z' -> 37..62,
// '_' -> 63. Every other byte (space, punctuation, bytes of multi-byte characters) is 0.
uint8_t password_char_code(uint8_t c)
{
    if (c >= '0' && c <= '9') {
        return static_cast<uint8_t>(c - '0' + 1);
    }
    if (c >= 'A' && c <= 'Z') {
        return static_cast<uint8_t>(c - 'A' + 11);
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<uint8_t>(c - 'a' + 37);
    }
    if (c == '_') {
        return 63;
    }
    return 0;
}

// The CBC initialisation vector of every encryption and decryption, for archives and results
// alike. There is no stored vector in a blob, so this one value is part of the format.
const DES_cblock INITIALISATION_VECTOR = {0x5A, 0x3C, 0x96, 0x0F, 0xE1, 0x7B, 0x24, 0xC8};

} // namespace

// ---- Key derivation ----------------------------------------------------------------------

bool key_from_password(EncryptionKey* key, const char* password)
{
    // The codes, most significant bit first, fill a 64-bit string from its top; the 11th code
    // contributes its upper 4 bits (the last of them lands on a parity bit, which DES ignores)
    // and anything after it falls off the end.
    uint64_t bits = 0;
    int filled = 0;
    for (size_t i = 0; i < PASSWORD_MAX_BYTES && password[i] != '\0' && filled < 64; i++) {
        uint64_t code = password_char_code(static_cast<uint8_t>(password[i]));
        int shift = 64 - 6 - filled;
        bits |= shift >= 0 ? code << shift : code >> -shift;
        filled += 6;
    }
    for (int i = 0; i < 8; i++) {
        key->bytes[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    }
    return true;
}

bool is_password_char(char c)
{
    return password_char_code(static_cast<uint8_t>(c)) != 0;
}

int password_char_key_bits(size_t index)
{
    const size_t CODE_BITS = 6;
    if (index >= PASSWORD_MAX_BYTES) {
        return 0;
    }
    int bits = 0;
    for (size_t position = index * CODE_BITS; position < (index + 1) * CODE_BITS && position < 64; position++) {
        // Bit 7 of every byte, counted from the top, is the byte's lowest: the parity bit.
        bits += position % 8 != 7;
    }
    return bits;
}

char* password_from_key(const EncryptionKey* key)
{
    (void)key;
    tavrel_assert_log(false, "password_from_key not implemented");
    return nullptr;
}

// ---- Buffer's DES operations -------------------------------------------------------------

bool Buffer::encrypt(const EncryptionKey& key)
{
    return des_crypt(key, true);
}

bool Buffer::decrypt(const EncryptionKey& key)
{
    return des_crypt(key, false);
}

bool Buffer::des_crypt(const EncryptionKey& key, bool encrypt)
{
    // Decryption reads whole blocks: a partial last one would be read past the end.
    if (!encrypt && m_size % 8 != 0) {
        log(LOG_ERROR, "Could not decrypt: size %zu is not a multiple of 8", m_size);
        return false;
    }

    DES_cblock key_block;
    memcpy(key_block, key.bytes, sizeof key_block);
    DES_set_odd_parity(&key_block);
    DES_key_schedule schedule;
    int code = DES_set_key_checked(&key_block, &schedule);
    OPENSSL_cleanse(key_block, sizeof key_block);
    if (code != 0) {
        log(LOG_TRACE, "set_key_checked failed: code %d", code);
        return false;
    }

    // Encryption pads a partial last block with zeros to a whole one.
    size_t out_size = (m_size + 7) / 8 * 8;
    bool ok;
    uint8_t* out = allocate_block(out_size, &ok);
    if (!ok) {
        OPENSSL_cleanse(&schedule, sizeof schedule);
        return false;
    }
    if (out_size > 0) {
        // Each call starts the chain afresh from the fixed vector.
        DES_cblock iv;
        memcpy(iv, INITIALISATION_VECTOR, sizeof iv);
        // No block comes near LONG_MAX bytes: that is half of the 64-bit address space.
        DES_ncbc_encrypt(m_data, out, static_cast<long>(m_size), &schedule, &iv,
                         encrypt ? DES_ENCRYPT : DES_DECRYPT);
    }
    OPENSSL_cleanse(&schedule, sizeof schedule);
    replace_block(out, out_size);
    return true;
}
