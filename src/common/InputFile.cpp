#include "common/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// A missing path and a folder both count as no file.
bool IsExistingFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

TScanName ParseScanName(const std::string& name) {
  TScanName parsed;
  parsed.File = name;
  if (IsExistingFile(name)) return parsed;
  const size_t hash = name.find_last_of('#');
  if (hash == std::string::npos) return parsed;
  // Digits, or a minus and digits; a number past any file's scans stays too large.
  size_t i = hash + 1;
  const bool negative = i < name.size() && name[i] == '-';
  if (negative) ++i;
  if (negative && i == name.size()) return parsed;
  size_t number = 0;
  for (; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return parsed;
    number = std::min<size_t>(number * 10 + static_cast<size_t>(name[i] - '0'), 1000000000);
  }
  const std::string file = name.substr(0, hash);
  if (!IsExistingFile(file)) return parsed;
  parsed.File = file;
  parsed.Picks = true;
  parsed.Number = negative ? 0 : number;
  return parsed;
}

TReadError TInputFile::ErrorOf(const std::string& path, int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return TReadError(path, TReadFailure::Missing);
    case ENOMEM:
      return TReadError(path, TReadFailure::OutOfMemory);
    case EISDIR:
    case ENXIO:
      return TReadError(path, TReadFailure::NotRegularFile);
    default:
      return TReadError(path, TReadFailure::Unreadable, std::strerror(error));
  }
}

TInputFile::TInputFile(const std::string& path, const TProgress* progress)
    : FilePath(path), Progress(progress) {
  // O_NONBLOCK keeps opening a FIFO from waiting for a writer; it is refused below, and
  // reads of a regular file never block anyway.
  Descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (Descriptor < 0) {
    const int error = errno;
    // Windows refuses to open a folder (access denied) where POSIX opens it and finds no
    // regular file: told as what it is either way.
    struct stat st {};
    if (error == EACCES && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      throw TReadError(path, TReadFailure::NotRegularFile);
    throw ErrorOf(path, error);
  }
  struct stat st {};
  if (::fstat(Descriptor, &st) != 0) {
    const int error = errno;
    ::close(Descriptor);
    throw ErrorOf(path, error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(Descriptor);
    throw TReadError(path, TReadFailure::NotRegularFile);
  }
  Bytes = static_cast<uint64_t>(st.st_size);
}

TInputFile::~TInputFile() {
  if (Descriptor >= 0) ::close(Descriptor);
}

size_t TInputFile::ReadAt(void* buffer, size_t n, uint64_t offset) const {
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(Descriptor, out + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      throw ErrorOf(FilePath, errno);
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  if (Progress && Bytes > 0) {
    const uint64_t read = BytesRead.fetch_add(done, std::memory_order_relaxed) + done;
    const uint64_t all = Bytes * static_cast<uint64_t>(Passes.load(std::memory_order_relaxed));
    Progress->SetPercent(static_cast<int>(std::min(read, all) * 100 / all));
  }
  return done;
}

void TInputFile::ReadExactly(void* buffer, size_t n, uint64_t offset, const char* what) const {
  if (ReadAt(buffer, n, offset) != n)
    throw TReadError(FilePath, TReadFailure::Corrupt, std::string("the file ends inside ") + what);
}

bool TInputFile::SizeChanged() const {
  struct stat st {};
  return ::fstat(Descriptor, &st) != 0 || static_cast<uint64_t>(st.st_size) != Bytes;
}

TReadError TInputFile::Changed() const {
  return TReadError(FilePath, TReadFailure::Corrupt, "the file changed while it was read");
}

void TInputFile::ThrowIfSizeChanged() const {
  if (SizeChanged()) throw Changed();
}
