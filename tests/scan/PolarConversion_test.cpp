#include "scan/PolarConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "support/ModelReader.h"

namespace {

// Relative closeness of about 1e-15: the worked values are given to more digits than a
// double holds, so an error that leaves the Extended range of precision shows up.
void ExpectNear(Extended actual, Extended expected, const char* what) {
  EXPECT_LE(std::fabs(actual - expected), 1e-15L * std::fmax(1.0L, std::fabs(expected)))
      << what << ": " << static_cast<double>(actual) << " vs " << static_cast<double>(expected);
}

}  // namespace

TEST(PolarConversion, WorkedPointsGiveDistanceDirectionAndZenith) {
  const Extended sqrt2 = std::sqrt(2.0L);
  struct Case {
    Extended x, y, z, d, w, ze;
  } cases[] = {
      {3, 0, 0, 3, 0, 100},
      {3, 4, 0, 5, 59.0334470601733096701604304899L, 100},
      {0, 2, 0, 2, 100, 100},
      {-1, 0, 0, 1, 200, 100},
      {0, -1, 5, std::sqrt(26.0L), 300, 12.5665916378002367627494504870L},
      {-1, 1, 0, sqrt2, 150, 100},
      {-1, -1, 0, sqrt2, 250, 100},
      {1, -1, 0, sqrt2, 350, 100},
      {1, 0, 1, sqrt2, 0, 50},
      {1, 0, -1, sqrt2, 0, 150},
      {1, 1, sqrt2, 2, 50, 50},
      {1, 2, 3, 3.74165738677394138558374873232L, 70.4832764699133451649197847551L,
       40.7769168894332033447019701415L},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "(" << static_cast<double>(c.x) << ", " << static_cast<double>(c.y) << ", "
                 << static_cast<double>(c.z) << ")");
    Extended d = -1, w = -1, ze = -1;
    ASSERT_TRUE(XYZToPolar(c.x, c.y, c.z, d, w, ze));
    ExpectNear(d, c.d, "D");
    ExpectNear(w, c.w, "W");
    ExpectNear(ze, c.ze, "Ze");
    EXPECT_GE(w, 0);
    EXPECT_LT(w, 400);
  }
}

TEST(PolarConversion, DirectionStaysInItsQuadrant) {
  struct Case {
    Extended x, y, low, high;
  } cases[] = {{2, 1e-3L, 0, 100},    {-2, 1e-3L, 100, 200}, {-2, -1e-3L, 200, 300},
               {2, -1e-3L, 300, 400}, {1e-3L, 2, 0, 100},    {-1e-3L, -2, 200, 300}};
  for (const auto& c : cases) {
    Extended w;
    ASSERT_TRUE(CalcDirection(c.x, c.y, w));
    EXPECT_GE(w, c.low) << static_cast<double>(c.x) << " " << static_cast<double>(c.y);
    EXPECT_LT(w, c.high) << static_cast<double>(c.x) << " " << static_cast<double>(c.y);
  }
}

TEST(PolarConversion, KeepsTheHistoricalOrderOfOperationsInExtended) {
  // atan2(1, 0) times 200, then divided by pi, lands one unit in the last place below
  // 100; folding 200/pi into one constant or working in double gives exactly 100.
  Extended ze = 0;
  ASSERT_TRUE(CalcZenith(3, 0, 0, ze));
  EXPECT_EQ(ze, std::nextafter(100.0L, 0.0L));
  // The same order for the direction: 59.033447060173309672848... rather than ...6937862.
  Extended w = 0;
  ASSERT_TRUE(CalcDirection(3, 4, w));
  EXPECT_EQ(w, std::atan(4.0L / 3) * 200 / ExtendedPi);
  EXPECT_NE(w, std::atan(4.0L / 3) * (200 / ExtendedPi));
}

