/*
 * Checks the map of scan results: how a grid of cells is laid over the scanned directions, which
 * value a cell shows, and how a cell leads back to a record. MapFrameOf turns a scan and its angle
 * steps into a frame, a TMapBuilder takes records by their index in the scan and keeps the worst
 * value per cell, and a TMapIndex is then made from the builder. The builder is moved into the
 * index, so its cells have to be read before that. The last tests check names, distances and the
 * ordering keys behind "worst" without a frame.
 */
#include "output/Map.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "output/MapFixture.h"
#include "output/ResultStore.h"

using namespace mapfixture;

namespace {

// A NaN is a real value here, the worst a cell can show, and must stay distinct from the mark of
// an empty cell. That is why the checks below ask for isnan and IsMapEmpty separately.
const float NaN = std::numeric_limits<float>::quiet_NaN();

// The expected sizes count the steps in the range plus one, divided by Factor and rounded up. A
// range of 1 gon at 0.05 gon has 21 columns; with Factor 3 that makes 7, and 11 rows become 4.
struct FrameCase {
  const char* Name;
  std::vector<TScanPoint> Points;
  Extended StepHz, StepV;
  int32_t MaxWidth, MaxHeight;
  int32_t Width, Height, Factor;
};

// Reads a strip one cell high over the full width. Tile fills the caller's buffer, so the vector
// must have its full size before the call.
std::vector<float> RowOf(const TMapCells& cells, int32_t row) {
  std::vector<float> values(static_cast<size_t>(cells.Frame.Width));
  cells.Tile(0, row, cells.Frame.Width, 1, values.data());
  return values;
}

}  // namespace

TEST(MapFrame, HasOneCellPerStepOverTheScannedRangeOrAWholeMultipleWithinTheLimit) {
  // The expected factor is the smallest that meets both limits, and it holds for both directions.
  // In the default limit case 200 gon at 0.001 gon are 200001 steps: 24 steps a cell would need
  // 8334 columns, more than 8192, while 25 need 8001. A scan without points still has a frame of
  // one cell.
  const std::vector<FrameCase> cases = {
      {"a raster of 21 x 11 steps", Raster(10, 21, 90, 11, 0.05L), 0.05L, 0.05L, 8192, 4096, 21, 11,
       1},
      {"steps of the settings, not of the points", Raster(10, 21, 90, 11, 0.05L), 0.1L, 0.25L, 8192,
       4096, 11, 3, 1},
      {"too wide: three steps a cell", Raster(10, 21, 90, 11, 0.05L), 0.05L, 0.05L, 10, 4096, 7, 4,
       3},
      {"too high: six steps a cell", Raster(10, 21, 90, 11, 0.05L), 0.05L, 0.05L, 8192, 2, 4, 2, 6},
      {"the default limit",
       {Point(100, 100), Point(200, 100), Point(300, 100)},
       0.001L,
       0.001L,
       8192,
       4096,
       8001,
       1,
       25},
      {"one point", {Point(123.4L, 87.6L)}, 0.05L, 0.05L, 8192, 4096, 1, 1, 1},
      {"no point", {}, 0.05L, 0.05L, 8192, 4096, 1, 1, 1},
      {"across W = 0", Raster(399.5L, 21, 100, 1, 0.05L), 0.05L, 0.05L, 8192, 4096, 21, 1, 1},
      {"the whole circle", Raster(0, 4000, 100, 1, 0.1L), 0.1L, 0.1L, 8192, 4096, 4000, 1, 1},
      {"the whole sphere", Raster(0, 400, 0, 201, 1), 1, 1, 8192, 4096, 400, 201, 1},
      {"no usable horizontal step", Raster(10, 21, 90, 11, 0.05L), 0, 0.05L, 8192, 4096, 21, 11, 1},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TScan scan = ScanOf(c.Points);
    // The frame must not depend on the number of threads that search the scan's range.
    for (int threads : {1, 3}) {
      const TMapFrame frame =
          MapFrameOf(scan, Steps(c.StepHz, c.StepV), threads, c.MaxWidth, c.MaxHeight);
      EXPECT_EQ(frame.Width, c.Width);
      EXPECT_EQ(frame.Height, c.Height);
      EXPECT_EQ(frame.Factor, c.Factor);
      // CellOf gives -1 outside the map, so this holds the frame to containing each point it was
      // made from, also where several steps share a cell.
      for (const TScanPoint& p : c.Points) ASSERT_GE(frame.CellOf(p), 0) << double(p.W.Value());
    }
  }
}

