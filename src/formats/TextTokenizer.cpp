#include "formats/TextTokenizer.h"

#include <fcntl.h>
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

int32_t RoundIntensity(Extended v, bool nearToEven) {
  // The general way below changes the rounding mode twice (floor, truncation), which
  // stalls; llrint rounds in the unit's mode, checked to be nearest-even.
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

TFileHandle::~TFileHandle() {
  if (Fd >= 0) close(Fd);
}

int OpenRegularFile(const std::string& fileName, uint64_t& size) {
  // O_NONBLOCK keeps opening a FIFO from waiting for a writer; it is refused below, and
  // reads of a regular file never block anyway.
  const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw TReadFailed{};
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    throw TReadFailed{};
  }
  size = static_cast<uint64_t>(st.st_size);
  return fd;
}

size_t ReadAt(int fd, char* buffer, size_t n, uint64_t offset) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = pread(fd, buffer + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      throw TReadFailed{};
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

}  // namespace scanfile
