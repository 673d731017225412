/*
 * Checks the maximum, minimum, average and quadratic mean of averaged records and of test point
 * accuracies, and the text lines made from them. The array functions come first, with small inputs
 * whose results can be worked out by hand. The formatting tests then pin decimals, separators and
 * labels, and feed records through a tally to get the whole nine-line block. The last tests use
 * the array functions as the yardstick for the tally, which takes records singly or in blocks and
 * hands out all four statistics in one call.
 */
#include "statistics/AccuracyStatistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "anglesteps/TestPointAccuracy.h"
#include "lang/LanguagePack.h"
#include "support/ArrayStatistics.h"

namespace {

// The arguments follow the column order of the printed block, sX to sZe and then pnum.
// TTestPointAccuracy starts with sD instead, so values cannot be carried over from one brace list
// to the other by position.
TAveragedPoint Rec(Extended sX, Extended sY, Extended sZ, Extended sD, Extended sW, Extended sZe,
                   int32_t pnum) {
  TAveragedPoint r;
  r.sX = sX;
  r.sY = sY;
  r.sZ = sZ;
  r.sD = sD;
  r.sW = sW;
  r.sZe = sZe;
  r.pnum = pnum;
  // Fields that take part in no statistic get values that would show if they did.
  r.X = r.Y = r.Z = 1e6L;
  r.I = 99999;
  r.sI = 1e6L;
  return r;
}

// Compares exactly, without a tolerance, so expected values must come from the same Extended
// arithmetic; a double literal such as 0.001 without the L would fail.
void ExpectBlock(const TAccuracyBlock& b, Extended sX, Extended sY, Extended sZ, Extended sD,
                 Extended sW, Extended sZe, Extended pnum, const char* what) {
  EXPECT_EQ(b.sX, sX) << what;
  EXPECT_EQ(b.sY, sY) << what;
  EXPECT_EQ(b.sZ, sZ) << what;
  EXPECT_EQ(b.sD, sD) << what;
  EXPECT_EQ(b.sW, sW) << what;
  EXPECT_EQ(b.sZe, sZe) << what;
  EXPECT_EQ(b.pnum, pnum) << what;
}

// The accuracy block of a run that handed over these records.
std::vector<std::string> LinesOf(const TAveragedPoints& res, const TLanguagePack& lang, char sep) {
  TAccuracyTally tally;
  tally.Add(res.data(), res.size());
  return AccuracyLines(tally, lang, sep);
}

}  // namespace

TEST(AccuracyStatistics, TwoThreeSixInEveryField) {
  // Each field holds 2, 3, 6 in a different order, so the fields are seen to be
  // independent of one another.
  const TAveragedPoints res = {Rec(2, 6, 3, 2, 6, 3, 2), Rec(3, 2, 6, 3, 2, 6, 3),
                               Rec(6, 3, 2, 6, 3, 2, 6)};
  const Extended avg = (2.0L + 3 + 6) / 3;
  // 4 + 9 + 36 = 49 over three records. This sum and the 11 of the average are small whole
  // numbers, exact in whatever order they are added, so one expected value fits fields that hold
  // 2, 3, 6 in different orders.
  const Extended quad = std::sqrt(49.0L / 3);
  TAccuracyBlock b;
  ResMaximum(res, b);
  ExpectBlock(b, 6, 6, 6, 6, 6, 6, 6, "maximum");
  ResMinimum(res, b);
  ExpectBlock(b, 2, 2, 2, 2, 2, 2, 2, "minimum");
  ResAverage(res, b);
  ExpectBlock(b, avg, avg, avg, avg, avg, avg, avg, "average");
  ResQuadMean(res, b);
  ExpectBlock(b, quad, quad, quad, quad, quad, quad, quad, "quadratic mean");
  // Ties the expected value to a number worked out separately, as the checks above only compare
  // one formula with another.
  EXPECT_NEAR(static_cast<double>(quad), 4.0415, 1e-4);

  const TTestPointAccuracies diff = {{2, 6, 3, 2}, {3, 2, 6, 3}, {6, 3, 2, 6}};
  TTestPointAccuracy d;
  DiffMaximum(diff, d);
  EXPECT_TRUE(d.sD == 6 && d.sW == 6 && d.sZe == 6 && d.pnum == 6);
  DiffMinimum(diff, d);
  EXPECT_TRUE(d.sD == 2 && d.sW == 2 && d.sZe == 2 && d.pnum == 2);
  DiffAverage(diff, d);
  EXPECT_TRUE(d.sD == avg && d.sW == avg && d.sZe == avg && d.pnum == avg);
  DiffQuadMean(diff, d);
  EXPECT_TRUE(d.sD == quad && d.sW == quad && d.sZe == quad && d.pnum == quad);
}

