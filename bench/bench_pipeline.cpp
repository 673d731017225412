// Whole-pipeline benchmark: simulated scans of 1,000,000 points averaged by the
// command-line front end with one and with two worker threads. Prints wall time,
// throughput and the peak memory per loaded point of each run, then what new memory
// costs on this machine after a pause and right after freeing. Run by scripts/bench,
// which sets SIMULATOR, CLI and BENCH_WORK_DIR.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "common/HugePages.h"

namespace {

namespace fs = std::filesystem;

// Seconds to write the first byte of every page of a fresh huge-page block of `bytes`
// on two threads, as the readers do before they fill their arrays.
double TouchNewBlock(size_t bytes) {
  void* block = AllocateLargeBlock(bytes, 64);
  const auto start = std::chrono::steady_clock::now();
  TouchPagesParallel(block, bytes, 2);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  FreeLargeBlock(block, bytes, 64);
  return s;
}

// What new memory costs the runs above: a block as large as their points after a pause,
// then again at once, when the pages just freed are handed out again.
void ReportNewMemoryCost() {
  const size_t mib = 192;
  sleep(6);
  const double afterPause = TouchNewBlock(mib << 20);
  const double rightAfter = TouchNewBlock(mib << 20);
  std::printf(
      "new memory, %zu MiB on 2 threads: %.3f s after a 6 s pause (%.2f ms/MiB), %.3f s right "
      "after freeing the same amount (%.2f ms/MiB)\n",
      mib, afterPause, afterPause * 1000 / mib, rightAfter, rightAfter * 1000 / mib);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main() {
  const char* simulator = std::getenv("SIMULATOR");
  const char* cli = std::getenv("CLI");
  const char* workEnv = std::getenv("BENCH_WORK_DIR");
  if (!IsExecutable(simulator)) {
    std::printf("bench_pipeline: skipped: SIMULATOR (%s) is not an executable scan-simulator\n",
                simulator ? simulator : "unset");
    return 0;
  }
  const fs::path work = workEnv && *workEnv ? fs::path(workEnv) : fs::temp_directory_path();
  const fs::path dir = work / "bench_pipeline";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    std::printf("bench_pipeline: cannot make %s: %s\n", dir.string().c_str(), ec.message().c_str());
    return 1;
  }
  const bool haveCli = IsExecutable(cli);
  bool timings = false;
  if (haveCli) {
    // Newer front ends print timing lines on stderr when asked to.
    const std::string help = (dir / "help.txt").string();
    Run({cli, "average", "--help"}, help);
    timings = ReadFile(help).find("--timings") != std::string::npos;
  }

  const long target = 1000000;
  int failures = 0;
  for (const char* step : {"0.01", "0.005"}) {
    const std::string prefix = (dir / "scan").string();
    const ChildRun sim =
        Run({simulator, "--points", std::to_string(target), "--step-hz", step, "--step-v", step,
             "--xyzi", "--seed", "1", "--quiet", "--out-prefix", prefix});
    std::vector<std::string> scans;
    long loaded = 0, reference = 0;
    for (int s = 0; s < 3; ++s) {
      scans.push_back(prefix + std::to_string(s) + ".txt");
      const long lines = CountLines(scans.back());
      if (s == 0) reference = lines;
      loaded += lines > 0 ? lines : 0;
    }
    if (sim.exitCode != 0 || reference <= 0) {
      std::printf("step %s gon: the simulator failed (exit %d)\n", step, sim.exitCode);
      ++failures;
      continue;
    }
    std::printf("step %s gon: simulator wrote 3 scans, %ld points in %.2f s (%.0f points/s)\n",
                step, loaded, sim.wallSeconds, loaded / sim.wallSeconds);
    if (!haveCli) continue;

    // The 2-thread run twice: right after the 1-thread run, and after a pause. On a
    // virtual machine that hands freed memory back to its host a few seconds after it
    // is freed, the first run reuses memory the host still backs, the second (like a
    // user's first run) pays for all of it anew.
    struct TCase {
      const char* Threads;
      const char* Note;
    };
    for (const TCase& c : {TCase{"1", ""}, TCase{"2", ""}, TCase{"2", ", after a 6 s pause"}}) {
      const char* threads = c.Threads;
      if (*c.Note) sleep(6);
      const std::string out = (dir / "out.txt").string();
      std::vector<std::string> args = {cli,  "average",   "--quiet", "--xyzi",    "--step-v",
                                       step, "--step-hz", step,      "--threads", threads};
      if (timings) args.push_back("--timings");
      args.insert(args.end(), {"-o", out});
      args.insert(args.end(), scans.begin(), scans.end());
      const ChildRun r = Run(args);
      if (!r.started || r.exitCode != 0) {
        std::printf("step %s gon, %s thread(s)%s: average failed (exit %d)\n", step, threads,
                    c.Note, r.exitCode);
        ++failures;
        continue;
      }
      std::printf(
          "step %s gon, %s thread(s)%s: average of 3 x ~%ld points: wall %.2f s, cpu %.2f s "
          "(system %.2f s), "
          "%.0f reference points/s, %.0f loaded points/s, peak RSS %.1f MiB = %.0f bytes per "
          "loaded point, %ld output lines\n",
          step, threads, c.Note, reference, r.wallSeconds, r.cpuSeconds, r.systemSeconds,
          reference / r.wallSeconds, loaded / r.wallSeconds, r.maxRssKb / 1024.0,
          r.maxRssKb * 1024.0 / loaded, CountLines(out));
      fs::remove(out, ec);
    }
    for (const auto& s : scans) fs::remove(s, ec);
  }
  if (haveCli) ReportNewMemoryCost();
  if (!haveCli)
    std::printf("bench_pipeline: CLI (%s) is not built yet: the averaging runs were skipped\n",
                cli ? cli : "unset");
  fs::remove_all(dir, ec);
  return failures ? 1 : 0;
}
