// One point of a scan as the engine keeps it: the coordinates read from the file (the
// station at the origin), the polar values computed from them, and the intensity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/Extended.h"
#include "common/HugePages.h"
#include "scan/PolarConversion.h"

// One scan point in 54 bytes: the Extended values are held in their ten significant
// bytes each (TExt10, read and written as Extended), and the intensity follows them.
// The slope distance is not stored: D() computes it from X, Y, Z with the operations
// of the polar conversion, so it has the very bits the conversion had, and a scan of
// tens of millions of points is a sixth smaller than with D beside the other values
// (the alignment padding of long doubles would have added a third). Every point a scan
// holds passed the polar conversion: the readers store no other.
struct TScanPoint {
  TExt10 X;
  TExt10 Y;
  TExt10 Z;
  TExt10 W;                               // horizontal direction, gon, [0, 400)
  TExt10 Ze;                              // zenith angle, gon, [0, 200]
  int32_t I __attribute__((packed)) = 0;  // at offset 50, unaligned

  Extended D() const { return CalcDistance(X, Y, Z); }  // slope distance, m
};
static_assert(sizeof(TScanPoint) == 54 && alignof(TScanPoint) == 1);

// Fills a point's coordinates and the directions the conversion computed from them;
// the intensity is left as it is.
inline void SetPosition(TScanPoint& p, Extended x, Extended y, Extended z, Extended w,
                        Extended ze) {
  p.X = x;
  p.Y = y;
  p.Z = z;
  p.W = w;
  p.Ze = ze;
}
static_assert(offsetof(TScanPoint, I) == 50);

using TScanPoints = std::vector<TScanPoint, THugePageAllocator<TScanPoint>>;
