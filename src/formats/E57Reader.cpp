/*
 * Turns the records of an E57 file's scans into points with an intensity and, where the file has
 * them, row and column. The file is opened and its XML parsed once; reading a scan then chooses
 * the fields and the intensity rule, sets up a decoder for just those fields and decodes batch by
 * batch. A whole read and a streaming read share this path and differ in when polar values are
 * computed: once at the end, or for each chunk before it goes to the sink. Records that yield no
 * point are counted, not reported as errors.
 */
#include "formats/E57Reader.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "common/HugePages.h"
#include "common/IntensityRounding.h"
#include "common/Parallel.h"
#include "formats/E57BitPack.h"
#include "formats/E57Pages.h"
#include "formats/E57Xml.h"
#include "formats/ReadWarnings.h"
#include "formats/StreamWindows.h"
#include "scan/PolarConversion.h"

namespace {

// Lets limits such as 1 + 1e-10, written for a 0..1 range, still count as fractions.
constexpr Extended kFractionSlack = 1e-9L;

enum class TIntensityRule { None, Integer, Fraction, Rounded };

const char* RuleText(TIntensityRule rule) {
  switch (rule) {
    case TIntensityRule::None:
      return "no intensity (0)";
    case TIntensityRule::Integer:
      return "intensity as integers";
    case TIntensityRule::Fraction:
      return "intensity 0..1 scaled to 0..65535";
    case TIntensityRule::Rounded:
      return "intensity rounded to integers";
  }
  return "";
}

// The polar values of the points read, on up to `threads` threads; a point without a
// direction is then dropped with its cell (cells: one per point, or empty) and counted
// in notUsed, as TScan::Add does.
void ConvertToPolar(TScanPoints& points, std::vector<TGridIndex>& cells, int32_t& notUsed,
                    int threads, const TProgress* progress) {
  constexpr size_t kBlock = size_t{1} << 16;
  const size_t n = points.size();
  std::atomic<size_t> dropped{0};
  ParallelFor((n + kBlock - 1) / kBlock, threads, [&](size_t block, int) {
    // A cancelled block returns with its points unconverted; the ThrowIfCancelled after the loop
    // must run before anything relies on them.
    if (CancelRequested(progress)) return;
    size_t lost = 0;
    for (size_t i = block * kBlock, end = std::min(n, i + kBlock); i < end; ++i) {
      TScanPoint& p = points[i];
      Extended d, w, ze;
      if (XYZToPolar(p.X, p.Y, p.Z, d, w, ze)) {
        p.W = w;
        p.Ze = ze;
      } else {
        // Only counted here: removing a point would shift others that other threads are working
        // on.
        ++lost;
      }
    }
    dropped += lost;
  });
  ThrowIfCancelled(progress);
  if (dropped == 0) return;
  const bool grid = !cells.empty();
  size_t kept = 0;
  // One pass in order closes the gaps in place: kept never passes i, so no point is overwritten
  // before it has been moved, and points and cells stay in step.
  for (size_t i = 0; i < n; ++i) {
    const TScanPoint& p = points[i];
    if (p.X.Value() == 0 && p.Y.Value() == 0) continue;  // XYZToPolar's one refusal
    if (kept != i) {
      points[kept] = p;
      if (grid) cells[kept] = cells[i];
    }
    ++kept;
  }
  points.resize(kept);
  if (grid) cells.resize(kept);
  notUsed += static_cast<int32_t>(dropped.load());
}

// The points a streaming read decodes before it converts them and hands them on: about
// 16 MB with their cells.
constexpr size_t kStreamChunk = size_t{1} << 18;

// What a read of a data3D decodes and how: the fields (wanted[0..2] the coordinates, then
// the others present, each remembered by its column, -1 when absent) and the intensity
// rule.
struct TE57Plan {
  std::string What;
  std::vector<int> Wanted;
  bool Spherical = false;
  // Positions in Wanted, as the decoder's Raw and Values take them, not indexes into the scan's
  // Fields. With Cartesian coordinates and an intensity but no invalid state, Intensity is 3.
  int Invalid = -1, Intensity = -1, IntensityInvalid = -1, Row = -1, Column = -1;
  TIntensityRule Rule = TIntensityRule::None;
};

class TE57ScanReader : public IScanFileReader {
 public:
  TE57ScanReader(const std::string& path, const TReadOptions& options)
      : File(path, options.Progress),
        Scans(ParseE57Xml(File.ReadXml(), path)),
        Threads(std::max(options.Threads, 1)),
        Progress(options.Progress),
        StreamPieceBytes(options.StreamPieceBytes) {}

