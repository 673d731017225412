/*
 * Makes a uniquely named folder under the system's temporary directory, fills it with fixture
 * files and deletes it in the destructor, so paths inside it are valid only while the TempDir
 * lives.
 */
#include "support/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "trastelvinor-XXXXXX").string();
  // mkdtemp fills in the X's in place, so pattern holds the real name afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  Dir = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restores the owner's access to the folder itself, without which remove_all could not list it;
  // passing ec keeps filesystem errors from throwing out of the destructor.
  std::filesystem::permissions(Dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(Dir, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
  const std::string path = File(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Also catches a failed open, as the stream then stays failed.
  if (!out) throw std::runtime_error("cannot write fixture " + path);
  return path;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::pair<std::string, std::string>> UnreadablePaths(const TempDir& dir) {
  std::vector<std::pair<std::string, std::string>> paths = {
      {"missing file", dir.File("missing.txt")},
      {"directory", dir.Path().string()},
#ifdef _WIN32
      {"character device", "NUL"},
#else
      {"character device", "/dev/zero"},
#endif
  };
  const std::string fifo = dir.File("fifo");
  if (mkfifo(fifo.c_str(), 0600) == 0) paths.push_back({"FIFO without writer", fifo});
  if (geteuid() != 0) {
    const std::string locked = dir.Write("locked.txt", "1 2 3 4\n");
    // Locked only after writing; for the same reason a second call on one dir throws from Write.
    chmod(locked.c_str(), 0);
    paths.push_back({"unreadable file", locked});
  }
  return paths;
}
