// Password keys: the 8-byte DES key derived from a short password.
#pragma once

#include <cstddef>
#include <cstdint>

struct EncryptionKey {
    uint8_t bytes[8];
};

// Fills `key` from the first 12 bytes of `password`: each byte maps to a 6-bit code (the
// table is in platform/Password.cpp), and the codes, most significant bit first, make the
// key's 64 bits, zero-filled. Cannot fail.
bool key_from_password(EncryptionKey* key, const char* password);

// Whether `c` is one of the password characters (A-Z, a-z, 0-9, '_'). Any other byte gets the
// code 0, the same as no character at all.
bool is_password_char(char c);

// How many bits of the code of the password character at `index` (0-based) reach the DES key:
// 6, or 5 where one bit lands on a key byte's lowest bit, which DES ignores (the 2nd, 3rd,
// 4th, 6th, 7th, 8th and 10th character); 3 for the 11th and 0 from the 12th on. 56 in all.
int password_char_key_bits(size_t index);

// Keys cannot be turned back into passwords; calling this is a fatal assertion.
char* password_from_key(const EncryptionKey* key);
