// The line tokenizer behind the text scan reader. It is fed a file block by block and
// carries a line, and a number, over block boundaries; the numbers it finds in a line are
// exactly those of the plain line rule (a number is an unbroken run of digits, the
// decimal separator and signs) in the same line with every CR removed.
//
// Most lines of a scan file look alike ("-12.3456 7.25 0.5 1234" and a line end), so a
// line that lies wholly inside the block and holds only short, well-formed numbers is read
// by a tight path: digits eight at a time, no bounds checks (a line feed is put right
// after the block's data as a stop), and each number's 80 bits built on integers from a
// 128-bit reciprocal of 10^f, without a branch on the data (with branches on the top
// bit and the rounding it was slower than the x87 division, which stays for the rare
// quotient the product cannot decide). Everything else goes through the general
// scanner, which takes any line of any length.
//
// Beside it, what the reader's first pass does with every byte range (TRangeSurvey): it
// counts the lines and those that can hold a point, and finds the few lines worth telling
// the user about (TLineInspector) without slowing the lines that are not.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/DecimalText.h"
#include "common/Extended.h"
#include "common/IntensityRounding.h"

namespace scanfile {

inline constexpr char kCtrlZ = 0x1A;
// Bytes a block buffer must have after its data: the tokenizer writes its stop there and
// reads whole words across it.
inline constexpr size_t kBlockPadding = 64;

// Byte classes: 0 other (separates numbers), 1 + d for the digit d, then the rest.
enum : unsigned char { kOther = 0, kSeparator = 11, kPlus, kMinus, kCR, kLF };
using TByteTable = std::array<unsigned char, 256>;

// Precedence: digit, then separator, then signs (a separator "+" reads as a separator).
// CR and LF are taken out of the line before the rule applies, so they win over
// everything.
TByteTable MakeByteTable(char separator);

uint64_t CountLineFeeds(const char* p, size_t n);

// Helpers of DecimalToExtendedBits.
namespace decimalbits {

using u128 = unsigned __int128;

// For f = 1..19: ceil(2^(127 + b) / 10^f), b the bit length of 10^f, a number of
// exactly 128 bits, with b. Long division, bit by bit, at compile time.
struct TReciprocal {
  u128 Value = 0;
  int Bits = 0;
};

constexpr TReciprocal MakeReciprocal(int f) {
  uint64_t d = 1;
  for (int i = 0; i < f; ++i) d *= 10;
  int b = 0;
  while (b < 64 && (d >> b) != 0) ++b;
  u128 q = 0, r = 0;
  for (int bit = 127 + b; bit >= 0; --bit) {
    r = (r << 1) | (bit == 127 + b ? 1 : 0);
    q <<= 1;
    if (r >= d) {
      r -= d;
      q |= 1;
    }
  }
  if (r != 0) ++q;
  return TReciprocal{q, b};
}

inline constexpr auto kReciprocals = [] {
  std::array<TReciprocal, 20> t{};
  for (int f = 1; f <= 19; ++f) t[static_cast<size_t>(f)] = MakeReciprocal(f);
  return t;
}();

inline void StoreBits(uint64_t significand, int exponent, bool negative, Extended& out) {
  // exponent: the power of two of the significand's top bit.
  const uint64_t signExponent =
      static_cast<uint64_t>(exponent + 16383) | (static_cast<uint64_t>(negative) << 15);
  const uint64_t bits[2] = {significand, signExponent};
  std::memcpy(&out, bits, sizeof bits);
}

}  // namespace decimalbits

// m / 10^fraction (m below 10^19, fraction 0..19) correctly rounded to Extended, the
// sign in front, built on integers and stored as the 80-bit pattern in `out`: no x87
// load, division or store, which took a third of the reading of a typical scan file.
// A quotient that is exact or lies within a few units of 2^-128 of a rounding
// boundary cannot be decided this way: false then, and `out` is left alone.
inline bool DecimalToExtendedBits(uint64_t m, int fraction, bool negative, Extended& out) {
  if (m == 0) {
    decimalbits::StoreBits(0, -16383, negative, out);  // a zero of the sign given
    return true;
  }
  const int lz = __builtin_clzll(m);
  const uint64_t mn = m << lz;
  if (fraction == 0) {
    decimalbits::StoreBits(mn, 63 - lz, negative, out);
    return true;
  }
  if (fraction < 0 || fraction > 19) return false;
  // h approximates the exact m * 2^(127 + b + lz) / 10^f / 2^64 to within one unit
  // either way: the reciprocal is rounded up by less than one unit, the dropped low
  // product word is less than one unit.
  const decimalbits::TReciprocal& t = decimalbits::kReciprocals[static_cast<size_t>(fraction)];
  const decimalbits::u128 low = static_cast<decimalbits::u128>(mn) * static_cast<uint64_t>(t.Value);
  const decimalbits::u128 high =
      static_cast<decimalbits::u128>(mn) * static_cast<uint64_t>(t.Value >> 64);
  const decimalbits::u128 h = high + (low >> 64);
  // The top set bit moved to bit 127 (a unit then counts two), without a branch on
  // the data: 64 bits of significand, 64 below them, the first of those the half.
  // (The shift by 0 or 1 spelled out in words: the compiler's 128-bit shift handles any
  // count and cost a fifth of the conversion.)
  const uint64_t hi = static_cast<uint64_t>(h >> 64);
  const uint64_t lo = static_cast<uint64_t>(h);
  const uint64_t top = hi >> 63;
  const unsigned shift = static_cast<unsigned>(1 - top);
  uint64_t significand = (hi << shift) | ((lo >> 63) & shift);
  const uint64_t rest = lo << shift;
  const uint64_t belowHalf = rest & ~(uint64_t{1} << 63);
  // Within two units of an exact quotient or of a midpoint: undecidable here.
  if (belowHalf <= 4 || belowHalf >= (uint64_t{1} << 63) - 4) return false;
  int exponent = static_cast<int>(63 + top) - t.Bits - lz;
  significand += rest >> 63;  // above the midpoint: up
  if (significand == 0) {     // all ones rounded up
    significand = uint64_t{1} << 63;
    ++exponent;
  }
  decimalbits::StoreBits(significand, exponent, negative, out);
  return true;
}

// How many lines of one kind, and the first of them (a 0-based line index).
struct TLineTally {
  uint64_t Count = 0;
  uint64_t First = UINT64_MAX;
  void Add(uint64_t line) {
    ++Count;
    if (line < First) First = line;
  }
  void Add(const TLineTally& other, uint64_t lineBase) {
    Count += other.Count;
    if (other.Count != 0 && other.First + lineBase < First) First = other.First + lineBase;
  }
};

// The most numbers a sink can ask a line for.
inline constexpr int kMaxLineNumbers = 8;

// The tokenizer. TSink receives every line: Line(values, count) with count the numbers
// found, at most `need` + 1 (need + 1: more than `need`), values[0..min(count, need)) the
// first of them. The numbers after the `need`th are only seen, never converted. Every
// number up to the `need`th that is not well formed (a second sign or separator, a sign
// after its first character, no digit, beyond the Extended range: read as 0) is counted
// in Malformed, with the first line (from 0, of the lines fed) it stands in.
template <class TSink>
class TLineTokenizer {
 public:
  TLineTokenizer(TSink& sink, const TByteTable& table, int need, uint64_t lines)
      : Sink(sink), T(table), Need(need), Lines(lines), Fast(X87IsExtendedNearest()) {
#if defined(__SSE2__)
    // The line masks know digits, one separator, signs, CR and LF apart; a separator
    // that is also a sign character (or none at all) leaves every line to FastLine.
    for (size_t i = 0; i < table.size(); ++i)
      if (table[i] == kSeparator) Sep = static_cast<char>(i);
    Masks = Fast && Sep != 0 && Sep != '+' && Sep != '-';
#endif
  }

