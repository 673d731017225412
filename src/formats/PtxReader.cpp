/*
 * Turns a PTX file, one or more scans of ten header lines and a line for each grid cell, into
 * points with their cells and a pose. Opening walks the whole file once: the constructor parses
 * the headers and passes over the point lines, so that Scans holds for each scan its header, its
 * pose and the run of lines a later read goes straight to. TPtxSink then parses those lines,
 * taking intensities for fractions of 0..1 unless a kept point has one beyond. ReadScan finds that
 * out by parsing and starts over if it must; StreamScan settles it with AllFractions before it
 * hands on a point.
 */
#include "formats/PtxReader.h"

#include <cmath>
#include <limits>

#include "common/IntensityRounding.h"
#include "formats/StreamWindows.h"
#include "scan/PolarConversion.h"

using namespace scanfile;

namespace {

// A header line is a few numbers; anything much longer is no header.
constexpr size_t kMaxHeaderLine = 4096;

struct THeaderLine {
  const char* What;
  size_t Numbers;
};
// In the order of the file: the constructor tells by the index where a line's numbers go (0 and 1
// the size, 2 the position, 3 to 5 the axes, 6 to 9 the matrix).
constexpr THeaderLine kHeaderLines[10] = {
    {"the number of columns", 1}, {"the number of rows", 1},   {"the scanner position", 3},
    {"the scanner's X axis", 3},  {"the scanner's Y axis", 3}, {"the scanner's Z axis", 3},
    {"matrix row 1", 4},          {"matrix row 2", 4},         {"matrix row 3", 4},
    {"matrix row 4", 4},
};

// Turns the lines of a piece into points and cells.
struct TPtxSink {
  // Points and cells go side by side: entry n of both belongs to the same kept line. The sink owns
  // neither, and writes at most one entry a line, so room for the piece's lines is enough.
  TScanPoint* Out;
  TGridIndex* Cells;
  int32_t Rows;
  int32_t Row;
  int32_t Column;
  bool Fractions;
  bool Outside = false;  // an intensity beyond 0..1
  int64_t Kept = 0;
  int64_t NotUsed = 0;
  uint64_t FirstLine;  // in the run
  TLineTally Malformed, Far, Fields;

  TPtxSink(TScanPoint* out, TGridIndex* cells, uint64_t firstCell, int32_t rows, bool fractions)
      : Out(out),
        Cells(cells),
        Rows(rows),
        Row(rows > 0 ? static_cast<int32_t>(firstCell % static_cast<uint64_t>(rows)) : 0),
        Column(rows > 0 ? static_cast<int32_t>(firstCell / static_cast<uint64_t>(rows)) : 0),
        Fractions(fractions),
        FirstLine(firstCell) {}

  void Line(const Extended* v, int count) {
    const TGridIndex cell{Row, Column};
    // The cell moves on before any return below: a line that gives no point still takes its place
    // in the grid, and skipping it would shift the cells after it.
    if (++Row == Rows) {
      Row = 0;
      ++Column;
    }
    const uint64_t line = FirstLine + static_cast<uint64_t>(Kept + NotUsed);
    // x y z i, or x y z i r g b.
    if (count != 4 && count != 7) [[unlikely]]
      Fields.Add(line);
    // The count comes first, as a shorter line may not have filled all the coordinates; such a
    // line falls to the test below and is just not used.
    if (count >= 4 && !WithinScannerReach(v[0], v[1], v[2])) [[unlikely]] {
      Far.Add(line);
      ++NotUsed;
      return;
    }
    // A cell without a return ("0 0 0 ...") has no direction, like a point on the
    // vertical through the scanner.
    Extended d, w, ze;
    if (count < 4 || !XYZToPolar(v[0], v[1], v[2], d, w, ze)) {
      ++NotUsed;
      return;
    }
    Cells[Kept] = cell;
    TScanPoint& r = Out[Kept++];
    SetPosition(r, v[0], v[1], v[2], w, ze);
    if (!Fractions) {
      r.I = RoundIntensity(v[3]);
    } else if (v[3] >= 0 && v[3] <= 1) {
      r.I = FractionIntensity(v[3]);
    } else {
      // The 0 only fills the place: ReadPoints drops the whole attempt when it sees Outside, and
      // StreamPoints ends with an error.
      Outside = true;
      r.I = 0;
    }
  }
};

// Finds out whether a kept point of a scan has its intensity beyond 0..1 without
// keeping any: throws TOutside at the first. Only such a line needs the checks that
// tell a kept point.
struct TPtxRuleSink {
  struct TOutside {};
  TLineTally Malformed;

