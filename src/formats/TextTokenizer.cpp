#include "formats/TextTokenizer.h"

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scanfile {

TByteTable MakeByteTable(char separator) {
  TByteTable table;
  table.fill(kOther);
  table['+'] = kPlus;
  table['-'] = kMinus;
  table[static_cast<unsigned char>(separator)] = kSeparator;
  for (int d = 0; d < 10; ++d) table['0' + d] = static_cast<unsigned char>(1 + d);
  table['\r'] = kCR;
  table['\n'] = kLF;
  return table;
}

uint64_t CountLineFeeds(const char* p, size_t n) {
  uint64_t count = 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  while (i + 16 <= n) {
    // Byte counters of at most 255 steps, then summed.
    __m128i acc = _mm_setzero_si128();
    const size_t stop = std::min(n - 15, i + 255 * 16);
    for (; i < stop; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(v, lf));
    }
    const __m128i sums = _mm_sad_epu8(acc, _mm_setzero_si128());
    count += static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i < n; ++i) count += p[i] == '\n';
  return count;
}

char OtherDecimalSeparator(char separator) {
  return separator == '.' ? ',' : separator == ',' ? '.' : 0;
}

namespace {

// Classes of TLineInspector.
enum : unsigned char {
  cOther,
  cDigit,
  cSeparator,
  cSign,
  cOtherSeparator,
  cLetter,
  cE,
  cCR,
  cNonAscii,
};

bool IsAsciiLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

uint64_t Popcount(uint64_t x) {
  // No POPCNT in the baseline instruction set; the survey calls this rarely.
  x -= (x >> 1) & 0x5555555555555555ULL;
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return (x * 0x0101010101010101ULL) >> 56;
}

uint64_t BitsBelow(int bit) { return (uint64_t{1} << bit) - 1; }

}  // namespace

TInspectTable MakeInspectTable(const TByteTable& table, char separator) {
  const char other = OtherDecimalSeparator(separator);
  TInspectTable t;
  for (int b = 0; b < 256; ++b) {
    const unsigned char c = table[static_cast<size_t>(b)];
    unsigned char k = cOther;
    if (c == kCR || c == kLF)
      k = cCR;  // a LF never reaches the inspector; a CR is dropped
    else if (c >= 1 && c <= 10)
      k = cDigit;
    else if (c == kSeparator)
      k = cSeparator;
    else if (c == kPlus || c == kMinus)
      k = cSign;
    else if (other != 0 && b == static_cast<unsigned char>(other))
      k = cOtherSeparator;
    else if (b == 'e' || b == 'E')
      k = cE;
    else if (IsAsciiLetter(b))
      k = cLetter;
    else if (b >= 0x80)
      k = cNonAscii;
    t[static_cast<size_t>(b)] = k;
  }
  return t;
}

void TLineInspector::Feed(const char* p, const char* end) {
  for (; p != end; ++p) {
    const unsigned char c = Class[static_cast<unsigned char>(*p)];
    if (c == cCR) continue;
    if (Exponent != 0) {
      if (c == cDigit) {
        Flags |= kLineExponent;
        Exponent = 0;
      } else if (Exponent == 1 && c == cSign) {
        Exponent = 2;
      } else {
        Flags |= kLineLetters;  // the "e" was no exponent
        Exponent = 0;
      }
    }
    if (c == cE) {
      if (Prev == cDigit || Prev == cSeparator)
        Exponent = 1;
      else
        Flags |= kLineLetters;
    } else if (c == cLetter) {
      Flags |= kLineLetters;
    }
    if (c == cDigit || c == cSeparator || c == cSign || c == cOtherSeparator) {
      if (!InToken) {
        if (Prev == cNonAscii) Flags |= kLineNonAscii;
        InToken = true;
        TokenSeparator = TokenFlanked = false;
        TokenOthers = 0;
      }
      if (c == cSeparator) TokenSeparator = true;
      if (c == cOtherSeparator && TokenOthers < 2) ++TokenOthers;
      if (c == cDigit && OtherAfterDigit) TokenFlanked = true;
    } else if (InToken) {
      EndToken();
    }
    OtherAfterDigit = c == cOtherSeparator && Prev == cDigit;
    Prev = c;
  }
}

void TLineInspector::EndToken() {
  if (TokenOthers == 1 && TokenFlanked && !TokenSeparator) Flags |= kLineOtherSeparator;
  InToken = false;
}

unsigned TLineInspector::Finish() {
  if (Exponent != 0) Flags |= kLineLetters;
  if (InToken) EndToken();
  const unsigned flags = Flags;
  Prev = 0;
  Exponent = 0;
  OtherAfterDigit = false;
  Flags = 0;
  return flags;
}

