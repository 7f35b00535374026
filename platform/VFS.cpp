// The in-memory file system: stores of named files back to back in one block, their chain,
// and the archive form of one store.
#include "platform/VFS.h"

#include "app/log.h"
#include "platform/Buffer.h"
#include "platform/Filesystem.h"
#include "platform/Memory.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A file of size 0 in a store that has no data block yet still needs a non-null view.
const char k_empty_file[1] = {0};

// floor(n * 1.5) + 1, computed in double precision; 0 when the result does not fit a size_t.
size_t grown_capacity(size_t n)
{
    // For example, 10 gives 16 and 0 gives 1, so growth always adds at least one slot. Callers
    // treat the 0 from the overflow branch as failure.
    double grown = std::floor(static_cast<double>(n) * 1.5) + 1.0;
    if (grown >= static_cast<double>(SIZE_MAX)) {
        return 0;
    }
    return static_cast<size_t>(grown);
}

char* copy_name(const char* name)
{
    // strdup returns null when memory runs out. The failure is logged here and the caller decides
    // how to give up.
    char* copy = strdup(name);
    if (!copy) {
        log(LOG_ERROR, "VFS: out of memory for file name '%s'", name);
    }
    return copy;
}

} // namespace

// ---- Store -------------------------------------------------------------------------------

VFS::VFS(const char* base_dir)
    : m_data_size(0), m_data_capacity(0), m_data(nullptr), m_file_count(0), m_metadata_capacity(0),
      m_metadata(nullptr), m_base_dir(nullptr), m_base_dir_len(0), m_next(nullptr)
{
    if (base_dir) {
        m_base_dir = copy_name(base_dir);
        m_base_dir_len = m_base_dir ? strlen(m_base_dir) : 0;
    }
}

VFS::~VFS()
{
    // Names are freed first because they are reached through the entries of m_metadata.
    free_names();
    free(m_metadata);
    free(m_data);
    free(m_base_dir);
    // Unlinked one by one so that a long chain does not recurse.
    VFS* next = m_next;
    while (next) {
        VFS* after = next->m_next;
        // Cutting the link before delete keeps that store's destructor from walking and deleting
        // the rest of the chain a second time.
        next->m_next = nullptr;
        delete next;
        next = after;
    }
}

void VFS::free_names()
{
    // Only the first m_file_count entries carry names; the slots beyond them, up to the capacity,
    // are not initialised.
    for (size_t i = 0; i < m_file_count; ++i) {
        free(m_metadata[i].m_filename);
    }
}

const char* VFS::file_name(size_t idx) const
{
    tavrel_assert(idx < m_file_count);
    return m_metadata[idx].m_filename;
}

void VFS::reserve(size_t count, size_t bytes)
{
    // Only grows. The results of the reallocations are not checked, so a failed reserve leaves the
    // old capacity.
    if (m_metadata_capacity < count) {
        realloc_metadata(count);
    }
    if (m_data_capacity < bytes) {
        realloc_data(bytes);
    }
}

bool VFS::realloc_data(size_t size)
{
    // A block of size 0 stays null, which the assert allows only when no data is stored. On
    // failure the old block and capacity are kept.
    tavrel_assert(size >= m_data_size);
    char* block = nullptr;
    if (size > 0) {
        block = static_cast<char*>(allocate_bytes(size));
        if (!block) {
            log(LOG_ERROR, "VFS: out of memory for a data block of %zu bytes", size);
            return false;
        }
    }
    if (m_data_size > 0) {
        memcpy(block, m_data, m_data_size);
    }
    free(m_data);
    m_data = block;
    m_data_capacity = size;
    return true;
}

