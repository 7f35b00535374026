// An owned, exactly sized block of bytes with whole-file I/O and in-place transforms.
#pragma once

#include <cstddef>
#include <cstdint>

struct EncryptionKey;

// Every operation that fails leaves the content unchanged (the one exception is a short
// read in read_from_file) and reports it through its result.
class Buffer {
public:
    // The largest length an envelope may declare: 100 MiB.
    static const size_t MAX_UNCOMPRESSED_SIZE = 104857600;

    Buffer();
    explicit Buffer(size_t size);
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // Makes the size `size` and copies from `src` when it is not null. False, and nothing
    // changed, when memory cannot be obtained.
    bool set_data(const void* src, size_t size);
    // The old content is not kept when the size changes.
    bool resize(size_t size);

    size_t size() const { return m_size; }
    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }

    // The compressed envelope: 4-byte little-endian length, then one zlib stream.
    bool compress();
    bool uncompress();

    bool b64_encode();
    bool b64_decode();
    // True if a leading UTF-8 byte-order mark was removed.
    bool strip_utf8_bom();

    bool read_from_file(const char* path);
    bool write_to_file(const char* path) const;

    uint32_t compute_crc32() const;

    // DES-CBC with the fixed initialisation vector; see platform/Password.h.
    bool encrypt(const EncryptionKey& key);
    bool decrypt(const EncryptionKey& key);
    bool des_crypt(const EncryptionKey& key, bool encrypt);

private:
    // Takes ownership of `block` (malloc'ed, `size` bytes) and frees the old block.
    void replace_block(uint8_t* block, size_t size);

    uint8_t* m_data;
    size_t m_size;
};
