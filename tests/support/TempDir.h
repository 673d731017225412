// A temporary folder for a test's fixture files; removed with everything in it.
#pragma once

#include <filesystem>
#include <string>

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
