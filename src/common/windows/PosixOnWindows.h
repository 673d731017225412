// The few POSIX calls the program makes that the Windows C runtime lacks or gives other
// meanings, for the Windows build only: it is included before every source file there
// (-include), so the program's files keep their POSIX calls.
// - files: access, pread, pwrite, fsync, an fstat/stat whose device and index tell one file from
//   another (the C runtime's index is always 0), and a rename that replaces its target
//   as POSIX's does; lstat is stat and there are no links to follow;
// - processors: sysconf(_SC_NPROCESSORS_ONLN);
// - signals: sigaction over signal(): Ctrl-C arrives as SIGINT;
// - text: memrchr; numbers: strtold_l in the "C" format.
// Files open in binary mode (the program is linked with the runtime's binmode object and
// standard output and error are switched to binary at start), so every byte written is
// the byte Linux writes.
#pragma once

#ifndef _WIN32
#error "PosixOnWindows.h belongs to the Windows build"
#endif

#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <locale.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef __cplusplus
#include <cstdio>
extern "C" {
#endif

#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef S_ISLNK
#define S_ISLNK(m) 0
#endif
#ifndef S_ISFIFO
#define S_ISFIFO(m) (((m)&_S_IFMT) == _S_IFIFO)
#endif

struct trastelvinor_stat {
  uint64_t st_dev;  // the volume's serial number
  uint64_t st_ino;  // the file's index on the volume
  unsigned st_mode;
  unsigned st_nlink;
  unsigned st_uid;  // always 0: Windows files have no POSIX owner
  unsigned st_gid;
  int64_t st_size;
  int64_t st_mtime;
};
int trastelvinor_stat(const char* path, struct trastelvinor_stat* st);
int trastelvinor_fstat(int fd, struct trastelvinor_stat* st);
#undef stat
#undef fstat
#define stat trastelvinor_stat
#define fstat trastelvinor_fstat
#define lstat trastelvinor_stat

ssize_t trastelvinor_pread(int fd, void* data, size_t size, int64_t offset);
ssize_t trastelvinor_pwrite(int fd, const void* data, size_t size, int64_t offset);
int trastelvinor_fsync(int fd);
int trastelvinor_fchmod(int fd, unsigned mode);
static inline int fchown(int, unsigned, unsigned) { return 0; }
int trastelvinor_access(const char* path, int mode);
ssize_t trastelvinor_readlink(const char* path, char* buffer, size_t size);
int trastelvinor_rename(const char* from, const char* to);
// A hard link (NTFS); fails elsewhere, and the caller copes without one.
int link(const char* existing, const char* name);
#define pread trastelvinor_pread
#define pwrite trastelvinor_pwrite
#define fsync trastelvinor_fsync
#define fdatasync trastelvinor_fsync
#define fchmod trastelvinor_fchmod
#define readlink trastelvinor_readlink
#define rename trastelvinor_rename
#define access trastelvinor_access

// A hint on Linux; Windows writes back by itself.
#define SYNC_FILE_RANGE_WAIT_BEFORE 1
#define SYNC_FILE_RANGE_WRITE 2
#define SYNC_FILE_RANGE_WAIT_AFTER 4
static inline int sync_file_range(int, int64_t, int64_t, unsigned) { return 0; }

#define _SC_NPROCESSORS_ONLN 84
long trastelvinor_sysconf(int name);
#define sysconf trastelvinor_sysconf

typedef int sigset_t;
#define sigaction trastelvinor_sigaction
struct sigaction {
  void (*sa_handler)(int);
  sigset_t sa_mask;
  int sa_flags;
};
#define SA_RESETHAND 0x4
static inline int sigemptyset(sigset_t* set) {
  *set = 0;
  return 0;
}
static inline int sigaddset(sigset_t* set, int signal) {
  *set |= 1 << signal;
  return 0;
}
int sigaction(int signal, const struct sigaction* action, struct sigaction* old);
// No signal is held back on Windows: a console's Ctrl-C handler runs on a thread of its own.
#ifndef SIG_BLOCK
#define SIG_BLOCK 0
#define SIG_SETMASK 2
#endif

// Folders and users, for the tests' fixtures: a fresh folder from a template ending in
// XXXXXX; no FIFOs; permission bits cannot make a file unreadable, as for root.
static inline char* mkdtemp(char* name) {
  if (_mktemp(name) == nullptr || _mkdir(name) != 0) return nullptr;
  return name;
}
static inline int mkfifo(const char*, int) {
  errno = ENOSYS;
  return -1;
}
static inline int geteuid(void) { return 0; }

// The GNU memrchr: the last byte c in the n bytes at s.
static inline void* memrchr(const void* s, int c, size_t n) {
  const unsigned char* p = (const unsigned char*)s + n;
  while (p != (const unsigned char*)s)
    if (*--p == (unsigned char)c) return (void*)p;
  return nullptr;
}

// Numbers in the "C" format: mingw's strtold (correctly rounded to the 80-bit type) reads
// in the locale of the C runtime, which stays "C" as long as nothing calls setlocale.
typedef struct trastelvinor_locale* locale_t;
#define LC_ALL_MASK 0
static inline locale_t newlocale(int, const char*, locale_t) { return nullptr; }
static inline long double strtold_l(const char* text, char** end, locale_t) {
  return __mingw_strtold(text, end);
}

#ifdef __cplusplus
}
#endif
