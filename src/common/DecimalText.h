// DecimalText: reading a decimal number written with a given separator ("-12.5", "+.5",
// "7,") into an Extended, correctly rounded (nearest, ties to even) whatever its length,
// independent of the process locale. Numbers have no exponent: the form is an optional
// sign, digits, optionally the separator and more digits; either digit group may be
// empty, a sign alone is no number.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/Extended.h"

// Streams one number character by character, so a number may arrive in pieces (a file
// read in blocks) and may be of any length: memory stays bounded because only the
// leading significant digits are kept (see kMaxDigits).
class TDecimalScanner {
 public:
  // Enough significant digits for correct rounding of any Extended. Rounding to nearest
  // only changes at halfway points between neighbouring Extended values (and the largest
  // of them is the overflow threshold). A halfway point is an odd multiple h = q * 2^e
  // with q < 2^65; its decimal expansion is longest for the smallest e, -16446 (half the
  // spacing of the lowest binades), where h = q * 5^16446 / 10^16446 has at most
  // 11515 significant digits. If the value read has more digits than we keep, it lies
  // strictly between the kept prefix T and T plus one unit of its last kept digit; no
  // halfway point with at most kMaxDigits digits lies strictly inside that interval, so
  // T followed by one nonzero "sticky" digit rounds exactly like the full value.
  static constexpr int kMaxDigits = 11520;

  TDecimalScanner() { Reset(); }

  void Reset() {
    NSig = 0;
    PendingZeros = 0;
    Exp10 = 0;
    Sticky = false;
    Negative = false;
    Bad = false;
    SeenSeparator = false;
    SignOnly = false;
    Empty = true;
    AnyDigit = false;
  }

  void Sign(bool negative) {
    if (!Empty) Bad = true;
    Negative = negative;
    SignOnly = Empty;
    Empty = false;
  }

  void Separator() {
    if (SeenSeparator) Bad = true;
    SeenSeparator = true;
    SignOnly = false;
    Empty = false;
  }

  void Digit(unsigned d) {
    SignOnly = false;
    Empty = false;
    AnyDigit = true;
    if (NSig == 0) {  // no nonzero digit yet: leading zeros carry no digits
      if (d == 0) {
        if (SeenSeparator) --Exp10;
        return;
      }
    } else if (d == 0) {
      // Trailing zeros are only counted, so "1.5000...0" stays a short number and a run
      // of millions of zeros costs no memory.
      ++PendingZeros;
      if (!SeenSeparator) ++Exp10;
      return;
    }
    if (!SeenSeparator) ++Exp10;
    if (PendingZeros != 0) FlushZeros();
    if (NSig < kMaxDigits)
      Digits[1 + NSig++] = static_cast<char>('0' + d);
    else
      Sticky = true;
  }

  // Ends the number. False for a malformed number or one beyond the Extended range; the
  // value is then 0.
  bool Finish(Extended& value);
  // Whether the number had a digit: "." and "+." are no numbers, although Finish reads
  // them as 0 without complaint.
  bool HasDigit() const { return AnyDigit; }

 private:
  void FlushZeros();

  int32_t NSig;          // significant digits stored in Digits[1..NSig]
  int64_t PendingZeros;  // zeros after the last nonzero digit, not stored yet
  int64_t Exp10;         // value = 0.d1d2d3... * 10^Exp10
  bool Sticky;           // a nonzero digit beyond kMaxDigits was dropped
  bool Negative;
  bool Bad;
  bool SeenSeparator;
  bool SignOnly;
  bool Empty;
  bool AnyDigit;
  // Digits[0] and the tail leave room to build "d.ddd...1e-NNN" in place.
  char Digits[kMaxDigits + 40];
};

// Reads text (only digits, the separator and signs are number characters; anything else
// makes the text malformed). False for malformed text or a value beyond the Extended
// range; value is then 0.
bool DecimalTextToExtended(std::string_view text, char separator, Extended& value);

// The decimal integer `digits` (digits only, any length) times 10^exponent10, correctly
// rounded to Extended (nearest, ties to even; subnormal results too), +infinity beyond
// the largest Extended, whatever the x87 unit's settings. The conversion's slow path (for
// numbers of many digits or far from 1) where the C library's strtold is not exact.
Extended ExactDecimalValue(std::string_view digits, int64_t exponent10);

// True when the x87 unit of the calling thread rounds to nearest with a 64-bit
// significand, the state the exact fast path of the conversion relies on.
bool X87IsExtendedNearest();
