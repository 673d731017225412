#include "common/NumberText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr int kFirstDigits = 18;  // significant digits of the first rounding step

void ClampFormat(int& p, int& d) {
  p = std::clamp(p, 1, kFirstDigits);
  d = std::max(d, 0);
}

// ---- reference: exact decimal expansion and rounding on digit strings ----------

// |value| = 0.digits × 10^exp10, digits without leading zeros.
struct ExactDecimal {
  std::string digits;
  int exp10 = 0;
};

// The binary value m × 2^e written out in full: for e < 0 it is m × 5^-e / 10^-e,
// so the expansion has exactly -e decimals and no rounding happens anywhere.
ExactDecimal ExpandExactly(Extended magnitude) {
  constexpr uint32_t kBase = 1000000000;  // limbs of nine decimal digits
  int e2 = 0;
  const Extended fraction = std::frexp(magnitude, &e2);  // [0.5, 1) × 2^e2, exact
  const uint64_t m = static_cast<uint64_t>(std::ldexp(fraction, 64));
  const int e = e2 - 64;

  std::vector<uint32_t> limbs{static_cast<uint32_t>(m % kBase),
                              static_cast<uint32_t>(m / kBase % kBase),
                              static_cast<uint32_t>(m / kBase / kBase)};
  auto multiply = [&limbs](uint32_t factor) {  // factor < 2^31
    uint64_t carry = 0;
    for (uint32_t& limb : limbs) {
      const uint64_t v = uint64_t{limb} * factor + carry;
      limb = static_cast<uint32_t>(v % kBase);
      carry = v / kBase;
    }
    while (carry != 0) {
      limbs.push_back(static_cast<uint32_t>(carry % kBase));
      carry /= kBase;
    }
  };
  int decimals = 0;
  if (e >= 0) {
    for (int k = e; k > 0; k -= 30) multiply(uint32_t{1} << std::min(k, 30));
  } else {
    decimals = -e;
    for (int k = -e; k > 0; k -= 13) {
      uint32_t power = 1;
      for (int i = std::min(k, 13); i > 0; --i) power *= 5;
      multiply(power);
    }
  }
  while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();

  ExactDecimal result;
  result.digits = std::to_string(limbs.back());
  for (size_t i = limbs.size() - 1; i-- > 0;) {
    const std::string part = std::to_string(limbs[i]);
    result.digits.append(9 - part.size(), '0');
    result.digits += part;
  }
  result.exp10 = static_cast<int>(result.digits.size()) - decimals;
  const size_t lead = result.digits.find_first_not_of('0');
  result.digits.erase(0, lead);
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

}  // namespace

std::string FixedTextReference(Extended value, int p, int d, char sep) {
  ClampFormat(p, d);
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return ZeroText(d, sep);
  const bool negative = std::signbit(value);

  // Step 1: 18 significant digits, halves away from zero.
  ExactDecimal exact = ExpandExactly(std::fabs(value));
  std::string s = exact.digits;
  int exp10 = exact.exp10;
  if (s.size() < kFirstDigits + 1) s.append(kFirstDigits + 1 - s.size(), '0');
  const bool up18 = s[kFirstDigits] >= '5';
  s.resize(kFirstDigits);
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
