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
#include "scan/PolarConversion.h"

namespace {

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
// direction is then dropped with its cell and counted as not used, as TScan::Add does.
void ConvertToPolar(TScan& scan, int threads, const TProgress* progress) {
  constexpr size_t kBlock = size_t{1} << 16;
  const size_t n = scan.Points.size();
  std::atomic<size_t> dropped{0};
  ParallelFor((n + kBlock - 1) / kBlock, threads, [&](size_t block, int) {
    if (CancelRequested(progress)) return;
    size_t lost = 0;
    for (size_t i = block * kBlock, end = std::min(n, i + kBlock); i < end; ++i) {
      TScanPoint& p = scan.Points[i];
      Extended d, w, ze;
      if (XYZToPolar(p.X, p.Y, p.Z, d, w, ze)) {
        p.W = w;
        p.Ze = ze;
      } else {
        ++lost;
      }
    }
    dropped += lost;
  });
  ThrowIfCancelled(progress);
  if (dropped == 0) return;
  const bool grid = !scan.GridIndex.empty();
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    const TScanPoint& p = scan.Points[i];
    if (p.X.Value() == 0 && p.Y.Value() == 0) continue;  // XYZToPolar's one refusal
    if (kept != i) {
      scan.Points[kept] = p;
      if (grid) scan.GridIndex[kept] = scan.GridIndex[i];
    }
    ++kept;
  }
  scan.Points.resize(kept);
  if (grid) scan.GridIndex.resize(kept);
  scan.NotUsed += static_cast<int32_t>(dropped.load());
}

class TE57ScanReader : public IScanFileReader {
 public:
  TE57ScanReader(const std::string& path, const TReadOptions& options)
      : File(path, options.Progress),
        Scans(ParseE57Xml(File.ReadXml(), path)),
        Threads(std::max(options.Threads, 1)),
        Progress(options.Progress) {}

  TScanFormat Format() const override { return TScanFormat::E57; }
  size_t ScanCount() const override { return Scans.size(); }

  void ReadScan(size_t k, TScan& scan) override {
    if (k >= Scans.size())
      throw std::out_of_range("E57 file '" + File.Path() + "' has no scan " + std::to_string(k));
    scan.Points.clear();
    scan.GridIndex.clear();
    scan.NotUsed = 0;
    scan.Pose.reset();
    scan.IntensityRule.clear();
    try {
      Read(Scans[k], k, scan);
    } catch (...) {
      TScanPoints().swap(scan.Points);
      std::vector<TGridIndex>().swap(scan.GridIndex);
      throw;
    }
  }

 private:
  [[noreturn]] void Fail(TReadFailure failure, const std::string& detail) const {
    File.Fail(failure, detail);
  }

  void Read(const TE57Data3D& d, size_t k, TScan& scan) {
    const std::string what = "data3D " + std::to_string(k);
    if (!d.Problem.empty()) Fail(d.ProblemKind, d.Problem);

    // The fields the scan is made of: wanted[0..2] the coordinates, then the others
    // present, each remembered by its column.
    std::vector<int> wanted;
    bool spherical = false;
    if (d.Find("cartesianX") >= 0 && d.Find("cartesianY") >= 0 && d.Find("cartesianZ") >= 0) {
      wanted = {d.Find("cartesianX"), d.Find("cartesianY"), d.Find("cartesianZ")};
    } else if (d.Find("sphericalRange") >= 0 && d.Find("sphericalAzimuth") >= 0 &&
               d.Find("sphericalElevation") >= 0) {
      spherical = true;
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
    const int invalid = column(spherical ? "sphericalInvalidState" : "cartesianInvalidState");
    const int intensity = column("intensity");
    const int intensityInvalid = column("isIntensityInvalid");
    int row = -1, col = -1;
    if (d.Find("rowIndex") >= 0 && d.Find("columnIndex") >= 0) {
      for (const char* name : {"rowIndex", "columnIndex"})
        if (d.Fields[static_cast<size_t>(d.Find(name))].Type != TE57FieldType::Integer)
          Fail(TReadFailure::Corrupt, what + ": " + name + " is no Integer field");
      row = column("rowIndex");
      col = column("columnIndex");
    }
    if (d.RecordCount > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
      Fail(TReadFailure::Unsupported, what + ": " + std::to_string(d.RecordCount) +
                                          " records, more than a scan can hold (2147483647)");

    TIntensityRule rule = TIntensityRule::None;
    if (intensity >= 0) {
      const TE57Field& f = d.Fields[static_cast<size_t>(wanted[static_cast<size_t>(intensity)])];
      if (f.Type == TE57FieldType::Integer) {
        rule = TIntensityRule::Integer;
      } else {
        const Extended lo = d.IntensityMinimum ? *d.IntensityMinimum : f.LowestValue();
        const Extended hi = d.IntensityMaximum ? *d.IntensityMaximum : f.HighestValue();
        rule = lo >= -kFractionSlack && hi <= 1 + kFractionSlack ? TIntensityRule::Fraction
                                                                 : TIntensityRule::Rounded;
      }
    }

    TE57Decoder decoder(File, d, wanted);
    try {
      scan.Points.reserve(
          static_cast<size_t>(std::min<uint64_t>(d.RecordCount, File.LogicalSize())));
      if (row >= 0) scan.GridIndex.reserve(scan.Points.capacity());
      TouchPagesParallel(scan.Points.data(), scan.Points.capacity() * sizeof(TScanPoint), Threads);
    } catch (const std::bad_alloc&) {
      Fail(TReadFailure::OutOfMemory, what + ": " + std::to_string(d.RecordCount) + " records");
    }
    auto value = [&](int c) { return decoder.Values(static_cast<size_t>(c)); };
    try {
      for (size_t n; (n = decoder.Next()) > 0;) {
        const Extended* a = value(0);
        const Extended* b = value(1);
        const Extended* c = value(2);
        for (size_t i = 0; i < n; ++i) {
          if (invalid >= 0 && value(invalid)[i] != 0) {
            ++scan.NotUsed;
            continue;
          }
          Extended x = a[i], y = b[i], z = c[i];
          if (spherical) {
            const Extended r = a[i], az = b[i], el = c[i];
            const Extended horizontal = r * std::cos(el);
            x = horizontal * std::cos(az);
            y = horizontal * std::sin(az);
            z = r * std::sin(el);
          }
          if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
            ++scan.NotUsed;
            continue;
          }
          if (!WithinScannerReach(x, y, z))
            Fail(TReadFailure::Corrupt, what + ": record " +
                                            std::to_string(decoder.Decoded() - n + i) + ": " +
                                            BeyondReachText(x, y, z));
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
            scan.GridIndex.push_back({static_cast<int32_t>(r), static_cast<int32_t>(cl)});
          }
          TScanPoint& p = scan.Points.emplace_back();
          p.X = x;
          p.Y = y;
          p.Z = z;
          p.I = in;
        }
        ThrowIfCancelled(Progress);
      }
    } catch (const std::bad_alloc&) {
      Fail(TReadFailure::OutOfMemory, what + ": " + std::to_string(d.RecordCount) + " records");
    }
    ConvertToPolar(scan, Threads, Progress);
    scan.Pose = d.Pose;
    scan.IntensityRule = RuleText(rule);
  }

  TE57File File;
  std::vector<TE57Data3D> Scans;
  int Threads;
  const TProgress* Progress;
};

}  // namespace

std::unique_ptr<IScanFileReader> MakeE57ScanReader(const std::string& path,
                                                   const TReadOptions& options) {
  return std::make_unique<TE57ScanReader>(path, options);
}
