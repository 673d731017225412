// Arrays of millions of records (scan points, averaged points) cost more in page faults
// than in their use; huge pages cut the faults 512-fold.
#pragma once

#include <cstddef>
#include <new>

// Reserved memory is backed only when first written, and the kernel clears every new
// page on that first write: on the machines we run on that costs more than the use
// of the memory. This writes one byte per page of [data, data + bytes) on up to
// `threads` threads, so that the clearing of a large array runs on all cores instead
// of on the thread that fills it. Call it on reserved memory no other thread uses yet;
// the bytes written are zeros and the array must be written afterwards anyway.
void TouchPagesParallel(void* data, std::size_t bytes, int threads);

// Memory for arrays of millions of elements. A block of 2 MiB or more is mapped on its
// own, aligned on a huge page and advised as huge pages throughout (an array that
// merely lies across huge-page borders gets them only in its aligned middle, and the
// rest costs a fault per 4 KiB), and goes back to the system when freed. Smaller
// blocks come from the ordinary heap. Throws std::bad_alloc when there is no memory.
void* AllocateLargeBlock(std::size_t bytes, std::size_t alignment);
void FreeLargeBlock(void* data, std::size_t bytes, std::size_t alignment) noexcept;

template <class T>
struct THugePageAllocator {
  using value_type = T;
  THugePageAllocator() = default;
  template <class U>
  THugePageAllocator(const THugePageAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AllocateLargeBlock(n * sizeof(T), alignof(T)));
  }
  void deallocate(T* data, std::size_t n) noexcept {
    FreeLargeBlock(data, n * sizeof(T), alignof(T));
  }
  template <class U>
  bool operator==(const THugePageAllocator<U>&) const noexcept {
    return true;
  }
};
