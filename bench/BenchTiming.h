// What the benchmarks share: the wall clock, the process's processor time and the
// folder they work in.
#pragma once

#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// User and system time of the whole process so far.
inline double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// $BENCH_WORK_DIR, or a new folder "bench-<name>-XXXXXX" in the temporary directory;
// empty when none can be made.
inline std::string BenchWorkDir(const char* name) {
  if (const char* d = std::getenv("BENCH_WORK_DIR"); d && *d) return d;
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string("bench-") + name + "-XXXXXX"))
          .string();
  return mkdtemp(pattern.data()) ? pattern : std::string();
}
