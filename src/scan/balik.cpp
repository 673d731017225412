// The scan file readers. A scan file can hold tens of millions of lines, so the file is
// read in large blocks into one buffer and each line is tokenized by a state machine that
// carries over block boundaries: no line is ever copied, and a line of any length (even
// a file without a single line end) costs no more memory than the block and the leading
// digits of the number being read. The numbers found are exactly those TParser finds in
// the same line (with every CR removed).

#include "scan/balik.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "common/DecimalText.h"
#include "scan/ScanFile.h"
#include "scan/fce.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char kCtrlZ = 0x1A;

// Byte classes: 0 other (separates numbers), 1 + d for the digit d, then the rest.
enum : unsigned char { kOther = 0, kSeparator = 11, kPlus, kMinus, kCR, kLF };

struct TReadFailed {};

class TFileHandle {
 public:
  explicit TFileHandle(int fd) : Fd(fd) {}
  ~TFileHandle() {
    if (Fd >= 0) close(Fd);
  }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;
  int Fd;
};

// Reads the file block by block; the data ends before the first Ctrl-Z.
class TBlockSource {
 public:
  TBlockSource(int fd, char* buffer, size_t size) : Fd(fd), Buffer(buffer), Size(size) {}

  void Rewind() {
    if (lseek(Fd, 0, SEEK_SET) != 0) throw TReadFailed{};
    Ended = false;
  }

  // Bytes of the next block, 0 at the end of the data.
  size_t Next() {
    if (Ended) return 0;
    size_t n = 0;
    while (n < Size) {
      const ssize_t r = read(Fd, Buffer + n, Size - n);
      if (r < 0) {
        if (errno == EINTR) continue;
        throw TReadFailed{};
      }
      if (r == 0) {
        Ended = true;
        break;
      }
      n += static_cast<size_t>(r);
    }
    if (const void* z = std::memchr(Buffer, kCtrlZ, n)) {
      n = static_cast<size_t>(static_cast<const char*>(z) - Buffer);
      Ended = true;
    }
    return n;
  }

 private:
  int Fd;
  char* Buffer;
  size_t Size;
  bool Ended = false;
};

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