  // One block [p, end); end must be followed by kBlockPadding bytes the tokenizer may
  // overwrite. False once all `lines` lines have ended; Stop then points just past the
  // last one.
  bool Feed(char* p, char* end) {
    *end = '\n';
    if (end > p) LastByte = static_cast<unsigned char>(end[-1]);
    if (Mid) {
      p = GeneralLine(p, end);
      if (p == nullptr) return true;
      if (Done == Lines) return Stopped(p);
    }
    for (;;) {
      if (Fast) {
        for (;;) {
          const char* q = Masks ? MaskLine(p, end) : nullptr;
          if (q == nullptr) q = FastLine(p, end);
          if (q == nullptr) break;
          EndLine();
          p = const_cast<char*>(q);
          if (Done == Lines) return Stopped(p);
        }
      }
      if (p == end) return true;
      p = GeneralLine(p, end);
      if (p == nullptr) return true;
      if (Done == Lines) return Stopped(p);
    }
  }

  // At the end of the data: the last line needs no line feed. Lines counted but no
  // longer there (the file shrank meanwhile) read as empty.
  void Finish() {
    if (LastByte != '\n' && LastByte != 0x100 && Done < Lines) EndLine();
    while (Done < Lines) EndLine();
  }

  uint64_t Done = 0;
  const char* Stop = nullptr;
  TLineTally Malformed;

