// libFuzzer target: any bytes as a PTX file (and as a PTS file, which shares the line
// engine). Every scan the reader finds is read with small blocks and pieces on two
// threads, so that block and piece boundaries fall everywhere; a refusal must be a
// TReadError, and a scan read must hold its cells and points consistently.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/PtsReader.h"
#include "formats/PtxReader.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteInput(data, size);
  scanfile::TPointLineOptions options;
  options.Threads = 2;
  options.BlockSize = 64;
  options.PieceBytes = 100;
  try {
    TPtxReader reader(InputPath(), options);
    for (size_t k = 0; k < reader.ScanCount(); ++k) {
      TScan scan;
      reader.ReadScan(k, scan);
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
    TScan scan;
    reader.ReadScan(0, scan);
    if (static_cast<uint64_t>(scan.PointCount()) + static_cast<uint64_t>(scan.NotUsed) > size + 1)
      __builtin_trap();
  } catch (const TReadError&) {
  }
  return 0;
}
