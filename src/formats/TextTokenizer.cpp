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

}  // namespace scanfile
