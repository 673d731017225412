// Correspondence search on simulated raster scans built in memory: ns per
// FindCorresponding for the sub-cell search and for the literal nine-cell search, at
// three angle steps. The literal search is timed on an evenly spread sample only (at
// 0.005 gon it reads about 90,000 points per call). Times are the thread's CPU time.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#include "grid/AngularGrid.h"
#include "grid/CorrespondenceSearch.h"
#include "scan/Scan.h"
#include "support/LiteralSearch.h"

namespace {

// Thread CPU time: the figures should not count the time other processes on a shared
// machine take from this one.
struct Clock {
  using time_point = double;
  static double now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
};

double Seconds(double a, double b) { return b - a; }

struct Polar {
  Extended w, ze, d;
};

// A raster of n x n directions at the given step from (w0, ze0), each angle disturbed
// by up to 0.3 step, distances around 10 m with 2 mm of noise.
std::vector<Polar> Raster(Extended w0, Extended ze0, Extended step, int n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(-1, 1);
  std::vector<Polar> out;
  out.reserve(static_cast<size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      out.push_back({w0 + j * step + 0.3L * step * unit(rng),
                     ze0 + i * step + 0.3L * step * unit(rng), 10 + 0.002L * unit(rng)});
  return out;
}

TScanPoint Rec(const Polar& p) {
  TScanPoint r;
  r.W = p.w;
  r.Ze = p.ze;
  r.X = p.d;  // D() is then p.d exactly
  r.Y = 0;
  r.Z = 0;
  return r;
}

void Run(Extended step, int n, int literalCalls) {
  TSearchableScan scan;
  for (const Polar& p : Raster(150, 60, step, n, 1)) scan.Points.push_back(Rec(p));
  const auto b0 = Clock::now();
  scan.BuildGrid();
  const auto b1 = Clock::now();
  // References: a second raster, offset by a fraction of a step.
  const std::vector<Polar> refs = Raster(150 + 0.37L * step, 60 + 0.61L * step, step, n, 2);
  const Extended half = step / 2, maxDistDiff = 0.05L;

  // The whole pass three times, the fastest counted: the machine may be shared.
  int64_t found = 0, sum = 0;
  double fastSeconds = 1e300;
  for (int pass = 0; pass < 3; ++pass) {
    found = sum = 0;
    const auto f0 = Clock::now();
    for (const Polar& p : refs) {
      const int32_t k = scan.FindCorresponding(Rec(p), maxDistDiff, half, half);
      found += k >= 0;
      sum += k;
    }
    fastSeconds = std::min(fastSeconds, Seconds(f0, Clock::now()));
  }
  const double fastNs = fastSeconds * 1e9 / static_cast<double>(refs.size());

  // The literal search on an evenly spread sample; the fast search on the same sample
  // for the agreement count and a figure without the raster order's cache benefit.
  const size_t stride = refs.size() / static_cast<size_t>(literalCalls);
  std::vector<int32_t> literal, fast;
  const auto l0 = Clock::now();
  for (size_t i = 0; i < refs.size(); i += stride)
    literal.push_back(FindCorrespondingLiteral(scan, Rec(refs[i]), maxDistDiff, half, half));
  const auto l1 = Clock::now();
  for (size_t i = 0; i < refs.size(); i += stride)
    fast.push_back(scan.FindCorresponding(Rec(refs[i]), maxDistDiff, half, half));
  const auto l2 = Clock::now();
  int mismatches = 0;
  for (size_t i = 0; i < literal.size(); ++i) mismatches += literal[i] != fast[i];
  const double literalNs = Seconds(l0, l1) * 1e9 / static_cast<double>(literal.size());
  const double sampleNs = Seconds(l1, l2) * 1e9 / static_cast<double>(fast.size());

  const double perPoint =
      static_cast<double>(scan.Grid->SubCells().MemoryBytes()) / scan.PointCount();
  std::printf(
      "step %.3f gon: %d points, grid built in %.0f ms, sub-cells %.1f bytes/point\n"
      "  fast     %8.1f ns/call, best of 3 passes of %zu calls in raster order (%.1f%% "
      "found, sum %lld)\n"
      "  fast     %8.1f ns/call over the %zu sampled calls\n"
      "  literal  %8.1f ns/call over %zu sampled calls\n"
      "  ratio    %8.0f (literal / fast in raster order), %.0f (same sample); "
      "%d mismatches\n",
      static_cast<double>(step), scan.PointCount(), Seconds(b0, b1) * 1e3, perPoint, fastNs,
      refs.size(), 100.0 * static_cast<double>(found) / static_cast<double>(refs.size()),
      static_cast<long long>(sum), sampleNs, fast.size(), literalNs, literal.size(),
      literalNs / fastNs, literalNs / sampleNs, mismatches);
}

}  // namespace

int main(int argc, char** argv) {
  // Points per side of the raster (n x n points per scan).
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
  // Optionally one step only (0.005, 0.02 or 0.05).
  const double only = argc > 2 ? std::atof(argv[2]) : 0;
  if (only == 0 || only == 0.005) Run(0.005L, n, 300);
  if (only == 0 || only == 0.02) Run(0.02L, n, 3000);
  if (only == 0 || only == 0.05) Run(0.05L, n, 20000);
  return 0;
}
