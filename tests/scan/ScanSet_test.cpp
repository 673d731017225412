/*
 * Checks a scan set from loading to grids: LoadScanSet turns a list of names into scans, status
 * messages, a summary and tree items, and BuildScanGrids then prepares the scans that are searched
 * for partners of the reference points. Small text files in a temporary folder make the expected
 * counts and texts easy to work out by hand. Work on several threads is held against the same work
 * on one. Grids come after loading, and a cancelled build must leave the set without them.
 */
#include "scan/ScanSet.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/ReadError.h"
#include "grid/AngularGrid.h"
#include "grid/CorrespondenceSearch.h"
#include "lang/LanguagePack.h"
#include "run/ScanLoader.h"
#include "support/RecordingProgress.h"
#include "support/TempDir.h"

TEST(ScanSet, LoadsFilesInOrderAndKeepsTheNumberOfAMissingOne) {
  TempDir dir;
  // Of the first file's four lines two become points: "header" holds no numbers, and 0 0 5 lies on
  // the vertical through the station, where a point has no direction. Both count as not used.
  const std::vector<std::string> files = {
      dir.Write("first_scan_with_a_rather_long_name.txt", "1 2 3 7\n0 0 5 1\nheader\n4 5 6 8\n"),
      dir.File("missing.txt"), dir.Write("third.txt", "1,5 2 3 4\n")};
  TRecordingProgress status;
  TLanguagePack lang;
  // The comma is the decimal sign, so 1,5 in the third file reads as 1.5; true asks for the
  // intensity as a fourth column.
  const auto setLoaded = LoadScanSet(files, TLoadOptions{',', true, 1, {}}, lang, &status);
  TScanSet& set = *setLoaded;
  ASSERT_EQ(set.Count(), 3u);
  EXPECT_EQ(set.Scans[0]->FileName, "first_scan_with_a_rather_");
  EXPECT_EQ(set.Scans[0]->PointCount(), 2);
  EXPECT_EQ(set.Scans[0]->NotUsed, 2);
  EXPECT_FALSE(set.Scans[1]->Exists);
  EXPECT_EQ(set.Scans[2]->PointCount(), 1);
  EXPECT_EQ(set.Scans[2]->Points[0].X, 1.5L);
  // Messages count files from 1 and pass over the missing one without renumbering, so 1 is
  // followed by 3.
  EXPECT_EQ(status.History(),
            (std::vector<std::string>{"Loading file no. 1 : first_scan_with_a_rather_",
                                      "Loading file no. 3 : third.txt", "Load complete."}));

  EXPECT_EQ(set.Summary(lang), (std::vector<std::string>{
                                   "Loaded Files:", "   count : 3", "", "first_scan_with_a_rather_",
                                   "   point count     : 2", "   not used points : 2",
                                   "missing.txt", "    .. not exists .. ", "third.txt",
                                   "   point count     : 1", "   not used points : 0"}));

  // Four items a scan in one flat list: the scan at 4 * n, then its file, point count and unused
  // lines. Items 4 to 7 thus belong to the missing file, shown as scan 1 because the tree counts
  // from 0, unlike the messages.
  const std::vector<TTreeItem> tree = set.TreeItems(lang);
  ASSERT_EQ(tree.size(), 12u);
  EXPECT_EQ(tree[4].Text, "Scan : 1");
  EXPECT_EQ(tree[5].Text, "File : missing.txt");
  EXPECT_EQ(tree[6].Text, "Point Count : 0");
  EXPECT_EQ(tree[7].Text, "Not Used Lines : 0");
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(tree[4 * n].Level, 0);
    EXPECT_EQ(tree[4 * n].Image, 0);
    for (int child = 1; child <= 3; ++child) {
      EXPECT_EQ(tree[4 * n + child].Level, 1);
      EXPECT_EQ(tree[4 * n + child].Image, child);
    }
  }
}

TEST(ScanSet, FolderGivenAsAFileDoesNotExist) {
  TempDir dir;
  const std::vector<std::string> files = {dir.Path().string()};
  TLanguagePack lang;
  const auto setLoaded = LoadScanSet(files, TLoadOptions{}, lang, nullptr);
  TScanSet& set = *setLoaded;
  EXPECT_FALSE(set.Scans[0]->Exists);
  EXPECT_EQ(set.Scans[0]->PointCount(), 0);
  BuildScanGrids(set, 2);  // a set of one scan builds no grid and does not fail
  EXPECT_EQ(set.Grid(0), nullptr);
}