 private:
  bool Stopped(char* p) {
    Stop = p;
    return false;
  }

  static constexpr uint64_t kPow10Int[9] = {1,      10,      100,      1000,     10000,
                                            100000, 1000000, 10000000, 100000000};

  // Eight digit values (first digit in the lowest byte) to their number.
  static uint32_t EightDigits(uint64_t x) {
    x = x * 10 + (x >> 8);
    x = (((x & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
         (((x >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
        32;
    return static_cast<uint32_t>(x);
  }

  // Appends the run of digits at p to m; false when the number would pass 19 digits.
  // Reads whole words: the stop after the block's data ends every run in time.
  static bool Digits(const char*& p, uint64_t& m, int& digits) {
    for (;;) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      const uint64_t x = w - 0x3030303030303030ULL;
      // High bit of a byte: below '0', above '9', or not ASCII. Borrows and carries only
      // run towards later bytes, so the first flagged byte is the first non-digit.
      const uint64_t stop = (x | (w + 0x4646464646464646ULL) | w) & 0x8080808080808080ULL;
      const int len = stop ? __builtin_ctzll(stop) >> 3 : 8;
      if (len == 0) return true;
      if (digits + len > 19) return false;
      m = m * kPow10Int[len] + EightDigits(x << (64 - 8 * len));
      digits += len;
      p += len;
      if (len < 8) return true;
    }
  }

  static Extended ToExtended(uint64_t m, int digits, int fraction, bool negative) {
    static constexpr Extended kPow10[20] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,
                                            1e7L,  1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L,
                                            1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L};
    // m < 10^19 and 10^fraction are exact: one correctly rounded division.
    Extended x =
        digits <= 18 ? static_cast<Extended>(static_cast<int64_t>(m)) : static_cast<Extended>(m);
    if (fraction != 0) x /= kPow10[fraction];
    return negative ? -x : x;
  }

  // A number of the fast form at p (a number character), ending inside the block. nullptr
  // for anything else: no digit, more than 19 digits, a second sign or separator, a CR
  // that may join it to the next number, or the block's end.
  const char* FastToken(const char* p, const char* end, Extended& out) const {
    unsigned char c = T[static_cast<unsigned char>(*p)];
    const bool negative = c == kMinus;
    p += c >= kPlus;
    uint64_t m = 0;
    int digits = 0;
    if (!Digits(p, m, digits)) return nullptr;
    int fraction = 0;
    if (T[static_cast<unsigned char>(*p)] == kSeparator) {
      ++p;
      const int before = digits;
      if (!Digits(p, m, digits)) return nullptr;
      fraction = digits - before;
    }
    if (digits == 0) return nullptr;
    c = T[static_cast<unsigned char>(*p)];
    if (c == kCR) {
      if (p + 1 >= end) return nullptr;
      const unsigned char next = T[static_cast<unsigned char>(p[1])];
      if (next != kOther && next != kLF) return nullptr;
    } else if (c != kOther && (c != kLF || p == end)) {
      return nullptr;
    }
    if (!DecimalToExtendedBits(m, fraction, negative, out))
      out = ToExtended(m, digits, fraction, negative);
    return p;
  }

#if defined(__SSE2__)
  // Bits of 16 bytes at p, placed at `shift`: digits, separators, signs, minus signs,
  // CRs and line feeds.
  struct TLineMasks {
    uint64_t Digit = 0, Sep = 0, Sign = 0, Minus = 0, Cr = 0, Lf = 0;
  };
  void Classify(const char* p, int shift, TLineMasks& m) const {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto bits = [shift](__m128i mask) {
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(mask))) << shift;
    };
    // Signed comparisons: bytes from 0x80 on are negative, so never digits.
    m.Digit |= bits(_mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                  _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1))));
    m.Sep |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(Sep)));
    const __m128i minus = _mm_cmpeq_epi8(v, _mm_set1_epi8('-'));
    m.Minus |= bits(minus);
    m.Sign |= bits(_mm_or_si128(minus, _mm_cmpeq_epi8(v, _mm_set1_epi8('+'))));
    m.Cr |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
    m.Lf |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
  }

  // The number of the len (0..8) digits at q.
  static uint64_t ShortDigits(const char* q, int len) {
    if (len == 0) return 0;
    uint64_t w;
    std::memcpy(&w, q, 8);
    return EightDigits((w - 0x3030303030303030ULL) << (64 - 8 * len));
  }

  // The common line of up to 63 bytes, classified 16 bytes at a time: the numbers are
  // the runs of digits, separators and signs, each checked by its bits (a sign only in
  // front, at most one separator, a digit, at most 8 digits before and after the
  // separator). The values are built after all numbers are found, without a branch on
  // the sign. nullptr leaves the line to FastLine: a longer line, a CR anywhere but
  // right before the line feed, a number of another form, or the block's end.
  const char* MaskLine(const char* p, const char* end) {
    TLineMasks m;
    Classify(p, 0, m);
    Classify(p + 16, 16, m);
    if (m.Lf == 0) {
      Classify(p + 32, 32, m);
      Classify(p + 48, 48, m);
      if (m.Lf == 0) return nullptr;
    }
    const int len = __builtin_ctzll(m.Lf);
    if (p + len == end) return nullptr;
    const uint64_t line = (uint64_t{1} << len) - 1;
    const uint64_t lastCr = len > 0 ? uint64_t{1} << (len - 1) : 0;
    if ((m.Cr & line & ~lastCr) != 0) return nullptr;
    const uint64_t number = (m.Digit | m.Sep | m.Sign) & line;
    uint64_t starts = number & ~(number << 1);
    uint64_t mantissa[kMaxLineNumbers];
    int fraction[kMaxLineNumbers];
    bool negative[kMaxLineNumbers];
    int n = 0;
    while (starts != 0 && n < Need) {
      const int s = __builtin_ctzll(starts);
      starts &= starts - 1;
      const int length = __builtin_ctzll(~(number >> s));  // the line ends before bit 63
      const uint64_t token = ((uint64_t{1} << length) - 1) << s;
      const uint64_t sign = m.Sign & token;
      if ((sign & ~(uint64_t{1} << s)) != 0) return nullptr;
      const uint64_t separator = m.Sep & token;
      if ((separator & (separator - 1)) != 0) return nullptr;
      const int first = s + (sign != 0 ? 1 : 0);
      const int after = s + length;
      const int whole = separator != 0 ? __builtin_ctzll(separator) - first : after - first;
      const int fractional = separator != 0 ? after - first - whole - 1 : 0;
      if (whole + fractional == 0 || whole > 8 || fractional > 8) return nullptr;
      mantissa[n] = ShortDigits(p + first, whole) * kPow10Int[fractional] +
                    ShortDigits(p + first + whole + 1, fractional);
      fraction[n] = fractional;
      negative[n] = ((m.Minus >> s) & 1) != 0;
      ++n;
    }
    for (int i = 0; i < n; ++i)
      if (!DecimalToExtendedBits(mantissa[i], fraction[i], negative[i], Values[i]))
        Values[i] = ToExtended(mantissa[i], 16, fraction[i], negative[i]);
    // A start left over is a number beyond the format's.
    Count = n + (starts != 0);
    return p + len + 1;
  }
