// The plain way to read a scan file, to compare the fast readers with: split the bytes
// into lines by the file rules (Ctrl-Z ends the file, LF ends a line, CR is dropped),
// then TLineParser and XYZToPolar on every line.
#pragma once

#include <string>
#include <vector>

#include "scan/Scan.h"

std::vector<std::string> SplitScanLines(const std::string& bytes);

struct ModelScan {
  TScanPoints Points;
  int32_t NotUsed = 0;
};

ModelScan ModelFromLines(const std::vector<std::string>& lines, bool withIntensity, char sep);

// The same 80 bits (the six padding bytes of an Extended are not compared).
bool SameBits(Extended a, Extended b);
// Every field of two points bit for bit, the intensity as an integer.
bool SamePoint(const TScanPoint& a, const TScanPoint& b);
// "X Y Z I" of a point, for failure messages.
std::string PointText(const TScanPoint& p);
