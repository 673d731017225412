#include "output/MapRender.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "common/Parallel.h"
#include "output/MapFont.h"

namespace {

// The viridis colour map of matplotlib's mpl-colormaps (public domain, CC0), its 256
// entries rounded to bytes: perceptually uniform, readable in grey and to the colour-blind.
const TRgb Viridis[256] = {
    {68, 1, 84},    {68, 2, 86},    {69, 4, 87},    {69, 5, 89},    {70, 7, 90},    {70, 8, 92},
    {70, 10, 93},   {70, 11, 94},   {71, 13, 96},   {71, 14, 97},   {71, 16, 99},   {71, 17, 100},
    {71, 19, 101},  {72, 20, 103},  {72, 22, 104},  {72, 23, 105},  {72, 24, 106},  {72, 26, 108},
    {72, 27, 109},  {72, 28, 110},  {72, 29, 111},  {72, 31, 112},  {72, 32, 113},  {72, 33, 115},
    {72, 35, 116},  {72, 36, 117},  {72, 37, 118},  {72, 38, 119},  {72, 40, 120},  {72, 41, 121},
    {71, 42, 122},  {71, 44, 122},  {71, 45, 123},  {71, 46, 124},  {71, 47, 125},  {70, 48, 126},
    {70, 50, 126},  {70, 51, 127},  {70, 52, 128},  {69, 53, 129},  {69, 55, 129},  {69, 56, 130},
    {68, 57, 131},  {68, 58, 131},  {68, 59, 132},  {67, 61, 132},  {67, 62, 133},  {66, 63, 133},
    {66, 64, 134},  {66, 65, 134},  {65, 66, 135},  {65, 68, 135},  {64, 69, 136},  {64, 70, 136},
    {63, 71, 136},  {63, 72, 137},  {62, 73, 137},  {62, 74, 137},  {62, 76, 138},  {61, 77, 138},
    {61, 78, 138},  {60, 79, 138},  {60, 80, 139},  {59, 81, 139},  {59, 82, 139},  {58, 83, 139},
    {58, 84, 140},  {57, 85, 140},  {57, 86, 140},  {56, 88, 140},  {56, 89, 140},  {55, 90, 140},
    {55, 91, 141},  {54, 92, 141},  {54, 93, 141},  {53, 94, 141},  {53, 95, 141},  {52, 96, 141},
    {52, 97, 141},  {51, 98, 141},  {51, 99, 141},  {50, 100, 142}, {50, 101, 142}, {49, 102, 142},
    {49, 103, 142}, {49, 104, 142}, {48, 105, 142}, {48, 106, 142}, {47, 107, 142}, {47, 108, 142},
    {46, 109, 142}, {46, 110, 142}, {46, 111, 142}, {45, 112, 142}, {45, 113, 142}, {44, 113, 142},
    {44, 114, 142}, {44, 115, 142}, {43, 116, 142}, {43, 117, 142}, {42, 118, 142}, {42, 119, 142},
    {42, 120, 142}, {41, 121, 142}, {41, 122, 142}, {41, 123, 142}, {40, 124, 142}, {40, 125, 142},
    {39, 126, 142}, {39, 127, 142}, {39, 128, 142}, {38, 129, 142}, {38, 130, 142}, {38, 130, 142},
    {37, 131, 142}, {37, 132, 142}, {37, 133, 142}, {36, 134, 142}, {36, 135, 142}, {35, 136, 142},
    {35, 137, 142}, {35, 138, 141}, {34, 139, 141}, {34, 140, 141}, {34, 141, 141}, {33, 142, 141},
    {33, 143, 141}, {33, 144, 141}, {33, 145, 140}, {32, 146, 140}, {32, 146, 140}, {32, 147, 140},
    {31, 148, 140}, {31, 149, 139}, {31, 150, 139}, {31, 151, 139}, {31, 152, 139}, {31, 153, 138},
    {31, 154, 138}, {30, 155, 138}, {30, 156, 137}, {30, 157, 137}, {31, 158, 137}, {31, 159, 136},
    {31, 160, 136}, {31, 161, 136}, {31, 161, 135}, {31, 162, 135}, {32, 163, 134}, {32, 164, 134},
    {33, 165, 133}, {33, 166, 133}, {34, 167, 133}, {34, 168, 132}, {35, 169, 131}, {36, 170, 131},
    {37, 171, 130}, {37, 172, 130}, {38, 173, 129}, {39, 173, 129}, {40, 174, 128}, {41, 175, 127},
    {42, 176, 127}, {44, 177, 126}, {45, 178, 125}, {46, 179, 124}, {47, 180, 124}, {49, 181, 123},
    {50, 182, 122}, {52, 182, 121}, {53, 183, 121}, {55, 184, 120}, {56, 185, 119}, {58, 186, 118},
    {59, 187, 117}, {61, 188, 116}, {63, 188, 115}, {64, 189, 114}, {66, 190, 113}, {68, 191, 112},
    {70, 192, 111}, {72, 193, 110}, {74, 193, 109}, {76, 194, 108}, {78, 195, 107}, {80, 196, 106},
    {82, 197, 105}, {84, 197, 104}, {86, 198, 103}, {88, 199, 101}, {90, 200, 100}, {92, 200, 99},
    {94, 201, 98},  {96, 202, 96},  {99, 203, 95},  {101, 203, 94}, {103, 204, 92}, {105, 205, 91},
    {108, 205, 90}, {110, 206, 88}, {112, 207, 87}, {115, 208, 86}, {117, 208, 84}, {119, 209, 83},
    {122, 209, 81}, {124, 210, 80}, {127, 211, 78}, {129, 211, 77}, {132, 212, 75}, {134, 213, 73},
    {137, 213, 72}, {139, 214, 70}, {142, 214, 69}, {144, 215, 67}, {147, 215, 65}, {149, 216, 64},
    {152, 216, 62}, {155, 217, 60}, {157, 217, 59}, {160, 218, 57}, {162, 218, 55}, {165, 219, 54},
    {168, 219, 52}, {170, 220, 50}, {173, 220, 48}, {176, 221, 47}, {178, 221, 45}, {181, 222, 43},
    {184, 222, 41}, {186, 222, 40}, {189, 223, 38}, {192, 223, 37}, {194, 223, 35}, {197, 224, 33},
    {200, 224, 32}, {202, 225, 31}, {205, 225, 29}, {208, 225, 28}, {210, 226, 27}, {213, 226, 26},
    {216, 226, 25}, {218, 227, 25}, {221, 227, 24}, {223, 227, 24}, {226, 228, 24}, {229, 228, 25},
    {231, 228, 25}, {234, 229, 26}, {236, 229, 27}, {239, 229, 28}, {241, 229, 29}, {244, 230, 30},
    {246, 230, 32}, {248, 230, 33}, {251, 231, 35}, {253, 231, 37},
};

const TRgb EmptyGrey = {128, 128, 128};
const TRgb NoValueMagenta = {255, 0, 255};

// Float bits in an order in which unsigned comparison follows the numbers.
uint32_t OrderKey(float v) {
  const uint32_t b = std::bit_cast<uint32_t>(v);
  return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
}

float FromOrderKey(uint32_t k) {
  return std::bit_cast<float>((k & 0x80000000u) ? (k & 0x7FFFFFFFu) : ~k);
}

// Rank statistics by the keys' top and then bottom 16 bits: two passes over the cells
// and two tables of 2^16 counts per thread, exact, without a copy of the values.
constexpr size_t Bins = size_t{1} << 16;

// Each worker's on a cache line of its own: it is written on every cell.
struct alignas(64) TTally {
  std::vector<uint32_t> High;  // finite values by their key's top 16 bits
  int64_t Finite = 0;
  int64_t NaNs = 0;  // values that are no number, not the empty cells
  float Min = std::numeric_limits<float>::infinity();
  float Max = -std::numeric_limits<float>::infinity();
};

// Bin and rank within the bin of rank `rank` among the counts.
std::pair<uint32_t, uint64_t> FindRank(const std::vector<uint64_t>& counts, uint64_t rank) {
  uint64_t below = 0;
  for (uint32_t bin = 0; bin < counts.size(); ++bin) {
    if (rank < below + counts[bin]) return {bin, rank - below};
    below += counts[bin];
  }
  return {static_cast<uint32_t>(counts.size() - 1), 0};
}

// A tile of cells, and the values read for it, row by row.
struct TTile {
  int32_t Column, Row, Columns, Rows;
  const float* Values;
};

// Calls read(worker, tile) for every tile of the map on `threads` threads. Tiles of 32 x 32
// cells read the records of a store from stretches short enough to stay in the cache. A
// worker takes a whole band of tiles across the map: the pixels of two tiles side by
// side share cache lines, which two workers would take from each other on every row.
template <class TRead>
void ForEachTile(const TMapCells& cells, int threads, TRead&& read) {
  constexpr int32_t Side = 32;
  const int32_t across = (cells.Frame.Width + Side - 1) / Side;
  const int32_t down = (cells.Frame.Height + Side - 1) / Side;
  std::vector<std::vector<float>> buffers(static_cast<size_t>(std::max(threads, 1)),
                                          std::vector<float>(Side * Side));
  ParallelFor(static_cast<size_t>(down), threads, [&](size_t band, int worker) {
    float* values = buffers[static_cast<size_t>(worker)].data();
    for (int32_t a = 0; a < across; ++a) {
      TTile tile;
      tile.Column = a * Side;
      tile.Row = static_cast<int32_t>(band) * Side;
      tile.Columns = std::min(Side, cells.Frame.Width - tile.Column);
      tile.Rows = std::min(Side, cells.Frame.Height - tile.Row);
      cells.Tile(tile.Column, tile.Row, tile.Columns, tile.Rows, values);
      tile.Values = values;
      read(worker, tile);
    }
  });
}

// The 1st and 99th percentile of the finite values (the values at ranks round(0.01 (n-1))
// and round(0.99 (n-1)) in ascending order).
std::pair<float, float> Percentiles(const TMapCells& cells, int threads,
                                    const std::vector<uint64_t>& high, int64_t finite) {
  const uint64_t n = static_cast<uint64_t>(finite);
  const uint64_t ranks[2] = {
      static_cast<uint64_t>(std::llround(0.01 * static_cast<double>(n - 1))),
      static_cast<uint64_t>(std::llround(0.99 * static_cast<double>(n - 1)))};
  std::pair<uint32_t, uint64_t> at[2] = {FindRank(high, ranks[0]), FindRank(high, ranks[1])};
  std::vector<std::vector<uint32_t>> low(static_cast<size_t>(threads) * 2,
                                         std::vector<uint32_t>(Bins, 0));
  ForEachTile(cells, threads, [&](int worker, const TTile& tile) {
    std::vector<uint32_t>* mine = &low[static_cast<size_t>(worker) * 2];
    for (int32_t c = 0; c < tile.Columns * tile.Rows; ++c) {
      if (!std::isfinite(tile.Values[c])) continue;
      const uint32_t key = OrderKey(tile.Values[c]);
      for (int k = 0; k < 2; ++k)
        if ((key >> 16) == at[k].first) ++mine[k][key & 0xFFFFu];
    }
  });
  float result[2];
  for (int k = 0; k < 2; ++k) {
    std::vector<uint64_t> counts(Bins, 0);
    for (int w = 0; w < threads; ++w)
      for (size_t b = 0; b < Bins; ++b) counts[b] += low[static_cast<size_t>(w) * 2 + k][b];
    const uint32_t bottom = FindRank(counts, at[k].second).first;
    result[k] = FromOrderKey((at[k].first << 16) | bottom);
  }
  return {result[0], result[1]};
}

// ---- drawing --------------------------------------------------------------------

struct TCanvas {
  TIndexedImage& Image;
  void Fill(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t colour) {
    for (int32_t py = std::max(y, 0); py < std::min(y + h, Image.Height); ++py)
      for (int32_t px = std::max(x, 0); px < std::min(x + w, Image.Width); ++px)
        Image.Pixels[static_cast<size_t>(py) * static_cast<size_t>(Image.Width) + px] = colour;
  }
  void Frame(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t colour) {
    Fill(x, y, w, 1, colour);
    Fill(x, y + h - 1, w, 1, colour);
    Fill(x, y, 1, h, colour);
    Fill(x + w - 1, y, 1, h, colour);
  }
  void Text(int32_t x, int32_t y, const std::string& text, int scale) {
    MapFont::DrawText(Image.Pixels.data(), Image.Width, Image.Height, x, y, text, MapPalette::Ink,
                      scale);
  }
};

// A line of the legend, laid out from left to right: measured first (no canvas), then
// drawn at the same places.
class TLegendLine {
 public:
  TLegendLine(TCanvas* canvas, int32_t x, int32_t y, int scale)
      : Canvas(canvas), X(x), Y(y), Scale(scale) {}
  void Text(const std::string& text) {
    if (Canvas) Canvas->Text(X, Y, text, Scale);
    X += MapFont::TextWidth(text, Scale);
  }
  void Space(int characters) { X += characters * MapFont::Advance * Scale; }
  void Swatch(uint8_t colour) {
    const int32_t side = MapFont::CapitalHeight * Scale;
    if (Canvas) {
      Canvas->Fill(X, Y, side, side, colour);
      Canvas->Frame(X, Y, side, side, MapPalette::Ink);
    }
    X += side + 2 * Scale;
  }
  // The colour bar: every level from left to right.
  void Bar() {
    const int32_t width = 128 * Scale, height = MapFont::CapitalHeight * Scale;
    if (Canvas) {
      for (int32_t x = 0; x < width; ++x)
        Canvas->Fill(X + x, Y, 1, height,
                     static_cast<uint8_t>(MapPalette::FirstLevel + x * MapPalette::Levels / width));
      Canvas->Frame(X - 1, Y - 1, width + 2, height + 2, MapPalette::Ink);
    }
    X += width;
  }
  int32_t Right() const { return X; }

