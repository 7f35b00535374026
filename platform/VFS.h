// The in-memory file system: flat stores of named files, chained front to back, and their
// archive form.
#pragma once

#include <cstddef>

class Buffer;

class VFS {
public:
    static const size_t INVALID_FILE_IDX = static_cast<size_t>(-1);

    // A non-owning view of one file, valid until its store changes.
    struct FileView {
        const char* name;
        const char* data;
        size_t size;

        FileView() : name(nullptr), data(nullptr), size(0) {}
        FileView(const char* name_, const char* data_, size_t size_) : name(name_), data(data_), size(size_) {}
        bool is_valid() const { return data != nullptr; }
    };

    class FileMetadata {
    public:
        FileMetadata(const char* name, size_t size, size_t offset);
        ~FileMetadata();
        FileMetadata(const FileMetadata&) = delete;
        FileMetadata& operator=(const FileMetadata&) = delete;

        const char* filename() const { return m_filename; }
        size_t size() const { return m_size; }
        size_t offset() const { return m_offset; }
        const char* get_ptr(const char* data_block) const { return data_block + m_offset; }

    private:
        friend class VFS;
        char* m_filename;
        size_t m_size;
        size_t m_offset;
    };

    // `base_dir` may be null; a non-null one is copied.
    explicit VFS(const char* base_dir);
    // Frees this store and every store chained behind it.
    ~VFS();
    VFS(const VFS&) = delete;
    VFS& operator=(const VFS&) = delete;

    size_t file_count() const { return m_file_count; }
    size_t data_size() const { return m_data_size; }
    // Name of file `idx` of this store (idx < file_count()).
    const char* file_name(size_t idx) const;

    void reserve(size_t count, size_t bytes);
    bool realloc_data(size_t size);
    bool realloc_metadata(size_t count);

    size_t lookup_file(const char* name) const;
    bool have_file_nochain(const char* name) const;
    bool have_file(const char* name) const;
    FileView get_file_data(const char* name) const;
    // View of file `idx` of this store (idx < file_count()).
    FileView get_file_view(size_t idx) const;

    void set_file_metadata(size_t idx, const char* name, size_t size, size_t offset);
    bool append_file(const char* name, const char* data, size_t size);
    void remove_file(size_t idx);
    bool set_file_data(const char* name, const char* data, size_t size, const char* pattern);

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
    bool load_from_buffer(const Buffer& in);

private:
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
