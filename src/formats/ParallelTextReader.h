// ParallelRead: the scan file reader of ReadXYZ / ReadXYZI run on several threads for one
// file, with exactly the sequential reader's result (points, Count, NotUsed).
//
// The file is cut into byte ranges. Pass 1 counts the line feeds of every range in
// parallel (up to the first Ctrl-Z); the line starts after the first line feed of each
// range become the cuts, and the line counts before the cuts give every piece its slice
// of the point array. Pass 2 tokenizes, converts and polar-converts every piece in
// parallel straight into its slice; the kept points of the pieces are then moved together
// in file order. When a piece no longer holds the lines counted for it (the file changed
// between the passes), the whole file is read once more as one piece, as the sequential
// reader's second pass would read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "common/Extended.h"
#include "formats/TextScanReader.h"

class TScan;

struct TParallelReadOptions {
  int Threads = 1;
  // Bytes per range; 0 picks a size that gives every thread a few ranges.
  size_t RangeBytes = 0;
  size_t BlockSize = 0;  // read block of each thread; 0: kScanReadBlock
  // Called between the two passes, so that tests can change the file there.
  std::function<void()> BetweenPasses;
};

// As ReadScanFile (minNumbers 3 or 4), on options.Threads threads (the caller's among them).
int32_t ReadScanFileParallel(TScan& scan, const std::string& fileName, char decimalSeparator,
                             int minNumbers, const TParallelReadOptions& options);

// What the tokenizer and the decimal conversion alone cost: reads the file on the calling
// thread as the readers do, without polar conversion or point array. For benchmarks.
struct TParseTotals {
  uint64_t Lines = 0;
  uint64_t Usable = 0;    // lines with enough numbers
  uint64_t Checksum = 0;  // of the bits of the numbers kept (FNV-1a of significand ^ sign
                          // and exponent, number by number), so none can be skipped
};
bool ParseScanFileOnly(const std::string& fileName, char decimalSeparator, int minNumbers,
                       TParseTotals& totals, size_t blockSize = kScanReadBlock);
