/*
 * Turns a PTS file into the points of its one scan, kept whole in memory or handed on block by
 * block. Both ways begin with PreparePts, which empties the scan, settles whether the first line
 * is a count line and surveys the lines after it as one run. The run is cut into pieces,
 * PieceSlices tells how many points each may hold, and a TPtsSink per piece turns its lines into
 * points on the worker threads. The sinks' counts are then added up in TPtsTallies, from which
 * FinishPts fills in the scan's warnings.
 */
#include "formats/PtsReader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "common/IntensityRounding.h"
#include "formats/StreamWindows.h"
#include "scan/PolarConversion.h"

using namespace scanfile;

namespace {

// A count line is one number; a longer first line is read as a point line.
constexpr size_t kMaxCountLine = 4096;

// Numbers a PTS point line holds: x y z, x y z i, x y z i r g b.
bool PtsFieldCount(int count) { return count == 3 || count == 4 || count == 7; }

// Turns the lines of one piece into points in a slice it does not own. A call of Line raises
// exactly one of Kept and NotUsed, and the line numbers in the tallies rest on that: a new way out
// of Line must count too.
struct TPtsSink {
  TPtsSink(TScanPoint* out, int64_t capacity, uint64_t firstLine)
      : Out(out), Capacity(capacity), FirstLine(firstLine) {}

  void Line(const Extended* v, int count) {
    const uint64_t line = FirstLine + static_cast<uint64_t>(Kept + NotUsed);
    if (count != 0 && !PtsFieldCount(count)) [[unlikely]]
      Fields.Add(line);
    // Counted before the tests below, so that a point too far away or on the vertical still agrees
    // with the file's count line.
    if (count >= 3) ++PointLines;
    Extended d, w, ze;
    if (count < 3) {
      ++NotUsed;
      return;
    }
    if (!WithinScannerReach(v[0], v[1], v[2])) [[unlikely]] {
      Far.Add(line);
      ++NotUsed;
      return;
    }
    if (!XYZToPolar(v[0], v[1], v[2], d, w, ze)) {
      ++NotUsed;
      return;
    }
    // In ReadScan the next piece's slice begins right after Capacity, so the point is dropped
    // rather than written there, and the reader throws once it sees Overflow.
    if (Kept == Capacity) [[unlikely]] {  // more lines with a digit than the survey found
      Overflow = true;
      ++NotUsed;
      return;
    }
    TScanPoint& r = Out[Kept++];
    SetPosition(r, v[0], v[1], v[2], w, ze);
    r.I = count >= 4 ? RoundIntensity(v[3]) : 0;
  }

  TScanPoint* Out;
  int64_t Capacity;
  uint64_t FirstLine;  // in the run
  int64_t Kept = 0;
  int64_t NotUsed = 0;
  uint64_t PointLines = 0;  // lines of three numbers or more
  bool Overflow = false;
  TLineTally Malformed, Far, Fields;
};

}  // namespace

TPtsReader::TPtsReader(const std::string& path, const TPointLineOptions& options)
    : File(std::make_unique<TInputFile>(path, options.Progress)), Options(options) {}

TPtsReader::~TPtsReader() = default;

