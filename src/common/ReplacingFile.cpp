#include "common/ReplacingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "common/FileError.h"
#include "common/InputFile.h"
#include "common/PathNames.h"

namespace {

// The file a symbolic link finally points to (the path itself when it is none); a link
// whose target does not exist yet gives that target's path, so that the file appears
// where the link points.
std::string ResolveLinks(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(current.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) return current;
    std::string next(buffer, static_cast<size_t>(n));
    if (next.empty() || next[0] != '/') next = FolderOf(current) + "/" + next;
    current = next;
  }
  errno = ELOOP;
  throw TFileError::FromErrno(path);
}

// A free name beside `target` for `create` (which makes the file at the name it gets and
// returns false with errno when it cannot): "target.tmpXXXXXXXX". Returns "" with errno
// set when every attempt failed.
template <class TCreate>
std::string CreateBeside(const std::string& target, TCreate&& create) {
  static thread_local std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp%08x", static_cast<unsigned>(random()));
    const std::string name = target + suffix;
    if (create(name)) return name;
    if (errno != EEXIST) break;
  }
  return {};
}

}  // namespace

void CheckReplaceable(const std::string& path) {
  const std::string target = ResolveLinks(path);
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) throw TFileError(path, "not a regular file");
  } else if (errno != ENOENT) {
    throw TFileError::FromErrno(path);
  }
  const std::string folder = FolderOf(target);
  struct stat fs {};
  if (::stat(folder.c_str(), &fs) != 0) throw TFileError::FromErrno(path);
  if (!S_ISDIR(fs.st_mode)) {
    errno = ENOTDIR;
    throw TFileError::FromErrno(path);
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) throw TFileError::FromErrno(path);
}

TReplacingFile::TReplacingFile(const std::string& path, TReplacingGroup* group)
    : Shown(path), Group(group) {
  Target = ResolveLinks(path);
  struct stat existing {};
  const bool exists = ::stat(Target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) throw TFileError(path, "not a regular file");
  Temp = CreateBeside(Target, [this](const std::string& name) {
    Fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return Fd >= 0;
  });
  if (Fd < 0) throw TFileError::FromErrno(path);
  if (exists) {
    // The replacement keeps what the user set on the file it replaces.
    if (::fchown(Fd, existing.st_uid, existing.st_gid) != 0) {
      // Only the owner's own group or a privileged process may keep another owner.
    }
    if (::fchmod(Fd, existing.st_mode & 07777) != 0) {
      // A file system without permissions: the new file's own stay.
    }
  }
}

TReplacingFile::~TReplacingFile() { Discard(); }

void TReplacingFile::Discard() {
  if (Fd >= 0) ::close(Fd);
  Fd = -1;
  if (!Temp.empty()) ::unlink(Temp.c_str());
  Temp.clear();
}

namespace {

// Calls write(data, size) until every byte is written; a write that fails (but for an
// interruption) or writes nothing throws the error under the name `shown`.
template <class TWrite>
void WriteAll(const char* data, size_t size, const std::string& shown, TWrite&& write) {
  while (size > 0) {
    const ssize_t done = write(data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      throw TFileError::FromErrno(shown);
    }
    if (done == 0) {
      errno = EIO;
      throw TFileError::FromErrno(shown);
    }
    data += done;
    size -= static_cast<size_t>(done);
  }
}

}  // namespace

void TReplacingFile::Write(const char* data, size_t size) {
  WriteAll(data, size, Shown, [this](const char* d, size_t n) { return ::write(Fd, d, n); });
  Written += size;
#if defined(__linux__)
  // Starts the disk writing of every full 8 MiB while the rest is computed, so that the
  // commit's fsync waits for the last part only. A hint: the fsync reports any failure.
  constexpr uint64_t kStep = uint64_t{8} << 20;
  if (Written - Flushed >= kStep) {
    const uint64_t end = Written & ~(kStep - 1);
    ::sync_file_range(Fd, static_cast<off_t>(Flushed), static_cast<off_t>(end - Flushed),
                      SYNC_FILE_RANGE_WRITE);
    Flushed = end;
  }
#endif
}

void TReplacingFile::WriteAt(uint64_t offset, const char* data, size_t size) {
  const char* const start = data;
  WriteAll(data, size, Shown, [&](const char* d, size_t n) {
    return ::pwrite(Fd, d, n, static_cast<off_t>(offset + static_cast<uint64_t>(d - start)));
  });
}

size_t TReplacingFile::ReadAt(uint64_t offset, char* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t done = ::pread(Fd, data + got, size - got, static_cast<off_t>(offset + got));
    if (done < 0) {
      if (errno == EINTR) continue;
      throw TFileError::FromErrno(Shown);
    }
    if (done == 0) break;
    got += static_cast<size_t>(done);
  }
  return got;
}