 private:
  TCanvas* Canvas;
  int32_t X, Y;
  int Scale;
};

std::string Fixed(double value, int decimals) {
  char text[64];
  // A zero is written without a sign, which -0.0 (0 ticks of a step below 0) would carry.
  const auto end = std::to_chars(text, text + sizeof text, value == 0 ? 0.0 : value,
                                 std::chars_format::fixed, decimals);
  return std::string(text, end.ptr);
}

// A direction mod 400 gon; one that would be written 400 is written 0.
std::string DirectionText(double w, int decimals) {
  w = std::fmod(w, 400.0);
  if (w < 0) w += 400;
  if (w >= 400 - 0.5 * std::pow(10.0, -decimals)) w = 0;
  return Fixed(w, decimals);
}

// Decimals that show a step of `step` gon.
int DecimalsOf(double step) {
  return std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 9);
}

struct TTick {
  int32_t Position;  // in cells from the map's edge
  std::string Label;
};

// Ticks at round angles between lo and hi (gon, unwrapped for W), `cellsPerGon` apart per
// gon, as close as their labels allow: a label takes `labelExtent(decimals)` pixels and
// `spacing` more between two. W labels are given mod 400.
template <class TExtent, class TPosition>
std::vector<TTick> Ticks(double lo, double hi, double cellsPerGon, bool wrap, int32_t spacing,
                         TExtent&& labelExtent, TPosition&& position, int32_t cells) {
  double step = 100;
  int decimals = 0;
  for (int e = -9; e <= 2; ++e) {
    bool found = false;
    for (int m : {1, 2, 5}) {
      const double candidate = m * std::pow(10.0, e);
      if (candidate > 100) break;
      const int d = std::max(0, -e);
      if (candidate * cellsPerGon >= labelExtent(d) + spacing) {
        step = candidate, decimals = d, found = true;
        break;
      }
    }
    if (found) break;
  }
  std::vector<TTick> ticks;
  for (double k = std::ceil(lo / step); k * step <= hi; ++k) {
    const int32_t p = static_cast<int32_t>(std::floor(position(k * step)));
    if (p < 0 || p >= cells) continue;
    ticks.push_back({p, wrap ? DirectionText(k * step, decimals) : Fixed(k * step, decimals)});
  }
  return ticks;
}

