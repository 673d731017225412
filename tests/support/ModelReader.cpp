/*
 * Reads scan text in the most direct way and works out which warnings the same bytes deserve.
 * SplitScanLines cuts the bytes into lines; ModelFromLines turns these into points and counts the
 * lines it cannot use. ModelWarnings examines the same lines again, character by character, and
 * goes back to the raw bytes for what splitting removes. The remaining functions compare points
 * and warnings or put them into words for failure messages.
 */
#include "support/ModelReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "common/DecimalText.h"
#include "scan/PolarConversion.h"
#include "support/LineParser.h"

namespace {

// No scanner measures beyond 1e9 m: a line with such a coordinate is not used.
bool WithinAGigametre(Extended x, Extended y, Extended z) {
  return std::fabs(x) <= 1e9L && std::fabs(y) <= 1e9L && std::fabs(z) <= 1e9L;
}

}  // namespace

// A final LF starts no further line, but empty lines in between are kept: "a\r\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string> SplitScanLines(const std::string& bytes) {
  // Without a Ctrl-Z, find returns npos and substr takes all the bytes.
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

// Each line ends up either as a point or in NotUsed, so the two counts add up to the number of
// lines. Points keep the order of their lines.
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
    if (!WithinAGigametre(parser.Values[0], parser.Values[1], parser.Values[2])) {
      ++r.NotUsed;
      continue;
    }
    if (withIntensity) {
      const Extended i = std::nearbyint(parser.Values[3]);  // ties to even by default
      // The limits are tested before the cast because converting a value outside the int32_t range
      // is undefined. Larger intensities stop at the limits, and 2.5 becomes 2.
      p.I = i >= 2147483647.0L    ? std::numeric_limits<int32_t>::max()
            : i <= -2147483648.0L ? std::numeric_limits<int32_t>::min()
                                  : static_cast<int32_t>(i);
    }
    Extended d, w, ze;
    if (XYZToPolar(p.X, p.Y, p.Z, d, w, ze)) {
      p.W = w;
      p.Ze = ze;
      r.Points.push_back(p);
    } else {
      ++r.NotUsed;
    }
  }
  return r;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// First is taken from the first call alone, so lines must be added in ascending order. Count goes
// up with each call, which lets one line count several times, as it can for malformed numbers and
// lone CRs.
struct Tally {
  uint64_t Count = 0;
  uint64_t First = 0;  // 1-based
  void Add(uint64_t line) {
    if (Count++ == 0) First = line;
  }
};

}  // namespace

