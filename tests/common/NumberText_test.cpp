#include "common/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct TextCase {
  Extended value;
  int p, d;
  char sep;
  const char* text;
};

// Worked examples of the export columns, the protocol lines and the edges of both
// rounding steps.
const TextCase kFixedCases[] = {
    // export columns F(10, 5), F(5, 5), F(4, 0)
    {1234567.891234L, 10, 5, '.', "1234567.89100"},
    {-12.3456789L, 10, 5, '.', "-12.34568"},
    {12.3456789L, 5, 5, '.', "12.34600"},
    {-0.000004L, 10, 5, '.', "0.00000"},
    {0.000004L, 10, 5, '.', "0.00000"},
    {1.5L, 10, 5, '.', "1.50000"},
    {-2.25L, 10, 5, '.', "-2.25000"},
    {10, 10, 5, '.', "10.00000"},
    {1.5L, 10, 5, ',', "1,50000"},
    {-2.25L, 10, 5, ',', "-2,25000"},
    {12, 4, 0, '.', "12"},
    {1, 4, 0, '.', "1"},
    {9999, 4, 0, '.', "9999"},
    {12345.678L, 5, 5, '.', "12346.00000"},
    // protocol lines F(6, 4), F(7, 5), F(7, 2), F(5, 3)
    {123.456789L, 6, 4, '.', "123.4570"},
    {0.00123L, 6, 4, '.', "0.0012"},
    {0.0012345L, 7, 5, '.', "0.00123"},
    {3, 7, 2, '.', "3.00"},
    {7.5L, 5, 3, '.', "7.500"},
    {7.5L, 5, 3, ',', "7,500"},
    {33.333333333333333L, 5, 3, '.', "33.333"},
    {100, 5, 3, '.', "100.000"},
    // zeros never carry a sign
    {0, 10, 5, '.', "0.00000"},
    {-0.0L, 10, 5, '.', "0.00000"},
    {0, 4, 0, '.', "0"},
    {-0.4L, 4, 0, '.', "0"},
    {-1e-30L, 7, 2, '.', "0.00"},
    {std::numeric_limits<Extended>::denorm_min(), 10, 5, '.', "0.00000"},
    // exact binary halves round away from zero
    {0.125L, 10, 2, '.', "0.13"},
    {-0.125L, 10, 2, '.', "-0.13"},
    {2.5L, 4, 0, '.', "3"},
    {-2.5L, 4, 0, '.', "-3"},
    {0.5L, 4, 0, '.', "1"},
    {-0.5L, 4, 0, '.', "-1"},
    {1.0009765625L, 4, 5, '.', "1.00100"},  // 1 + 2^-10: p cuts at 1.000|9765625
    // carries across the decimal point
    {9.99999995L, 10, 5, '.', "10.00000"},
    {-9.999995L, 10, 5, '.', "-10.00000"},
    {999.99996L, 6, 4, '.', "1000.0000"},
    // the first step rounds to 18 digits before the second looks at the digits:
    // 0.12345499999999999999 is 0.123455000000000000 after the first step
    {0.12345499999999999999L, 10, 5, '.', "0.12346"},
    {0.1234549999999999L, 10, 5, '.', "0.12345"},
    {0.000005L, 10, 5, '.', "0.00001"},
    {-0.000005L, 10, 5, '.', "-0.00001"},
    // more digits before the point than p: scientific notation
    {12345678901.0L, 10, 5, '.', "1.23456789E10"},
    {12345678901.0L, 10, 5, ',', "1,23456789E10"},
    {-1e12L, 10, 5, '.', "-1E12"},
    {9999999999.99999L, 10, 5, '.', "1E10"},
    {9999999999.4L, 10, 5, '.', "9999999999.00000"},
    {9999.5L, 4, 0, '.', "1E4"},
    {10000, 4, 0, '.', "1E4"},
    {12345, 4, 0, '.', "1.235E4"},
    {99999.5L, 5, 5, '.', "1E5"},
    {1e300L, 10, 5, '.', "1E300"},
    {-1.5e4000L, 7, 2, '.', "-1.5E4000"},
    {std::numeric_limits<Extended>::max(), 10, 5, '.', "1.189731495E4932"},
    // values no scan produces still get a defined text
    {std::numeric_limits<Extended>::quiet_NaN(), 10, 5, '.', "NAN"},
    {std::numeric_limits<Extended>::infinity(), 10, 5, '.', "INF"},
    {-std::numeric_limits<Extended>::infinity(), 10, 5, '.', "-INF"},
};

const TextCase kPatternCases[] = {
    // "##0.00000" and "####0.00" of the deviation lines
    {0.001L, 0, 5, '.', "0.00100"},
    {0.0025L, 0, 5, '.', "0.00250"},
    {0.0031L, 0, 5, '.', "0.00310"},
    {2.5L, 0, 2, '.', "2.50"},
    {2.5L, 0, 2, ',', "2,50"},
    {-0.000004L, 0, 5, '.', "0.00000"},
    {0.000005L, 0, 5, '.', "0.00001"},
    {123456.789L, 0, 2, '.', "123456.79"},
    {0.125L, 0, 2, '.', "0.13"},
    {12345678901234.5L, 0, 5, '.', "12345678901234.50000"},
    {1e20L, 0, 5, '.', "1E20"},
};

TEST(NumberText, FixedTextExamples) {
  for (const TextCase& c : kFixedCases) {
    const std::string where = "F(" + std::to_string(c.p) + "," + std::to_string(c.d) +
                              ") of " + FixedTextReference(c.value, 18, 20, '.');
    EXPECT_EQ(FixedTextReference(c.value, c.p, c.d, c.sep), c.text) << where;
    EXPECT_EQ(FixedText(c.value, c.p, c.d, c.sep), c.text) << where;
    std::string appended = "x;";
    AppendFixedText(appended, c.value, c.p, c.d, c.sep);
    EXPECT_EQ(appended, std::string("x;") + c.text) << where;
  }
}

TEST(NumberText, PatternTextExamples) {
  for (const TextCase& c : kPatternCases) {
    const std::string where = std::to_string(c.d) + " decimals of " +
                              FixedTextReference(c.value, 18, 20, '.');
    EXPECT_EQ(PatternText(c.value, c.d, c.sep), c.text) << where;
    std::string appended = "x;";
    AppendPatternText(appended, c.value, c.d, c.sep);
    EXPECT_EQ(appended, std::string("x;") + c.text) << where;
  }
}

}  // namespace
