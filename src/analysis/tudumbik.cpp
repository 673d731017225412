#include "analysis/tudumbik.h"

#include <cmath>
#include <limits>

void Tudum::GetSteps(Extended& stepHz, Extended& stepV) const {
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

void ComputeAngleDeltas(TPoleO& scan, Extended w, Extended ze) {
  for (TPoleRec& p : scan.Points) {
    p.DeltaW = w - p.W;
    p.DeltaZe = ze - p.Ze;
    p.DeltaAngle = std::sqrt(p.DeltaW * p.DeltaW + p.DeltaZe * p.DeltaZe);
  }
}

void EstimateAngleSteps(TPoleO& scan, int32_t index, Extended& stepHz, Extended& stepV) {
  if (index < 0 || index >= scan.PointCount()) return;
  const Extended w = scan.Points[static_cast<size_t>(index)].W;
  const Extended ze = scan.Points[static_cast<size_t>(index)].Ze;
  ComputeAngleDeltas(scan, w, ze);
  Tudum tudum;
  for (const TPoleRec& p : scan.Points) tudum.InsertAt(tudum.FindSlot(p), p);
  tudum.GetSteps(stepHz, stepV);
}

namespace {

// The smallest practical q with sqrt(q) >= t. Since sqrt rounds correctly and is
// therefore monotonic, every squared separation s >= q has sqrt(s) >= t: such a point
// is not strictly nearer than entry 4 and FindSlot would give 5 for it. This lets the
// scan loop reject points on the squared separation alone.
Extended SquaredLimit(Extended t) {
  Extended q = t * t;
  while (!(std::sqrt(q) >= t)) q = std::nextafter(q, std::numeric_limits<Extended>::infinity());
  return q;
}

constexpr int kBlock = 16;

}  // namespace

void EstimateAngleStepsMany(TPoleO& scan, const int32_t* indices, int32_t count, Extended preset,
                            Extended* stepHz, Extended* stepV) {
  const int32_t n = scan.PointCount();
  const TPoleRec* pts = scan.Points.data();
  int32_t lastValid = -1;

  for (int32_t first = 0; first < count; first += kBlock) {
    const int32_t blockEnd = first + kBlock < count ? first + kBlock : count;
    // Test points of this block with a valid index, packed to the front.
    Extended tw[kBlock], tze[kBlock], limit[kBlock];
    int32_t slotOf[kBlock];
    Tudum tudum[kBlock];
    int live = 0;
    for (int32_t i = first; i < blockEnd; ++i) {
      stepHz[i] = preset;
      stepV[i] = preset;
      const int32_t index = indices[i];
      if (index < 0 || index >= n) continue;
      lastValid = i;
      tw[live] = pts[index].W;
      tze[live] = pts[index].Ze;
      limit[live] = SquaredLimit(tudum[live].Neighbours[3].Separation);
      slotOf[live] = i;
      ++live;
    }
    if (live == 0) continue;

    for (int32_t j = 0; j < n; ++j) {
      const Extended w = pts[j].W;
      const Extended ze = pts[j].Ze;
      for (int b = 0; b < live; ++b) {
        // The same operations, in the same order, as ComputeAngleDeltas.
        const Extended dw = tw[b] - w;
        const Extended dze = tze[b] - ze;
        const Extended s = dw * dw + dze * dze;
        if (s < limit[b]) [[unlikely]] {
          const Extended separation = std::sqrt(s);
          const int slot = tudum[b].FindSlot(separation);
          if (slot <= 4) {
            tudum[b].InsertAt(slot, separation, dw, dze);
            limit[b] = SquaredLimit(tudum[b].Neighbours[3].Separation);
          }
        }
      }
    }
    for (int b = 0; b < live; ++b) tudum[b].GetSteps(stepHz[slotOf[b]], stepV[slotOf[b]]);
  }

  // Leave the work fields as the last estimate leaves them.
  if (lastValid >= 0) {
    const TPoleRec& last = pts[indices[lastValid]];
    ComputeAngleDeltas(scan, last.W, last.Ze);
  }
}
