/*
 * Averages a range of reference points, both ends included, against the other scans and writes one
 * record for each. PoctarExecute points AveragePoints at the part of the result store that belongs
 * to the range; scans[0] is the reference.
 */
#include "averaging/PointAverager.h"
#include "output/ResultStore.h"
#include "run/RunEngine.h"

void AveragePoints(const std::vector<std::unique_ptr<TScan>>& scans, TAveragedPoint* records,
                   std::atomic<int32_t>& progress, int32_t firstPoint, int32_t lastPoint,
                   const TRunSettings& settings, int32_t progressBase) {
  TPointAverager averager(settings.MaxDistCorr);
  averager.Points.reserve(scans.size());
  const TScan& reference = *scans[0];
  // Points 100 to 149 fill records[0] to records[49], and the progress ends at progressBase + 49.
  for (int32_t a = firstPoint; a <= lastPoint; ++a) {
    const TScanPoint& p = reference.Points[static_cast<size_t>(a)];
    averager.AddScanPoint(p);
    for (size_t j = 1; j < scans.size(); ++j) {
      const TScan& other = *scans[j];
      const int32_t k =
          other.FindCorresponding(p, settings.MaxDistDiff, settings.HalfStepHz, settings.HalfStepV);
      // A negative index means no partner in that scan, which then adds nothing to this point's
      // average.
      if (k >= 0) averager.AddScanPoint(other.Points[static_cast<size_t>(k)]);
    }
    averager.ComputeResult(records[a - firstPoint]);
    // One averager serves the whole range; without the reset this point's distances would enter
    // the next result.
    averager.Reset();
    progress.store(progressBase + (a - firstPoint), std::memory_order_relaxed);
  }
}

void PoctarExecute(const std::vector<std::unique_ptr<TScan>>& scans, TResultStore& store,
                   std::atomic<int32_t>& progress, int32_t firstPoint, int32_t lastPoint,
                   const TRunSettings& settings, int32_t progressBase) {
  if (lastPoint < firstPoint) return;
  // store.Points must already reach to lastPoint, since nothing is resized here.
  AveragePoints(scans, store.Points.data() + firstPoint, progress, firstPoint, lastPoint, settings,
                progressBase);
}