// The legend's two numbers of a scale with as few digits as tell them apart, and no fewer
// than their whole part has.
std::pair<std::string, std::string> EndTexts(double low, double high) {
  const double largest = std::max(std::fabs(low), std::fabs(high));
  const int whole = largest >= 1 ? static_cast<int>(std::floor(std::log10(largest))) + 1 : 0;
  for (int digits = std::clamp(whole, 3, 9); digits < 9; ++digits) {
    std::string a = MapNumberText(low, digits), b = MapNumberText(high, digits);
    if (a != b) return {a, b};
  }
  return {MapNumberText(low, 9), MapNumberText(high, 9)};
}

}  // namespace

TRgb MapPalette::LevelColour(int level) {
  level = std::clamp(level, 0, Levels - 1);
  return Viridis[(level * 255 + (Levels - 1) / 2) / (Levels - 1)];
}

std::string MapNumberText(double value, int digits) {
  char text[64];
  const auto end =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits);
  return std::string(text, end.ptr);
}

namespace {

// The values of all cells: how many are numbers and how many not, their least and largest,
// and (for a scale from percentiles) their histogram by the keys' top 16 bits.
struct TValueTally {
  int64_t Finite = 0, NaNs = 0;
  float Min = std::numeric_limits<float>::infinity(), Max = -Min;
  std::vector<uint64_t> High;
};

TValueTally TallyValues(const TMapCells& cells, int threads, bool percentiles) {
  std::vector<TTally> tallies(static_cast<size_t>(threads));
  for (TTally& t : tallies)
    if (percentiles) t.High.assign(Bins, 0);
  ForEachTile(cells, threads, [&](int worker, const TTile& tile) {
    TTally& t = tallies[static_cast<size_t>(worker)];
    for (int32_t c = 0; c < tile.Columns * tile.Rows; ++c) {
      const float v = tile.Values[c];
      if (!std::isfinite(v)) {
        t.NaNs += std::isnan(v) && !IsMapEmpty(v);
        continue;
      }
      ++t.Finite;
      t.Min = std::min(t.Min, v);
      t.Max = std::max(t.Max, v);
      if (percentiles) ++t.High[OrderKey(v) >> 16];
    }
  });
  TValueTally all;
  all.High.assign(percentiles ? Bins : 0, 0);
  for (const TTally& t : tallies) {
    all.Finite += t.Finite;
    all.NaNs += t.NaNs;
    all.Min = std::min(all.Min, t.Min);
    all.Max = std::max(all.Max, t.Max);
    for (size_t b = 0; b < t.High.size(); ++b) all.High[b] += t.High[b];
  }
  return all;
}

// The scale's ends: given, or from the cells' values.
void SetScale(TMapPicture& picture, const TMapCells& cells, const TMapScaleOptions& options,
              int threads, const TValueTally& tally, bool percentiles) {
  if (options.Range) {
    picture.Low = options.Range->first;
    picture.High = options.Range->second;
  } else if (tally.Finite > 0) {
    std::pair<float, float> ends{tally.Min, tally.Max};
    if (percentiles) ends = Percentiles(cells, threads, tally.High, tally.Finite);
    picture.Low = ends.first;
    picture.High = ends.second;
    picture.FromPercentiles = percentiles;
  }
  picture.Flat = !options.Range && !(picture.Low < picture.High);
}

// Where everything lies in the picture. The font grows with the map, so that a large
// map's labels stay legible when it is shown whole.
struct TMapLayout {
  int s = 1;
  int32_t Pad = 0, Tick = 0, Gap = 0, Glyph = 0, Line = 0;
  std::vector<TTick> WTicks, ZeTicks;
  int32_t WLabels = 0;  // the widest W label
  int32_t Left = 0, Top = 0;
  int32_t Rows[4] = {};  // the legend's lines
};

TMapLayout LayOut(const TMapFrame& frame) {
  TMapLayout l;
  const int s = l.s = std::clamp(1 + std::max(frame.Width, frame.Height) / 2500, 1, 4);
  l.Pad = 6 * s, l.Tick = 4 * s, l.Gap = 3 * s;
  l.Glyph = MapFont::CapitalHeight * s, l.Line = MapFont::LineHeight * s;
  const double wLo = frame.Cut + frame.UStart - 0.5 * frame.StepW;
  const double wHi = wLo + static_cast<double>(frame.Width) * frame.Factor * frame.StepW;
  const double zeLo = frame.ZeStart - 0.5 * frame.StepZe;
  const double zeHi = zeLo + static_cast<double>(frame.Height) * frame.Factor * frame.StepZe;
  // The widest W label: 399.x when the map crosses W = 0, else its largest direction.
  const double wWidest = wHi >= 400 ? 399 : std::floor(wHi);
  auto wLabelWidth = [&](int decimals) { return MapFont::TextWidth(Fixed(wWidest, decimals), s); };
  l.WTicks = Ticks(
      wLo, wHi, 1 / (frame.StepW * frame.Factor), true, 3 * MapFont::Advance * s, wLabelWidth,
      [&](double w) { return frame.X(w); }, frame.Width);
  const int32_t glyph = l.Glyph;
  l.ZeTicks = Ticks(
      zeLo, zeHi, 1 / (frame.StepZe * frame.Factor), false, l.Line, [&](int) { return glyph; },
      [&](double ze) { return frame.Y(ze); }, frame.Height);
  int32_t zeLabels = 0;
  for (const TTick& t : l.ZeTicks) zeLabels = std::max(zeLabels, MapFont::TextWidth(t.Label, s));
  for (const TTick& t : l.WTicks) l.WLabels = std::max(l.WLabels, MapFont::TextWidth(t.Label, s));
  l.Left = l.Pad + zeLabels + l.Gap + l.Tick;
  l.Top = l.Pad + l.Glyph + l.Gap + l.Tick;
  const int32_t legendTop = l.Top + frame.Height + 2 * l.Pad;
  l.Rows[0] = legendTop;
  l.Rows[1] = legendTop + l.Line + l.Gap;
  l.Rows[2] = legendTop + 2 * (l.Line + l.Gap);
  l.Rows[3] = legendTop + 3 * l.Line + 2 * l.Gap;
  return l;
}

// A legend text with %1 .. %9 replaced by args[0] .. args[8].
std::string Filled(const std::string& text, const std::vector<std::string>& args) {
  std::string out;
  for (size_t k = 0; k < text.size(); ++k) {
    const char next = k + 1 < text.size() ? text[k + 1] : '\0';
    if (text[k] == '%' && next >= '1' && next <= '9' &&
        static_cast<size_t>(next - '1') < args.size()) {
      out += args[static_cast<size_t>(next - '1')];
      ++k;
    } else {
      out += text[k];
    }
  }
  return out;
}

// The legend's lines, drawn by the same code that measures them (a null canvas measures
// only); returns the right edge of the widest.
int32_t DrawLegend(TCanvas* canvas, const TMapLayout& l, const TMapPicture& picture,
                   const TMapFrame& frame, const TMapScaleOptions& options,
                   const TValueTally& tally, const TMapLegendTexts& texts) {
  const TMapValueInfo& info = MapValueInfo(picture.Value);
  const size_t valueIndex = static_cast<size_t>(picture.Value);
  const std::string about =
      valueIndex < texts.About.size() ? texts.About[valueIndex] : std::string(info.About);
  const int s = l.s;
  const std::string unit = *info.Unit ? std::string(" [") + info.Unit + "]" : "";
  const int decW = DecimalsOf(frame.StepW * frame.Factor);
  const int decZe = DecimalsOf(frame.StepZe * frame.Factor);
  // A discrete value of a few counts shows a swatch per count, any other scale a bar.
  const double kinds = picture.High - picture.Low + 1;
  const bool swatches = picture.Discrete && kinds <= 24 && picture.Low == std::floor(picture.Low);
  const bool bar = !picture.Flat && !swatches;
  int32_t right = 0;
  TLegendLine caption(canvas, l.Pad, l.Rows[0], s);
  caption.Text(std::string(info.Name) + unit + ": " + about +
               (!bar               ? ""
                : options.Range    ? texts.FixedScale
                : picture.Discrete ? texts.LeastToMost
                                   : texts.Percentiles));
  right = std::max(right, caption.Right());

  TLegendLine scale(canvas, l.Pad, l.Rows[1], s);
  if (tally.Finite == 0 && !options.Range) {
    scale.Text(texts.NoValues);
  } else if (picture.Flat) {
    scale.Swatch(picture.ColourOf(static_cast<float>(picture.Low)));
    scale.Text(Filled(texts.All, {MapNumberText(picture.Low, 9)}));
  } else if (swatches) {
    for (int k = 0; k < kinds; ++k) {
      const double count = picture.Low + static_cast<double>(k);
      scale.Swatch(picture.ColourOf(static_cast<float>(count)));
      scale.Text(MapNumberText(count, 9));
      scale.Space(1);
    }
  } else {
    const auto [low, high] = EndTexts(picture.Low, picture.High);
    scale.Text(low);
    scale.Space(1);
    scale.Bar();
    scale.Space(1);
    scale.Text(high);
  }
  scale.Space(3);
  scale.Swatch(MapPalette::Empty);
  scale.Text(texts.NoPoint);
  if (tally.NaNs > 0) {
    scale.Space(2);
    scale.Swatch(MapPalette::NoValue);
    scale.Text(texts.NoNumber);
  }
  right = std::max(right, scale.Right());

  TLegendLine range(canvas, l.Pad, l.Rows[2], s);
  // A map all round has its first and last column a step or less apart.
  const bool allRound = (frame.Width + 1.0) * frame.Factor * frame.StepW > 400;
  const std::string first = DirectionText(frame.WAt(0.5), decW);
  const std::string zeFirst = Fixed(frame.ZeAt(0.5), decZe);
  const std::string zeLast = Fixed(frame.ZeAt(frame.Height - 0.5), decZe);
  range.Text(allRound
                 ? Filled(texts.AllRound, {first, zeFirst, zeLast})
                 : Filled(texts.Range, {first, DirectionText(frame.WAt(frame.Width - 0.5), decW),
                                        zeFirst, zeLast}));
  right = std::max(right, range.Right());
  TLegendLine pixel(canvas, l.Pad, l.Rows[3], s);
  pixel.Text(Filled(texts.Pixel, {MapNumberText(frame.StepW * frame.Factor, 6),
                                  MapNumberText(frame.StepZe * frame.Factor, 6)}));
  return std::max(right, pixel.Right());
}

// A white image with the palette, as large as the map, its labels and the legend need.
void SetUpImage(TIndexedImage& image, const TMapLayout& l, const TMapFrame& frame,
                int32_t legendRight) {
  image.Width = std::max(l.Left + frame.Width + l.Pad + l.WLabels / 2 + 1, legendRight + l.Pad);
  image.Height = l.Rows[3] + MapFont::GlyphHeight * l.s + l.Pad;
  image.Palette.resize(256);
  image.Palette[MapPalette::Background] = {255, 255, 255};
  image.Palette[MapPalette::Ink] = {0, 0, 0};
  image.Palette[MapPalette::Empty] = EmptyGrey;
  image.Palette[MapPalette::NoValue] = NoValueMagenta;
  for (int level = 0; level < MapPalette::Levels; ++level)
    image.Palette[MapPalette::FirstLevel + level] = MapPalette::LevelColour(level);
  image.Pixels.assign(static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height),
                      MapPalette::Background);
}

