// Fuzz target: Base64 decoding of arbitrary bytes, and decoding what encoding gives.
#include "platform/Buffer.h"

#include <cstdlib>
#include <cstring>

namespace {

bool is_base64_char(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

void check_decode(const uint8_t* data, size_t size)
{
    Buffer buffer;
    // Decoding must succeed on any bytes whatever.
    if (!buffer.set_data(data, size) || !buffer.b64_decode()) {
        abort();
    }
    // Every 4 characters before the first non-alphabet byte give 3 bytes; a tail of 2 or 3 gives 1 or 2.
    size_t chars = 0;
    while (chars < size && is_base64_char(data[chars])) {
        chars++;
    }
    // One leftover character carries too few bits for a byte, so it adds 0. For example, 6
    // alphabet characters then '=' give 6 / 4 * 3 + 1 = 4 bytes.
    static const size_t TAIL_BYTES[4] = {0, 0, 1, 2};
    if (buffer.size() != chars / 4 * 3 + TAIL_BYTES[chars % 4]) {
        abort();
    }
}

void check_round_trip(const uint8_t* data, size_t size)
{
    Buffer buffer;
    if (!buffer.set_data(data, size) || !buffer.b64_encode()) {
        abort();
    }
    // Output is whole groups of four characters. For example, 4 input bytes give (4 + 2) / 3 * 4 =
    // 8 characters, of which (3 - 4 % 3) % 3 = 2 are '='.
    if (buffer.size() != (size + 2) / 3 * 4) {
        abort();
    }
    size_t padding = (3 - size % 3) % 3;
    for (size_t i = 0; i < buffer.size(); i++) {
        bool in_padding = i >= buffer.size() - padding;
        if (in_padding ? buffer.data()[i] != '=' : !is_base64_char(buffer.data()[i])) {
            abort();
        }
    }
    // Decoding the encoder's output must give back exactly the input bytes.
    if (!buffer.b64_decode() || buffer.size() != size || (size > 0 && memcmp(buffer.data(), data, size) != 0)) {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    check_decode(data, size);
    check_round_trip(data, size);
    return 0;
}
