#include "common/DecimalText.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/ModelReader.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kRandomTokens = 50000;
#else
constexpr int kRandomTokens = 1000000;
#endif

std::string Bits(Extended v) {
  char s[64];
  std::snprintf(s, sizeof s, "%.21Lg (%La)", v, v);
  return s;
}

// The reference: glibc's strtold in the "C" locale, correctly rounded for any length.
Extended Reference(std::string text, char separator) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  for (char& ch : text)
    if (ch == separator) ch = '.';
  char* end = nullptr;
  const Extended v = strtold_l(text.c_str(), &end, c);
  EXPECT_EQ(end, text.c_str() + text.size()) << text;
  return v;
}

Extended Convert(const std::string& text, char separator, bool expectOk = true) {
  Extended v = -12345;
  EXPECT_EQ(DecimalTextToExtended(text, separator, v), expectOk) << text.substr(0, 80);
  return v;
}

// Non-negative big integer in base 10^9, least significant limb first; enough to write
// halfway points between neighbouring Extended values exactly in decimal.
struct BigDecimal {
  std::vector<uint32_t> Limbs{0};

  explicit BigDecimal(uint64_t v) {
    Limbs.clear();
    do {
      Limbs.push_back(static_cast<uint32_t>(v % 1000000000));
      v /= 1000000000;
    } while (v != 0);
  }
  void Mul(uint32_t f) {
    uint64_t carry = 0;
    for (uint32_t& l : Limbs) {
      const uint64_t t = uint64_t{l} * f + carry;
      l = static_cast<uint32_t>(t % 1000000000);
      carry = t / 1000000000;
    }
    while (carry != 0) {
      Limbs.push_back(static_cast<uint32_t>(carry % 1000000000));
      carry /= 1000000000;
    }
  }
  void MulPow(uint32_t base, int n) {
    uint32_t chunk = 1;
    int inChunk = 0;
    const int perChunk = base == 2 ? 29 : 12;  // keeps chunk * limb within 64 bits
    for (int i = 0; i < n; ++i) {
      chunk *= base;
      if (++inChunk == perChunk) {
        Mul(chunk);
        chunk = 1;
        inChunk = 0;
      }
    }
    if (chunk != 1) Mul(chunk);
  }
  std::string Text() const {
    std::string s = std::to_string(Limbs.back());
    char part[16];
    for (size_t i = Limbs.size() - 1; i-- > 0;) {
      std::snprintf(part, sizeof part, "%09u", Limbs[i]);
      s += part;
    }
    return s;
  }
};

// Exact decimal text of odd * 2^e.
std::string ExactText(uint64_t oddHigh, uint64_t oddLow, int e) {
  // odd = oddHigh * 2^32 + oddLow may need 65 bits: build it as a big number.
  BigDecimal n(oddHigh);
  n.MulPow(2, 32);
  BigDecimal low(oddLow);
  uint64_t carry = 0;
  for (size_t i = 0; i < n.Limbs.size() || carry || i < low.Limbs.size(); ++i) {
    if (i == n.Limbs.size()) n.Limbs.push_back(0);
    const uint64_t t = uint64_t{n.Limbs[i]} + (i < low.Limbs.size() ? low.Limbs[i] : 0) + carry;
    n.Limbs[i] = static_cast<uint32_t>(t % 1000000000);
    carry = t / 1000000000;
  }
  if (e >= 0) {
    n.MulPow(2, e);
    return n.Text();
  }
  n.MulPow(5, -e);  // odd * 2^e = odd * 5^-e / 10^-e
  std::string digits = n.Text();
  const size_t point = static_cast<size_t>(-e);
  if (digits.size() <= point) digits.insert(0, point - digits.size() + 1, '0');
  digits.insert(digits.size() - point, ".");
  return digits;
}

struct Parts {
  uint64_t Mantissa;
  int Exponent;  // value = Mantissa * 2^Exponent
};

Parts Split(Extended x) {
  unsigned char b[16] = {};
  std::memcpy(b, &x, 10);
  Parts p;
  std::memcpy(&p.Mantissa, b, 8);
  const int biased = (b[8] | (b[9] << 8)) & 0x7FFF;
  p.Exponent = biased == 0 ? -16445 : biased - 16383 - 63;
  return p;
}

// Decimal text of the point halfway between x (positive, finite) and its upper neighbour.
std::string HalfwayText(Extended x) {
  const Parts p = Split(x);
  // 2m + 1 in 65 bits.
  const uint64_t high = p.Mantissa >> 31;
  const uint64_t low = ((p.Mantissa << 1) & 0xFFFFFFFFULL) | 1;
  std::string text = ExactText(high, low, p.Exponent - 1);
  if (text.find('.') == std::string::npos) text += '.';  // so digits may be appended
  return text;
}

