// The plain line rule, the oracle of the tokenizer: TLineParser splits one line of a scan file into
// the numbers it holds. A number is any unbroken run of number characters (digits, the decimal
// separator, "+", "-"); every other character separates numbers. No columns, no comment markers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/Extended.h"

class TLineParser {
 public:
  TLineParser();
  ~TLineParser();

  // Puts c at position 10 of NumberChars; c is not checked.
  void SetDecimalSeparator(char c);
  bool IsNumberChar(char c) const;
  void AddValue(Extended v);
  // Fills Values and Count from line; never fails. A run of number characters that is
  // not [sign] digits [separator digits] (or is a sign alone), or whose value lies beyond
  // the Extended range, reads as 0.
  void Parse(std::string_view line);

  std::vector<Extended> Values;
  int32_t Count = 0;
  // Digits 0-9, the decimal separator (position 10), "+", "-".
  std::array<char, 13> NumberChars;

 private:
  void BuildTable();

  // Character classes for Parse, rebuilt when NumberChars changes.
  std::array<unsigned char, 256> Table{};
  std::array<char, 13> TableFor{};
};
