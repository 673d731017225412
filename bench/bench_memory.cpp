// Memory of a whole run held in memory: three scans of a million points each (a
// raster of directions 0.01 gon apart, filled field by field as the readers fill
// them), the grids of every scan but the reference, one averaged point per reference
// point. Prints the record sizes, the resident memory after each stage and the peak
// per loaded point, the process's start-up memory subtracted.
//
// Environment: BENCH_MEMORY_SIDE changes the raster side (default 1000, so 1000 x 1000
// points per scan).
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "BenchTiming.h"
#include "averaging/PointAverager.h"
#include "grid/AngularGrid.h"
#include "grid/CorrespondenceSearch.h"
#include "run/ScanLoader.h"
#include "scan/PolarConversion.h"
#include "scan/Scan.h"
#include "scan/ScanSet.h"

namespace {

// Peak resident set of the process so far, in bytes.
double PeakBytes() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) * 1024.0;
}

// Resident set now, in bytes.
double ResidentBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// One scan of side x side points, written into a presized array the way the readers
// write: Cartesian values first, polar values from the program's own conversion.
std::unique_ptr<TScan> MakeScan(int side, unsigned seed) {
  auto scan = std::make_unique<TScan>();
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> noise(-1, 1);
  const size_t n = static_cast<size_t>(side) * static_cast<size_t>(side);
  scan->Points.reserve(n);
  scan->Points.resize(n);
  const Extended toRad = ExtendedPi / 200;
  size_t k = 0;
  for (int r = 0; r < side; ++r) {
    for (int c = 0; c < side; ++c) {
      const Extended w = (150 + c * 0.01L + 0.003L * noise(gen)) * toRad;
      const Extended ze = (60 + r * 0.01L + 0.003L * noise(gen)) * toRad;
      const Extended d = 20 + 0.002L * noise(gen);
      const Extended x = d * std::sin(ze) * std::cos(w);
      const Extended y = d * std::sin(ze) * std::sin(w);
      const Extended z = d * std::cos(ze);
      Extended pd, pw, pze;
      if (!XYZToPolar(x, y, z, pd, pw, pze)) continue;
      TScanPoint& p = scan->Points[k++];
      p.X = x;
      p.Y = y;
      p.Z = z;
      p.I = static_cast<int32_t>(gen() % 4096);
      p.W = pw;
      p.Ze = pze;
    }
  }
  scan->Points.resize(k);
  return scan;
}

// FNV-1a over the ten significant bytes of a value: results of two builds compare
// bit for bit through it.
void Mix(uint64_t& h, Extended v) {
  unsigned char b[10];
  std::memcpy(b, &v, 10);
  for (unsigned char c : b) h = (h ^ c) * 1099511628211ull;
}

void Stage(const char* what, double base, double loaded) {
  std::printf("  %-34s resident %8.1f MB  (%6.1f bytes per loaded point)\n", what,
              (ResidentBytes() - base) / 1e6, (ResidentBytes() - base) / loaded);
}

}  // namespace

int main() {
  const char* env = std::getenv("BENCH_MEMORY_SIDE");
  const int side = env ? std::atoi(env) : 1000;
  std::printf("sizeof(TScanPoint) %zu (align %zu), sizeof(TAveragedPoint) %zu (align %zu)\n",
              sizeof(TScanPoint), alignof(TScanPoint), sizeof(TAveragedPoint),
              alignof(TAveragedPoint));

  const double basePeak = PeakBytes();
  const double base = ResidentBytes();
  TScanSet set({});
  auto& scans = set.Scans;
  for (int s = 0; s < 3; ++s) scans.push_back(MakeScan(side, 11u + static_cast<unsigned>(s)));
  const double loaded = 3.0 * scans[0]->PointCount();
  std::printf("3 scans of %d points\n", scans[0]->PointCount());
  Stage("points", base, loaded);
  BuildScanGrids(set, 1);
  Stage("points + grids of scans 1, 2", base, loaded);

  // The run: one averaged point per reference point, as a worker makes them.
  const TScanPoints& ref = scans[0]->Points;
  TAveragedPoints results(ref.size());
  TPointAverager averager(0.01L);
  int64_t kept = 0;
  const double cpu0 = CpuSeconds();
  for (size_t i = 0; i < ref.size(); ++i) {
    averager.AddPoint(MeasurementOf(ref[i]));
    for (size_t s = 1; s < scans.size(); ++s) {
      const int32_t k = FindCorresponding(*set.Grid(s), ref[i], 0.05L, 0.005L, 0.005L);
      if (k >= 0) averager.AddPoint(MeasurementOf(scans[s]->Points[static_cast<size_t>(k)]));
    }
    averager.ComputeResult(results[i]);
    averager.Reset();
    kept += results[i].pnum;
  }
  const double averageCpu = CpuSeconds() - cpu0;
  uint64_t hash = 1469598103934665603ull;
  for (const TAveragedPoint& r : results) {
    for (Extended v :
         {Extended(r.X), Extended(r.Y), Extended(r.Z), Extended(r.sD), Extended(r.sW),
          Extended(r.sZe), Extended(r.sX), Extended(r.sY), Extended(r.sZ), Extended(r.sI)})
      Mix(hash, v);
    Mix(hash, r.I);
    Mix(hash, r.pnum);
  }
  Stage("points + grids + results", base, loaded);
  std::printf("  averaging took %.3f s CPU (searches, averager, fresh result pages)\n", averageCpu);
  const double peak = PeakBytes() - basePeak;
  std::printf("  averaged %zu points, mean pnum %.3f, result hash %016llx\n", results.size(),
              static_cast<double>(kept) / static_cast<double>(results.size()),
              static_cast<unsigned long long>(hash));
  std::printf("peak %.1f MB above start-up: %.1f bytes per loaded point\n", peak / 1e6,
              peak / loaded);
  return 0;
}