  TScanFormat Format() const override { return TScanFormat::E57; }
  size_t ScanCount() const override { return Scans.size(); }

  void ReadScan(size_t k, TScan& scan) override {
    if (k >= Scans.size())
      throw std::out_of_range("E57 file '" + File.Path() + "' has no scan " + std::to_string(k));
    Reset(scan);
    try {
      const TE57Data3D& d = Scans[k];
      const TE57Plan plan = Plan(d, k);
      // Created before the arrays are reserved, because its constructor rejects a recordCount that
      // the section cannot hold.
      TE57Decoder decoder(File, d, plan.Wanted);
      try {
        // Fields of constant value take no bits, so RecordCount can exceed what the file's size
        // suggests; the logical size caps the reservation, and the array grows if more points do
        // come.
        scan.Points.reserve(
            static_cast<size_t>(std::min<uint64_t>(d.RecordCount, File.LogicalSize())));
        if (plan.Row >= 0) scan.GridIndex.reserve(scan.Points.capacity());
        TouchPagesParallel(scan.Points.data(), scan.Points.capacity() * sizeof(TScanPoint),
                           Threads);
      } catch (const std::bad_alloc&) {
        Fail(TReadFailure::OutOfMemory,
             plan.What + ": " + std::to_string(d.RecordCount) + " records");
      }
      Decode(d, plan, decoder, scan.Points, scan.GridIndex, scan.NotUsed, [] {});
      ConvertToPolar(scan.Points, scan.GridIndex, scan.NotUsed, Threads, Progress);
      scan.Pose = d.Pose;
      scan.IntensityRule = RuleText(plan.Rule);
    } catch (...) {
      // Swapping with empty vectors gives the memory back, which clear() would not, and leaves no
      // half-read points behind.
      TScanPoints().swap(scan.Points);
      std::vector<TGridIndex>().swap(scan.GridIndex);
      throw;
    }
  }

  // Decodes kStreamChunk records at most before they are converted and handed on; the
  // binary section is read a packet at a time by the decoder.
  void StreamScan(size_t k, TScan& scan, IScanPointSink& sink) override {
    if (k >= Scans.size())
      throw std::out_of_range("E57 file '" + File.Path() + "' has no scan " + std::to_string(k));
    Reset(scan);
    scanstream::GuardFileSize(File.Input(), [&] {
      const TE57Data3D& d = Scans[k];
      const TE57Plan plan = Plan(d, k);
      TE57Decoder decoder(File, d, plan.Wanted);
      TScanPoints points;
      std::vector<TGridIndex> cells;
      const size_t chunk =
          StreamPieceBytes != 0 ? StreamPieceBytes / sizeof(TScanPoint) + 1 : kStreamChunk;
      const size_t room = std::max(chunk, kE57Batch);
      try {
        points.reserve(room + kE57Batch);
        if (plan.Row >= 0) cells.reserve(room + kE57Batch);
      } catch (const std::bad_alloc&) {
        Fail(TReadFailure::OutOfMemory,
             plan.What + ": " + std::to_string(d.RecordCount) + " records");
      }
      const auto handOn = [&] {
        // Conversion may drop points, even all of them, so the size is read only afterwards and an
        // empty chunk is not passed on.
        ConvertToPolar(points, cells, scan.NotUsed, Threads, Progress);
        if (!points.empty())
          sink.AddPoints(points.data(), cells.empty() ? nullptr : cells.data(), points.size());
        scan.StreamedPoints += static_cast<int32_t>(points.size());
        points.clear();
        cells.clear();
      };
      // A batch adds at most kE57Batch points: the arrays never grow beyond their room.
      Decode(d, plan, decoder, points, cells, scan.NotUsed, [&] {
        if (points.size() >= chunk) handOn();
      });
      // Hands on the remainder, which is below chunk. Pose and IntensityRule are set only after
      // it, so a sink cannot yet find them in scan during AddPoints.
      handOn();
      scan.Pose = d.Pose;
      scan.IntensityRule = RuleText(plan.Rule);
    });
  }

