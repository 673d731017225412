/*
 * Gives a run's averaged records back together with their reference points, either a block at a
 * time or one by one. Records held in memory are paired with the points of the caller's reference
 * scan by index, so that scan must still have its points. With a work file both come from the file
 * and the `reference` argument is not looked at.
 */
#include "output/ResultStore.h"

#include <algorithm>

namespace {
constexpr size_t kBlock = 65536;
}

void TResultStore::ForEachBlock(const TScan& reference, const TBlockConsumer& consume) const {
  if (!File) {
    const size_t n = std::min(Points.size(), reference.Points.size());
    // 100000 records in memory arrive as 65536 and then 34464, straight from the arrays without a
    // copy.
    for (size_t first = 0; first < n; first += kBlock)
      consume(static_cast<int64_t>(first), Points.data() + first, reference.Points.data() + first,
              nullptr, std::min(kBlock, n - first));
    return;
  }
  const bool cells = GridBounds.has_value();
  std::vector<TAveragedPoint> records(kBlock);
  std::vector<TScanPoint> points(kBlock);
  std::vector<TGridIndex> cellList(cells ? kBlock : 0);
  const int64_t n = File->Count();
  // The same buffers are filled again for each block, so a consumer must copy whatever it wants to
  // keep beyond its call.
  for (int64_t first = 0; first < n; first += static_cast<int64_t>(kBlock)) {
    const size_t count = static_cast<size_t>(std::min<int64_t>(kBlock, n - first));
    File->Read(first, count, records.data(), points.data(), cells ? cellList.data() : nullptr);
    consume(first, records.data(), points.data(), cells ? cellList.data() : nullptr, count);
  }
}

bool TResultStore::Read(int32_t i, const TScan& reference, TAveragedPoint& record,
                        TScanPoint& point) const {
  if (i < 0 || i >= Count()) return false;
  if (File) {
    File->Read(i, 1, &record, &point, nullptr);
    return true;
  }
  // Count() knows the records only; a reference scan with fewer points needs this check of its
  // own.
  if (static_cast<size_t>(i) >= reference.Points.size()) return false;
  record = Points[static_cast<size_t>(i)];
  point = reference.Points[static_cast<size_t>(i)];
  return true;
}
