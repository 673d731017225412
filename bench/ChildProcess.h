// Running a program of the benchmarks as a child: its wall and processor time and its
// peak memory.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

struct ChildRun {
  bool started = false;
  int exitCode = -1;  // -1 when the child did not exit normally
  double wallSeconds = 0;
  double cpuSeconds = 0;
  double systemSeconds = 0;  // the kernel's share of cpuSeconds: mostly clearing new pages
  long maxRssKb = 0;
};

// Runs args[0] with args; its stdout goes to stdoutFile when one is given, its stderr
// stays ours so that whatever it reports (timing lines too) shows in the benchmark output.
inline ChildRun Run(const std::vector<std::string>& args, const std::string& stdoutFile = {}) {
  ChildRun r;
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    if (!stdoutFile.empty()) {
      const int fd = open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        close(fd);
      }
    }
    execv(argv[0], argv.data());
    std::fprintf(stderr, "bench: cannot start %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return r;
  }
  r.started = true;
  r.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.systemSeconds = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  r.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + r.systemSeconds;
  r.maxRssKb = usage.ru_maxrss;  // kilobytes on Linux
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  return r;
}

inline bool IsExecutable(const char* path) { return path && *path && access(path, X_OK) == 0; }

inline long CountLines(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  static char buf[1 << 20];
  long lines = 0;
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    for (size_t i = 0; i < n; ++i) lines += buf[i] == '\n';
  std::fclose(f);
  return lines;
}
