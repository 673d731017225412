#include "anglesteps/AngleStepEstimate.h"

#include <cmath>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

constexpr Extended kInf = std::numeric_limits<Extended>::infinity();

// The smallest practical q with sqrt(q) >= t. Since sqrt rounds correctly and is
// therefore monotonic, every squared separation s >= q has sqrt(s) >= t: such a point
// is not strictly nearer than entry 4 (whose separation is t), so FindSlot would give 5
// for it and the point may be passed over.
Extended SquaredLimit(Extended t) {
  Extended q = t * t;
  while (!(std::sqrt(q) >= t)) q = std::nextafter(q, kInf);
  return q;
}

// The same with sqrt(q) > t strictly: every s >= q has a separation beyond t.
Extended StrictSquaredLimit(Extended t) {
  Extended q = t * t;
  while (!(std::sqrt(q) > t)) q = std::nextafter(q, kInf);
  return q;
}

// A value r with r * r (rounded) >= q. A point with |DeltaW| >= r or |DeltaZe| >= r has
// a rounded DeltaW² or DeltaZe² of at least q, and so does the rounded sum of both.
Extended AxisLimit(Extended q) {
  Extended r = std::sqrt(q);
  while (!(r * r >= q)) r = std::nextafter(r, kInf);
  return r;
}

// Rejection in double precision. W and Ze are rounded to double, so a difference taken
// in double can be off from the extended DeltaW by at most
//   |W - W_d| + |Wt - Wt_d| + rounding of the double subtraction + rounding of the
//   extended one <= (2 + 3) * 2^-53 * M + 2^-64 * 2M (+ tiny subnormal terms),
// M the largest magnitude of the values compared. Slack = M * 2^-50 + 2^-1000 covers it
// with room. A point whose double difference on either axis reaches Axis + Slack thus
// has |DeltaW| >= Axis (or |DeltaZe| >= Axis) in extended and can be passed over.
double DoubleLimit(Extended axis, Extended slack) {
  const Extended x = std::nextafter(axis + slack, kInf);  // >= the exact sum
  const double d = static_cast<double>(x);
  return std::nextafter(d, std::numeric_limits<double>::infinity());  // >= x
}

// Magnitudes beyond this could overflow in double; then every point is ranked exactly.
constexpr Extended kMaxFilterMagnitude = 0x1p500L;

// Half-width of the run of neighbouring indices looked at before the pass. In a raster
// scan they are the test point's own row, which bounds the final entry 4 closely.
constexpr int32_t kSeedHalfWidth = 8;

constexpr int kChunk = 256;

struct TFastTest {
  double W, Ze, Limit;
};

struct TExactTest {
  Extended W, Ze;
  Extended SeedSq;  // squared separation beyond which no point can end in the entries
  Extended Sq;      // smaller of SeedSq and the SquaredLimit of entry 4
  Extended Axis;    // AxisLimit of Sq
};

// The estimate needs only the final four entries, and those are the four points with
// the smallest (separation, index) among the points with 0 < separation < 400,
// whatever was met on the way. If four such points lie within separation u, no point
// beyond u can end in the entries, so it may be passed over from the start. u is
// taken from a few neighbouring indices, with the very operations of the pass.
Extended SeedLimit(const TScanPoint* pts, int32_t n, int32_t index, Extended w, Extended ze) {
  Extended best[4] = {kInf, kInf, kInf, kInf};
  int found = 0;
  const int32_t lo = index - kSeedHalfWidth < 0 ? 0 : index - kSeedHalfWidth;
  const int32_t hi = index + kSeedHalfWidth >= n ? n - 1 : index + kSeedHalfWidth;
  for (int32_t j = lo; j <= hi; ++j) {
    const Extended dw = w - pts[j].W;
    const Extended dze = ze - pts[j].Ze;
    const Extended sep = std::sqrt(dw * dw + dze * dze);
    if (!(sep > 0 && sep < 400)) continue;
    ++found;
    for (int k = 0; k < 4; ++k) {
      if (sep < best[k]) {
        for (int m = 3; m > k; --m) best[m] = best[m - 1];
        best[k] = sep;
        break;
      }
    }
  }
  return found >= 4 ? StrictSquaredLimit(best[3]) : kInf;
}

// True when some point of the chunk lies, in double, within the limit on both axes.
bool AnyCandidate(const double* w, const double* ze, int count, const TFastTest& t) {
#if defined(__SSE2__)
  const __m128d tw = _mm_set1_pd(t.W), tze = _mm_set1_pd(t.Ze), lim = _mm_set1_pd(t.Limit);
  const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
  __m128d hit = _mm_setzero_pd();
  int k = 0;
  for (; k + 2 <= count; k += 2) {
    const __m128d dw = _mm_and_pd(_mm_sub_pd(tw, _mm_loadu_pd(w + k)), absMask);
    const __m128d dz = _mm_and_pd(_mm_sub_pd(tze, _mm_loadu_pd(ze + k)), absMask);
    hit = _mm_or_pd(hit, _mm_and_pd(_mm_cmplt_pd(dw, lim), _mm_cmplt_pd(dz, lim)));
  }
  if (_mm_movemask_pd(hit) != 0) return true;
  for (; k < count; ++k)
    if (std::fabs(t.W - w[k]) < t.Limit && std::fabs(t.Ze - ze[k]) < t.Limit) return true;
  return false;
#else
  bool hit = false;
  for (int k = 0; k < count; ++k)
    hit |= (std::fabs(t.W - w[k]) < t.Limit) & (std::fabs(t.Ze - ze[k]) < t.Limit);
  return hit;
#endif
}