TEST(AccuracyStatistics, OneRecordGivesItsValuesEverywhere) {
  const TAveragedPoints res = {Rec(0.001L, 0.002L, 0.003L, 0.004L, 0.0025L, 0.0031L, 4)};
  TAccuracyBlock b;
  // sqrt(x * x) is x again for these values; what is checked is that nothing else
  // (another record, a divisor n - 1) comes in.
  using Stat = void (*)(const TAveragedPoints&, TAccuracyBlock&);
  for (Stat stat : {Stat(ResMaximum), Stat(ResMinimum), Stat(ResAverage), Stat(ResQuadMean)}) {
    // A fresh block for each statistic, so that a function that writes nothing cannot pass on the
    // values its predecessor left.
    b = TAccuracyBlock{};
    stat(res, b);
    ExpectBlock(b, 0.001L, 0.002L, 0.003L, 0.004L, 0.0025L, 0.0031L, 4, "one record");
  }
  const TTestPointAccuracies diff = {{0.004L, 0.0025L, 0.0031L, 3}};
  using DStat = void (*)(const TTestPointAccuracies&, TTestPointAccuracy&);
  for (DStat stat :
       {DStat(DiffMaximum), DStat(DiffMinimum), DStat(DiffAverage), DStat(DiffQuadMean)}) {
    TTestPointAccuracy d;
    stat(diff, d);
    EXPECT_TRUE(d.sD == 0.004L && d.sW == 0.0025L && d.sZe == 0.0031L && d.pnum == 3);
  }
}

// With no records the extremes have no value to give and leave the caller's block as it was, while
// both means overwrite it with zeros. Callers of the extremes therefore have to set up the block
// first.
TEST(AccuracyStatistics, EmptyArray) {
  TAccuracyBlock given;
  given.sX = 5;
  given.pnum = 7;
  // The same block goes through maximum, minimum and average without a reset: 5 and 7 must survive
  // the first two, and are still there for the average to clear.
  TAccuracyBlock b = given;
  ResMaximum({}, b);
  ExpectBlock(b, 5, 0, 0, 0, 0, 0, 7, "maximum leaves the block");
  ResMinimum({}, b);
  ExpectBlock(b, 5, 0, 0, 0, 0, 0, 7, "minimum leaves the block");
  ResAverage({}, b);
  ExpectBlock(b, 0, 0, 0, 0, 0, 0, 0, "average gives zeros");
  // The average has zeroed the block; without the old values back, a quadratic mean that did
  // nothing would pass.
  b = given;
  ResQuadMean({}, b);
  ExpectBlock(b, 0, 0, 0, 0, 0, 0, 0, "quadratic mean gives zeros");

  TTestPointAccuracy d{1, 2, 3, 4};
  DiffMaximum({}, d);
  DiffMinimum({}, d);
  EXPECT_TRUE(d.sD == 1 && d.sW == 2 && d.sZe == 3 && d.pnum == 4);
  DiffAverage({}, d);
  EXPECT_TRUE(d.sD == 0 && d.sW == 0 && d.sZe == 0 && d.pnum == 0);
  d = {1, 2, 3, 4};
  DiffQuadMean({}, d);
  EXPECT_TRUE(d.sD == 0 && d.sW == 0 && d.sZe == 0 && d.pnum == 0);
}

TEST(AccuracyStatistics, PnumSquareCannotOverflow) {
  const int32_t big = std::numeric_limits<int32_t>::max();
  TAccuracyBlock b;
  // The square of 2147483647 is 2^62 - 2^32 + 1, far beyond int32_t, so it has to be formed in
  // Extended. There the squares, their sum and the mean are exact, and the root is the number
  // itself again.
  ResQuadMean({Rec(0, 0, 0, 0, 0, 0, big), Rec(0, 0, 0, 0, 0, 0, big)}, b);
  EXPECT_EQ(b.pnum, static_cast<Extended>(big));
  ResAverage({Rec(0, 0, 0, 0, 0, 0, big), Rec(0, 0, 0, 0, 0, 0, big)}, b);
  EXPECT_EQ(b.pnum, static_cast<Extended>(big));
}

