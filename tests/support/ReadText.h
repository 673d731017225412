// Reading a text scan as the tests compare readers: a file that cannot be read gives an
// empty scan (its reason is tested on its own).
#pragma once

#include <string>

#include "formats/TextScanReader.h"
#include "scan/Scan.h"

inline int32_t ReadScanFile(TScan& scan, const std::string& path, char separator, int numbers,
                            size_t blockSize = 0, int threads = 1) {
  TTextReadOptions options;
  options.DecimalSeparator = separator;
  options.Numbers = numbers;
  options.BlockSize = blockSize;
  options.Threads = threads;
  try {
    ReadTextScan(path, options, scan);
  } catch (const TReadError&) {
  }
  return scan.PointCount();
}
