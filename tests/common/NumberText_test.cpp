#include "common/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// Sanitizer and unoptimised builds run the random comparisons with fewer values
// (still thousands of each kind); optimised builds compare a few million texts.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__)
constexpr int kScale = 1;
#else
constexpr int kScale = 16;
#endif

struct TextCase {
  Extended value;
  int p, d;
  char sep;
  const char* text;
};

// Worked examples of the export columns, the protocol lines and the edges of both
// rounding steps.
const TextCase kFixedCases[] = {
    // export columns F(10, 5), F(5, 5), F(4, 0)
    {1234567.891234L, 10, 5, '.', "1234567.89100"},
    {-12.3456789L, 10, 5, '.', "-12.34568"},
    {12.3456789L, 5, 5, '.', "12.34600"},
    {-0.000004L, 10, 5, '.', "0.00000"},
    {0.000004L, 10, 5, '.', "0.00000"},
    {1.5L, 10, 5, '.', "1.50000"},
    {-2.25L, 10, 5, '.', "-2.25000"},
    {10, 10, 5, '.', "10.00000"},
    {1.5L, 10, 5, ',', "1,50000"},
    {-2.25L, 10, 5, ',', "-2,25000"},
    {12, 4, 0, '.', "12"},
    {1, 4, 0, '.', "1"},
    {9999, 4, 0, '.', "9999"},
    {12345.678L, 5, 5, '.', "12346.00000"},
    // protocol lines F(6, 4), F(7, 5), F(7, 2), F(5, 3)
    {123.456789L, 6, 4, '.', "123.4570"},
    {0.00123L, 6, 4, '.', "0.0012"},
    {0.0012345L, 7, 5, '.', "0.00123"},
    {3, 7, 2, '.', "3.00"},
    {7.5L, 5, 3, '.', "7.500"},
    {7.5L, 5, 3, ',', "7,500"},
    {33.333333333333333L, 5, 3, '.', "33.333"},
    {100, 5, 3, '.', "100.000"},
    // zeros never carry a sign
    {0, 10, 5, '.', "0.00000"},
    {-0.0L, 10, 5, '.', "0.00000"},
    {0, 4, 0, '.', "0"},
    {-0.4L, 4, 0, '.', "0"},
    {-1e-30L, 7, 2, '.', "0.00"},
    {std::numeric_limits<Extended>::denorm_min(), 10, 5, '.', "0.00000"},
    // exact binary halves round away from zero
    {0.125L, 10, 2, '.', "0.13"},
    {-0.125L, 10, 2, '.', "-0.13"},
    {2.5L, 4, 0, '.', "3"},
    {-2.5L, 4, 0, '.', "-3"},
    {0.5L, 4, 0, '.', "1"},
    {-0.5L, 4, 0, '.', "-1"},
    {1.0009765625L, 4, 5, '.', "1.00100"},  // 1 + 2^-10: p cuts at 1.000|9765625
    // carries across the decimal point
    {9.99999995L, 10, 5, '.', "10.00000"},
    {-9.999995L, 10, 5, '.', "-10.00000"},
    {999.99996L, 6, 4, '.', "1000.0000"},
    // the first step rounds to 18 digits before the second looks at the digits:
    // 0.12345499999999999999 is 0.123455000000000000 after the first step
    {0.12345499999999999999L, 10, 5, '.', "0.12346"},
    {0.1234549999999999L, 10, 5, '.', "0.12345"},
    {0.000005L, 10, 5, '.', "0.00001"},
    {-0.000005L, 10, 5, '.', "-0.00001"},
    // more digits before the point than p: scientific notation
    {12345678901.0L, 10, 5, '.', "1.23456789E10"},
    {12345678901.0L, 10, 5, ',', "1,23456789E10"},
    {-1e12L, 10, 5, '.', "-1E12"},
    {9999999999.99999L, 10, 5, '.', "1E10"},
    {9999999999.4L, 10, 5, '.', "9999999999.00000"},
    {9999.5L, 4, 0, '.', "1E4"},
    {10000, 4, 0, '.', "1E4"},
    {12345, 4, 0, '.', "1.235E4"},
    {99999.5L, 5, 5, '.', "1E5"},
    {1e300L, 10, 5, '.', "1E300"},
    {-1.5e4000L, 7, 2, '.', "-1.5E4000"},
    {std::numeric_limits<Extended>::max(), 10, 5, '.', "1.189731495E4932"},
    // values no scan produces still get a defined text
    {std::numeric_limits<Extended>::quiet_NaN(), 10, 5, '.', "NAN"},
    {std::numeric_limits<Extended>::infinity(), 10, 5, '.', "INF"},
    {-std::numeric_limits<Extended>::infinity(), 10, 5, '.', "-INF"},
};

