#include "formats/PtsReader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "common/IntensityRounding.h"
#include "scan/PolarConversion.h"

using namespace scanfile;

namespace {

// A count line is one number; a longer first line is read as a point line.
constexpr size_t kMaxCountLine = 4096;

// Numbers a PTS point line holds: x y z, x y z i, x y z i r g b.
bool PtsFieldCount(int count) { return count == 3 || count == 4 || count == 7; }

struct TPtsSink {
  TPtsSink(TScanPoint* out, int64_t capacity, uint64_t firstLine)
      : Out(out), Capacity(capacity), FirstLine(firstLine) {}

  void Line(const Extended* v, int count) {
    const uint64_t line = FirstLine + static_cast<uint64_t>(Kept + NotUsed);
    if (count != 0 && !PtsFieldCount(count)) [[unlikely]]
      Fields.Add(line);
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

void TPtsReader::ReadScan(size_t k, TScan& scan) {
  if (k != 0) throw std::out_of_range("a PTS file holds one scan");
  TScanPoints().swap(scan.Points);
  scan.GridIndex.clear();
  scan.NotUsed = 0;
  scan.Pose.reset();
  scan.Station.reset();
  scan.Warnings.clear();
  scan.IntensityRule = "integers as written";

  auto cursor = std::make_unique<TLineCursor>(*File, Options.BlockSize, Options.Progress);
  std::string first;
  bool countLine = false;
  Extended stated = 0;
  if (cursor->ReadLine(first, kMaxCountLine) == TLineCursor::TLine::Read) {
    Extended values[4];
    countLine = ReadLineNumbers(first, MakeByteTable(Options.DecimalSeparator),
                                Options.DecimalSeparator, 4, values) == 1;
    stated = values[0];
  }
  if (!countLine)
    cursor = std::make_unique<TLineCursor>(*File, Options.BlockSize, Options.Progress);
  const TLineRun run =
      cursor->SkipLines(std::numeric_limits<uint64_t>::max(), Options.DecimalSeparator);
  if (run.Lines > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
    throw TReadError(File->Path(), TReadFailure::TooManyLines);

  // Room for the lines with a digit, no more: lines without one hold no point, and a
  // file of blank lines costs nothing. Each piece gets the room of its own such lines.
  const std::vector<TLinePiece> pieces = MakeLinePieces(run, Options);
  std::vector<uint64_t> slice(pieces.size() + 1, 0);
  for (size_t i = 0; i < pieces.size(); ++i) {
    const TLinePiece& piece = pieces[i];
    const uint64_t before = run.Marks[piece.First].Digitless;
    const uint64_t after =
        piece.Last < run.Marks.size() ? run.Marks[piece.Last].Digitless : run.Digitless;
    slice[i + 1] = slice[i] + piece.Lines - std::min(piece.Lines, after - before);
  }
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
        const size_t i = static_cast<size_t>(&piece - pieces.data());
        return TPtsSink(points.data() + slice[i], static_cast<int64_t>(slice[i + 1] - slice[i]),
                        piece.Line);
      });
  int64_t notUsed = 0;
  uint64_t pointLines = 0;
  TLineTally malformed, far, fields;
  size_t kept = 0;
  for (size_t i = 0; i < sinks.size(); ++i) {
    const TPtsSink& sink = sinks[i];
    if (sink.Overflow) throw FileChanged(File->Path());
    notUsed += sink.NotUsed;
    pointLines += sink.PointLines;
    malformed.Add(sink.Malformed, 0);
    far.Add(sink.Far, 0);
    fields.Add(sink.Fields, 0);
    const size_t from = static_cast<size_t>(slice[i]);
    const size_t n = static_cast<size_t>(sink.Kept);
    if (from != kept)
      std::move(points.data() + from, points.data() + from + n, points.data() + kept);
    kept += n;
  }
  points.resize(kept);
  if ((room - kept) * 16 > room) points.shrink_to_fit();
  scan.Points = std::move(points);
  scan.NotUsed = static_cast<int32_t>(notUsed);

  const uint64_t base = run.FirstLineNumber;
  std::vector<TReadWarning>& warnings = scan.Warnings;
  AddLineRunWarnings(warnings, run, malformed, far);
  if (countLine && stated != static_cast<Extended>(pointLines)) {
    // The count as it stands, within what a warning can hold.
    const Extended count = stated >= 0 && stated < 1e19L ? std::floor(stated) : 0;
    warnings.push_back(
        {TReadWarningKind::PtsCountDiffers, pointLines, 1, static_cast<uint64_t>(count)});
  }
  AddWarning(warnings, TReadWarningKind::PtsFieldCount, fields, base);
}

std::unique_ptr<IScanFileReader> MakePtsReader(const std::string& path,
                                               const TReadOptions& options) {
  TPointLineOptions o;
  o.DecimalSeparator = options.DecimalSeparator;
  o.Threads = options.Threads;
  o.Progress = options.Progress;
  return std::make_unique<TPtsReader>(path, o);
}
