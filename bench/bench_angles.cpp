// Calc Angle Steps on a simulated raster scan of one million points held in memory:
// the time of the whole analysis (drawing, step estimates, averaging of the test
// points) for 100 and 1000 test points, and for comparison the plain one-by-one
// estimate (two passes over the scan per test point) for 100 test points.
//
// Environment: BENCH_ANGLES_ROWS / BENCH_ANGLES_COLS change the raster (default
// 1000 x 1000).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "anglesteps/AngleStepAnalysis.h"
#include "anglesteps/AngleStepEstimate.h"
#include "anglesteps/TestPointAccuracy.h"
#include "common/Random.h"
#include "run/ScanLoader.h"
#include "scan/Scan.h"
#include "scan/ScanSet.h"
#include "support/AngleStepScan.h"

namespace {

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : fallback;
}

// A raster scan: columns 0.01 gon apart in direction, rows 0.008 gon apart in zenith
// angle, a small angular noise, distances of a wall 20 m away; `distNoise` varies the
// distance between repeated scans.
std::unique_ptr<TScan> MakeScan(int rows, int cols, unsigned seed) {
  auto scan = std::make_unique<TScan>();
  std::mt19937 gen(seed);
  std::normal_distribution<double> angle(0, 0.0003), dist(0, 0.002);
  scan->Points.reserve(static_cast<size_t>(rows) * cols);
  const Extended toRad = ExtendedPi / 200;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      TScanPoint p;
      p.W = 150 + c * 0.01L + angle(gen);
      p.Ze = 96 + r * 0.008L + angle(gen);
      const Extended d = 20 / std::sin(p.Ze * toRad) + dist(gen);
      p.X = d * std::sin(p.Ze * toRad) * std::cos(p.W * toRad);
      p.Y = d * std::sin(p.Ze * toRad) * std::sin(p.W * toRad);
      p.Z = d * std::cos(p.Ze * toRad);
      scan->Points.push_back(p);
    }
  }
  return scan;
}

// Process CPU time: the machine is shared, so wall time alone says little.
struct TClock {
  std::chrono::steady_clock::time_point Wall = std::chrono::steady_clock::now();
  std::clock_t Cpu = std::clock();
};

double WallSince(const TClock& a, const TClock& b) {
  return std::chrono::duration<double>(b.Wall - a.Wall).count();
}
double CpuSince(const TClock& a, const TClock& b) {
  return static_cast<double>(b.Cpu - a.Cpu) / CLOCKS_PER_SEC;
}

}  // namespace

int main() {
  const int rows = EnvInt("BENCH_ANGLES_ROWS", 1000);
  const int cols = EnvInt("BENCH_ANGLES_COLS", 1000);
  TScanSet set({});
  auto& scans = set.Scans;
  scans.push_back(MakeScan(rows, cols, 1));
  scans.push_back(MakeScan(rows, cols, 2));
  BuildScanGrids(set, 1);
  std::printf("reference scan %d points (%d x %d), one more scan for the averaging\n",
              scans[0]->PointCount(), rows, cols);

  Extended sink = 0;
  for (int32_t pointNumber : {100, 1000}) {
    TRandom rnd;
    TAngleStepAnalysis man(pointNumber, set.Reference(), rnd);
    TClock t0;
    bool ok = man.Run();
    TClock t1;
    TTestPointAccuracies results;
    if (ok) AverageTestPoints(man, set, TRunSettings{0.01L, 0.1L, 0.005L, 0.004L}, results);
    TClock t2;
    sink += man.StepMean.dW + man.AccMean.sD;
    const double visits = static_cast<double>(man.TestCount) * scans[0]->PointCount();
    std::printf(
        "%5d test points: analysis %.3f s CPU (%.3f s wall); estimates %.3f s CPU,"
        " %.2f ns CPU per point visit; averaging %.3f s CPU; mean dW %.5Lf dZe %.5Lf\n",
        man.TestCount, CpuSince(t0, t2), WallSince(t0, t2), CpuSince(t0, t1),
        CpuSince(t0, t1) * 1e9 / visits, CpuSince(t1, t2), man.StepMean.dW, man.StepMean.dZe);
  }

  {
    // The estimate before the index, for comparison: every point of the scan visited for
    // a block of test points at a time (now the tests' oracle); the same steps, bit for
    // bit, as the analysis's.
    TRandom rnd;
    TAngleStepAnalysis man(1000, set.Reference(), rnd);
    man.ChooseTestPoints();
    std::vector<int32_t> indices;
    for (const TTestPoint& tp : man.TestPoints) indices.push_back(tp.Index);
    std::vector<Extended> hz(indices.size()), v(indices.size());
    TClock t0;
    EstimateAngleStepsMany(set.Reference().Points, indices.data(),
                           static_cast<int32_t>(indices.size()), 0, hz.data(), v.data());
    TClock t1;
    TRandom again;
    TAngleStepAnalysis check(1000, set.Reference(), again);
    check.Run();
    bool same = check.TestPoints.size() == indices.size();
    for (size_t i = 0; same && i < indices.size(); ++i)
      same = check.TestPoints[i].Steps.dW == hz[i] && check.TestPoints[i].Steps.dZe == v[i];
    sink += hz.empty() ? 0 : hz.back();
    std::printf(
        " 1000 test points, every point visited (the estimate before the index): %.3f s CPU "
        "(%.3f s wall); same steps as the analysis: %s\n",
        CpuSince(t0, t1), WallSince(t0, t1), same ? "yes" : "NO");
  }
  return sink == 12345 ? 1 : 0;
}
