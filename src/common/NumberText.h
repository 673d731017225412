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
std::string FixedText(Extended value, int p, int d, char sep);
// Appends F(p, d) to out; the fast path the export writers use.
void AppendFixedText(std::string& out, Extended value, int p, int d, char sep);

// The pattern "##0.00000" (decimals = 5) or "####0.00" (decimals = 2): at least one
// digit before the separator, exactly `decimals` after it, halves away from zero, no
// grouping.
std::string PatternText(Extended value, int decimals, char sep);
