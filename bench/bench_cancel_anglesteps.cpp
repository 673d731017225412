// Cancel of Calc Angle Steps on a large scan: how long the session's analysis goes on after
// Cancel, when Cancel comes while the neighbour index is built, during the step estimates
// or while the test points are averaged. An analysis that is not cancelled runs first, for
// the length of the whole; then Cancel comes at fractions of it. Every figure is wall time
// from the request to the return of the command (the machine is shared: run it alone for
// figures to compare).
//
// Environment: BENCH_CANCEL_POINTS (default 20000000), BENCH_CANCEL_THREADS (default 2),
// BENCH_CANCEL_TEST_POINTS (default 1000).
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/Progress.h"
#include "scan/Scan.h"
#include "scan/ScanSet.h"
#include "session/Session.h"

namespace {

using TClock = std::chrono::steady_clock;

long EnvLong(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v ? std::atol(v) : fallback;
}

double MsBetween(TClock::time_point a, TClock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// A raster of `rows` x `cols` points, 0.01 gon apart in direction and 0.008 gon in zenith
// angle, with a little angular noise: a wall 20 m away.
std::unique_ptr<TScan> MakeScan(long rows, long cols) {
  auto scan = std::make_unique<TScan>();
  scan->Exists = true;
  scan->FileName = "simulated";
  std::mt19937 gen(7);
  std::normal_distribution<double> angle(0, 0.0003);
  scan->Points.reserve(static_cast<size_t>(rows * cols));
  const Extended toRad = ExtendedPi / 200;
  for (long c = 0; c < cols; ++c) {
    for (long r = 0; r < rows; ++r) {
      TScanPoint p;
      p.W = 50 + static_cast<Extended>(c) * 0.01L + angle(gen);
      p.Ze = 60 + static_cast<Extended>(r) * 0.008L + angle(gen);
      const Extended d = 20 / std::sin(p.Ze * toRad);
      p.X = d * std::sin(p.Ze * toRad) * std::cos(p.W * toRad);
      p.Y = d * std::sin(p.Ze * toRad) * std::sin(p.W * toRad);
      p.Z = d * std::cos(p.Ze * toRad);
      scan->Points.push_back(p);
    }
  }
  return scan;
}

}  // namespace

int main() {
  const long points = EnvLong("BENCH_CANCEL_POINTS", 20000000);
  const long cols = 5000;
  const long rows = std::max(1L, points / cols);
  const int32_t testPoints = static_cast<int32_t>(EnvLong("BENCH_CANCEL_TEST_POINTS", 1000));
  TSession session;
  session.Settings.Threads = static_cast<int>(EnvLong("BENCH_CANCEL_THREADS", 2));
  session.Settings.User.VerticalStep = 0.008L;
  session.Settings.User.HorizontalStep = 0.01L;
  {
    auto set = std::make_unique<TScanSet>(std::vector<std::string>{});
    set->AddScan(MakeScan(rows, cols), "simulated");
    session.Adopt(std::move(set), true, nullptr);
  }
  std::printf("Calc Angle Steps on %ld points (%ld x %ld), %d test points, %d threads\n",
              rows * cols, cols, rows, testPoints, session.Settings.Threads);

  const TClock::time_point start = TClock::now();
  session.AnalyseAngleSteps({testPoints, '.'}, nullptr);
  const double whole = MsBetween(start, TClock::now());
  std::printf("  the whole analysis: %.0f ms\n", whole);

  double worst = 0;
  for (const double fraction : {0.02, 0.05, 0.1, 0.2, 0.4, 0.6, 0.8, 0.95}) {
    TProgress progress;
    std::atomic<bool> cancelled{false};
    TClock::time_point end;
    const TClock::time_point begun = TClock::now();
    std::thread worker([&] {
      try {
        session.AnalyseAngleSteps({testPoints, '.'}, &progress);
      } catch (const TCancelled&) {
        cancelled = true;
      }
      end = TClock::now();
    });
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(fraction * whole));
    const int percent = progress.Percent();
    const std::string status = progress.Status();
    const TClock::time_point asked = TClock::now();
    progress.RequestCancel();
    worker.join();
    if (!cancelled) {
      std::printf("  cancel at %3.0f %% (%6.0f ms): the analysis had ended\n", fraction * 100,
                  MsBetween(begun, asked));
      continue;
    }
    const double delay = MsBetween(asked, end);
    worst = std::max(worst, delay);
    std::printf("  cancel at %3.0f %% (%6.0f ms, \"%s\" %d %%): stopped after %.1f ms\n",
                fraction * 100, MsBetween(begun, asked), status.c_str(), percent, delay);
  }
  std::printf("  longest cancel delay: %.1f ms\n", worst);
  return 0;
}