// Just below a halfway text: its last digit is 5 (an odd multiple of a power of 1/2).
size_t Significant(const std::string& text) {
  const size_t first = text.find_first_not_of("0.");
  return text.size() - first - (text.find('.', first) != std::string::npos ? 1 : 0);
}

// Subtracts one unit of the last nonzero digit and appends nines.
std::string JustBelow(std::string text) {
  size_t i = text.size() - 1;
  while (text[i] == '0' || text[i] == '.') --i;
  --text[i];
  for (size_t j = i + 1; j < text.size(); ++j)
    if (text[j] != '.') text[j] = '9';
  return text + "99999999999999999999";
}

}  // namespace

TEST(DecimalText, TokenFormsAndTheirValues) {
  struct Case {
    const char* text;
    char sep;
    bool ok;
    Extended value;
  } cases[] = {
      {"12", '.', true, 12},
      {"-1.5", '.', true, -1.5L},
      {"+2.25", '.', true, 2.25L},
      {"1,5", ',', true, 1.5L},
      {".5", '.', true, 0.5L},
      {"5.", '.', true, 5},
      {".", '.', true, 0},
      {"-.", '.', true, -0.0L},
      {"000000000000000000000000000001.50000000000000000000000000", '.', true, 1.5L},
      {"0.1", '.', true, 0.1L},
      {"123456789012345678901234567890", '.', true, 123456789012345678901234567890.0L},
      {"-", '.', false, 0},
      {"+", '.', false, 0},
      {"1-2", '.', false, 0},
      {"1.2.3", '.', false, 0},
      {"--1", '.', false, 0},
      {"1,5", '.', false, 0},  // the comma is no number character then
      {"", '.', false, 0},
  };
  for (const auto& c : cases) {
    Extended v = -1;
    EXPECT_EQ(DecimalTextToExtended(c.text, c.sep, v), c.ok) << c.text;
    EXPECT_TRUE(SameBits(v, c.value)) << c.text << " gave " << Bits(v);
  }
  Extended v = 1;
  ASSERT_TRUE(DecimalTextToExtended("-0", '.', v));
  EXPECT_TRUE(v == 0 && std::signbit(v));
}

TEST(DecimalText, MatchesStrtoldOnRandomTokens) {
  std::mt19937_64 rng(20240611);
  std::string token, plain;
  int mismatches = 0;
  for (int i = 0; i < kRandomTokens && mismatches < 10; ++i) {
    const char sep = (rng() & 1) ? '.' : ',';
    token.clear();
    const int sign = static_cast<int>(rng() % 3);
    if (sign == 1) token += '-';
    if (sign == 2) token += '+';
    token.append(rng() % 4 == 0 ? rng() % 6 : 0, '0');  // leading zeros
    const int digits = 1 + static_cast<int>(rng() % 25);
    const int point = static_cast<int>(rng() % (digits + 2));  // digits + 1: none
    for (int d = 0; d < digits; ++d) {
      if (d == point) token += sep;
      token += static_cast<char>('0' + rng() % 10);
    }
    if (point == digits) token += sep;  // "123."
    const Extended expected = Reference(token, sep);
    const Extended v = Convert(token, sep);
    if (!SameBits(v, expected)) {
      ++mismatches;
      ADD_FAILURE() << token << ": " << Bits(v) << " expected " << Bits(expected);
    }
  }
}

TEST(DecimalText, MatchesStrtoldOnLongAndExtremeTokens) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    // Up to a few thousand digits, values from far below the smallest subnormal to near
    // the overflow threshold.
    std::string token;
    const int digits = 1 + static_cast<int>(rng() % (i % 10 == 0 ? 6000 : 60));
    const int lead = static_cast<int>(rng() % 3) == 0 ? static_cast<int>(rng() % 17000) : 0;
    if (lead) token = "0." + std::string(static_cast<size_t>(lead), '0');
    const int point = lead ? digits : static_cast<int>(rng() % (digits + 1));
    for (int d = 0; d < digits; ++d) {
      if (d == point && !lead) token += '.';
      token += static_cast<char>('0' + rng() % 10);
    }
    Extended v;
    const bool ok = DecimalTextToExtended(token, '.', v);
    const Extended expected = Reference(token, '.');
    if (std::isinf(expected)) {
      EXPECT_FALSE(ok) << token.substr(0, 60);
      EXPECT_EQ(v, 0);
    } else {
      EXPECT_TRUE(ok);
      EXPECT_TRUE(SameBits(v, expected)) << token.substr(0, 60) << " (" << token.size()
                                         << " chars): " << Bits(v) << " vs " << Bits(expected);
    }
  }
}

