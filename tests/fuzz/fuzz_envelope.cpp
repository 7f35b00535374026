// Fuzz target: the compressed envelope reader on arbitrary bytes.
#include "platform/Buffer.h"

#include <cstdlib>
#include <cstring>

namespace {

uint32_t declared_length(const uint8_t* data)
{
    return static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
           static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Buffer buffer;
    if (!buffer.set_data(data, size)) {
        return 0;
    }
    if (!buffer.uncompress()) {
        // A refused envelope stays as it was.
        if (buffer.size() != size || (size > 0 && memcmp(buffer.data(), data, size) != 0)) {
            abort();
        }
        return 0;
    }
    // The result never exceeds the declared length, nor the reader's limit.
    if (size < 4 || buffer.size() > declared_length(data) || buffer.size() > Buffer::MAX_UNCOMPRESSED_SIZE) {
        abort();
    }
    // What came out goes back in and out unchanged.
    Buffer copy;
    if (!copy.set_data(buffer.data(), buffer.size()) || !copy.compress() || !copy.uncompress()) {
        abort();
    }
    if (copy.size() != buffer.size() || (copy.size() > 0 && memcmp(copy.data(), buffer.data(), copy.size()) != 0)) {
        abort();
    }
    return 0;
}
