#include "common/NumberText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int kFirstDigits = 18;  // significant digits of the first rounding step

void ClampFormat(int& p, int& d) {
  p = std::clamp(p, 1, kFirstDigits);
  d = std::max(d, 0);
}

// ---- reference: exact decimal expansion and rounding on digit strings ----------

// The leading significant digits of |value| = 0.d1 d2 d3 ... × 10^exp10. The 19th
// digit is all that halves away from zero needs to know of the digits behind the
// 18th, so the expansion keeps no more.
struct LeadingDigits {
  char digits[kFirstDigits + 1];
  int exp10 = 0;
};

// The binary value m × 2^e written out in full: for e < 0 it is m × 5^-e / 10^-e,
// so the expansion has exactly -e decimals and no rounding happens anywhere.
LeadingDigits ExpandExactly(Extended magnitude) {
  constexpr uint32_t kBase = 1000000000;  // limbs of nine decimal digits
  int e2 = 0;
  const Extended fraction = std::frexp(magnitude, &e2);  // [0.5, 1) × 2^e2, exact
  const uint64_t m = static_cast<uint64_t>(std::ldexp(fraction, 64));
  const int e = e2 - 64;

  // m × 5^k has fewer than 20 + 0.7 k digits, m × 2^k fewer than 20 + 0.31 k.
  const int magnitudeOfE = e < 0 ? -e : e;
  std::vector<uint32_t> limbs(static_cast<size_t>(4 + (20 + magnitudeOfE) / 9));
  limbs[0] = static_cast<uint32_t>(m % kBase);
  limbs[1] = static_cast<uint32_t>(m / kBase % kBase);
  limbs[2] = static_cast<uint32_t>(m / kBase / kBase);
  size_t used = 3;
  auto multiply = [&limbs, &used](uint64_t factor) {  // factor < 2^33: no overflow
    uint32_t* limb = limbs.data();
    uint64_t carry = 0;
    for (size_t i = 0; i < used; ++i) {
      const uint64_t v = limb[i] * factor + carry;
      carry = v / kBase;
      limb[i] = static_cast<uint32_t>(v - carry * kBase);
    }
    for (; carry != 0; carry /= kBase) limb[used++] = static_cast<uint32_t>(carry % kBase);
  };
  int decimals = 0;
  if (e >= 0) {
    for (int k = e; k > 0; k -= 30) multiply(uint64_t{1} << std::min(k, 30));
  } else {
    decimals = -e;
    for (int k = -e; k > 0; k -= 14) {
      uint64_t power = 1;
      for (int i = std::min(k, 14); i > 0; --i) power *= 5;
      multiply(power);
    }
  }
  limbs.resize(used);
  while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();

  LeadingDigits result;
  int topDigits = 0;
  for (uint32_t top = limbs.back(); top != 0; top /= 10) ++topDigits;
  result.exp10 = topDigits + 9 * static_cast<int>(limbs.size() - 1) - decimals;
  int n = 0;
  for (size_t i = limbs.size(); i-- > 0 && n <= kFirstDigits;) {
    char nine[9];
    uint32_t limb = limbs[i];
    for (int k = 8; k >= 0; --k, limb /= 10) nine[k] = static_cast<char>('0' + limb % 10);
    for (int k = i + 1 == limbs.size() ? 9 - topDigits : 0; k < 9 && n <= kFirstDigits; ++k)
      result.digits[n++] = nine[k];
  }
  while (n <= kFirstDigits) result.digits[n++] = '0';
  return result;
}

// Adds one unit in the last place of a digit string; true when it overflowed
// ("999" became "000").
bool IncrementDigits(std::string& digits) {
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return false;
    }
    digits[i] = '0';
  }
  return true;
}

std::string ZeroText(int d, char sep) {
  std::string text = "0";
  if (d > 0) {
    text += sep;
    text.append(static_cast<size_t>(d), '0');
  }
  return text;
}

// ---- fast path: both roundings on integers -------------------------------------

constexpr uint64_t kPow10[19] = {1ull,
                                 10ull,
                                 100ull,
                                 1000ull,
                                 10000ull,
                                 100000ull,
                                 1000000ull,
                                 10000000ull,
                                 100000000ull,
                                 1000000000ull,
                                 10000000000ull,
                                 100000000000ull,
                                 1000000000000ull,
                                 10000000000000ull,
                                 100000000000000ull,
                                 1000000000000000ull,
                                 10000000000000000ull,
                                 100000000000000000ull,
                                 1000000000000000000ull};

constexpr uint64_t Pow5(int n) { return n == 0 ? 1 : 5 * Pow5(n - 1); }

constexpr int kMinFastExp10 = -8;  // the fast path covers 10^-9 <= |value| < 10^17
constexpr int kMaxFastExp10 = 17;
constexpr int kMaxFastDecimals = 40;

constexpr char kDigitPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// s without its last D digits, the dropped part rounded half away from zero. A
// constant divisor lets the compiler replace the division by a multiplication.
template <int D>
uint64_t DropDigits(uint64_t s) {
  constexpr uint64_t unit = kPow10[D];
  const uint64_t r = s / unit;
  return r + (s - r * unit >= unit / 2 ? 1 : 0);
}

