// libFuzzer target: any bytes as a PTX file (and as a PTS file, which shares the line
// engine). Every scan the reader finds is read with small blocks and pieces on two
// threads, so that block and piece boundaries fall everywhere, and on one thread in one
// piece: both must give the same points, cells and warnings; a refusal must be a
// TReadError, and a scan read must hold its cells and points consistently. The PTS
// reader's warnings of the line survey (the other separator, letters, lone CRs, bytes
// beyond ASCII before numbers) must be those the plain oracle of tests/support finds in
// the lines after the count line.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/PtsReader.h"
#include "formats/PtxReader.h"
#include "support/ModelReader.h"

namespace {

// The input as a regular file in memory, named by its descriptor.
const std::string& InputPath() {
  static const std::string path = [] {
    const int fd = memfd_create("ptx-fuzz", MFD_CLOEXEC);
    if (fd < 0) __builtin_trap();
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

void WriteInput(const uint8_t* data, size_t size) {
  const int fd = std::stoi(InputPath().substr(std::string("/proc/self/fd/").size()));
  if (ftruncate(fd, 0) != 0) __builtin_trap();
  for (size_t done = 0; done < size;) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) __builtin_trap();
    done += static_cast<size_t>(n);
  }
}

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

void ExpectSameScans(const TScan& a, const TScan& b, const char* what) {
  if (a.Points.size() != b.Points.size() || a.NotUsed != b.NotUsed ||
      a.GridIndex.size() != b.GridIndex.size())
    Fail(what, std::to_string(a.Points.size()) + " points, " + std::to_string(a.NotUsed) +
                   " not used vs " + std::to_string(b.Points.size()) + ", " +
                   std::to_string(b.NotUsed));
  for (size_t i = 0; i < a.Points.size(); ++i)
    if (!SamePoint(a.Points[i], b.Points[i]))
      Fail(what, "point " + std::to_string(i) + ": " + PointText(a.Points[i]) + " vs " +
                     PointText(b.Points[i]));
  for (size_t i = 0; i < a.GridIndex.size(); ++i)
    if (a.GridIndex[i].Row != b.GridIndex[i].Row || a.GridIndex[i].Column != b.GridIndex[i].Column)
      Fail(what, "cell " + std::to_string(i));
  if (!SameWarnings(a.Warnings, b.Warnings))
    Fail(what, WarningsText(a.Warnings) + "vs " + WarningsText(b.Warnings));
}

// The warnings of the kinds the line survey finds, out of `all`.
std::vector<TReadWarning> SurveyKinds(const std::vector<TReadWarning>& all, uint64_t lineShift) {
  std::vector<TReadWarning> kept;
  for (TReadWarning w : all) {
    if (w.Kind != TReadWarningKind::OtherDecimalSeparator && w.Kind != TReadWarningKind::Letters &&
        w.Kind != TReadWarningKind::LoneCarriageReturns &&
        w.Kind != TReadWarningKind::NonAsciiBeforeNumbers)
      continue;
    w.FirstLine += lineShift;
    kept.push_back(w);
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteInput(data, size);
  scanfile::TPointLineOptions options;
  options.Threads = 2;
  options.BlockSize = 64;
  options.PieceBytes = 100;
  scanfile::TPointLineOptions single;
  single.DecimalSeparator = options.DecimalSeparator = size > 0 && data[0] % 2 ? ',' : '.';
  try {
    TPtxReader reader(InputPath(), options);
    TPtxReader singleReader(InputPath(), single);
    for (size_t k = 0; k < reader.ScanCount(); ++k) {
      TScan scan, one;
      reader.ReadScan(k, scan);
      singleReader.ReadScan(k, one);
      ExpectSameScans(scan, one, "PTX, 2 threads vs 1");
      const TPtxReader::TScanInfo& info = reader.Info(k);
      if (scan.GridIndex.size() != scan.Points.size()) __builtin_trap();
      if (static_cast<uint64_t>(scan.PointCount()) + static_cast<uint64_t>(scan.NotUsed) !=
          info.Points.Lines)
        __builtin_trap();
      for (const TGridIndex& cell : scan.GridIndex)
        if (cell.Row < 0 || cell.Row >= info.Header.Rows || cell.Column < 0 ||
            cell.Column >= info.Header.Columns)
          __builtin_trap();
    }
  } catch (const TReadError&) {
  }
  try {
    TPtsReader reader(InputPath(), options);
    TScan scan, one;
    reader.ReadScan(0, scan);
    if (static_cast<uint64_t>(scan.PointCount()) + static_cast<uint64_t>(scan.NotUsed) > size + 1)
      __builtin_trap();
    TPtsReader(InputPath(), single).ReadScan(0, one);
    ExpectSameScans(scan, one, "PTS, 2 threads vs 1");
    // The oracle splits at a Ctrl-Z, which PTS lines do not know.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.find('\x1a') == std::string::npos) {
      // The count line: a first line of one number, which the survey does not see.
      const size_t lf = bytes.find('\n');
      std::string first = bytes.substr(0, lf);
      std::erase(first, '\r');
      Extended values[4];
      const bool countLine =
          first.size() <= 4096 &&
          scanfile::ReadLineNumbers(first, scanfile::MakeByteTable(single.DecimalSeparator),
                                    single.DecimalSeparator, 4, values) == 1;
      const std::string rest = !countLine                ? bytes
                               : lf == std::string::npos ? std::string()
                                                         : bytes.substr(lf + 1);
      const std::vector<TReadWarning> want =
          SurveyKinds(ModelWarnings(rest, false, single.DecimalSeparator), countLine ? 1 : 0);
      const std::vector<TReadWarning> got = SurveyKinds(one.Warnings, 0);
      if (!SameWarnings(got, want))
        Fail("PTS vs the oracle", WarningsText(got) + "vs " + WarningsText(want));
    }
  } catch (const TReadError&) {
  }
  return 0;
}
