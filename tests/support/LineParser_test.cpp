/*
 * Pins down how a line is split into numbers, using text whose values are known. The tests cover
 * the set of number characters, a table of lines with different separators, the reuse of the value
 * storage, and the rounding of very long numbers.
 */
#include "support/LineParser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

TEST(LineParser, NewParserHoldsTheThirteenNumberCharacters) {
  TLineParser p;
  EXPECT_EQ(p.Count, 0);
  EXPECT_TRUE(p.Values.empty());
  EXPECT_EQ(std::string(p.NumberChars.begin(), p.NumberChars.end()), "0123456789.+-");
  p.SetDecimalSeparator(',');
  EXPECT_EQ(std::string(p.NumberChars.begin(), p.NumberChars.end()), "0123456789,+-");
  EXPECT_TRUE(p.IsNumberChar(','));
  EXPECT_FALSE(p.IsNumberChar('.'));
  EXPECT_TRUE(p.IsNumberChar('7'));
  EXPECT_TRUE(p.IsNumberChar('-'));
  // Since "e" is no number character, "1.5E+3" in the table below splits into 1.5 and 3.
  EXPECT_FALSE(p.IsNumberChar('e'));
  p.AddValue(2.5L);
  EXPECT_EQ(p.Values, std::vector<Extended>{2.5L});
}

TEST(LineParser, SplitsLinesIntoNumbers) {
  struct Case {
    std::string line;
    char sep;
    std::vector<Extended> values;
  } cases[] = {
      {"1 2 3", '.', {1, 2, 3}},
      {"  -1.5\t+2.25;3  ", '.', {-1.5L, 2.25L, 3}},
      {"4.75", '.', {4.75L}},
      {"X=10.0 Y=20.0", '.', {10, 20}},
      {"P12 name", '.', {12}},
      {"1.5E+3", '.', {1.5L, 3}},
      {".5 5. .", '.', {0.5L, 5, 0}},
      {"a - b", '.', {0}},
      {"1-2", '.', {0}},
      {"1.2.3", '.', {0}},
      {"", '.', {}},
      {"Easting Northing Height", '.', {}},
      {"1,5 2,5", ',', {1.5L, 2.5L}},
      {"1.5", ',', {1, 5}},
      {"1,5", '.', {1, 5}},
      {"0.1 -0.3", '.', {0.1L, -0.3L}},
      {"1" + std::string(5000, '0') + " 7", '.', {0, 7}},  // beyond the Extended range
      {"2" + std::string(3000, '0') + ".5", '.', {2e3000L}},
      // A digit made the separator stays a digit; "+" made the separator is no sign.
      {"151", '5', {151}},
      {"1+5 -2", '+', {1.5L, -2}},
  };
  // One parser serves all cases, so a change of separator must take effect on the next Parse and
  // nothing may linger from the line before.
  TLineParser p;
  for (const auto& c : cases) {
    p.SetDecimalSeparator(c.sep);
    p.Parse(c.line);
    // Some lines are thousands of characters long, so a failure message shows just the first 40.
    SCOPED_TRACE(c.line.substr(0, 40));
    ASSERT_EQ(p.Count, static_cast<int32_t>(c.values.size()));
    ASSERT_EQ(p.Values.size(), c.values.size());
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(p.Values[i], c.values[i]) << i;
  }
}

TEST(LineParser, EachParseReplacesTheValuesWithoutReallocating) {
  TLineParser p;
  p.Parse("1 2 3 4 5 6 7 8 9 10 11 12");
  // The twelve values set the capacity. Later lines hold at most ten, so the address must stay the
  // same to the end.
  const Extended* storage = p.Values.data();
  for (int i = 0; i < 100; ++i) {
    p.Parse("7 8");
    ASSERT_EQ(p.Count, 2);
    EXPECT_EQ(p.Values[0], 7);
  }
  p.Parse("1 2 3 4 5 6 7 8 9 10");
  EXPECT_EQ(p.Count, 10);
  EXPECT_EQ(p.Values.data(), storage);
  p.Parse("no numbers");
  EXPECT_EQ(p.Count, 0);
  EXPECT_TRUE(p.Values.empty());
}

TEST(LineParser, LongNumbersAreCorrectlyRounded) {
  // The second number, 7 behind a million zeros, is too small for an Extended and reads as 0. The
  // zeros that lead the third change nothing, and it reads as -4.5.
  TLineParser p;
  // 1/3 to 60 places and a run of a million zeros before a 7.
  p.Parse("0." + std::string(60, '3') + " 0." + std::string(1000000, '0') + "7 -" +
          std::string(1000000, '0') + "4.5");
  ASSERT_EQ(p.Count, 3);
  EXPECT_EQ(p.Values[0], 1.0L / 3);
  EXPECT_EQ(p.Values[1], 0);
  EXPECT_EQ(p.Values[2], -4.5L);
  EXPECT_TRUE(std::signbit(p.Values[2]));
}
