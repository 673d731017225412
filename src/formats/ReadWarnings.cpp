/*
 * Turns one warning record into one English sentence: the kind picks the wording, the record's
 * count, first line and, for the count line, stated number fill it in. The three-argument
 * ReadWarningText does the work; the two-argument one only chooses the flag for it. Nothing is
 * kept between calls. BeyondReachText stands apart and words a refusal from three coordinates
 * rather than from a record.
 */
#include "formats/ReadWarnings.h"

#include <cstdio>

namespace {

// "1 line holds", "12 lines hold".
std::string Lines(uint64_t count, const char* one, const char* many) {
  // Only a count of exactly 1 takes the singular, so 0 gives "0 lines hold". The caller passes
  // both verb forms because the verb follows the number too.
  return std::to_string(count) + (count == 1 ? " line " : " lines ") + (count == 1 ? one : many);
}

std::string First(uint64_t line) { return " (first: line " + std::to_string(line) + ")"; }

}  // namespace

std::string ReadWarningText(const TReadWarning& w, char decimalSeparator) {
  // The flag is set so that the advice appears for both kinds: true for FewerNumbers, which then
  // suggests X Y Z, and false for MoreNumbers, which then suggests X Y Z I. The other kinds ignore
  // it.
  return ReadWarningText(w, decimalSeparator, w.Kind == TReadWarningKind::FewerNumbers);
}

std::string ReadWarningText(const TReadWarning& w, char decimalSeparator, bool readWithIntensity) {
  const uint64_t n = w.Count;
  // There is no default branch: a kind without a case falls out of the switch and gives an empty
  // string.
  switch (w.Kind) {
    case TReadWarningKind::ExponentNumbers:
      return Lines(n, "holds", "hold") + " numbers in exponent form" + First(w.FirstLine) +
             "; the exponent is read as a number of its own: write the numbers without exponent";
    case TReadWarningKind::OtherDecimalSeparator: {
      // Names the separator that was not used: a file read with ',' is told to try ".", and one
      // read with any other separator is told to try ",".
      const std::string other = decimalSeparator == ',' ? "\".\"" : "\",\"";
      return Lines(n, "holds", "hold") + " a " + other + " inside numbers" + First(w.FirstLine) +
             ": choose " + other + " as the decimal separator";
    }
    case TReadWarningKind::Letters:
      return Lines(n, "holds", "hold") + " letters" + First(w.FirstLine) +
             "; letters only separate numbers, so a line of text gives no point and numbers "
             "among letters are read as if the letters were spaces: remove lines that are no "
             "points";
    case TReadWarningKind::FewerNumbers:
      // Read as X Y Z, such lines hold one or two numbers: no other layout reads them.
      return Lines(n, "holds", "hold") + " fewer numbers than the chosen format reads" +
             First(w.FirstLine) + " and " + (n == 1 ? "is" : "are") + " not used" +
             (readWithIntensity ? ": choose X Y Z if the file has no intensities" : "");
    case TReadWarningKind::MoreNumbers:
      // Read as X Y Z I, such lines hold five numbers or more: no other layout reads them.
      return Lines(n, "holds", "hold") + " more numbers than the chosen format reads" +
             First(w.FirstLine) + "; the numbers beyond its own are dropped" +
             (readWithIntensity ? "" : ": choose X Y Z I if the fourth number is the intensity");
    case TReadWarningKind::LoneCarriageReturns:
      return std::to_string(n) +
             (n == 1 ? " carriage return (CR) stands" : " carriage returns (CR) stand") +
             " without a line feed" + First(w.FirstLine) +
             "; a CR alone ends no line, so the lines it separates run together: save the file "
             "with LF or CR LF line ends";
    // Here the count is of characters, not lines, and FirstLine is the line of the Ctrl-Z itself,
    // so the sentence names it directly instead of through First.
    case TReadWarningKind::DataAfterCtrlZ:
      return "The data ends at the Ctrl-Z in line " + std::to_string(w.FirstLine) + "; " +
             std::to_string(n) +
             (n == 1 ? " character after it is not read: remove the Ctrl-Z if it belongs"
                     : " characters after it are not read: remove the Ctrl-Z if they belong") +
             " to the scan";
    // Counts numbers, not lines, so one line can add several; Lines would word it wrongly.
    case TReadWarningKind::MalformedNumbers:
      return std::to_string(n) + (n == 1 ? " number is" : " numbers are") + " not well formed" +
             First(w.FirstLine) +
             ": a number with two signs, a sign after its start, two decimal separators, no "
             "digit, or beyond any range is read as 0: correct the numbers";
    case TReadWarningKind::NonAsciiBeforeNumbers:
      return Lines(n, "holds", "hold") + " a character beyond ASCII right before a number" +
             First(w.FirstLine) +
             ", such as a Unicode minus (U+2212); it only separates numbers, so the number "
             "is read without it: write the minus sign as \"-\"";
    case TReadWarningKind::FarCoordinates:
      return Lines(n, "holds", "hold") + " a coordinate beyond 1E9 m" + First(w.FirstLine) +
             " and " + (n == 1 ? "is" : "are") +
             " not used: no scanner measures that far, so the numbers are broken";
    // Sets two counts side by side: with Stated 1000 and Count 998 it reads "says 1000 points, but
    // 998 lines hold three numbers or more". Each number takes its own singular or plural, and no
    // first line is given since the difference belongs to no single line.
    case TReadWarningKind::PtsCountDiffers:
      return "The count line says " + std::to_string(w.Stated) +
             (w.Stated == 1 ? " point, but " : " points, but ") + Lines(n, "holds", "hold") +
             " three numbers or more: the file may be cut short or have lines that are no points";
    case TReadWarningKind::PtsFieldCount:
      return Lines(n, "holds", "hold") + " other than 3, 4 or 7 numbers" + First(w.FirstLine) +
             "; a PTS point line is x y z, x y z i or x y z i r g b, and the fourth number "
             "is read as the intensity: check the columns";
    case TReadWarningKind::PtxFieldCount:
      return Lines(n, "holds", "hold") + " other than 4 or 7 numbers" + First(w.FirstLine) +
             "; a PTX point line is x y z i or x y z i r g b, and a line of fewer than 4 "
             "numbers is no point: check the columns";
  }
  return {};
}

std::string BeyondReachText(Extended x, Extended y, Extended z) {
  char text[160];
  // The L in %.6Lg requires long double arguments, so the format must change if Extended does. Six
  // significant digits keep the text short: 1234567890 prints as 1.23457e+09, and three such
  // values stay far below the 160 characters.
  std::snprintf(text, sizeof text, "(%.6Lg, %.6Lg, %.6Lg)", x, y, z);
  return std::string("the coordinates ") + text +
         " lie beyond 1e9 m, farther than any scanner measures: a broken value, scale or offset";
}