uint64_t DropDigits(uint64_t s, int drop) {
  switch (drop) {
    case 0:
      return s;
    case 1:
      return DropDigits<1>(s);
    case 2:
      return DropDigits<2>(s);
    case 3:
      return DropDigits<3>(s);
    case 4:
      return DropDigits<4>(s);
    case 5:
      return DropDigits<5>(s);
    case 6:
      return DropDigits<6>(s);
    case 7:
      return DropDigits<7>(s);
    case 8:
      return DropDigits<8>(s);
    case 9:
      return DropDigits<9>(s);
    case 10:
      return DropDigits<10>(s);
    case 11:
      return DropDigits<11>(s);
    case 12:
      return DropDigits<12>(s);
    case 13:
      return DropDigits<13>(s);
    case 14:
      return DropDigits<14>(s);
    case 15:
      return DropDigits<15>(s);
    case 16:
      return DropDigits<16>(s);
    case 17:
      return DropDigits<17>(s);
    case 18:
      return DropDigits<18>(s);
    default:
      return 0;  // every digit dropped and the leading one lies below a half
  }
}

// Writes the decimal digits of r so that they end just before `end`; returns the
// first digit.
char* WriteDigitsBackwards(uint64_t r, char* end) {
  while (r >= 100) {
    const uint64_t pair = r % 100;
    r /= 100;
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * pair, 2);
  }
  if (r >= 10) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * r, 2);
  } else {
    *--end = static_cast<char>('0' + r);
  }
  return end;
}

void AppendZeroText(std::string& out, int d, char sep) {
  char buf[2 + kMaxFastDecimals];
  buf[0] = '0';
  buf[1] = sep;
  std::memset(buf + 2, '0', static_cast<size_t>(d));
  out.append(buf, d > 0 ? static_cast<size_t>(d) + 2 : 1);
}

// F(p, d) for finite values of moderate size with p in [1, 18] and d in
// [0, kMaxFastDecimals]; false (nothing appended) for values it leaves to the
// reference: subnormals, very small or large magnitudes, scientific notation.
bool AppendFixedFast(std::string& out, Extended value, int p, int d, char sep) {
  // The x87 format: 64-bit significand with explicit leading bit, then sign and a
  // 15-bit exponent biased by 16383.
  uint64_t m;
  uint16_t signExp;
  std::memcpy(&m, &value, sizeof m);
  std::memcpy(&signExp, reinterpret_cast<const unsigned char*>(&value) + 8, sizeof signExp);
  const int biased = signExp & 0x7fff;
  if (biased == 0 && m == 0) {
    AppendZeroText(out, d, sep);
    return true;
  }
  if (biased == 0 || biased == 0x7fff || (m >> 63) == 0) return false;
  const int b = biased - 16383;  // |value| = m × 2^(b - 63), in [2^b, 2^(b+1))
  if (b < -1600 || b > 60) return false;

  // |value| has est or est + 1 digits before the point (counting negative
  // positions for values below 1): floor(b log10 2) + 1, exact for |b| < 1650.
  const int est = ((b * 78913) >> 18) + 1;
  if (est <= -d - 2) {
    // Below 10^(-d-1) even after the first step: rounds to zero at d decimals.
    AppendZeroText(out, d, sep);
    return true;
  }
  if (est < kMinFastExp10 || est > kMaxFastExp10) return false;

  // Step 1. |value| × 10^t lies in [10^17, 10^19). With 10^t = 5^t 2^t it is
  // m × 5^t × 2^-shift, and m × 5^t fits in 128 bits because 5^26 < 2^61.
  // q2 is twice that product, floored: its last bit says whether the dropped
  // binary fraction is a half or more, which is all halves away from zero needs.
  const int t = 18 - est;
  static constexpr uint64_t kPow5[27] = {
      Pow5(0),  Pow5(1),  Pow5(2),  Pow5(3),  Pow5(4),  Pow5(5),  Pow5(6),  Pow5(7),  Pow5(8),
      Pow5(9),  Pow5(10), Pow5(11), Pow5(12), Pow5(13), Pow5(14), Pow5(15), Pow5(16), Pow5(17),
      Pow5(18), Pow5(19), Pow5(20), Pow5(21), Pow5(22), Pow5(23), Pow5(24), Pow5(25), Pow5(26)};
  const unsigned __int128 product = static_cast<unsigned __int128>(m) * kPow5[t];
  const int shift = 63 - b - t;  // at least 2 in the fast range
  const unsigned __int128 q2 = product >> (shift - 1);
  const uint64_t q = static_cast<uint64_t>(q2 >> 1);
  int exp10 = est;  // |value| ~ s × 10^(exp10 - 18)
  uint64_t s;
  if (q < kPow10[18]) {
    s = q + static_cast<uint64_t>(q2 & 1);
  } else {
    // One digit too many: the dropped digit alone decides, the binary fraction
    // below it cannot lift a 4 to a half.
    s = q / 10 + (q % 10 >= 5 ? 1 : 0);
    ++exp10;
  }
  if (s == kPow10[18]) {
    s = kPow10[17];
    ++exp10;
  }

  // Step 2: down to 10^cut, the coarser of p significant digits and d decimals.
  const int drop = std::max(kFirstDigits - p, kFirstDigits - exp10 - d);
  const uint64_t r = DropDigits(s, drop);
  if (r == 0) {
    AppendZeroText(out, d, sep);
    return true;
  }
  const int cut = exp10 - kFirstDigits + drop;

  char digitBuf[20];
  char* const digitsEnd = digitBuf + sizeof digitBuf;
  const char* digits = WriteDigitsBackwards(r, digitsEnd);
  const int nd = static_cast<int>(digitsEnd - digits);
  const int intDigits = nd + cut;
  if (intDigits > p) return false;  // scientific notation

  char buf[1 + kFirstDigits + 1 + 1 + kMaxFastDecimals];
  char* w = buf;
  if ((signExp & 0x8000) != 0) *w++ = '-';
  int fracWritten = 0;
  if (cut >= 0) {
    std::memcpy(w, digits, static_cast<size_t>(nd));
    w += nd;
    std::memset(w, '0', static_cast<size_t>(cut));
    w += cut;
    if (d > 0) *w++ = sep;
  } else if (intDigits > 0) {
    std::memcpy(w, digits, static_cast<size_t>(intDigits));
    w += intDigits;
    *w++ = sep;
    std::memcpy(w, digits + intDigits, static_cast<size_t>(-cut));
    w += -cut;
    fracWritten = -cut;
  } else {
    *w++ = '0';
    *w++ = sep;
    std::memset(w, '0', static_cast<size_t>(-intDigits));
    w += -intDigits;
    std::memcpy(w, digits, static_cast<size_t>(nd));
    w += nd;
    fracWritten = -cut;
  }
  std::memset(w, '0', static_cast<size_t>(d - fracWritten));
  w += d - fracWritten;
  out.append(buf, static_cast<size_t>(w - buf));
  return true;
}

}  // namespace

