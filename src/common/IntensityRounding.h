// The one rounding of intensities to the engine's integer: to nearest, halves to even,
// independent of the thread's rounding mode; saturating at the int32 range, NaN to 0.
// The averaged intensity, the text reader's fourth number and a reader's fraction
// scaled to 0..65535 all round here.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/Extended.h"

inline int32_t RoundIntensity(Extended m) {
  if (m > -1073741824.0L && m < 1073741824.0L) {
    // The floor without floorl, which switches the x87 rounding mode twice: rounding
    // to double is monotone, so the truncation is the floor or one above it.
    int32_t fl = static_cast<int32_t>(static_cast<double>(m));
    if (static_cast<Extended>(fl) > m) --fl;
    const Extended frac = m - static_cast<Extended>(fl);  // exact
    if (frac > 0.5L || (frac == 0.5L && (fl & 1) != 0)) ++fl;
    return fl;
  }
  if (std::isnan(m)) return 0;
  constexpr Extended hi = static_cast<Extended>(std::numeric_limits<int32_t>::max());
  constexpr Extended lo = static_cast<Extended>(std::numeric_limits<int32_t>::min());
  if (m >= hi) return std::numeric_limits<int32_t>::max();
  if (m <= lo) return std::numeric_limits<int32_t>::min();
  const Extended fl = std::floor(m);
  const Extended frac = m - fl;  // exact for a finite long double
  Extended r = fl;
  if (frac > 0.5L || (frac == 0.5L && std::fmod(fl, 2.0L) != 0)) r += 1;
  if (r >= hi) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

// An intensity given as a fraction of full scale (0..1) in the engine's integer range
// 0..65535.
inline int32_t FractionIntensity(Extended fraction) { return RoundIntensity(fraction * 65535); }