TEST(DecimalText, HalfwayPointsRoundToEvenAndAnyExcessRoundsUp) {
  std::mt19937_64 rng(99);
  std::vector<Extended> xs = {1.0L,     0.1L,          3.0L,         123456.789L,
                              LDBL_MIN, LDBL_TRUE_MIN, LDBL_MIN * 3, std::nextafter(LDBL_MIN, 0.0L),
                              1e4000L};
  for (int i = 0; i < 300; ++i) {
    // Random significands at exponents around 1 (short texts, the fast path's range).
    const Extended x = std::ldexp(static_cast<Extended>(rng() | (1ULL << 63)),
                                  static_cast<int>(rng() % 120) - 100);
    xs.push_back(x);
  }
  // The longest halfway points: largest significands just above the smallest normal.
  xs.push_back(std::nextafter(2 * LDBL_MIN, 0.0L));
  xs.push_back(std::nextafter(std::nextafter(2 * LDBL_MIN, 0.0L), 0.0L));
  size_t longest = 0;
  for (const Extended x : xs) {
    const Extended up = std::nextafter(x, LDBL_MAX * 2);
    const Extended even = (Split(x).Mantissa & 1) == 0 ? x : up;
    const std::string half = HalfwayText(x);
    longest = std::max(longest, Significant(half));
    SCOPED_TRACE(Bits(x));
    EXPECT_TRUE(SameBits(Convert(half, '.'), even));
    EXPECT_TRUE(SameBits(Convert(half + "0000000000", '.'), even));
    EXPECT_TRUE(SameBits(Convert(half + "0001", '.'), up));
    EXPECT_TRUE(SameBits(Convert(JustBelow(half), '.'), x));
    EXPECT_TRUE(SameBits(Convert("-" + half, '.'), -even));
  }
  // Beyond every digit kept, the excess decides only through the sticky digit.
  const Extended x = xs.back();
  const Extended up = std::nextafter(x, 1.0L);
  const Extended even = (Split(x).Mantissa & 1) == 0 ? x : up;
  const std::string half = HalfwayText(x);
  EXPECT_GT(Significant(half), 11500u);
  const std::string zeros(200000, '0');
  EXPECT_TRUE(SameBits(Convert(half + zeros, '.'), even));
  EXPECT_TRUE(SameBits(Convert(half + zeros + "1", '.'), up));
  EXPECT_TRUE(SameBits(Convert(JustBelow(half) + zeros, '.'), x));
  EXPECT_GT(longest, 11500u);
}

// The exact reading the conversion falls back on where the C library's strtold is not
// exact (Windows): against strtold on random digits from below the smallest subnormal to
// beyond the largest value, and on halfway points, subnormal ones among them.
TEST(DecimalText, ExactReadingMatchesStrtoldAndRoundsHalfwayPointsToEven) {
  std::mt19937_64 rng(31);
  for (int i = 0; i < 3000; ++i) {
    const int length = 1 + static_cast<int>(rng() % (i % 10 == 0 ? 700 : 40));
    std::string digits;
    for (int k = 0; k < length; ++k) digits += static_cast<char>('0' + rng() % 10);
    int64_t exponent = static_cast<int64_t>(rng() % 9900) - 4950 - length;
    if (i % 5 == 0) exponent = -4951 - length + static_cast<int64_t>(rng() % 40);  // subnormal
    if (i % 7 == 0) exponent = 4933 - length - static_cast<int64_t>(rng() % 3);    // overflow
    const Extended v = ExactDecimalValue(digits, exponent);
    const Extended expected = Reference(digits + "e" + std::to_string(exponent), '.');
    EXPECT_TRUE(SameBits(v, expected))
        << digits.substr(0, 60) << "e" << exponent << ": " << Bits(v) << " vs " << Bits(expected);
  }
  const std::vector<Extended> xs = {1.0L,          0.1L,     LDBL_MIN,
                                    LDBL_TRUE_MIN, 0.0L,     std::nextafter(LDBL_MIN, 0.0L),
                                    LDBL_MIN * 3,  1e4000L,  std::nextafter(LDBL_MAX, 0.0L),
                                    12345.678L,    1e-4940L, std::nextafter(2 * LDBL_MIN, 0.0L)};
  for (const Extended x : xs) {
    SCOPED_TRACE(Bits(x));
    const Extended up = std::nextafter(x, LDBL_MAX);
    const Extended even = (Split(x).Mantissa & 1) == 0 ? x : up;
    std::string digits = HalfwayText(x);
    const size_t point = digits.find('.');
    const int64_t exponent = -static_cast<int64_t>(digits.size() - point - 1);
    digits.erase(point, 1);
    EXPECT_TRUE(SameBits(ExactDecimalValue(digits, exponent), even));
    EXPECT_TRUE(SameBits(ExactDecimalValue(digits + "0000000001", exponent - 10), up));
    EXPECT_TRUE(SameBits(ExactDecimalValue(digits + "0000000000", exponent - 10), even));
  }
  EXPECT_TRUE(std::isinf(ExactDecimalValue("1", 4933)));
  EXPECT_TRUE(SameBits(ExactDecimalValue("000", 12), 0.0L));
  EXPECT_TRUE(SameBits(ExactDecimalValue("1", -4952), 0.0L));
}

