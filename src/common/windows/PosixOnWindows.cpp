// The POSIX calls of PosixOnWindows.h over the Windows API.
// windows.h first: psapi.h needs its types.
#include <windows.h>
//
#include <io.h>
#include <psapi.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <thread>

namespace {

int Fail(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      errno = EACCES;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_WRITE_PROTECT:
      errno = EROFS;
      break;
    case ERROR_INVALID_HANDLE:
      errno = EBADF;
      break;
    default:
      errno = EIO;
  }
  return -1;
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

int FillStat(HANDLE h, struct trastelvinor_stat* st) {
  BY_HANDLE_FILE_INFORMATION info;
  const DWORD type = GetFileType(h);
  *st = {};
  if (type != FILE_TYPE_DISK) {
    st->st_mode = type == FILE_TYPE_PIPE ? _S_IFIFO : _S_IFCHR;
    return 0;
  }
  if (!GetFileInformationByHandle(h, &info)) return Fail(GetLastError());
  st->st_dev = info.dwVolumeSerialNumber;
  st->st_ino = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  st->st_nlink = info.nNumberOfLinks;
  st->st_size = static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  st->st_mode = folder ? (_S_IFDIR | 0755) : (_S_IFREG | (readOnly ? 0444 : 0666));
  // 100 ns steps since 1601 to seconds since 1970.
  const uint64_t ticks =
      (uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
  st->st_mtime = static_cast<int64_t>(ticks / 10000000) - 11644473600LL;
  return 0;
}

// Runs a positioned transfer and puts the file position back where it was, so that
// the next read or write goes on where the last one ended, as after pread and pwrite.
template <class TTransfer>
ssize_t AtOffset(int fd, int64_t offset, TTransfer&& transfer) {
  const HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  LARGE_INTEGER zero{}, position{};
  if (!SetFilePointerEx(h, zero, &position, FILE_CURRENT)) return Fail(GetLastError());
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD done = 0;
  const BOOL ok = transfer(h, &at, &done);
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  SetFilePointerEx(h, position, nullptr, FILE_BEGIN);
  if (!ok) return error == ERROR_HANDLE_EOF ? 0 : Fail(error);
  return static_cast<ssize_t>(done);
}

constexpr size_t kMaxTransfer = size_t{1} << 30;

// The C runtime opens files in text mode unless told otherwise: every file this program
// opens and its standard streams are binary, their bytes those Linux writes.
struct BinaryStandardStreams {
  BinaryStandardStreams() {
    _fmode = _O_BINARY;
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
  }
} binaryStandardStreams;

}  // namespace

extern "C" {

int trastelvinor_stat(const char* path, struct trastelvinor_stat* st) {
  // No access is asked for: the file's data is neither read nor written; folders need
  // the backup flag to be opened at all.
  const HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(GetLastError());
  const int result = FillStat(h, st);
  CloseHandle(h);
  return result;
}

int trastelvinor_fstat(int fd, struct trastelvinor_stat* st) {
  const HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  return FillStat(h, st);
}

ssize_t trastelvinor_pread(int fd, void* data, size_t size, int64_t offset) {
  return AtOffset(fd, offset, [&](HANDLE h, OVERLAPPED* at, DWORD* done) {
    return ReadFile(h, data, static_cast<DWORD>(size < kMaxTransfer ? size : kMaxTransfer), done,
                    at);
  });
}

ssize_t trastelvinor_pwrite(int fd, const void* data, size_t size, int64_t offset) {
  return AtOffset(fd, offset, [&](HANDLE h, OVERLAPPED* at, DWORD* done) {
    return WriteFile(h, data, static_cast<DWORD>(size < kMaxTransfer ? size : kMaxTransfer), done,
                     at);
  });
}

int trastelvinor_fsync(int fd) {
  const HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  if (!FlushFileBuffers(h)) {
    // Pipes and consoles have nothing to flush.
    const DWORD error = GetLastError();
    if (error == ERROR_INVALID_HANDLE || error == ERROR_INVALID_FUNCTION) {
      errno = EINVAL;
      return -1;
    }
    return Fail(error);
  }
  return 0;
}

// Windows files keep no POSIX permission bits; the read-only attribute stays as it was.
int trastelvinor_fchmod(int, unsigned) { return 0; }

ssize_t trastelvinor_readlink(const char*, char*, size_t) {
  errno = EINVAL;  // no file is a link here (lstat reports none)
  return -1;
}

int trastelvinor_access(const char* path, int mode) {
  // The runtime knows no X_OK; a folder one may write in may be entered.
  return _access(path, mode & (R_OK | W_OK));
}

int trastelvinor_rename(const char* from, const char* to) {
  if (!MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    // A folder in the target's place: told as POSIX's rename tells it.
    const DWORD target = GetFileAttributesA(to);
    if (error == ERROR_ACCESS_DENIED && target != INVALID_FILE_ATTRIBUTES &&
        (target & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      errno = EISDIR;
      return -1;
    }
    return Fail(error);
  }
  return 0;
}

int link(const char* existing, const char* name) {
  if (!CreateHardLinkA(name, existing, nullptr)) return Fail(GetLastError());
  return 0;
}

long trastelvinor_sysconf(int name) {
  if (name != _SC_NPROCESSORS_ONLN) {
    errno = EINVAL;
    return -1;
  }
  const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return count > 0 ? static_cast<long>(count)
                   : static_cast<long>(std::thread::hardware_concurrency());
}

int trastelvinor_sigaction(int signal, const struct sigaction* action, struct sigaction* old) {
  // The runtime resets a caught signal to its default before the handler runs, as
  // SA_RESETHAND asks; the mask and the other flags have no counterpart.
  const auto previous = ::signal(signal, action ? action->sa_handler : SIG_DFL);
  if (previous == SIG_ERR) return -1;
  if (old) *old = {previous, 0, SA_RESETHAND};
  if (!action) ::signal(signal, previous);
  return 0;
}

int getrusage(int who, struct rusage* usage) {
  FILETIME created, ended, kernel, user;
  if (who != RUSAGE_SELF) {
    errno = EINVAL;
    return -1;
  }
  if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user))
    return Fail(GetLastError());
  const auto toTimeval = [](const FILETIME& t) {
    const uint64_t micro = ((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime) / 10;
    timeval v{};
    v.tv_sec = static_cast<long>(micro / 1000000);
    v.tv_usec = static_cast<long>(micro % 1000000);
    return v;
  };
  *usage = {};
  usage->ru_utime = toTimeval(user);
  usage->ru_stime = toTimeval(kernel);
  PROCESS_MEMORY_COUNTERS memory{};
  if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory))
    usage->ru_maxrss = static_cast<long>(memory.PeakWorkingSetSize / 1024);
  return 0;
}

void* trastelvinor_mmap(void* address, size_t size, int protection, int flags, int fd,
                        int64_t offset) {
  if (address != nullptr || fd != -1 || offset != 0 || !(flags & MAP_ANONYMOUS) ||
      protection != (PROT_READ | PROT_WRITE)) {
    errno = EINVAL;  // only fresh anonymous memory is mapped here
    return MAP_FAILED;
  }
  void* memory = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (memory == nullptr) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return memory;
}

int trastelvinor_munmap(void* address, size_t size) {
  if (size == 0) return 0;
  if (!VirtualFree(address, size, MEM_DECOMMIT)) return Fail(GetLastError());
  // The reservation goes once none of its pages is left.
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(address, &region, sizeof region) == 0) return 0;
  void* const base = region.AllocationBase;
  if (VirtualQuery(base, &region, sizeof region) == 0) return 0;
  if (region.State != MEM_RESERVE) return 0;
  auto* const end = static_cast<char*>(base) + region.RegionSize;
  MEMORY_BASIC_INFORMATION after;
  const bool more = VirtualQuery(end, &after, sizeof after) != 0 && after.AllocationBase == base;
  if (!more) VirtualFree(base, 0, MEM_RELEASE);
  return 0;
}

}  // extern "C"
