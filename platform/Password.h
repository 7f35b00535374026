// Password keys: the 8-byte DES key derived from a short password.
#pragma once

#include <cstdint>

struct EncryptionKey {
    uint8_t bytes[8];
};

// Fills `key` from the first 12 bytes of `password`: each byte maps to a 6-bit code (the
// table is in platform/Password.cpp), and the codes, most significant bit first, make the
// key's 64 bits, zero-filled. Cannot fail.
bool key_from_password(EncryptionKey* key, const char* password);

// Keys cannot be turned back into passwords; calling this is a fatal assertion.
char* password_from_key(const EncryptionKey* key);