// The loading of both front ends: a FILE#K that names no scan of FILE gives one scan with
// its reason (how scans are numbered, how many FILE holds); the scans named load.
TEST(ScanSet, AScanNumberThatNamesNoScanIsAReadErrorSayingWhatTheFileHolds) {
  TempDir dir;
  const std::string header = "0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n";
  // The first scan holds 1 point and the second 2, so the point counts below tell which of them
  // was loaded.
  const std::string two = dir.Write(
      "two.ptx", "1\n1\n" + header + "10 0 1 0.5\n2\n1\n" + header + "1 0 0 1\n2 0 0 1\n");
  TLanguagePack lang;
  // The last name carries no number and brings in both scans, so four names give five entries: two
  // failures, scan 2, then scans 1 and 2.
  const auto loaded =
      LoadScanSet({two + "#0", two + "#3", two + "#2", two}, TLoadOptions{}, lang, nullptr);
  const TScanSet& set = *loaded;
  ASSERT_EQ(set.Count(), 5u);
  EXPECT_EQ(set.ReadErrors[0],
            "'" + two + "#0': no such scan (scans are numbered from 1; '" + two + "' has 2 scans)");
  EXPECT_EQ(set.ReadErrors[1], "'" + two + "#3': no such scan ('" + two + "' holds 2 scans)");
  // A bad number is not a missing file: the scan exists but is empty, and the text in ReadErrors
  // marks the failure.
  EXPECT_TRUE(set.Scans[0]->Exists);
  EXPECT_EQ(set.Scans[0]->PointCount(), 0);
  EXPECT_EQ(set.ReadErrors[2], "");
  EXPECT_EQ(set.Scans[2]->PointCount(), 2);
  EXPECT_EQ(set.Sources()[2], two + "#2");
  EXPECT_EQ(set.Scans[3]->PointCount(), 1);
  EXPECT_EQ(set.Scans[4]->PointCount(), 2);
  // CheckScanName throws for -1 but lets 3 pass although the file holds two scans, so passing it
  // does not promise that the scan is there.
  EXPECT_THROW(CheckScanName(two + "#-1", TLoadOptions{}), TReadError);
  EXPECT_NO_THROW(CheckScanName(two + "#3", TLoadOptions{}));  // found by the loading
}

TEST(ScanSet, ParallelLoadGivesTheSameSetStatusAndSummary) {
  TempDir dir;
  // The first file is large enough to be cut into ranges for several threads.
  std::string large = "X Y Z I\n";
  // Every y ends in .25 and is never zero, so no data line is lost for lying on the vertical. Line
  // ends are mixed: LF and an empty line when i is a multiple of 50, CR LF otherwise, and joining
  // the ranges must neither lose nor double a line.
  for (int i = 0; i < 90000; ++i)
    large += std::to_string(i % 97) + "." + std::to_string(i % 1013) + " " +
             std::to_string(i % 89) + ".25 -" + std::to_string(i % 7) + ".5 " +
             std::to_string(i % 4096) + (i % 50 == 0 ? "\n\n" : "\r\n");
  const std::vector<std::string> files = {dir.Write("large.txt", large), dir.File("missing.txt"),
                                          dir.Write("small.txt", "0 0 1 1\n1,5 2 3 4"),
                                          dir.Path().string()};
  TLanguagePack lang;
  for (const bool xyzi : {false, true}) {
    TRecordingProgress wantStatus;
    const auto wantLoaded = LoadScanSet(files, TLoadOptions{',', xyzi, 1, {}}, lang, &wantStatus);
    TScanSet& want = *wantLoaded;
    // Guards the comparison below: two loads that both came out empty would be equal too.
    ASSERT_GT(want.Scans[0]->PointCount(), 80000);
    for (const int threads : {2, 7}) {
      SCOPED_TRACE(testing::Message() << threads << " threads" << (xyzi ? " XYZI" : " XYZ"));
      TRecordingProgress status;
      const auto setLoaded =
          LoadScanSet(files, TLoadOptions{',', xyzi, threads, {}}, lang, &status);
      TScanSet& set = *setLoaded;
      EXPECT_EQ(status.History(), wantStatus.History());
      EXPECT_EQ(set.Summary(lang), want.Summary(lang));
      ASSERT_EQ(set.Count(), want.Count());
      for (size_t s = 0; s < files.size(); ++s) {
        const TScan& a = *set.Scans[s];
        const TScan& b = *want.Scans[s];
        EXPECT_EQ(a.Exists, b.Exists);
        EXPECT_EQ(a.NotUsed, b.NotUsed);
        ASSERT_EQ(a.PointCount(), b.PointCount());
        for (size_t i = 0; i < a.Points.size(); ++i) {
          const TScanPoint &p = a.Points[i], &q = b.Points[i];
          const Extended pf[] = {p.X, p.Y, p.Z, p.D(), p.W, p.Ze};
          const Extended qf[] = {q.X, q.Y, q.Z, q.D(), q.W, q.Ze};
          for (int f = 0; f < 6; ++f)  // the 10 bytes of each value, not the padding
            ASSERT_EQ(std::memcmp(&pf[f], &qf[f], 10), 0) << "scan " << s << " point " << i;
          ASSERT_EQ(p.I, q.I) << "scan " << s << " point " << i;
        }
      }
    }
  }
}

