#include "output/Map.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cmath>
#include <limits>

#include "common/Parallel.h"
#include "output/ResultStore.h"
#include "scan/Scan.h"

namespace {

const std::vector<TMapValueInfo> Values = {
    {TMapValue::Pnum, "pnum", "", "points averaged", TMapWorst::Smallest, true},
    {TMapValue::sD, "sD", "m", "deviation of the distance", TMapWorst::Largest, false},
    {TMapValue::sW, "sW", "gon", "deviation of the direction", TMapWorst::Largest, false},
    {TMapValue::sZe, "sZe", "gon", "deviation of the zenith angle", TMapWorst::Largest, false},
    {TMapValue::sI, "sI", "", "deviation of the intensity", TMapWorst::Largest, false},
    {TMapValue::Intensity, "intensity", "", "averaged intensity", TMapWorst::Smallest, false},
    {TMapValue::Distance, "distance", "m", "averaged distance", TMapWorst::Largest, false},
    {TMapValue::DistanceChange, "dD", "m", "averaged minus reference distance",
     TMapWorst::LargestMagnitude, false},
};

using MapKeys::EmptyBits;
using MapKeys::FromOrderKey;
using MapKeys::NanKey;
using MapKeys::WithLastBitClear;
// A cell holding a key has this bit set; a cell of a TMapIndex holds a record's index.
constexpr uint32_t KeyBit = 0x80000000u;

// Float bits in an order in which unsigned comparison follows the numbers.
uint32_t OrderKey(float v) {
  const uint32_t b = std::bit_cast<uint32_t>(v);
  return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
}

// Work is handed out in chunks of points large enough to make the handing out cheap.
constexpr size_t Chunk = size_t{1} << 16;

double Wrap400(double w) {
  w = std::fmod(w, 400.0);
  if (w < 0) w += 400;
  return w >= 400 ? 0 : w;
}

}  // namespace

const std::vector<TMapValueInfo>& MapValues() { return Values; }

const TMapValueInfo& MapValueInfo(TMapValue value) { return Values[static_cast<size_t>(value)]; }

std::optional<TMapValue> MapValueNamed(const std::string& name) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const TMapValueInfo& info : Values)
    if (lower(info.Name) == lower(name)) return info.Value;
  return std::nullopt;
}

std::string MapValueNameList() {
  std::string list;
  for (const TMapValueInfo& info : Values)
    list += (list.empty() ? "" : ", ") + std::string(info.Name);
  return list;
}

float MapValueOf(TMapValue value, const TAveragedPoint& record, const TScanPoint& reference) {
  double v = 0;
  switch (value) {
    case TMapValue::Pnum:
      return static_cast<float>(record.pnum);
    case TMapValue::Intensity:
      return static_cast<float>(record.I);
    case TMapValue::sD:
      v = static_cast<double>(record.sD.Value());
      break;
    case TMapValue::sW:
      v = static_cast<double>(record.sW.Value());
      break;
    case TMapValue::sZe:
      v = static_cast<double>(record.sZe.Value());
      break;
    case TMapValue::sI:
      v = static_cast<double>(record.sI.Value());
      break;
    case TMapValue::Distance:
    case TMapValue::DistanceChange: {
      // A colour needs no 80 bits: in double the distance and its change keep some 1e-14 m.
      const double x = static_cast<double>(record.X.Value());
      const double y = static_cast<double>(record.Y.Value());
      const double z = static_cast<double>(record.Z.Value());
      v = std::sqrt(x * x + y * y + z * z);
      if (value == TMapValue::DistanceChange) v -= static_cast<double>(reference.D());
      break;
    }
  }
  // Every NaN becomes the default one, so that no value looks like an empty cell.
  return std::isnan(v) ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(v);
}

uint32_t MapWorstKey(TMapWorst worst, float value) {
  if (std::isnan(value)) return NanKey;
  switch (worst) {
    case TMapWorst::Largest:
      return OrderKey(value) >> 1;
    case TMapWorst::Smallest:
      return ~OrderKey(value) >> 1;
    case TMapWorst::LargestMagnitude: {
      // The magnitude's bits, the sign below them (of two values of one magnitude the
      // positive is worse), one above 0 so that a zero is no empty cell.
      const uint32_t magnitude = (std::bit_cast<uint32_t>(value) & 0x7FFFFFFFu) >> 1;
      return ((magnitude << 1) | (value > 0 ? 1u : 0u)) + 1;
    }
  }
  return NanKey;
}

// ---- frame ----------------------------------------------------------------------