#else
  const char* MaskLine(const char*, const char*) { return nullptr; }
#endif

  // A whole line of the common shape from its start; returns the start of the next line,
  // or nullptr to leave this one to the general scanner.
  const char* FastLine(const char* p, const char* end) {
    int n = 0;
    for (;;) {
      unsigned char c = T[static_cast<unsigned char>(*p)];
      while (c == kOther || c == kCR) c = T[static_cast<unsigned char>(*++p)];
      if (c == kLF) {
        if (p == end) return nullptr;
        Count = n;
        return p + 1;
      }
      p = FastToken(p, end, Values[n]);
      if (p == nullptr) return nullptr;
      if (++n == Need) break;
    }
    // Whether another number follows settles the verdict; then on to the line feed (the
    // stop at the end is one too).
    unsigned char c = T[static_cast<unsigned char>(*p)];
    while (c == kOther || c == kCR) c = T[static_cast<unsigned char>(*++p)];
    if (c != kLF) {
      ++n;
      p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p) + 1));
    }
    if (p == end) return nullptr;
    Count = n;
    return p + 1;
  }

  // The general scanner, from wherever the line stands to its line feed (returns the
  // start of the next line) or to the end of the block (returns nullptr; the line goes on
  // in the next block).
  char* GeneralLine(char* p, char* end) {
    Mid = true;
    if (InToken) p = Continue(p, end);
    for (;;) {
      if (Skipping) {
        void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
        if (lf == nullptr) return nullptr;
        p = static_cast<char*>(lf);
      }
      for (;;) {  // between numbers
        if (p == end) return nullptr;
        const unsigned char c = T[static_cast<unsigned char>(*p)];
        if (c == kOther || c == kCR) {
          ++p;
          continue;
        }
        if (c == kLF) {
          EndLine();
          Mid = false;
          return p + 1;
        }
        break;
      }
      if (Count == Need) {  // a number beyond the format's: the rest cannot change the verdict
        ++Count;
        Skipping = true;
        continue;
      }
      Extended v;
      if (const char* q = Fast ? BlockNumber(p, end, v) : nullptr) {
        AddNumber(v);
        p = const_cast<char*>(q);
      } else {
        Token.Reset();
        InToken = true;
        p = Continue(p, end);
      }
    }
  }

  // Feeds the digit scanner until the number ends or the block does.
  char* Continue(char* p, char* end) {
    for (; p != end; ++p) {
      const unsigned char c = T[static_cast<unsigned char>(*p)];
      if (c < kSeparator) {
        if (c == kOther) break;
        Token.Digit(c - 1u);
      } else if (c == kSeparator) {
        Token.Separator();
      } else if (c == kPlus || c == kMinus) {
        Token.Sign(c == kMinus);
      } else if (c == kLF) {
        break;
      }  // a CR is dropped: the number goes on
    }
    if (p != end) {
      FinishToken();
      InToken = false;
    }
    return p;
  }

  // A number of up to 19 digits wholly inside the block, checked byte by byte; nullptr
  // hands it to the digit scanner.
  const char* BlockNumber(const char* p, const char* end, Extended& v) const {
    const char* q = p;
    unsigned char c = T[static_cast<unsigned char>(*q)];
    const bool negative = c == kMinus;
    if (c == kPlus || c == kMinus) ++q;
    uint64_t m = 0;
    const char* digits = q;
    while (q != end && (c = T[static_cast<unsigned char>(*q)]) - 1u < 10u) {
      m = m * 10 + (c - 1u);
      ++q;
    }
    ptrdiff_t count = q - digits;
    ptrdiff_t fraction = 0;
    if (q != end && c == kSeparator) {
      const char* start = ++q;
      while (q != end && (c = T[static_cast<unsigned char>(*q)]) - 1u < 10u) {
        m = m * 10 + (c - 1u);
        ++q;
      }
      fraction = q - start;
      count += fraction;
    }
    // No digit ("." or a sign alone): the digit scanner tells it malformed.
    if (q == end || count > 19 || count == 0) return nullptr;
    if (c == kCR) {
      if (q + 1 == end) return nullptr;
      const unsigned char next = T[static_cast<unsigned char>(q[1])];
      if (next != kOther && next != kLF) return nullptr;
    } else if (c != kOther && c != kLF) {
      return nullptr;
    }
    v = ToExtended(m, static_cast<int>(count), static_cast<int>(fraction), negative);
    return q;
  }

  void AddNumber(Extended v) { Values[Count++] = v; }

  void FinishToken() {
    Extended v;
    if (!Token.Finish(v) || !Token.HasDigit()) [[unlikely]]
      Malformed.Add(Done);
    AddNumber(v);
  }

  void EndLine() {
    if (InToken) {
      FinishToken();
      InToken = false;
    }
    Sink.Line(Values, Count);
    Count = 0;
    Skipping = false;
    ++Done;
  }

  TSink& Sink;
  const TByteTable& T;
  const int Need;
  const uint64_t Lines;
  int Count = 0;
  bool Mid = false;  // inside a line the general scanner began
  bool Skipping = false;
  bool InToken = false;
  const bool Fast;
  char Sep = 0;          // the separator character, for the line masks
  bool Masks = false;    // MaskLine may take lines
  int LastByte = 0x100;  // none yet
  Extended Values[kMaxLineNumbers] = {};
  TDecimalScanner Token;
};

