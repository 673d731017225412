#include "output/Map.h"

#include <algorithm>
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

constexpr uint32_t EmptyBits = 0x7FC0DEADu;  // a quiet NaN no arithmetic produces
constexpr uint32_t NanKey = 0xFFFFFFFFu;

// Float bits in an order in which unsigned comparison follows the numbers.
uint32_t OrderKey(float v) {
  const uint32_t b = std::bit_cast<uint32_t>(v);
  return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
}

float FromOrderKey(uint32_t k) {
  return std::bit_cast<float>((k & 0x80000000u) ? (k & 0x7FFFFFFFu) : ~k);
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
  Extended v = 0;
  switch (value) {
    case TMapValue::Pnum:
      v = record.pnum;
      break;
    case TMapValue::sD:
      v = record.sD.Value();
      break;
    case TMapValue::sW:
      v = record.sW.Value();
      break;
    case TMapValue::sZe:
      v = record.sZe.Value();
      break;
    case TMapValue::sI:
      v = record.sI.Value();
      break;
    case TMapValue::Intensity:
      v = record.I;
      break;
    case TMapValue::Distance:
    case TMapValue::DistanceChange: {
      const Extended x = record.X.Value(), y = record.Y.Value(), z = record.Z.Value();
      v = std::sqrt(x * x + y * y + z * z);
      if (value == TMapValue::DistanceChange) v -= reference.D.Value();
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
      return OrderKey(value);
    case TMapWorst::Smallest:
      return ~OrderKey(value);
    case TMapWorst::LargestMagnitude: {
      // The magnitude's bits, the sign below them (of two values of one magnitude the
      // positive is worse), one above 0 so that a zero is no empty cell.
      const uint32_t magnitude = std::bit_cast<uint32_t>(value) & 0x7FFFFFFFu;
      return ((magnitude << 1) | (value > 0 ? 1u : 0u)) + 1;
    }
  }
  return NanKey;
}

float MapValueOfKey(TMapWorst worst, uint32_t key) {
  if (key == 0) return MapEmptyValue();
  if (key == NanKey) return std::numeric_limits<float>::quiet_NaN();
  switch (worst) {
    case TMapWorst::Largest:
      return FromOrderKey(key);
    case TMapWorst::Smallest:
      return FromOrderKey(~key);
    case TMapWorst::LargestMagnitude: {
      const uint32_t k = key - 1;
      const float magnitude = std::bit_cast<float>(k >> 1);
      return (k & 1u) ? magnitude : -magnitude;
    }
  }
  return MapEmptyValue();
}

float MapEmptyValue() { return std::bit_cast<float>(EmptyBits); }

bool IsMapEmpty(float value) { return std::bit_cast<uint32_t>(value) == EmptyBits; }

// ---- frame ----------------------------------------------------------------------

int64_t TMapFrame::Column(double w) const {
  double u = w - Cut;
  if (u < 0) u += 400;
  const double k = std::floor((u - UStart) * InvStepW + 0.5);
  if (!(k >= 0)) return -1;
  const int64_t column = static_cast<int64_t>(k) / Factor;
  return column < Width ? column : -1;
}

int64_t TMapFrame::Row(double ze) const {
  const double k = std::floor((ze - ZeStart) * InvStepZe + 0.5);
  if (!(k >= 0)) return -1;
  const int64_t row = static_cast<int64_t>(k) / Factor;
  return row < Height ? row : -1;
}

double TMapFrame::X(double wUnwrapped) const {
  return ((wUnwrapped - Cut - UStart) * InvStepW + 0.5) / Factor;
}

double TMapFrame::Y(double ze) const { return ((ze - ZeStart) * InvStepZe + 0.5) / Factor; }

double TMapFrame::WAt(double x) const { return Wrap400(Cut + UStart + (x * Factor - 0.5) * StepW); }

double TMapFrame::ZeAt(double y) const { return ZeStart + (y * Factor - 0.5) * StepZe; }

TMapFrame MapFrameOf(const TScan& reference, const TRunSettings& settings, int threads,
                     int32_t maxWidth, int32_t maxHeight) {
  TMapFrame frame;
  // A step finer than a nanogon is no scanner's; it would only overflow the step count.
  auto usable = [](Extended half) { return std::isfinite(half) && half * 2 >= 1e-9L; };
  const bool w = usable(settings.HalfStepHz), ze = usable(settings.HalfStepV);
  frame.StepW = static_cast<double>(w    ? settings.HalfStepHz * 2
                                    : ze ? settings.HalfStepV * 2
                                         : 0.005L);
  frame.StepZe = static_cast<double>(ze ? settings.HalfStepV * 2 : frame.StepW);
  frame.InvStepW = 1 / frame.StepW;
  frame.InvStepZe = 1 / frame.StepZe;
  const TScanPoints& points = reference.Points;
  const size_t n = points.size();
  if (n == 0) return frame;
  if (threads < 1) threads = 1;
  const size_t chunks = (n + Chunk - 1) / Chunk;

  // Which directions hold points, in bins of at least two steps (a raster of one step
  // leaves no empty bin between its columns), at most 2^22 of them.
  const size_t bins = static_cast<size_t>(
      std::clamp(std::ceil(400 / (2 * frame.StepW)), 1.0, static_cast<double>(1 << 22)));
  const size_t words = (bins + 63) / 64;
  struct TPart {
    std::vector<uint64_t> Occupied;
    double ZeMin = std::numeric_limits<double>::infinity();
    double ZeMax = -std::numeric_limits<double>::infinity();
    double UMin = std::numeric_limits<double>::infinity();
    double UMax = -std::numeric_limits<double>::infinity();
  };
  std::vector<TPart> parts(static_cast<size_t>(threads));
  for (TPart& part : parts) part.Occupied.assign(words, 0);
  ParallelFor(chunks, threads, [&](size_t c, int worker) {
    TPart& part = parts[static_cast<size_t>(worker)];
    const size_t end = std::min(n, (c + 1) * Chunk);
    for (size_t i = c * Chunk; i < end; ++i) {
      const double wi = static_cast<double>(points[i].W.Value());
      const double zi = static_cast<double>(points[i].Ze.Value());
      const size_t bin =
          std::min(bins - 1, static_cast<size_t>(wi * (static_cast<double>(bins) / 400)));
      part.Occupied[bin / 64] |= uint64_t{1} << (bin % 64);
      part.ZeMin = std::min(part.ZeMin, zi);
      part.ZeMax = std::max(part.ZeMax, zi);
    }
  });
  std::vector<uint64_t> occupied(words, 0);
  double zeMin = parts[0].ZeMin, zeMax = parts[0].ZeMax;
  for (const TPart& part : parts) {
    for (size_t k = 0; k < words; ++k) occupied[k] |= part.Occupied[k];
    zeMin = std::min(zeMin, part.ZeMin);
    zeMax = std::max(zeMax, part.ZeMax);
  }
  auto isOccupied = [&](size_t bin) { return (occupied[bin / 64] >> (bin % 64)) & 1; };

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

  ParallelFor(chunks, threads, [&](size_t c, int worker) {
    TPart& part = parts[static_cast<size_t>(worker)];
    const size_t end = std::min(n, (c + 1) * Chunk);
    for (size_t i = c * Chunk; i < end; ++i) {
      double u = static_cast<double>(points[i].W.Value()) - frame.Cut;
      if (u < 0) u += 400;
      part.UMin = std::min(part.UMin, u);
      part.UMax = std::max(part.UMax, u);
    }
  });
  double uMin = parts[0].UMin, uMax = parts[0].UMax;
  for (const TPart& part : parts) {
    uMin = std::min(uMin, part.UMin);
    uMax = std::max(uMax, part.UMax);
  }
  frame.UStart = uMin;
  frame.ZeStart = zeMin;
  // The step counts of the farthest points, by the arithmetic Cell uses (which rises with
  // the angle), so that every point has its cell.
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

// ---- builder --------------------------------------------------------------------

TMapBuilder::TMapBuilder(const TScan& reference, const TMapFrame& frame, TMapValue value)
    : TMapCells(frame, value),
      Reference(reference),
      Worst(MapValueInfo(value).Worst),
      Keys(static_cast<size_t>(frame.CellCount()), 0) {}

void TMapBuilder::Add(int32_t first, const TAveragedPoint* records, int32_t count) {
  const TScanPoint* points = Reference.Points.data() + first;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t cell = Frame.CellOf(points[i]);
    if (cell < 0) continue;
    const uint32_t key = MapWorstKey(Worst, MapValueOf(Value, records[i], points[i]));
    uint32_t& kept = Keys[static_cast<size_t>(cell)];
    if (key > kept) kept = key;
  }
}

void TMapBuilder::Row(int32_t row, float* values) const {
  const uint32_t* keys = Keys.data() + static_cast<size_t>(row) * static_cast<size_t>(Frame.Width);
  for (int32_t c = 0; c < Frame.Width; ++c) values[c] = MapValueOfKey(Worst, keys[c]);
}

// ---- index of a result store ------------------------------------------------------

TMapIndex::TMapIndex(const TScan& reference, const TResultStore& store, const TMapFrame& frame,
                     TMapValue value, int threads)
    : TMapCells(frame, value),
      Reference(reference),
      Store(store),
      Worst(MapValueInfo(value).Worst),
      Points(static_cast<size_t>(frame.CellCount()), -1) {
  const int32_t n = std::min(reference.PointCount(), store.Count());
  if (threads < 1) threads = 1;
  threads = std::min(threads, frame.Height);
  const TScanPoint* points = reference.Points.data();
  const TAveragedPoint* records = store.Points.data();
  // Each thread owns a band of rows and writes only its cells; it goes through the points
  // in index order, as the builder does, so ties keep the same record.
  ParallelFor(static_cast<size_t>(threads), threads, [&](size_t band, int) {
    const int64_t rows = frame.Height, t = threads;
    const int64_t from = rows * static_cast<int64_t>(band) / t;
    const int64_t to = rows * static_cast<int64_t>(band + 1) / t;
    for (int32_t i = 0; i < n; ++i) {
      const int64_t row = frame.Row(static_cast<double>(points[i].Ze.Value()));
      if (row < from || row >= to) continue;
      const int64_t column = frame.Column(static_cast<double>(points[i].W.Value()));
      if (column < 0) continue;
      const int64_t cell = row * frame.Width + column;
      const uint32_t key = MapWorstKey(Worst, MapValueOf(value, records[i], points[i]));
      int32_t& kept = Points[static_cast<size_t>(cell)];
      if (kept < 0 || key > MapWorstKey(Worst, MapValueOf(value, records[kept], points[kept])))
        kept = i;
    }
  });
}

void TMapIndex::Row(int32_t row, float* values) const {
  const int32_t* cells =
      Points.data() + static_cast<size_t>(row) * static_cast<size_t>(Frame.Width);
  const TScanPoint* points = Reference.Points.data();
  const TAveragedPoint* records = Store.Points.data();
  for (int32_t c = 0; c < Frame.Width; ++c) {
    const int32_t i = cells[c];
    values[c] = i < 0 ? MapEmptyValue() : MapValueOf(Value, records[i], points[i]);
  }
}

int32_t TMapIndex::PointAt(int32_t column, int32_t row) const {
  if (column < 0 || row < 0 || column >= Frame.Width || row >= Frame.Height) return -1;
  return Points[static_cast<size_t>(row) * static_cast<size_t>(Frame.Width) + column];
}
