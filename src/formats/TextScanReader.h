// ScanFile: the engine behind TScan::ReadXYZ and ReadXYZI, with the size of its read
// blocks open so that tests can cut numbers and line ends at every possible place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TScan;

inline constexpr size_t kScanReadBlock = size_t{1} << 20;

// Reads lines of at least minNumbers numbers (3 or 4; with 4 the 4th is the intensity)
// into scan, as ReadXYZ / ReadXYZI describe.
int32_t ReadScanFile(TScan& scan, const std::string& fileName, char decimalSeparator,
                     int minNumbers, size_t blockSize = kScanReadBlock);