std::string FixedTextReference(Extended value, int p, int d, char sep) {
  ClampFormat(p, d);
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return ZeroText(d, sep);
  const bool negative = std::signbit(value);

  // Step 1: 18 significant digits, halves away from zero.
  const LeadingDigits exact = ExpandExactly(std::fabs(value));
  std::string s(exact.digits, kFirstDigits);
  int exp10 = exact.exp10;
  const bool up18 = exact.digits[kFirstDigits] >= '5';
  if (up18 && IncrementDigits(s)) {
    s = "1" + std::string(kFirstDigits - 1, '0');
    ++exp10;
  }

  // Step 2: keep the digits down to 10^cut, the coarser of p significant digits
  // and d decimals; the result is r × 10^cut.
  const int cut = std::max(exp10 - p, -d);
  const int keep = exp10 - cut;  // at most p <= 18
  std::string r;
  if (keep == 0) {
    if (s[0] >= '5') r = "1";
  } else if (keep > 0) {
    r = s.substr(0, static_cast<size_t>(keep));
    if (keep < kFirstDigits && s[static_cast<size_t>(keep)] >= '5' && IncrementDigits(r))
      r.insert(r.begin(), '1');
  }
  if (r.empty()) return ZeroText(d, sep);

  std::string text = negative ? "-" : "";
  const int intDigits = static_cast<int>(r.size()) + cut;
  if (intDigits > p) {
    r.erase(r.find_last_not_of('0') + 1);
    text += r[0];
    if (r.size() > 1) {
      text += sep;
      text.append(r, 1);
    }
    text += 'E';
    text += std::to_string(intDigits - 1);
    return text;
  }
  std::string intPart, fracPart;
  if (cut >= 0) {
    intPart = r + std::string(static_cast<size_t>(cut), '0');
  } else if (intDigits > 0) {
    intPart = r.substr(0, static_cast<size_t>(intDigits));
    fracPart = r.substr(static_cast<size_t>(intDigits));
  } else {
    intPart = "0";
    fracPart = std::string(static_cast<size_t>(-intDigits), '0') + r;
  }
  fracPart.append(static_cast<size_t>(d) - fracPart.size(), '0');
  text += intPart;
  if (d > 0) {
    text += sep;
    text += fracPart;
  }
  return text;
}

void AppendFixedText(std::string& out, Extended value, int p, int d, char sep) {
  ClampFormat(p, d);
  if (d > kMaxFastDecimals || !AppendFixedFast(out, value, p, d, sep))
    out += FixedTextReference(value, p, d, sep);
}

std::string FixedText(Extended value, int p, int d, char sep) {
  std::string text;
  AppendFixedText(text, value, p, d, sep);
  return text;
}

void AppendPatternText(std::string& out, Extended value, int decimals, char sep) {
  AppendFixedText(out, value, kFirstDigits, decimals, sep);
}

std::string PatternText(Extended value, int decimals, char sep) {
  std::string text;
  AppendPatternText(text, value, decimals, sep);
  return text;
}
