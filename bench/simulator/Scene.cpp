/*
 * Finds where a ray from the station first meets a fixed set of surfaces. RayOf turns angles into
 * a direction, and CastRay offers that direction to one shape after another, all sharing a single
 * Hit that Keep replaces only with a nearer surface. The station is the origin and directions have
 * length 1, so the ray parameter t is already the distance in metres.
 */
#include "Scene.h"

#include <cmath>
#include <utility>

namespace sim {
namespace {

// A surface nearer than this belongs to the instrument itself and is never measured.
constexpr Extended kMinRange = 0.05L;

// An axis-aligned rectangle: the plane coordinate[axis] = at, bounded on the two others.
struct Rect {
  // CastRect skips lo[axis] and hi[axis], so the table below leaves them 0.
  int axis;
  Extended at;
  Extended lo[3], hi[3];
  Extended reflectivity;
};

struct Box {
  Extended lo[3], hi[3];
  Extended reflectivity;
};

struct Sphere {
  Extended c[3];
  Extended r;
  Extended reflectivity;
};

// A vertical cylinder (a pole); its caps are never seen from the station.
struct Pole {
  Extended cx, cy, r, zLo, zHi;
  Extended reflectivity;
};

const Rect kRects[] = {
    // ground
    {2, kGroundZ, {-kMaxRange, -kMaxRange, 0}, {kMaxRange, kMaxRange, 0}, 0.30L},
    // facade in front of the station
    {0, 20.0L, {0, -15.0L, kGroundZ}, {0, 25.0L, 6.0L}, 0.60L},
    // side walls
    {1, 25.0L, {-10.0L, 0, kGroundZ}, {20.0L, 0, 4.0L}, 0.50L},
    {1, -15.0L, {-5.0L, 0, kGroundZ}, {20.0L, 0, 3.0L}, 0.70L},
};
const Box kBox = {{8.0L, 4.0L, kGroundZ}, {10.0L, 7.0L, 0.5L}, 0.80L};
const Sphere kSphere = {{12.0L, -3.0L, -0.5L}, 1.0L, 0.90L};
const Pole kPole = {6.0L, 12.0L, 0.4L, kGroundZ, 3.0L, 0.45L};

// At an exact tie the shape cast first wins. Callers may pass a cosine of either sign.
void Keep(Hit& best, Extended t, Extended cosIncidence, Extended reflectivity) {
  if (t < kMinRange || t > kMaxRange) return;
  if (best.found && t >= best.t) return;
  best.found = true;
  best.t = t;
  best.cosIncidence = std::fabs(cosIncidence);
  best.reflectivity = reflectivity;
}

// The normal is the axis itself, so da is the cosine of incidence. For d = (0.8, 0.6, 0) the
// facade at x = 20 gives t = 25 and y = 15, inside -15..25.
void CastRect(const Rect& rect, const Extended d[3], Hit& best) {
  const Extended da = d[rect.axis];
  if (da == 0) return;
  const Extended t = rect.at / da;
  if (t <= 0) return;
  for (int k = 0; k < 3; ++k) {
    if (k == rect.axis) continue;
    const Extended p = t * d[k];
    if (p < rect.lo[k] || p > rect.hi[k]) return;
  }
  Keep(best, t, da, rect.reflectivity);
}

// Intersects the t intervals of the three pairs of faces; the pair entered last is the face that
// is hit. For d = (0.8, 0.6, 0), x gives 10..12.5 and y gives 6.67..11.67, so the ray enters
// through x at t = 10.
void CastBox(const Box& box, const Extended d[3], Hit& best) {
  Extended tNear = -1e30L, tFar = 1e30L;
  int nearAxis = -1;
  for (int k = 0; k < 3; ++k) {
    if (d[k] == 0) {
      // A ray parallel to this pair of faces keeps coordinate 0, so it either misses the box or is
      // not limited by the pair.
      if (0 < box.lo[k] || 0 > box.hi[k]) return;
      continue;
    }
    Extended t1 = box.lo[k] / d[k], t2 = box.hi[k] / d[k];
    if (t1 > t2) std::swap(t1, t2);
    if (t1 > tNear) {
      tNear = t1;
      nearAxis = k;
    }
    if (t2 < tFar) tFar = t2;
  }
  if (nearAxis < 0 || tNear > tFar || tNear <= 0) return;
  Keep(best, tNear, d[nearAxis], box.reflectivity);
}

void CastSphere(const Sphere& s, const Extended d[3], Hit& best) {
  const Extended b = d[0] * s.c[0] + d[1] * s.c[1] + d[2] * s.c[2];
  const Extended c = s.c[0] * s.c[0] + s.c[1] * s.c[1] + s.c[2] * s.c[2] - s.r * s.r;
  const Extended disc = b * b - c;
  if (disc < 0) return;
  // The smaller root is the side facing the station. The formula has no division because d has
  // length 1.
  const Extended t = b - std::sqrt(disc);
  if (t <= 0) return;
  Extended cosInc = 0;
  for (int k = 0; k < 3; ++k) cosInc += (t * d[k] - s.c[k]) / s.r * d[k];
  Keep(best, t, cosInc, s.reflectivity);
}

void CastPole(const Pole& p, const Extended d[3], Hit& best) {
  const Extended a = d[0] * d[0] + d[1] * d[1];
  if (a == 0) return;
  const Extended b = d[0] * p.cx + d[1] * p.cy;
  const Extended c = p.cx * p.cx + p.cy * p.cy - p.r * p.r;
  const Extended disc = b * b - a * c;
  if (disc < 0) return;
  const Extended t = (b - std::sqrt(disc)) / a;
  if (t <= 0) return;
  const Extended z = t * d[2];
  // z grows away from 0 with t, so a ray outside the height range here is also outside it at the
  // far root.
  if (z < p.zLo || z > p.zHi) return;
  const Extended cosInc = ((t * d[0] - p.cx) * d[0] + (t * d[1] - p.cy) * d[1]) / p.r;
  Keep(best, t, cosInc, p.reflectivity);
}

}  // namespace

Ray RayOf(Extended cosW, Extended sinW, Extended cosZe, Extended sinZe) {
  return Ray{sinZe * cosW, sinZe * sinW, cosZe};
}

Ray RayOf(Extended wGon, Extended zeGon) {
  const Extended w = wGon / kGonPerRad, ze = zeGon / kGonPerRad;
  return RayOf(std::cos(w), std::sin(w), std::cos(ze), std::sin(ze));
}

Hit CastRay(const Ray& ray) {
  const Extended d[3] = {ray.dx, ray.dy, ray.dz};
  Hit best;
  for (const Rect& rect : kRects) CastRect(rect, d, best);
  CastBox(kBox, d, best);
  CastSphere(kSphere, d, best);
  CastPole(kPole, d, best);
  return best;
}

}  // namespace sim
