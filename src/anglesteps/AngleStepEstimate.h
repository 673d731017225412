// The angle-step estimate around one test point of a scan. TNearestFour keeps the four
// points nearest in direction to the test point; their direction and zenith differences
// give the horizontal and the vertical step of the scanner.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "common/Extended.h"
#include "common/Progress.h"
#include "scan/ScanPoint.h"

// A point's direction relative to a test point's: the test point's direction minus the
// point's, and the angular separation.
struct TAngleDelta {
  Extended DeltaW = 0;
  Extended DeltaZe = 0;
  Extended DeltaAngle = 0;
};

struct TNeighbour {
  Extended Separation = 400;  // the point's DeltaAngle
  Extended Hz = 0;            // |DeltaW|
  Extended V = 0;             // |DeltaZe|
};

class TNearestFour {
 public:
  TNearestFour() = default;

  // Entry 1..4 the point would take, 5 for none. A point exactly as far as an entry
  // goes behind it; a point in the test point's own direction is never a neighbour.
  int FindSlot(const TAngleDelta& point) const { return FindSlot(point.DeltaAngle); }
  int FindSlot(Extended separation) const {
    if (separation == 0) return 5;
    for (int k = 0; k < 4; ++k)
      if (separation < Neighbours[k].Separation) return k + 1;
    return 5;
  }
  // Puts the point into entry `slot` (1..4), moving the farther entries down; any
  // other slot does nothing.
  void InsertAt(int slot, const TAngleDelta& point) {
    InsertAt(slot, point.DeltaAngle, point.DeltaW, point.DeltaZe);
  }
  void InsertAt(int slot, Extended separation, Extended deltaW, Extended deltaZe) {
    if (slot < 1 || slot > 4) return;
    for (int k = 3; k >= slot; --k) Neighbours[k] = Neighbours[k - 1];
    Neighbours[slot - 1] = TNeighbour{separation, std::fabs(deltaW), std::fabs(deltaZe)};
  }
  // Writes each output only when a fitting neighbour exists: the nearest entry decides
  // its own axis (a tie counts as vertical), the first later entry lying strictly
  // along the other axis gives the other step.
  void GetSteps(Extended& stepHz, Extended& stepV) const;

  // Entry 1 is Neighbours[0]. Separations never decrease towards entry 4.
  std::array<TNeighbour, 4> Neighbours{};
};

// A point's direction relative to the test direction (w, ze): (w, ze) minus the point's
// direction, plain differences without wrapping at 0/400 gon, and their separation.
TAngleDelta AngleDeltaTo(Extended w, Extended ze, const TScanPoint& point);

// The steps around point `index` of the scan: every point, in index order, offered to
// the four nearest. An output without a fitting neighbour keeps the caller's value, so
// the caller gives both a defined value first.
void EstimateAngleSteps(const TScanPoints& points, int32_t index, Extended& stepHz,
                        Extended& stepV);
