// Fuzzes the text scan reader against the plain line oracle of tests/support: every input,
// read with "." and ",", as X Y Z and X Y Z I, on one thread and on three with tiny byte
// ranges and read blocks, must give the same scan both ways (points bit for bit, NotUsed,
// warnings), the oracle's points and warnings, and room for exactly the lines with a
// digit. The last bytes of the input pick the range and block sizes, so that the fuzzer
// moves the cuts over its lines too. Any difference aborts with both sides printed.
//
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -Isrc -Itests \
//     tests/fuzz/TextScanReader_fuzz.cpp \
//     $(find src -name '*.cpp' -not -path 'src/desktop/*' -not -path 'src/cli/*') \
//     tests/support/LineParser.cpp tests/support/ModelReader.cpp -o TextScanReader_fuzz

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/TextScanReader.h"
#include "scan/Scan.h"
#include "support/ModelReader.h"

namespace {

const std::string& FilePath() {
  static const std::string path = [] {
    char name[] = "/tmp/text-scan-fuzz-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    std::atexit([] { unlink(FilePath().c_str()); });
    return std::string(name);
  }();
  return path;
}

void Write(const std::string& bytes) {
  FILE* f = std::fopen(FilePath().c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

struct TRead {
  TScan Scan;
  TTextReadStats Stats;
};

TRead Read(char sep, int numbers, int threads, size_t range, size_t block) {
  TTextReadOptions options;
  options.DecimalSeparator = sep;
  options.Numbers = numbers;
  options.Threads = threads;
  options.RangeBytes = range;
  options.BlockSize = block;
  TRead r;
  options.Stats = &r.Stats;
  try {
    ReadTextScan(FilePath(), options, r.Scan);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "read failed: %s\n", e.what());
    std::abort();
  }
  return r;
}

[[noreturn]] void Fail(const char* what, char sep, int numbers, size_t range, size_t block,
                       const std::string& detail) {
  std::fprintf(stderr, "%s (sep '%c', %d numbers, range %zu, block %zu): %s\n", what, sep, numbers,
               range, block, detail.c_str());
  std::abort();
}

void ExpectSamePoints(const TScanPoints& a, int32_t notUsedA, const TScanPoints& b,
                      int32_t notUsedB, const char* what, char sep, int numbers, size_t range,
                      size_t block) {
  if (a.size() != b.size() || notUsedA != notUsedB)
    Fail(what, sep, numbers, range, block,
         std::to_string(a.size()) + " points, " + std::to_string(notUsedA) + " not used vs " +
             std::to_string(b.size()) + ", " + std::to_string(notUsedB));
  for (size_t i = 0; i < a.size(); ++i)
    if (!SamePoint(a[i], b[i]))
      Fail(what, sep, numbers, range, block,
           "point " + std::to_string(i) + ": " + PointText(a[i]) + " vs " + PointText(b[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Write(bytes);
  const size_t range = 1 + (size > 0 ? data[size - 1] : 0) % 48;
  const size_t block = 1 + (size > 1 ? data[size - 2] : 0) % 40;
  const size_t singleBlock = 1 + (size > 2 ? data[size - 3] : 0) % 70;
  const std::vector<std::string> lines = SplitScanLines(bytes);
  const uint64_t usable = ModelUsableLines(bytes);
  for (const char sep : {'.', ','}) {
    for (const int numbers : {3, 4}) {
      const TRead one = Read(sep, numbers, 1, 0, singleBlock);
      const TRead three = Read(sep, numbers, 3, range, block);
      ExpectSamePoints(three.Scan.Points, three.Scan.NotUsed, one.Scan.Points, one.Scan.NotUsed,
                       "3 threads vs 1", sep, numbers, range, block);
      if (!SameWarnings(three.Scan.Warnings, one.Scan.Warnings))
        Fail("warnings, 3 threads vs 1", sep, numbers, range, block,
             WarningsText(three.Scan.Warnings) + "vs " + WarningsText(one.Scan.Warnings));
      const ModelScan model = ModelFromLines(lines, numbers == 4, sep);
      ExpectSamePoints(one.Scan.Points, one.Scan.NotUsed, model.Points, model.NotUsed,
                       "1 thread vs the oracle", sep, numbers, range, singleBlock);
      const std::vector<TReadWarning> warnings = ModelWarnings(bytes, numbers == 4, sep);
      if (!SameWarnings(one.Scan.Warnings, warnings))
        Fail("warnings vs the oracle", sep, numbers, range, singleBlock,
             WarningsText(one.Scan.Warnings) + "vs " + WarningsText(warnings));
      for (const TRead* r : {&one, &three})
        if (r->Stats.Room != usable || r->Stats.ReadAgain || r->Stats.Grew)
          Fail("room for the lines with a digit", sep, numbers, range, block,
               std::to_string(r->Stats.Room) + " vs " + std::to_string(usable));
    }
  }
  return 0;
}
