// Ours beside the peer pipeline of ../shared/peer-cpp (a double-precision pipeline a
// strong engineer would write without 80-bit exactness), in one run on the same
// simulated scans: 3 x 1 M and 3 x 3 M points at 0.005 gon, each program after an idle
// pause (when freed memory has gone back to the host, as for a user's first run) and right
// after another run, alternating which goes first, medians of the rounds. Prints wall
// time, peak memory, bytes per loaded point and the ratio ours / peer. Run by
// scripts/bench, which builds the peer when its folder is there and sets PEER, CLI,
// SIMULATOR and BENCH_WORK_DIR; BENCH_PEER_ROUNDS (default 3) and BENCH_PEER_SIZES (default
// "1000000 3000000") change what runs.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace {

namespace fs = std::filesystem;

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct TSide {
  std::vector<double> Wall, RssMiB;
};

}  // namespace

int main() {
  const char* simulator = std::getenv("SIMULATOR");
  const char* cli = std::getenv("CLI");
  const char* peer = std::getenv("PEER");
  const char* workEnv = std::getenv("BENCH_WORK_DIR");
  if (!IsExecutable(simulator) || !IsExecutable(cli) || !IsExecutable(peer)) {
    std::printf(
        "bench_peer: skipped: needs SIMULATOR, CLI and PEER (the peer is built from "
        "../shared/peer-cpp by scripts/bench when that folder is there)\n");
    return 0;
  }
  const int rounds = std::max(
      1, std::getenv("BENCH_PEER_ROUNDS") ? std::atoi(std::getenv("BENCH_PEER_ROUNDS")) : 3);
  std::vector<long> sizes;
  std::istringstream sizeList(std::getenv("BENCH_PEER_SIZES") ? std::getenv("BENCH_PEER_SIZES")
                                                              : "1000000 3000000");
  for (long n; sizeList >> n;) sizes.push_back(n);
  const fs::path dir =
      (workEnv && *workEnv ? fs::path(workEnv) : fs::temp_directory_path()) / "bench_peer";
  std::error_code ec;
  fs::create_directories(dir, ec);
  int failures = 0;
  for (const long size : sizes) {
    const std::string prefix = (dir / "scan").string();
    const ChildRun sim =
        Run({simulator, "--points", std::to_string(size), "--step-hz", "0.005", "--step-v", "0.005",
             "--xyzi", "--seed", "1", "--quiet", "--out-prefix", prefix});
    std::vector<std::string> scans;
    long loaded = 0;
    for (int s = 0; s < 3; ++s) {
      scans.push_back(prefix + std::to_string(s) + ".txt");
      loaded += std::max(0L, CountLines(scans.back()));
    }
    if (sim.exitCode != 0) {
      std::printf("bench_peer: the simulator failed for %ld points\n", size);
      ++failures;
      continue;
    }
    const std::string ourOut = (dir / "ours.txt").string(), peerOut = (dir / "peer.xyz").string();
    std::vector<std::string> ours = {cli,
                                     "average",
                                     "--quiet",
                                     "--xyzi",
                                     "--threads",
                                     "2",
                                     "--step-v",
                                     "0.005",
                                     "--step-hz",
                                     "0.005",
                                     "--max-dist-diff",
                                     "10",
                                     "--max-dist-corr",
                                     "0.02",
                                     "-o",
                                     ourOut};
    std::vector<std::string> theirs = {peer,    "--threads",       "2",     "--decimals",
                                       "5",     "--hz-step",       "0.005", "--v-step",
                                       "0.005", "--max-dist-diff", "10",    "--max-dist-corr",
                                       "0.02",  "--out",           peerOut};
    ours.insert(ours.end(), scans.begin(), scans.end());
    theirs.insert(theirs.end(), scans.begin(), scans.end());
    for (const bool paused : {true, false}) {
      TSide our, their;
      for (int round = 0; round < rounds; ++round) {
        const bool oursFirst = round % 2 == 0;
        for (int k = 0; k < 2; ++k) {
          const bool isOurs = (k == 0) == oursFirst;
          const std::vector<std::string>& args = isOurs ? ours : theirs;
          if (paused) {
            sleep(8);
          } else {
            Run(args, "/dev/null");  // the run before: freed memory still backed
          }
          const ChildRun r = Run(args, "/dev/null");
          if (r.exitCode != 0) {
            std::printf("bench_peer: %s failed (exit %d)\n", isOurs ? "ours" : "the peer",
                        r.exitCode);
            ++failures;
            continue;
          }
          TSide& side = isOurs ? our : their;
          side.Wall.push_back(r.wallSeconds);
          side.RssMiB.push_back(r.maxRssKb / 1024.0);
        }
      }
      const double ow = Median(our.Wall), pw = Median(their.Wall);
      const double om = Median(our.RssMiB), pm = Median(their.RssMiB);
      std::printf(
          "3 x %ld points at 0.005 gon, %s, %d rounds: ours %.2f s %.1f MiB (%.0f B/point), "
          "peer %.2f s %.1f MiB (%.0f B/point), ours / peer %.2f in time, %.2f in memory\n",
          size, paused ? "after an 8 s pause" : "right after another run", rounds, ow, om,
          om * 1048576 / loaded, pw, pm, pm * 1048576 / loaded, pw > 0 ? ow / pw : 0,
          pm > 0 ? om / pm : 0);
      std::fflush(stdout);
    }
    for (const auto& s : scans) fs::remove(s, ec);
    fs::remove(ourOut, ec);
    fs::remove(peerOut, ec);
  }
  fs::remove_all(dir, ec);
  return failures ? 1 : 0;
}