uint64_t CountNonBlank(const char* p, size_t n) {
  uint64_t blank = 0;
  size_t i = 0;
#if defined(__SSE2__)
  while (i + 16 <= n) {
    __m128i acc = _mm_setzero_si128();
    const size_t stop = std::min(n - 15, i + 255 * 16);
    for (; i < stop; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      // TAB LF VT FF CR are 9..13: moved to -128..-124 for one signed comparison.
      const __m128i control =
          _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(0x77)), _mm_set1_epi8(-123));
      const __m128i b =
          _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                             _mm_cmpeq_epi8(v, _mm_set1_epi8(kCtrlZ))));
      acc = _mm_sub_epi8(acc, b);
    }
    const __m128i sums = _mm_sad_epu8(acc, _mm_setzero_si128());
    blank += static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i < n; ++i) {
    const char c = p[i];
    blank += c == ' ' || (c >= 9 && c <= 13) || c == kCtrlZ;
  }
  return n - blank;
}

namespace {

// The bits of 64 bytes at p the rare path needs (bit k for p[k]); only those of the kinds
// of rare bytes present are worked out.
struct TRareMasks {
  uint64_t Letter = 0, LoneCr = 0;
  // For the other separator: its bytes, the separator's, the runs of number characters
  // with it (CRs inside: they are dropped) and the digits with the CRs.
  uint64_t Other = 0, Separator = 0, Run = 0, NearDigit = 0;
};

#if defined(__SSE2__)
inline __m128i DigitBytes(__m128i v) {
  // '0'..'9' moved to -128..-119 for one signed comparison.
  return _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(0x50)), _mm_set1_epi8(-118));
}
inline __m128i LetterBytes(__m128i v) {
  // Lower case by the 0x20 bit, then 'a'..'z' moved to -128..-103.
  return _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8(0x1F)),
                        _mm_set1_epi8(-102));
}
// Bytes from 0x80 on: negative as signed bytes.
inline __m128i NonAsciiBytes(__m128i v) { return _mm_cmplt_epi8(v, _mm_setzero_si128()); }
inline __m128i LoneCrBytes(__m128i v, __m128i next) {
  return _mm_andnot_si128(_mm_cmpeq_epi8(next, _mm_set1_epi8('\n')),
                          _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
}
inline uint64_t Bits(__m128i mask, int k) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(mask))) << (16 * k);
}
#endif

void RareMasks(const char* p, char separator, char other, TRareMasks& m) {
#if defined(__SSE2__)
  __m128i letters = _mm_setzero_si128(), lone = _mm_setzero_si128(), others = _mm_setzero_si128();
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k + 1));
    letters = _mm_or_si128(letters, _mm_or_si128(LetterBytes(v), NonAsciiBytes(v)));
    lone = _mm_or_si128(lone, LoneCrBytes(v, next));
    if (other != 0) others = _mm_or_si128(others, _mm_cmpeq_epi8(v, _mm_set1_epi8(other)));
  }
  const unsigned kinds = (_mm_movemask_epi8(letters) != 0 ? 1 : 0) |
                         (_mm_movemask_epi8(lone) != 0 ? 2 : 0) |
                         (_mm_movemask_epi8(others) != 0 ? 4 : 0);
  if (kinds == 0) return;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    if (kinds & 1) m.Letter |= Bits(_mm_or_si128(LetterBytes(v), NonAsciiBytes(v)), k);
    if (kinds & 2) {
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k + 1));
      m.LoneCr |= Bits(LoneCrBytes(v, next), k);
    }
    if (kinds & 4) {
      const __m128i o = _mm_cmpeq_epi8(v, _mm_set1_epi8(other));
      const __m128i s = _mm_cmpeq_epi8(v, _mm_set1_epi8(separator));
      const __m128i near = _mm_or_si128(DigitBytes(v), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
      const __m128i sign = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('+')),
                                        _mm_cmpeq_epi8(v, _mm_set1_epi8('-')));
      m.Other |= Bits(o, k);
      m.Separator |= Bits(s, k);
      m.NearDigit |= Bits(near, k);
      m.Run |= Bits(_mm_or_si128(_mm_or_si128(near, sign), _mm_or_si128(o, s)), k);
    }
  }
#else
  for (int k = 0; k < 64; ++k) {
    const uint64_t bit = uint64_t{1} << k;
    const char c = p[k];
    const bool near = (c >= '0' && c <= '9') || c == '\r';
    if (IsAsciiLetter(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80)
      m.Letter |= bit;
    if (c == '\r' && p[k + 1] != '\n') m.LoneCr |= bit;
    if (other != 0) {
      if (c == other) m.Other |= bit;
      if (c == separator) m.Separator |= bit;
      if (near) m.NearDigit |= bit;
      if (near || c == other || c == separator || c == '+' || c == '-') m.Run |= bit;
    }
  }
#endif
}

}  // namespace