void TReplacingFile::Commit() {
  if (::fsync(Fd) != 0 && errno != EINVAL && errno != EROFS) throw TFileError::FromErrno(Shown);
  const int fd = Fd;
  Fd = -1;
  if (::close(fd) != 0) throw TFileError::FromErrno(Shown);
  if (Group) {
    // The group owns the temporary file from here on.
    const std::string temp = Temp;
    Temp.clear();
    Group->Add(Shown, Target, temp);
    return;
  }
  if (::rename(Temp.c_str(), Target.c_str()) != 0) throw TFileError::FromErrno(Shown);
  Temp.clear();
}

TReplacingGroup::~TReplacingGroup() { Discard(); }

void TReplacingGroup::Discard() {
  for (const TReady& file : Ready) ::unlink(file.Temp.c_str());
  Ready.clear();
}

void TReplacingGroup::Add(const std::string& shown, const std::string& target,
                          const std::string& temp) {
  // One file by its name, a link or a hard link (the names resolved to what they name).
  for (const TReady& file : Ready)
    if (file.Target == target || IsSameFile(file.Target, target)) {
      ::unlink(temp.c_str());
      throw TFileError(shown, "written twice: it is also '" + file.Shown + "'");
    }
  try {
    Ready.push_back({shown, target, temp});
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
}

void TReplacingGroup::Commit() {
  // The earlier target of each file: a hard link to it beside it, "" for a target that
  // did not exist (putting it back is removing the new file), or none to be had.
  struct TRename {
    const TReady* File = nullptr;
    bool Existed = false;
    std::string Kept;
  };
  std::vector<TRename> renames;
  for (const TReady& file : Ready) {
    TRename r;
    r.File = &file;
    struct stat st {};
    r.Existed = ::lstat(file.Target.c_str(), &st) == 0;
    if (r.Existed)
      r.Kept = CreateBeside(file.Target, [&file](const std::string& name) {
        return ::link(file.Target.c_str(), name.c_str()) == 0;
      });
    renames.push_back(std::move(r));
  }
  // Those that cannot be put back last: the first of them is the last rename that can fail.
  std::stable_partition(renames.begin(), renames.end(),
                        [](const TRename& r) { return !r.Existed || !r.Kept.empty(); });
  auto dropKept = [&renames] {
    for (const TRename& r : renames)
      if (!r.Kept.empty()) ::unlink(r.Kept.c_str());
  };
  for (size_t i = 0; i < renames.size(); ++i) {
    const TReady& file = *renames[i].File;
    if (::rename(file.Temp.c_str(), file.Target.c_str()) == 0) continue;
    const int error = errno;
    std::string replaced;
    for (size_t k = i; k-- > 0;) {
      const TRename& done = renames[k];
      const bool back =
          done.Existed
              ? !done.Kept.empty() && ::rename(done.Kept.c_str(), done.File->Target.c_str()) == 0
              : ::unlink(done.File->Target.c_str()) == 0;
      if (!back) replaced += (replaced.empty() ? "" : ", ") + ("'" + done.File->Shown + "'");
    }
    dropKept();
    for (size_t k = i; k < renames.size(); ++k) ::unlink(renames[k].File->Temp.c_str());
    std::string message = std::strerror(error);
    if (!replaced.empty()) message += "; replaced already and not put back: " + replaced;
    const std::string shown = file.Shown;
    Ready.clear();
    throw TFileError(shown, message);
  }
  dropKept();
  Ready.clear();
}

void WriteFileReplacing(const std::string& path, const std::string& bytes) {
  TReplacingFile file(path);
  file.Write(bytes);
  file.Commit();
}

bool IsWriteProtected(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // The mode first: a process that may write anything still finds what the user set.
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0;
}

bool IsSameFile(const std::string& a, const std::string& b) {
  const std::string targetA = ResolveLinks(a), targetB = ResolveLinks(b);
  struct stat sa {};
  struct stat sb {};
  const bool hasA = ::stat(targetA.c_str(), &sa) == 0, hasB = ::stat(targetB.c_str(), &sb) == 0;
  if (hasA && hasB) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (hasA || hasB) return false;
  // Neither is there yet: the same name in the same folder.
  if (FileNameOf(targetA) != FileNameOf(targetB)) return false;
  struct stat fa {};
  struct stat fb {};
  return ::stat(FolderOf(targetA).c_str(), &fa) == 0 &&
         ::stat(FolderOf(targetB).c_str(), &fb) == 0 && fa.st_dev == fb.st_dev &&
         fa.st_ino == fb.st_ino;
}

std::string SameFileAs(const std::string& path, const std::vector<std::string>& files) {
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) return {};  // a new file is none of them
  for (const std::string& file : files) {
    struct stat st {};
    if (::stat(ParseScanName(file).File.c_str(), &st) == 0 && st.st_dev == target.st_dev &&
        st.st_ino == target.st_ino)
      return file;
  }
  return {};
}
