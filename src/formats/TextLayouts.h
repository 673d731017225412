// The eight text layouts of the export, in the order of the export list: which columns
// a line holds and how they are separated. Every line ends with CR LF; coordinates and
// deviations are F(10, 5), pnum F(4, 0), sI F(5, 5), the index and I plain integers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "averaging/PointAverager.h"

struct TTextColumns {
  bool Number = false;      // the record's index first
  bool Intensity = false;   // I after the coordinates
  bool Deviations = false;  // pnum and the six deviations, then a separator
  bool Spread = false;      // sI after that separator
};

struct TTextLayout {
  char FieldSeparator;
  TTextColumns Columns;
};

inline constexpr int kTextLayoutCount = 8;

// Layout 0..7; std::out_of_range for any other number.
TTextLayout TextLayoutOf(int layout);
// The names of the eight layouts, in list order ("X Y Z", ..., "# X Y Z  I PNum ...").
const std::vector<std::string>& ExportLayoutNames();

// Appends the line of one record, CR LF included.
void AppendExportLine(std::string& out, int64_t index, const TAveragedPoint& record,
                      const TTextLayout& layout, char decimalSeparator);