TEST(ScanSet, GridsBuiltOnSeveralThreadsFindTheSamePoints) {
  TempDir dir;
  std::string a, b;
  for (int i = 0; i < 400; ++i) {
    a += std::to_string(10 + i % 20) + " " + std::to_string(i / 20) + " " + std::to_string(i % 7) +
         "\n";
    // Moves each point by 0.001 in x. At 10 or more from the station this turns it by at most
    // about 0.001 / 10 rad, or 0.0064 gon, well inside the 0.05 given to the search.
    b += std::to_string(10.001 + i % 20) + " " + std::to_string(i / 20) + " " +
         std::to_string(i % 7) + "\n";
  }
  const std::vector<std::string> files = {dir.Write("a.txt", a), dir.Write("b.txt", b),
                                          dir.Write("c.txt", a), dir.Write("d.txt", b)};
  TLanguagePack lang;
  const auto oneLoaded = LoadScanSet(files, TLoadOptions{}, lang, nullptr);
  const auto manyLoaded = LoadScanSet(files, TLoadOptions{}, lang, nullptr);
  TScanSet& one = *oneLoaded;
  TScanSet& many = *manyLoaded;
  BuildScanGrids(one, 1);
  BuildScanGrids(many, 3);
  int found = 0;
  for (const TScanPoint& p : one.Reference().Points)
    for (int s = 1; s < 4; ++s) {
      const int32_t k = FindCorresponding(*one.Grid(s), p, 1, 0.05L, 0.05L);
      EXPECT_EQ(FindCorresponding(*many.Grid(s), p, 1, 0.05L, 0.05L), k);
      found += k >= 0;
    }
  // 400 reference points against 3 scans make 1200 searches; the bound keeps the test from passing
  // when both sets agree in finding nothing.
  EXPECT_GT(found, 1000);
}

// A cancelled load's grids are not built to the end: the set keeps none of them.
TEST(ScanSet, CancelledGridBuildingStopsAndThrows) {
  TempDir dir;
  std::string a;
  for (int i = 0; i < 400; ++i)
    a += std::to_string(10 + i % 20) + " " + std::to_string(i / 20) + " 1\n";
  TLanguagePack lang;
  TProgress progress;
  const auto loaded =
      LoadScanSet({dir.Write("a.txt", a), dir.Write("b.txt", a), dir.Write("c.txt", a)},
                  TLoadOptions{}, lang, &progress);
  TScanSet& set = *loaded;
  // Requested before the build starts, so the outcome does not depend on how fast the threads are.
  progress.RequestCancel();
  EXPECT_THROW(BuildScanGrids(set, 2, &progress), TCancelled);
  EXPECT_EQ(set.Grid(1), nullptr);
  EXPECT_EQ(set.Grid(2), nullptr);
  // Once the request is cleared the same set builds its grids, which shows that the cancelled
  // attempt left its points usable.
  progress.Reset();
  BuildScanGrids(set, 2, &progress);
  EXPECT_NE(set.Grid(2), nullptr);
}
