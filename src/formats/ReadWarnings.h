// The read warnings of a scan (TScan::Warnings) in words: one English sentence each,
// saying what was read oddly and what the user can do about it.
#pragma once

#include <string>

#include "scan/Scan.h"

// decimalSeparator: the one the file was read with.
std::string ReadWarningText(const TReadWarning& warning, char decimalSeparator);

// Why a point of a binary file is refused: its coordinates lie beyond kMaxCoordinate,
// which only a broken value, scale or offset gives.
std::string BeyondReachText(Extended x, Extended y, Extended z);
