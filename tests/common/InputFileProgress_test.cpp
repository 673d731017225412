#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/InputFile.h"
#include "lang/LanguagePack.h"
#include "run/ScanLoader.h"
#include "scan/ScanSet.h"
#include "support/TempDir.h"

namespace {

// A progress object that keeps every per cent it is told.
class PercentLog : public TProgress {
 public:
  mutable std::vector<int> Percents;

 protected:
  void PercentChanged(int percent) const override { Percents.push_back(percent); }
};

TEST(InputFileProgress, ReadsTellThePerCentOfTheFileRead) {
  TempDir dir;
  const std::string path = dir.Write("bytes.bin", std::string(1000, 'x'));
  PercentLog progress;
  const TInputFile file(path, &progress);
  char buffer[400];
  file.ReadAt(buffer, 250, 0);
  EXPECT_EQ(progress.Percent(), 25);
  file.ReadAt(buffer, 400, 250);
  EXPECT_EQ(progress.Percent(), 65);
  EXPECT_EQ(file.ReadAt(buffer, 400, 650), 350u);
  EXPECT_EQ(progress.Percent(), 100);
  EXPECT_EQ(progress.Percents, (std::vector<int>{25, 65, 100}));
}

// Loading a scan tells the per cent of its file's bytes, from near 0 up to 100, after the
// file's status text.
TEST(InputFileProgress, LoadingAScanTellsThePerCentOfItsBytes) {
  TempDir dir;
  std::string lines;
  for (int i = 0; i < 20000; ++i) lines += std::to_string(10 + i % 97) + " 2.5 " + "3.25\n";
  const std::string path = dir.Write("scan.txt", lines);
  PercentLog progress;
  TLanguagePack lang;
  TLoadOptions options;
  options.Threads = 1;
  const auto set = LoadScanSet({path}, options, lang, &progress);
  ASSERT_EQ(set->Reference().PointCount(), 20000);
  ASSERT_FALSE(progress.Percents.empty());
  EXPECT_EQ(progress.Percents.back(), 100);
  for (const int p : progress.Percents) {
    EXPECT_GE(p, 0);
    EXPECT_LE(p, 100);
  }
}

}  // namespace