TEST(DecimalText, OverflowReadsAsZeroButTheLargestValueDoesNot) {
  const Parts p = Split(LDBL_MAX);
  const std::string exactMax = ExactText(p.Mantissa >> 32, p.Mantissa & 0xFFFFFFFFULL, p.Exponent);
  EXPECT_TRUE(SameBits(Convert(exactMax, '.'), LDBL_MAX));
  const std::string half = HalfwayText(LDBL_MAX);  // ties to even: up, out of range
  EXPECT_TRUE(SameBits(Convert(JustBelow(half), '.'), LDBL_MAX));
  EXPECT_EQ(Convert(half, '.', false), 0);
  EXPECT_EQ(Convert("-" + half, '.', false), 0);
  EXPECT_EQ(Convert("1" + std::string(5000, '0'), '.', false), 0);
  EXPECT_EQ(Convert("1" + std::string(4932, '0'), '.'), 1e4932L);
}

TEST(DecimalText, TokensOfMillionsOfDigits) {
  const std::string million(1000000, '0');
  EXPECT_EQ(Convert("1." + million, '.'), 1);
  EXPECT_EQ(Convert("0." + million + "1", '.'), 0);  // far below the smallest subnormal
  EXPECT_EQ(Convert(million + "7,25" + million, ','), 7.25L);
  // A million random digits: strtold reads them all, we keep a prefix and a sticky digit.
  std::mt19937_64 rng(3);
  std::string digits(1000000, '0');
  for (char& c : digits) c = static_cast<char>('0' + rng() % 10);
  // mingw's strtold takes minutes over a million digits: there the reference reads the
  // first 20000 and a 1 for the rest, which rounds as the whole does (the digits past the
  // 11515th count only through being nonzero, see TDecimalScanner::kMaxDigits).
  const auto reference = [](const std::string& token) {
#ifdef _WIN32
    return Reference(token.substr(0, 20000) + "1", '.');
#else
    return Reference(token, '.');
#endif
  };
  for (const size_t point : {size_t{1}, size_t{4000}, size_t{4930}}) {
    const std::string token = digits.substr(0, point) + "." + digits.substr(point);
    EXPECT_TRUE(SameBits(Convert(token, '.'), reference(token))) << point;
  }
  EXPECT_TRUE(SameBits(Convert("0.00" + digits, '.'), reference("0.00" + digits)));
}

TEST(DecimalText, X87PrecisionControlDoesNotChangeResults) {
  ASSERT_TRUE(X87IsExtendedNearest()) << "threads here start with 64-bit precision control";
#if defined(__x86_64__) || defined(__i386__)
  std::mt19937_64 rng(5);
  std::vector<std::string> tokens = {"0.1", "0.3", "1234.5678", "-98765.4321"};
  for (int i = 0; i < 2000; ++i) {
    std::string t = std::to_string(rng() % 100000000);
    t.insert(t.size() - std::min<size_t>(t.size(), rng() % 8), ".");
    tokens.push_back(t);
  }
  std::vector<Extended> expected;
  for (const auto& t : tokens) expected.push_back(Reference(t, '.'));
  unsigned short saved;
  __asm__ volatile("fnstcw %0" : "=m"(saved));
  const unsigned short doublePrecision = static_cast<unsigned short>((saved & ~0x0300) | 0x0200);
  __asm__ volatile("fldcw %0" : : "m"(doublePrecision));
  const bool extendedNearest = X87IsExtendedNearest();
  std::vector<Extended> got;
  for (const auto& t : tokens) {
    Extended v;
    DecimalTextToExtended(t, '.', v);
    got.push_back(v);
  }
  __asm__ volatile("fldcw %0" : : "m"(saved));
  EXPECT_FALSE(extendedNearest);
  for (size_t i = 0; i < tokens.size(); ++i)
    EXPECT_TRUE(SameBits(got[i], expected[i])) << tokens[i] << ": " << Bits(got[i]);
#endif
}