TEST(AccuracyLines, FormatAccuracyLineColumns) {
  TAccuracyBlock b;
  b.sX = 0.00123L;
  b.sY = -0.000001L;
  b.sZ = 0.5L;
  b.sD = 123.456789L;
  b.sW = 0.0012345L;
  b.sZe = 0.000004L;
  b.pnum = 3;
  // Lengths have four decimals, sW and sZe five, pnum two. The tiny negative sY must print without
  // a minus sign, and 123.456789 is expected as 123.4570, where plain rounding to four decimals
  // would give 123.4568.
  EXPECT_EQ(FormatAccuracyLine(b, "Average", '.'),
            "Average 0.0012 0.0000 0.5000 123.4570 0.00123 0.00000 3.00");
  EXPECT_EQ(FormatAccuracyLine(b, "Average", ','),
            "Average 0,0012 0,0000 0,5000 123,4570 0,00123 0,00000 3,00");
  b.pnum = 11.0L / 3;
  b.sD = 0;
  EXPECT_EQ(FormatAccuracyLine(b, "X", '.'), "X 0.0012 0.0000 0.5000 0.0000 0.00123 0.00000 3.67");
}

TEST(AccuracyLines, FormatDeviationLine) {
  const TTestPointAccuracy d{0.001L, 0.0025L, 0.0031L, 2.5L};
  // Two spaces follow the label here, against one in the accuracy line, and sD has five decimals
  // instead of four.
  EXPECT_EQ(FormatDeviationLine(d, "Average", '.'), "Average  0.00100 0.00250 0.00310 2.50");
  EXPECT_EQ(FormatDeviationLine(d, "Average", ','), "Average  0,00100 0,00250 0,00310 2,50");
  const TTestPointAccuracy big{1234.567891L, 0, 0.123456L, 12345.678L};
  EXPECT_EQ(FormatDeviationLine(big, "HarMean", '.'),
            "HarMean  1234.56789 0.00000 0.12346 12345.68");
}

TEST(AccuracyLines, TheAccuracyBlock) {
  TLanguagePack lang;
  const TAveragedPoints res = {Rec(0.002L, 0.004L, 0.001L, 0.003L, 0.0021L, 0.0012L, 3),
                               Rec(0, 0, 0, 0, 0, 0, 1),  // a reference point averaged alone
                               Rec(0.004L, 0.002L, 0.003L, 0.001L, 0.0015L, 0.0024L, 2)};
  // The lone point's zeros count in every row: sX averages (0.002 + 0 + 0.004) / 3 = 0.0020. The
  // HarMean row holds the quadratic mean, for pnum the root of (9 + 1 + 4) / 3, which is 2.16.
  const std::vector<std::string> expected = {
      "Accuracy characteristics of the results:",
      "",
      "Maximal, minimal and average values of standard deviations and pnum:",
      " ",
      "        sX/m   sY/m   sZ/m   sD/m   sW/gon  sZe/gon pnum",
      "Maximal 0.0040 0.0040 0.0030 0.0030 0.00210 0.00240 3.00",
      "Minimal 0.0000 0.0000 0.0000 0.0000 0.00000 0.00000 1.00",
      "Average 0.0020 0.0020 0.0013 0.0013 0.00120 0.00120 2.00",
      "HarMean 0.0026 0.0026 0.0018 0.0018 0.00149 0.00155 2.16",
  };
  EXPECT_EQ(LinesOf(res, lang, '.'), expected);
}

TEST(AccuracyLines, MinimalLineOfARealRunWithALonePoint) {
  // Records as the averager makes them: one point with partners, one averaged alone.
  TPointAverager averager(0.5L);
  TAveragedPoints res(2);
  TMeasurement a, b;
  a.X = 1;
  a.D = 10;
  a.W = 50;
  a.Ze = 100;
  b = a;
  b.X = 1.002L;
  b.D = 10.001L;
  averager.AddPoint(a);
  averager.AddPoint(b);
  averager.ComputeResult(res[0]);
  // Without the reset the second result would still include the first pair of points, and no
  // record would have pnum 1.
  averager.Reset();
  averager.AddPoint(a);
  averager.ComputeResult(res[1]);
  TLanguagePack lang;
  const std::vector<std::string> lines = LinesOf(res, lang, '.');
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[6], "Minimal 0.0000 0.0000 0.0000 0.0000 0.00000 0.00000 1.00");
  // Two values 0.002 apart deviate by 0.002 / sqrt(2) = 0.0014, the divisor being n - 1; 0.001 in
  // D gives 0.0007.
  EXPECT_EQ(lines[5], "Maximal 0.0014 0.0000 0.0000 0.0007 0.00000 0.00000 2.00");
}

