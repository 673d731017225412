#include "common/ReplacingFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "common/FileError.h"

TReplacingFile::TReplacingFile(const std::string& path) : Target(path) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp%08x", static_cast<unsigned>(random()));
    Temp = path + suffix;
    Fd = ::open(Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (Fd >= 0) return;
    if (errno != EEXIST) break;
  }
  throw TFileError::FromErrno(path);
}

TReplacingFile::~TReplacingFile() {
  if (Fd >= 0) ::close(Fd);
  if (!Temp.empty()) ::unlink(Temp.c_str());
}

void TReplacingFile::Write(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t done = ::write(Fd, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      throw TFileError::FromErrno(Target);
    }
    data += done;
    size -= static_cast<size_t>(done);
  }
}

void TReplacingFile::Commit() {
  const int fd = Fd;
  Fd = -1;
  if (::close(fd) != 0) throw TFileError::FromErrno(Target);
  if (::rename(Temp.c_str(), Target.c_str()) != 0) throw TFileError::FromErrno(Target);
  Temp.clear();
}

void WriteFileReplacing(const std::string& path, const std::string& bytes) {
  TReplacingFile file(path);
  file.Write(bytes);
  file.Commit();
}
