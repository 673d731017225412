// The picture of a map, the same for the PNG file and the desktop program's window: one
// image pixel per cell, coloured on the viridis scale (dark violet low, yellow high), the
// directions W ticked along the top and the zenith angles Ze down the left side, in gon,
// and the legend below (the value, its unit, the scale's ends, the colours of a cell
// without a point and of a value that is no number, the angular range).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "output/Map.h"
#include "output/PngWriter.h"

// The palette of a picture: four fixed entries, then the levels of the colour scale.
namespace MapPalette {
constexpr uint8_t Background = 0;  // white
constexpr uint8_t Ink = 1;         // black: text, ticks, frames
constexpr uint8_t Empty = 2;       // neutral grey: a cell without a point
constexpr uint8_t NoValue = 3;     // magenta: a value that is no number
constexpr uint8_t FirstLevel = 4;
constexpr int Levels = 252;
// The colour of scale level 0 .. Levels - 1, from viridis.
TRgb LevelColour(int level);
}  // namespace MapPalette

struct TMapScaleOptions {
  // Fixed ends of the colour scale (Low < High); without them the scale runs from the
  // 1st to the 99th percentile of the cells' values, or for a discrete value (pnum) from
  // its least to its largest count.
  std::optional<std::pair<double, double>> Range;
};

struct TMapPicture {
  TIndexedImage Image;
  int32_t MapLeft = 0, MapTop = 0;  // where cell (0, 0) lies in the image
  int32_t MapWidth = 0, MapHeight = 0;
  TMapValue Value = TMapValue::Pnum;
  bool Discrete = false;
  double Low = 0, High = 0;  // the scale's ends
  bool FromPercentiles = false;
  bool Flat = false;  // no second value (all equal, one cell, or none): one colour
  // Cells per palette entry within the map: the histogram of the shown value over the
  // levels, the empty cells and those without a number.
  std::array<int64_t, 256> Counts{};

  // The palette entry a value takes under this scale.
  // Inline: the picture paints every cell through it.
  uint8_t ColourOf(float value) const {
    if (IsMapEmpty(value)) return MapPalette::Empty;
    if (std::isnan(value)) return MapPalette::NoValue;
    int level = MapPalette::Levels / 2;
    if (!Flat) {
      const double t = (value - Low) / (High - Low);
      if (Discrete)
        level = static_cast<int>(std::clamp(t, 0.0, 1.0) * (MapPalette::Levels - 1) + 0.5);
      else
        level = t <= 0   ? 0
                : t >= 1 ? MapPalette::Levels - 1
                         : static_cast<int>(t * MapPalette::Levels);
    }
    return static_cast<uint8_t>(MapPalette::FirstLevel + level);
  }
};

// The legend's words, English unless a front end gives those of its language: %1, %2, ...
// stand for the numbers filled in.
struct TMapLegendTexts {
  // What each value is, in the order of MapValues(); empty: MapValueInfo's English.
  std::vector<std::string> About;
  std::string FixedScale = ", fixed scale";
  std::string LeastToMost = ", least to most";
  std::string Percentiles = ", 1st to 99th percentile";
  std::string NoValues = "no values";
  std::string All = "all %1";  // every cell the same value
  std::string NoPoint = "no point";
  std::string NoNumber = "no number";
  std::string AllRound = "W all round from %1 gon across, Ze %2 to %3 gon down";
  std::string Range = "W %1 to %2 gon across, Ze %3 to %4 gon down";
  std::string Pixel = "1 pixel: %1 x %2 gon";
};

// Renders `cells` on `threads` threads; the cells are read three times (twice for pnum or a
// fixed range), a tile at a time.
TMapPicture RenderMap(const TMapCells& cells, const TMapScaleOptions& options, int threads,
                      const TMapLegendTexts& texts = {});

// A number as the legend writes it: the shortest of `digits` significant digits, without
// regard to the locale.
std::string MapNumberText(double value, int digits);