bool VFS::realloc_metadata(size_t count)
{
    tavrel_assert(count >= m_file_count);
    FileMetadata* entries = nullptr;
    if (count > 0) {
        if (count > SIZE_MAX / sizeof(FileMetadata)) {
            log(LOG_ERROR, "VFS: out of memory for %zu directory entries", count);
            return false;
        }
        entries = static_cast<FileMetadata*>(malloc(count * sizeof(FileMetadata)));
        if (!entries) {
            log(LOG_ERROR, "VFS: out of memory for %zu directory entries", count);
            return false;
        }
    }
    if (m_file_count > 0) {
        memcpy(entries, m_metadata, m_file_count * sizeof(FileMetadata));
    }
    free(m_metadata);
    m_metadata = entries;
    m_metadata_capacity = count;
    return true;
}

// ---- Lookup ------------------------------------------------------------------------------

size_t VFS::lookup_file(const char* name) const
{
    // Linear search: the first entry with an equal name wins, and INVALID_FILE_IDX means that none
    // matched.
    for (size_t i = 0; i < m_file_count; ++i) {
        if (strcmp(m_metadata[i].m_filename, name) == 0) {
            return i;
        }
    }
    return INVALID_FILE_IDX;
}

bool VFS::have_file_nochain(const char* name) const
{
    return lookup_file(name) != INVALID_FILE_IDX;
}

const VFS* VFS::store_with(const char* name) const
{
    // Stores are searched from this one along m_next, so a file in an earlier store hides a file
    // of the same name further down the chain.
    for (const VFS* store = this; store; store = store->m_next) {
        if (store->have_file_nochain(name)) {
            return store;
        }
    }
    return nullptr;
}

bool VFS::have_file(const char* name) const
{
    return store_with(name) != nullptr;
}

VFS::FileView VFS::get_file_data(const char* name) const
{
    // The view points into that store's data block. It stops being usable once realloc_data
    // replaces the block, or once remove_file or fill_from_archive moves or overwrites its bytes.
    for (const VFS* store = this; store; store = store->m_next) {
        size_t idx = store->lookup_file(name);
        if (idx != INVALID_FILE_IDX) {
            return store->get_file_view(idx);
        }
    }
    return FileView();
}

VFS::FileView VFS::get_file_view(size_t idx) const
{
    tavrel_assert(idx < m_file_count);
    const FileMetadata& entry = m_metadata[idx];
    // m_data is null only while the data capacity is 0, so every file then has size 0 and needs
    // only a non-null pointer.
    const char* data = m_data ? entry.get_ptr(m_data) : k_empty_file;
    return FileView(entry.m_filename, data, entry.m_size);
}

// ---- Changing files ----------------------------------------------------------------------

void VFS::set_file_metadata(size_t idx, const char* name, size_t size, size_t offset)
{
    // idx may be a reserved slot past the last file; only an existing entry has a name to free.
    // m_file_count is not changed here, and a failed copy leaves the entry as it was.
    tavrel_assert(idx < m_metadata_capacity);
    char* copy = copy_name(name);
    if (!copy) {
        return;
    }
    FileMetadata& entry = m_metadata[idx];
    if (idx < m_file_count) {
        free(entry.m_filename);
    }
    entry.m_filename = copy;
    entry.m_size = size;
    entry.m_offset = offset;
}

bool VFS::in_data_block(const char* p) const
{
    // The pointers are compared as integers, since pointers into different blocks cannot be
    // ordered with <. With m_data at 1000 and a capacity of 100, 1099 is inside and 1100 is not.
    uintptr_t address = reinterpret_cast<uintptr_t>(p);
    uintptr_t start = reinterpret_cast<uintptr_t>(m_data);
    return m_data && address >= start && address - start < m_data_capacity;
}

bool VFS::append_file(const char* name, const char* data, size_t size)
{
    if (size > SIZE_MAX - m_data_size) {
        log(LOG_ERROR, "VFS: file '%s' of %zu bytes does not fit the store", name, size);
        return false;
    }
    char* copy = copy_name(name);
    if (!copy) {
        return false;
    }
    // make_room may grow the block and repoint `data` if it lay in the old block, so `data` is
    // used only after this call.
    if (!make_room(size, &data)) {
        free(copy);
        return false;
    }
    // Files lie back to back in append order: the new file starts where the data ends.
    m_metadata[m_file_count] = FileMetadata{copy, size, m_data_size};
    if (size > 0) {
        // memmove is used because the source may lie in this same block.
        memmove(m_data + m_data_size, data, size);
    }
    ++m_file_count;
    m_data_size += size;
    return true;
}

