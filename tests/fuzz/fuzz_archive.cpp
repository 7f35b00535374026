// Loads arbitrary bytes as an archive. Whatever loads must lie inside the store's data block,
// match the bytes it came from, and save back to the input without its trailing bytes.
#include "platform/Buffer.h"
#include "platform/VFS.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool condition)
{
    if (!condition) {
        abort();
    }
}

uint32_t u32_at(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Walks an archive that the store accepted, comparing each entry with the store's file.
// Returns the archive's length without trailing bytes; `*name_has_zero` tells whether a
// name was cut at a zero byte.
size_t compare_entries(const VFS& store, const uint8_t* data, size_t size, bool* name_has_zero)
{
    check(size >= 8);
    size_t count = u32_at(data);
    check(store.file_count() == count);
    size_t pos = 4;
    for (size_t i = 0; i < count; ++i) {
        check(pos + 4 <= size);
        size_t name_length = u32_at(data + pos);
        check(pos + 8 + name_length <= size);
        const char* name = reinterpret_cast<const char*>(data + pos + 4);
        size_t stored_length = strnlen(name, name_length);
        *name_has_zero = *name_has_zero || stored_length != name_length;
        check(strlen(store.file_name(i)) == stored_length);
        check(memcmp(store.file_name(i), name, stored_length) == 0);
        check(store.get_file_view(i).size == u32_at(data + pos + 4 + name_length));
        pos += 8 + name_length;
    }
    check(pos + 4 <= size);
    size_t data_size = u32_at(data + pos);
    check(store.data_size() == data_size);
    size_t data_start = pos + 4;
    check(data_start + data_size <= size && size - (data_start + data_size) <= 7);

    // Views lie back to back inside the data block and hold the archive's bytes.
    const char* block = count > 0 ? store.get_file_view(0).data : nullptr;
    size_t offset = 0;
    for (size_t i = 0; i < count; ++i) {
        VFS::FileView view = store.get_file_view(i);
        check(view.is_valid());
        check(view.data == block + offset);
        check(offset + view.size <= data_size);
        check(view.size == 0 || memcmp(view.data, data + data_start + offset, view.size) == 0);
        offset += view.size;
    }
    check(offset == data_size);
    check(store.data_capacity() >= data_size);
    return data_start + data_size;
}

bool same_files(const VFS& a, const VFS& b)
{
    if (a.file_count() != b.file_count()) {
        return false;
    }
    for (size_t i = 0; i < a.file_count(); ++i) {
        VFS::FileView x = a.get_file_view(i);
        VFS::FileView y = b.get_file_view(i);
        if (strcmp(x.name, y.name) != 0 || x.size != y.size || (x.size > 0 && memcmp(x.data, y.data, x.size) != 0)) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Buffer in;
    if (!in.set_data(data, size)) {
        return 0;
    }
    VFS store(nullptr);
    if (!store.load_from_buffer(in)) {
        check(store.file_count() == 0 && store.data_size() == 0);
        return 0;
    }
    check(in.size() == size && (size == 0 || memcmp(in.data(), data, size) == 0));

    bool name_has_zero = false;
    size_t archive_length = compare_entries(store, data, size, &name_has_zero);

    Buffer saved;
    store.save_to_buffer(saved);
    if (!name_has_zero) {
        check(saved.size() == archive_length && memcmp(saved.data(), data, archive_length) == 0);
    }
    // A cut name saves shorter, but what was saved must load back to the same files.
    VFS reloaded(nullptr);
    check(reloaded.load_from_buffer(saved));
    check(same_files(store, reloaded));
    return 0;
}