TRangeSurvey::TRangeSurvey(const TInspectTable& table, char separator)
    : Inspector(table), Separator(separator), Other(OtherDecimalSeparator(separator)) {}

namespace {

// The masks of 64 bytes at p (bit k for p[k]; p[64] must be readable) that every chunk
// needs: line feeds and digits, with the line feeds' byte counters, and whether a rare
// byte may be among them: a byte above '@' or beyond ASCII (the letters and a few signs that scan
// files hardly hold), the other separator, or a CR not followed by a LF.
struct TChunk {
  uint64_t Lf = 0, Digit = 0;
  bool MaybeRare = false;
#if defined(__SSE2__)
  __m128i LfCount = _mm_setzero_si128();
#endif
};

[[gnu::always_inline]] inline void ReadChunk(const char* p, char other, TChunk& c) {
#if defined(__SSE2__)
  __m128i rare = _mm_setzero_si128();
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k + 1));
    const __m128i isLf = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
    c.LfCount = _mm_sub_epi8(c.LfCount, isLf);
    c.Lf |= Bits(isLf, k);
    c.Digit |= Bits(DigitBytes(v), k);
    // Signed: '@' < v catches the letters, v < 0 every byte beyond ASCII.
    rare = _mm_or_si128(rare, NonAsciiBytes(v));
    rare = _mm_or_si128(rare, _mm_or_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('@')),
                                           _mm_or_si128(LoneCrBytes(v, next),
                                                        _mm_cmpeq_epi8(v, _mm_set1_epi8(other)))));
  }
  c.MaybeRare = _mm_movemask_epi8(rare) != 0;
#else
  for (int k = 0; k < 64; ++k) {
    const char b = p[k];
    if (b == '\n') c.Lf |= uint64_t{1} << k;
    if (b >= '0' && b <= '9') c.Digit |= uint64_t{1} << k;
    c.MaybeRare |= IsAsciiLetter(static_cast<unsigned char>(b)) ||
                   static_cast<unsigned char>(b) >= 0x80 || (b == '\r' && p[k + 1] != '\n') ||
                   b == other;
  }
#endif
}

}  // namespace

void TRangeSurvey::Block(const char* buf, size_t n, uint64_t offset, bool endsData) {
  if (n == 0) {
    if (endsData) PendingCr = false;  // a CR at the end of the data runs no lines together
    return;
  }
  if (FirstByte == 0x100) FirstByte = static_cast<unsigned char>(buf[0]);
  if (PendingCr && buf[0] != '\n') LoneCr.Add(PendingCrLine);
  PendingCr = false;
  Buf = buf;
  Offset = offset;
  Size = n;
  EndsData = endsData;
  // Without another separator, 'A' stands in: a letter is rare anyway.
  const char other = Other != 0 ? Other : 'A';
  uint64_t carry = LineStartCarry;
  for (size_t i = 0; i < n; i += 64) {
    TChunk c;
    ReadChunk(buf + i, other, c);
    if (n - i < 64) {
      c.Lf &= BitsBelow(static_cast<int>(n - i));
      c.Digit &= BitsBelow(static_cast<int>(n - i));
    }
    // Walkers start at every line start and run over bytes that are neither digits nor
    // line feeds: the carry of the addition. One that stops at a line feed found no
    // digit in its line; one that runs off the top goes on in the next chunk.
    const uint64_t through = ~(c.Digit | c.Lf);
    const uint64_t sum = ((c.Lf << 1) | carry) + through;
    const uint64_t digitless = sum & ~through & c.Lf;
    carry = (sum < through ? 1 : 0) | (c.Lf >> 63);
    if (digitless != 0) [[unlikely]]
      DigitlessLineFeeds += Popcount(digitless);
    if (FirstLineFeed == UINT64_MAX && c.Lf != 0) [[unlikely]] {
      const int first = __builtin_ctzll(c.Lf);
      FirstLineFeed = offset + i + static_cast<uint64_t>(first);
      HeadDigitless = ((digitless >> first) & 1) != 0;
    }
    if (c.MaybeRare) [[unlikely]] {
      FlushLineFeeds();
      Rare(i, std::min<size_t>(n - i, 64), c.Lf, LineFeeds);
    }
#if defined(__SSE2__)
    if (n - i >= 64) {
      LineFeedBytes = _mm_add_epi8(LineFeedBytes, c.LfCount);
      if (++PendingChunks == 63) FlushLineFeeds();  // the byte counters hold up to 255
      continue;
    }
#endif
    LineFeeds += Popcount(c.Lf);
  }
  LineStartCarry = carry;
  if (buf[n - 1] == '\r' && !endsData) {
    PendingCr = true;
    FlushLineFeeds();
    PendingCrLine = LineFeeds;  // every line feed of the block lies before it
  }
  if (const void* lf = memrchr(buf, '\n', n))
    LastLineStart = offset + static_cast<uint64_t>(static_cast<const char*>(lf) - buf) + 1;
  LastByte = static_cast<unsigned char>(buf[n - 1]);
  Bytes += n;
}

