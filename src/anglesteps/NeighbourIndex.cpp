#include "anglesteps/NeighbourIndex.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "anglesteps/AngleStepEstimate.h"
#include "common/Parallel.h"

namespace {

// Cells a side at the most, so that a scan of a few points over a wide range of
// directions does not make a huge table.
constexpr int64_t kMaxSide = 1 << 16;

// Building polls the cancel every this many points: a pass over 20 million points takes
// a good part of a second, a stretch of these well under a millisecond.
constexpr size_t kPollPoints = size_t{1} << 16;

void PollCancel(size_t i, const TProgress* progress) {
  if ((i & (kPollPoints - 1)) == 0) ThrowIfCancelled(progress);
}

// Filling a new table of tens of megabytes touches each of its pages for the first time,
// which on a busy machine takes most of a second at 20 million points: these fill a
// slice at a time and poll between slices.
template <typename T>
void ZerosPolling(std::vector<T>& v, size_t n, const TProgress* progress) {
  v.clear();
  v.reserve(n);
  while (v.size() < n) {
    ThrowIfCancelled(progress);
    v.resize(std::min(n, v.size() + kPollPoints));
  }
}

template <typename T>
void CopyPolling(std::vector<T>& v, const T* from, size_t n, const TProgress* progress) {
  v.clear();
  v.reserve(n);
  while (v.size() < n) {
    ThrowIfCancelled(progress);
    v.insert(v.end(), from + v.size(), from + std::min(n, v.size() + kPollPoints));
  }
}

}  // namespace

TNeighbourIndex::TNeighbourIndex(const TScanPoints& points, const TProgress* progress)
    : Points(points) {
  const size_t n = points.size();
  if (n == 0) return;
  double w0 = std::numeric_limits<double>::infinity(), w1 = -w0, z0 = w0, z1 = -w0;
  for (size_t i = 0; i < n; ++i) {
    PollCancel(i, progress);
    const TScanPoint& p = points[i];
    const double w = static_cast<double>(p.W.Value()), ze = static_cast<double>(p.Ze.Value());
    w0 = std::min(w0, w);
    w1 = std::max(w1, w);
    z0 = std::min(z0, ze);
    z1 = std::max(z1, ze);
  }
  // About two points a cell over the area the directions cover. Directions beyond the
  // range of a double (none that a scan holds) leave every point in one cell.
  const double width = w1 - w0, height = z1 - z0;
  if (!std::isfinite(width) || !std::isfinite(height)) {
    Starts = {0, static_cast<uint32_t>(n)};
    Items.resize(n);
    for (size_t i = 0; i < n; ++i) Items[i] = static_cast<int32_t>(i);
    return;
  }
  W0 = w0;
  Ze0 = z0;
  const double cells = std::max(1.0, static_cast<double>(n) / 2);
  double size = std::sqrt(width * height / cells);
  if (!(size > 0)) size = std::max(width, height) / cells;
  if (!(size > 0)) size = 1;  // every point in one direction
  size = std::max({size, width / kMaxSide, height / kMaxSide});
  Size = size;
  Columns = std::min<int64_t>(kMaxSide, static_cast<int64_t>(width / size) + 1);
  Rows = std::min<int64_t>(kMaxSide, static_cast<int64_t>(height / size) + 1);
  // Counting sort into the cells; indices stay ascending within each cell.
  ZerosPolling(Starts, static_cast<size_t>(Columns * Rows) + 1, progress);
  std::vector<uint32_t> cellOf;
  ZerosPolling(cellOf, n, progress);
  for (size_t i = 0; i < n; ++i) {
    PollCancel(i, progress);
    const TScanPoint& p = points[i];
    const int64_t c = CellOf((static_cast<double>(p.W.Value()) - W0) / Size, Columns);
    const int64_t r = CellOf((static_cast<double>(p.Ze.Value()) - Ze0) / Size, Rows);
    cellOf[i] = static_cast<uint32_t>(r * Columns + c);
    ++Starts[cellOf[i] + 1];
  }
  for (size_t k = 1; k < Starts.size(); ++k) {
    PollCancel(k, progress);
    Starts[k] += Starts[k - 1];
  }
  ZerosPolling(Items, n, progress);
  std::vector<uint32_t> fill;
  CopyPolling(fill, Starts.data(), Starts.size() - 1, progress);
  for (size_t i = 0; i < n; ++i) {
    PollCancel(i, progress);
    Items[fill[cellOf[i]]++] = static_cast<int32_t>(i);
  }
}

