#include "common/DecimalText.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>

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

}  // namespace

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
    // "d.ddd[1]e<exp>" in the "C" locale; the optional 1 stands for the dropped digits.
    char* s = Digits;
    s[0] = s[1];
    s[1] = '.';
    int n = NSig + 1;
    if (Sticky) s[n++] = '1';
    std::snprintf(s + n, 30, "e%lld", static_cast<long long>(Exp10 - 1));
    v = strtold_l(s, nullptr, CLocale());
    // Leave the digits as they were, so Finish may be called again.
    s[1] = s[0];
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