TEST(PolarConversion, PointsOnTheVerticalThroughTheStationHaveNoDirection) {
  for (const Extended z : {5.0L, -5.0L, 0.0L}) {
    Extended d = -1, w = -1, ze = -7;
    EXPECT_FALSE(XYZToPolar(0, 0, z, d, w, ze)) << static_cast<double>(z);
    EXPECT_EQ(d, std::fabs(z));
    EXPECT_EQ(w, 0);
  }
  // Only the station itself has no zenith angle; it is then left as it was.
  Extended ze = -7;
  EXPECT_FALSE(CalcZenith(0, 0, 0, ze));
  EXPECT_EQ(ze, -7);
  ASSERT_TRUE(CalcZenith(0, 0, -5, ze));
  ExpectNear(ze, 200, "Ze straight down");
}

namespace {

// The conversion exactly as written, on the C library's functions.
bool PlainPolar(Extended x, Extended y, Extended z, Extended& d, Extended& w, Extended& ze) {
  d = std::sqrt(x * x + y * y + z * z);
  bool ok = true;
  if (x == 0 && y == 0) {
    w = 0;
    ok = false;
  } else if (x == 0) {
    w = y > 0 ? 100 : 300;
  } else if (y == 0) {
    w = x > 0 ? 0 : 200;
  } else {
    w = std::atan(y / x) * 200 / ExtendedPi;
    if (x < 0) w += 200;
    if (w > 400) w -= 400;
    if (w < 0) w += 400;
  }
  const Extended d2 = std::sqrt(x * x + y * y + z * z);
  if (!(d2 > 0)) return false;
  const Extended c = z / d2;
  ze = std::atan2(std::sqrt(1 - c * c), c) * 200 / ExtendedPi;
  return ok;
}

}  // namespace

// The conversion issues the arctangent itself and shares the distance with the zenith;
// every bit must stay that of the written order on the library's functions.
TEST(PolarConversion, SameBitsAsTheWrittenFormulaOnTheLibraryFunctions) {
  std::mt19937_64 random(20261216);
  std::uniform_real_distribution<double> unit(-1, 1);
  std::uniform_int_distribution<int> scale(-30, 30);
  int mismatches = 0;
  for (int i = 0; i < 300000; ++i) {
    // Scanner-like coordinates with full 64-bit significands, some of every sign and
    // size, some on the axes.
    Extended c[3];
    for (Extended& v : c) {
      v = static_cast<Extended>(unit(random)) * std::ldexp(1.0L, scale(random) % 12) +
          static_cast<Extended>(unit(random)) * 1e-17L;
      if (i % 97 == 0) v = 0;
    }
    if (i % 1000 == 1) c[0] = std::ldexp(c[0], scale(random) * 30);
    Extended d1 = 0, w1 = 0, z1 = 0, d2 = 0, w2 = 0, z2 = 0;
    const bool ok1 = XYZToPolar(c[0], c[1], c[2], d1, w1, z1);
    const bool ok2 = PlainPolar(c[0], c[1], c[2], d2, w2, z2);
    if (ok1 != ok2 || !SameBits(d1, d2) || !SameBits(w1, w2) || (ok1 && !SameBits(z1, z2)))
      ++mismatches;
    const Extended v = c[0] / (c[1] == 0 ? 1 : c[1]);
    if (!SameBits(PolarArcTan(v), std::atan(v)) ||
        !SameBits(PolarArcTan2(c[1], c[2]), std::atan2(c[1], c[2])))
      ++mismatches;
  }
  const Extended inf = std::numeric_limits<Extended>::infinity();
  for (Extended y : {0.0L, -0.0L, 1.0L, -1.0L, inf, -inf, 1e-4940L})
    for (Extended x : {0.0L, -0.0L, 1.0L, -1.0L, inf, -inf, 1e4000L}) {
      EXPECT_TRUE(SameBits(PolarArcTan2(y, x), std::atan2(y, x)));
      EXPECT_TRUE(SameBits(PolarArcTan(y), std::atan(y)));
    }
  EXPECT_EQ(mismatches, 0);
}
