#include "formats/PtsReader.h"

#include <limits>
#include <stdexcept>

#include "common/IntensityRounding.h"
#include "scan/PolarConversion.h"

using namespace scanfile;

namespace {

// A count line is one number; a longer first line is read as a point line.
constexpr size_t kMaxCountLine = 4096;

struct TPtsSink {
  explicit TPtsSink(TScanPoint* out) : Out(out) {}

  void Line(const Extended* v, int count) {
    Extended d, w, ze;
    if (count < 3 || !XYZToPolar(v[0], v[1], v[2], d, w, ze)) {
      ++NotUsed;
      return;
    }
    TScanPoint& r = Out[Kept++];
    SetPosition(r, v[0], v[1], v[2], w, ze);
    r.I = count >= 4 ? RoundIntensity(v[3]) : 0;
  }

  TScanPoint* Out;
  int64_t Kept = 0;
  int64_t NotUsed = 0;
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
  scan.IntensityRule = "integers as written";

  auto cursor = std::make_unique<TLineCursor>(*File, Options.BlockSize, Options.Progress);
  std::string first;
  bool countLine = false;
  if (cursor->ReadLine(first, kMaxCountLine) == TLineCursor::TLine::Read) {
    Extended values[4];
    countLine = ReadLineNumbers(first, MakeByteTable(Options.DecimalSeparator),
                                Options.DecimalSeparator, 4, values) == 1;
  }
  if (!countLine)
    cursor = std::make_unique<TLineCursor>(*File, Options.BlockSize, Options.Progress);
  const TLineRun run = cursor->SkipLines(std::numeric_limits<uint64_t>::max());
  if (run.Lines > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
    throw TReadError(File->Path(), TReadFailure::TooManyLines);

  TScanPoints points;
  try {
    points.reserve(static_cast<size_t>(run.Lines));
    TouchPagesParallel(points.data(), static_cast<size_t>(run.Lines) * sizeof(TScanPoint),
                       Options.Threads);
    points.resize(static_cast<size_t>(run.Lines));
  } catch (const std::bad_alloc&) {
    throw TReadError(File->Path(), TReadFailure::OutOfMemory);
  }
  const std::vector<TLinePiece> pieces = MakeLinePieces(run, Options);
  const auto sinks = ParseLinePieces<TPtsSink>(
      *File, run, pieces, Options, 4,
      [&](const TLinePiece& piece) { return TPtsSink(points.data() + piece.Line); });
  int64_t notUsed = 0;
  for (const TPtsSink& sink : sinks) notUsed += sink.NotUsed;
  const size_t kept =
      GatherPieces(points.data(), pieces, [&sinks](size_t i) { return sinks[i].Kept; });
  points.resize(kept);
  if ((run.Lines - kept) * 16 > run.Lines) points.shrink_to_fit();
  scan.Points = std::move(points);
  scan.NotUsed = static_cast<int32_t>(notUsed);
}

std::unique_ptr<IScanFileReader> MakePtsReader(const std::string& path,
                                               const TReadOptions& options) {
  TPointLineOptions o;
  o.DecimalSeparator = options.DecimalSeparator;
  o.Threads = options.Threads;
  o.Progress = options.Progress;
  return std::make_unique<TPtsReader>(path, o);
}
