// The read warnings of a scan (TScan::Warnings) in words: one English sentence each,
// saying what was read oddly and what the user can do about it.
#pragma once

#include <string>

#include "scan/Scan.h"

// decimalSeparator: the one the file was read with. The warnings of lines with fewer or
// more numbers than the layout reads advise the other layout (X Y Z for fewer, X Y Z I for
// more numbers).
std::string ReadWarningText(const TReadWarning& warning, char decimalSeparator);
// The same for a text file read as X Y Z I (readWithIntensity) or X Y Z: the other layout
// is advised only where it would read those lines.
std::string ReadWarningText(const TReadWarning& warning, char decimalSeparator,
                            bool readWithIntensity);

// Why a point of a binary file is refused: its coordinates lie beyond kMaxCoordinate,
// which only a broken value, scale or offset gives.
std::string BeyondReachText(Extended x, Extended y, Extended z);
