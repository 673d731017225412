// The map of a run: the reference scan's directions as a panorama, the direction W across
// and the zenith angle Ze down, one cell per angular step of the run (or per square of a
// whole number of steps when that would exceed the largest map), each cell holding the
// worst value of the records whose reference points fall into it. The frame of cells is
// taken from the reference scan alone, so that a map can be filled while a run hands its
// records on and never holds them all.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "averaging/PointAverager.h"
#include "common/HugePages.h"
#include "run/RunSettings.h"
#include "scan/ScanPoint.h"

class TScan;
struct TResultStore;

enum class TMapValue : int { Pnum, sD, sW, sZe, sI, Intensity, Distance, DistanceChange };

// Which value of a cell's records the cell keeps. For the deviations and the distance
// change a large value is the warning; for pnum and intensity (a weak return) a small one;
// the distance keeps the farther, weaker return.
enum class TMapWorst { Largest, Smallest, LargestMagnitude };

struct TMapValueInfo {
  TMapValue Value;
  const char* Name;   // the command line's name, also the legend's
  const char* Unit;   // empty for counts and intensities
  const char* About;  // what the value is, for the legend
  TMapWorst Worst;
  bool Discrete;  // one colour per value (pnum)
};

const std::vector<TMapValueInfo>& MapValues();
const TMapValueInfo& MapValueInfo(TMapValue value);
// The value of a name, compared without regard to case; empty for an unknown name.
std::optional<TMapValue> MapValueNamed(const std::string& name);
// "pnum, sD, ...", for a message.
std::string MapValueNameList();

// The value a record shows: NaN when the record holds none. The distance is the averaged
// point's distance from the station, the distance change that distance minus the
// reference point's D.
float MapValueOf(TMapValue value, const TAveragedPoint& record, const TScanPoint& reference);

// The order in which a cell keeps values, as a 31-bit integer: larger is worse, NaN is the
// worst of all, and 0 (an empty cell) lies below every value. The float's last bit is
// given up, so that a cell can hold either a key or a record's index (a 31-bit number)
// and say which. Ties keep the first record.
uint32_t MapWorstKey(TMapWorst worst, float value);
// The value back from its key (the value itself, its last bit aside); MapEmptyValue() for 0.
// The bits of the cells' keys.
namespace MapKeys {
inline constexpr uint32_t EmptyBits = 0x7FC0DEADu;  // a quiet NaN no arithmetic produces
inline constexpr uint32_t NanKey = 0x7FFFFFFFu;
inline float FromOrderKey(uint32_t k) {
  return std::bit_cast<float>((k & 0x80000000u) ? (k & 0x7FFFFFFFu) : ~k);
}
// The order key of a 31-bit key's float with its last bit clear (of a negative float the
// order key holds the bits inverted), so that a whole number comes back whole.
inline uint32_t WithLastBitClear(uint32_t k) { return (k & 0x80000000u) ? (k & ~1u) : (k | 1u); }
}  // namespace MapKeys

// Inline: the picture reads every cell through it.
inline float MapValueOfKey(TMapWorst worst, uint32_t key) {
  using namespace MapKeys;
  if (key == 0) return std::bit_cast<float>(EmptyBits);
  if (key == NanKey) return std::numeric_limits<float>::quiet_NaN();
  switch (worst) {
    case TMapWorst::Largest:
      return FromOrderKey(WithLastBitClear(key << 1));
    case TMapWorst::Smallest:
      return FromOrderKey(WithLastBitClear(~(key << 1)));
    case TMapWorst::LargestMagnitude: {
      const uint32_t k = key - 1;
      const float magnitude = std::bit_cast<float>(k & ~1u);
      return (k & 1u) ? magnitude : -magnitude;
    }
  }
  return std::bit_cast<float>(EmptyBits);
}

// What a map gives for a cell without a point: a NaN whose bits no computed value
// carries (those are made the default NaN), tested by IsMapEmpty.
inline float MapEmptyValue() { return std::bit_cast<float>(MapKeys::EmptyBits); }
inline bool IsMapEmpty(float value) { return std::bit_cast<uint32_t>(value) == MapKeys::EmptyBits; }

// Where the cells lie. Directions are counted from Cut, which lies in the middle of the
// largest gap of the reference scan's directions, so that a scan crossing W = 0 is drawn
// in one piece; u = (W - Cut) mod 400. Step k of a column is round((u - UStart) / StepW),
// column k / Factor, and the same for rows with Ze from ZeStart.
struct TMapFrame {
  double Cut = 0;
  double UStart = 0;
  double ZeStart = 100;
  double StepW = 0.005, StepZe = 0.005;  // gon
  int32_t Factor = 1;                    // steps per cell, both ways
  int32_t Width = 1, Height = 1;

