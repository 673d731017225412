/*
 * Checks the run summary from the records put in to the text lines that come out. The helpers
 * build records that differ only in pnum, feed them to a summary made for a given number of scans,
 * and cut the accuracy block off the printed lines. The tests then look at the counts alone, the
 * count lines with their percentages, and finally the complete text.
 */
#include "statistics/RunSummary.h"

#include <gtest/gtest.h>

#include <limits>

#include "lang/LanguagePack.h"

namespace {

TAveragedPoint WithPnum(int32_t pnum) {
  TAveragedPoint r;
  r.pnum = pnum;
  return r;
}

TRunSummary SummaryOf(const std::vector<int32_t>& pnums, int32_t scans) {
  TRunSummary summary(scans);
  for (int32_t p : pnums) summary.Add(WithPnum(p));
  return summary;
}

// The lines after the accuracy block.
std::vector<std::string> PnumLines(const TRunSummary& summary, char sep) {
  // The accuracy block takes nine lines: a title, an empty line, a subtitle, a line with one
  // space, the column heads and four rows of values. Fewer lines than that would put the start of
  // the copied range past the end.
  TLanguagePack lang;
  const std::vector<std::string> lines = summary.Lines(lang, sep);
  return std::vector<std::string>(lines.begin() + 9, lines.end());
}

}  // namespace

TEST(RunSummary, CountsByPnum) {
  // After the leading 3 come the counts for pnum 1, 2 and 3, here 1, 1 and 3.
  EXPECT_EQ(SummaryOf({1, 3, 3, 2, 3}, 3).Histogram(), (std::vector<int32_t>{3, 1, 1, 3}));
  // Records that no completed run makes are counted nowhere and touch nothing.
  const std::vector<int32_t> odd = {1,
                                    3,
                                    3,
                                    2,
                                    3,
                                    0,
                                    -1,
                                    4,
                                    std::numeric_limits<int32_t>::max(),
                                    std::numeric_limits<int32_t>::min()};
  EXPECT_EQ(SummaryOf(odd, 3).Histogram(), (std::vector<int32_t>{3, 1, 1, 3}));
  // With one scan the records with pnum 2 and 3 drop out as well, which leaves the single record
  // with pnum 1.
  EXPECT_EQ(SummaryOf(odd, 1).Histogram(), (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(SummaryOf(odd, 0).Histogram(), (std::vector<int32_t>{0}));
  EXPECT_EQ(SummaryOf(odd, -2).Histogram(), (std::vector<int32_t>{0}));
}

TEST(RunSummary, PnumLines) {
  struct Case {
    std::vector<int32_t> pnums;  // one record per entry
    int32_t scans;
    char sep;
    std::vector<std::string> lines;
  } cases[] = {
      {{1, 3, 3, 2, 3}, 3, '.', {"1: 1 20.000%", "2: 1 20.000%", "3: 3 60.000%"}},
      {{1, 3, 3, 2, 3}, 3, ',', {"1: 1 20,000%", "2: 1 20,000%", "3: 3 60,000%"}},
      {{2, 2, 2, 2}, 3, '.', {"1: 0 0.000%", "2: 4 100.000%", "3: 0 0.000%"}},
      {{1, 1, 2}, 2, '.', {"1: 2 66.667%", "2: 1 33.333%"}},
      // No records: every class with a share of 0 instead of a division by 0.
      {{}, 2, '.', {"1: 0 0.000%", "2: 0 0.000%"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> expected = {"", "Statistics of the averaged point number:"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(PnumLines(SummaryOf(c.pnums, c.scans), c.sep), expected);
  }
  // 1 500 of 20 000 records, in blocks.
  std::vector<TAveragedPoint> records(20000);
  // All 1500 threes lie in the first block of 7000, and the second block holds only ones. The
  // expected 7.500% and 92.500% therefore come out only if both blocks add to the same counts and
  // total.
  for (int32_t k = 0; k < 20000; ++k) records[k].pnum = k < 1500 ? 3 : 1;
  TRunSummary summary(3);
  summary.Add(records.data(), 7000);
  summary.Add(records.data() + 7000, 13000);
  const std::vector<std::string> lines = PnumLines(summary, '.');
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "1: 18500 92.500%");
  EXPECT_EQ(lines[3], "2: 0 0.000%");
  EXPECT_EQ(lines[4], "3: 1500 7.500%");
}

TEST(RunSummary, WholeSummary) {
  TLanguagePack lang;
  // The pnum column is worked out from 1, 3, 3, 2, 3: the average is 12 / 5 = 2.40. The row
  // labelled HarMean holds the quadratic mean, sqrt(32 / 5) = 2.53; a harmonic mean would be 2.00.
  const std::vector<std::string> expected = {
      "Accuracy characteristics of the results:",
      "",
      "Maximal, minimal and average values of standard deviations and pnum:",
      " ",
      "        sX/m   sY/m   sZ/m   sD/m   sW/gon  sZe/gon pnum",
      "Maximal 0.0000 0.0000 0.0000 0.0000 0.00000 0.00000 3.00",
      "Minimal 0.0000 0.0000 0.0000 0.0000 0.00000 0.00000 1.00",
      "Average 0.0000 0.0000 0.0000 0.0000 0.00000 0.00000 2.40",
      "HarMean 0.0000 0.0000 0.0000 0.0000 0.00000 0.00000 2.53",
      "",
      "Statistics of the averaged point number:",
      "1: 1 20.000%",
      "2: 1 20.000%",
      "3: 3 60.000%",
  };
  EXPECT_EQ(SummaryOf({1, 3, 3, 2, 3}, 3).Lines(lang, '.'), expected);
}
