#include "statistics/AccuracyStatistics.h"

#include <cmath>
#include <cstdint>

#include "common/NumberText.h"
#include "lang/LanguagePack.h"
#include "statistics/AccuracySteps.h"

namespace {

using namespace accuracysteps;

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
