#include "common/InputFile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/TempDir.h"

// "FILE#K" picks scan K of FILE only when the name is no file itself and FILE is one; a
// number that names no scan still picks, so that the loading can say how scans are
// numbered.
TEST(ScanName, PicksAScanOnlyOfAFileThatExists) {
  TempDir dir;
  const std::string a = dir.Write("a.txt", "1 2 3\n");
  const std::string literal = dir.Write("b.txt#2", "1 2 3\n");
  dir.Write("b.txt", "1 2 3\n");
  std::filesystem::create_directory(dir.File("folder"));
  struct Case {
    std::string Name;
    std::string File;
    bool Picks;
    size_t Number;
  };
  const Case cases[] = {
      {a, a, false, 0},
      {a + "#2", a, true, 2},
      {a + "#007", a, true, 7},
      {a + "#0", a, true, 0},
      {a + "#-1", a, true, 0},
      {a + "#", a, true, 0},
      {a + "#99999999999999999999999", a, true, 1000000000},
      {a + "#x", a + "#x", false, 0},
      {a + "#2x", a + "#2x", false, 0},
      {a + "#-", a + "#-", false, 0},
      {a + "#+1", a + "#+1", false, 0},
      {literal, literal, false, 0},  // a file of that very name is that file
      {dir.File("missing.txt#1"), dir.File("missing.txt#1"), false, 0},
      {dir.File("folder#1"), dir.File("folder#1"), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TScanName name = ParseScanName(c.Name);
    EXPECT_EQ(name.File, c.File);
    EXPECT_EQ(name.Picks, c.Picks);
    EXPECT_EQ(name.Number, c.Number);
  }
}
