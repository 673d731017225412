#include "common/DecimalText.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "common/CLocale.h"

namespace {

// 10^0 .. 10^27 are exact in Extended (5^27 < 2^64), the largest power that is.
constexpr Extended kPow10[28] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,
                                 1e7L,  1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L,
                                 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L, 1e20L,
                                 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};
constexpr uint64_t kPow10Int[20] = {1ULL,
                                    10ULL,
                                    100ULL,
                                    1000ULL,
                                    10000ULL,
                                    100000ULL,
                                    1000000ULL,
                                    10000000ULL,
                                    100000000ULL,
                                    1000000000ULL,
                                    10000000000ULL,
                                    100000000000ULL,
                                    1000000000000ULL,
                                    10000000000000ULL,
                                    100000000000000ULL,
                                    1000000000000000ULL,
                                    10000000000000000ULL,
                                    100000000000000000ULL,
                                    1000000000000000000ULL,
                                    10000000000000000000ULL};

// Natural numbers of any size: 32-bit limbs, the lowest first, no zero limb on top.
using TBig = std::vector<uint32_t>;

void MultiplyAdd(TBig& a, uint32_t factor, uint32_t add) {
  uint64_t carry = add;
  for (uint32_t& limb : a) {
    const uint64_t t = uint64_t{limb} * factor + carry;
    limb = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  if (carry != 0) a.push_back(static_cast<uint32_t>(carry));
}

void MultiplyByPowerOf10(TBig& a, int64_t n) {
  for (; n >= 9; n -= 9) MultiplyAdd(a, 1000000000u, 0);
  if (n > 0) MultiplyAdd(a, static_cast<uint32_t>(kPow10Int[n]), 0);
}

size_t BitLength(const TBig& a) {
  if (a.empty()) return 0;
  return 32 * (a.size() - 1) + static_cast<size_t>(32 - __builtin_clz(a.back()));
}

TBig ShiftedLeft(const TBig& a, size_t bits) {
  if (a.empty()) return a;
  TBig r(bits / 32, 0);
  const unsigned shift = static_cast<unsigned>(bits % 32);
  uint32_t carry = 0;
  for (const uint32_t limb : a) {
    r.push_back((limb << shift) | carry);
    carry = shift == 0 ? 0 : limb >> (32 - shift);
  }
  if (carry != 0) r.push_back(carry);
  return r;
}

void ShiftRightOne(TBig& a) {
  for (size_t i = 0; i < a.size(); ++i)
    a[i] = (a[i] >> 1) | (i + 1 < a.size() ? a[i + 1] << 31 : 0);
  if (!a.empty() && a.back() == 0) a.pop_back();
}

int Compare(const TBig& a, const TBig& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

void Subtract(TBig& a, const TBig& b) {  // a >= b
  int64_t borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const int64_t t = int64_t{a[i]} - (i < b.size() ? int64_t{b[i]} : 0) - borrow;
    borrow = t < 0;
    a[i] = static_cast<uint32_t>(t + (borrow << 32));
  }
  while (!a.empty() && a.back() == 0) a.pop_back();
}

}  // namespace

Extended ExactDecimalValue(std::string_view digits, int64_t exponent10) {
  // The Extended range: normal numbers 2^-16382 .. below 2^16384 with a 64-bit
  // significand, subnormal ones multiples of 2^-16445 below 2^-16382.
  constexpr int kMinUnitExponent = -16445;
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  // value < 10^top; at 10^4933 and beyond it exceeds the largest Extended, below
  // 10^-4951 it is less than half the smallest subnormal one.
  const int64_t top = static_cast<int64_t>(digits.size()) + exponent10;
  if (top > 4933) return std::numeric_limits<Extended>::infinity();
  if (top < -4950) return 0;

  // value = n / m exactly.
  TBig n, m{1};
  for (size_t i = 0; i < digits.size();) {
    const size_t chunk = std::min<size_t>(9, digits.size() - i);
    uint32_t part = 0;
    for (size_t k = 0; k < chunk; ++k)
      part = part * 10 + static_cast<uint32_t>(digits[i + k] - '0');
    MultiplyAdd(n, static_cast<uint32_t>(kPow10Int[chunk]), part);
    i += chunk;
  }
  if (exponent10 >= 0)
    MultiplyByPowerOf10(n, exponent10);
  else
    MultiplyByPowerOf10(m, -exponent10);

  // e = floor(log2(value)): n / m lies between 2^(b - 1) and 2^(b + 1).
  const int64_t b = static_cast<int64_t>(BitLength(n)) - static_cast<int64_t>(BitLength(m));
  const bool atLeast = b >= 0 ? Compare(n, ShiftedLeft(m, static_cast<size_t>(b))) >= 0
                              : Compare(ShiftedLeft(n, static_cast<size_t>(-b)), m) >= 0;
  const int64_t e = atLeast ? b : b - 1;
  // The unit of the last significand bit, and q2 = floor(value / unit * 2): the
  // significand with one bit more (below 2^65), the rest left in the numerator.
  int64_t unit = std::max<int64_t>(e - 63, kMinUnitExponent);
  const int64_t shift = 1 - unit;
  TBig numerator = shift >= 0 ? ShiftedLeft(n, static_cast<size_t>(shift)) : n;
  TBig denominator = ShiftedLeft(m, static_cast<size_t>(65 + std::max<int64_t>(0, -shift)));
  unsigned __int128 q2 = 0;
  for (int bit = 65; bit >= 0; --bit) {
    if (Compare(numerator, denominator) >= 0) {
      Subtract(numerator, denominator);
      q2 |= static_cast<unsigned __int128>(1) << bit;
    }
    ShiftRightOne(denominator);
  }
  // To nearest, ties to even.
  unsigned __int128 q = q2 >> 1;
  if ((q2 & 1) != 0 && (!numerator.empty() || (q & 1) != 0)) ++q;
  if (q >> 64 != 0) {  // rounded up to the next power of two
    q >>= 1;
    ++unit;
  }
  const uint64_t significand = static_cast<uint64_t>(q);
  if (significand == 0) return 0;
  uint64_t field = 0;  // subnormal: significand below 2^63 at the lowest unit
  if (significand >> 63 != 0) {
    field = static_cast<uint64_t>(unit + 63 + 16383);
    if (field >= 0x7FFF) return std::numeric_limits<Extended>::infinity();
  }
  Extended v;
  const uint64_t bits[2] = {significand, field};
  static_assert(sizeof(Extended) >= sizeof bits);
  std::memcpy(&v, bits, sizeof bits);
  return v;
}