// ---- Lines read in a way the user probably did not mean ----------------------------

// What TLineInspector finds in a line.
enum : unsigned {
  kLineExponent = 1,
  kLineOtherSeparator = 2,
  kLineLetters = 4,
  kLineNonAscii = 8,
};
inline constexpr int kLineFlagKinds = 4;

// The separator a user may have meant instead of the chosen one: "," for "." and "."
// for ","; 0 for any other choice.
char OtherDecimalSeparator(char separator);

// Byte classes of TLineInspector, from the tokenizer's.
using TInspectTable = std::array<unsigned char, 256>;
TInspectTable MakeInspectTable(const TByteTable& table, char separator);

// Reads one line as the tokenizer does (CRs dropped) and tells what is odd about it:
//  - kLineExponent: "e" or "E" after a digit or the separator and before a digit (a
//    sign may come between): a number in exponent form, read as two numbers;
//  - kLineLetters: any other ASCII letter ("nan", a header, a unit);
//  - kLineOtherSeparator: a run of number characters and the other separator that holds
//    that separator exactly once, between two digits, and not the chosen one: "20,0004"
//    read with "." (two numbers), but not "1.5,2.5,3.5" (a comma-separated file read
//    right) nor "1,2,3" (integers separated by commas);
//  - kLineNonAscii: a number right after a byte beyond ASCII, as after the UTF-8 bytes
//    of a Unicode minus "\u2212" or a no-break space between thousands: the character
//    only separates numbers, so "\u221220.5" reads as 20.5.
// Fed piece by piece, so a line may span read blocks.
class TLineInspector {
 public:
  explicit TLineInspector(const TInspectTable& table) : Class(table) {}
  void Feed(const char* p, const char* end);
  // The flags of the line fed since the last Finish; ready for the next line.
  unsigned Finish();

