// Speed of the PTX, PTS and LAS readers and of the PLY export, each beside its
// baseline: the plain text reader on the same point lines (a PTX or PTS file is those
// lines behind its header), and for the export the writing of the same records in a
// text layout. Files are freshly written, so the readers read them from the page cache:
// the figures are parsing and conversion speed, not disk speed. Three runs each,
// alternating with the baseline, so that a neighbour's load on a shared machine shows
// as spread rather than as a difference.
//
//   BENCH_WORK_DIR      folder for the generated files (a temporary folder otherwise)
//   BENCH_FORMATS_MB    size of the generated text files in MB (default 100)
//   BENCH_THREADS       threads of the readers (default 2)
//   BENCH_PLY_RECORDS   records of the export benchmark (default 10000000)

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "formats/LasReader.h"
#include "formats/PtsReader.h"
#include "formats/PtxReader.h"
#include "formats/TextScanReader.h"
#include "output/PlyExport.h"
#include "output/TextExport.h"

namespace {

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

struct TTiming {
  double Wall = 0;
  double Cpu = 0;
};

template <class TWork>
TTiming Time(TWork&& work) {
  const auto t = Clock::now();
  const double c = CpuSeconds();
  work();
  return TTiming{Seconds(t), CpuSeconds() - c};
}

void Report(const char* what, double bytes, double items, const char* unit, TTiming t) {
  std::printf("%-34s wall %7.1f MB/s %10.0f %s/s (%.2f s) | cpu %7.1f MB/s (%.2f s)\n", what,
              bytes / 1e6 / t.Wall, items / t.Wall, unit, t.Wall, bytes / 1e6 / t.Cpu, t.Cpu);
}

// Point lines of a scanner station as a PTX file holds them: millimetre coordinates
// with six decimals, intensity a fraction with six decimals; one in twenty cells
// without a return.
std::string PointLines(size_t bytesWanted, size_t& lines) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> angle(0, 2 * M_PI), zen(0.2, 3.0), dist(1, 80);
  std::string text;
  text.reserve(bytesWanted + 128);
  char line[128];
  lines = 0;
  while (text.size() < bytesWanted) {
    const double a = angle(rng), z = zen(rng), d = dist(rng);
    const int n = rng() % 20 == 0
                      ? std::snprintf(line, sizeof line, "0 0 0 0.500000\n")
                      : std::snprintf(line, sizeof line, "%.6f %.6f %.6f %.6f\n",
                                      d * std::sin(z) * std::cos(a), d * std::sin(z) * std::sin(a),
                                      d * std::cos(z), static_cast<double>(rng() % 1000001) / 1e6);
    text.append(line, static_cast<size_t>(n));
    ++lines;
  }
  return text;
}

void WriteFile(const std::string& path, const std::string& head, const std::string& body) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(head.data(), 1, head.size(), f) != head.size() ||
      std::fwrite(body.data(), 1, body.size(), f) != body.size() || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

void ReadAll(IScanFileReader& reader, int32_t& points) {
  points = 0;
  for (size_t k = 0; k < reader.ScanCount(); ++k) {
    TScan scan;
    reader.ReadScan(k, scan);
    points += scan.PointCount();
  }
}

void TextFormats(const std::string& dir, size_t megabytes, int threads) {
  size_t lines = 0;
  const std::string body = PointLines(megabytes * 1000000, lines);
  // One scan of 1000 rows; the lines short of a whole column are left out.
  const size_t rows = 1000, columns = lines / rows;
  const size_t cut = [&] {
    size_t at = 0;
    for (size_t i = 0; i < columns * rows; ++i) at = body.find('\n', at) + 1;
    return at;
  }();
  const std::string lineText = body.substr(0, cut);
  lines = columns * rows;
  const std::string text = dir + "/scan.xyzi", ptx = dir + "/scan.ptx", pts = dir + "/scan.pts";
  WriteFile(text, "", lineText);
  WriteFile(ptx,
            std::to_string(columns) + "\n" + std::to_string(rows) +
                "\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n",
            lineText);
  WriteFile(pts, std::to_string(lines) + "\n", lineText);
  const double bytes = static_cast<double>(lineText.size());
  std::printf("point lines: %.1f MB, %zu lines of \"x y z i\" (6 decimals), %d threads\n",
              bytes / 1e6, lines, threads);

  TReadOptions options;
  options.TextWithIntensity = true;
  options.Threads = threads;
  char what[64];
  for (int t : {threads, 1}) {
    options.Threads = t;
    double text3 = 0, ptx3 = 0;
    for (int run = 1; run <= 3; ++run) {
      int32_t points = 0;
      const TTiming a = Time([&] {
        auto reader = MakeTextScanReader(text, options);
        ReadAll(*reader, points);
      });
      std::snprintf(what, sizeof what, "text reader, %d thr (run %d)", t, run);
      Report(what, bytes, static_cast<double>(lines), "lines", a);
      const TTiming b = Time([&] {
        auto reader = MakePtxReader(ptx, options);  // opening reads every header
        ReadAll(*reader, points);
      });
      std::snprintf(what, sizeof what, "PTX reader, %d thr (run %d)", t, run);
      Report(what, bytes, static_cast<double>(lines), "lines", b);
      const TTiming c = Time([&] {
        auto reader = MakePtsReader(pts, options);
        ReadAll(*reader, points);
      });
      std::snprintf(what, sizeof what, "PTS reader, %d thr (run %d)", t, run);
      Report(what, bytes, static_cast<double>(lines), "lines", c);
      const TTiming open = Time([&] { MakePtxReader(ptx, options); });
      std::snprintf(what, sizeof what, "  of which the PTX headers (run %d)", run);
      Report(what, bytes, static_cast<double>(lines), "lines", open);
      text3 += a.Wall;
      ptx3 += b.Wall;
    }
    std::printf("PTX / text MB/s over the three runs, %d threads: %.1f %%\n", t,
                100 * text3 / ptx3);
  }
  std::filesystem::remove(text);
  std::filesystem::remove(ptx);
  std::filesystem::remove(pts);
}

