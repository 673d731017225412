// The scan simulator: writes repeated scans of the scene in Scene.h as point files
// ("X Y Z" or "X Y Z I" text, station at the origin), the test data of the benchmarks
// and the sample scans in examples/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/Extended.h"

namespace sim {

struct SimOptions {
  int scans = 3;
  Extended stepHz = 0.05L;  // gon
  Extended stepV = 0.05L;   // gon
  // The window of directions, in gons. The default looks at a corner of the box with
  // the facade behind it; --points keeps its centre and its shape.
  Extended wMin = 20, wMax = 40;
  Extended zeMin = 90, zeMax = 103;
  std::int64_t targetPoints = 0;  // 0: use the window as given
  Extended noiseMm = 3;           // standard deviation of the range noise
  Extended rasterOffset = 0.2L;   // each scan's raster shifts by up to +-this fraction of a step
  Extended dropout = 0.01L;       // fraction of measured points left out
  Extended gross = 0.0005L;       // fraction of points with a range error of 1 to 5 metres
  std::uint64_t seed = 1;
  bool xyzi = true;
  char decimalSeparator = '.';
  char columnSeparator = ' ';
  int digits = 4;           // decimals of X, Y, Z
  int intensityDigits = 0;  // decimals of I (0: an integer)
  bool crlf = false;
  std::string outPrefix = "scan";
  bool quiet = false;
};

struct ScanStats {
  std::string fileName;
  std::int64_t rays = 0;     // raster directions inside the window
  std::int64_t hits = 0;     // directions that met the scene
  std::int64_t written = 0;  // lines written
  std::int64_t dropped = 0;
  std::int64_t grossErrors = 0;
  Extended offsetHz = 0, offsetV = 0;  // raster shift of this scan, gon
};

// Checks the options; empty when they are usable, otherwise the reason.
std::string CheckOptions(const SimOptions& o);

// With targetPoints > 0, replaces the window by one of the same centre and shape that
// gives about targetPoints points per scan (measured on a coarse trial cast of the scene).
// Returns an empty text or the reason it cannot.
std::string ResolveWindow(SimOptions& o);

// Number of raster steps from lo to hi (inclusive of both ends when hi is on the raster).
std::int64_t RasterCount(Extended lo, Extended hi, Extended step);

// Writes PREFIX0.txt ... PREFIX(scans-1).txt. Returns an empty text or the reason of failure.
std::string GenerateScans(const SimOptions& o, std::vector<ScanStats>& stats);

// Deterministic random numbers (xoshiro256**), one independent stream per seed and scan.
class Rng {
 public:
  Rng(std::uint64_t seed, std::uint64_t stream);
  std::uint64_t Next();
  Extended Uniform();  // [0, 1), 64 random bits
  Extended Normal();   // standard normal
 private:
  std::uint64_t s_[4];
  bool haveSpare_ = false;
  Extended spare_ = 0;
};

// Appends value rounded to `digits` decimals (halves away from zero) in plain fixed
// notation; "-" only when the rounded value is not zero. Needs |value| * 10^digits < 9e18.
char* AppendFixed(char* out, Extended value, int digits, char decimalSeparator);

int RunSelfCheck();

}  // namespace sim