  void Line(const Extended* v, int count) {
    if (count < 4 || (v[3] >= 0 && v[3] <= 1)) [[likely]]
      return;
    Extended d, w, ze;
    // The same tests as in TPtxSink, so that both ways of reading choose the same rule: a line
    // with an intensity of 2 at 0 0 0 is no kept point and decides nothing.
    if (WithinScannerReach(v[0], v[1], v[2]) && XYZToPolar(v[0], v[1], v[2], d, w, ze))
      throw TOutside();
  }
};

// What the pieces' lines held, over the pieces so far.
struct TPtxTallies {
  int64_t NotUsed = 0;
  TLineTally Malformed, Far, Fields;

  void Add(const TPtxSink& sink) {
    NotUsed += sink.NotUsed;
    Malformed.Add(sink.Malformed, 0);
    Far.Add(sink.Far, 0);
    Fields.Add(sink.Fields, 0);
  }
};

// NotUsed, the intensity rule and the warnings of a scan read.
void FinishPtx(const TPtxReader::TScanInfo& info, bool fractions, const TPtxTallies& tallies,
               TScan& scan) {
  scan.NotUsed = static_cast<int32_t>(tallies.NotUsed);
  scan.IntensityRule = fractions ? "fractions of 0..1 scaled to 0..65535"
                                 : "integers as written (intensities beyond 0..1 found)";
  const TLineRun& run = info.Points;
  std::vector<TReadWarning>& warnings = scan.Warnings;
  warnings.clear();
  AddLineRunWarnings(warnings, run, tallies.Malformed, tallies.Far);
  AddWarning(warnings, TReadWarningKind::PtxFieldCount, tallies.Fields, run.FirstLineNumber);
}

std::string LineText(uint64_t line) { return "line " + std::to_string(line); }

}  // namespace

// Makes a pose of the matrix, or returns nothing and puts the reason into problem, which may be
// null. PTX multiplies a point as a row from the left, so the translation stands in the last row
// and the last column must be 0 0 0 1.
std::optional<TPose> PtxPose(const Extended (&m)[4][4], std::string* problem) {
  const auto refuse = [problem](const char* why) -> std::optional<TPose> {
    if (problem) *problem = why;
    return std::nullopt;
  };
  // This comes first because a NaN in the last column would slip through the "greater than the
  // tolerance" tests below.
  for (const auto& row : m)
    for (const Extended v : row)
      if (!std::isfinite(v)) return refuse("its matrix holds a number that is not finite");
  for (int i = 0; i < 3; ++i)
    if (std::fabs(m[i][3]) > kPtxRigidTolerance)
      return refuse("its matrix is projective: the last column is not 0 0 0 1");
  if (std::fabs(m[3][3] - 1) > kPtxRigidTolerance)
    return refuse("its matrix is projective: the last column is not 0 0 0 1");
  const Extended det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  // Relative to the rows' lengths: a matrix of tiny units is no less a matrix.
  Extended scale = 1;
  for (int i = 0; i < 3; ++i)
    scale *= std::sqrt(m[i][0] * m[i][0] + m[i][1] * m[i][1] + m[i][2] * m[i][2]);
  // The size of the determinant over the product of the row lengths is 1 for perpendicular rows of
  // any length: rows of length 0.001 give 1e-9 over 1e-9. The test is negated so that a row of
  // zeros, which makes it 0 > 0, is refused.
  if (!(std::fabs(det) > scale * 1e-12L))
    return refuse("its matrix is singular: it would flatten the scan");
  TPose pose;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) pose.Rotation[i][j] = m[j][i];
  pose.Translation = TVector3{m[3][0], m[3][1], m[3][2]};
  // The rows of the 3 x 3 are the images of the axes: orthonormal for a rotation, and a
  // positive determinant, not a mirror.
  pose.Rigid = det > 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const Extended dot = m[i][0] * m[j][0] + m[i][1] * m[j][1] + m[i][2] * m[j][2];
      // A matrix that doubles the size gives 4 on the diagonal instead of 1: the pose is still
      // returned, only marked as not rigid.
      if (std::fabs(dot - (i == j ? 1 : 0)) > kPtxRigidTolerance) pose.Rigid = false;
    }
  return pose;
}

