// --self-check: generates small scans in a temporary folder and checks, from the files
// alone, what the benchmarks and examples rely on: the same seed gives the same bytes,
// every line has the chosen number format, every point lies on its scan's raster within
// the rounding of the coordinates, and ranges, noise, gross errors and dropouts have the
// asked-for sizes.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Scene.h"
#include "Simulator.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

// Prints a line for each expectation and counts the failures. A failed check does not stop the
// run, so the later ones still report.
class Checker {
 public:
  // The implicit this counts as argument 1 for the format attribute, hence fmt is 3 and its values
  // start at 4. Messages longer than the buffer are cut, not overrun.
  void Expect(bool ok, const char* fmt, ...) __attribute__((format(printf, 3, 4))) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", text);
    if (!ok) ++failures_;
  }
  int failures() const { return failures_; }

 private:
  int failures_ = 0;
};

// Binary mode keeps CR LF as two bytes, which ParseFile and SameBytes depend on. A file that
// cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct FilePoint {
  Extended x, y, z, i;
};

// Splits a file written with options o into points; counts lines that do not have
// exactly the format o asks for (fields, separators, decimals, line ends).
std::vector<FilePoint> ParseFile(const std::string& text, const SimOptions& o, long& malformed) {
  std::vector<FilePoint> points;
  malformed = 0;
  const int fields = o.xyzi ? 4 : 3;
  // In LF mode a stray CR stays in the line and makes it malformed. In CR LF mode a lone LF does
  // not end a line, and the merged text is rejected too.
  const std::string eol = o.crlf ? "\r\n" : "\n";
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find(eol, pos);
    if (end == std::string::npos) {
      ++malformed;  // the last line lacks its line end
      break;
    }
    const std::string line = text.substr(pos, end - pos);
    pos = end + eol.size();
    Extended v[4] = {0, 0, 0, 0};
    size_t p = 0;
    bool ok = true;
    // Each number is checked by hand, because strtold alone would also accept exponents, spaces or
    // a wrong count of decimals. It is rebuilt with a point for the conversion: "12,50" with two
    // decimals and a comma becomes 12.50.
    for (int f = 0; f < fields && ok; ++f) {
      const int decimals = f < 3 ? o.digits : o.intensityDigits;
      std::string number;
      if (p < line.size() && line[p] == '-') number += line[p++];
      const size_t intStart = p;
      while (p < line.size() && line[p] >= '0' && line[p] <= '9') number += line[p++];
      ok = p > intStart;
      if (ok && decimals > 0) {
        ok = p < line.size() && line[p] == o.decimalSeparator;
        number += '.';
        // With the separator absent, p can step past the end of the line. The digit loop tests p
        // first, and ok is already false, so the line is still rejected.
        const size_t fracStart = ++p;
        while (p < line.size() && line[p] >= '0' && line[p] <= '9') number += line[p++];
        ok = ok && p - fracStart == static_cast<size_t>(decimals);
      }
      if (ok && f + 1 < fields) ok = p < line.size() && line[p++] == o.columnSeparator;
      if (ok) v[f] = std::strtold(number.c_str(), nullptr);
    }
    // Anything left after the last field, such as a trailing separator or an extra column, also
    // makes the line malformed.
    if (!ok || p != line.size()) {
      ++malformed;
      continue;
    }
    points.push_back({v[0], v[1], v[2], v[3]});
  }
  return points;
}

// The program's polar conversion, written out here so that the simulator stays apart
// from the core library.
void Polar(const FilePoint& p, Extended& d, Extended& w, Extended& ze) {
  d = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
  // atan2 returns -200..200 gon; negative values move up one turn, so -5 becomes 395.
  w = std::atan2(p.y, p.x) * kGonPerRad;
  if (w < 0) w += 400;
  ze = std::atan2(std::sqrt(p.x * p.x + p.y * p.y), p.z) * kGonPerRad;
}

