/*
 * Takes TBalda through its order of use: made from a list of names, a status line and a language
 * pack, filled by LoadAll, then asked for its protocol, tree and grids. In-memory versions of the
 * status line, text and tree keep what it writes, so the output is compared as plain data. A set
 * that was not loaded is covered too.
 */
#include "scan/bigbalik.h"

#include <gtest/gtest.h>

#include "lang/Lang.h"
#include "platform/MemoryPlatform.h"
#include "support/TempDir.h"

TEST(ScanSet, LoadsFilesInOrderAndKeepsTheNumberOfAMissingOne) {
  TempDir dir;
  const std::vector<std::string> files = {
      dir.Write("first_scan_with_a_rather_long_name.txt", "1 2 3 7\n0 0 5 1\nheader\n4 5 6 8\n"),
      dir.File("missing.txt"), dir.Write("third.txt", "1,5 2 3 4\n")};
  MemoryStatusLine status;
  TLangPack lang;
  TBalda set(files, status, lang);
  EXPECT_EQ(set.Count, 0);
  set.LoadAll(',', true);
  ASSERT_EQ(set.Count, 3);
  EXPECT_EQ(set.Scans[0]->FileName, "first_scan_with_a_rather_");
  EXPECT_EQ(set.Scans[0]->Count, 2);
  EXPECT_EQ(set.Scans[0]->NotUsed, 2);
  EXPECT_FALSE(set.Scans[1]->Exists);
  EXPECT_EQ(set.Scans[2]->Count, 1);
  EXPECT_EQ(set.Scans[2]->Points[0].X, 1.5L);
  // Messages count from 0 here, and the missing second file gets none, so 0 is followed by 2.
  EXPECT_EQ(status.History,
            (std::vector<std::string>{"Loading file no. 0 : first_scan_with_a_rather_",
                                      "Loading file no. 2 : third.txt", "Load complete."}));
  EXPECT_EQ(status.MessagePumps, 3);

  MemoryTextLines memo;
  // WriteProtocol replaces what the target held, so this line must be gone afterwards.
  memo.Add("earlier line");
  set.WriteProtocol(memo);
  EXPECT_EQ(memo.Items, (std::vector<std::string>{
                            "Loaded Files:", "   count : 3", "", "first_scan_with_a_rather_",
                            "   point count     : 2", "   not used points : 2", "missing.txt",
                            "    .. not exists .. ", "third.txt", "   point count     : 1",
                            "   not used points : 0"}));

  MemoryTree tree;
  set.FillTree(tree);
  ASSERT_EQ(tree.Nodes.size(), 12u);
  EXPECT_EQ(tree.Nodes[4].Text, "Scan : 1");
  EXPECT_EQ(tree.Nodes[5].Text, "File : missing.txt");
  EXPECT_EQ(tree.Nodes[6].Text, "Point Count : 0");
  EXPECT_EQ(tree.Nodes[7].Text, "Not Used Lines : 0");
  // Each scan adds four nodes: its own at 4 * n with no parent (-1), then three children that
  // refer back to it.
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(tree.Nodes[4 * n].Parent, -1);
    for (int child = 1; child <= 3; ++child) {
      EXPECT_EQ(tree.Nodes[4 * n + child].Parent, 4 * n);
      EXPECT_EQ(tree.Nodes[4 * n + child].Image, child);
    }
  }
}

TEST(ScanSet, TreeOfAnUnloadedSetIsLeftAlone) {
  const std::vector<std::string> files = {"a.txt"};
  MemoryStatusLine status;
  TLangPack lang;
  TBalda set(files, status, lang);
  MemoryTree tree;
  tree.AddTop("kept", 0);
  // Before LoadAll there are no scans to show, and nodes already in the tree must survive the
  // call.
  set.FillTree(tree);
  ASSERT_EQ(tree.Nodes.size(), 1u);
  EXPECT_EQ(tree.Nodes[0].Text, "kept");
}

TEST(ScanSet, FolderGivenAsAFileDoesNotExist) {
  TempDir dir;
  const std::vector<std::string> files = {dir.Path().string()};
  MemoryStatusLine status;
  TLangPack lang;
  TBalda set(files, status, lang);
  set.LoadAll('.', false);
  EXPECT_FALSE(set.Scans[0]->Exists);
  EXPECT_EQ(set.Scans[0]->PointCount(), 0);
  set.BuildGrids();  // a set of one scan builds no grid and does not fail
}