// A broken header or a scan cut short anywhere refuses the whole file here, so it shows before any
// scan is read.
TPtxReader::TPtxReader(const std::string& path, const TPointLineOptions& options)
    : File(std::make_unique<TInputFile>(path, options.Progress)), Options(options) {
  TLineCursor cursor(*File, Options.BlockSize, Options.Progress);
  cursor.SkipByteOrderMark();
  std::string line;
  std::vector<Extended> values;
  while (cursor.SkipBlanks()) {
    // A first header that is not one means the file is no PTX file at all.
    const TReadFailure failure = Scans.empty() ? TReadFailure::WrongFormat : TReadFailure::Corrupt;
    const std::string scanText = "scan " + std::to_string(Scans.size() + 1);
    TScanInfo info;
    info.HeaderLine = cursor.LineNumber();
    for (size_t h = 0; h < 10; ++h) {
      const THeaderLine& want = kHeaderLines[h];
      const uint64_t number = cursor.LineNumber();
      const auto got = cursor.ReadLine(line, kMaxHeaderLine);
      if (got == TLineCursor::TLine::End)
        throw TReadError(
            path, failure,
            scanText + ": the file ends at " + LineText(number) + ", before " + want.What);
      if (got == TLineCursor::TLine::TooLong ||
          !ReadHeaderNumbers(line, Options.DecimalSeparator, values) ||
          values.size() != want.Numbers)
        throw TReadError(path, failure,
                         LineText(number) + ": " + want.What + " must be " +
                             (want.Numbers == 1 ? std::string("one number")
                                                : std::to_string(want.Numbers) + " numbers"));
      if (h < 2) {
        const Extended v = values[0];
        // The negated range refuses NaN as well, and the floor test 12.5; "1e3" passes as 1000,
        // and 0 is allowed.
        if (!(v >= 0 && v <= std::numeric_limits<int32_t>::max()) || v != std::floor(v))
          throw TReadError(
              path, failure,
              LineText(number) + ": " + want.What + " must be a whole number from 0 to 2147483647");
        (h == 0 ? info.Header.Columns : info.Header.Rows) = static_cast<int32_t>(v);
      } else if (h == 2) {
        for (int i = 0; i < 3; ++i) info.Header.Position[i] = values[static_cast<size_t>(i)];
      } else if (h < 6) {
        for (int i = 0; i < 3; ++i) info.Header.Axes[h - 3][i] = values[static_cast<size_t>(i)];
      } else {
        for (int i = 0; i < 4; ++i) info.Header.Matrix[h - 6][i] = values[static_cast<size_t>(i)];
      }
    }
    // Widened before multiplying: 100000 x 100000 does not fit 32 bits.
    const uint64_t cells =
        static_cast<uint64_t>(info.Header.Columns) * static_cast<uint64_t>(info.Header.Rows);
    if (cells > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
      throw TReadError(path, TReadFailure::TooManyLines,
                       scanText + " (" + LineText(info.HeaderLine) +
                           "): " + std::to_string(info.Header.Columns) + " x " +
                           std::to_string(info.Header.Rows) + " cells");
    // A matrix that makes no pose does not stop the file: the scan is kept without one and
    // PoseProblem tells why.
    info.Pose = PtxPose(info.Header.Matrix, &info.PoseProblem);
    info.Points = cursor.SkipLines(cells, Options.DecimalSeparator);
    if (info.Points.Lines < cells)
      throw TReadError(path, TReadFailure::Corrupt,
                       scanText + " (" + LineText(info.HeaderLine) +
                           ") is cut short: " + std::to_string(cells) + " point lines from " +
                           LineText(info.Points.FirstLineNumber) + " on, the file ends after " +
                           std::to_string(info.Points.Lines));
    Scans.push_back(std::move(info));
  }
  if (Scans.empty()) throw TReadError(path, TReadFailure::WrongFormat, "no scan header");
}

TPtxReader::~TPtxReader() = default;

// Reads the scan whole under one intensity rule. False means that a kept point had an intensity
// beyond 0..1 under the rule of fractions; the scan is then as it was, since it gets its points
// only at the end.
bool TPtxReader::ReadPoints(const TScanInfo& info, bool fractions, TScan& scan) {
  const uint64_t lines = info.Points.Lines;
  TScanPoints points;
  std::vector<TGridIndex> cells;
  try {
    points.reserve(static_cast<size_t>(lines));
    TouchPagesParallel(points.data(), static_cast<size_t>(lines) * sizeof(TScanPoint),
                       Options.Threads);
    points.resize(static_cast<size_t>(lines));
    cells.resize(static_cast<size_t>(lines));
  } catch (const std::bad_alloc&) {
    throw TReadError(File->Path(), TReadFailure::OutOfMemory);
  }
  const std::vector<TLinePiece> pieces = MakeLinePieces(info.Points, Options);
  const int32_t rows = info.Header.Rows;
  const auto sinks = ParseLinePieces<TPtxSink>(
      *File, info.Points, pieces, Options, kMaxLineNumbers, [&](const TLinePiece& piece) {
        // One line is one cell, so piece.Line serves both as the offset into the two arrays and as
        // the piece's first cell.
        return TPtxSink(points.data() + piece.Line, cells.data() + piece.Line, piece.Line, rows,
                        fractions);
      });
  TPtxTallies tallies;
  for (const TPtxSink& sink : sinks) {
    if (sink.Outside) return false;
    tallies.Add(sink);
  }
  const auto keptOf = [&sinks](size_t i) { return sinks[i].Kept; };
  const size_t kept = GatherPieces(points.data(), pieces, keptOf);
  // Gathered by the same counts as the points, or the cells would no longer match them.
  GatherPieces(cells.data(), pieces, keptOf);
  points.resize(kept);
  cells.resize(kept);
  if ((lines - kept) * 16 > lines) {
    points.shrink_to_fit();
    cells.shrink_to_fit();
  }
  scan.Points = std::move(points);
  scan.GridIndex = std::move(cells);
  FinishPtx(info, fractions, tallies, scan);
  return true;
}

// True when every kept point has its intensity within 0..1. One beyond ends the pass by an
// exception, which ParallelFor has to carry from the worker to this thread.
bool TPtxReader::AllFractions(const TScanInfo& info) const {
  const std::vector<TLinePiece> pieces = MakeLinePieces(info.Points, Options);
  try {
    ParseLinePieces<TPtxRuleSink>(*File, info.Points, pieces, Options, kMaxLineNumbers,
                                  [](const TLinePiece&) { return TPtxRuleSink(); });
  } catch (const TPtxRuleSink::TOutside&) {
    return false;
  }
  return true;
}

void TPtxReader::StreamPoints(const TScanInfo& info, bool fractions, TScan& scan,
                              IScanPointSink& sink) {
  const TLineRun& run = info.Points;
  // Pieces of one mark each (a read block of lines), a window of them at a time.
  TPointLineOptions options = Options;
  options.PieceBytes = 1;
  const std::vector<TLinePiece> pieces = MakeLinePieces(run, options);
  const int threads = std::max(Options.Threads, 1);
  const size_t window =
      Options.StreamWindow != 0 ? Options.StreamWindow : scanstream::DefaultWindow(Options.Threads);
  const TByteTable table = MakeByteTable(Options.DecimalSeparator);
  const size_t blockSize = Options.BlockSize != 0 ? Options.BlockSize : kScanReadBlock;
  TPieceBuffers buffers(threads, blockSize);
  struct TSlot {
    TScanPoints Points;
    std::vector<TGridIndex> Cells;
    // Optional since a TPtxSink cannot be made without its arrays; the parsing sets it before the
    // handing on reads it.
    std::optional<TPtxSink> Sink;
  };
  std::vector<TSlot> slots(std::min(window, pieces.size()));
  const int32_t rows = info.Header.Rows;
  TPtxTallies tallies;
  scanstream::InWindows(
      pieces.size(), threads, window, Options.Progress,
      [&](size_t i, size_t s, int worker) {
        const TLinePiece& piece = pieces[i];
        TSlot& slot = slots[s];
        const size_t lines = static_cast<size_t>(piece.Lines);
        // Both arrays are resized together and only ever grow, so the size of Points speaks for
        // Cells too.
        if (slot.Points.size() < lines) {
          TScanPoints().swap(slot.Points);
          slot.Points.resize(lines);
          slot.Cells.resize(lines);
        }
        TPtxSink parsed(slot.Points.data(), slot.Cells.data(), piece.Line, rows, fractions);
        ParseLinePiece(*File, run, piece, table, Options.DecimalSeparator, kMaxLineNumbers,
                       buffers.Get(worker), blockSize, parsed, Options.Progress);
        slot.Sink = parsed;
      },
      [&](size_t, size_t s) {
        const TSlot& slot = slots[s];
        const TPtxSink& parsed = *slot.Sink;
        // The pre-pass found every kept intensity within 0..1: the file changed since.
        if (parsed.Outside) throw File->Changed();
        tallies.Add(parsed);
        if (parsed.Kept > 0)
          sink.AddPoints(slot.Points.data(), slot.Cells.data(), static_cast<size_t>(parsed.Kept));
        scan.StreamedPoints += static_cast<int32_t>(parsed.Kept);
      });
  FinishPtx(info, fractions, tallies, scan);
}

namespace {

// A scan as its header describes it, before any point is read or handed on.
void StartScan(const TPtxReader::TScanInfo& info, TScan& scan) {
  TScanPoints().swap(scan.Points);
  scan.StreamedPoints = 0;
  scan.GridIndex.clear();
  scan.NotUsed = 0;
  scan.Pose = info.Pose;
  scan.PoseProblem = info.PoseProblem;
  scan.Station.reset();
  scan.IntensityRule.clear();
  scan.Warnings.clear();
}

}  // namespace

void TPtxReader::ReadScan(size_t k, TScan& scan) {
  const TScanInfo& info = Scans.at(k);
  StartScan(info, scan);
  // The second call cannot return false, as Outside is set only under the rule of fractions. A
  // scan with kept intensities beyond 0..1 is thus parsed twice.
  if (!ReadPoints(info, true, scan)) ReadPoints(info, false, scan);
}

void TPtxReader::StreamScan(size_t k, TScan& scan, IScanPointSink& sink) {
  const TScanInfo& info = Scans.at(k);
  StartScan(info, scan);
  // Points handed on cannot be read again with the other intensity rule: a pass over the
  // point lines finds the rule first, stopping at the first intensity beyond 0..1.
  scanstream::GuardFileSize(*File, [&] { StreamPoints(info, AllFractions(info), scan, sink); });
}

std::unique_ptr<IScanFileReader> MakePtxReader(const std::string& path,
                                               const TReadOptions& options) {
  TPointLineOptions o;
  o.DecimalSeparator = options.DecimalSeparator;
  o.Threads = options.Threads;
  o.Progress = options.Progress;
  o.BlockSize = options.StreamPieceBytes;
  o.StreamWindow = options.StreamWindow;
  // The constructor reads the file to its end before this returns.
  return std::make_unique<TPtxReader>(path, o);
}
