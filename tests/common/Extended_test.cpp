#include "common/Extended.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Bits10 = std::array<unsigned char, 10>;

Bits10 BitsOf(Extended v) {
  Bits10 b;
  std::memcpy(b.data(), &v, 10);
  return b;
}

Extended FromBits(uint64_t significand, uint16_t signExponent) {
  unsigned char b[16] = {};
  std::memcpy(b, &significand, 8);
  std::memcpy(b + 8, &signExponent, 2);
  Extended v;
  std::memcpy(&v, b, sizeof v);
  return v;
}

std::string Hex(const Bits10& b) {
  std::string s;
  char part[4];
  for (int i = 9; i >= 0; --i) {
    std::snprintf(part, sizeof part, "%02x", b[static_cast<size_t>(i)]);
    s += part;
  }
  return s;
}

// The 80-bit patterns a stored value may take, the awkward ones included: both zeros,
// denormals, the largest finite values, infinities, quiet and signalling NaNs with
// payloads, and values with all 64 significand bits in use.
std::vector<Extended> Patterns() {
  return {
      0.0L,
      -0.0L,
      1.0L,
      -1.0L / 3,
      std::numeric_limits<Extended>::denorm_min(),
      -FromBits(0x7fffffffffffffffull, 0x0000),  // largest denormal, negative
      std::numeric_limits<Extended>::min(),
      std::numeric_limits<Extended>::max(),
      -std::numeric_limits<Extended>::max(),
      std::numeric_limits<Extended>::infinity(),
      -std::numeric_limits<Extended>::infinity(),
      FromBits(0xc000000000012345ull, 0x7fff),  // quiet NaN with a payload
      FromBits(0x8000000000054321ull, 0xffff),  // signalling NaN, negative, with a payload
      FromBits(0xffffffffffffffffull, 0x3fff),  // 2 - 2^-63: every significand bit set
      399.99999999999999999L,
  };
}

TEST(Ext10, HoldsEveryPatternBitForBit) {
  static_assert(sizeof(TExt10) == 10 && alignof(TExt10) == 1);
  for (Extended v : Patterns()) {
    const TExt10 constructed(v);
    TExt10 assigned;
    assigned = v;
    const TExt10 copied = constructed;
    for (const TExt10* x : std::array<const TExt10*, 3>{&constructed, &assigned, &copied}) {
      const Extended back = *x;
      EXPECT_EQ(Hex(BitsOf(back)), Hex(BitsOf(v)));
    }
    // The stored bytes are the value's own ten bytes: nothing is converted on the way in.
    EXPECT_EQ(std::memcmp(&constructed, BitsOf(v).data(), 10), 0) << Hex(BitsOf(v));
  }
}

// The conversion to double from the bits rounds as the x87 store does: on the awkward
// patterns, at the ties and one unit beside them (each both ways of the last kept bit),
// at the edges of a double's range, and on random values of every exponent.
TEST(Ext10, ToDoubleRoundsAsTheX87StoreDoes) {
  std::vector<Extended> values = Patterns();
  for (uint64_t kept : {0x8000000000000000ull, 0x8000000000000800ull, 0xfffffffffffff800ull})
    for (uint64_t rest : {0x3ffull, 0x400ull, 0x401ull, 0x7ffull})
      for (uint16_t exponent : {0x3fff, 0xbfff, 0x3c01, 0x43fe, 0x3c00, 0x43ff, 0x4000 + 8})
        values.push_back(FromBits(kept | rest, exponent));
  std::mt19937_64 random(12345);
  for (int i = 0; i < 200000; ++i)
    values.push_back(FromBits(random() | 0x8000000000000000ull,
                              static_cast<uint16_t>(0x3c00 + random() % 0x801) |
                                  static_cast<uint16_t>(random() & 0x8000)));
  for (Extended v : values) {
    const TExt10 x(v);
    const double expected = static_cast<double>(x.Value());
    const double got = x.ToDouble();
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(got)) << Hex(BitsOf(v));
      continue;
    }
    EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(expected)) << Hex(BitsOf(v));
  }
}

TEST(Ext10, StartsAsPositiveZero) {
  const TExt10 x;
  EXPECT_EQ(Hex(BitsOf(x)), Hex(BitsOf(0.0L)));
}

// Packed values sit at any byte offset; neighbours must not be touched by a store.
TEST(Ext10, UnalignedNeighboursKeepTheirValues) {
  struct Packed {
    unsigned char Lead;
    TExt10 A;
    TExt10 B;
    unsigned char Tail;
  };
  static_assert(sizeof(Packed) == 22);
  std::mt19937_64 gen(5);
  Packed p{0x5a, {}, {}, 0xa5};
  for (int i = 0; i < 1000; ++i) {
    const Extended a = FromBits(gen() | 0x8000000000000000ull, static_cast<uint16_t>(gen()));
    const Extended b = FromBits(gen() | 0x8000000000000000ull, static_cast<uint16_t>(gen()));
    p.A = a;
    p.B = b;
    ASSERT_EQ(Hex(BitsOf(p.A)), Hex(BitsOf(a)));
    ASSERT_EQ(Hex(BitsOf(p.B)), Hex(BitsOf(b)));
    ASSERT_EQ(p.Lead, 0x5a);
    ASSERT_EQ(p.Tail, 0xa5);
  }
}

// Arithmetic through the conversion is Extended arithmetic: no step through double.
TEST(Ext10, ComputesInExtended) {
  const TExt10 third = 1.0L / 3;
  const TExt10 big = 1e4000L;
  EXPECT_EQ(third * 3, 1.0L / 3 * 3);
  EXPECT_NE(static_cast<Extended>(third), static_cast<Extended>(static_cast<double>(third)));
  EXPECT_TRUE(std::isinf(static_cast<double>(big)));
  EXPECT_EQ(std::sqrt(big), std::sqrt(1e4000L));
  EXPECT_EQ(std::fabs(TExt10(-2.5L)), 2.5L);
}

#if defined(__x86_64__) || defined(__i386__)
// A thread may run with the x87 precision control at double; loading and storing the
// packed bytes must not round even then.
TEST(Ext10, X87PrecisionControlDoesNotRoundStoredValues) {
  const std::vector<Extended> want = Patterns();
  unsigned short saved;
  __asm__ volatile("fnstcw %0" : "=m"(saved));
  const unsigned short doublePrecision = static_cast<unsigned short>((saved & ~0x0300) | 0x0200);
  __asm__ volatile("fldcw %0" : : "m"(doublePrecision));
  std::vector<Bits10> got;
  for (Extended v : want) {
    TExt10 x;
    x = v;
    const Extended back = x;
    got.push_back(BitsOf(back));
  }
  __asm__ volatile("fldcw %0" : : "m"(saved));
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(Hex(got[i]), Hex(BitsOf(want[i]))) << i;
}
#endif

}  // namespace
