#include "anglesteps/AngleStepEstimate.h"

#include <cmath>

void TNearestFour::GetSteps(Extended& stepHz, Extended& stepV) const {
  const TNeighbour& first = Neighbours[0];
  if (first.V >= first.Hz) {
    stepV = first.V;
    for (int k = 1; k < 4; ++k) {
      if (Neighbours[k].Hz > Neighbours[k].V) {
        stepHz = Neighbours[k].Hz;
        return;
      }
    }
  } else {
    stepHz = first.Hz;
    for (int k = 1; k < 4; ++k) {
      if (Neighbours[k].V > Neighbours[k].Hz) {
        stepV = Neighbours[k].V;
        return;
      }
    }
  }
}

TAngleDelta AngleDeltaTo(Extended w, Extended ze, const TScanPoint& p) {
  TAngleDelta d;
  d.DeltaW = w - p.W;
  d.DeltaZe = ze - p.Ze;
  d.DeltaAngle = std::sqrt(d.DeltaW * d.DeltaW + d.DeltaZe * d.DeltaZe);
  return d;
}

void EstimateAngleSteps(const TScanPoints& points, int32_t index, Extended& stepHz,
                        Extended& stepV) {
  if (index < 0 || static_cast<size_t>(index) >= points.size()) return;
  const Extended w = points[static_cast<size_t>(index)].W;
  const Extended ze = points[static_cast<size_t>(index)].Ze;
  // Every point in index order.
  TNearestFour nearest;
  for (const TScanPoint& p : points) {
    const TAngleDelta d = AngleDeltaTo(w, ze, p);
    nearest.InsertAt(nearest.FindSlot(d), d);
  }
  nearest.GetSteps(stepHz, stepV);
}
