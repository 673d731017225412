// Loading speed of the scan readers on a generated X Y Z I file (at least 200 MB), next
// to a plain baseline that reads the same file line by line and converts every number
// with strtold. The file is freshly written, so both read it from the page cache: the
// figures are parsing and conversion speed, not disk speed.
//
//   BENCH_WORK_DIR  folder for the generated files (a temporary folder otherwise)
//   BENCH_LOAD_MB   size of the generated file in MB (default 210)
//   BENCH_THREADS   threads of the parallel reader (default 2)
//
// Figures: the peak memory of reading a file of empty lines and of the generated file,
// the tokenizer and decimal conversion alone (no polar conversion, no point array), the
// sequential reader, the parallel reader, and the strtold baseline.

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "BenchTiming.h"
#include "ParseOnly.h"
#include "formats/TextScanReader.h"
#include "scan/PolarConversion.h"
#include "scan/Scan.h"

namespace {

long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// "X Y Z I" with "." on `threads` threads.
TTextReadOptions XyziOptions(int threads) {
  TTextReadOptions options;
  options.Numbers = 4;
  options.Threads = threads;
  return options;
}

// VmHWM of this process: in a child right after fork, its resident set then.
long HighWaterKb() {
  long kb = -1;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(f);
  }
  return kb;
}

// Reads the file in a child process of its own, so that no earlier peak hides this one,
// and prints how far its peak resident set grew during the read.
void PrintReadPeak(const char* what, const std::string& path, int threads) {
  int out[2];
  if (pipe(out) != 0) return;
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    long figures[3] = {HighWaterKb(), 0, 0};
    TScan scan;
    const TTextReadOptions options = XyziOptions(threads);
    try {
      ReadTextScan(path, options, scan);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
    figures[1] = HighWaterKb();
    figures[2] = scan.PointCount();
    _exit(write(out[1], figures, sizeof figures) == sizeof figures ? 0 : 1);
  }
  close(out[1]);
  long figures[3] = {0, 0, 0};
  const bool got = child > 0 && read(out[0], figures, sizeof figures) == sizeof figures;
  close(out[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  if (got)
    std::printf("%s, %d threads: %ld points, peak RSS grew by %ld KB\n", what, threads, figures[2],
                figures[1] - figures[0]);
}

// Points of a scanner station: directions over the full circle, distances 1..80 m,
// millimetre coordinates, intensities -2048..2047; now and then a header or empty line.
size_t WriteScanFile(const std::string& path, size_t bytesWanted, size_t& lines) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> angle(0, 2 * M_PI), zen(0.2, 3.0), dist(1, 80);
  std::string block;
  size_t written = 0;
  lines = 0;
  char line[128];
  while (written < bytesWanted) {
    block.clear();
    while (block.size() < (1 << 20)) {
      const double a = angle(rng), z = zen(rng), d = dist(rng);
      const int n = std::snprintf(line, sizeof line, "%.4f %.4f %.4f %d\n",
                                  d * std::sin(z) * std::cos(a), d * std::sin(z) * std::sin(a),
                                  d * std::cos(z), static_cast<int>(rng() % 4096) - 2048);
      block.append(line, static_cast<size_t>(n));
      ++lines;
    }
    written += std::fwrite(block.data(), 1, block.size(), f);
  }
  std::fclose(f);
  return written;
}

// Per wall-clock second and per CPU second of this process: on a shared machine the
// second is the better measure of what one core does.
void Report(const char* what, double bytes, double lines, double wall, double cpu) {
  std::printf(
      "%-28s wall %7.1f MB/s %10.0f lines/s (%.2f s) | cpu %7.1f MB/s %10.0f lines/s (%.2f s)\n",
      what, bytes / 1e6 / wall, lines / wall, wall, bytes / 1e6 / cpu, lines / cpu, cpu);
}

}  // namespace

