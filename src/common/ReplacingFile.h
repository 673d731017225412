// Writing a file so that a failure never leaves a half-written or truncated file under
// the final name: the bytes go to a temporary file beside it, which is flushed to the
// disk and then replaces the target in one rename, only once everything was written.
//
// The target: a symbolic link is followed, and the file it points to is replaced; an
// existing file keeps its permissions (and, where the process may set it, its owner);
// a target that exists but is not a regular file (a folder, a device, a FIFO) is
// refused, so that an export never replaces a device node by a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TReplacingFile {
 public:
  // Creates the temporary file beside the target; throws TFileError (naming `path`)
  // when it cannot.
  explicit TReplacingFile(const std::string& path);
  ~TReplacingFile();  // removes the temporary file unless committed
  TReplacingFile(const TReplacingFile&) = delete;
  TReplacingFile& operator=(const TReplacingFile&) = delete;

  // Throws TFileError when a write fails (disk full, ...).
  void Write(const char* data, size_t size);
  void Write(const std::string& bytes) { Write(bytes.data(), bytes.size()); }
  // At an offset of the temporary file, for a writer that fills in a header at the end
  // or rewrites what it wrote; the next Write still appends. Throws TFileError.
  void WriteAt(uint64_t offset, const char* data, size_t size);
  // Reads back what was written; fewer bytes only past the end. Throws TFileError.
  size_t ReadAt(uint64_t offset, char* data, size_t size);
  // Flushes and closes the temporary file and renames it to the target; throws
  // TFileError.
  void Commit();
  // Removes the temporary file now (as the destructor would); for a signal handler's
  // way out, see TempPath.
  void Discard();

  const std::string& TempPath() const { return Temp; }
  // The file that is replaced: the path, or the file a symbolic link points to.
  const std::string& TargetPath() const { return Target; }

 private:
  std::string Shown;   // the path as given, for messages
  std::string Target;  // where the rename goes
  std::string Temp;
  int Fd = -1;
  // Sequential writes: the end of what was written, and where the disk writing was last
  // started, so that most of the file is on its way to the disk before the commit.
  uint64_t Written = 0;
  uint64_t Flushed = 0;
};

// Replaces the file at path by bytes through a TReplacingFile.
void WriteFileReplacing(const std::string& path, const std::string& bytes);

// Checks, before long work, that a TReplacingFile for `path` can be made: the target,
// if it exists, is a regular file, and its folder exists and takes new files. Throws
// TFileError naming `path` and the reason.
void CheckReplaceable(const std::string& path);

// The first of `files` that is the very file at `path` (the same device and inode, links
// followed), or "" when none is: an export must never replace one of its own scans.
std::string SameFileAs(const std::string& path, const std::vector<std::string>& files);