namespace {

// What a read of the file knows before it parses the point lines: the count line and
// the run of lines after it.
struct TPtsLayout {
  bool CountLine = false;
  Extended Stated = 0;
  TLineRun Run;
};

TPtsLayout PreparePts(const TInputFile& file, const TPointLineOptions& options, TScan& scan) {
  TScanPoints().swap(scan.Points);
  scan.StreamedPoints = 0;
  scan.GridIndex.clear();
  scan.NotUsed = 0;
  scan.Pose.reset();
  scan.Station.reset();
  scan.Warnings.clear();
  scan.IntensityRule = "integers as written";

  TPtsLayout layout;
  auto cursor = std::make_unique<TLineCursor>(file, options.BlockSize, options.Progress);
  std::string first;
  if (cursor->ReadLine(first, kMaxCountLine) == TLineCursor::TLine::Read) {
    // Up to four numbers are asked for, so that "1 2 3" gives 3 and is not taken for a count,
    // while "1000" gives 1.
    Extended values[4];
    layout.CountLine = ReadLineNumbers(first, MakeByteTable(options.DecimalSeparator),
                                       options.DecimalSeparator, 4, values) == 1;
    layout.Stated = values[0];
  }
  if (!layout.CountLine)
    cursor = std::make_unique<TLineCursor>(file, options.BlockSize, options.Progress);
  layout.Run = cursor->SkipLines(std::numeric_limits<uint64_t>::max(), options.DecimalSeparator);
  // NotUsed and StreamedPoints are 32-bit counts of lines; this limit is what lets them be cast
  // later on.
  if (layout.Run.Lines > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
    throw TReadError(file.Path(), TReadFailure::TooManyLines);
  return layout;
}

// The room of every piece in the point array: the lines with a digit before it (entry
// i), and those of all (the last entry). Lines without a digit hold no point, and a file
// of blank lines costs nothing.
std::vector<uint64_t> PieceSlices(const TLineRun& run, const std::vector<TLinePiece>& pieces) {
  // A running sum: pieces of 100 and 50 lines, ten of the first without a digit, give 0, 90, 140.
  std::vector<uint64_t> slice(pieces.size() + 1, 0);
  for (size_t i = 0; i < pieces.size(); ++i) {
    const TLinePiece& piece = pieces[i];
    const uint64_t before = run.Marks[piece.First].Digitless;
    const uint64_t after =
        piece.Last < run.Marks.size() ? run.Marks[piece.Last].Digitless : run.Digitless;
    slice[i + 1] = slice[i] + piece.Lines - std::min(piece.Lines, after - before);
  }
  return slice;
}

// What the pieces' lines held, over the pieces so far.
struct TPtsTallies {
  int64_t NotUsed = 0;
  uint64_t PointLines = 0;
  TLineTally Malformed, Far, Fields;

  void Add(const TPtsSink& sink) {
    NotUsed += sink.NotUsed;
    PointLines += sink.PointLines;
    Malformed.Add(sink.Malformed, 0);
    Far.Add(sink.Far, 0);
    Fields.Add(sink.Fields, 0);
  }
};

void FinishPts(const TPtsLayout& layout, const TPtsTallies& tallies, TScan& scan) {
  scan.NotUsed = static_cast<int32_t>(tallies.NotUsed);
  const uint64_t base = layout.Run.FirstLineNumber;
  std::vector<TReadWarning>& warnings = scan.Warnings;
  AddLineRunWarnings(warnings, layout.Run, tallies.Malformed, tallies.Far);
  // Compared with the lines of three numbers or more, not with the points kept: 1000 stated and
  // 1000 such lines agree even when three of them lie on the vertical.
  if (layout.CountLine && layout.Stated != static_cast<Extended>(tallies.PointLines)) {
    // The count as it stands, within what a warning can hold.
    const Extended count =
        layout.Stated >= 0 && layout.Stated < 1e19L ? std::floor(layout.Stated) : 0;
    // A count of 12.7 is told as 12, a negative one or one of 1e19 and more as 0; below 1e19 the
    // cast fits 64 bits. The 1 is the line of the count itself.
    warnings.push_back(
        {TReadWarningKind::PtsCountDiffers, tallies.PointLines, 1, static_cast<uint64_t>(count)});
  }
  AddWarning(warnings, TReadWarningKind::PtsFieldCount, tallies.Fields, base);
}

}  // namespace

void TPtsReader::ReadScan(size_t k, TScan& scan) {
  if (k != 0) throw std::out_of_range("a PTS file holds one scan");
  const TPtsLayout layout = PreparePts(*File, Options, scan);
  const TLineRun& run = layout.Run;

  // Each piece gets the room of its own lines with a digit.
  const std::vector<TLinePiece> pieces = MakeLinePieces(run, Options);
  const std::vector<uint64_t> slice = PieceSlices(run, pieces);
  const uint64_t room = slice.back();
  TScanPoints points;
  try {
    points.reserve(static_cast<size_t>(room));
    TouchPagesParallel(points.data(), static_cast<size_t>(room) * sizeof(TScanPoint),
                       Options.Threads);
    points.resize(static_cast<size_t>(room));
  } catch (const std::bad_alloc&) {
    throw TReadError(File->Path(), TReadFailure::OutOfMemory);
  }
  const auto sinks = ParseLinePieces<TPtsSink>(
      *File, run, pieces, Options, kMaxLineNumbers, [&](const TLinePiece& piece) {
        // The piece comes by reference out of the pieces vector itself, so its address gives its
        // index; a copy would not.
        const size_t i = static_cast<size_t>(&piece - pieces.data());
        return TPtsSink(points.data() + slice[i], static_cast<int64_t>(slice[i + 1] - slice[i]),
                        piece.Line);
      });
  TPtsTallies tallies;
  size_t kept = 0;
  for (size_t i = 0; i < sinks.size(); ++i) {
    const TPtsSink& sink = sinks[i];
    if (sink.Overflow) throw FileChanged(File->Path());
    tallies.Add(sink);
    const size_t from = static_cast<size_t>(slice[i]);
    const size_t n = static_cast<size_t>(sink.Kept);
    // Points only move down: the pieces before kept no more than their slices held, so the target
    // never passes the source.
    if (from != kept)
      std::move(points.data() + from, points.data() + from + n, points.data() + kept);
    kept += n;
  }
  points.resize(kept);
  // Room is given back only when more than a sixteenth is empty: of 1600, 1490 kept shrink the
  // array, 1500 do not.
  if ((room - kept) * 16 > room) points.shrink_to_fit();
  scan.Points = std::move(points);
  FinishPts(layout, tallies, scan);
}

void TPtsReader::StreamScan(size_t k, TScan& scan, IScanPointSink& sink) {
  if (k != 0) throw std::out_of_range("a PTS file holds one scan");
  scanstream::GuardFileSize(*File, [&] {
    const TPtsLayout layout = PreparePts(*File, Options, scan);
    const TLineRun& run = layout.Run;
    // Pieces of one mark each (a read block of lines), a window of them at a time.
    TPointLineOptions options = Options;
    options.PieceBytes = 1;
    const std::vector<TLinePiece> pieces = MakeLinePieces(run, options);
    const std::vector<uint64_t> slice = PieceSlices(run, pieces);
    const int threads = std::max(Options.Threads, 1);
    const size_t window = Options.StreamWindow != 0 ? Options.StreamWindow
                                                    : scanstream::DefaultWindow(Options.Threads);
    const TByteTable table = MakeByteTable(Options.DecimalSeparator);
    const size_t blockSize = Options.BlockSize != 0 ? Options.BlockSize : kScanReadBlock;
    TPieceBuffers buffers(threads, blockSize);
    std::vector<TScanPoints> slots(std::min(window, pieces.size()));
    std::vector<TPtsSink> sinks(slots.size(), TPtsSink(nullptr, 0, 0));
    TPtsTallies tallies;
    scanstream::InWindows(
        pieces.size(), threads, window, Options.Progress,
        [&](size_t i, size_t s, int worker) {
          const size_t room = static_cast<size_t>(slice[i + 1] - slice[i]);
          TScanPoints& points = slots[s];
          // The slot's old points are let go before a larger array is made, as nothing of them is
          // needed.
          if (points.size() < room) {
            TScanPoints().swap(points);
            points.resize(room);
          }
          TPtsSink piece(points.data(), static_cast<int64_t>(room), pieces[i].Line);
          ParseLinePiece(*File, run, pieces[i], table, Options.DecimalSeparator, kMaxLineNumbers,
                         buffers.Get(worker), blockSize, piece, Options.Progress);
          sinks[s] = piece;
        },
        [&](size_t, size_t s) {
          // The tallies, StreamedPoints and the receiver are used here without a lock, while the
          // parsing above writes only to slot s and the worker's own buffer.
          const TPtsSink& piece = sinks[s];
          if (piece.Overflow) throw FileChanged(File->Path());
          tallies.Add(piece);
          if (piece.Kept > 0)
            sink.AddPoints(slots[s].data(), nullptr, static_cast<size_t>(piece.Kept));
          scan.StreamedPoints += static_cast<int32_t>(piece.Kept);
        });
    FinishPts(layout, tallies, scan);
  });
}

std::unique_ptr<IScanFileReader> MakePtsReader(const std::string& path,
                                               const TReadOptions& options) {
  TPointLineOptions o;
  o.DecimalSeparator = options.DecimalSeparator;
  o.Threads = options.Threads;
  o.Progress = options.Progress;
  // StreamPieceBytes becomes the read block of ReadScan too; PieceBytes stays 0.
  o.BlockSize = options.StreamPieceBytes;
  o.StreamWindow = options.StreamWindow;
  return std::make_unique<TPtsReader>(path, o);
}
