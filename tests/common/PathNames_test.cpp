/*
 * Runs one table of paths through FileNameOf and FolderOf, with some rows picked at compile time
 * for Windows or other systems.
 */
#include "common/PathNames.h"

#include <gtest/gtest.h>

TEST(PathNames, FileNameAndFolderAsTheSystemReadsThem) {
  struct Case {
    const char* path;
    // Empty when the path ends in a separator.
    const char* name;
    // "." when nothing precedes the name; doubled separators before the name go, but a root keeps
    // one: "//scan.txt" gives "/".
    const char* folder;
  };
  const Case cases[] = {
      {"scan.txt", "scan.txt", "."},
      {"scans/a.b/scan", "scan", "scans/a.b"},
      {"/scan.txt", "scan.txt", "/"},
      {"//scan.txt", "scan.txt", "/"},
      {"scans//scan.txt", "scan.txt", "scans"},
      {"scans/", "", "scans"},
#ifdef _WIN32
      {"C:\\scans\\scan.txt", "scan.txt", "C:\\scans"},
      {"C:\\scan.txt", "scan.txt", "C:\\"},
      {"C:/scans\\x/scan.txt", "scan.txt", "C:/scans\\x"},
      {"C:scan.txt", "scan.txt", "C:"},
      {"\\scan.txt", "scan.txt", "\\"},
      {"\\\\server\\share\\scan.txt", "scan.txt", "\\\\server\\share"},
#else
      // A backslash and a colon are characters of a name here.
      {"C:\\scans\\scan.txt", "C:\\scans\\scan.txt", "."},
      {"dir/C:scan.txt", "C:scan.txt", "dir"},
#endif
  };
  for (const Case& c : cases) {
    // A failed EXPECT prints the path and lets the remaining rows run.
    EXPECT_EQ(FileNameOf(c.path), c.name) << c.path;
    EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
  }
}