void Las(const std::string& dir, size_t points, int threads) {
  // Point format 1 records (28 bytes), millimetre scale.
  std::string head(227, '\0');
  std::memcpy(&head[0], "LASF", 4);
  head[24] = 1;
  head[25] = 2;
  const uint16_t headerSize = 227, length = 28;
  const uint32_t offset = 227, count = static_cast<uint32_t>(points);
  const double scale = 0.001, zero = 0;
  std::memcpy(&head[94], &headerSize, 2);
  std::memcpy(&head[96], &offset, 4);
  head[104] = 1;
  std::memcpy(&head[105], &length, 2);
  std::memcpy(&head[107], &count, 4);
  for (int a = 0; a < 3; ++a) {
    std::memcpy(&head[131 + 8 * a], &scale, 8);
    std::memcpy(&head[155 + 8 * a], &zero, 8);
  }
  std::string body(points * length, '\0');
  std::mt19937 rng(9);
  for (size_t i = 0; i < points; ++i) {
    const int32_t xyz[3] = {static_cast<int32_t>(rng() % 160000) - 80000,
                            static_cast<int32_t>(rng() % 160000) - 80000,
                            static_cast<int32_t>(rng() % 40000) - 20000};
    const uint16_t intensity = static_cast<uint16_t>(rng());
    std::memcpy(&body[i * length], xyz, 12);
    std::memcpy(&body[i * length + 12], &intensity, 2);
  }
  const std::string path = dir + "/scan.las";
  WriteFile(path, head, body);
  const double bytes = static_cast<double>(body.size());
  TReadOptions options;
  char what[64];
  for (int t : {threads, 1}) {
    options.Threads = t;
    for (int run = 1; run <= 3; ++run) {
      int32_t n = 0;
      const TTiming timing = Time([&] {
        auto reader = MakeLasReader(path, options);
        ReadAll(*reader, n);
      });
      std::snprintf(what, sizeof what, "LAS reader, %d thr (run %d)", t, run);
      Report(what, bytes, static_cast<double>(n), "points", timing);
    }
  }
  std::filesystem::remove(path);
}

void Ply(const std::string& dir, size_t records) {
  // A million records offered again and again, as a run offers them.
  std::vector<TAveragedPoint> block(1000000);
  std::mt19937 rng(5);
  for (TAveragedPoint& r : block) {
    r.X = static_cast<Extended>(rng()) / 1e5L;
    r.Y = static_cast<Extended>(rng()) / 1e5L;
    r.Z = static_cast<Extended>(rng()) / 1e7L;
    r.sX = r.sY = r.sZ = r.sD = r.sW = r.sZe = r.sI = static_cast<Extended>(rng()) / 1e12L;
    r.I = static_cast<int32_t>(rng() % 4096) - 2048;
    r.pnum = 1 + static_cast<int32_t>(rng() % 5);
  }
  TExportContext context;
  context.SourceFiles = {"scan0.ptx", "scan1.ptx", "scan2.ptx"};
  const std::string ply = dir + "/out.ply", text = dir + "/out.txt";
  // The records offered, then Commit, which waits for the disk (fsync) and renames.
  auto measure = [&](IPointExport& e, const char* name, const std::string& path, int run) {
    char what[64];
    const TTiming offer = Time([&] {
      for (size_t done = 0; done < records; done += block.size())
        e.AddAll(block.data(), std::min(block.size(), records - done));
    });
    const TTiming commit = Time([&] { e.Commit(); });
    const double bytes = static_cast<double>(std::filesystem::file_size(path));
    std::snprintf(what, sizeof what, "%s (run %d)", name, run);
    Report(what, bytes, static_cast<double>(records), "records",
           TTiming{offer.Wall + commit.Wall, offer.Cpu + commit.Cpu});
    Report("  of which records offered", bytes, static_cast<double>(records), "records", offer);
    std::filesystem::remove(path);
  };
  for (int run = 1; run <= 3; ++run) {
    {
      TPlyExport e(ply, context);
      measure(e, "PLY export", ply, run);
    }
    {
      TTextExport e(text, 7, context);
      measure(e, "text layout 7 export", text, run);
    }
  }
}

}  // namespace

int main() {
  const std::string dir = BenchWorkDir("formats");
  if (dir.empty()) return 1;
  const int threads = EnvInt("BENCH_THREADS", 2);
  const size_t megabytes = static_cast<size_t>(EnvInt("BENCH_FORMATS_MB", 100));
  TextFormats(dir, megabytes, threads);
  Las(dir, megabytes * 1000000 / 40, threads);
  Ply(dir, static_cast<size_t>(EnvInt("BENCH_PLY_RECORDS", 10000000)));
  if (!std::getenv("BENCH_WORK_DIR")) std::filesystem::remove(dir);
  return 0;
}
