// Writing a file so that a failure never leaves a half-written or truncated file under
// the final name: the bytes go to a temporary file beside it, which replaces the target
// only once everything was written and closed.
#pragma once

#include <string>

class TReplacingFile {
 public:
  // Creates the temporary file beside `path`; throws TFileError when it cannot.
  explicit TReplacingFile(const std::string& path);
  ~TReplacingFile();  // removes the temporary file unless committed
  TReplacingFile(const TReplacingFile&) = delete;
  TReplacingFile& operator=(const TReplacingFile&) = delete;

  // Throws TFileError when a write fails (disk full, ...).
  void Write(const char* data, size_t size);
  void Write(const std::string& bytes) { Write(bytes.data(), bytes.size()); }
  // Closes the temporary file and renames it to the target; throws TFileError.
  void Commit();

  const std::string& TempPath() const { return Temp; }

 private:
  std::string Target;
  std::string Temp;
  int Fd = -1;
};

// Replaces the file at path by bytes through a TReplacingFile.
void WriteFileReplacing(const std::string& path, const std::string& bytes);
