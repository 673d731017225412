// balik: the scan point record, the scan (TScan) and its file readers. The scan's
// angular grid and correspondence search live in index/, the angle-step work fields
// (TAngleDelta) in analysis/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/Extended.h"
#include "common/HugePages.h"

class TAngularGrid;

// One scan point in 64 bytes, one cache line: the Extended values are held in their
// ten significant bytes each (TExt10, read and written as Extended), and the
// intensity follows them, where it is aligned without padding. With millions of
// points per scan, the six bytes of padding per long double and the alignment gaps
// would be a third of a scan's memory.
struct alignas(64) TScanPoint {
  TExt10 X;
  TExt10 Y;
  TExt10 Z;
  TExt10 D;
  TExt10 W;
  TExt10 Ze;
  int32_t I = 0;

  // Every point a scan holds passed the polar conversion: the readers store no other,
  // so validity takes no room in the record.
  static constexpr bool Valid() { return true; }
};
static_assert(sizeof(TScanPoint) == 64 && alignof(TScanPoint) == 64);
static_assert(offsetof(TScanPoint, I) == 60);

// The angle-step estimator's work fields of one point: the test point's direction
// minus this point's, and the angular separation.
struct TAngleDelta {
  Extended DeltaW = 0;
  Extended DeltaZe = 0;
  Extended DeltaAngle = 0;
};

using TScanPoints = std::vector<TScanPoint, THugePageAllocator<TScanPoint>>;

class TScan {
 public:
  explicit TScan(int32_t number);
  ~TScan();
  TScan(const TScan&) = delete;
  TScan& operator=(const TScan&) = delete;

  int32_t PointCount() const { return static_cast<int32_t>(Points.size()); }

  // Readers: fill Points, Count and NotUsed from an "X Y Z" / "X Y Z I" text file.
  // Every error is swallowed: the scan is then empty. Return the points stored.
  int32_t ReadXYZ(const std::string& fileName, char decimalSeparator);
  int32_t ReadXYZI(const std::string& fileName, char decimalSeparator);

  // Angular grid and correspondence search (index/).
  void BuildGrid();
  int32_t FindNearest(int32_t row, int32_t col, Extended refW, Extended refZe, Extended& diffW,
                      Extended& diffZe) const;
  int32_t FindCorresponding(const TScanPoint& refPoint, Extended maxDistDiff, Extended halfStepHz,
                            Extended halfStepV) const;

  int32_t Number;
  TScanPoints Points;
  std::string FileName;  // file name without folder, at most 25 characters
  bool Exists = false;
  int32_t Count = 0;
  int32_t NotUsed = 0;
  // Made by BuildGrid: a scan that is never searched (the reference) has none, and a
  // search on a scan without a built grid finds nothing.
  std::unique_ptr<TAngularGrid> Grid;

  // The angle-step work fields of point k relative to the last test point, all zero
  // before the first estimate on the scan (analysis/tudumbik). They depend on nothing
  // but the test point's direction and the point's own, so the scan keeps that
  // direction instead of three values per point, and gives the fields computed with
  // the very operations that would have stored them.
  TAngleDelta AngleDelta(int32_t k) const;
  struct TAngleTest {
    bool Set = false;
    Extended W = 0;
    Extended Ze = 0;
  };
  TAngleTest AngleTest;  // set by ComputeAngleDeltas
};