const TextCase kPatternCases[] = {
    // "##0.00000" and "####0.00" of the deviation lines
    {0.001L, 0, 5, '.', "0.00100"},    {0.0025L, 0, 5, '.', "0.00250"},
    {0.0031L, 0, 5, '.', "0.00310"},   {2.5L, 0, 2, '.', "2.50"},
    {2.5L, 0, 2, ',', "2,50"},         {-0.000004L, 0, 5, '.', "0.00000"},
    {0.000005L, 0, 5, '.', "0.00001"}, {123456.789L, 0, 2, '.', "123456.79"},
    {0.125L, 0, 2, '.', "0.13"},       {12345678901234.5L, 0, 5, '.', "12345678901234.50000"},
    {1e20L, 0, 5, '.', "1E20"},
};

TEST(NumberText, FixedTextExamples) {
  for (const TextCase& c : kFixedCases) {
    const std::string where = "F(" + std::to_string(c.p) + "," + std::to_string(c.d) + ") of " +
                              FixedTextReference(c.value, 18, 20, '.');
    EXPECT_EQ(FixedTextReference(c.value, c.p, c.d, c.sep), c.text) << where;
    EXPECT_EQ(FixedText(c.value, c.p, c.d, c.sep), c.text) << where;
    std::string appended = "x;";
    AppendFixedText(appended, c.value, c.p, c.d, c.sep);
    EXPECT_EQ(appended, std::string("x;") + c.text) << where;
  }
}

TEST(NumberText, PatternTextExamples) {
  for (const TextCase& c : kPatternCases) {
    const std::string where =
        std::to_string(c.d) + " decimals of " + FixedTextReference(c.value, 18, 20, '.');
    EXPECT_EQ(PatternText(c.value, c.d, c.sep), c.text) << where;
    std::string appended = "x;";
    AppendPatternText(appended, c.value, c.d, c.sep);
    EXPECT_EQ(appended, std::string("x;") + c.text) << where;
  }
}

// ---- the fast path against the reference ---------------------------------------

struct Format {
  int p, d;
  bool pattern;  // PatternText(value, d) instead of F(p, d)
};

// Every format the program writes.
const Format kFormats[] = {{10, 5, false}, {5, 5, false}, {4, 0, false},
                           {6, 4, false},  {7, 5, false}, {7, 2, false},
                           {5, 3, false},  {18, 5, true}, {18, 2, true}};

