// Arrays of millions of records (scan points, averaged points) cost more in page faults
// than in their use; huge pages cut the faults 512-fold.
#pragma once

#include <cstddef>

// A hint that the memory [data, data + bytes) be backed by huge pages; call it after
// reserving and before the first write. Without kernel support nothing changes.
void AdviseHugePages(void* data, std::size_t bytes);
