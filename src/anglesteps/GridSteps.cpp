#include "anglesteps/GridSteps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// The median of values (changes their order); values must not be empty.
Extended Median(std::vector<Extended>& values) {
  const size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle),
                   values.end());
  const Extended upper = values[middle];
  if (values.size() % 2 == 1) return upper;
  const Extended lower =
      *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
  return (lower + upper) / 2;
}

// A direction difference taken the short way round the circle.
Extended DirectionDifference(Extended a, Extended b) {
  Extended d = std::fabs(a - b);
  return d > 200 ? 400 - d : d;
}

// The differences between points of neighbouring cells along one axis: the points sorted
// by (other axis, this axis), each next to its neighbour when that cell holds a point.
template <class Key, class Difference>
std::vector<Extended> NeighbourDifferences(const TScan& scan, Key key, Difference difference) {
  std::vector<int32_t> order(scan.GridIndex.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    return key(scan.GridIndex[static_cast<size_t>(a)]) <
           key(scan.GridIndex[static_cast<size_t>(b)]);
  });
  std::vector<Extended> differences;
  for (size_t k = 1; k < order.size(); ++k) {
    const auto [otherA, a] = key(scan.GridIndex[static_cast<size_t>(order[k - 1])]);
    const auto [otherB, b] = key(scan.GridIndex[static_cast<size_t>(order[k])]);
    if (otherA == otherB && b == a + 1)
      differences.push_back(difference(scan.Points[static_cast<size_t>(order[k - 1])],
                                       scan.Points[static_cast<size_t>(order[k])]));
  }
  return differences;
}

}  // namespace

std::optional<TAngleSteps> GridSteps(const TScan& scan) {
  if (scan.GridIndex.size() != scan.Points.size() || scan.Points.size() < 2) return std::nullopt;
  std::vector<Extended> columns = NeighbourDifferences(
      scan,
      [](const TGridIndex& g) {
        return std::pair{g.Row, g.Column};
      },
      [](const TScanPoint& a, const TScanPoint& b) { return DirectionDifference(a.W, b.W); });
  std::vector<Extended> rows = NeighbourDifferences(
      scan,
      [](const TGridIndex& g) {
        return std::pair{g.Column, g.Row};
      },
      [](const TScanPoint& a, const TScanPoint& b) {
        return std::fabs(Extended(a.Ze) - Extended(b.Ze));
      });
  if (columns.empty() || rows.empty()) return std::nullopt;
  return TAngleSteps{Median(columns), Median(rows)};
}
