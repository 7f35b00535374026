// An owned, exactly sized block of bytes with whole-file I/O and in-place transforms.
#pragma once

#include <cstddef>
#include <cstdint>

struct EncryptionKey;

// Every operation that fails, a failed allocation included, leaves the content unchanged and
// reports it through its result: results are built in a new block that is swapped in only on
// success.
class Buffer {
public:
    // The largest length an envelope may declare: 100 MiB.
    static const size_t MAX_UNCOMPRESSED_SIZE = 104857600;

    Buffer();
    // Undefined content; an empty buffer (size() 0) when memory cannot be obtained.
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

    // The compressed envelope: 4-byte little-endian length, then one zlib stream (level 9).
    // Fails for content longer than 0xFFFFFFFF bytes, whose length the envelope cannot hold.
    bool compress();
    // Accepts a declared length of at most MAX_UNCOMPRESSED_SIZE; the result takes the length
    // the stream really yields (at most the declared one). Bytes behind the stream are ignored.
    bool uncompress();

    // Standard Base64 on one line, padded with '='.
    bool b64_encode();
    // Decodes up to the first byte outside the alphabet ('=', a space, a line break...).
    bool b64_decode();
    // The 6-bit value of a character of the Base64 alphabet; -1 for any other byte.
    static int b64_value(uint8_t c);
    // True if a leading UTF-8 byte-order mark was removed.
    bool strip_utf8_bom();

    // The largest archive file the runtime reads: the compressed envelope of
    // MAX_UNCOMPRESSED_SIZE bytes (zlib's worst case plus the length field) and DES padding
    // fit with room to spare. Anything larger cannot be an archive that unpacks.
    static constexpr size_t MAX_ARCHIVE_FILE_SIZE = MAX_UNCOMPRESSED_SIZE + MAX_UNCOMPRESSED_SIZE / 64;

    // Reads the whole file; one that cannot be measured by seeking (a pipe) is read to its end.
    bool read_from_file(const char* path);
    // As above, but fails (logged) for a file of more than `max_size` bytes, having read at
    // most one byte more of it: a device such as /dev/zero never ends.
    bool read_from_file(const char* path, size_t max_size);
    // Replaces the file; true only when every byte was written and the file closed cleanly.
    bool write_to_file(const char* path) const;

    // The standard CRC-32 (as in ZIP) of the whole content; 0 for an empty buffer.
    uint32_t compute_crc32() const;

    // DES-CBC with the program's fixed initialisation vector (platform/Password.cpp).
    // Encryption zero-pads to a multiple of 8; decryption refuses any other length and keeps
    // the padding. A key that DES rejects as weak fails.
    bool encrypt(const EncryptionKey& key);
    bool decrypt(const EncryptionKey& key);
    bool des_crypt(const EncryptionKey& key, bool encrypt);

private:
    // A malloc'ed block of `size` bytes, null for 0; `*ok` false (and logged) when memory
    // could not be obtained.
    static uint8_t* allocate_block(size_t size, bool* ok);
    // Takes ownership of `block` (malloc'ed, `size` bytes) and frees the old block.
    void replace_block(uint8_t* block, size_t size);

    uint8_t* m_data;
    size_t m_size;
};