TEST(MapFrame, PutsEachPointOfARasterInTheCellOfItsStep) {
  const TScan scan = ScanOf(Raster(10, 21, 90, 11, 0.05L));
  const TMapFrame frame = MapFrameOf(scan, Steps(0.05L, 0.05L), 2);
  // The raster runs column by column with 11 points each, while cells are numbered row by row with
  // 21 each. Column 2, row 3 is point 2 * 11 + 3 = 25 and cell 3 * 21 + 2 = 65.
  for (int c = 0; c < 21; ++c)
    for (int r = 0; r < 11; ++r)
      ASSERT_EQ(frame.CellOf(scan.Points[static_cast<size_t>(c * 11 + r)]), r * 21 + c);
  // The zenith angle grows downwards, the direction to the right.
  EXPECT_NEAR(frame.ZeAt(0.5), 90, 1e-9);
  // Positions are counted in cells and a cell's centre lies at its half: the centre of column 20
  // is 10 + 20 * 0.05 = 11 gon.
  EXPECT_NEAR(frame.WAt(20.5), 11, 1e-9);
}

// A scan from W = 399.5 to 0.5 gon is one piece of 21 columns: it starts after the largest
// gap, not at W = 0.
TEST(MapFrame, DrawsAScanAcrossWZeroWithoutACutInItsMiddle) {
  const TScan scan = ScanOf(Raster(399.5L, 21, 100, 1, 0.05L));
  const TMapFrame frame = MapFrameOf(scan, Steps(0.05L, 0.05L), 1);
  ASSERT_EQ(frame.Width, 21);
  EXPECT_EQ(frame.CellOf(Point(399.5L, 100)), 0);
  // Columns count on from the start at 399.5 gon: 0.45 / 0.05 = 9 here, and W = 0 lies 0.5 gon
  // from the start, which is column 10.
  EXPECT_EQ(frame.CellOf(Point(399.95L, 100)), 9);
  EXPECT_EQ(frame.CellOf(Point(0, 100)), 10);
  EXPECT_EQ(frame.CellOf(Point(0.5L, 100)), 20);
  EXPECT_NEAR(frame.WAt(0.5), 399.5, 1e-9);
  EXPECT_NEAR(frame.WAt(20.5), 0.5, 1e-9);
  // A direction in the gap is outside the map.
  EXPECT_EQ(frame.CellOf(Point(200, 100)), -1);
}

// Two values that meet in one cell and the one that must win. Worse means fewer points, a larger
// deviation, a lower intensity, a longer distance or a larger change in either direction; at equal
// magnitude the positive change wins, and a NaN beats a number.
struct WorstCase {
  TMapValue Value;
  float A, B;  // the values of two records in one cell
  float Kept;
};

// What a record shows for a value: the record's own field, or for the distances the
// averaged point's distance (and its difference from the reference point's D).
void SetValue(TMapValue value, float v, TAveragedPoint& r, TScanPoint& p) {
  switch (value) {
    case TMapValue::Pnum:
      r.pnum = static_cast<int32_t>(v);
      break;
    case TMapValue::sD:
      r.sD = v;
      break;
    case TMapValue::sW:
      r.sW = v;
      break;
    case TMapValue::sZe:
      r.sZe = v;
      break;
    case TMapValue::sI:
      r.sI = v;
      break;
    case TMapValue::Intensity:
      r.I = static_cast<int32_t>(v);
      break;
    case TMapValue::Distance:
      // With Y and Z at zero the distance from the origin is v itself.
      r.X = v, r.Y = 0, r.Z = 0;
      break;
    case TMapValue::DistanceChange:
      // The change is measured against p.D(), so p has to be the scan point that the builder will
      // pair with this record.
      r.X = p.D() + v, r.Y = 0, r.Z = 0;
      break;
  }
}

