/*
 * Counts averaged points by pnum, passes the same records to the accuracy tally, and renders both
 * as protocol lines. Slot 0 of the histogram holds n, which Add reads back as its upper bound.
 */
#include "statistics/RunSummary.h"

#include <charconv>

#include "common/NumberText.h"
#include "lang/LanguagePack.h"

TRunSummary::TRunSummary(int32_t n) {
  // Clamped before the cast: -1 would leave no slot 0, and anything lower would wrap to a huge
  // size.
  if (n < 0) n = 0;
  PnumCounts.assign(static_cast<std::size_t>(n) + 1, 0);
  PnumCounts[0] = n;
}

void TRunSummary::Add(const TAveragedPoint& r) { Add(&r, 1); }

void TRunSummary::Add(const TAveragedPoint* records, std::size_t count) {
  Accuracy.Add(records, count);
  const int32_t n = PnumCounts[0];
  for (std::size_t i = 0; i < count; ++i)
    if (records[i].pnum >= 1 && records[i].pnum <= n)
      ++PnumCounts[static_cast<std::size_t>(records[i].pnum)];
  // Records outside 1..n count here too, so shares can total under 100: with n = 2, pnums 1, 2, 2,
  // 5 give 25 and 50.
  Records += static_cast<int64_t>(count);
}

std::vector<std::string> TRunSummary::Lines(const TLanguagePack& lang, char sep) const {
  std::vector<std::string> lines = AccuracyLines(Accuracy, lang, sep);
  lines.push_back("");
  lines.push_back(lang.Text(TextId::PnumStatistics));
  const Extended count = static_cast<Extended>(Records);
  auto appendInt = [](std::string& out, int64_t value) {
    // An int64_t needs at most 20 characters, sign included; to_chars writes no terminator.
    char digits[24];
    const auto res = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, res.ptr);
  };
  for (std::size_t k = 1; k < PnumCounts.size(); ++k) {
    const int32_t element = PnumCounts[k];
    // No records have no shares; 0 rather than 0/0.
    const Extended share = count > 0 ? static_cast<Extended>(element) * 100 / count : 0;
    std::string line;
    appendInt(line, static_cast<int64_t>(k));
    line += ": ";
    appendInt(line, element);
    line += ' ';
    AppendFixedText(line, share, 5, 3, sep);
    line += '%';
    lines.push_back(std::move(line));
  }
  return lines;
}
