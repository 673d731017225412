#include "averaging/PointAverager.h"
#include "output/ResultStore.h"
#include "run/RunEngine.h"

void AveragePoints(const std::vector<std::unique_ptr<TPoleO>>& scans, TPoleResRec* records,
                   std::atomic<int32_t>& progress, int32_t firstPoint, int32_t lastPoint,
                   const TRunSettings& settings, int32_t progressBase) {
  TMeaner meaner(settings.MaxDistCorr);
  meaner.Points.reserve(scans.size());
  const TPoleO& reference = *scans[0];
  for (int32_t a = firstPoint; a <= lastPoint; ++a) {
    const TPoleRec& p = reference.Points[static_cast<size_t>(a)];
    meaner.AddPole(p);
    for (size_t j = 1; j < scans.size(); ++j) {
      const TPoleO& other = *scans[j];
      const int32_t k =
          other.FindCorresponding(p, settings.MaxDistDiff, settings.HalfStepHz, settings.HalfStepV);
      if (k >= 0) meaner.AddPole(other.Points[static_cast<size_t>(k)]);
    }
    meaner.ComputeResult(records[a - firstPoint]);
    meaner.Reset();
    progress.store(progressBase + (a - firstPoint), std::memory_order_relaxed);
  }
}

void PoctarExecute(const std::vector<std::unique_ptr<TPoleO>>& scans, TPointDepot& depot,
                   std::atomic<int32_t>& progress, int32_t firstPoint, int32_t lastPoint,
                   const TRunSettings& settings, int32_t progressBase) {
  if (lastPoint < firstPoint) return;
  AveragePoints(scans, depot.Points.data() + firstPoint, progress, firstPoint, lastPoint, settings,
                progressBase);
}
