#include "support/LineParser.h"

#include "common/DecimalText.h"

namespace {

// Table entries: 0 other, 1 + d for the digit d, then separator and signs.
enum : unsigned char { kOther = 0, kSeparator = 11, kPlus, kMinus };

}  // namespace

TLineParser::TLineParser()
    : NumberChars{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '.', '+', '-'} {}

TLineParser::~TLineParser() { Values.clear(); }

void TLineParser::SetDecimalSeparator(char c) { NumberChars[10] = c; }

bool TLineParser::IsNumberChar(char c) const {
  for (const char n : NumberChars)
    if (n == c) return true;
  return false;
}

void TLineParser::AddValue(Extended v) { Values.push_back(v); }

void TLineParser::BuildTable() {
  Table.fill(kOther);
  // A character reads as the first entry of NumberChars it matches: a digit stays a
  // digit even when someone makes it the separator, and a separator "+" or "-" is no
  // sign any more.
  for (int i = 12; i >= 0; --i) {
    const auto c = static_cast<unsigned char>(NumberChars[static_cast<size_t>(i)]);
    if (i < 10)
      Table[c] = static_cast<unsigned char>(1 + i);
    else if (i == 10)
      Table[c] = kSeparator;
    else
      Table[c] = i == 11 ? kPlus : kMinus;
  }
  TableFor = NumberChars;
}

void TLineParser::Parse(std::string_view line) {
  if (TableFor != NumberChars) BuildTable();
  Count = 0;
  Values.clear();  // keeps the capacity: no allocation per line
  TDecimalScanner token;
  bool inNumber = false;
  for (const char ch : line) {
    const unsigned char cls = Table[static_cast<unsigned char>(ch)];
    if (cls == kOther) {
      if (inNumber) {
        Extended v;
        token.Finish(v);
        AddValue(v);
        inNumber = false;
      }
      continue;
    }
    if (!inNumber) {
      token.Reset();
      inNumber = true;
    }
    if (cls < kSeparator)
      token.Digit(cls - 1u);
    else if (cls == kSeparator)
      token.Separator();
    else
      token.Sign(cls == kMinus);
  }
  if (inNumber) {
    Extended v;
    token.Finish(v);
    AddValue(v);
  }
  Count = static_cast<int32_t>(Values.size());
}