bool VFS::make_room(size_t size, const char** data)
{
    // With a capacity of 4, the table grows to grown_capacity(5) = 8 entries.
    if (m_metadata_capacity < m_file_count + 1) {
        size_t count = grown_capacity(m_metadata_capacity + 1);
        if (count == 0 || !realloc_metadata(count)) {
            return false;
        }
    }
    if (m_data_capacity >= m_data_size + size) {
        return true;
    }
    // With 100 bytes stored and 20 to add, the block grows to grown_capacity(120) = 181 bytes.
    size_t bytes = grown_capacity(m_data_size + size);
    if (bytes == 0) {
        log(LOG_ERROR, "VFS: %zu more bytes do not fit the store", size);
        return false;
    }
    // Growing the block frees the old one, so bytes taken from it are found again by offset.
    bool from_own_block = in_data_block(*data);
    size_t source_offset = from_own_block ? static_cast<size_t>(*data - m_data) : 0;
    if (!realloc_data(bytes)) {
        return false;
    }
    if (from_own_block) {
        *data = m_data + source_offset;
    }
    return true;
}

void VFS::remove_file(size_t idx)
{
    tavrel_assert(idx != INVALID_FILE_IDX);
    tavrel_assert(idx < m_file_count);
    // Take A at offset 0 (10 bytes), B at 10 (5 bytes) and C at 15 (7 bytes). Removing B moves C's
    // bytes and offset to 10 and leaves 17 bytes. Removing the last file moves nothing.
    FileMetadata& entry = m_metadata[idx];
    size_t size = entry.m_size;
    free(entry.m_filename);
    if (idx + 1 < m_file_count) {
        size_t end = entry.m_offset + size;
        if (size > 0) {
            memmove(m_data + entry.m_offset, m_data + end, m_data_size - end);
        }
        for (size_t i = idx + 1; i < m_file_count; ++i) {
            m_metadata[i].m_offset -= size;
        }
        // Shifting the entries keeps the remaining files in their order, which is also their order
        // in the data block.
        memmove(&m_metadata[idx], &m_metadata[idx + 1], (m_file_count - idx - 1) * sizeof(FileMetadata));
    }
    m_data_size -= size;
    --m_file_count;
}

bool VFS::set_file_data(const char* name, const char* data, size_t size, const char* pattern)
{
    // The loop always ends. The first store that holds the name replaces the file there. Otherwise
    // the first store whose base directory contains `pattern` receives it, or else the last store
    // does.
    for (VFS* store = this;; store = store->m_next) {
        size_t idx = store->lookup_file(name);
        if (idx != INVALID_FILE_IDX) {
            // Appending before removing keeps `name` and `data` usable when they come from
            // this very store, and keeps the old file when the append fails. The result is
            // the same directory order: the new file last, the rest in place.
            if (!store->append_file(name, data, size)) {
                return false;
            }
            store->remove_file(idx);
            return true;
        }
        // strstr matches any substring of the base directory. With a null pattern, or in stores
        // without a base directory, only the last store receives a new file.
        bool pattern_matches = store->m_base_dir && pattern && strstr(store->m_base_dir, pattern);
        if (pattern_matches || !store->m_next) {
            return store->append_file(name, data, size);
        }
    }
}

// ---- Disk files --------------------------------------------------------------------------

char* VFS::make_full_pathname(const char* name) const
{
    // A store with no base directory has no place on disk for its files. The caller frees the
    // returned path.
    if (!m_base_dir) {
        return nullptr;
    }
    char* path = snprintf_autoalloc("%s/%s", m_base_dir, name);
    if (!path) {
        log(LOG_ERROR, "VFS: out of memory for the path of '%s'", name);
    }
    return path;
}

