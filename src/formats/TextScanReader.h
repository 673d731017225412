// The reader of plain scan text: one point per line, "X Y Z" or "X Y Z I". A number is
// any unbroken run of digits, the decimal separator and signs; everything else separates
// numbers; a line with fewer numbers than the format needs is not used; a Ctrl-Z ends
// the data. Scan files hold tens of millions of lines, so the file is cut into byte
// ranges read by several threads at once, each straight into its slice of the point
// array; one thread reads the file as one piece, and the result never depends on the
// number of threads.
//
// Pass 1 counts the line feeds of every range in parallel (up to the first Ctrl-Z); the
// line starts after the first line feed of each range become the cuts, and the line
// counts before the cuts give every piece its slice of the point array. Pass 2
// tokenizes, converts and polar-converts every piece in parallel straight into its
// slice; the kept points of the pieces are then moved together in file order. When a
// piece no longer holds the lines counted for it (the file changed between the passes),
// the whole file is read once more as one piece.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/Progress.h"
#include "formats/ScanReader.h"

class TScan;

inline constexpr size_t kScanReadBlock = size_t{1} << 20;

struct TTextReadOptions {
  char DecimalSeparator = '.';
  int Numbers = 3;  // 3 for "X Y Z", 4 for "X Y Z I" (the 4th the intensity)
  int Threads = 1;
  // Bytes per range; 0 picks a size that gives every thread a few ranges.
  size_t RangeBytes = 0;
  size_t BlockSize = 0;  // read block of each thread; 0: kScanReadBlock
  // Called between the two passes, so that tests can change the file there.
  std::function<void()> BetweenPasses;
  const TProgress* Progress = nullptr;
};

// Reads the file into scan.Points and scan.NotUsed. Throws TReadError (the scan then
// holds no point; NotUsed keeps the lines counted before the failure) or TCancelled.
void ReadTextScan(const std::string& path, const TTextReadOptions& options, TScan& scan);

std::unique_ptr<IScanFileReader> MakeTextScanReader(const std::string& path,
                                                    const TReadOptions& options);
