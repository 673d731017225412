/*
 * Checks how numbers are read from text lines, bit for bit. Point lines go through
 * ReadLineNumbers, which tolerates junk between numbers and is compared with TLineParser where
 * there is no exponent and with strtold where there is one. Header lines go through
 * ReadHeaderNumbers, which refuses a line holding anything but numbers.
 */
#include "formats/PointLines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/LineParser.h"
#include "support/ModelReader.h"

using namespace scanfile;

TEST(PointLines, ExactLinePathReadsALineWithoutExponentAsThePlainRule) {
  // No e or E in here, so no line has an exponent. Zeros, separators and signs are repeated to
  // make malformed numbers and leading zeros frequent.
  const std::string alphabet = "0123456789000..,,++--  \t;ax\x80\xff";
  std::mt19937_64 rng(17);
  for (const char sep : {'.', ','}) {
    const TByteTable table = MakeByteTable(sep);
    TLineParser parser;
    parser.SetDecimalSeparator(sep);
    for (int i = 0; i < 20000; ++i) {
      std::string line;
      // About one piece in 30 is a run of up to 24 equal digits, which makes numbers longer than a
      // 64-bit integer can hold.
      for (size_t n = rng() % 60; n > 0; --n)
        line += rng() % 30 == 0 ? std::string(rng() % 25, static_cast<char>('0' + rng() % 10))
                                : std::string(1, alphabet[rng() % alphabet.size()]);
      Extended values[4];
      const int count = ReadLineNumbers(line, table, sep, 4, values);
      parser.Parse(line);
      // The parser may count more than four numbers, while ReadLineNumbers stops at the four it is
      // given room for.
      ASSERT_EQ(count, std::min<int>(parser.Count, 4)) << line;
      for (int k = 0; k < count; ++k)
        ASSERT_TRUE(SameBits(values[k], parser.Values[static_cast<size_t>(k)]))
            << line << " number " << k;
    }
  }
}

TEST(PointLines, NumbersWithAnExponentAreCorrectlyRounded) {
  const TByteTable table = MakeByteTable('.');
  std::mt19937_64 rng(23);
  for (int i = 0; i < 20000; ++i) {
    char text[96];
    const int digits = 1 + static_cast<int>(rng() % 21);
    const int exponent = static_cast<int>(rng() % 80) - 40;
    const double mantissa = static_cast<double>(rng() % 100000000) / 1e7 + 1e-9;
    std::snprintf(text, sizeof text, "%s%.*f%c%+d", rng() % 2 ? "-" : "", digits, mantissa,
                  rng() % 2 ? 'e' : 'E', exponent);
    Extended got;
    ASSERT_EQ(ReadLineNumbers(text, table, '.', 4, &got), 1) << text;
    ASSERT_TRUE(SameBits(got, std::strtold(text, nullptr))) << text;
  }
  // The first line holds five numbers, of which four are read. In the last, 1-2 is malformed and
  // reads 0, its e is passed over, and 3 stands as a number of its own.
  struct Case {
    const char* line;
    std::vector<Extended> values;
  } cases[] = {
      {"2e3 -0e5 7E-2 +1.e1 .5e1", {2000, -0.0L, 0.07L, 10}},
      {"1e5000 1e-6000 0.000e99999", {0, 0, 0}},  // beyond the range reads 0, as plainly
      {"5e x", {5}},                              // no exponent digits: an e between numbers
      {"1.5e-3.2", {1.5L, -3.2L}},                // the exponent runs into a number
      {"1-2e3 4", {0, 3, 4}},                     // a malformed number takes no exponent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Extended values[4];
    const int count = ReadLineNumbers(c.line, table, '.', 4, values);
    ASSERT_EQ(count, static_cast<int>(std::min<size_t>(c.values.size(), 4)));
    for (int k = 0; k < count; ++k)
      EXPECT_TRUE(SameBits(values[k], c.values[static_cast<size_t>(k)])) << k;
  }
}

TEST(PointLines, HeaderLinesHoldNothingButNumbers) {
  // Stricter than point lines: 1e5000 reads 0 there but is refused here, and so is an e without
  // digits. An empty line is accepted and gives no numbers.
  struct Case {
    const char* line;
    char sep;
    bool numbers;
    std::vector<Extended> values;
  } cases[] = {
      {"1 2\t3", '.', true, {1, 2, 3}},
      {"  -2.5E+1  0.5e-1 ", '.', true, {-25, 0.05L}},
      {"0,25 7", ',', true, {0.25L, 7}},
      {"", '.', true, {}},
      {"1,5", '.', false, {}},
      {"1x", '.', false, {}},
      {"e5", '.', false, {}},
      {"1e", '.', false, {}},
      {"+", '.', false, {}},
      {"--1", '.', false, {}},
      {"1e5000", '.', false, {}},
      {"1;2", '.', false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<Extended> values;
    ASSERT_EQ(ReadHeaderNumbers(c.line, c.sep, values), c.numbers);
    // After a refusal the contents of values are left unchecked.
    if (!c.numbers) continue;
    ASSERT_EQ(values.size(), c.values.size());
    for (size_t k = 0; k < values.size(); ++k) EXPECT_TRUE(SameBits(values[k], c.values[k])) << k;
  }
}