char* VFS::disk_path(const char* name) const
{
    // Without a base directory the name itself is the path. It is copied so that the caller can
    // always free the result.
    return m_base_dir ? make_full_pathname(name) : copy_name(name);
}

bool VFS::have_external_file(const char* path) const
{
    char* full = disk_path(path);
    bool exists = full && file_exists(full);
    free(full);
    return exists;
}

bool VFS::add_external_file(const char* path)
{
    char* full = disk_path(path);
    if (!full) {
        return false;
    }
    Buffer content;
    bool read = content.read_from_file(full);
    free(full);
    if (!read) {
        log(LOG_ERROR, "VFS: Could not read external file '%s'", path);
        return false;
    }
    // With a base directory, the path given becomes the file's name in the store; otherwise
    // find_filename picks the name from the path.
    const char* name = m_base_dir ? path : find_filename(path);
    // A failed append has logged its reason; the file itself was read.
    append_file(name, reinterpret_cast<const char*>(content.data()), content.size());
    return true;
}

bool VFS::save_file(const char* name) const
{
    // The file is written to the disk location of the first store in the chain that holds it,
    // under that store's base directory.
    const VFS* store = store_with(name);
    if (!store) {
        log(LOG_ERROR, "No such file to save: %s", name);
        return false;
    }
    // The lookup starts at `store`, so it finds the same copy that store_with chose.
    FileView view = store->get_file_data(name);
    char* path = store->disk_path(name);
    if (!path) {
        return false;
    }
    bool saved = write_file_replacing(path, view.data, view.size);
    free(path);
    return saved;
}

// ---- Chain -------------------------------------------------------------------------------

void VFS::add_chain(VFS* store)
{
    // The chain takes ownership: the first store's destructor deletes every store after it.
    tavrel_assert(store != nullptr && store != this);
    VFS* last = this;
    while (last->m_next) {
        last = last->m_next;
    }
    last->m_next = store;
}

bool VFS::pop_chain()
{
    // Removes and deletes the last store. The first store is never removed, and false means the
    // chain held only this one.
    if (!m_next) {
        return false;
    }
    VFS* before_last = this;
    while (before_last->m_next->m_next) {
        before_last = before_last->m_next;
    }
    // The last store's m_next is null, so its destructor deletes nothing further.
    delete before_last->m_next;
    before_last->m_next = nullptr;
    return true;
}

// ---- Archive -----------------------------------------------------------------------------
// N, then per file its name length, name bytes and size, then D and the D data bytes; all
// integers unsigned 32-bit little-endian. Readers tolerate up to 7 trailing bytes.

namespace {

// The most bytes allowed after the data section; 8 or more are refused.
const uint64_t MAX_ARCHIVE_DRIFT = 7;

// Writes fields into a block of exactly `size` bytes.
struct archive_writer_t {
    uint8_t* base;
    size_t size;
    size_t pos;

    void put(const void* src, size_t tmp__size)
    {
        tavrel_assert(pos + tmp__size <= size);
        if (tmp__size > 0) {
            memcpy(base + pos, src, tmp__size);
        }
        pos += tmp__size;
    }

    // Keeps only the low 32 bits, least significant byte first. save_to_buffer checks that each
    // value fits before writing.
    void put_u32(uint64_t value)
    {
        uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        put(bytes, sizeof bytes);
    }
};

// Reads fields of an archive of `size` bytes, refusing any read past its end.
struct archive_reader_t {
    const uint8_t* base;
    uint64_t size;

