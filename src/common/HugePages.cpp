/*
 * Maps large blocks straight from the kernel on 2 MiB borders, and can write to their pages from
 * several threads before use. Allocating and freeing share no record of a block. Both choose
 * between heap and mapping from size and alignment alone, so a block must be freed with the values
 * it was allocated with.
 */
#include "common/HugePages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <thread>
#include <vector>

#include "common/Parallel.h"

namespace {

constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
constexpr std::uintptr_t kPage = 4096;

void TouchRange(volatile unsigned char* begin, volatile unsigned char* end) {
  // The first byte of the range, then the first byte of every page after it.
  if (begin >= end) return;
  *begin = 0;
  // The next page border strictly above begin: 4096 and 4097 both give 8192, so the page just
  // written is skipped.
  auto next = (reinterpret_cast<std::uintptr_t>(begin) | (kPage - 1)) + 1;
  for (auto p = next; p < reinterpret_cast<std::uintptr_t>(end); p += kPage)
    *reinterpret_cast<volatile unsigned char*>(p) = 0;
}

std::size_t RoundUpToHuge(std::size_t bytes) { return (bytes + kHuge - 1) & ~(kHuge - 1); }

}  // namespace

void TouchPagesParallel(void* data, std::size_t bytes, int threads) {
  auto* const begin = static_cast<volatile unsigned char*>(data);
  auto* const end = begin + bytes;
  // Parts end on huge-page borders so that no huge page is shared by two threads;
  // small arrays are not worth a thread.
  const std::size_t parts = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)),
                                                  bytes / (4 * kHuge) + 1);
  // With 8 threads, 20 MiB gives 20 / 8 + 1 = 3 parts; below 8 MiB there is one.
  if (parts <= 1) {
    TouchRange(begin, end);
    return;
  }
  const auto base = reinterpret_cast<std::uintptr_t>(data);
  std::vector<volatile unsigned char*> cuts{begin};
  for (std::size_t i = 1; i < parts; ++i) {
    auto cut = (base + bytes / parts * i) & ~(kHuge - 1);
    cut = std::max(cut, reinterpret_cast<std::uintptr_t>(cuts.back()));
    cuts.push_back(reinterpret_cast<volatile unsigned char*>(cut));
  }
  // The last part also takes the remainder of bytes / parts.
  cuts.push_back(end);
  ParallelFor(parts, threads, [&](size_t i, int) { TouchRange(cuts[i], cuts[i + 1]); });
}

void* AllocateLargeBlock(std::size_t bytes, std::size_t alignment) {
  if (bytes < kHuge || alignment > kHuge)
    return ::operator new(bytes == 0 ? 1 : bytes, std::align_val_t(alignment));
  // Keeps the rounding and the extra huge page below from wrapping around.
  if (bytes > static_cast<std::size_t>(-1) - 2 * kHuge) throw std::bad_alloc();
  // Map a huge page more than needed, then give back the unaligned head and the tail.
  const std::size_t size = RoundUpToHuge(bytes);
  void* raw =
      mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto begin = reinterpret_cast<std::uintptr_t>(raw);
  // For 5 MiB mapped at 3 MiB, size is 6 and the mapping ends at 11: the block is 4 to 10, with 1
  // MiB returned at either side.
  const auto aligned = (begin + kHuge - 1) & ~(kHuge - 1);
  if (aligned > begin) munmap(raw, aligned - begin);
  const std::uintptr_t end = begin + size + kHuge;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
#if defined(MADV_HUGEPAGE)
  // Only a hint: if it fails, the block still works with ordinary pages.
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

void FreeLargeBlock(void* data, std::size_t bytes, std::size_t alignment) noexcept {
  if (data == nullptr) return;
  if (bytes < kHuge || alignment > kHuge) {
    ::operator delete(data, std::align_val_t(alignment));
    return;
  }
  // The spare huge page is already unmapped, so the rounded size is the whole mapping.
  munmap(data, RoundUpToHuge(bytes));
}