void TRangeSurvey::Finish() {
  FlushLineFeeds();
  EndDigitless = LineStartCarry != 0;
}

void TRangeSurvey::FlushLineFeeds() {
#if defined(__SSE2__)
  const __m128i sums = _mm_sad_epu8(LineFeedBytes, _mm_setzero_si128());
  LineFeeds += static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
               static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  LineFeedBytes = _mm_setzero_si128();
#endif
  PendingChunks = 0;
}

[[gnu::noinline]] void TRangeSurvey::Rare(size_t i, size_t valid, uint64_t lf,
                                          uint64_t lineFeedsBefore) {
  TRareMasks m;
  RareMasks(Buf + i, Separator, Other, m);
  const uint64_t inChunk = valid == 64 ? ~uint64_t{0} : BitsBelow(static_cast<int>(valid));
  uint64_t lone = m.LoneCr & inChunk;
  // A CR at the end of the block waits for the next block's first byte.
  if (i + 64 >= Size) lone &= ~(uint64_t{1} << (Size - 1 - i));
  if (lone != 0) {
    LoneCr.Count += Popcount(lone);
    if (LoneCr.First == UINT64_MAX)
      LoneCr.First = lineFeedsBefore + Popcount(lf & BitsBelow(__builtin_ctzll(lone)));
  }
  const uint64_t at = Offset + i;
  uint64_t candidates = m.Letter;
  if ((m.Other & inChunk) != 0) {
    // The other separator matters only between digits (a CR may lie between, it is
    // dropped) and in a run of number characters without the separator before it: the
    // separator's carry runs up through the run, over every byte above it.
    const uint64_t run = m.Run & inChunk;
    const uint64_t carryIn = SeparatorCarryAt == at ? SeparatorCarry : 0;
    const unsigned __int128 sum = static_cast<unsigned __int128>(run) + m.Separator + carryIn;
    const uint64_t covered = run & ~static_cast<uint64_t>(sum);
    SeparatorCarry = static_cast<uint64_t>(sum >> 64);
    SeparatorCarryAt = at + 64;
    // Neighbours outside the chunk are taken as digits: inspecting a line too many
    // costs time, one too few a warning.
    const uint64_t flanked =
        m.Other & ((m.NearDigit << 1) | 1) & ((m.NearDigit >> 1) | (uint64_t{1} << (valid - 1)));
    candidates |= flanked & ~covered;
  }
  candidates &= inChunk;
  for (;;) {
    if (SkipUntil > at)
      candidates &= SkipUntil - at >= 64 ? 0 : ~BitsBelow(static_cast<int>(SkipUntil - at));
    if (candidates == 0) return;
    Inspect(i, __builtin_ctzll(candidates), lf, lineFeedsBefore);
  }
}

void TRangeSurvey::Inspect(size_t i, int bit, uint64_t lf, uint64_t lineFeedsBefore) {
  const uint64_t below = lf & BitsBelow(bit);
  const uint64_t line = lineFeedsBefore + Popcount(below);
  uint64_t start = LastLineStart;  // before this block, UINT64_MAX before the range
  if (below != 0) {
    start = Offset + i + static_cast<uint64_t>(64 - __builtin_clzll(below));
  } else if (const void* lf0 = memrchr(Buf, '\n', i)) {
    start = Offset + static_cast<uint64_t>(static_cast<const char*>(lf0) - Buf) + 1;
  }
  size_t end = SIZE_MAX;
  const uint64_t above = bit == 63 ? 0 : lf & ~BitsBelow(bit + 1);
  if (above != 0) {
    end = i + static_cast<size_t>(__builtin_ctzll(above));
  } else if (i + 64 < Size) {
    if (const void* next = std::memchr(Buf + i + 64, '\n', Size - i - 64))
      end = static_cast<size_t>(static_cast<const char*>(next) - Buf);
  }
  if (end == SIZE_MAX && EndsData) end = Size;
  if (start != UINT64_MAX && start >= Offset && end != SIZE_MAX) {
    Inspector.Feed(Buf + (start - Offset), Buf + end);
    Tally(Inspector.Finish(), line);
    SkipUntil = Offset + end + 1;
    return;
  }
  if (Deferred.empty() || Deferred.back().Line != line) Deferred.push_back({line, start});
  SkipUntil = end != SIZE_MAX ? Offset + end + 1 : Offset + Size;
}

void TRangeSurvey::Tally(unsigned flags, uint64_t line) {
  for (int k = 0; k < kLineFlagKinds; ++k)
    if (flags & (1u << k)) Lines[k].Add(line);
}

}  // namespace scanfile