 private:
  void EndToken();

  const TInspectTable& Class;
  unsigned char Prev = 0;      // class of the byte before (CRs skipped), 0 at the start
  unsigned char Exponent = 0;  // 1: an "e" after a digit or separator; 2: and a sign
  bool OtherAfterDigit = false;
  bool InToken = false;
  bool TokenSeparator = false;
  bool TokenFlanked = false;
  int TokenOthers = 0;
  unsigned Flags = 0;
};

// Bytes after a Ctrl-Z that are not white space (space, tab, LF, VT, FF, CR, Ctrl-Z).
uint64_t CountNonBlank(const char* p, size_t n);

// Pass 1 over one byte range of a file, block by block, up to the end of the data (a
// Ctrl-Z or the end of the file). Besides the line feeds it counts what pass 2 cannot
// know before it starts:
//  - the lines without a digit, which can hold no point and get no room in the point
//    array. A line is followed from its start to its first digit or its line feed by
//    the carry of one addition per 64 bytes;
//  - the rare bytes, found 64 bytes at a time: ASCII letters, bytes beyond ASCII, the
//    other decimal
//    separator (only where it may be read wrongly: between digits, no separator
//    before it in its run) and CRs not followed by a LF. Only the lines around them
//    are inspected, right in the block when the whole line lies in it; a line that
//    reaches beyond the block is listed for the caller to inspect.
// Line numbers here are 0-based and count the line feeds before, in the range.
class TRangeSurvey {
 public:
  TRangeSurvey(const TInspectTable& table, char separator);

  // n bytes of data at file offset `offset`, followed by kBlockPadding readable bytes;
  // endsData: no data follows them.
  void Block(const char* buf, size_t n, uint64_t offset, bool endsData);
  // After the last block.
  void Finish();

  // A line that reaches beyond the block its rare byte was found in. Start is the
  // offset of its first byte, UINT64_MAX when the line began before the range.
  struct TDeferred {
    uint64_t Line = 0;
    uint64_t Start = 0;
  };

