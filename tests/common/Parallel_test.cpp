#include "common/Parallel.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/FpuState.h"

namespace {

// The floating-point settings each of `threads` started workers computes with.
std::vector<TFpuState> WorkersSettings(int threads) {
  std::vector<TFpuState> seen(static_cast<size_t>(threads));
  TWorkers workers;
  const int started = workers.Start(
      threads, [&](int worker) { seen[static_cast<size_t>(worker)] = TFpuState::OfThisThread(); });
  workers.Join();
  seen.resize(static_cast<size_t>(started));
  return seen;
}

}  // namespace

TEST(Parallel, WorkersComputeWithTheCallersFloatingPointSettings) {
#if defined(__x86_64__) || defined(__i386__)
  const TFpuState before = TFpuState::OfThisThread();
  // 64-bit precision, to nearest (the program's own), then 53-bit precision rounding
  // toward zero: a worker that kept a fresh thread's settings differs from one of them.
  const unsigned short extended =
      static_cast<unsigned short>((before.X87Control() & ~0x0F00) | 0x0300);
  const unsigned short other = static_cast<unsigned short>((extended & ~0x0F00) | 0x0200 | 0x0C00);
  for (const unsigned short control : {extended, other}) {
    SCOPED_TRACE(testing::Message() << std::hex << control);
    __asm__ volatile("fldcw %0" : : "m"(control));
    const std::vector<TFpuState> seen = WorkersSettings(3);
    before.Apply();
    ASSERT_EQ(seen.size(), 3u);
    for (const TFpuState& s : seen) EXPECT_EQ(s.X87Control(), control);
  }
#else
  GTEST_SKIP() << "no x87 unit";
#endif
}
