#include "common/HugePages.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The page toucher writes zeros to one byte per page of its range and nothing outside
// it, whatever the size and alignment, on any number of threads.
TEST(TouchPagesParallel, WritesOnlyInsideTheRange) {
  const std::size_t sizes[] = {0, 1, 4095, 4097, (9u << 20) + 3, (33u << 20) + 4099};
  for (std::size_t size : sizes) {
    for (int threads : {1, 2, 5}) {
      std::vector<unsigned char> buffer(size + 64, 0xAB);
      unsigned char* begin = buffer.data() + 17;
      TouchPagesParallel(begin, size, threads);
      for (std::size_t i = 0; i < 17; ++i) ASSERT_EQ(buffer[i], 0xAB) << size;
      for (std::size_t i = 17 + size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xAB) << size;
      if (size == 0) continue;
      EXPECT_EQ(begin[0], 0) << size << " " << threads;
      // Every page that the range reaches holds a written byte.
      const auto first = reinterpret_cast<std::uintptr_t>(begin) / 4096;
      const auto last = (reinterpret_cast<std::uintptr_t>(begin) + size - 1) / 4096;
      std::size_t zeroPages = 0;
      for (std::size_t i = 0; i < size; ++i) {
        if (begin[i] == 0) {
          ++zeroPages;
          continue;
        }
        ASSERT_EQ(begin[i], 0xAB);
      }
      EXPECT_EQ(zeroPages, last - first + 1) << size << " " << threads;
    }
  }
}

// Arrays of any size, growing and shrinking, keep their elements and their alignment;
// large blocks start on a huge-page border.
TEST(HugePageAllocator, HoldsArraysOfEverySize) {
  struct alignas(64) Wide {
    int32_t Value = 0;
  };
  std::vector<Wide, THugePageAllocator<Wide>> wide;
  std::vector<int32_t, THugePageAllocator<int32_t>> narrow;
  for (int32_t i = 0; i < 3000000; ++i) {
    narrow.push_back(i);
    if (i % 8 == 0) wide.push_back(Wide{i});
  }
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(narrow.data()) % (2u << 20), 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide.data()) % 64, 0u);
  for (int32_t i = 0; i < 3000000; i += 999) ASSERT_EQ(narrow[static_cast<size_t>(i)], i);
  for (size_t k = 0; k < wide.size(); k += 777)
    ASSERT_EQ(wide[k].Value, static_cast<int32_t>(k * 8));
  narrow.resize(10);
  narrow.shrink_to_fit();
  EXPECT_EQ(narrow.back(), 9);
  std::vector<Wide, THugePageAllocator<Wide>> small(3);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(small.data()) % 64, 0u);
  EXPECT_THROW(narrow.reserve(narrow.max_size()), std::exception);
}