  uint64_t Bytes = 0;
  uint64_t LineFeeds = 0;
  uint64_t FirstLineFeed = UINT64_MAX;  // file offset
  uint64_t LastLineStart = UINT64_MAX;  // just after the last line feed
  int FirstByte = 0x100;                // 0x100 for none
  int LastByte = 0x100;
  // Line feeds ending a line without a digit, the range's start taken as a line start.
  uint64_t DigitlessLineFeeds = 0;
  bool HeadDigitless = false;  // the part before the first line feed has no digit
  bool EndDigitless = true;    // the part after the last line feed has no digit
  bool PendingCr = false;      // the last byte is a CR and the data goes on
  uint64_t PendingCrLine = 0;
  TLineTally LoneCr;
  TLineTally Lines[kLineFlagKinds];  // by flag: exponent, other separator, letters, non-ASCII
  std::vector<TDeferred> Deferred;

 private:
  void FlushLineFeeds();
  void Rare(size_t i, size_t valid, uint64_t lf, uint64_t lineFeedsBefore);
  void Inspect(size_t i, int bit, uint64_t lf, uint64_t lineFeedsBefore);
  void Tally(unsigned flags, uint64_t line);

  TLineInspector Inspector;
  char Separator;
  char Other;
  // The block being surveyed.
  const char* Buf = nullptr;
  uint64_t Offset = 0;
  size_t Size = 0;
  bool EndsData = false;
  // Line feeds not yet in LineFeeds: byte counters of 64-byte chunks, summed every 63.
#if defined(__SSE2__)
  __m128i LineFeedBytes = _mm_setzero_si128();
#endif
  int PendingChunks = 0;
  uint64_t LineStartCarry = 1;  // a line start, or a line without a digit so far, at bit 0
  uint64_t SeparatorCarry = 0;  // the run of number characters at bit 0 holds the separator
  uint64_t SeparatorCarryAt = UINT64_MAX;
  uint64_t SkipUntil = 0;  // rare bytes before this offset lie in lines inspected already
};

}  // namespace scanfile

#include "scan/PolarConversion.h"
#include "scan/Scan.h"

namespace scanfile {

// Turns lines into points: a line with enough numbers, its coordinates within
// kMaxCoordinate, whose polar conversion succeeds is written to the next entry of Out,
// every other line counts as not used; lines with
// fewer or more numbers than the format reads are tallied. Out has room for Capacity
// points (the lines pass 1 found a digit in); a line beyond them means the file changed
// since: with Grow (the only piece of a read) the array grows, else Overflow is set and
// nothing more is written.
struct TPointSink {
  TPointSink(TScanPoint* out, int64_t capacity, int need, uint64_t firstLine,
             TScanPoints* grow = nullptr)
      : Out(out), Capacity(capacity), Need(need), FirstLine(firstLine), Grow(grow) {}

  void Line(const Extended* v, int count) {
    if (count != Need) [[unlikely]] {
      if (count > Need)
        More.Add(FirstLine + static_cast<uint64_t>(Kept + NotUsed));
      else if (count > 0)
        Fewer.Add(FirstLine + static_cast<uint64_t>(Kept + NotUsed));
    }
    if (count >= Need) {
      if (!WithinScannerReach(v[0], v[1], v[2])) [[unlikely]] {
        Far.Add(FirstLine + static_cast<uint64_t>(Kept + NotUsed));
        ++NotUsed;
        return;
      }
      Extended d, w, ze;
      if (XYZToPolar(v[0], v[1], v[2], d, w, ze)) {
        if (Kept == Capacity && !MakeRoom()) [[unlikely]]
          return;
        TScanPoint& r = Out[Kept++];
        SetPosition(r, v[0], v[1], v[2], w, ze);
        r.I = Need == 4 ? RoundIntensity(v[3]) : 0;
        return;
      }
    }
    ++NotUsed;
  }

  bool MakeRoom() {
    if (Grow == nullptr || Out != Grow->data()) {
      Overflow = true;
      return false;
    }
    Grow->resize(std::max<size_t>(Grow->size() * 2, size_t{1} << 16));
    Grew = true;
    Out = Grow->data();
    Capacity = static_cast<int64_t>(Grow->size());
    return true;
  }

  TScanPoint* Out;
  int64_t Capacity;
  const int Need;
  const uint64_t FirstLine;  // of the piece, 0-based
  TScanPoints* const Grow;
  int64_t Kept = 0;
  int64_t NotUsed = 0;
  bool Overflow = false;
  bool Grew = false;
  TLineTally Fewer;
  TLineTally More;
  TLineTally Far;  // lines with a coordinate beyond kMaxCoordinate: not used
};

}  // namespace scanfile
