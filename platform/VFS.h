// The in-memory file system: flat stores of named files, chained front to back, and their
// archive form.
#pragma once

#include <cstddef>

class Buffer;

class VFS {
public:
    // constexpr makes it inline, so binding it to a reference needs no out-of-line definition.
    static constexpr size_t INVALID_FILE_IDX = static_cast<size_t>(-1);

    // A non-owning view of one file, valid until its store changes.
    struct FileView {
        const char* name;
        const char* data;
        size_t size;

        FileView() : name(nullptr), data(nullptr), size(0) {}
        FileView(const char* name_, const char* data_, size_t size_) : name(name_), data(data_), size(size_) {}
        bool is_valid() const { return data != nullptr; }
    };

    // One directory entry. The store owns the name (malloc'ed, NUL-terminated) and frees it;
    // entries are plain data so that the directory can grow and close gaps by moving bytes.
    struct FileMetadata {
        char* m_filename;
        size_t m_size;
        size_t m_offset;

        const char* filename() const { return m_filename; }
        const char* get_ptr(const char* data_block) const { return data_block + m_offset; }
    };

    // `base_dir` may be null; a non-null one is copied.
    explicit VFS(const char* base_dir);
    // Frees this store and every store chained behind it.
    ~VFS();
    VFS(const VFS&) = delete;
    VFS& operator=(const VFS&) = delete;

    size_t file_count() const { return m_file_count; }
    size_t data_size() const { return m_data_size; }
    size_t data_capacity() const { return m_data_capacity; }
    size_t metadata_capacity() const { return m_metadata_capacity; }
    // Name of file `idx` of this store (idx < file_count()).
    const char* file_name(size_t idx) const;

    // Grows the directory to `count` entries and the data block to `bytes` bytes where they
    // are smaller; a failed allocation leaves that part as it was.
    void reserve(size_t count, size_t bytes);
    // Exactly `size` bytes (at least data_size()), keeping the used bytes; false when out of memory.
    bool realloc_data(size_t size);
    // Exactly `count` entries (at least file_count()); false when out of memory.
    bool realloc_metadata(size_t count);

    size_t lookup_file(const char* name) const;
    bool have_file_nochain(const char* name) const;
    bool have_file(const char* name) const;
    FileView get_file_data(const char* name) const;
    // View of file `idx` of this store (idx < file_count()).
    FileView get_file_view(size_t idx) const;

    // Fills entry `idx` (< metadata_capacity()) with a copy of `name`; a name already held
    // by an entry in use is freed.
    void set_file_metadata(size_t idx, const char* name, size_t size, size_t offset);
    // `data` may point into this store's own data block.
    bool append_file(const char* name, const char* data, size_t size);
    void remove_file(size_t idx);
    // Replaces the first file of that name along the chain, or adds the file to the first
    // store whose base directory contains `pattern` (may be null), else to the last store.
    bool set_file_data(const char* name, const char* data, size_t size, const char* pattern);

    // base directory + '/' + name (malloc'ed); null for a store without a base directory.
    char* make_full_pathname(const char* name) const;
    bool have_external_file(const char* path) const;
    bool add_external_file(const char* path);
    bool save_file(const char* name) const;

    // The chain owns `store` from now on.
    void add_chain(VFS* store);
    bool pop_chain();
    VFS* next() const { return m_next; }

    // The archive of this store alone (not of the chain).
    void save_to_buffer(Buffer& out) const;
    // Validates the whole archive before it replaces this store's directory and data; on
    // failure the store is unchanged.
    bool load_from_buffer(const Buffer& in);

private:
    // Pass 2 of the load: `archive` has been validated and holds `count` files and
    // `data_size` data bytes.
    bool fill_from_archive(const unsigned char* archive, size_t count, size_t data_size);
    const VFS* store_with(const char* name) const;
    bool in_data_block(const char* p) const;
    // Grows the directory and the data block for one more file of `size` bytes; `*data` is
    // moved along when it points into the old block.
    bool make_room(size_t size, const char** data);
    char* disk_path(const char* name) const;
    void free_names();

    size_t m_data_size;
    size_t m_data_capacity;
    char* m_data;
    size_t m_file_count;
    size_t m_metadata_capacity;
    FileMetadata* m_metadata;
    char* m_base_dir;
    size_t m_base_dir_len;
    VFS* m_next;
};