// A scan of millions of points needs an array of a gigabyte or more; touching it page by
// page costs more than parsing the file. Huge pages cut the page faults 512-fold. Only a
// hint: without it the array is simply built with small pages.
void AdviseHugePages(void* data, size_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (bytes < 2 * kHuge) return;
  const auto begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

// 4th number of an XYZI line: nearest integer, halves to even, saturated to int32.
// nearToEven: the x87 unit rounds to nearest-even (checked), so one fistp does it; the
// general way below changes the rounding mode twice (floor, truncation), which stalls.
int32_t RoundIntensity(Extended v, bool nearToEven) {
  constexpr Extended kLimit = 4611686018427387904.0L;  // 2^62: llrint is exact below
  if (nearToEven && v > -kLimit && v < kLimit) {
    const long long i = std::llrint(v);
    if (i > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (i < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(i);
  }
  Extended r = std::floor(v);
  const Extended frac = v - r;  // exact: v and floor(v) share their binade's grid
  if (frac > 0.5L || (frac == 0.5L && std::fmod(r, 2.0L) != 0)) r += 1;
  if (r >= 2147483647.0L) return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0L) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

class TLineReader {
 public:
  TLineReader(TPoleO& scan, char separator, int minNumbers, uint64_t lines)
      : Scan(scan), Need(minNumbers), Lines(lines) {
    Table.fill(kOther);
    // Same precedence as TParser: digit, then separator, then signs. CR and LF are
    // taken out of the line before TParser would see it, so they win over everything.
    Table['+'] = kPlus;
    Table['-'] = kMinus;
    Table[static_cast<unsigned char>(separator)] = kSeparator;
    for (int d = 0; d < 10; ++d) Table['0' + d] = static_cast<unsigned char>(1 + d);
    Table['\r'] = kCR;
    Table['\n'] = kLF;
    Fast = X87IsExtendedNearest();
  }

  // Processes one block; false once all counted lines are read.
  bool Feed(const char* p, const char* end) {
    if (end > p) LastByte = end[-1];
    if (InToken) p = Continue(p, end);
    for (;;) {
      if (Skipping) {
        const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
        if (!lf) return true;
        p = static_cast<const char*>(lf);
      }
      for (;;) {  // between numbers
        if (p == end) return true;
        const unsigned char c = Table[static_cast<unsigned char>(*p)];
        if (c == kOther || c == kCR) {
          ++p;
          continue;
        }
        if (c == kLF) {
          ++p;
          if (!EndLine()) return false;
          continue;
        }
        break;
      }
      Extended v;
      if (const char* q = Fast ? FastNumber(p, end, v) : nullptr) {
        AddNumber(v);
        p = q;
      } else {
        Token.Reset();
        InToken = true;
        p = Continue(p, end);
      }
    }
  }

  // At the end of the data: the last line needs no line feed.
  void Finish() {
    if (LastByte != '\n' && LastByte != 0x100 && Done < Lines) EndLine();
    // Lines counted but no longer there (the file shrank meanwhile) read as empty.
    while (Done < Lines) EndLine();
  }

  int32_t Kept = 0;

 private:
  // Feeds the general scanner until the number ends or the block does.
  const char* Continue(const char* p, const char* end) {
    for (; p != end; ++p) {
      const unsigned char c = Table[static_cast<unsigned char>(*p)];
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
      Extended v;
      Token.Finish(v);
      InToken = false;
      AddNumber(v);
    }
    return p;
  }

  // The common number, up to 19 digits and wholly inside the block, read directly.
  // nullptr hands it to the general scanner (longer, malformed, cut by the block end,
  // or continued after a CR).
  const char* FastNumber(const char* p, const char* end, Extended& v) const {
    static constexpr Extended kPow10[20] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,
                                            1e7L,  1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L,
                                            1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L};
    const char* q = p;
    unsigned char c = Table[static_cast<unsigned char>(*q)];
    const bool negative = c == kMinus;
    if (c == kPlus || c == kMinus) ++q;
    uint64_t m = 0;
    const char* digits = q;
    while (q != end && (c = Table[static_cast<unsigned char>(*q)]) - 1u < 10u) {
      m = m * 10 + (c - 1u);
      ++q;
    }
    ptrdiff_t count = q - digits;
    ptrdiff_t fraction = 0;
    bool separator = false;
    if (q != end && c == kSeparator) {
      separator = true;
      const char* start = ++q;
      while (q != end && (c = Table[static_cast<unsigned char>(*q)]) - 1u < 10u) {
        m = m * 10 + (c - 1u);
        ++q;
      }
      fraction = q - start;
      count += fraction;
    }
    if (q == end || count > 19 || (count == 0 && !separator)) return nullptr;
    if (c == kCR) {
      if (q + 1 == end) return nullptr;
      const unsigned char next = Table[static_cast<unsigned char>(q[1])];
      if (next != kOther && next != kLF) return nullptr;
    } else if (c != kOther && c != kLF) {
      return nullptr;
    }
    // m < 10^19 and 10^fraction are exact: one correctly rounded division.
    Extended x = static_cast<Extended>(m);
    if (fraction != 0) x /= kPow10[fraction];
    v = negative ? -x : x;
    return q;
  }

  void AddNumber(Extended v) {
    if (Count < Need) Values[Count] = v;
    if (++Count == Need) Skipping = true;  // further numbers cannot change the verdict
  }

  bool EndLine() {
    if (InToken) {
      Extended v;
      Token.Finish(v);
      InToken = false;
      AddNumber(v);
    }
    if (Count >= Need) {
      Extended d, w, ze;
      if (XYZToPolar(Values[0], Values[1], Values[2], d, w, ze)) {
        TPoleRec& r = Scan.Points[static_cast<size_t>(Kept++)];
        r.X = Values[0];
        r.Y = Values[1];
        r.Z = Values[2];
        r.I = Need == 4 ? RoundIntensity(Values[3], Fast) : 0;
        r.D = d;
        r.W = w;
        r.Ze = ze;
      } else {
        ++Scan.NotUsed;
      }
    } else {
      ++Scan.NotUsed;
    }
    Count = 0;
    Skipping = false;
    return ++Done < Lines;
  }

  TPoleO& Scan;
  const int Need;
  const uint64_t Lines;
  uint64_t Done = 0;
  int Count = 0;
  bool Skipping = false;
  bool InToken = false;
  bool Fast = false;
  int LastByte = 0x100;  // none yet
  Extended Values[4] = {};
  std::array<unsigned char, 256> Table;
  TDecimalScanner Token;
};

}  // namespace

int32_t ReadScanFile(TPoleO& scan, const std::string& fileName, char separator, int minNumbers,
                     size_t blockSize) {
  scan.NotUsed = 0;
  try {
    // O_NONBLOCK keeps opening a FIFO from waiting for a writer; it is refused below,
    // and reads of a regular file never block anyway.
    TFileHandle file(open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.Fd < 0) throw TReadFailed{};
    struct stat st;
    if (fstat(file.Fd, &st) != 0 || !S_ISREG(st.st_mode)) throw TReadFailed{};

    if (blockSize == 0) blockSize = kScanReadBlock;
    auto buffer = std::make_unique_for_overwrite<char[]>(blockSize);
    TBlockSource source(file.Fd, buffer.get(), blockSize);

    uint64_t lines = 0;
    int last = 0x100;
    while (const size_t n = source.Next()) {
      lines += CountLineFeeds(buffer.get(), n);
      last = static_cast<unsigned char>(buffer[n - 1]);
    }
    if (last != '\n' && last != 0x100) ++lines;
    // Count and NotUsed are 32-bit.
    if (lines > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) throw TReadFailed{};

    TPole().swap(scan.Points);
    scan.Points.reserve(static_cast<size_t>(lines));
    AdviseHugePages(scan.Points.data(), static_cast<size_t>(lines) * sizeof(TPoleRec));
    scan.Points.resize(static_cast<size_t>(lines));
    source.Rewind();
    auto reader = std::make_unique<TLineReader>(scan, separator, minNumbers, lines);
    if (lines > 0) {
      while (const size_t n = source.Next())
        if (!reader->Feed(buffer.get(), buffer.get() + n)) break;
      reader->Finish();
    }
    const auto kept = static_cast<size_t>(reader->Kept);
    scan.Points.resize(kept);
    // Trimming copies the whole array; worth it only when much of it is unused.
    if ((lines - kept) * 16 > lines) scan.Points.shrink_to_fit();
    scan.Count = reader->Kept;
    return scan.Count;
  } catch (...) {
    TPole().swap(scan.Points);
    scan.Count = 0;
    return 0;
  }
}

int32_t TPoleO::ReadXYZ(const std::string& fileName, char decimalSeparator) {
  return ReadScanFile(*this, fileName, decimalSeparator, 3);
}

int32_t TPoleO::ReadXYZI(const std::string& fileName, char decimalSeparator) {
  return ReadScanFile(*this, fileName, decimalSeparator, 4);
}
