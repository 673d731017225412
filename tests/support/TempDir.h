// A temporary folder for a test's fixture files; removed with everything in it.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return Dir; }
  // Full path of name inside the folder.
  std::string File(const std::string& name) const { return (Dir / name).string(); }
  // Writes bytes to name inside the folder and returns its full path.
  std::string Write(const std::string& name, const std::string& bytes) const;

 private:
  std::filesystem::path Dir;
};

// Reads a whole file as bytes ("" when it cannot be read).
std::string ReadFileBytes(const std::string& path);

// Paths in dir that a scan reader cannot read, each with what it is: a missing file, a
// folder, a character device (NUL on Windows), a FIFO without writer and (unless running
// as root, who reads whatever the mode says) a file without read permission; Windows has
// neither FIFOs nor permission bits that lock a file.
std::vector<std::pair<std::string, std::string>> UnreadablePaths(const TempDir& dir);
