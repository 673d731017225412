// One point of a scan as the engine keeps it: the coordinates read from the file (the
// station at the origin), the polar values computed from them, and the intensity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/Extended.h"
#include "common/HugePages.h"

// One scan point in 64 bytes, one cache line: the Extended values are held in their
// ten significant bytes each (TExt10, read and written as Extended), and the
// intensity follows them, where it is aligned without padding. With millions of
// points per scan, the six bytes of padding per long double and the alignment gaps
// would be a third of a scan's memory. Every point a scan holds passed the polar
// conversion: the readers store no other.
struct alignas(64) TScanPoint {
  TExt10 X;
  TExt10 Y;
  TExt10 Z;
  TExt10 D;   // slope distance, m
  TExt10 W;   // horizontal direction, gon, [0, 400)
  TExt10 Ze;  // zenith angle, gon, [0, 200]
  int32_t I = 0;
};
static_assert(sizeof(TScanPoint) == 64 && alignof(TScanPoint) == 64);

// Fills a point's coordinates and the polar values the conversion computed from them;
// the intensity is left as it is.
inline void SetPosition(TScanPoint& p, Extended x, Extended y, Extended z, Extended d, Extended w,
                        Extended ze) {
  p.X = x;
  p.Y = y;
  p.Z = z;
  p.D = d;
  p.W = w;
  p.Ze = ze;
}
static_assert(offsetof(TScanPoint, I) == 60);

using TScanPoints = std::vector<TScanPoint, THugePageAllocator<TScanPoint>>;