    bool read_u32(uint64_t pos, uint64_t* value) const
    {
        const uint64_t wanted = 4;
        // A position past the end leaves 0 bytes instead of wrapping. With a size of 10, offset 8
        // has only 2 bytes left and fails.
        uint64_t left = pos <= size ? size - pos : 0;
        if (left < wanted) {
            log(LOG_ERROR, "VFS::load_from_buffer: truncated archive: need %zu bytes at offset %zu, %zu left",
                static_cast<size_t>(wanted), static_cast<size_t>(pos), static_cast<size_t>(left));
            return false;
        }
        const uint8_t* p = base + pos;
        *value = static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8 |
                 static_cast<uint64_t>(p[2]) << 16 | static_cast<uint64_t>(p[3]) << 24;
        return true;
    }
};

struct archive_layout_t {
    uint64_t file_count;
    uint64_t data_size;
};

// Pass 1 of the load: checks every length against the buffer without changing anything.
bool validate_archive(const archive_reader_t& in, archive_layout_t* layout)
{
    uint64_t count = 0;
    if (!in.read_u32(0, &count)) {
        return false;
    }
    log(LOG_TRACE, "VFS:load_from_buffer: got %d file(s)", static_cast<int>(count));

    // Each entry takes at least 8 bytes and must lie inside the buffer, so the loop ends
    // after at most size / 8 entries whatever `count` says.
    uint64_t q = 4;
    // q is the offset of the current entry and sum totals the file sizes so far. For one file
    // named "a" of 3 bytes, the archive is 4 + 4 + 1 + 4 + 4 + 3 = 20 bytes.
    uint64_t sum = 0;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t name_length = 0;
        if (!in.read_u32(q, &name_length)) {
            return false;
        }
        // The read at q succeeded, so q + 4 is at most size and the subtraction cannot wrap. The
        // name must leave at least one byte after it, and the read of the size field then checks
        // all four.
        if (name_length >= in.size - (q + 4)) {
            log(LOG_ERROR, "VFS::load_from_buffer: Filename %d length exceeds total size", static_cast<int>(i));
            return false;
        }
        uint64_t file_size = 0;
        if (!in.read_u32(q + 4 + name_length, &file_size)) {
            return false;
        }
        if (__builtin_add_overflow(sum, file_size, &sum)) {
            log(LOG_ERROR, "VFS::load_from_buffer: data size overflow");
            return false;
        }
        uint64_t entry_end = q + 8 + name_length;
        // The data counted so far must end before size. In the one-file example entry_end is 13,
        // and sum 3 is under 20 - 13 = 7.
        if (sum >= in.size - entry_end) {
            log(LOG_ERROR, "VFS::load_from_buffer: File %d exceeds total size", static_cast<int>(i));
            return false;
        }
        q = entry_end;
    }

    uint64_t declared = 0;
    if (!in.read_u32(q, &declared)) {
        return false;
    }
    if (declared != sum) {
        log(LOG_ERROR, "VFS::load_from_buffer: data size mismatch");
        return false;
    }
    // These are the bytes left after the D field; in the example, 20 - 17 = 3, exactly the data.
    uint64_t after_directory = in.size - (q + 4);
    if (sum > after_directory) {
        log(LOG_ERROR, "VFS::load_from_buffer: data/file size mismatch");
        return false;
    }
    // The same archive in a 24-byte buffer has a drift of 4 and loads; in 28 bytes the drift is 8
    // and it is refused.
    if (after_directory - sum > MAX_ARCHIVE_DRIFT) {
        log(LOG_ERROR, "VFS::load_from_buffer: size drift too large");
        return false;
    }
    layout->file_count = count;
    layout->data_size = sum;
    return true;
}

