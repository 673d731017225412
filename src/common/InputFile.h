// A file opened for reading by a reader of outside bytes: only a regular file is
// accepted (a FIFO is not waited for, a folder or device refused), and every failure
// is a TReadError naming the path and the reason.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/Progress.h"
#include "common/ReadError.h"

// A scan's name as a user gives it: a file, or "FILE#K" for scan K (from 1) of a file
// holding several, when the name is no file itself but FILE is one. A number that names
// no scan ("FILE#0", "FILE#-1", "FILE#") still picks from FILE, so that the message can
// say how the scans are numbered; any other name is a file name.
struct TScanName {
  std::string File;    // the file to read
  bool Picks = false;  // the name picks one scan of File
  size_t Number = 0;   // the scan picked, from 1; 0 when the number names no scan
};
TScanName ParseScanName(const std::string& name);

class TInputFile {
 public:
  // With a progress object, every read tells it the per cent of the file's bytes read so
  // far, out of the passes over the file its reader makes.
  explicit TInputFile(const std::string& path, const TProgress* progress = nullptr);
  ~TInputFile();
  TInputFile(const TInputFile&) = delete;
  TInputFile& operator=(const TInputFile&) = delete;

  const std::string& Path() const { return FilePath; }
  int Fd() const { return Descriptor; }
  uint64_t Size() const { return Bytes; }

  // Up to n bytes at offset, retrying short reads; fewer only at the end of the file.
  size_t ReadAt(void* buffer, size_t n, uint64_t offset) const;
  // Exactly n bytes at offset; a file that ends before is Corrupt with `what` as detail.
  void ReadExactly(void* buffer, size_t n, uint64_t offset, const char* what) const;

  // The passes over the whole file the reader makes (1 unless told): the per cent counts
  // every byte of each.
  void SetPasses(int passes) const { Passes.store(passes < 1 ? 1 : passes); }

  // True when the file's size is no longer the one it had when it was opened (it grew
  // or shrank since), or when it cannot be told.
  bool SizeChanged() const;
  // The error of a file that changed while it was read (Corrupt).
  TReadError Changed() const;
  // Throws Changed() when SizeChanged().
  void ThrowIfSizeChanged() const;

  // The failure of an open() or read() with this errno, as a reader reports it.
  static TReadError ErrorOf(const std::string& path, int error);

 private:
  std::string FilePath;
  int Descriptor = -1;
  uint64_t Bytes = 0;
  const TProgress* Progress = nullptr;
  mutable std::atomic<uint64_t> BytesRead{0};
  mutable std::atomic<int> Passes{1};
};
