// The PTS reader: a line with the number of points, then one point a line,
// "x y z [intensity [r g b]]", in the scanner's frame as far as the file tells (PTS
// carries no station, no grid and no pose).
//
// - The first line is the count line when it holds exactly one number: it is neither a
//   point nor counted as not used. The count is not trusted: every line of the file is
//   read, and a count that disagrees with the lines found is no error (a file cut short
//   keeps the points it holds; a file without a count line loses none). A first line of
//   any other shape is read like every other line.
// - A line with at least three numbers is a point; its fourth number is the intensity,
//   kept as the integer it is (rounded, halves to even), 0 when the line has none. A
//   line with fewer numbers, and a point on the vertical through the scanner, count as
//   not used.
// - Numbers as in the PTX reader (the separator of the options, an exponent allowed),
//   the lines parsed on several threads (see PointLines.h). Only the lines with a digit
//   get room in the point array.
// - What the file holds that the user probably did not mean is told in scan.Warnings,
//   as the text reader tells it (the other decimal separator, letters, CRs without a LF,
//   numbers that are not well formed, a byte beyond ASCII before a number), and what is
//   wrong for PTS: a count line that disagrees with the lines of three numbers or more,
//   and lines of other than 3, 4 or 7 numbers (blank lines aside). A line with a
//   coordinate beyond kMaxCoordinate is not used, and told.
#pragma once

#include <memory>
#include <string>

#include "common/InputFile.h"
#include "formats/PointLines.h"
#include "formats/ScanReader.h"

class TPtsReader : public IScanFileReader {
 public:
  // Opens the file; throws TReadError.
  TPtsReader(const std::string& path, const scanfile::TPointLineOptions& options);
  ~TPtsReader() override;

  TScanFormat Format() const override { return TScanFormat::Pts; }
  size_t ScanCount() const override { return 1; }
  void ReadScan(size_t k, TScan& scan) override;
  void StreamScan(size_t k, TScan& scan, IScanPointSink& sink) override;

 private:
  std::unique_ptr<TInputFile> File;
  scanfile::TPointLineOptions Options;
};

std::unique_ptr<IScanFileReader> MakePtsReader(const std::string& path,
                                               const TReadOptions& options);