TEST(MapBuilder, KeepsTheWorstValueOfACellWhicheverComesFirst) {
  const std::vector<WorstCase> cases = {
      {TMapValue::Pnum, 3, 1, 1},
      {TMapValue::sD, 0.002f, 0.005f, 0.005f},
      {TMapValue::sW, 0.0004f, 0.0001f, 0.0004f},
      {TMapValue::sZe, 0.0001f, 0.0003f, 0.0003f},
      {TMapValue::sI, 12, 3, 12},
      {TMapValue::Intensity, 900, 300, 300},
      {TMapValue::Distance, 10, 12, 12},
      {TMapValue::DistanceChange, 0.003f, -0.004f, -0.004f},
      {TMapValue::DistanceChange, -0.004f, 0.004f, 0.004f},
      {TMapValue::sD, NaN, 0.005f, NaN},
      {TMapValue::Pnum, 2, 2, 2},
  };
  for (const WorstCase& c : cases) {
    SCOPED_TRACE(std::string(MapValueInfo(c.Value).Name) + " " + std::to_string(c.A) + " " +
                 std::to_string(c.B));
    // Both orders of arrival must keep the same value.
    for (bool swapped : {false, true}) {
      // Two points of one direction, and one beside them.
      TScan scan = ScanOf({Point(50, 100), Point(50, 100), Point(50.05L, 100)});
      std::vector<TAveragedPoint> records = {Record(scan.Points[0], 3), Record(scan.Points[1], 3),
                                             Record(scan.Points[2], 3)};
      // Records pair with scan points by index, so record 0 is set against point 0 and record 1
      // against point 1.
      SetValue(c.Value, swapped ? c.B : c.A, records[0], scan.Points[0]);
      SetValue(c.Value, swapped ? c.A : c.B, records[1], scan.Points[1]);
      TMapBuilder builder(scan, MapFrameOf(scan, Steps(0.05L, 0.05L), 1), c.Value);
      // The two records of the cell arrive in separate calls, so the second call has to compare
      // with what the first one left. The first argument is the scan index of the first record
      // passed.
      builder.Add(0, records.data(), 1);
      builder.Add(1, records.data() + 1, 2);
      const float kept = RowOf(builder, 0)[0];
      // A NaN equals nothing, itself included, so the comparison below could not check it.
      if (std::isnan(c.Kept)) {
        EXPECT_TRUE(std::isnan(kept) && !IsMapEmpty(kept));
      } else {
        EXPECT_FLOAT_EQ(kept, c.Kept);
      }
    }
  }
}

TEST(MapBuilder, LeavesACellWithoutAPointEmpty) {
  // A raster with a hole at column 1, row 1.
  std::vector<TScanPoint> points = Raster(10, 3, 90, 3, 0.05L);
  // The raster has 3 points a column, so index 1 * 3 + 1 = 4 is column 1, row 1.
  points.erase(points.begin() + 4);
  const TScan scan = ScanOf(points);
  std::vector<TAveragedPoint> records;
  for (const TScanPoint& p : points) records.push_back(Record(p, 2));
  TMapBuilder builder(scan, MapFrameOf(scan, Steps(0.05L, 0.05L), 1), TMapValue::Pnum);
  builder.Add(0, records.data(), static_cast<int32_t>(records.size()));
  const std::vector<float> row = RowOf(builder, 1);
  EXPECT_EQ(row[0], 2);
  EXPECT_TRUE(IsMapEmpty(row[1]));
  EXPECT_EQ(row[2], 2);
  // No value is taken for an empty cell, not even a NaN.
  EXPECT_FALSE(IsMapEmpty(NaN));
  // The sign bit gives this NaN another bit pattern, which must not be mistaken for the empty mark
  // either.
  EXPECT_FALSE(IsMapEmpty(-NaN));
}

