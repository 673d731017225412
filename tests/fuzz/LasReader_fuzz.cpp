// libFuzzer target: any bytes as a LAS file, read with small blocks on two threads. A
// refusal must be a TReadError; a scan read holds no more points than the header's
// count, which must fit the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/LasReader.h"

namespace {

// The input as a regular file in memory, named by its descriptor.
int InputFd() {
  static const int fd = memfd_create("las-fuzz", MFD_CLOEXEC);
  if (fd < 0) __builtin_trap();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = InputFd();
  if (ftruncate(fd, 0) != 0) __builtin_trap();
  for (size_t done = 0; done < size;) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) __builtin_trap();
    done += static_cast<size_t>(n);
  }
  TLasReadOptions options;
  options.Threads = 2;
  options.BlockBytes = 100;
  if (size > 0 && data[size - 1] % 2 == 0) options.Station = TVector3{1, -2, 3};
  try {
    TLasReader reader("/proc/self/fd/" + std::to_string(fd), options);
    const TLasHeader& h = reader.Header();
    if (h.PointDataOffset + h.PointCount * h.RecordLength > size) __builtin_trap();
    TScan scan;
    reader.ReadScan(0, scan);
    if (static_cast<uint64_t>(scan.PointCount()) + static_cast<uint64_t>(scan.NotUsed) !=
        h.PointCount)
      __builtin_trap();
  } catch (const TReadError&) {
  }
  return 0;
}