double TMapFrame::X(double wUnwrapped) const {
  return ((wUnwrapped - Cut - UStart) * InvStepW + 0.5) / Factor;
}

double TMapFrame::Y(double ze) const { return ((ze - ZeStart) * InvStepZe + 0.5) / Factor; }

double TMapFrame::WAt(double x) const { return Wrap400(Cut + UStart + (x * Factor - 0.5) * StepW); }

double TMapFrame::ZeAt(double y) const { return ZeStart + (y * Factor - 0.5) * StepZe; }

TMapFrameSurvey::TMapFrameSurvey(const TRunSettings& settings) : Of(settings) {
  // A step finer than a nanogon is no scanner's; it would only overflow the step count.
  auto usable = [](Extended half) { return std::isfinite(half) && half * 2 >= 1e-9L; };
  const bool w = usable(settings.HalfStepHz), ze = usable(settings.HalfStepV);
  StepW = static_cast<double>(w ? settings.HalfStepHz * 2 : ze ? settings.HalfStepV * 2 : 0.005L);
  StepZe = static_cast<double>(ze ? settings.HalfStepV * 2 : StepW);
  // Which directions hold points, in bins of at least two steps (a raster of one step
  // leaves no empty bin between its columns), at most 2^18 of them; each bin keeps its
  // least and largest direction, which give the ends of the map once the gap is known,
  // so that the points are read once.
  Bins = static_cast<size_t>(
      std::clamp(std::ceil(400 / (2 * StepW)), 1.0, static_cast<double>(1 << 18)));
}

void TMapFrameSurvey::Add(const TScanPoint* points, size_t n) {
  if (n == 0) return;
  if (Least.empty()) {
    Least.assign(Bins, std::numeric_limits<double>::infinity());
    Largest.assign(Bins, -std::numeric_limits<double>::infinity());
  }
  // In locals: a member could share its memory with a bin as far as the compiler knows,
  // and would be read and written back with every point.
  const double perGon = static_cast<double>(Bins) / 400;
  const size_t lastBin = Bins - 1;
  double* const least = Least.data();
  double* const largest = Largest.data();
  double zeMin = ZeMin, zeMax = ZeMax;
  for (size_t i = 0; i < n; ++i) {
    const double wi = points[i].W.ToDouble();
    const double zi = points[i].Ze.ToDouble();
    // Through a signed integer: W is never negative, and the unsigned conversion costs
    // a test and a branch for values beyond 2^63.
    const size_t bin = std::min(lastBin, static_cast<size_t>(static_cast<int64_t>(wi * perGon)));
    least[bin] = std::min(least[bin], wi);
    largest[bin] = std::max(largest[bin], wi);
    zeMin = std::min(zeMin, zi);
    zeMax = std::max(zeMax, zi);
  }
  ZeMin = zeMin;
  ZeMax = zeMax;
  Points += n;
}

void TMapFrameSurvey::Merge(const TMapFrameSurvey& other) {
  if (other.Points == 0) return;
  if (Least.empty()) {
    Least.assign(Bins, std::numeric_limits<double>::infinity());
    Largest.assign(Bins, -std::numeric_limits<double>::infinity());
  }
  for (size_t k = 0; k < Bins; ++k) {
    Least[k] = std::min(Least[k], other.Least[k]);
    Largest[k] = std::max(Largest[k], other.Largest[k]);
  }
  ZeMin = std::min(ZeMin, other.ZeMin);
  ZeMax = std::max(ZeMax, other.ZeMax);
  Points += other.Points;
}