// The desktop program's map of a whole store and the command line's map of the records as
// they pass are the same cells, on any number of threads; a cell leads back to the first
// record of its worst value.
TEST(MapBuilder, FillsTheSameCellsFromAWholeStoreOnAnyNumberOfThreads) {
  // The fixed seed gives the same sequence of numbers in each run, so a failure can be repeated.
  std::mt19937 random(7);
  // The noise of 0.01 gon stays below half a step of 0.05, so points are shifted without changing
  // places with their neighbours.
  std::uniform_real_distribution<double> noise(-0.01, 0.01), value(0, 0.01);
  std::vector<TScanPoint> points;
  for (int c = 0; c < 40; ++c)
    for (int r = 0; r < 30; ++r)
      if (random() % 10 != 0)  // dropouts
        points.push_back(Point(398 + c * 0.05L + noise(random), 95 + r * 0.05L + noise(random),
                               10 + value(random), static_cast<int32_t>(random() % 1000)));
  const TScan scan = ScanOf(points);
  TResultStore store;
  for (const TScanPoint& p : points) {
    TAveragedPoint r = Record(p, 1 + static_cast<int32_t>(random() % 3));
    r.X = p.X.Value() * (1 + value(random) / 100);
    r.sD = value(random);
    r.sW = value(random);
    // About one record in 50 has a NaN, so that NaNs also go through the choice of the worst value
    // and the search for its record.
    r.sZe = random() % 50 == 0 ? std::numeric_limits<Extended>::quiet_NaN() : value(random);
    r.sI = value(random) * 100;
    store.Points.push_back(r);
  }
  // Two steps a cell, so that cells hold several points.
  const TMapFrame frame = MapFrameOf(scan, Steps(0.05L, 0.05L), 2, 20, 4096);
  ASSERT_EQ(frame.Factor, 2);
  for (const TMapValueInfo& info : MapValues()) {
    SCOPED_TRACE(info.Name);
    TMapBuilder passing(scan, frame, info.Value);
    // Seven records at a time, as a stream would bring them; the last part may be shorter.
    for (int32_t first = 0; first < store.Count(); first += 7)
      passing.Add(first, store.Points.data() + first, std::min(7, store.Count() - first));
    for (int threads : {1, 2, 5}) {
      TMapBuilder whole(scan, frame, info.Value);
      whole.AddAll(store, threads);
      for (int32_t row = 0; row < frame.Height; ++row) {
        const std::vector<float> a = RowOf(passing, row), b = RowOf(whole, row);
        // The bits are compared because empty cells and NaNs must match too, which == on floats
        // would not show.
        for (size_t c = 0; c < a.size(); ++c)
          ASSERT_EQ(std::bit_cast<uint32_t>(a[c]), std::bit_cast<uint32_t>(b[c]))
              << "row " << row << " column " << c << ", " << threads << " threads";
      }
      // The rows are copied out now because the builder is moved into the index next.
      std::vector<std::vector<float>> rows;
      for (int32_t row = 0; row < frame.Height; ++row) rows.push_back(RowOf(whole, row));
      const TMapIndex index(std::move(whole), store, threads);
      // Each cell's record lies in the cell, shows its value, and no earlier record of the
      // cell shows the same.
      std::vector<int32_t> first(static_cast<size_t>(frame.CellCount()), -1);
      // Going backwards, a lower index overwrites a higher one, so the first matching record is
      // left. A cell that no point falls into keeps -1, which is also what PointAt must give for
      // it.
      for (int32_t i = store.Count() - 1; i >= 0; --i) {
        const int64_t cell = frame.CellOf(scan.Points[static_cast<size_t>(i)]);
        const float v = MapValueOf(info.Value, store.Points[static_cast<size_t>(i)],
                                   scan.Points[static_cast<size_t>(i)]);
        const float shown =
            rows[static_cast<size_t>(cell / frame.Width)][static_cast<size_t>(cell % frame.Width)];
        // Keys are compared rather than floats: a NaN's key equals itself, and the shown value may
        // differ from the record's in its last bit.
        if (MapWorstKey(info.Worst, v) == MapWorstKey(info.Worst, shown))
          first[static_cast<size_t>(cell)] = i;
      }
      for (int64_t cell = 0; cell < frame.CellCount(); ++cell)
        ASSERT_EQ(index.PointAt(static_cast<int32_t>(cell % frame.Width),
                                static_cast<int32_t>(cell / frame.Width)),
                  first[static_cast<size_t>(cell)])
            << "cell " << cell << ", " << threads << " threads";
    }
  }
}

