// Allocation of the large byte blocks that archives and their contents live in.
#pragma once

#include <cstddef>

// `size` bytes (size > 0), released with free; null when memory cannot be obtained. Blocks of
// several MiB are aligned to huge pages and offered to the kernel for them.
void* allocate_bytes(size_t size);