// Takes a copy because nth_element reorders its input. For an even count it returns the upper of
// the two middle values.
Extended Median(std::vector<Extended> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// What the checks learned about one scan file.
struct ScanFacts {
  // lines includes the malformed ones, so it can be compared with the number the generator says it
  // wrote.
  long lines = 0, malformed = 0;
  Extended offsetHz = 0, offsetV = 0;  // estimated raster shift, in steps
  Extended worstHz = 0, worstV = 0;    // largest distance from the raster / allowance
  // These start true and are cleared by the first point that breaks the rule.
  bool indicesInWindow = true, ordered = true, unique = true;
  long expectedHits = 0;  // raster directions of the window that meet the scene
  long gross = 0;         // points more than 0.5 m off the scene
  Extended meanResidual = 0, rmsResidual = 0;  // of the other points, metres
  Extended minI = 0, maxI = 0;
};

// Recovers the raster from the points in a first pass, then measures each point against it in a
// second. Range noise and gross errors move a point along its ray and leave its direction alone,
// so even points with a wrong range must lie on the raster.
ScanFacts Examine(const std::string& file, const SimOptions& o) {
  ScanFacts f;
  const std::vector<FilePoint> pts = ParseFile(ReadAll(file), o, f.malformed);
  f.lines = static_cast<long>(pts.size()) + f.malformed;
  const std::int64_t cols = RasterCount(o.wMin, o.wMax, o.stepHz);
  const std::int64_t rows = RasterCount(o.zeMin, o.zeMax, o.stepV);

  std::vector<Extended> d(pts.size()), uW(pts.size()), uZe(pts.size());
  std::vector<Extended> fracW, fracZe;
  for (size_t k = 0; k < pts.size(); ++k) {
    Extended w, ze;
    Polar(pts[k], d[k], w, ze);
    while (w < o.wMin - 200) w += 400;  // a window across the 0/400 seam
    while (w > o.wMin + 200) w -= 400;
    // The position in raster steps: with wMin 395 and a step of 0.1, a direction of 3 gon was
    // raised to 403 above and gives 80. The fractional part holds the scan's shift plus coordinate
    // rounding.
    uW[k] = (w - o.wMin) / o.stepHz;
    uZe[k] = (ze - o.zeMin) / o.stepV;
    fracW.push_back(uW[k] - std::round(uW[k]));
    fracZe.push_back(uZe[k] - std::round(uZe[k]));
  }
  // The whole scan shares one shift, so the median recovers it without being pulled by near
  // points, whose angles suffer most from rounding.
  f.offsetHz = Median(fracW);
  f.offsetV = Median(fracZe);

  // Rounding X, Y, Z to o.digits decimals moves a point by at most this much.
  const Extended shift = std::sqrt(3.0L) * 0.5L * std::pow(10.0L, -o.digits);
  std::vector<std::int64_t> nodes;
  Extended sum = 0, sum2 = 0;
  long good = 0;
  // With no points these stay at 1e30 and -1e30, so the maxI > minI check fails for an empty file.
  f.minI = 1e30L;
  f.maxI = -1e30L;
  for (size_t k = 0; k < pts.size(); ++k) {
    const Extended horizontal = std::hypot(pts[k].x, pts[k].y);
    // A sideways move of shift metres turns the direction by shift / horizontal radians, here
    // converted to steps. With 4 decimals, 20 m and a step of 0.02 gon this is about 0.014 of a
    // step. The added 1e-9 covers arithmetic error.
    const Extended allowW = shift / horizontal * kGonPerRad / o.stepHz + 1e-9L;
    const Extended allowZe = shift / d[k] * kGonPerRad / o.stepV + 1e-9L;
    const Extended i = std::round(uW[k] - f.offsetHz), j = std::round(uZe[k] - f.offsetV);
    f.worstHz = std::max(f.worstHz, std::fabs(uW[k] - f.offsetHz - i) / allowW);
    f.worstV = std::max(f.worstV, std::fabs(uZe[k] - f.offsetV - j) / allowZe);
    if (i < 0 || i >= cols || j < 0 || j >= rows) f.indicesInWindow = false;
    // Numbers the raster in writing order, profile by profile: with 100 rows, column 2 and row 5
    // give 205. Numbers that strictly increase prove both the order and that no direction repeats,
    // so the two flags belong together.
    const std::int64_t node = static_cast<std::int64_t>(i) * rows + static_cast<std::int64_t>(j);
    if (!nodes.empty() && node <= nodes.back())
      (node == nodes.back() ? f.unique : f.ordered) = false;
    nodes.push_back(node);

    // Casts the ray again along the recovered raster direction instead of the point's own, so the
    // expected range is free of coordinate rounding in the angles.
    const Hit hit =
        CastRay(RayOf(o.wMin + (i + f.offsetHz) * o.stepHz, o.zeMin + (j + f.offsetV) * o.stepV));
    // A point where the scene shows only sky gets a huge residual and so counts as gross.
    const Extended r = hit.found ? d[k] - hit.t : 1e9L;
    // GenerateScans makes gross errors at least 1 m, while noise is given in millimetres, so 0.5 m
    // separates the two. Changing either size means revisiting this limit.
    if (std::fabs(r) > 0.5L) {
      ++f.gross;
    } else {
      sum += r;
      sum2 += r * r;
      ++good;
    }
    f.minI = std::min(f.minI, pts[k].i);
    f.maxI = std::max(f.maxI, pts[k].i);
  }
  if (good) {
    f.meanResidual = sum / good;
    f.rmsResidual = std::sqrt(sum2 / good);
  }
  for (std::int64_t i = 0; i < cols; ++i)
    for (std::int64_t j = 0; j < rows; ++j) {
      // The same zenith limits as in GenerateScans; without them, directions that are never
      // measured would count as dropouts.
      const Extended ze = o.zeMin + (j + f.offsetV) * o.stepV;
      if (ze > 0 && ze < 200 && CastRay(RayOf(o.wMin + (i + f.offsetHz) * o.stepHz, ze)).found)
        ++f.expectedHits;
    }
  return f;
}

// True when an observed count of rare events fits an expected rate (4 sigma, binomial).
bool CountFits(long observed, long trials, Extended rate) {
  const Extended mean = trials * rate;
  const Extended sd = std::sqrt(trials * rate * (1 - rate));
  // For 20000 trials at rate 0.002 the mean is 40 and the deviation about 6.3, so 14 to 66 pass.
  // At rate 0 the + 1 still allows a single difference, such as a direction grazing an edge.
  return std::fabs(observed - mean) <= 4 * sd + 1;
}

// Runs Examine on each file of a run and compares the result with the options. The generator's own
// statistics supply only the file name and the written count.
void CheckScans(Checker& c, const char* label, const SimOptions& o,
                const std::vector<ScanStats>& stats) {
  std::vector<Extended> offsets;
  for (const ScanStats& st : stats) {
    const ScanFacts f = Examine(st.fileName, o);
    const std::string name = std::string(label) + " " + fs::path(st.fileName).filename().string();
    const char* n = name.c_str();
    c.Expect(f.malformed == 0 && f.lines == st.written,
             "%s: %ld lines, %ld not in the chosen format", n, f.lines, f.malformed);
    c.Expect(f.worstHz <= 1 && f.worstV <= 1,
             "%s: points on the raster (worst direction / zenith deviation %.3Lf / %.3Lf of the "
             "coordinate-rounding allowance)",
             n, f.worstHz, f.worstV);
    c.Expect(std::fabs(f.offsetHz) <= o.rasterOffset + 1e-6L &&
                 std::fabs(f.offsetV) <= o.rasterOffset + 1e-6L,
             "%s: raster offset %+.4Lf / %+.4Lf of a step, within +-%.2Lf", n, f.offsetHz,
             f.offsetV, o.rasterOffset);
    c.Expect(f.indicesInWindow && f.ordered && f.unique,
             "%s: one point per raster direction, inside the window, in profile order", n);
    // Directions that should hit but have no line are the dropouts. The difference can be
    // negative, which CountFits handles through the absolute value.
    c.Expect(CountFits(f.expectedHits - f.lines, f.expectedHits, o.dropout),
             "%s: %ld of %ld directions that meet the scene are missing (dropout %.4Lf)", n,
             f.expectedHits - f.lines, f.expectedHits, o.dropout);
    c.Expect(CountFits(f.gross, f.lines, o.gross),
             "%s: %ld gross range errors in %ld points (rate %.4Lf)", n, f.gross, f.lines, o.gross);
    const Extended sigma = o.noiseMm / 1000;
    // Allows a tenth of the noise plus 0.1 mm, which leaves room for coordinate rounding when the
    // noise is small. For 5 mm noise the rms must lie within 4.4 to 5.6 mm.
    c.Expect(std::fabs(f.rmsResidual - sigma) <= 0.1L * sigma + 1e-4L &&
                 std::fabs(f.meanResidual) <= 0.1L * sigma + 1e-4L,
             "%s: range residuals mean %.2Lf mm, rms %.2Lf mm (noise %.2Lf mm)", n,
             f.meanResidual * 1000, f.rmsResidual * 1000, o.noiseMm);
    if (o.xyzi)
      c.Expect(f.minI >= 0 && f.maxI > f.minI, "%s: intensities %.2Lf .. %.2Lf", n, f.minI, f.maxI);
    // For 20000 requested points, 19000 to 21000 pass; ResolveWindow only estimates the hit
    // fraction, and dropouts are random.
    if (o.targetPoints > 0)
      c.Expect(std::fabs(f.lines - o.targetPoints) <= 0.05L * o.targetPoints,
               "%s: %ld points for --points %lld", n, f.lines,
               static_cast<long long>(o.targetPoints));
    offsets.push_back(f.offsetHz);
  }
  // Neighbouring scans would show equal offsets if the scan number did not enter the random
  // stream.
  if (offsets.size() > 1)
    c.Expect(std::adjacent_find(offsets.begin(), offsets.end()) == offsets.end(),
             "%s: each scan has its own raster offset", label);
}

void CheckFormatter(Checker& c) {
  struct Case {
    Extended value;
    int digits;
    char sep;
    const char* text;
  };
  // Covers halves rounded away from zero, a small negative that must lose its sign, no decimals at
  // all, and zeros kept after the separator.
  const Case cases[] = {
      {1.23456L, 4, '.', "1.2346"},
      {-0.00004L, 4, '.', "0.0000"},
      {-1.5L, 0, '.', "-2"},
      {0.5L, 0, '.', "1"},
      {12.5L, 1, ',', "12,5"},
      {-0.25L, 1, '.', "-0.3"},
      {1234567.0L, 2, '.', "1234567.00"},
      {0.001L, 3, ',', "0,001"},
  };
  for (const Case& k : cases) {
    // AppendFixed writes no terminator, so one is placed at the end pointer it returns.
    char buf[64];
    *AppendFixed(buf, k.value, k.digits, k.sep) = '\0';
    c.Expect(std::string(buf) == k.text, "number text %.6Lf with %d decimals: \"%s\" (want \"%s\")",
             k.value, k.digits, buf, k.text);
  }
}

void CheckScene(Checker& c) {
  struct Case {
    Extended w, ze;
    bool found;
    Extended t;
    const char* what;
  };
  // The misses test the bounds of the surfaces: at Ze 20 the ray crosses the facade's plane about
  // 61.6 m up, far above its top at 6 m.
  const Case cases[] = {
      {0, 100, true, 20, "W 0, Ze 100 meets the facade at x = 20"},
      {100, 100, true, 25, "W 100 meets the wall at y = 25"},
      {300, 100, true, 15, "W 300 meets the wall at y = -15"},
      {0, 150, true, 1.5L * std::sqrt(2.0L), "W 0, Ze 150 meets the ground 1.5 m below"},
      {200, 100, false, 0, "W 200 looks into the open"},
      {0, 20, false, 0, "Ze 20 looks into the sky"},
  };
  for (const Case& k : cases) {
    const Hit h = CastRay(RayOf(k.w, k.ze));
    c.Expect(h.found == k.found && (!k.found || std::fabs(h.t - k.t) < 1e-12L),
             "scene: %s (found %d, t %.6Lf)", k.what, h.found, h.t);
  }
}

bool SameBytes(const std::string& a, const std::string& b) { return ReadAll(a) == ReadAll(b); }

}  // namespace