// One pixel per cell, coloured by the scale, counted per palette entry.
void PaintCells(TMapPicture& picture, const TMapCells& cells, int threads, const TMapLayout& l) {
  TIndexedImage& image = picture.Image;
  std::vector<std::array<int64_t, 256>> counts(static_cast<size_t>(threads));
  for (auto& c : counts) c.fill(0);
  ForEachTile(cells, threads, [&](int worker, const TTile& tile) {
    std::array<int64_t, 256>& mine = counts[static_cast<size_t>(worker)];
    const float* values = tile.Values;
    for (int32_t r = 0; r < tile.Rows; ++r) {
      uint8_t* pixels =
          image.Pixels.data() +
          static_cast<size_t>(l.Top + tile.Row + r) * static_cast<size_t>(image.Width) + l.Left +
          tile.Column;
      for (int32_t c = 0; c < tile.Columns; ++c) ++mine[pixels[c] = picture.ColourOf(*values++)];
    }
  });
  for (const auto& c : counts)
    for (size_t k = 0; k < 256; ++k) picture.Counts[k] += c[k];
}

// The ticks and their labels along the top (W) and down the left side (Ze).
void DrawTicks(TCanvas& canvas, const TMapLayout& l, const TMapFrame& frame) {
  const int s = l.s;
  for (const TTick& t : l.WTicks) {
    const int32_t x = l.Left + t.Position;
    canvas.Fill(x, l.Top - l.Tick, 1, l.Tick, MapPalette::Ink);
    const int32_t width = MapFont::TextWidth(t.Label, s);
    canvas.Text(std::max(l.Left, x - width / 2), l.Pad, t.Label, s);
  }
  for (const TTick& t : l.ZeTicks) {
    const int32_t y = l.Top + t.Position;
    canvas.Fill(l.Left - l.Tick, y, l.Tick, 1, MapPalette::Ink);
    canvas.Text(l.Left - l.Tick - l.Gap - MapFont::TextWidth(t.Label, s),
                std::max(l.Top, std::min(y - l.Glyph / 2, l.Top + frame.Height - l.Glyph)), t.Label,
                s);
  }
}

}  // namespace

