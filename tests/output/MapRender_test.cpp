#include "output/MapRender.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <set>

#include "output/MapFixture.h"
#include "output/MapFont.h"

using namespace mapfixture;

namespace {

const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Empty = MapEmptyValue();

// The viridis colours every reader of the maps knows: its two ends and its middle.
const TRgb DarkViolet = {68, 1, 84};
const TRgb Teal = {33, 145, 140};
const TRgb Yellow = {253, 231, 37};
const TRgb Grey = {128, 128, 128};
const TRgb Magenta = {255, 0, 255};

// Cells of given values, row by row, in a frame of 0.05-gon steps.
class TableCells : public TMapCells {
 public:
  TableCells(int32_t width, int32_t height, std::vector<float> values,
             TMapValue value = TMapValue::sD)
      : TMapCells(FrameOf(width, height), value), Values(std::move(values)) {}
  void Tile(int32_t column, int32_t row, int32_t columns, int32_t rows, float* out) const override {
    for (int32_t r = row; r < row + rows; ++r)
      out = std::copy_n(Values.begin() + static_cast<ptrdiff_t>(r) * Frame.Width + column, columns,
                        out);
  }

 private:
  static TMapFrame FrameOf(int32_t width, int32_t height) {
    TMapFrame f;
    f.Cut = 200;
    f.UStart = 150;  // W from 350 gon on
    f.ZeStart = 90;
    f.StepW = f.StepZe = 0.05;
    f.InvStepW = f.InvStepZe = 20;
    f.Width = width;
    f.Height = height;
    return f;
  }
  std::vector<float> Values;
};

TRgb CellColour(const TMapPicture& p, int32_t column, int32_t row) {
  return p.Image.At(p.MapLeft + column, p.MapTop + row);
}

TMapScaleOptions Range(double low, double high) {
  TMapScaleOptions o;
  o.Range = std::pair<double, double>(low, high);
  return o;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const TRgb& c) {
  return out << "(" << int(c.R) << ", " << int(c.G) << ", " << int(c.B) << ")";
}

TEST(MapRender, ColoursACellByItsValueOnTheScaleWithGreyForNoPointAndMagentaForNoNumber) {
  struct Case {
    float Value;
    TRgb Colour;
  };
  const std::vector<Case> cases = {
      {0, DarkViolet}, {-5, DarkViolet}, {0.5f, Teal},   {1, Yellow},
      {7, Yellow},     {Empty, Grey},    {NaN, Magenta},
  };
  std::vector<float> values;
  for (const Case& c : cases) values.push_back(c.Value);
  const TableCells cells(static_cast<int32_t>(values.size()), 1, values);
  const TMapPicture p = RenderMap(cells, Range(0, 1), 2);
  for (size_t k = 0; k < cases.size(); ++k)
    EXPECT_EQ(CellColour(p, static_cast<int32_t>(k), 0), cases[k].Colour) << cases[k].Value;
  EXPECT_EQ(p.Counts[MapPalette::Empty], 1);
  EXPECT_EQ(p.Counts[MapPalette::NoValue], 1);
  EXPECT_EQ(std::accumulate(p.Counts.begin(), p.Counts.end(), int64_t{0}), 7);
}

// The scale runs from the 1st to the 99th percentile of the values that are numbers; the
// empty cells and those without a number take no part.
TEST(MapRender, ScalesBetweenTheFirstAndTheNinetyNinthPercentile) {
  std::vector<float> values;
  for (int v = 200; v >= 1; --v) values.push_back(static_cast<float>(v));
  for (int k = 0; k < 50; ++k) values.push_back(k % 2 ? Empty : NaN);
  const TableCells cells(25, 10, values);
  for (int threads : {1, 3}) {
    const TMapPicture p = RenderMap(cells, {}, threads);
    EXPECT_TRUE(p.FromPercentiles);
    EXPECT_EQ(p.Low, 3);  // rank round(0.01 * 199) = 2
    EXPECT_EQ(p.High, 198);
    EXPECT_FALSE(p.Flat);
    EXPECT_EQ(CellColour(p, 0, 0), Yellow);  // 200, above the scale
    EXPECT_EQ(p.Image.At(p.MapLeft + 199 % 25, p.MapTop + 199 / 25), DarkViolet);  // 1
  }
  // Values of every sign and size.
  const TableCells mixed(4, 1, {-1e-30f, -2.5f, 3e7f, 0});
  const TMapPicture m = RenderMap(mixed, {}, 1);
  EXPECT_EQ(m.Low, -2.5f);
  EXPECT_EQ(m.High, 3e7f);
}

TEST(MapRender, DrawsEqualValuesInOneColourOnAFlatScale) {
  for (const std::vector<float>& values :
       {std::vector<float>{0.004f, 0.004f, Empty, 0.004f}, std::vector<float>{0.004f},
        std::vector<float>{Empty, NaN}}) {
    const TableCells cells(static_cast<int32_t>(values.size()), 1, values);
    const TMapPicture p = RenderMap(cells, {}, 2);
    EXPECT_TRUE(p.Flat);
    if (values[0] == 0.004f) {
      EXPECT_EQ(p.Low, 0.004f);
      EXPECT_EQ(CellColour(p, 0, 0), CellColour(p, static_cast<int32_t>(values.size()) - 1, 0));
      EXPECT_EQ(CellColour(p, 0, 0), MapPalette::LevelColour(MapPalette::Levels / 2));
    }
  }
}

// pnum takes one colour per count, from the least to the largest count on the map.
TEST(MapRender, GivesEveryCountOfPnumItsOwnColour) {
  const TableCells cells(6, 1, {3, 1, 2, 4, 2, Empty}, TMapValue::Pnum);
  const TMapPicture p = RenderMap(cells, {}, 1);
  EXPECT_TRUE(p.Discrete);
  EXPECT_EQ(p.Low, 1);
  EXPECT_EQ(p.High, 4);
  EXPECT_EQ(CellColour(p, 1, 0), DarkViolet);
  EXPECT_EQ(CellColour(p, 3, 0), Yellow);
  EXPECT_EQ(CellColour(p, 2, 0), CellColour(p, 4, 0));
  const std::set<std::tuple<int, int, int>> colours = {
      {CellColour(p, 0, 0).R, CellColour(p, 0, 0).G, CellColour(p, 0, 0).B},
      {CellColour(p, 1, 0).R, CellColour(p, 1, 0).G, CellColour(p, 1, 0).B},
      {CellColour(p, 2, 0).R, CellColour(p, 2, 0).G, CellColour(p, 2, 0).B},
      {CellColour(p, 3, 0).R, CellColour(p, 3, 0).G, CellColour(p, 3, 0).B}};
  EXPECT_EQ(colours.size(), 4u);
}

// Ticks and legend lie around the map: no cell is drawn over, and the ticks are there.
TEST(MapRender, DrawsTicksAndLegendOutsideTheCells) {
  const TableCells cells(300, 200, std::vector<float>(300 * 200, Empty));
  const TMapPicture p = RenderMap(cells, {}, 2);
  ASSERT_GE(p.Image.Width, p.MapLeft + 300);
  ASSERT_GT(p.Image.Height, p.MapTop + 200);
  for (int32_t row = 0; row < 200; ++row)
    for (int32_t column = 0; column < 300; ++column)
      ASSERT_EQ(CellColour(p, column, row), Grey) << column << " " << row;
  int ticksAbove = 0, ticksLeft = 0;
  for (int32_t column = 0; column < 300; ++column)
    ticksAbove += p.Image.At(p.MapLeft + column, p.MapTop - 1) == TRgb{0, 0, 0};
  for (int32_t row = 0; row < 200; ++row)
    ticksLeft += p.Image.At(p.MapLeft - 1, p.MapTop + row) == TRgb{0, 0, 0};
  // 15 gon across in 0.05-gon cells, 10 gon down.
  EXPECT_GE(ticksAbove, 3);
  EXPECT_GE(ticksLeft, 3);
}

TEST(MapRender, RefusesAFixedRangeThatIsNoRange) {
  const TableCells cells(1, 1, {1});
  EXPECT_THROW(RenderMap(cells, Range(2, 2), 1), std::invalid_argument);
  EXPECT_THROW(RenderMap(cells, Range(3, 2), 1), std::invalid_argument);
  EXPECT_THROW(RenderMap(cells, Range(0, std::numeric_limits<double>::infinity()), 1),
               std::invalid_argument);
}

// From the scan to the picture: the point of a known direction lies in its pixel and
// takes the colour of its value.
TEST(MapRender, PutsAKnownPointAtItsPixelInItsColour) {
  std::vector<TScanPoint> points = Raster(120, 11, 98, 5, 0.05L);
  const TScan scan = ScanOf(points);
  std::vector<TAveragedPoint> records;
  for (const TScanPoint& q : points) records.push_back(Record(q, 2));
  // W = 120.35, Ze = 98.10: column 7, row 2; just above the middle of the scale.
  records[7 * 5 + 2].sD = 0.00401L;
  TMapBuilder builder(scan, MapFrameOf(scan, Steps(0.05L, 0.05L), 1), TMapValue::sD);
  builder.Add(0, records.data(), static_cast<int32_t>(records.size()));
  const TMapPicture p = RenderMap(builder, Range(0, 0.008), 1);
  EXPECT_EQ(CellColour(p, 7, 2), Teal);
  EXPECT_EQ(CellColour(p, 6, 2), DarkViolet);
  EXPECT_EQ(CellColour(p, 7, 3), DarkViolet);
  int teal = 0;
  for (int32_t row = 0; row < 5; ++row)
    for (int32_t column = 0; column < 11; ++column) teal += CellColour(p, column, row) == Teal;
  EXPECT_EQ(teal, 1);
}

TEST(MapRender, DoesNotDependOnTheThreadCount) {
  std::vector<float> values(97 * 61);
  for (size_t k = 0; k < values.size(); ++k)
    values[k] = k % 13 == 0 ? Empty : static_cast<float>((k * 7919) % 1000) / 7;
  const TableCells cells(97, 61, values);
  const TMapPicture one = RenderMap(cells, {}, 1);
  const TMapPicture three = RenderMap(cells, {}, 3);
  EXPECT_EQ(one.Image.Pixels, three.Image.Pixels);
  EXPECT_EQ(one.Counts, three.Counts);
}

TEST(MapRender, NumbersAreWrittenTheSameInEveryLocale) {
  EXPECT_EQ(MapNumberText(0.0012345, 3), "0.00123");
  EXPECT_EQ(MapNumberText(1394, 4), "1394");
  EXPECT_EQ(MapNumberText(3, 9), "3");
}

// The legend's texts are UTF-8: a German letter is one character wide and has a glyph of its
// own; a character the font lacks, or a byte that starts no character, is drawn as '?'.
TEST(MapFont, DrawsGermanLettersAndCountsCharactersNotBytes) {
  EXPECT_EQ(MapFont::TextWidth("Intensit\xc3\xa4t", 2), MapFont::TextWidth("Intensitat", 2));
  EXPECT_EQ(MapFont::TextWidth("\xff", 1), MapFont::TextWidth("?", 1));
  const auto drawn = [](const std::string& text) {
    std::vector<uint8_t> pixels(8 * 12, 0);
    MapFont::DrawText(pixels.data(), 8, 12, 1, 1, text, 1, 1);
    return pixels;
  };
  const std::string letters[] = {"\xc3\xa4", "\xc3\xb6", "\xc3\xbc", "\xc3\x84",
                                 "\xc3\x96", "\xc3\x9c", "\xc3\x9f"};
  std::set<std::vector<uint8_t>> glyphs = {drawn("?"), drawn("a"), drawn("o"), drawn("u"),
                                           drawn("A"), drawn("O"), drawn("U"), drawn("B")};
  for (const std::string& letter : letters) EXPECT_TRUE(glyphs.insert(drawn(letter)).second);
  EXPECT_EQ(drawn("\xc3\xa9"), drawn("?"));  // e with acute: not in the font
  EXPECT_EQ(drawn("\xc3"), drawn("?"));      // cut short
}
