/*
 * Formats one averaged point as a line of export text. A caller gets the column flags and
 * separator for a layout number from TextLayoutOf and passes them with each record to
 * AppendExportLine, which has AppendColumns write the fields in a fixed order. Text is only ever
 * appended, so one string can collect many lines. The switch in TextLayoutOf and the list in
 * ExportLayoutNames are tied by position alone and must change together.
 */
#include "formats/TextLayouts.h"

#include <charconv>
#include <stdexcept>

#include "common/NumberText.h"

namespace {

void AppendInt(std::string& out, int64_t value) {
  // The longest int64_t, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room and its error code is not checked.
  char digits[24];
  const auto res = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, res.ptr);
}

// Coordinates and deviations: F(10, 5).
void AppendMetric(std::string& out, Extended v, char dec) { AppendFixedText(out, v, 10, 5, dec); }

void AppendXYZ(std::string& out, const TAveragedPoint& r, char fs, char dec) {
  AppendMetric(out, r.X, dec);
  out += fs;
  AppendMetric(out, r.Y, dec);
  out += fs;
  AppendMetric(out, r.Z, dec);
}

void AppendPnum(std::string& out, const TAveragedPoint& r, char dec) {
  AppendFixedText(out, static_cast<Extended>(r.pnum), 4, 0, dec);
}

void AppendDeviations(std::string& out, const TAveragedPoint& r, char fs, char dec) {
  const Extended devs[] = {r.sX, r.sY, r.sZ, r.sD, r.sW, r.sZe};
  bool first = true;
  for (Extended v : devs) {
    if (!first) out += fs;
    first = false;
    AppendMetric(out, v, dec);
  }
}

void AppendColumns(std::string& out, int64_t i, const TAveragedPoint& r, const TTextColumns& c,
                   char fs, char dec) {
  // The index brings its separator after it, later fields theirs before, so layout 5 gives "7 X Y
  // Z I" for index 7.
  if (c.Number) {
    AppendInt(out, i);
    out += fs;
  }
  AppendXYZ(out, r, fs, dec);
  if (c.Intensity) {
    out += fs;
    AppendInt(out, r.I);
  }
  // Spread has no effect without Deviations, because sI relies on the separator written after
  // them.
  if (!c.Deviations) return;
  out += fs;
  AppendPnum(out, r, dec);
  out += fs;
  AppendDeviations(out, r, fs, dec);
  out += fs;  // the "# X Y Z PNum ..." layout has always ended its lines with a separator
  if (c.Spread) AppendFixedText(out, r.sI, 5, 5, dec);
}

}  // namespace

TTextLayout TextLayoutOf(int layout) {
  switch (layout) {
    case 0:
      return {' ', TTextColumns{}};
    case 1:
      return {' ', TTextColumns{.Intensity = true}};
    case 2:
      return {',', TTextColumns{}};
    case 3:
      return {',', TTextColumns{.Intensity = true}};
    case 4:
      return {' ', TTextColumns{.Number = true}};
    case 5:
      return {' ', TTextColumns{.Number = true, .Intensity = true}};
    case 6:
      return {' ', TTextColumns{.Number = true, .Deviations = true}};
    case 7:
      return {' ',
              TTextColumns{.Number = true, .Intensity = true, .Deviations = true, .Spread = true}};
    default:
      // Negative numbers end up here too.
      throw std::out_of_range("export layout " + std::to_string(layout) + " does not exist");
  }
}

void AppendExportLine(std::string& out, int64_t index, const TAveragedPoint& record,
                      const TTextLayout& layout, char decimalSeparator) {
  AppendColumns(out, index, record, layout.Columns, layout.FieldSeparator, decimalSeparator);
  out += "\r\n";
}

const std::vector<std::string>& ExportLayoutNames() {
  // Built once, on the first call; the returned reference stays valid afterwards.
  static const std::vector<std::string> names = {
      "X Y Z",
      "X Y Z I",
      "X, Y, Z",
      "X, Y, Z, I",
      "# X Y Z",
      "# X Y Z I",
      "# X Y Z PNum sX sY sZ sD sW sZe",
      "# X Y Z  I PNum sX sY sZ sD sW sZe sI",
  };
  return names;
}
