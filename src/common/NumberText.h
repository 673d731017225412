// Number texts of the protocol and the export files: the fixed-point text F(p, d)
// and the patterns "##0.00000" and "####0.00". The decimal separator is always a
// parameter; nothing here reads the locale.
#pragma once

#include <string>

#include "common/Extended.h"

// F(p, d): the value taken to 18 significant digits, then rounded (halves away from
// zero) to at most p significant digits and at most d decimals, whichever keeps
// fewer; "0" (and d zeros) for a zero without sign; scientific notation when more
// than p digits stand before the decimal point.
//
// The scientific form is the value rounded to p significant digits with trailing
// zeros (and a trailing separator) removed, then "E" and the decimal exponent
// without plus sign or leading zeros: F(10, 5) of 12345678901 is "1.23456789E10",
// of -1e12 "-1E12". NaN and infinities give "NAN", "INF" and "-INF".
// p is taken into [1, 18] (more than the 18 digits of the first step cannot show)
// and a negative d counts as 0.
std::string FixedText(Extended value, int p, int d, char sep);
// Appends F(p, d) to out; the fast path the export writers use.
void AppendFixedText(std::string& out, Extended value, int p, int d, char sep);

// The pattern "##0.00000" (decimals = 5) or "####0.00" (decimals = 2): at least one
// digit before the separator, exactly `decimals` after it, halves away from zero, no
// grouping. The value is taken to 18 significant digits first, as for F(p, d), so
// this is F(18, decimals); beyond 18 digits before the point it turns scientific.
std::string PatternText(Extended value, int decimals, char sep);
void AppendPatternText(std::string& out, Extended value, int decimals, char sep);

// The slow, plainly exact formatter behind F(p, d): the exact decimal expansion of
// the binary value by big-integer arithmetic, then both roundings on decimal digit
// strings. The fast path must give the same text for every value; the tests hold
// it to that, and the fast path falls back to it outside its range.
std::string FixedTextReference(Extended value, int p, int d, char sep);