bool X87IsExtendedNearest() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned short cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  // Precision control (bits 8-9) 11 = 64-bit significand; rounding control (bits 10-11)
  // 00 = to nearest, ties to even.
  return (cw & 0x0F00) == 0x0300;
#else
  return false;
#endif
}

void TDecimalScanner::FlushZeros() {
  const int64_t room = kMaxDigits - NSig;
  const int64_t n = PendingZeros < room ? PendingZeros : room;
  std::memset(Digits + 1 + NSig, '0', static_cast<size_t>(n));
  NSig += static_cast<int32_t>(n);
  PendingZeros = 0;
}

bool TDecimalScanner::Finish(Extended& value) {
  if (Bad || SignOnly || Empty) {
    value = 0;
    return false;
  }
  if (NSig == 0) {
    value = Negative ? -0.0L : 0.0L;
    return true;
  }
  Extended v = 0;
  bool done = false;
  // Exact fast path: an integer M below 10^19 (exact in the 64-bit significand) times or
  // divided by an exact power of ten is one correctly rounded x87 operation, the same
  // result strtold gives, provided the unit rounds to nearest at full precision.
  if (!Sticky && NSig <= 19) {
    uint64_t m = 0;
    for (int i = 1; i <= NSig; ++i) m = m * 10 + static_cast<uint64_t>(Digits[i] - '0');
    int64_t k = Exp10 - NSig;
    if (k > 27 && k - 27 + NSig <= 19) {  // fold part of a large power into M, exactly
      m *= kPow10Int[k - 27];
      k = 27;
    }
    if (k >= -27 && k <= 27 && X87IsExtendedNearest()) {
      const Extended mm = static_cast<Extended>(m);
      v = k >= 0 ? mm * kPow10[k] : mm / kPow10[-k];
      done = true;
    }
  }
  if (!done) {
#ifdef _WIN32
    // The digits as an integer (the optional 1 stands for the dropped digits), exactly:
    // mingw's strtold rounds some halfway points away from even.
    int32_t n = NSig;
    if (Sticky) Digits[1 + n++] = '1';
    v = ExactDecimalValue(std::string_view(Digits + 1, static_cast<size_t>(n)), Exp10 - n);
#else
    // "d.ddd[1]e<exp>" in the "C" locale; the optional 1 stands for the dropped digits.
    // glibc's strtold is correctly rounded and several times faster than the exact
    // reading above on numbers of twenty and more digits.
    char* s = Digits;
    s[0] = s[1];
    s[1] = '.';
    int n = NSig + 1;
    if (Sticky) s[n++] = '1';
    std::snprintf(s + n, 30, "e%lld", static_cast<long long>(Exp10 - 1));
    v = strtold_l(s, nullptr, CLocale());
    // Leave the digits as they were, so Finish may be called again.
    s[1] = s[0];
#endif
  }
  if (std::isinf(v)) {
    value = 0;
    return false;
  }
  value = Negative ? -v : v;
  return true;
}

bool DecimalTextToExtended(std::string_view text, char separator, Extended& value) {
  TDecimalScanner scanner;
  for (const char c : text) {
    if (c >= '0' && c <= '9')
      scanner.Digit(static_cast<unsigned>(c - '0'));
    else if (c == separator)
      scanner.Separator();
    else if (c == '+' || c == '-')
      scanner.Sign(c == '-');
    else {
      value = 0;
      return false;
    }
  }
  return scanner.Finish(value);
}
