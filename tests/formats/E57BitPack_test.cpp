/*
 * Checks PackBits and UnpackBits in both directions. Fixed cases spell out the expected bytes,
 * then random values of 1 to 64 bits are compared with what BitStream builds from them and read
 * back from each of the eight start bits.
 */
#include "formats/E57BitPack.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "formats/E57TestFile.h"

using namespace e57test;

TEST(E57BitPacking, PacksLeastSignificantBitFirstLaterRecordsHigher) {
  // A byte fills from its low bit up: 1, 2, 3 at two bits give 1 + (2 << 2) + (3 << 4) = 57 =
  // 0x39.
  struct Case {
    std::vector<uint64_t> values;
    unsigned bits;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {{1, 2, 3}, 2, {0x39}},
      {{0x1FF, 0}, 9, {0xFF, 0x01, 0x00}},
      {{0, 0x1FF}, 9, {0x00, 0xFE, 0x03}},
      {{5}, 3, {0x05}},
      {{0x123456789ABCDEF0ull}, 64, {0xF0, 0xDE, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12}},
  };
  for (const Case& c : cases) {
    // The 0xAA filling makes any bits that PackBits leaves unset show up in the comparison.
    std::vector<unsigned char> out(c.bytes.size() + 8, 0xAA);
    const size_t n = PackBits(c.values.data(), c.values.size(), c.bits, out.data());
    out.resize(n);
    EXPECT_EQ(out, c.bytes) << c.bits << " bits";
    std::vector<uint64_t> back(c.values.size());
    out.resize(n + 8, 0);
    UnpackBits(out.data(), 0, c.bits, back.size(), 0, back.data());
    EXPECT_EQ(back, c.values) << c.bits << " bits";
  }
}

TEST(E57BitPacking, AgreesWithABitwiseStreamForEveryWidthAndStartBit) {
  std::mt19937_64 rng(1);
  for (unsigned bits = 1; bits <= 64; ++bits) {
    // Shifting a 64-bit value by 64 is undefined, so the full width needs its own mask.
    const uint64_t mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    std::vector<uint64_t> values(37);
    for (uint64_t& v : values) v = rng() & mask;
    values[0] = mask;  // all ones
    values[1] = 0;

    std::vector<unsigned char> packed(values.size() * 8 + 8);
    packed.resize(PackBits(values.data(), values.size(), bits, packed.data()));
    BitStream reference;
    for (uint64_t v : values) reference.Put(v, bits);
    ASSERT_EQ(std::string(packed.begin(), packed.end()), reference.Bytes) << bits << " bits";

    for (unsigned start = 0; start < 8; ++start) {
      BitStream s;
      s.Put(0x55, start);  // bits of something before
      for (uint64_t v : values) s.Put(v, bits);
      std::string bytes = s.Bytes + std::string(8, '\xFF');  // the spare bytes hold anything
      std::vector<uint64_t> got(values.size());
      // At 64 bits the all-ones value plus 1000 wraps to 999, and the expected sum below wraps the
      // same way.
      const uint64_t base = 1000;
      UnpackBits(reinterpret_cast<const unsigned char*>(bytes.data()), start, bits, got.size(),
                 base, got.data());
      for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(got[i], values[i] + base)
            << bits << " bits from bit " << start << ", value " << i;
    }
  }
}
