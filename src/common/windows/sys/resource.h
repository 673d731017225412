// Resource use and limits for the Windows build (see PosixOnWindows.h): getrusage gives
// the process's processor times; Windows has no limits to read or set, so getrlimit and
// setrlimit fail with ENOSYS.
#pragma once

#include <errno.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned long long rlim_t;
struct rlimit {
  rlim_t rlim_cur;
  rlim_t rlim_max;
};
#define RLIM_INFINITY (~0ULL)
#define RLIMIT_CORE 4
#define RLIMIT_FSIZE 1
#define RLIMIT_AS 9
#define RLIMIT_NOFILE 7
static inline int getrlimit(int, struct rlimit*) {
  errno = ENOSYS;
  return -1;
}
static inline int setrlimit(int, const struct rlimit*) {
  errno = ENOSYS;
  return -1;
}

// The signal of a write past RLIMIT_FSIZE; never raised here (there is no such limit).
#ifndef SIGXFSZ
#define SIGXFSZ 25
#endif

#define RUSAGE_SELF 0
struct rusage {
  struct timeval ru_utime;
  struct timeval ru_stime;
  long ru_maxrss;  // peak working set in KiB
};
int getrusage(int who, struct rusage* usage);

#ifdef __cplusplus
}
#endif