TMapPicture RenderMap(const TMapCells& cells, const TMapScaleOptions& options, int threads,
                      const TMapLegendTexts& texts) {
  const TMapFrame& frame = cells.Frame;
  const TMapValueInfo& info = MapValueInfo(cells.Value);
  if (threads < 1) threads = 1;
  if (options.Range &&
      !(options.Range->first < options.Range->second && std::isfinite(options.Range->first) &&
        std::isfinite(options.Range->second)))
    throw std::invalid_argument("the scale's low end must lie below its high end");

  TMapPicture picture;
  picture.Value = cells.Value;
  picture.Discrete = info.Discrete;
  picture.MapWidth = frame.Width;
  picture.MapHeight = frame.Height;
  const bool percentiles = !options.Range && !info.Discrete;
  const TValueTally tally = TallyValues(cells, threads, percentiles);
  SetScale(picture, cells, options, threads, tally, percentiles);
  const TMapLayout layout = LayOut(frame);
  picture.MapLeft = layout.Left;
  picture.MapTop = layout.Top;
  SetUpImage(picture.Image, layout, frame,
             DrawLegend(nullptr, layout, picture, frame, options, tally, texts));
  PaintCells(picture, cells, threads, layout);
  TCanvas canvas{picture.Image};
  DrawTicks(canvas, layout, frame);
  DrawLegend(&canvas, layout, picture, frame, options, tally, texts);
  return picture;
}