std::vector<TReadWarning> ModelWarnings(const std::string& bytes, bool withIntensity, char sep) {
  const size_t ctrlZ = bytes.find('\x1a');
  const std::string data = bytes.substr(0, ctrlZ);
  const std::vector<std::string> lines = SplitScanLines(bytes);
  const int32_t need = withIntensity ? 4 : 3;
  // Stays 0 when sep is neither point nor comma, and the search for a wrong separator is then
  // skipped.
  const char other = sep == '.' ? ',' : sep == ',' ? '.' : 0;
  TLineParser parser;
  parser.SetDecimalSeparator(sep);
  // A digit stays a digit whatever the separator; a separator "+" is no sign.
  auto isSep = [&](char c) { return c == sep && !IsDigit(c); };
  auto isSign = [&](char c) { return (c == '+' || c == '-') && c != sep && !IsDigit(c); };
  Tally exponent, otherSep, letters, fewer, more, loneCr, malformed, nonAscii, far;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    const uint64_t line = i + 1;
    std::vector<bool> exponentE(l.size());
    // Marks the letters that belong to an exponent, so that they do not count as ordinary letters
    // below. In "1.5E+3" the E follows a digit, the sign is stepped over and the 3 confirms it; in
    // "5E" no digit follows and the E remains a letter.
    for (size_t k = 1; k < l.size(); ++k) {
      if ((l[k] != 'e' && l[k] != 'E') || parser.IsNumberChar(l[k])) continue;
      if (!IsDigit(l[k - 1]) && !isSep(l[k - 1])) continue;
      size_t j = k + 1;
      if (j < l.size() && isSign(l[j])) ++j;
      exponentE[k] = j < l.size() && IsDigit(l[j]);
    }
    bool hasLetter = false;
    for (size_t k = 0; k < l.size(); ++k)
      hasLetter |= IsLetter(l[k]) && !parser.IsNumberChar(l[k]) && !exponentE[k];
    bool wrongSep = false;
    // Takes in both separators, so that "1,5" stays one run even when the point is the separator.
    auto inRun = [&](char c) { return parser.IsNumberChar(c) || (other != 0 && c == other); };
    for (size_t k = 0; other != 0 && k < l.size();) {
      if (!inRun(l[k])) {
        ++k;
        continue;
      }
      size_t e = k;
      while (e < l.size() && inRun(l[e])) ++e;
      const std::string run = l.substr(k, e - k);
      const size_t o = run.find(other);
      const bool once = o != std::string::npos && run.find(other, o + 1) == std::string::npos;
      bool hasSep = false;
      for (const char c : run) hasSep |= isSep(c);
      // With the point as separator, "1,5" is reported. "1,234,567" is not, having two commas, nor
      // is "1,234.5", which also holds the proper separator.
      wrongSep |= once && o > 0 && o + 1 < run.size() && IsDigit(run[o - 1]) &&
                  IsDigit(run[o + 1]) && !hasSep;
      k = e;
    }
    if (std::find(exponentE.begin(), exponentE.end(), true) != exponentE.end()) exponent.Add(line);
    if (wrongSep) otherSep.Add(line);
    if (hasLetter) letters.Add(line);
    // The numbers the format reads that are no [sign] digits [separator digits] with a
    // digit, or lie beyond the Extended range; and the runs right after a byte beyond
    // ASCII.
    bool afterNonAscii = false;
    int runs = 0;
    for (size_t k = 0; k < l.size();) {
      if (!parser.IsNumberChar(l[k])) {
        ++k;
        continue;
      }
      size_t e = k;
      while (e < l.size() && parser.IsNumberChar(l[e])) ++e;
      const std::string run = l.substr(k, e - k);
      Extended v;
      // The increment stands first so that it happens for every run. Only the first 3 or 4 runs
      // are judged, as later columns are not used. The test for digits catches a lone sign
      // whatever the conversion returns.
      if (runs++ < need &&
          (!DecimalTextToExtended(run, sep, v) || std::none_of(run.begin(), run.end(), IsDigit)))
        malformed.Add(line);
      k = e;
    }
    for (size_t k = 1; k < l.size(); ++k)
      afterNonAscii |=
          static_cast<unsigned char>(l[k - 1]) >= 0x80 && !inRun(l[k - 1]) && inRun(l[k]);
    if (afterNonAscii) nonAscii.Add(line);
    parser.Parse(l);
    if (parser.Count > need) more.Add(line);
    if (parser.Count > 0 && parser.Count < need) fewer.Add(line);
    if (parser.Count >= need &&
        !WithinAGigametre(parser.Values[0], parser.Values[1], parser.Values[2]))
      far.Add(line);
  }
  uint64_t lineFeeds = 0;
  for (size_t k = 0; k < data.size(); ++k) {
    // A CR inside a line is dropped when splitting, so "1\r2" reads as 12. One at the very end of
    // the data is not counted. Lines are numbered by the LFs passed so far.
    if (data[k] == '\r' && k + 1 < data.size() && data[k + 1] != '\n') loneCr.Add(lineFeeds + 1);
    lineFeeds += data[k] == '\n';
  }
  // Counts bytes, not lines. Blanks, line ends and further Ctrl-Zs after the first one are no
  // data.
  uint64_t hidden = 0;
  if (ctrlZ != std::string::npos)
    for (size_t k = ctrlZ + 1; k < bytes.size(); ++k)
      hidden += std::string_view(" \t\n\v\f\r\x1a").find(bytes[k]) == std::string_view::npos;
  std::vector<TReadWarning> warnings;
  // SameWarnings compares position by position, so the order of the calls below is part of the
  // result. Kinds that did not occur are left out.
  auto add = [&](TReadWarningKind kind, const Tally& t) {
    if (t.Count != 0) warnings.push_back({kind, t.Count, t.First});
  };
  add(TReadWarningKind::ExponentNumbers, exponent);
  add(TReadWarningKind::OtherDecimalSeparator, otherSep);
  add(TReadWarningKind::Letters, letters);
  add(TReadWarningKind::FewerNumbers, fewer);
  add(TReadWarningKind::MoreNumbers, more);
  add(TReadWarningKind::LoneCarriageReturns, loneCr);
  // The line given is the one on which the Ctrl-Z stands.
  if (hidden != 0) warnings.push_back({TReadWarningKind::DataAfterCtrlZ, hidden, lineFeeds + 1});
  add(TReadWarningKind::MalformedNumbers, malformed);
  add(TReadWarningKind::NonAsciiBeforeNumbers, nonAscii);
  add(TReadWarningKind::FarCoordinates, far);
  return warnings;
}

// One digit anywhere is enough: "P12 name" counts, although ModelFromLines cannot make a point of
// it.
uint64_t ModelUsableLines(const std::string& bytes) {
  uint64_t usable = 0;
  for (const std::string& l : SplitScanLines(bytes))
    usable += std::find_if(l.begin(), l.end(), IsDigit) != l.end();
  return usable;
}

std::string WarningsText(const std::vector<TReadWarning>& warnings) {
  // Indexed by the numeric value of the kind, so the names must stand in the order of the
  // enumeration.
  static const char* const names[] = {
      "exponent",  "other-separator", "letters",   "fewer",     "more",
      "lone-CR",   "after-Ctrl-Z",    "malformed", "non-ASCII", "far",
      "PTS-count", "PTS-fields",      "PTX-fields"};
  std::string text;
  for (const TReadWarning& w : warnings)
    text += std::string(names[static_cast<int>(w.Kind)]) + " " + std::to_string(w.Count) + "@" +
            std::to_string(w.FirstLine) + " ";
  return text.empty() ? "none" : text;
}

bool SameWarnings(const std::vector<TReadWarning>& a, const std::vector<TReadWarning>& b) {
  // The sizes are compared first because this form of std::equal would read past the end of a
  // shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](const TReadWarning& x, const TReadWarning& y) {
                                              return x.Kind == y.Kind && x.Count == y.Count &&
                                                     x.FirstLine == y.FirstLine &&
                                                     x.Stated == y.Stated;
                                            });
}

// Stricter than ==, since 0 and -0 differ here, while a NaN equals another with the same bits.
bool SameBits(Extended a, Extended b) { return std::memcmp(&a, &b, 10) == 0; }

bool SamePoint(const TScanPoint& a, const TScanPoint& b) {
  return SameBits(a.X, b.X) && SameBits(a.Y, b.Y) && SameBits(a.Z, b.Z) && a.I == b.I &&
         SameBits(a.D(), b.D()) && SameBits(a.W, b.W) && SameBits(a.Ze, b.Ze);
}

// Converted to double and printed with six decimals, so two points that differ in their last bits
// can show the same text.
std::string PointText(const TScanPoint& p) {
  return std::to_string(static_cast<double>(p.X)) + " " + std::to_string(static_cast<double>(p.Y)) +
         " " + std::to_string(static_cast<double>(p.Z)) + " " + std::to_string(p.I);
}