TEST(MapIndex, HasNoPointOutsideTheMap) {
  const TScan scan = ScanOf({Point(10, 100)});
  TResultStore store;
  store.Points.push_back(Record(scan.Points[0]));
  TMapBuilder builder(scan, MapFrameOf(scan, Steps(0.05L, 0.05L), 1), TMapValue::sD);
  builder.AddAll(store, 1);
  const TMapIndex index(std::move(builder), store, 1);
  EXPECT_EQ(index.PointAt(0, 0), 0);
  // The map of one point is a single cell, so these are its four neighbours, one beyond each edge.
  for (auto [column, row] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}})
    EXPECT_EQ(index.PointAt(column, row), -1);
}

TEST(MapValue, TheDistancesAreTheAveragedPointsAndTheirChangeFromTheReference) {
  TScanPoint reference = Point(50, 100, 12.5L);
  TAveragedPoint record;
  // The distance is the root of 9 + 16 + 144, which is 13; less the reference's 12.5 that leaves a
  // change of 0.5.
  record.X = 3, record.Y = 4, record.Z = 12;
  EXPECT_FLOAT_EQ(MapValueOf(TMapValue::Distance, record, reference), 13);
  EXPECT_FLOAT_EQ(MapValueOf(TMapValue::DistanceChange, record, reference), 0.5f);
}

TEST(MapValue, NamesAreFoundWithoutRegardToCase) {
  EXPECT_EQ(MapValueNamed("pnum"), TMapValue::Pnum);
  EXPECT_EQ(MapValueNamed("SZE"), TMapValue::sZe);
  EXPECT_EQ(MapValueNamed("dD"), TMapValue::DistanceChange);
  // An unknown or empty name gives no value instead of falling back to a default.
  EXPECT_EQ(MapValueNamed("sigma"), std::nullopt);
  EXPECT_EQ(MapValueNamed(""), std::nullopt);
  EXPECT_EQ(MapValueNameList(), "pnum, sD, sW, sZe, sI, intensity, distance, dD");
}

// Keys order values from best to worst and give them back (but for their last bit).
TEST(MapValue, WorstKeysRiseWithWorseValuesAndGiveThemBack) {
  const float inf = std::numeric_limits<float>::infinity();
  // Each list runs from best to worst. The pair 7 and 7.000002f is about four float steps apart,
  // so the keys must still separate them although they give up the last bit; with
  // LargestMagnitude, -0.25 ranks just below 0.25.
  const std::vector<std::pair<TMapWorst, std::vector<float>>> orders = {
      {TMapWorst::Largest, {-inf, -3, -0.5f, 0, 1e-30f, 0.25f, 7, 7.000002f, inf, NaN}},
      {TMapWorst::Smallest, {inf, 7, 0.25f, 0, -0.5f, -3, -inf, NaN}},
      {TMapWorst::LargestMagnitude, {0, 1e-30f, -0.25f, 0.25f, -7, 7, -inf, inf, NaN}},
  };
  for (const auto& [worst, values] : orders) {
    uint32_t previous = 0;  // an empty cell lies below every value
    for (float v : values) {
      SCOPED_TRACE(v);
      const uint32_t key = MapWorstKey(worst, v);
      // Strictly greater: two different neighbours in a list may not share a key, and no value may
      // take key 0.
      EXPECT_GT(key, previous);
      EXPECT_LT(key, 0x80000000u);  // the top bit tells a key from a record's index
      previous = key;
      const float back = MapValueOfKey(worst, key);
      if (std::isnan(v))
        EXPECT_TRUE(std::isnan(back) && !IsMapEmpty(back));
      else
        EXPECT_FLOAT_EQ(back, v);
    }
    EXPECT_TRUE(IsMapEmpty(MapValueOfKey(worst, 0)));
  }
}