int64_t TNeighbourIndex::CellOf(double raw, int64_t count) const {
  if (!(raw > 0)) return 0;
  if (!(raw < static_cast<double>(count))) return count - 1;
  return static_cast<int64_t>(raw);
}

void TNeighbourIndex::Estimate(int32_t index, Extended& stepHz, Extended& stepV) const {
  if (index < 0 || static_cast<size_t>(index) >= Points.size()) return;
  const TScanPoint& test = Points[static_cast<size_t>(index)];
  const Extended w = test.W.Value(), ze = test.Ze.Value();
  // Where the test point lies in cell units; the cell mapping is monotone, so a point of
  // a cell outside ring r lies at least r cells away on one axis.
  const int64_t c0 = CellOf((static_cast<double>(w) - W0) / Size, Columns);
  const int64_t r0 = CellOf((static_cast<double>(ze) - Ze0) / Size, Rows);
  const int64_t lastRing = std::max({c0, Columns - 1 - c0, r0, Rows - 1 - r0});
  std::vector<int32_t> found;
  Extended best[4] = {400, 400, 400, 400};  // the four smallest separations above 0
  int known = 0;
  auto visit = [&](int64_t r, int64_t c) {
    const size_t cell = static_cast<size_t>(r * Columns + c);
    for (uint32_t q = Starts[cell]; q < Starts[cell + 1]; ++q) {
      const int32_t j = Items[q];
      found.push_back(j);
      const TAngleDelta d = AngleDeltaTo(w, ze, Points[static_cast<size_t>(j)]);
      if (!(d.DeltaAngle > 0) || !(d.DeltaAngle < best[3])) continue;
      int k = 3;
      while (k > 0 && d.DeltaAngle < best[k - 1]) {
        best[k] = best[k - 1];
        --k;
      }
      best[k] = d.DeltaAngle;
      ++known;
    }
  };
  for (int64_t ring = 0; ring <= lastRing; ++ring) {
    for (int64_t r = r0 - ring; r <= r0 + ring; ++r) {
      if (r < 0 || r >= Rows) continue;
      const bool edgeRow = r == r0 - ring || r == r0 + ring;
      for (int64_t c = c0 - ring; c <= c0 + ring;
           c += edgeRow ? 1 : 2 * std::max<int64_t>(ring, 1)) {
        if (c >= 0 && c < Columns) visit(r, c);
        if (ring == 0) break;
      }
    }
    // Every cell beyond this ring lies more than `ring` cells, so at least ring * Size
    // less the rounding of the cell mapping, from the test point on one axis.
    const Extended reach = static_cast<Extended>(ring) * Size * (1 - 1e-9L) - 1e-9L;
    if (known >= 4 && best[3] < reach) break;
  }
  // The points found, offered in index order as the estimate over all points offers them.
  std::sort(found.begin(), found.end());
  TNearestFour nearest;
  for (const int32_t j : found) {
    const TAngleDelta d = AngleDeltaTo(w, ze, Points[static_cast<size_t>(j)]);
    nearest.InsertAt(nearest.FindSlot(d), d);
  }
  nearest.GetSteps(stepHz, stepV);
}

void EstimateAngleStepsIndexed(const TScanPoints& points, const int32_t* indices, int32_t count,
                               Extended preset, Extended* stepHz, Extended* stepV, int threads,
                               const TProgress* progress) {
  for (int32_t i = 0; i < count; ++i) stepHz[i] = stepV[i] = preset;
  if (count <= 0 || points.empty()) return;
  const TNeighbourIndex index(points, progress);
  ThrowIfCancelled(progress);
  std::atomic<int32_t> done{0};
  ParallelFor(static_cast<size_t>(count), threads, [&](size_t i, int) {
    if (CancelRequested(progress)) return;
    index.Estimate(indices[i], stepHz[i], stepV[i]);
    const int32_t finished = done.fetch_add(1, std::memory_order_relaxed) + 1;
    if (progress) progress->SetPercent(static_cast<int>(int64_t{finished} * 100 / count));
  });
  ThrowIfCancelled(progress);
}