// On many results the lines are those of the four statistics computed one after the
// other over the whole array.
TEST(AccuracyLines, ManyResultsGiveTheLinesOfTheSingleStatistics) {
  TAveragedPoints res(150001);
  unsigned state = 1;
  // A fixed start state gives the same sequence in each run. The upper 24 bits divided by 2^24 lie
  // in [0, 1), so the values stay below 0.01 and the planted record holds every maximum.
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<Extended>(state >> 8) / 16777216 * 0.01L;
  };
  // C++ leaves the order in which the arguments are evaluated open, so which draw lands in which
  // field may vary. Expected values must be computed from res, not written down as numbers.
  for (TAveragedPoint& r : res)
    r = Rec(next(), next(), next(), next(), next(), next(), 1 + state % 3);
  res[77777] = Rec(0.5L, 0.25L, 0.125L, 0.75L, 0.0625L, 0.03125L, 9);  // the maxima
  TAccuracyBlock maximum, minimum, average, quadMean;
  ResMaximum(res, maximum);
  ResMinimum(res, minimum);
  ResAverage(res, average);
  ResQuadMean(res, quadMean);
  TLanguagePack lang;
  const std::vector<std::string> lines = LinesOf(res, lang, ',');
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[5], FormatAccuracyLine(maximum, lang.Text(TextId::Maximal), ','));
  EXPECT_EQ(lines[5], "Maximal 0,5000 0,2500 0,1250 0,7500 0,06250 0,03125 9,00");
  EXPECT_EQ(lines[6], FormatAccuracyLine(minimum, lang.Text(TextId::Minimal), ','));
  EXPECT_EQ(lines[7], FormatAccuracyLine(average, lang.Text(TextId::Average), ','));
  EXPECT_EQ(lines[8], FormatAccuracyLine(quadMean, lang.Text(TextId::QuadraticMean), ','));
}

// Records tallied one by one in index order give the array functions' values bit for
// bit: ties, a first record that stays the extreme, and many records.
TEST(AccuracyTally, SameBitsAsTheArrayFunctions) {
  unsigned state = 9;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<Extended>(state >> 8) / 16777216 * 0.01L;
  };
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{5000}}) {
    TAveragedPoints res(count);
    // Every fifth record repeats the one before it, which makes the ties; the first copy is at
    // index 3, so i - 1 is always valid.
    for (std::size_t i = 0; i < count; ++i)
      res[i] = i % 5 == 3 ? res[i - 1]
                          : Rec(next(), next(), next(), next(), next(), next(), 1 + state % 4);
    // The first record is the maximum in sX, sZ, sW and pnum and the minimum in sY, sD and sZe, as
    // the drawn values lie from 0 to below 0.01 and pnum from 1 to 4.
    if (count > 1) res[0] = Rec(0.02L, 0, 0.02L, 0, 0.02L, 0, 5);  // first: max and min at once
    TAccuracyBlock want[4];
    ResMaximum(res, want[0]);
    ResMinimum(res, want[1]);
    ResAverage(res, want[2]);
    ResQuadMean(res, want[3]);
    // One by one, and in blocks of uneven sizes.
    TAccuracyTally single, blocks;
    for (const TAveragedPoint& r : res) single.Add(r);
    // Block sizes run 1, 4, 13, 40 and so on, the last one cut to what is left: 7 records go in as
    // 1, 4 and 2. Index order matters, as rounding makes a floating-point sum depend on it.
    for (std::size_t i = 0, size = 1; i < count; i += size, size = size * 3 + 1)
      blocks.Add(res.data() + i, std::min(size, count - i));
    for (const TAccuracyTally* tally : {&single, &blocks}) {
      EXPECT_EQ(tally->Count(), static_cast<int64_t>(count));
      TAccuracyBlock got[4];
      // Finish fills its blocks in the order of want: maximum, minimum, average, quadratic mean.
      tally->Finish(got[0], got[1], got[2], got[3]);
      for (int k = 0; k < 4; ++k) {
        const Extended TAccuracyBlock::*fields[] = {
            &TAccuracyBlock::sD, &TAccuracyBlock::sW, &TAccuracyBlock::sZe, &TAccuracyBlock::sX,
            &TAccuracyBlock::sY, &TAccuracyBlock::sZ, &TAccuracyBlock::pnum};
        // Compares the ten bytes that hold an 80-bit value and leaves out the padding behind them,
        // whose content is not defined. Unlike ==, this also tells 0 from -0.
        for (auto f : fields)
          EXPECT_EQ(std::memcmp(&(got[k].*f), &(want[k].*f), 10), 0)
              << count << " records, statistic " << k << (tally == &blocks ? ", blocks" : "");
      }
    }
  }
}
