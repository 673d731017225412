// Arrays of millions of records (scan points, averaged points) cost more in page faults
// than in their use; huge pages cut the faults 512-fold.
#pragma once

#include <cstddef>

// A hint that the memory [data, data + bytes) be backed by huge pages; call it after
// reserving and before the first write. Without kernel support nothing changes.
void AdviseHugePages(void* data, std::size_t bytes);

// Reserved memory is backed only when first written, and the kernel clears every new
// page on that first write: on the machines we run on that costs more than the use
// of the memory. This writes one byte per page of [data, data + bytes) on up to
// `threads` threads, so that the clearing of a large array runs on all cores instead
// of on the thread that fills it. Call it on reserved memory no other thread uses yet;
// the bytes written are zeros and the array must be written afterwards anyway.
void TouchPagesParallel(void* data, std::size_t bytes, int threads);
