// The reader of plain scan text: one point per line, "X Y Z" or "X Y Z I". A number is
// any unbroken run of digits, the decimal separator and signs; everything else separates
// numbers; a line with fewer numbers than the format needs is not used; a Ctrl-Z ends
// the data. Scan files hold tens of millions of lines, so the file is cut into byte
// ranges read by several threads at once, each straight into its slice of the point
// array; one thread reads the file as one piece, and the result never depends on the
// number of threads.
//
// Pass 1 surveys every range in parallel (up to the first Ctrl-Z): its line feeds, its
// lines without a digit, and its rare bytes (letters, the other decimal separator, CRs
// without a LF), whose lines alone it inspects. The line starts after the first line
// feed of each range become the cuts; the lines with a digit before the cuts give every
// piece its slice of the point array, so that memory follows the lines that can hold a
// point. Pass 2 tokenizes, converts and polar-converts every piece in parallel straight
// into its slice and counts the numbers of every line; the kept points of the pieces are
// then moved together in file order. When a piece no longer holds the lines counted for
// it (the file changed between the passes), the whole file is read once more as one
// piece. A streaming read (StreamTextScan) makes the same two passes over ranges of at
// most kStreamRangeBytes and reads a window of pieces at a time; it cannot read again
// what it has handed on, so a changed file fails it.
//
// What the file holds that the user probably did not mean (numbers in exponent form,
// the other decimal separator, letters, lines with fewer or more numbers than the
// format reads, CRs without a LF, data after a Ctrl-Z, numbers that are not well formed,
// a byte beyond ASCII right before a number) is told in scan.Warnings; it never changes
// what is read. A line whose X, Y or Z lies beyond kMaxCoordinate (1e9 m) is not used,
// and told: no scanner measures that far, and no export could hold 1e400.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/Progress.h"
#include "formats/ScanReader.h"

class TScan;

inline constexpr size_t kScanReadBlock = size_t{1} << 20;
// The ranges of a streaming read: a piece of pass 2 holds the points of at most this
// many bytes of lines (about 9 MB of points for the shortest lines, "0 0 1").
inline constexpr size_t kStreamRangeBytes = size_t{1} << 20;

// What a read took, for tests and benchmarks.
struct TTextReadStats {
  uint64_t Lines = 0;      // counted by pass 1
  uint64_t Room = 0;       // points the array was made for: the lines with a digit
  bool ReadAgain = false;  // the file changed between the passes: read once more
  bool Grew = false;       // the point array had to grow beyond Room
  uint64_t Held = 0;       // a streaming read: the most points its buffers had room for
};

struct TTextReadOptions {
  char DecimalSeparator = '.';
  int Numbers = 3;  // 3 for "X Y Z", 4 for "X Y Z I" (the 4th the intensity)
  int Threads = 1;
  // Bytes per range; 0 picks a size that gives every thread a few ranges (a streaming
  // read: kStreamRangeBytes).
  size_t RangeBytes = 0;
  // A streaming read: the pieces read at once before their points are handed on; 0: two
  // per thread.
  size_t StreamWindow = 0;
  size_t BlockSize = 0;  // read block of each thread; 0: kScanReadBlock
  // Called between the two passes, so that tests can change the file there.
  std::function<void()> BetweenPasses;
  TTextReadStats* Stats = nullptr;  // filled when given
  // More lines are TooManyLines: point counts and NotUsed are 32-bit. Lower only in tests.
  uint64_t MaxLines = 2147483647;
  const TProgress* Progress = nullptr;
};

// Reads the file into scan.Points, scan.NotUsed and scan.Warnings. Throws TReadError
// (the scan then holds no point and no warning; NotUsed keeps the lines counted before
// the failure; a failed allocation is OutOfMemory) or TCancelled.
void ReadTextScan(const std::string& path, const TTextReadOptions& options, TScan& scan);

// Reads the file as ReadTextScan does, but hands the points to `sink` in file order, a
// piece at a time (at most the points of RangeBytes of lines each), instead of keeping
// them: scan.StreamedPoints counts them, NotUsed and Warnings are ReadTextScan's. Holds
// the points of StreamWindow pieces at most. A file that changes while it is read is a
// TReadError (Corrupt); an exception of the sink passes on.
void StreamTextScan(const std::string& path, const TTextReadOptions& options, TScan& scan,
                    IScanPointSink& sink);

std::unique_ptr<IScanFileReader> MakeTextScanReader(const std::string& path,
                                                    const TReadOptions& options);
