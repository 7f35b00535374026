// Allocation of the large byte blocks that archives and their contents live in.
#include "platform/Memory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace {

const size_t HUGE_PAGE_SIZE = 2u << 20;
const size_t HUGE_BLOCK_MIN_SIZE = 4u << 20;

// Archives and their unpacked contents fill tens of MiB at once. In 4 KiB pages each page
// costs a fault on first touch, which on some virtual machines takes longer than inflating
// the data; such blocks are therefore aligned to huge pages and offered to the kernel for
// them. They are still released with free.
void* allocate_large(size_t size)
{
    void* block = nullptr;
    if (posix_memalign(&block, HUGE_PAGE_SIZE, size) != 0) {
        return nullptr;
    }
    // Only a hint: without transparent huge pages the block simply keeps small ones.
    madvise(block, size / HUGE_PAGE_SIZE * HUGE_PAGE_SIZE, MADV_HUGEPAGE);
    return block;
}

} // namespace

void* allocate_bytes(size_t size)
{
    return size >= HUGE_BLOCK_MIN_SIZE ? allocate_large(size) : malloc(size);
}
