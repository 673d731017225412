#include "support/ModelReader.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "scan/PolarConversion.h"
#include "support/LineParser.h"

std::vector<std::string> SplitScanLines(const std::string& bytes) {
  const std::string data = bytes.substr(0, bytes.find('\x1a'));
  std::vector<std::string> lines;
  for (size_t start = 0; start < data.size();) {
    size_t end = data.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = data.size();
    std::string line = data.substr(start, end - start);
    std::erase(line, '\r');
    lines.push_back(std::move(line));
    start = last ? end : end + 1;
  }
  return lines;
}

ModelScan ModelFromLines(const std::vector<std::string>& lines, bool withIntensity, char sep) {
  ModelScan r;
  TLineParser parser;
  parser.SetDecimalSeparator(sep);
  const int32_t need = withIntensity ? 4 : 3;
  for (const auto& l : lines) {
    parser.Parse(l);
    if (parser.Count < need) {
      ++r.NotUsed;
      continue;
    }
    TScanPoint p;
    p.X = parser.Values[0];
    p.Y = parser.Values[1];
    p.Z = parser.Values[2];
    if (withIntensity) {
      const Extended i = std::nearbyint(parser.Values[3]);  // ties to even by default
      p.I = i >= 2147483647.0L    ? std::numeric_limits<int32_t>::max()
            : i <= -2147483648.0L ? std::numeric_limits<int32_t>::min()
                                  : static_cast<int32_t>(i);
    }
    Extended d, w, ze;
    if (XYZToPolar(p.X, p.Y, p.Z, d, w, ze)) {
      p.D = d;
      p.W = w;
      p.Ze = ze;
      r.Points.push_back(p);
    } else {
      ++r.NotUsed;
    }
  }
  return r;
}

bool SameBits(Extended a, Extended b) { return std::memcmp(&a, &b, 10) == 0; }

bool SamePoint(const TScanPoint& a, const TScanPoint& b) {
  return SameBits(a.X, b.X) && SameBits(a.Y, b.Y) && SameBits(a.Z, b.Z) && a.I == b.I &&
         SameBits(a.D, b.D) && SameBits(a.W, b.W) && SameBits(a.Ze, b.Ze);
}

std::string PointText(const TScanPoint& p) {
  return std::to_string(static_cast<double>(p.X)) + " " + std::to_string(static_cast<double>(p.Y)) +
         " " + std::to_string(static_cast<double>(p.Z)) + " " + std::to_string(p.I);
}