int main() {
  const std::string dir = BenchWorkDir("load");
  if (dir.empty()) return 1;
  size_t megabytes = 210;
  if (const char* mb = std::getenv("BENCH_LOAD_MB"); mb && std::atoi(mb) > 0)
    megabytes = static_cast<size_t>(std::atoi(mb));

  // A file that is one single line of 100 MB: memory must stay at the block size.
  {
    const std::string path = dir + "/one-line.txt";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::string chunk;
    for (int i = 0; i < 100000; ++i) chunk += "1.5 ";
    for (int i = 0; i < 250; ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fclose(f);
    TScan scan;
    const long before = PeakRssKb();
    const auto t = Clock::now();
    ReadTextScan(path, XyziOptions(1), scan);
    const double s = Seconds(t);
    std::printf("one line of 100 MB (no line end): %d point, %.3f s, peak RSS grew by %ld KB\n",
                scan.PointCount(), s, PeakRssKb() - before);
    std::filesystem::remove(path);
  }

  int threads = 2;
  if (const char* t = std::getenv("BENCH_THREADS"); t && std::atoi(t) > 0) threads = std::atoi(t);

  // 100 MB of empty lines: no line can hold a point, so the read needs no point array.
  {
    const std::string path = dir + "/empty-lines.txt";
    FILE* f = std::fopen(path.c_str(), "wb");
    const std::string chunk(1000000, '\n');
    for (int i = 0; i < 100; ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fclose(f);
    PrintReadPeak("100 MB of empty lines", path, 1);
    PrintReadPeak("100 MB of empty lines", path, threads);
    std::filesystem::remove(path);
  }

  const std::string path = dir + "/scan.xyzi";
  size_t lines = 0;
  const double bytes = static_cast<double>(WriteScanFile(path, megabytes * 1000000, lines));
  std::printf("file: %.1f MB, %zu lines of \"X Y Z I\" (4 decimals, integer intensity)\n",
              bytes / 1e6, lines);
  std::printf("  its points take %.1f MB\n", static_cast<double>(lines * sizeof(TScanPoint)) / 1e6);
  PrintReadPeak("  reading it", path, 1);
  PrintReadPeak("  reading it", path, threads);

  {
    for (int run = 0; run < 3; ++run) {
      const auto t = Clock::now();
      const double c = CpuSeconds();
      TParseTotals totals;
      ParseScanFileOnly(path, '.', 4, totals);
      const double s = Seconds(t);
      if (totals.Usable != lines)
        std::printf("unexpected line count %llu\n", static_cast<unsigned long long>(totals.Usable));
      Report(run == 0   ? "parse only (run 1)"
             : run == 1 ? "parse only (run 2)"
                        : "parse only (run 3)",
             bytes, static_cast<double>(lines), s, CpuSeconds() - c);
      if (run == 2)
        std::printf("%-34s checksum %016llx\n", "",
                    static_cast<unsigned long long>(totals.Checksum));
    }
  }

  {
    TScan scan;
    const TTextReadOptions options = XyziOptions(threads);
    char what[64];
    for (int run = 0; run < 3; ++run) {
      const auto t = Clock::now();
      const double c = CpuSeconds();
      ReadTextScan(path, options, scan);
      const int32_t n = scan.PointCount();
      const double s = Seconds(t);
      if (static_cast<size_t>(n) != lines) std::printf("unexpected point count %d\n", n);
      std::snprintf(what, sizeof what, "parallel, %d threads (run %d)", threads, run + 1);
      Report(what, bytes, static_cast<double>(lines), s, CpuSeconds() - c);
    }
  }

  {
    TScan scan;
    for (int run = 0; run < 3; ++run) {
      const auto t = Clock::now();
      const double c = CpuSeconds();
      ReadTextScan(path, XyziOptions(1), scan);
      const int32_t n = scan.PointCount();
      const double s = Seconds(t);
      if (static_cast<size_t>(n) != lines) std::printf("unexpected point count %d\n", n);
      Report(run == 0   ? "one thread (run 1)"
             : run == 1 ? "one thread (run 2)"
                        : "one thread (run 3)",
             bytes, static_cast<double>(lines), s, CpuSeconds() - c);
    }
    // The share of the polar conversion in the figures above.
    const auto t = Clock::now();
    const double c = CpuSeconds();
    Extended sum = 0;
    for (const TScanPoint& p : scan.Points) {
      Extended d = 0, w = 0, ze = 0;
      XYZToPolar(p.X, p.Y, p.Z, d, w, ze);
      sum += d + w + ze;
    }
    const double s = Seconds(t), cpu = CpuSeconds() - c;
    std::printf("%-28s wall %7.1f ns/point | cpu %7.1f ns/point (checksum %.3Lf)\n",
                "  XYZToPolar alone", s * 1e9 / static_cast<double>(lines),
                cpu * 1e9 / static_cast<double>(lines), sum);
  }

  {
    // Baseline: getline, then strtold on every number of the line.
    const auto t = Clock::now();
    const double c = CpuSeconds();
    FILE* f = std::fopen(path.c_str(), "rb");
    char* line = nullptr;
    size_t cap = 0;
    size_t n = 0, numbers = 0;
    Extended sum = 0;
    while (getline(&line, &cap, f) > 0) {
      ++n;
      char* p = line;
      for (;;) {
        char* end;
        const Extended v = strtold(p, &end);
        if (end == p) break;
        sum += v;
        ++numbers;
        p = end;
      }
    }
    std::free(line);
    std::fclose(f);
    const double s = Seconds(t);
    Report("baseline getline + strtold", bytes, static_cast<double>(n), s, CpuSeconds() - c);
    std::printf("%-34s %zu numbers (checksum %.3Lf)\n", "", numbers, sum);
  }
  std::printf("peak RSS %ld MB\n", PeakRssKb() / 1024);
  std::filesystem::remove(path);
  if (!std::getenv("BENCH_WORK_DIR")) std::filesystem::remove(dir);
  return 0;
}