// Tests number formatting and ray casting first, since they need no files, then generates three
// differently set up runs in a fresh folder and examines them. The return value suits a process
// exit status: 0 when nothing failed, otherwise 1.
int RunSelfCheck() {
  Checker c;
  // The clock count goes into the folder name, so that runs are unlikely to share a folder.
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const fs::path dir =
      fs::temp_directory_path() / ("scan-simulator-check-" + std::to_string(stamp));
  fs::create_directories(dir);
  std::printf("self-check in %s\n", dir.string().c_str());

  CheckFormatter(c);
  CheckScene(c);

  // Unequal steps, so that a mix-up of the two shows.
  SimOptions a;
  a.scans = 3;
  a.stepHz = 0.02L;
  a.stepV = 0.03L;
  a.targetPoints = 20000;
  a.seed = 11;
  a.dropout = 0.02L;
  a.gross = 0.002L;
  a.quiet = true;
  // CheckOptions comes first because ResolveWindow divides by the window's height and by 1 -
  // dropout.
  std::string error = CheckOptions(a);
  if (error.empty()) error = ResolveWindow(a);
  c.Expect(error.empty(), "options A usable %s", error.c_str());
  std::vector<ScanStats> sa, sb, sc;
  // Copied after the window is resolved, so the runs differ only in output prefix and, for the
  // third, in seed.
  SimOptions b = a, other = a;
  a.outPrefix = (dir / "a").string();
  b.outPrefix = (dir / "b").string();
  other.outPrefix = (dir / "c").string();
  other.seed = 12;
  c.Expect(GenerateScans(a, sa).empty() && GenerateScans(b, sb).empty() &&
               GenerateScans(other, sc).empty(),
           "A: generated three times");
  // The size tests matter because the loops below stop at the shorter list; an aborted run would
  // otherwise pass without any comparison.
  bool same = sa.size() == 3 && sb.size() == 3, differ = sc.size() == 3;
  for (size_t k = 0; k < sa.size() && k < sb.size(); ++k)
    same = same && SameBytes(sa[k].fileName, sb[k].fileName);
  for (size_t k = 0; k < sa.size() && k < sc.size(); ++k)
    differ = differ && !SameBytes(sa[k].fileName, sc[k].fileName);
  c.Expect(same, "A: the same seed gives identical files");
  c.Expect(differ, "A: another seed gives other files");
  CheckScans(c, "A", a, sa);

  // Comma decimals, semicolon columns, CR LF, XYZ only, no dropouts or gross errors, a
  // window across the 0/400 seam that also reaches the open sky.
  SimOptions s2;
  s2.scans = 2;
  s2.stepHz = s2.stepV = 0.1L;
  // Directions in the file read 395 to just under 400 and then 0 to 5, which Examine must join. At
  // Ze 60 the ray passes about 14.5 m high at the facade, so part of the window is sky.
  s2.wMin = 395;
  s2.wMax = 405;
  s2.zeMin = 60;
  s2.zeMax = 110;
  // Zero rates make CountFits almost exact: at most one direction may differ.
  s2.dropout = 0;
  s2.gross = 0;
  s2.noiseMm = 5;
  s2.xyzi = false;
  s2.decimalSeparator = ',';
  s2.columnSeparator = ';';
  s2.digits = 3;
  s2.crlf = true;
  s2.seed = 5;
  s2.outPrefix = (dir / "b2_").string();
  // sb is reused; GenerateScans clears the list before filling it.
  c.Expect(CheckOptions(s2).empty() && GenerateScans(s2, sb).empty(), "B: generated");
  CheckScans(c, "B", s2, sb);

  // Tab columns, intensities with decimals.
  SimOptions s3;
  s3.scans = 1;
  s3.columnSeparator = '\t';
  s3.intensityDigits = 2;
  s3.digits = 5;
  s3.targetPoints = 5000;
  s3.outPrefix = (dir / "t").string();
  // The order counts: ResolveWindow rewrites the window in s3 that GenerateScans and CheckScans
  // then use.
  c.Expect(CheckOptions(s3).empty() && ResolveWindow(s3).empty() && GenerateScans(s3, sc).empty(),
           "C: generated");
  CheckScans(c, "C", s3, sc);

  std::error_code ignored;
  // The error_code form does not throw on a file system error, so leftover files cannot change the
  // verdict.
  fs::remove_all(dir, ignored);
  std::printf("%s: %d check(s) failed\n", c.failures() ? "FAILED" : "PASSED", c.failures());
  return c.failures() ? 1 : 0;
}

}  // namespace sim
