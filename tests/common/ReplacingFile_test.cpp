#include "common/ReplacingFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/FileError.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Every name in the folder, sorted: what a user would see after the work.
std::vector<std::string> Names(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.Path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Writes bytes to path through a TReplacingFile of the group and hands it to the group.
void WriteInto(TReplacingGroup& group, const std::string& path, const std::string& bytes) {
  TReplacingFile file(path, &group);
  file.Write(bytes);
  file.Commit();
}

}  // namespace

TEST(ReplacingGroup, ReplacesEveryFileOnlyAtItsCommit) {
  TempDir dir;
  const std::string a = dir.Write("a.txt", "old a"), b = dir.File("b.png");
  {
    TReplacingGroup group;
    WriteInto(group, a, "new a");
    WriteInto(group, b, "new b");
    EXPECT_EQ(group.Size(), 2u);
    // Complete on the disk under their temporary names, the targets untouched.
    EXPECT_EQ(ReadFileBytes(a), "old a");
    EXPECT_FALSE(fs::exists(b));
    EXPECT_EQ(Names(dir).size(), 3u);
    group.Commit();
    EXPECT_EQ(group.Size(), 0u);
  }
  EXPECT_EQ(ReadFileBytes(a), "new a");
  EXPECT_EQ(ReadFileBytes(b), "new b");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"a.txt", "b.png"}));
}

TEST(ReplacingGroup, AGroupNotCommittedChangesNothing) {
  TempDir dir;
  const std::string a = dir.Write("a.txt", "old a"), b = dir.File("b.png");
  {
    TReplacingGroup group;
    WriteInto(group, a, "new a");
    TReplacingFile unfinished(b, &group);  // a write that failed: never handed over
    unfinished.Write("half");
  }
  EXPECT_EQ(ReadFileBytes(a), "old a");
  EXPECT_EQ(Names(dir), std::vector<std::string>{"a.txt"});
}

TEST(ReplacingGroup, RefusesOneTargetTwiceThroughALink) {
  for (const bool hard : {false, true}) {
#ifdef _WIN32
    if (!hard) continue;  // symbolic links need a privilege there
#endif
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    TempDir dir;
    const std::string a = dir.Write("a.txt", "old a"), link = dir.File("link.txt");
    if (hard)
      fs::create_hard_link(a, link);
    else
      fs::create_symlink(a, link);
    TReplacingGroup group;
    WriteInto(group, a, "first");
    TReplacingFile second(link, &group);
    second.Write("second");
    try {
      second.Commit();
      ADD_FAILURE() << "no error";
    } catch (const TFileError& e) {
      EXPECT_EQ(e.Path, link);
      EXPECT_NE(e.SystemMessage.find("written twice"), std::string::npos) << e.SystemMessage;
    }
    group.Discard();
    EXPECT_EQ(ReadFileBytes(a), "old a");
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"a.txt", "link.txt"}));
  }
}

// A rename that fails after others (here the last target became a folder meanwhile) puts
// the files renamed before it back: an earlier file as it was, a new one removed.
TEST(ReplacingGroup, ARenameThatFailsPutsTheEarlierOnesBack) {
  TempDir dir;
  const std::string a = dir.Write("a.txt", "old a"), fresh = dir.File("fresh.txt");
  const std::string last = dir.Write("last.txt", "old last");
  TReplacingGroup group;
  WriteInto(group, a, "new a");
  WriteInto(group, last, "new last");
  WriteInto(group, fresh, "new fresh");
  fs::remove(last);
  fs::create_directory(last);
  dir.Write("last.txt/inside", "kept");
  try {
    group.Commit();
    ADD_FAILURE() << "no error";
  } catch (const TFileError& e) {
    EXPECT_EQ(e.Path, last);
    EXPECT_EQ(e.SystemMessage, std::strerror(EISDIR));
  }
  EXPECT_EQ(ReadFileBytes(a), "old a");
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(ReadFileBytes(dir.File("last.txt/inside")), "kept");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"a.txt", "last.txt"}));
}

// Two outputs are one file by a link, a hard link or the same name in the same folder,
// whether they exist yet or not.
TEST(ReplacingFile, TellsTwoNamesOfOneFile) {
  TempDir dir;
  const std::string a = dir.Write("a.txt", "a"), b = dir.Write("b.txt", "b");
  fs::create_hard_link(a, dir.File("hard.txt"));
  fs::create_directory(dir.File("sub"));
  struct Case {
    std::string First, Second;
    bool Same;
  };
  std::vector<Case> cases = {
      {a, a, true},
      {a, dir.File("hard.txt"), true},
      {a, dir.File("sub/../a.txt"), true},
      {dir.File("new.txt"), dir.File("./new.txt"), true},
      {dir.File("new.txt"), dir.File("sub/../new.txt"), true},
      {a, b, false},
      {dir.File("new.txt"), dir.File("sub/new.txt"), false},
      {dir.File("new.txt"), a, false},
  };
#ifndef _WIN32  // symbolic links need a privilege on Windows
  fs::create_symlink(a, dir.File("link.txt"));
  fs::create_symlink(dir.File("new.txt"), dir.File("dangling.txt"));
  cases.push_back({a, dir.File("link.txt"), true});
  cases.push_back({dir.File("new.txt"), dir.File("dangling.txt"), true});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.First + " " + c.Second);
    EXPECT_EQ(IsSameFile(c.First, c.Second), c.Same);
    EXPECT_EQ(IsSameFile(c.Second, c.First), c.Same);
  }
}

// A scan given as "FILE#K" is FILE, as the loading reads it.
TEST(ReplacingFile, FindsAScanGivenByItsNumberAmongTheInputs) {
  TempDir dir;
  const std::string a = dir.Write("a.txt", "1 2 3\n"), b = dir.Write("b.txt", "1 2 3\n");
  fs::create_hard_link(a, dir.File("hard.txt"));
  EXPECT_EQ(SameFileAs(a, {b, a + "#1"}), a + "#1");
  EXPECT_EQ(SameFileAs(dir.File("hard.txt"), {b + "#1", a + "#2"}), a + "#2");
  EXPECT_EQ(SameFileAs(a, {b, b + "#1", a + "#x"}), "");
  EXPECT_EQ(SameFileAs(dir.File("new.txt"), {a, b}), "");
}

TEST(ReplacingFile, TellsAWriteProtectedFile) {
  TempDir dir;
  const std::string locked = dir.Write("locked.txt", "x"), open = dir.Write("open.txt", "x");
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  EXPECT_TRUE(IsWriteProtected(locked));
#ifndef _WIN32  // symbolic links need a privilege on Windows
  fs::create_symlink(locked, dir.File("link.txt"));
  EXPECT_TRUE(IsWriteProtected(dir.File("link.txt")));
#endif
  EXPECT_FALSE(IsWriteProtected(open));
  EXPECT_FALSE(IsWriteProtected(dir.File("new.txt")));
}