  // The column of a direction and the row of a zenith angle, or -1 outside the frame.
  int64_t Column(double w) const {
    double u = w - Cut;
    if (u < 0) u += 400;
    return CellOfStep((u - UStart) * InvStepW + 0.5, Factor, Width);
  }
  int64_t Row(double ze) const {
    return CellOfStep((ze - ZeStart) * InvStepZe + 0.5, Factor, Height);
  }
  // The cell of position y (in steps from the frame's edge, plus a half), or -1 outside:
  // the division by the factor is exact below 2^53 and cheaper than an integer one, and a
  // factor of 1 needs none.
  static int64_t CellOfStep(double y, int32_t factor, int32_t cells) {
    if (!(y >= 0 && y < 9.0e15)) return -1;
    const int64_t steps = static_cast<int64_t>(y);
    const int64_t cell =
        factor == 1 ? steps : static_cast<int64_t>(static_cast<double>(steps) / factor);
    return cell < cells ? cell : -1;
  }
  // The cell of a point (row * Width + column), or -1 outside the frame.
  int64_t CellOf(const TScanPoint& point) const {
    const int64_t row = Row(static_cast<double>(point.Ze.Value()));
    const int64_t column = Column(static_cast<double>(point.W.Value()));
    return row < 0 || column < 0 ? -1 : row * Width + column;
  }
  int64_t CellCount() const { return int64_t{Width} * Height; }
  // The image position (in cells, 0 at the left edge of column 0) of an unwrapped
  // direction Cut + u, and of a zenith angle; and back.
  double X(double wUnwrapped) const;
  double Y(double ze) const;
  double WAt(double x) const;  // in [0, 400)
  double ZeAt(double y) const;

  double InvStepW = 200, InvStepZe = 200;  // 1 / step, the one factor every cell uses
};

// What the frame of a map needs of the reference scan's points, gathered a batch at a time
// (a scan filed to disk is surveyed as it is read): which directions hold points and the
// least and largest zenith angle. The same points give the same frame in whatever batches
// and order they come.
class TMapFrameSurvey {
 public:
  explicit TMapFrameSurvey(const TRunSettings& settings);
  void Add(const TScanPoint* points, size_t n);
  // Takes in another survey of the same settings.
  void Merge(const TMapFrameSurvey& other);
  TMapFrame Frame(int32_t maxWidth = 8192, int32_t maxHeight = 4096) const;
  uint64_t Count() const { return Points; }
  const TRunSettings& Settings() const { return Of; }

 private:
  TRunSettings Of;
  double StepW = 0.005, StepZe = 0.005;
  size_t Bins = 1;
  std::vector<double> Least, Largest;  // per bin, +inf and -inf while empty
  double ZeMin = std::numeric_limits<double>::infinity();
  double ZeMax = -std::numeric_limits<double>::infinity();
  uint64_t Points = 0;
};

// The frame of a reference scan under the run's steps (HalfStep * 2); a step that is not a
// positive number takes the other one, or 0.005 gon when neither is. At most
// maxWidth x maxHeight cells; a scan without points gives one cell.
TMapFrame MapFrameOf(const TScan& reference, const TRunSettings& settings, int threads,
                     int32_t maxWidth = 8192, int32_t maxHeight = 4096);

// A map's cells as the renderer reads them, a tile at a time: the neighbours of a cell are
// mostly the neighbours of its point in the scan, whether the scanner measured column by
// column or row by row, so a tile reads the records it needs from a few short stretches.
class TMapCells {
 public:
  TMapCells(const TMapFrame& frame, TMapValue value) : Frame(frame), Value(value) {}
  virtual ~TMapCells() = default;
  // The values of the cells from (column, row) on, `columns` x `rows` of them, row by row;
  // MapEmptyValue() for a cell without a point.
  virtual void Tile(int32_t column, int32_t row, int32_t columns, int32_t rows,
                    float* values) const = 0;

  const TMapFrame Frame;
  const TMapValue Value;
};

// The cells of a map, row by row, in huge pages: points measured one after the other lie
// a row apart in the map when the scanner measures column by column, and in ordinary
// pages every one of them would cost a translation miss.
template <class T>
using TMapGrid = std::vector<T, THugePageAllocator<T>>;

// The map filled from the records as the run hands them on, or from a whole result store at
// once: one key (4 bytes) per cell.
class TMapBuilder : public TMapCells {
 public:
  // Keeps a reference to `reference`, which must outlive the builder.
  TMapBuilder(const TScan& reference, const TMapFrame& frame, TMapValue value);
  // Records first .. first + count - 1 of the run, in the reference scan's order.
  void Add(int32_t first, const TAveragedPoint* records, int32_t count);
  // One record with its reference point, for records that come without the scan's points
  // (a run in sectors); the same cells as Add.
  void Add(const TScanPoint& reference, const TAveragedPoint& record);
  // Every record of `store` (one per reference point) on `threads` threads, which meet only
  // where two stretches of points share a cell; the cells are those of Add in order.
  void AddAll(const TResultStore& store, int threads);
  void Tile(int32_t column, int32_t row, int32_t columns, int32_t rows,
            float* values) const override;

 private:
  friend class TMapIndex;
  // The key of record `index` as a cell holds it.
  uint32_t CellKey(const TAveragedPoint& record, int32_t index) const;

  const TScan& Reference;
  TMapWorst Worst;
  // A key with the top bit set, or (in a TMapIndex) a record's index.
  TMapGrid<uint32_t> Cells;
};

// Which record each cell of a map shows (the desktop program's hover): the cells of a
// builder filled with every record of a store, turned into the index of the first record
// whose key the cell holds, in the builder's memory.
class TMapIndex {
 public:
  // Takes over the cells of `builder`, which holds every record of `store`; keeps
  // references to the store and the reference scan, which must outlive the index.
  TMapIndex(TMapBuilder&& builder, const TResultStore& store, int threads);
  // The record a cell shows, or -1 for a cell without a point or outside the map.
  int32_t PointAt(int32_t column, int32_t row) const;

  const TMapFrame Frame;

 private:
  // The index of a store whose records are kept in a file, read in index order.
  void FromFile(TMapBuilder& builder, const TResultStore& store);
  TMapGrid<uint32_t> Cells;
};
