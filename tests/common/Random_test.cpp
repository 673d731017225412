#include "common/Random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// The state sequence from 0, worked out by hand:
//   s1 = 0 * 134775813 + 1                      = 1
//   s2 = 1 * 134775813 + 1                      = 134775814
//   s3 = 134775814 * 134775813 + 1 mod 2^32     = 3698175007
//   s4 = 3698175007 * 134775813 + 1 mod 2^32    = 870078620
TEST(RandomTest, StateSequenceFromZero) {
  TRandom rnd;
  EXPECT_EQ(rnd.State, 0u);
  const uint32_t expected[] = {1u, 134775814u, 3698175007u, 870078620u};
  for (uint32_t s : expected) {
    rnd.Random(10);
    EXPECT_EQ(rnd.State, s);
  }
}

// Random(r) is the upper half of state * r:
//   (1 * 1000) >> 32 = 0; (134775814 * 1000) >> 32 = 31;
//   (3698175007 * 1000) >> 32 = 861; (870078620 * 1000) >> 32 = 202.
TEST(RandomTest, FirstDrawsFromProgramStart) {
  TRandom rnd;
  std::vector<int32_t> got;
  for (int i = 0; i < 4; ++i) got.push_back(rnd.Random(1000));
  EXPECT_EQ(got, (std::vector<int32_t>{0, 31, 861, 202}));
}

TEST(RandomTest, LargeRangeUsesUnsignedProduct) {
  // State 3698175007 times 2^31 - 1, upper half: 1849087502 (state > 2^31, so a
  // signed product would give a negative value).
  TRandom rnd(134775814u);
  EXPECT_EQ(rnd.Random(INT32_MAX), 1849087502);
}

TEST(RandomTest, StaysInRangeAndNonPositiveRangeGivesZero) {
  TRandom rnd;
  for (int i = 0; i < 10000; ++i) {
    int32_t v = rnd.Random(7);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 7);
  }
  uint32_t before = rnd.State;
  EXPECT_EQ(rnd.Random(0), 0);
  EXPECT_NE(rnd.State, before);
  EXPECT_EQ(rnd.Random(-5), 0);
  EXPECT_EQ(rnd.Random(1), 0);
}