Extended FromBits(uint64_t significand, unsigned signExp) {
  unsigned char bytes[sizeof(Extended)] = {};
  std::memcpy(bytes, &significand, 8);
  bytes[8] = static_cast<unsigned char>(signExp & 0xff);
  bytes[9] = static_cast<unsigned char>(signExp >> 8);
  Extended value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

class FastAgainstReference : public ::testing::Test {
 protected:
  std::mt19937_64 rng{20240611};
  int compared = 0;
  int mismatches = 0;

  uint64_t Bits() { return rng(); }
  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

  // Compares every format and both separators for one value; stops reporting
  // after a few mismatches so one fault does not flood the log.
  void Check(Extended value) {
    for (const Format& f : kFormats) {
      const char sep = (compared & 1) ? ',' : '.';
      ++compared;
      const std::string expected = FixedTextReference(value, f.p, f.d, sep);
      std::string fast = "|";
      if (f.pattern)
        AppendPatternText(fast, value, f.d, sep);
      else
        AppendFixedText(fast, value, f.p, f.d, sep);
      if (fast != "|" + expected && ++mismatches <= 10) {
        ADD_FAILURE() << (f.pattern ? "PatternText(" : "F(" + std::to_string(f.p) + ",") << f.d
                      << ") of " << FixedTextReference(value, 18, 30, '.') << " (" << std::hexfloat
                      << value << "): fast " << fast.substr(1) << ", reference " << expected;
      }
    }
  }
  void CheckWithNeighbours(Extended value, int steps) {
    Check(value);
    Extended up = value, down = value;
    for (int i = 0; i < steps; ++i) {
      up = std::nextafter(up, std::numeric_limits<Extended>::infinity());
      down = std::nextafter(down, -std::numeric_limits<Extended>::infinity());
      Check(up);
      Check(down);
    }
  }
  // A random decimal text: `intDigits` digits (none: "0"), a point, `decimals`
  // digits; the last digit is `last` when given.
  std::string DecimalText(int intDigits, int decimals, char last = 0) {
    std::string text;
    for (int i = 0; i < intDigits; ++i) text += static_cast<char>('0' + Uniform(i == 0 ? 1 : 0, 9));
    if (text.empty()) text = "0";
    text += '.';
    for (int i = 0; i < decimals; ++i) text += static_cast<char>('0' + Uniform(0, 9));
    if (last != 0 && decimals > 0) text.back() = last;
    if (rng() & 1) text.insert(text.begin(), '-');
    return text;
  }
  static Extended Parse(const std::string& text) { return std::strtold(text.c_str(), nullptr); }
};

TEST_F(FastAgainstReference, RandomValuesOfTheExportAndProtocolRanges) {
  const int n = 5000 * kScale;
  std::uniform_real_distribution<double> unit(0, 1);
  for (int i = 0; i < n; ++i) {
    // random significand bits with a binary exponent from 2^-40 to 2^62
    Check(FromBits(Bits() | (uint64_t{1} << 63),
                   static_cast<unsigned>(16383 + Uniform(-40, 62)) | ((i & 1) << 15)));
    // coordinates within +-1e5 m, deviations within 0..1, as read from decimal text
    Check(Parse(DecimalText(Uniform(0, 5), Uniform(1, 9))));
    Check(static_cast<Extended>(unit(rng)) * static_cast<Extended>(unit(rng)));
  }
  EXPECT_EQ(mismatches, 0) << "of " << compared;
}

TEST_F(FastAgainstReference, RandomBitPatternsOfTheWholeRange) {
  // Far outside the fast range both sides give the reference's text, and its
  // exact expansion of a subnormal is thousands of digits long: few of those.
  for (int i = 0; i < 6 * kScale; ++i) {
    Check(FromBits(Bits() | (uint64_t{1} << 63), static_cast<unsigned>(Uniform(1, 0xfffe))));
    if (i < 2) Check(FromBits(Bits() >> 1, static_cast<unsigned>(Uniform(0, 1)) << 15));
  }
  const int n = 200 * kScale;
  for (int i = 0; i < n; ++i) {
    // near the ends of the fast range: 1e-10 .. 1e-7 and 1e16 .. 1e19
    Check(FromBits(Bits() | (uint64_t{1} << 63),
                   static_cast<unsigned>(16383 + Uniform(-36, -23)) | ((i & 1) << 15)));
    Check(FromBits(Bits() | (uint64_t{1} << 63),
                   static_cast<unsigned>(16383 + Uniform(52, 66)) | ((i & 1) << 15)));
  }
  Check(std::numeric_limits<Extended>::max());
  Check(std::numeric_limits<Extended>::min());
  Check(std::numeric_limits<Extended>::denorm_min());
  Check(std::numeric_limits<Extended>::quiet_NaN());
  Check(std::numeric_limits<Extended>::infinity());
  Check(-std::numeric_limits<Extended>::infinity());
  EXPECT_EQ(mismatches, 0) << "of " << compared;
}

TEST_F(FastAgainstReference, ExactBinaryTiesAtTheSecondStep) {
  // j / 2^(1-c), j odd, is a decimal tie at 10^c; large c: odd × 5 × 10^(c-1).
  const int n = 800 * kScale;
  for (int i = 0; i < n; ++i) {
    const int c = Uniform(-8, 0);
    const uint64_t j = (Bits() >> Uniform(30, 63)) | 1;
    Extended v = std::ldexp(static_cast<Extended>(j), c - 1);
    if (i & 1) v = -v;
    CheckWithNeighbours(v, 1);
    const uint64_t k = (Bits() >> Uniform(40, 63)) | 1;
    Extended w = static_cast<Extended>(k) * 5;
    for (int e = Uniform(0, 6); e > 0; --e) w *= 10;  // exact while below 2^64
    CheckWithNeighbours((i & 2) ? -w : w, 1);
  }
  EXPECT_EQ(mismatches, 0) << "of " << compared;
}

TEST_F(FastAgainstReference, ExactBinaryTiesAtTheFirstStep) {
  // j / 2^k with j odd ends in the digit 5 at the k-th decimal; with
  // j × 5^k in [10^18, 10^19) that 5 is the 19th significant digit.
  const int n = 800 * kScale;
  for (int i = 0; i < n; ++i) {
    const int k = Uniform(1, 27);
    uint64_t pow5 = 1;
    for (int e = 0; e < k; ++e) pow5 *= 5;
    const uint64_t lo = 1000000000000000000ull / pow5 + 1;
    const uint64_t hi = 10000000000000000000ull / pow5;
    if (hi <= lo) continue;
    const uint64_t j = (lo + Bits() % (hi - lo)) | 1;
    const Extended v = std::ldexp(static_cast<Extended>(j), -k);
    CheckWithNeighbours((i & 1) ? -v : v, 1);
    // the same 19 digits with the point a places further right:
    // j × 5^a × 2^(a-k), still exact as j × 5^a <= j × 5^k < 2^64
    const int a = Uniform(1, k);
    uint64_t scaled = j;
    for (int e = 0; e < a; ++e) scaled *= 5;
    CheckWithNeighbours(std::ldexp(static_cast<Extended>(scaled), a - k), 1);
  }
  EXPECT_EQ(mismatches, 0) << "of " << compared;
}

TEST_F(FastAgainstReference, DecimalTiesAndTheirNeighbours) {
  // Decimal texts ending in 5 at the place one of the formats cuts: their nearest
  // binary value lies just below or above the tie, and the first step may or may
  // not restore it.
  const int n = 400 * kScale;
  for (int i = 0; i < n; ++i) {
    const int intDigits = Uniform(0, 11);
    CheckWithNeighbours(Parse(DecimalText(intDigits, Uniform(1, 7), '5')), 2);
    // the same with 18 or 19 significant digits, ties of the first step
    const int decimals = std::max(1, 19 - std::max(intDigits, 1) - Uniform(0, 1));
    CheckWithNeighbours(Parse(DecimalText(intDigits, decimals, '5')), 2);
    // digits continuing as 4999... or 5000... past the 18th
    std::string text = DecimalText(intDigits, Uniform(1, 6));
    text += (i & 1) ? "4999999999999999999999" : "5000000000000000000001";
    CheckWithNeighbours(Parse(text), 1);
  }
  EXPECT_EQ(mismatches, 0) << "of " << compared;
}

TEST_F(FastAgainstReference, CarriesPowersOfTenAndTheScientificBoundary) {
  for (int e = -12; e <= 20; ++e) {
    const std::string power = "1e" + std::to_string(e);
    CheckWithNeighbours(Parse(power), 3);
    CheckWithNeighbours(-Parse(power), 3);
    CheckWithNeighbours(Parse("5" + power.substr(1)), 3);
    // 9...9 with the next digit 5 or 4 at every place: carries into a new digit
    for (int nines = 1; nines <= 20; ++nines) {
      for (const char next : {'4', '5'}) {
        const std::string mantissa = "0." + std::string(static_cast<size_t>(nines), '9') + next;
        CheckWithNeighbours(Parse(mantissa + "e" + std::to_string(e)), 1);
      }
    }
  }
  // just below 10^p - a half unit of the d-th decimal, for every format
  for (const Format& f : kFormats) {
    const Extended top = std::pow(10.0L, f.p) - 0.5L * std::pow(10.0L, -f.d);
    CheckWithNeighbours(top, 4);
    CheckWithNeighbours(-top, 4);
  }
  // negatives that round to zero, and to one unit of the last decimal
  for (int i = 0; i < 200 * kScale; ++i) {
    const int d = Uniform(0, 6);
    CheckWithNeighbours(-std::ldexp(static_cast<Extended>(Bits() >> 11), -53) * std::pow(10.0L, -d),
                        1);
  }
  EXPECT_EQ(mismatches, 0) << "of " << compared;
}

// The reference itself against the C library's conversion, which prints exact
// decimal expansions: the 18 digits of the first step must agree wherever the
// digits behind them are not within a hair of a tie (where the library rounds
// halves to even and the program away from zero).
TEST(NumberTextReference, FirstStepAgreesWithTheCLibrary) {
  std::mt19937_64 rng(7);
  int compared = 0;
  for (int i = 0; i < 300 * kScale; ++i) {
    const bool wide = i % 4 == 0;
    const unsigned exponent = wide ? static_cast<unsigned>(1 + rng() % 0x7ffe)
                                   : static_cast<unsigned>(16383 - 200 + rng() % 400);
    const Extended v = FromBits(rng() | (uint64_t{1} << 63), exponent | ((i & 1) << 15));
    char printed[128];
    std::snprintf(printed, sizeof printed, "%.50Le", v);
    // printed: [-]d.ddd...e±x; digits 19 to 51 decide the first step
    const char* digits = printed + (v < 0 ? 1 : 0);
    std::string all = std::string(1, digits[0]) + std::string(digits + 2, 50);
    const int exp10 = std::atoi(std::strchr(printed, 'e') + 1) + 1;
    const std::string tail = all.substr(18, 12);
    if (tail == "499999999999" || tail == "500000000000") continue;
    std::string first = all.substr(0, 18);
    int e = exp10;
    if (all[18] >= '5') {
      int k = 17;
      while (k >= 0 && first[static_cast<size_t>(k)] == '9') first[static_cast<size_t>(k--)] = '0';
      if (k < 0) {
        first = "1" + first.substr(0, 17);
        ++e;
      } else {
        ++first[static_cast<size_t>(k)];
      }
    }
    // expected F(18, d) with d large enough to show all 18 digits
    const int d = std::max(0, 18 - e);
    std::string expected = v < 0 ? "-" : "";
    if (e > 18) {
      std::string m = first;
      m.erase(m.find_last_not_of('0') + 1);
      expected +=
          m.substr(0, 1) + (m.size() > 1 ? "." + m.substr(1) : "") + "E" + std::to_string(e - 1);
    } else if (e > 0) {
      expected += first.substr(0, static_cast<size_t>(e)) +
                  (d > 0 ? "." + first.substr(static_cast<size_t>(e)) : "");
    } else {
      expected += "0." + std::string(static_cast<size_t>(-e), '0') + first;
    }
    ASSERT_EQ(FixedTextReference(v, 18, d, '.'), expected) << printed;
    ++compared;
  }
  EXPECT_GT(compared, 250 * kScale);
}

}  // namespace
