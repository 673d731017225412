/*
 * Generates text files of simulated scans, repeatable from a seed. CheckOptions must accept the
 * options first; ResolveWindow then fits the window to a requested number of points, and
 * GenerateScans writes the files. For each scan an Rng supplies the raster shift, dropouts, noise
 * and gross errors, CastRay supplies the true range, and AppendFixed formats the numbers into a
 * LineSink. The order of the random draws is part of the result: adding, removing or moving one
 * changes the files for a given seed.
 */
#include "Simulator.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Scene.h"

namespace sim {
namespace {

// Indexed by the number of decimals, hence the limit 0..9 in CheckOptions.
constexpr std::int64_t kPow10[] = {1,      10,      100,      1000,      10000,
                                   100000, 1000000, 10000000, 100000000, 1000000000};

std::uint64_t SplitMix(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// k must lie in 1..63, since a shift by 64 is undefined.
std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// The buffered output of one scan file: lines are formatted straight into a large
// buffer that goes to the file in big blocks.
class LineSink {
 public:
  // The sink does not own the file; the caller closes it after the last Flush.
  explicit LineSink(std::FILE* f) : f_(f), buf_(new char[kSize]), p_(buf_.get()) {}
  // Call once before each line and Commit its end afterwards. At least kLineMax bytes are free at
  // the returned pointer, and nothing checks the writes after that.
  char* Reserve() {
    if (p_ - buf_.get() > kSize - kLineMax) Flush();
    return p_;
  }
  void Commit(char* end) { p_ = end; }
  bool Flush() {
    const size_t n = static_cast<size_t>(p_ - buf_.get());
    // A short write is remembered for good, so the result of the final Flush also covers the
    // flushes made by Reserve.
    if (n && std::fwrite(buf_.get(), 1, n, f_) != n) ok_ = false;
    p_ = buf_.get();
    return ok_;
  }
  bool ok() const { return ok_; }

 private:
  static constexpr std::ptrdiff_t kSize = 1 << 22;
  // Four numbers of at most 21 characters, three separators and CR LF make 89 bytes, well below
  // this.
  static constexpr std::ptrdiff_t kLineMax = 256;
  std::FILE* f_;
  std::unique_ptr<char[]> buf_;
  char* p_;
  bool ok_ = true;
};

// Fraction of the window's directions that meet the scene, on a coarse grid over it.
Extended HitFraction(const SimOptions& o) {
  constexpr int kN = 128;
  int hits = 0, rays = 0;
  for (int i = 0; i < kN; ++i) {
    // Samples the middle of each grid cell, so the borders of the window get no extra weight.
    const Extended w = o.wMin + (o.wMax - o.wMin) * (i + 0.5L) / kN;
    for (int j = 0; j < kN; ++j) {
      const Extended ze = o.zeMin + (o.zeMax - o.zeMin) * (j + 0.5L) / kN;
      ++rays;
      if (CastRay(RayOf(w, ze)).found) ++hits;
    }
  }
  return static_cast<Extended>(hits) / rays;
}

}  // namespace

Rng::Rng(std::uint64_t seed, std::uint64_t stream) {
  // The + 1 makes stream 0 alter the seed as well. SplitMix advances x on each call, so the state
  // words differ and cannot all be 0, a state Next would never leave.
  std::uint64_t x = seed ^ (0xD1B54A32D192ED03ull * (stream + 1));
  for (auto& s : s_) s = SplitMix(x);
}

// The xoshiro256** step. The result and t must be taken before s_[1] changes.
std::uint64_t Rng::Next() {
  const std::uint64_t result = Rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = Rotl(s_[3], 45);
  return result;
}

// Scales 64 random bits to 0..1. With a 64-bit mantissa the conversion is exact and 1 is never
// reached.
Extended Rng::Uniform() { return static_cast<Extended>(Next()) * 0x1p-64L; }

// Each accepted pair yields two values and the second is kept for the next call, so the number of
// draws used varies from call to call.
Extended Rng::Normal() {
  if (haveSpare_) {
    haveSpare_ = false;
    return spare_;
  }
  // Marsaglia's polar method: no trigonometry, which costs more than the rest of a point.
  Extended u, v, q;
  do {
    u = 2 * Uniform() - 1;
    v = 2 * Uniform() - 1;
    q = u * u + v * v;
  } while (q >= 1 || q == 0);
  const Extended f = std::sqrt(-2 * std::log(q) / q);
  spare_ = v * f;
  haveSpare_ = true;
  return u * f;
}

// Rounds to a whole number of last-place units and then works in integers. 1.23456 with 4 decimals
// becomes 12346, split into 1 and 2346. The scaled value must fit a long long.
char* AppendFixed(char* out, Extended value, int digits, char decimalSeparator) {
  long long n = std::llround(value * static_cast<Extended>(kPow10[digits]));
  // The sign is tested after rounding, so -0.00004 with 4 decimals prints as 0.0000 without a
  // minus.
  if (n < 0) {
    *out++ = '-';
    n = -n;
  }
  const unsigned long long whole = static_cast<unsigned long long>(n) / kPow10[digits];
  unsigned long long frac = static_cast<unsigned long long>(n) % kPow10[digits];
  char tmp[24];
  int k = 0;
  unsigned long long w = whole;
  do {
    tmp[k++] = static_cast<char>('0' + w % 10);
    w /= 10;
  } while (w);
  while (k) *out++ = tmp[--k];
  if (digits > 0) {
    *out++ = decimalSeparator;
    // Filled from the right, which keeps leading zeros: 1 with 3 decimals becomes 001.
    for (int i = digits - 1; i >= 0; --i) {
      out[i] = static_cast<char>('0' + frac % 10);
      frac /= 10;
    }
    out += digits;
  }
  return out;
}

// Counts both ends: 395 to 405 in steps of 0.1 gives 101 directions.
std::int64_t RasterCount(Extended lo, Extended hi, Extended step) {
  // The small allowance keeps an end that lies on the raster despite rounding.
  return static_cast<std::int64_t>(std::floor((hi - lo) / step + 1e-9L)) + 1;
}

// Returns the message for the first broken rule, or an empty string. The conditions are written as
// !(valid) so that a NaN is refused too.
std::string CheckOptions(const SimOptions& o) {
  if (o.scans < 1) return "--scans must be at least 1";
  if (!(o.stepHz > 0) || !(o.stepV > 0)) return "--step-hz and --step-v must be positive";
  if (!(o.wMax > o.wMin)) return "--w-max must be greater than --w-min";
  if (!(o.wMax - o.wMin < 400)) return "the direction window must be narrower than 400 gon";
  if (!(o.zeMin >= 0 && o.zeMax <= 200 && o.zeMax > o.zeMin))
    return "the zenith window must satisfy 0 <= --ze-min < --ze-max <= 200";
  if (!(o.noiseMm >= 0)) return "--noise-mm must not be negative";
  // Below half a step, a shifted direction is still nearest to its own raster node.
  if (!(o.rasterOffset >= 0 && o.rasterOffset < 0.5L))
    return "--raster-offset must lie in [0, 0.5)";
  if (!(o.dropout >= 0 && o.dropout < 1)) return "--dropout must lie in [0, 1)";
  if (!(o.gross >= 0 && o.gross <= 1)) return "--gross must lie in [0, 1]";
  if (o.digits < 0 || o.digits > 9 || o.intensityDigits < 0 || o.intensityDigits > 9)
    return "--digits and --intensity-digits must lie in 0..9";
  if (o.decimalSeparator != '.' && o.decimalSeparator != ',')
    return "--decimal-separator must be '.' or ','";
  if (o.columnSeparator != ' ' && o.columnSeparator != ';' && o.columnSeparator != '\t')
    return "--columns-separator must be ' ', ';' or tab";
  if (o.targetPoints < 0) return "--points must not be negative";
  if (o.outPrefix.empty()) return "--out-prefix must not be empty";
  return {};
}

// Changes only the window, keeping its horizontal centre; the ratio of its sides sets the ratio of
// columns to rows. The share of rays that hit depends on the window being sought, so up to four
// passes refine both.
std::string ResolveWindow(SimOptions& o) {
  if (o.targetPoints <= 0) return {};
  const Extended cw = (o.wMin + o.wMax) / 2, cz = (o.zeMin + o.zeMax) / 2;
  const Extended aspect = (o.wMax - o.wMin) / (o.zeMax - o.zeMin);
  Extended hit = 1;
  for (int iter = 0; iter < 4; ++iter) {
    // 20000 points with 2 % dropout need about 20408 rays if all hit, and twice that if half do.
    const Extended rays = o.targetPoints / ((1 - o.dropout) * hit);
    // Raster counts include both ends, hence the "- 1" on each side.
    Extended spanZe = (std::sqrt(rays / aspect) - 1) * o.stepV;
    if (spanZe < o.stepV) spanZe = o.stepV;
    Extended zeLo = cz - spanZe / 2, zeHi = cz + spanZe / 2;
    // One step of margin at each end keeps every shifted row between 0 and 200, where
    // GenerateScans measures.
    if (zeLo < o.stepV) zeLo = o.stepV;
    if (zeHi > 200 - o.stepV) zeHi = 200 - o.stepV;
    if (!(zeHi > zeLo)) return "--points: no room for a zenith window around its centre";
    // Uses the rows left after clamping, so extra columns make up for the rows lost.
    const Extended rows = static_cast<Extended>(RasterCount(zeLo, zeHi, o.stepV));
    Extended spanW = (rays / rows - 1) * o.stepHz;
    if (spanW < o.stepHz) spanW = o.stepHz;
    if (spanW > 400 - 2 * o.stepHz) spanW = 400 - 2 * o.stepHz;
    o.zeMin = zeLo;
    o.zeMax = zeHi;
    o.wMin = cw - spanW / 2;
    o.wMax = cw + spanW / 2;
    const Extended measured = HitFraction(o);
    // Also keeps the next pass from dividing by 0.
    if (measured == 0) return "--points: the scene is not seen in that direction";
    if (std::fabs(measured - hit) < 0.002L) break;
    hit = measured;
  }
  return {};
}

// Returns an empty string on success. On failure it stops at once, and stats holds only the scans
// completed before.
std::string GenerateScans(const SimOptions& o, std::vector<ScanStats>& stats) {
  stats.clear();
  const std::int64_t cols = RasterCount(o.wMin, o.wMax, o.stepHz);
  const std::int64_t rows = RasterCount(o.zeMin, o.zeMax, o.stepV);
  // Sines and cosines are computed once per column and row of a scan, not once per point.
  std::vector<Extended> cosW(cols), sinW(cols), cosZe(rows), sinZe(rows), zeOf(rows);
  const Extended sigma = o.noiseMm / 1000;
  const char* eol = o.crlf ? "\r\n" : "\n";
  const size_t eolLen = o.crlf ? 2 : 1;

  for (int s = 0; s < o.scans; ++s) {
    // A stream of its own makes a scan's content independent of how many scans are requested.
    Rng rng(o.seed, static_cast<std::uint64_t>(s));
    ScanStats st;
    st.fileName = o.outPrefix + std::to_string(s) + ".txt";
    st.offsetHz = (2 * rng.Uniform() - 1) * o.rasterOffset * o.stepHz;
    st.offsetV = (2 * rng.Uniform() - 1) * o.rasterOffset * o.stepV;
    for (std::int64_t i = 0; i < cols; ++i) {
      const Extended w = (o.wMin + st.offsetHz + i * o.stepHz) / kGonPerRad;
      cosW[i] = std::cos(w);
      sinW[i] = std::sin(w);
    }
    for (std::int64_t j = 0; j < rows; ++j) {
      zeOf[j] = o.zeMin + st.offsetV + j * o.stepV;
      cosZe[j] = std::cos(zeOf[j] / kGonPerRad);
      sinZe[j] = std::sin(zeOf[j] / kGonPerRad);
    }

    // Binary mode keeps the chosen line ends on platforms that translate them.
    std::FILE* f = std::fopen(st.fileName.c_str(), "wb");
    if (!f) return st.fileName + ": " + std::strerror(errno);
    LineSink sink(f);
    // A scanner sweeps vertical profiles, one horizontal direction after the other.
    for (std::int64_t i = 0; i < cols; ++i) {
      for (std::int64_t j = 0; j < rows; ++j) {
        // Straight up or down there is no direction; the raster never measures there.
        if (!(zeOf[j] > 0 && zeOf[j] < 200)) continue;
        ++st.rays;
        const Ray ray = RayOf(cosW[i], sinW[i], cosZe[j], sinZe[j]);
        const Hit hit = CastRay(ray);
        if (!hit.found) continue;
        ++st.hits;
        if (rng.Uniform() < o.dropout) {
          ++st.dropped;
          continue;
        }
        // Noise acts along the ray only, so the direction stays on the raster.
        Extended d = hit.t + sigma * rng.Normal();
        if (rng.Uniform() < o.gross) {
          ++st.grossErrors;
          const Extended off = 1 + 4 * rng.Uniform();
          // Errors of 1 to 5 m go either way, but a negative one must leave more than 0.5 m of
          // range: with d = 2 and off = 3 the result is 5, not -1.
          d += (rng.Next() & 1) ? off : (d > off + 0.5L ? -off : off);
        }
        char* p = sink.Reserve();
        p = AppendFixed(p, d * ray.dx, o.digits, o.decimalSeparator);
        *p++ = o.columnSeparator;
        p = AppendFixed(p, d * ray.dy, o.digits, o.decimalSeparator);
        *p++ = o.columnSeparator;
        p = AppendFixed(p, d * ray.dz, o.digits, o.decimalSeparator);
        if (o.xyzi) {
          // Brighter for bright, near surfaces seen square on; a little noise on top.
          const Extended falloff = 1 + (d / 40) * (d / 40);
          // Reflectivity 0.6 seen square on at 20 m gives 1200 / 1.25 = 960 before noise.
          Extended intensity =
              hit.reflectivity * 2000 * (0.2L + 0.8L * hit.cosIncidence) / falloff +
              3 * rng.Normal();
          if (intensity < 0) intensity = 0;
          *p++ = o.columnSeparator;
          p = AppendFixed(p, intensity, o.intensityDigits, o.decimalSeparator);
        }
        std::memcpy(p, eol, eolLen);
        sink.Commit(p + eolLen);
        ++st.written;
      }
    }
    const bool written = sink.Flush();
    // Closes the file even after a failed flush, and counts a failed close as a write error
    // because buffered data may reach the disk only then.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) return st.fileName + ": write failed";
    stats.push_back(st);
  }
  return {};
}

}  // namespace sim