 private:
  [[noreturn]] void Fail(TReadFailure failure, const std::string& detail) const {
    File.Fail(failure, detail);
  }

  static void Reset(TScan& scan) {
    scan.Points.clear();
    scan.StreamedPoints = 0;
    scan.GridIndex.clear();
    scan.NotUsed = 0;
    scan.Pose.reset();
    scan.IntensityRule.clear();
  }

  TE57Plan Plan(const TE57Data3D& d, size_t k) const {
    TE57Plan plan;
    plan.What = "data3D " + std::to_string(k);
    const std::string& what = plan.What;
    // A problem noted for this scan surfaces only when the scan is asked for; the others stay
    // readable.
    if (!d.Problem.empty()) Fail(d.ProblemKind, d.Problem);

    std::vector<int>& wanted = plan.Wanted;
    // Cartesian wins when both sets are complete. The order within wanted is fixed, since Decode
    // takes columns 0, 1 and 2 as x, y, z or as range, azimuth, elevation.
    if (d.Find("cartesianX") >= 0 && d.Find("cartesianY") >= 0 && d.Find("cartesianZ") >= 0) {
      wanted = {d.Find("cartesianX"), d.Find("cartesianY"), d.Find("cartesianZ")};
    } else if (d.Find("sphericalRange") >= 0 && d.Find("sphericalAzimuth") >= 0 &&
               d.Find("sphericalElevation") >= 0) {
      plan.Spherical = true;
      wanted = {d.Find("sphericalRange"), d.Find("sphericalAzimuth"), d.Find("sphericalElevation")};
    } else {
      Fail(TReadFailure::Unsupported,
           what + ": neither cartesianX/Y/Z nor sphericalRange/Azimuth/Elevation in its points");
    }
    auto column = [&](const char* name) {
      const int index = d.Find(name);
      if (index < 0) return -1;
      wanted.push_back(index);
      return static_cast<int>(wanted.size()) - 1;
    };
    plan.Invalid = column(plan.Spherical ? "sphericalInvalidState" : "cartesianInvalidState");
    plan.Intensity = column("intensity");
    plan.IntensityInvalid = column("isIntensityInvalid");
    // Both indexes or neither: Decode tests only Row and then reads Column as well. Integer is
    // demanded because Decode uses the raw value, which for a ScaledInteger is not yet scaled.
    if (d.Find("rowIndex") >= 0 && d.Find("columnIndex") >= 0) {
      for (const char* name : {"rowIndex", "columnIndex"})
        if (d.Fields[static_cast<size_t>(d.Find(name))].Type != TE57FieldType::Integer)
          Fail(TReadFailure::Corrupt, what + ": " + name + " is no Integer field");
      plan.Row = column("rowIndex");
      plan.Column = column("columnIndex");
    }
    // NotUsed and StreamedPoints are int32_t, and neither can exceed the record count.
    if (d.RecordCount > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
      Fail(TReadFailure::Unsupported, what + ": " + std::to_string(d.RecordCount) +
                                          " records, more than a scan can hold (2147483647)");

    if (plan.Intensity >= 0) {
      const TE57Field& f =
          d.Fields[static_cast<size_t>(wanted[static_cast<size_t>(plan.Intensity)])];
      if (f.Type == TE57FieldType::Integer) {
        plan.Rule = TIntensityRule::Integer;
      } else {
        // Limits stated by the scan take precedence over the field's own. A range of 0..1 gives
        // Fraction; 0..2047 or -1..1 gives Rounded.
        const Extended lo = d.IntensityMinimum ? *d.IntensityMinimum : f.LowestValue();
        const Extended hi = d.IntensityMaximum ? *d.IntensityMaximum : f.HighestValue();
        plan.Rule = lo >= -kFractionSlack && hi <= 1 + kFractionSlack ? TIntensityRule::Fraction
                                                                      : TIntensityRule::Rounded;
      }
    }
    return plan;
  }

  // Decodes every record batch by batch into points (Cartesian values and intensity; the
  // polar values are left to ConvertToPolar) and cells, counting the records that are no
  // point in notUsed; afterBatch() runs after every batch, once a cancel is polled.
  template <class TAfterBatch>
  void Decode(const TE57Data3D& d, const TE57Plan& plan, TE57Decoder& decoder, TScanPoints& points,
              std::vector<TGridIndex>& cells, int32_t& notUsed, TAfterBatch&& afterBatch) {
    const std::string& what = plan.What;
    const int invalid = plan.Invalid, intensity = plan.Intensity;
    const int intensityInvalid = plan.IntensityInvalid, row = plan.Row, col = plan.Column;
    const TIntensityRule rule = plan.Rule;
    const bool spherical = plan.Spherical;
    auto value = [&](int c) { return decoder.Values(static_cast<size_t>(c)); };
    try {
      for (size_t n; (n = decoder.Next()) > 0;) {
        const Extended* a = value(0);
        const Extended* b = value(1);
        const Extended* c = value(2);
        for (size_t i = 0; i < n; ++i) {
          if (invalid >= 0 && value(invalid)[i] != 0) {
            ++notUsed;
            continue;
          }
          Extended x = a[i], y = b[i], z = c[i];
          if (spherical) {
            const Extended r = a[i], az = b[i], el = c[i];
            // Elevation counts from the horizontal plane: at 0 the point lies in the xy plane at
            // distance r; at a right angle horizontal is about 0 and z is r.
            const Extended horizontal = r * std::cos(el);
            x = horizontal * std::cos(az);
            y = horizontal * std::sin(az);
            z = r * std::sin(el);
          }
          // Must precede the reach test: a NaN or infinity is a record without a point, while a
          // finite point out of reach ends the read as Corrupt.
          if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
            ++notUsed;
            continue;
          }
          // Decoded() already includes this batch. In the second full batch it is 16384 and n is
          // 8192, so i = 5 is reported as record 8197, counted from 0.
          if (!WithinScannerReach(x, y, z))
            Fail(TReadFailure::Corrupt, what + ": record " +
                                            std::to_string(decoder.Decoded() - n + i) + ": " +
                                            BeyondReachText(x, y, z));
          // A point whose intensity is missing or flagged invalid is kept, with intensity 0.
          int32_t in = 0;
          if (intensity >= 0 && !(intensityInvalid >= 0 && value(intensityInvalid)[i] != 0)) {
            const Extended v = value(intensity)[i];
            in = rule == TIntensityRule::Fraction ? FractionIntensity(v) : RoundIntensity(v);
          }
          if (row >= 0) {
            const int64_t r = decoder.Raw(static_cast<size_t>(row))[i];
            const int64_t cl = decoder.Raw(static_cast<size_t>(col))[i];
            if (r < 0 || r > std::numeric_limits<int32_t>::max() || cl < 0 ||
                cl > std::numeric_limits<int32_t>::max())
              Fail(TReadFailure::Corrupt,
                   what + ": record " + std::to_string(decoder.Decoded() - n + i) +
                       " has the row/column " + std::to_string(r) + "/" + std::to_string(cl));
            // Pushed only after the last check that can skip a record, so cells has exactly one
            // entry per point, as ConvertToPolar expects.
            cells.push_back({static_cast<int32_t>(r), static_cast<int32_t>(cl)});
          }
          TScanPoint& p = points.emplace_back();
          p.X = x;
          p.Y = y;
          p.Z = z;
          p.I = in;
        }
        ThrowIfCancelled(Progress);
        // Runs inside the try block, so a std::bad_alloc thrown while the sink takes a chunk is
        // also reported as OutOfMemory.
        afterBatch();
      }
    } catch (const std::bad_alloc&) {
      Fail(TReadFailure::OutOfMemory, what + ": " + std::to_string(d.RecordCount) + " records");
    }
  }

  // Declared before Scans because members are initialized in declaration order and Scans is parsed
  // from what File reads. A decoder refers to both, so they must outlive it.
  TE57File File;
  std::vector<TE57Data3D> Scans;
  int Threads;
  const TProgress* Progress;
  size_t StreamPieceBytes;
};

}  // namespace

// The file is opened, its header checked and its XML parsed here, so those failures are thrown
// from this call and not from ReadScan.
std::unique_ptr<IScanFileReader> MakeE57ScanReader(const std::string& path,
                                                   const TReadOptions& options) {
  return std::make_unique<TE57ScanReader>(path, options);
}