TMapFrame TMapFrameSurvey::Frame(int32_t maxWidth, int32_t maxHeight) const {
  TMapFrame frame;
  frame.StepW = StepW;
  frame.StepZe = StepZe;
  frame.InvStepW = 1 / frame.StepW;
  frame.InvStepZe = 1 / frame.StepZe;
  if (Points == 0) return frame;
  const size_t bins = Bins;
  const std::vector<double>& least = Least;
  const std::vector<double>& largest = Largest;
  const double zeMin = ZeMin, zeMax = ZeMax;
  auto isOccupied = [&](size_t bin) { return least[bin] <= largest[bin]; };

  // The largest run of empty bins, round the circle; the cut goes into its middle, where
  // no point lies within half a bin. Without an empty bin the scan goes all round, and the
  // seam stays at W = 0.
  size_t first = 0;
  while (first < bins && !isOccupied(first)) ++first;
  size_t bestStart = 0, bestLength = 0;
  for (size_t k = 0, runStart = 0, run = 0; k < bins; ++k) {
    const size_t bin = (first + k) % bins;
    if (isOccupied(bin)) {
      run = 0;
      continue;
    }
    if (run++ == 0) runStart = bin;
    if (run > bestLength) bestLength = run, bestStart = runStart;
  }
  frame.Cut = bestLength == 0 ? 0
                              : Wrap400((static_cast<double>(bestStart) + bestLength / 2.0) *
                                        (400.0 / static_cast<double>(bins)));
  // The map's ends: the least direction of the first bin after the gap and the largest of
  // the last before it (u rises with W between them), in u as Cell computes it.
  auto toU = [&](double w) {
    double u = w - frame.Cut;
    if (u < 0) u += 400;
    return u;
  };
  const size_t after = bestLength == 0 ? first : (bestStart + bestLength) % bins;
  size_t before = bestLength == 0 ? first + bins - 1 : bestStart + bins - 1;
  while (!isOccupied(before % bins)) --before;
  const double uMin = toU(least[after]), uMax = toU(largest[before % bins]);
  frame.UStart = uMin;
  frame.ZeStart = zeMin;
  // The step counts of the farthest points, by the arithmetic of Column and Row (which
  // rises with the angle), so that every point has its cell.
  const int64_t stepsW = static_cast<int64_t>(std::floor((uMax - uMin) * frame.InvStepW + 0.5)) + 1;
  const int64_t stepsZe =
      static_cast<int64_t>(std::floor((zeMax - zeMin) * frame.InvStepZe + 0.5)) + 1;
  const int64_t factor = std::max<int64_t>(
      {1, (stepsW + maxWidth - 1) / maxWidth, (stepsZe + maxHeight - 1) / maxHeight});
  frame.Factor =
      static_cast<int32_t>(std::min<int64_t>(factor, std::numeric_limits<int32_t>::max()));
  frame.Width = static_cast<int32_t>((stepsW - 1) / frame.Factor + 1);
  frame.Height = static_cast<int32_t>((stepsZe - 1) / frame.Factor + 1);
  return frame;
}

TMapFrame MapFrameOf(const TScan& reference, const TRunSettings& settings, int threads,
                     int32_t maxWidth, int32_t maxHeight) {
  const TScanPoints& points = reference.Points;
  const size_t n = points.size();
  if (threads < 1) threads = 1;
  const size_t chunks = (n + Chunk - 1) / Chunk;
  std::vector<TMapFrameSurvey> parts(static_cast<size_t>(threads), TMapFrameSurvey(settings));
  ParallelFor(chunks, threads, [&](size_t c, int worker) {
    const size_t end = std::min(n, (c + 1) * Chunk);
    parts[static_cast<size_t>(worker)].Add(points.data() + c * Chunk, end - c * Chunk);
  });
  TMapFrameSurvey survey(settings);
  for (const TMapFrameSurvey& part : parts) survey.Merge(part);
  return survey.Frame(maxWidth, maxHeight);
}

// ---- builder ----------------------------------------------------------------------

TMapBuilder::TMapBuilder(const TScan& reference, const TMapFrame& frame, TMapValue value)
    : TMapCells(frame, value),
      Reference(reference),
      Worst(MapValueInfo(value).Worst),
      Cells(static_cast<size_t>(frame.CellCount()), KeyBit) {}

uint32_t TMapBuilder::CellKey(const TAveragedPoint& record, int32_t index) const {
  return KeyBit | MapWorstKey(Worst, MapValueOf(Value, record,
                                                Reference.Points[static_cast<size_t>(index)]));
}

void TMapBuilder::Add(int32_t first, const TAveragedPoint* records, int32_t count) {
  const TScanPoint* points = Reference.Points.data() + first;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t cell = Frame.CellOf(points[i]);
    if (cell < 0) continue;
    const uint32_t key = CellKey(records[i], first + i);
    uint32_t& kept = Cells[static_cast<size_t>(cell)];
    if (key > kept) kept = key;
  }
}

void TMapBuilder::Add(const TScanPoint& reference, const TAveragedPoint& record) {
  const int64_t cell = Frame.CellOf(reference);
  if (cell < 0) return;
  const uint32_t key = KeyBit | MapWorstKey(Worst, MapValueOf(Value, record, reference));
  uint32_t& kept = Cells[static_cast<size_t>(cell)];
  if (key > kept) kept = key;
}

