// The program's one real type: the 80-bit x87 extended float (64-bit significand).
// Every coordinate, angle, distance, setting and statistic is an Extended.
#pragma once

#include <cstdint>
#include <limits>

using Extended = long double;
static_assert(std::numeric_limits<Extended>::digits == 64,
              "Extended must be the 80-bit x87 type with a 64-bit significand");

// pi as an extended constant (the closest long double to pi).
inline constexpr Extended ExtendedPi = 3.14159265358979323846264338327950288L;
