#include "formats/ReadWarnings.h"

namespace {

std::string Lines(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " line" : " lines");
}

}  // namespace

std::string ReadWarningText(const TReadWarning& w, char decimalSeparator) {
  const std::string first = " (first: line " + std::to_string(w.FirstLine) + ")";
  const char other = decimalSeparator == ',' ? '.' : ',';
  switch (w.Kind) {
    case TReadWarningKind::ExponentNumbers:
      return Lines(w.Count) + " hold numbers in exponent form" + first +
             "; the exponent is read as a number of its own: write the numbers without one";
    case TReadWarningKind::OtherDecimalSeparator:
      return Lines(w.Count) + " hold numbers with \"" + other + "\" inside" + first +
             "; they are split there: choose \"" + other + "\" as the decimal separator";
    case TReadWarningKind::Letters:
      return Lines(w.Count) + " hold letters between the numbers" + first +
             " (a header, \"nan\", a unit); the digits around them are read as numbers";
    case TReadWarningKind::FewerNumbers:
      return Lines(w.Count) + " hold fewer numbers than the format reads" + first +
             "; they are not used: are these X Y Z lines read as X Y Z I?";
    case TReadWarningKind::MoreNumbers:
      return Lines(w.Count) + " hold more numbers than the format reads" + first +
             "; the rest of each is dropped: are these X Y Z I lines read as X Y Z?";
    case TReadWarningKind::LoneCarriageReturns:
      return std::to_string(w.Count) + " carriage returns end no line" + first +
             "; the lines they separate run together: convert the line ends to LF or CR LF";
    case TReadWarningKind::DataAfterCtrlZ:
      return "the data ends at a Ctrl-Z" + first + ", but more follows it; that rest is not read";
  }
  return {};
}