void TMapBuilder::AddAll(const TResultStore& store, int threads) {
  if (store.File) {
    // Read back in index order: Add's cells.
    store.ForEachBlock(Reference, [&](int64_t, const TAveragedPoint* records,
                                      const TScanPoint* points, const TGridIndex*, size_t count) {
      for (size_t i = 0; i < count; ++i) Add(points[i], records[i]);
    });
    return;
  }
  const size_t n = std::min(Reference.Points.size(), store.Points.size());
  const TScanPoint* points = Reference.Points.data();
  const TAveragedPoint* records = store.Points.data();
  // The largest key wins whichever thread gets there first, so the cells are the same on
  // any number of threads; a stretch of a scan rarely meets another's cells, so the
  // exchange almost never has to be repeated.
  ParallelFor((n + Chunk - 1) / Chunk, threads, [&](size_t c, int) {
    const size_t end = std::min(n, (c + 1) * Chunk);
    for (size_t k = c * Chunk; k < end; ++k) {
      const int64_t cell = Frame.CellOf(points[k]);
      if (cell < 0) continue;
      const uint32_t key = CellKey(records[k], static_cast<int32_t>(k));
      std::atomic_ref<uint32_t> kept(Cells[static_cast<size_t>(cell)]);
      uint32_t old = kept.load(std::memory_order_relaxed);
      while (key > old && !kept.compare_exchange_weak(old, key, std::memory_order_relaxed)) {
      }
    }
  });
}

void TMapBuilder::Tile(int32_t column, int32_t row, int32_t columns, int32_t rows,
                       float* values) const {
  for (int32_t r = 0; r < rows; ++r) {
    const uint32_t* cells =
        Cells.data() + static_cast<size_t>(row + r) * static_cast<size_t>(Frame.Width) + column;
    for (int32_t c = 0; c < columns; ++c) *values++ = MapValueOfKey(Worst, cells[c] & ~KeyBit);
  }
}

// ---- index of a result store -------------------------------------------------------

TMapIndex::TMapIndex(TMapBuilder&& builder, const TResultStore& store, int threads)
    : Frame(builder.Frame) {
  if (store.File) {
    FromFile(builder, store);
    return;
  }
  const size_t n = std::min(builder.Reference.Points.size(), store.Points.size());
  const TScanPoint* points = builder.Reference.Points.data();
  const TAveragedPoint* records = store.Points.data();
  TMapGrid<uint32_t>& cells = builder.Cells;
  // A cell goes to the lowest index whose key it holds, the record Add would have kept.
  // A cell that already went to another record of the same key keeps the lower index.
  ParallelFor((n + Chunk - 1) / Chunk, threads, [&](size_t c, int) {
    const size_t end = std::min(n, (c + 1) * Chunk);
    for (size_t k = c * Chunk; k < end; ++k) {
      const int64_t cell = Frame.CellOf(points[k]);
      if (cell < 0) continue;
      const uint32_t i = static_cast<uint32_t>(k);
      const uint32_t key = builder.CellKey(records[k], static_cast<int32_t>(k));
      std::atomic_ref<uint32_t> kept(cells[static_cast<size_t>(cell)]);
      uint32_t old = kept.load(std::memory_order_relaxed);
      for (;;) {
        const bool mine =
            (old & KeyBit)
                ? old == key
                : i < old && builder.CellKey(records[old], static_cast<int32_t>(old)) == key;
        if (!mine || kept.compare_exchange_weak(old, i, std::memory_order_relaxed)) break;
      }
    }
  });
  Cells = std::move(cells);
}

void TMapIndex::FromFile(TMapBuilder& builder, const TResultStore& store) {
  // In index order a cell already given to a record keeps it (that record's index is
  // lower); a cell still holding a key goes to the first record of that key.
  TMapGrid<uint32_t>& cells = builder.Cells;
  store.ForEachBlock(
      builder.Reference, [&](int64_t first, const TAveragedPoint* records, const TScanPoint* points,
                             const TGridIndex*, size_t count) {
        for (size_t i = 0; i < count; ++i) {
          const int64_t cell = Frame.CellOf(points[i]);
          if (cell < 0) continue;
          const uint32_t key =
              KeyBit | MapWorstKey(builder.Worst, MapValueOf(builder.Value, records[i], points[i]));
          uint32_t& kept = cells[static_cast<size_t>(cell)];
          if (kept == key) kept = static_cast<uint32_t>(first + static_cast<int64_t>(i));
        }
      });
  Cells = std::move(cells);
}

int32_t TMapIndex::PointAt(int32_t column, int32_t row) const {
  if (column < 0 || row < 0 || column >= Frame.Width || row >= Frame.Height) return -1;
  const uint32_t cell = Cells[static_cast<size_t>(row) * static_cast<size_t>(Frame.Width) + column];
  return (cell & KeyBit) ? -1 : static_cast<int32_t>(cell);
}
