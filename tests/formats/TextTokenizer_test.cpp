#include "formats/TextTokenizer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "support/ModelReader.h"

namespace {

// strtold in the "C" locale rounds correctly: the reference for every decided case.
Extended Reference(uint64_t m, int fraction, bool negative) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%llue-%d", negative ? "-" : "",
                static_cast<unsigned long long>(m), fraction);
  return std::strtold(text, nullptr);
}

}  // namespace

// The integer conversion of the tokenizer's fast path decides all but a few quotients
// (exact ones and those very near a rounding boundary) and then gives strtold's bits.
TEST(DecimalToExtendedBits, SameBitsAsStrtoldWhereItDecides) {
  std::mt19937_64 random(16122026);
  uint64_t pow10[20] = {1};
  for (int i = 1; i < 20; ++i) pow10[i] = pow10[i - 1] * 10;
  long decided = 0, declined = 0, mismatches = 0;
  auto check = [&](uint64_t m, int fraction, bool negative) {
    Extended fast = -777;
    if (!scanfile::DecimalToExtendedBits(m, fraction, negative, fast)) {
      ++declined;
      EXPECT_EQ(fast, -777) << "a declined conversion must leave its output alone";
      return;
    }
    ++decided;
    if (!SameBits(fast, Reference(m, fraction, negative))) {
      ++mismatches;
      ADD_FAILURE() << m << "e-" << fraction << (negative ? " negative" : "");
    }
  };
  for (int i = 0; i < 1000000; ++i) {
    const int digits = 1 + static_cast<int>(random() % 19);
    const uint64_t m = random() % pow10[digits];
    check(m, static_cast<int>(random() % 20), (random() & 1) != 0);
  }
  const long randomDecided = decided, randomDeclined = declined;
  // Edges: zero of both signs, the largest mantissa, every fraction length, exact
  // quotients (multiples of 5^f), powers of two and of ten, and a neighbourhood of each.
  for (int f = 0; f <= 19; ++f) {
    uint64_t five = 1;
    for (int i = 0; i < f && five <= UINT64_MAX / 5; ++i) five *= 5;
    for (uint64_t base : {uint64_t{0}, uint64_t{1}, pow10[19] - 1, pow10[f == 0 ? 0 : f - 1],
                          uint64_t{1} << 62, (uint64_t{1} << 63) - 1, five, 3 * five}) {
      for (uint64_t d = 0; d < 3; ++d) {
        if (base + d >= pow10[19]) continue;
        check(base + d, f, false);
        check(base + d, f, true);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  // Short mantissas are often exact quotients; still, nearly all must be decided here,
  // or reading would be a third slower.
  EXPECT_LT(randomDeclined * 20, randomDecided) << randomDeclined << " of 1000000 declined";
}
