// The parts of a path as the system reads them: on POSIX a folder ends at '/'; on Windows
// at '/' or '\', and a drive's "C:" ends one too ("C:scan.txt" is scan.txt in drive C's
// current folder).
#pragma once

#include <string>
#include <string_view>

// Where the path's last part (the file's name) begins: 0 when it has no folder part.
inline size_t FileNameStart(std::string_view path) {
#ifdef _WIN32
  const size_t separator = path.find_last_of("/\\:");
#else
  const size_t separator = path.find_last_of('/');
#endif
  return separator == std::string_view::npos ? 0 : separator + 1;
}

// The file's name: the path without its folder part.
inline std::string FileNameOf(std::string_view path) {
  return std::string(path.substr(FileNameStart(path)));
}

// The folder the path's last part lies in: "." for a bare name, the root for a file in it
// ("/", and on Windows "C:\" or "\"; "C:" for a name in a drive's current folder).
inline std::string FolderOf(std::string_view path) {
  const size_t start = FileNameStart(path);
  if (start == 0) return ".";
  size_t end = start - 1;  // the separator
#ifdef _WIN32
  if (path[end] == ':') return std::string(path.substr(0, start));
  // Runs of separators end the folder part at their first.
  while (end > 0 && (path[end - 1] == '/' || path[end - 1] == '\\')) --end;
  if (end == 0 || (end == 2 && path[1] == ':')) return std::string(path.substr(0, end + 1));
#else
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return "/";
#endif
  return std::string(path.substr(0, end));
}
