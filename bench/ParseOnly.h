// What the tokenizer and the decimal conversion alone cost: reads a scan file on the
// calling thread as the text reader does, without polar conversion or point array.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common/InputFile.h"
#include "formats/TextScanReader.h"
#include "formats/TextTokenizer.h"

struct TParseTotals {
  uint64_t Lines = 0;
  uint64_t Usable = 0;    // lines with enough numbers
  uint64_t Checksum = 0;  // of the bits of the numbers kept (FNV-1a of significand ^ sign
                          // and exponent, number by number), so none can be skipped
};

// Folds the 80 bits of every number kept into a checksum: no arithmetic that the
// tokenizer's own figures would drown in.
struct TChecksumSink {
  void Line(const Extended* v, int count) {
    if (count < Need) return;
    ++Usable;
    for (int i = 0; i < Need; ++i) {
      uint64_t significand;
      uint16_t signExponent;
      std::memcpy(&significand, &v[i], 8);
      std::memcpy(&signExponent, reinterpret_cast<const char*>(&v[i]) + 8, 2);
      Checksum = (Checksum ^ significand ^ signExponent) * 0x100000001B3ULL;
    }
  }
  int Need;
  uint64_t Usable = 0;
  uint64_t Checksum = 0xCBF29CE484222325ULL;
};

inline bool ParseScanFileOnly(const std::string& fileName, char separator, int minNumbers,
                              TParseTotals& totals) {
  using namespace scanfile;
  totals = TParseTotals{};
  try {
    const TInputFile file(fileName);
    auto buffer = std::make_unique<char[]>(kScanReadBlock + kBlockPadding);
    uint64_t lines = 0;
    int last = 0x100;
    uint64_t dataEnd = 0;
    for (uint64_t pos = 0;;) {
      const size_t n = file.ReadAt(buffer.get(), kScanReadBlock, pos);
      size_t data = n;
      const void* z = std::memchr(buffer.get(), kCtrlZ, n);
      if (z) data = static_cast<size_t>(static_cast<const char*>(z) - buffer.get());
      lines += CountLineFeeds(buffer.get(), data);
      if (data > 0) last = static_cast<unsigned char>(buffer[data - 1]);
      pos += data;
      dataEnd = pos;
      if (z || n < kScanReadBlock) break;
    }
    if (last != '\n' && last != 0x100) ++lines;
    TChecksumSink sink{minNumbers};
    // The tokenizer keeps a reference to its table: the table must outlive it.
    const TByteTable table = MakeByteTable(separator);
    auto tokenizer =
        std::make_unique<TLineTokenizer<TChecksumSink>>(sink, table, minNumbers, lines);
    for (uint64_t pos = 0; lines > 0 && pos < dataEnd;) {
      const size_t n =
          file.ReadAt(buffer.get(), std::min<uint64_t>(kScanReadBlock, dataEnd - pos), pos);
      if (n == 0 || !tokenizer->Feed(buffer.get(), buffer.get() + n)) break;
      pos += n;
    }
    if (lines > 0) tokenizer->Finish();
    totals.Lines = lines;
    totals.Usable = sink.Usable;
    totals.Checksum = sink.Checksum;
    return true;
  } catch (...) {
    return false;
  }
}