// Has no bounds check and is used only at offsets that validate_archive has already checked.
uint32_t read_u32_at(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

void VFS::save_to_buffer(Buffer& out) const
{
    // The size is 4 bytes for N, 4 for D and the data, plus 8 bytes and the name for each file.
    // The one-file example comes to 8 + 3 + 9 = 20.
    uint64_t size = 4 + 4 + static_cast<uint64_t>(m_data_size);
    bool fits = m_file_count <= UINT32_MAX && m_data_size <= UINT32_MAX;
    // The loop stops at the first name or size too large for a 32-bit field.
    for (size_t i = 0; i < m_file_count && fits; ++i) {
        size_t name_length = strlen(m_metadata[i].m_filename);
        fits = name_length <= UINT32_MAX && m_metadata[i].m_size <= UINT32_MAX;
        size += name_length + 8;
    }
    if (!fits) {
        log(LOG_ERROR, "VFS::save_to_buffer: the store exceeds the archive's 32-bit limits");
        return;
    }
    if (!out.set_data(nullptr, size)) {
        return; // the buffer has logged it; `out` keeps its old content
    }

    archive_writer_t writer = {out.data(), static_cast<size_t>(size), 0};
    writer.put_u32(m_file_count);
    for (size_t i = 0; i < m_file_count; ++i) {
        const FileMetadata& entry = m_metadata[i];
        size_t name_length = strlen(entry.m_filename);
        writer.put_u32(name_length);
        writer.put(entry.m_filename, name_length);
        writer.put_u32(entry.m_size);
    }
    writer.put_u32(m_data_size);
    writer.put(m_data, m_data_size);
    size_t pos = writer.pos;
    // The writer must end exactly at the computed size; any difference means the sizing pass and
    // the writing pass disagree on the layout.
    tavrel_assert_log(pos == size, "pos=%d, size=%d", static_cast<int>(pos), static_cast<int>(size));
}

bool VFS::load_from_buffer(const Buffer& in)
{
    archive_reader_t reader = {in.data(), in.size()};
    archive_layout_t layout = {0, 0};
    if (!validate_archive(reader, &layout)) {
        return false;
    }
    // Validation bounds both by the buffer's size, so they fit a size_t.
    return fill_from_archive(in.data(), static_cast<size_t>(layout.file_count),
                             static_cast<size_t>(layout.data_size));
}

bool VFS::fill_from_archive(const unsigned char* archive, size_t count, size_t data_size)
{
    // Everything new is obtained before anything old is released, so running out of memory
    // leaves the store as it was.
    size_t metadata_capacity = m_metadata_capacity < count ? count : m_metadata_capacity;
    // The new table keeps the larger of the old capacity and the file count.
    FileMetadata* metadata = nullptr;
    if (metadata_capacity > 0) {
        metadata = static_cast<FileMetadata*>(malloc(metadata_capacity * sizeof(FileMetadata)));
    }
    // A current block that is large enough is reused. Its contents are replaced only after every
    // allocation has succeeded.
    char* data = m_data;
    size_t data_capacity = m_data_capacity;
    if (m_data_capacity < data_size) {
        data = static_cast<char*>(allocate_bytes(data_size));
        data_capacity = data_size;
    }
    bool ok = (metadata || metadata_capacity == 0) && (data || data_size == 0);

    // pos walks the directory from just after N, and each offset is the running total of the sizes
    // before it, matching the data section's order.
    size_t pos = 4;
    size_t offset = 0;
    size_t named = 0;
    for (; ok && named < count; ++named) {
        size_t name_length = read_u32_at(archive + pos);
        size_t file_size = read_u32_at(archive + pos + 4 + name_length);
        // A name stops at its first zero byte.
        char* name = strndup(reinterpret_cast<const char*>(archive + pos + 4), name_length);
        if (!name) {
            ok = false;
            break;
        }
        metadata[named] = FileMetadata{name, file_size, offset};
        offset += file_size;
        pos += 8 + name_length;
    }
    // On failure, only the names made so far and a newly made block are freed, so the store is
    // left untouched.
    if (!ok) {
        for (size_t i = 0; i < named; ++i) {
            free(metadata[i].m_filename);
        }
        free(metadata);
        if (data != m_data) {
            free(data);
        }
        log(LOG_ERROR, "VFS::load_from_buffer: out of memory");
        return false;
    }

    // The old names and table are released only now, when nothing can fail any more.
    free_names();
    free(m_metadata);
    m_metadata = metadata;
    m_metadata_capacity = metadata_capacity;
    if (data != m_data) {
        free(m_data);
        m_data = data;
        m_data_capacity = data_capacity;
    }
    // After the loop, pos is at the D field, so the data starts 4 bytes further on.
    if (data_size > 0) {
        memcpy(m_data, archive + pos + 4, data_size);
    }
    m_file_count = count;
    m_data_size = data_size;
    return true;
}
