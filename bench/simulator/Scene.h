// The static scene the simulated scanner looks at: a ground plane, three walls, a box,
// a sphere and a pole, seen from the station at the origin (scanner 1.5 m above ground).
#pragma once

#include "common/Extended.h"

namespace sim {

// A unit direction from the station, built from a horizontal direction W and a zenith
// angle Ze in gons (W = 0 on +X growing towards +Y; Ze = 0 straight up, 100 horizontal).
struct Ray {
  Extended dx, dy, dz;
};

Ray RayOf(Extended wGon, Extended zeGon);
Ray RayOf(Extended cosW, Extended sinW, Extended cosZe, Extended sinZe);

struct Hit {
  bool found = false;
  Extended t = 0;             // distance from the station along the ray, metres
  Extended cosIncidence = 0;  // cosine between the surface normal and the ray back to the station
  Extended reflectivity = 0;  // 0..1, decides the intensity together with incidence and range
};

inline constexpr Extended kGroundZ = -1.5L;
inline constexpr Extended kMaxRange = 150.0L;

// The nearest surface along the ray within kMaxRange, or found = false (sky).
Hit CastRay(const Ray& ray);

inline constexpr Extended kGonPerRad = 200.0L / ExtendedPi;

}  // namespace sim
