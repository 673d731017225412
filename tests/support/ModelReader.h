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

// What the readers must tell of the bytes (TScan::Warnings), found the plain way: on the
// lines as above for the kinds of lines, on the bytes before the first Ctrl-Z for lone
// CRs, and after it for the data it hides.
std::vector<TReadWarning> ModelWarnings(const std::string& bytes, bool withIntensity, char sep);
// The lines that can hold a point, which the readers make room for: those with a digit.
uint64_t ModelUsableLines(const std::string& bytes);
// "kind count@line ..." for failure messages.
std::string WarningsText(const std::vector<TReadWarning>& warnings);
bool SameWarnings(const std::vector<TReadWarning>& a, const std::vector<TReadWarning>& b);

// The same 80 bits (the six padding bytes of an Extended are not compared).
bool SameBits(Extended a, Extended b);
// Every field of two points bit for bit, the intensity as an integer.
bool SamePoint(const TScanPoint& a, const TScanPoint& b);
// "X Y Z I" of a point, for failure messages.
std::string PointText(const TScanPoint& p);