// Ranks point j exactly as FindSlot/InsertAt would after ComputeAngleDeltas. Returns
// true when the entries changed.
inline bool RankPoint(TNearestFour& nearest, TExactTest& e, const TScanPoint& p) {
  const Extended dw = e.W - p.W;
  const Extended dze = e.Ze - p.Ze;
  const Extended sq = dw * dw + dze * dze;
  if (!(sq < e.Sq)) return false;
  const Extended separation = std::sqrt(sq);
  const int slot = nearest.FindSlot(separation);
  if (slot > 4) return false;
  nearest.InsertAt(slot, separation, dw, dze);
  const Extended q = SquaredLimit(nearest.Neighbours[3].Separation);
  e.Sq = q < e.SeedSq ? q : e.SeedSq;
  e.Axis = AxisLimit(e.Sq);
  return true;
}

}  // namespace

void EstimateAngleStepsMany(const TScanPoints& points, const int32_t* indices, int32_t count,
                            Extended preset, Extended* stepHz, Extended* stepV,
                            const TProgress* progress) {
  const auto n = static_cast<int32_t>(points.size());
  const TScanPoint* pts = points.data();

  // The test points with a valid index; estimates with another index write nothing.
  std::vector<int32_t> live;
  live.reserve(static_cast<size_t>(count > 0 ? count : 0));
  for (int32_t i = 0; i < count; ++i) {
    stepHz[i] = preset;
    stepV[i] = preset;
    if (indices[i] >= 0 && indices[i] < n) live.push_back(i);
  }
  if (live.empty()) return;

  Extended magnitude = 0;
  for (int32_t j = 0; j < n; ++j)
    magnitude = std::fmax(magnitude, std::fmax(std::fabs(pts[j].W), std::fabs(pts[j].Ze)));
  // A NaN anywhere fails the test too, and everything goes the exact way.
  const bool filter = magnitude <= kMaxFilterMagnitude;
  const Extended slack = std::nextafter(magnitude * 0x1p-50L + 0x1p-1000L, kInf);

  const size_t m = live.size();
  std::vector<TNearestFour> nearest(m);
  std::vector<TExactTest> exact(m);
  std::vector<TFastTest> fast(m);
  for (size_t b = 0; b < m; ++b) {
    const int32_t index = indices[live[b]];
    TExactTest& e = exact[b];
    e.W = pts[index].W;
    e.Ze = pts[index].Ze;
    e.SeedSq = SeedLimit(pts, n, index, e.W, e.Ze);
    const Extended q = SquaredLimit(nearest[b].Neighbours[3].Separation);
    e.Sq = q < e.SeedSq ? q : e.SeedSq;
    e.Axis = AxisLimit(e.Sq);
    fast[b].W = static_cast<double>(e.W);
    fast[b].Ze = static_cast<double>(e.Ze);
    fast[b].Limit = filter ? DoubleLimit(e.Axis, slack) : 0;
  }

  if (!filter) {
    for (size_t b = 0; b < m; ++b) {
      ThrowIfCancelled(progress);
      for (int32_t j = 0; j < n; ++j) RankPoint(nearest[b], exact[b], pts[j]);
    }
  } else {
    // Every test point meets the points in index order, a chunk at a time; only the
    // points that pass the double rejection are ranked. Entry 4 only ever comes nearer,
    // so a limit stays on the safe side for the rest of the chunk.
    double wd[kChunk], zd[kChunk];
    for (int32_t first = 0; first < n; first += kChunk) {
      ThrowIfCancelled(progress);
      const int len = static_cast<int>(n - first < kChunk ? n - first : kChunk);
      for (int k = 0; k < len; ++k) {
        wd[k] = static_cast<double>(pts[first + k].W);
        zd[k] = static_cast<double>(pts[first + k].Ze);
      }
      for (size_t b = 0; b < m; ++b) {
        TFastTest& f = fast[b];
        if (!AnyCandidate(wd, zd, len, f)) continue;
        for (int k = 0; k < len; ++k) {
          if (!(std::fabs(f.W - wd[k]) < f.Limit && std::fabs(f.Ze - zd[k]) < f.Limit)) continue;
          if (RankPoint(nearest[b], exact[b], pts[first + k]))
            f.Limit = DoubleLimit(exact[b].Axis, slack);
        }
      }
    }
  }
  for (size_t b = 0; b < m; ++b) nearest[b].GetSteps(stepHz[live[b]], stepV[live[b]]);
}
