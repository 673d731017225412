#include "statistics/AccuracyStatistics.h"

#include <cmath>
#include <cstdint>

#include "common/NumberText.h"
#include "lang/LanguagePack.h"

namespace {

// The six deviations a TAccuracyBlock shares by name with a TAveragedPoint.
struct ResField {
  TExt10 TAveragedPoint::*Rec;
  Extended TAccuracyBlock::*Block;
};
constexpr ResField ResFields[] = {
    {&TAveragedPoint::sD, &TAccuracyBlock::sD},   {&TAveragedPoint::sW, &TAccuracyBlock::sW},
    {&TAveragedPoint::sZe, &TAccuracyBlock::sZe}, {&TAveragedPoint::sX, &TAccuracyBlock::sX},
    {&TAveragedPoint::sY, &TAccuracyBlock::sY},   {&TAveragedPoint::sZ, &TAccuracyBlock::sZ},
};

Extended PnumOf(const TAveragedPoint& r) { return static_cast<Extended>(r.pnum); }

// The steps of the four statistics for one record; the first record of a tally takes
// them record by record, the rest field by field in the same order.

void SetExtreme(TAccuracyBlock& block, const TAveragedPoint& r) {
  for (const ResField& f : ResFields) block.*f.Block = r.*f.Rec;
  block.pnum = PnumOf(r);
}

// Replaces, field by field, the value kept only by one that `wins` strictly (greater
// for the maximum, smaller for the minimum).
template <class Wins>
void TakeExtreme(TAccuracyBlock& block, const TAveragedPoint& r, Wins wins) {
  for (const ResField& f : ResFields)
    if (wins(r.*f.Rec, block.*f.Block)) block.*f.Block = r.*f.Rec;
  if (wins(PnumOf(r), block.pnum)) block.pnum = PnumOf(r);
}

void AddValues(TAccuracyBlock& sum, const TAveragedPoint& r) {
  for (const ResField& f : ResFields) sum.*f.Block += r.*f.Rec;
  sum.pnum += PnumOf(r);
}

void AddSquares(TAccuracyBlock& sum, const TAveragedPoint& r) {
  for (const ResField& f : ResFields) sum.*f.Block += r.*f.Rec * r.*f.Rec;
  // pnum is squared as an integer; 64 bits so that no pnum can overflow it.
  const int64_t p = r.pnum;
  sum.pnum += static_cast<Extended>(p * p);
}

// No records: zeros.
void MeanOf(const TAccuracyBlock& sum, std::size_t count, TAccuracyBlock& block) {
  if (count == 0) {
    block = TAccuracyBlock{};
    return;
  }
  const Extended n = static_cast<Extended>(count);
  for (const ResField& f : ResFields) block.*f.Block = sum.*f.Block / n;
  block.pnum = sum.pnum / n;
}

void QuadMeanOf(const TAccuracyBlock& sum, std::size_t count, TAccuracyBlock& block) {
  if (count == 0) {
    block = TAccuracyBlock{};
    return;
  }
  const Extended n = static_cast<Extended>(count);
  for (const ResField& f : ResFields) block.*f.Block = std::sqrt(sum.*f.Block / n);
  block.pnum = std::sqrt(sum.pnum / n);
}

bool Greater(Extended a, Extended b) { return a > b; }
bool Smaller(Extended a, Extended b) { return a < b; }

// One field of records[from, count) into its four running values, in index order:
// the steps of TakeExtreme, AddValues and AddSquares, the values kept in locals.
template <class Value, class Square>
void FoldField(const TAveragedPoint* records, std::size_t from, std::size_t count, Value value,
               Square square, Extended& maximumOut, Extended& minimumOut, Extended& sumOut,
               Extended& squaresOut) {
  Extended maximum = maximumOut, minimum = minimumOut, sum = sumOut, squares = squaresOut;
  for (std::size_t i = from; i < count; ++i) {
    const Extended v = value(records[i]);
    if (Greater(v, maximum)) maximum = v;
    if (Smaller(v, minimum)) minimum = v;
    sum += v;
    squares += square(records[i], v);
  }
  maximumOut = maximum;
  minimumOut = minimum;
  sumOut = sum;
  squaresOut = squares;
}

}  // namespace

void TAccuracyTally::Add(const TAveragedPoint& r) { Add(&r, 1); }

void TAccuracyTally::Add(const TAveragedPoint* records, std::size_t count) {
  if (count == 0) return;
  std::size_t from = 0;
  if (N == 0) {
    SetExtreme(Maximum, records[0]);
    SetExtreme(Minimum, records[0]);
    AddValues(Sum, records[0]);
    AddSquares(Squares, records[0]);
    from = 1;
  }
  // Field by field over the block, the four running values in registers: per record
  // they would go through memory, and each 80-bit store costs several cycles. Each
  // field's values still meet in index order, so the results are those of
  // TakeExtreme, AddValues and AddSquares record by record.
  for (const ResField& f : ResFields)
    FoldField(
        records, from, count, [&f](const TAveragedPoint& r) -> Extended { return r.*f.Rec; },
        [](const TAveragedPoint&, Extended v) { return v * v; }, Maximum.*f.Block, Minimum.*f.Block,
        Sum.*f.Block, Squares.*f.Block);
  FoldField(
      records, from, count, PnumOf,
      [](const TAveragedPoint& r, Extended) {
        const int64_t p = r.pnum;
        return static_cast<Extended>(p * p);
      },
      Maximum.pnum, Minimum.pnum, Sum.pnum, Squares.pnum);
  N += static_cast<int64_t>(count);
}

void TAccuracyTally::Finish(TAccuracyBlock& maximum, TAccuracyBlock& minimum,
                            TAccuracyBlock& average, TAccuracyBlock& quadMean) const {
  // Each from a zero block, as WriteAccuracyLines computes them: no records, all zeros.
  maximum = N > 0 ? Maximum : TAccuracyBlock{};
  minimum = N > 0 ? Minimum : TAccuracyBlock{};
  MeanOf(Sum, static_cast<std::size_t>(N), average);
  QuadMeanOf(Squares, static_cast<std::size_t>(N), quadMean);
}

std::string FormatAccuracyLine(const TAccuracyBlock& block, const std::string& caption, char sep) {
  std::string line = caption;
  line.reserve(caption.size() + 64);
  // Column order of the heading (text 58), not the order of the block.
  const struct {
    Extended value;
    int p, d;
  } columns[] = {{block.sX, 6, 4}, {block.sY, 6, 4},  {block.sZ, 6, 4},  {block.sD, 6, 4},
                 {block.sW, 7, 5}, {block.sZe, 7, 5}, {block.pnum, 7, 2}};
  for (const auto& c : columns) {
    line += ' ';
    AppendFixedText(line, c.value, c.p, c.d, sep);
  }
  return line;
}

std::vector<std::string> AccuracyLines(const TAccuracyTally& tally, const TLanguagePack& lang,
                                       char sep) {
  TAccuracyBlock maximum, minimum, average, quadMean;
  tally.Finish(maximum, minimum, average, quadMean);
  return {lang.Text(TextId::ResultAccuracy),
          "",
          lang.Text(TextId::ResultAccuracyExplanation),
          " ",
          lang.Text(TextId::ResultAccuracyHeader),
          FormatAccuracyLine(maximum, lang.Text(TextId::Maximal), sep),
          FormatAccuracyLine(minimum, lang.Text(TextId::Minimal), sep),
          FormatAccuracyLine(average, lang.Text(TextId::Average), sep),
          FormatAccuracyLine(quadMean, lang.Text(TextId::QuadraticMean), sep)};
}
