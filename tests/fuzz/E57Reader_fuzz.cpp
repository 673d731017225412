// libFuzzer target of the E57 reader: the input is read as a file, every scan of it, and
// a reader may only refuse it with a TReadError. A mutated byte almost always breaks a
// page checksum, which would keep the fuzzer at the first page; so the input is read a
// second time with every page's checksum and the header's file length put right, which
// lets the mutations reach the XML section, the binary section and the bit-pack decoder.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/E57Pages.h"
#include "formats/E57Reader.h"

namespace {

// The bytes as a file in memory: the reader takes a path to a regular file.
const std::string& WriteMemoryFile(const uint8_t* data, size_t size) {
  static int fd = -1;
  static std::string path;
  if (fd < 0) {
    fd = memfd_create("e57-fuzz", MFD_CLOEXEC);
    if (fd < 0) {
      std::perror("memfd_create");
      std::abort();
    }
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  if (ftruncate(fd, 0) != 0 ||
      (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
    std::abort();
  return path;
}

void ReadEveryScan(const uint8_t* data, size_t size) {
  const std::string& path = WriteMemoryFile(data, size);
  try {
    const auto reader = MakeE57ScanReader(path, TReadOptions{});
    for (size_t k = 0; k < reader->ScanCount(); ++k) {
      TScan scan;
      try {
        reader->ReadScan(k, scan);
      } catch (const TReadError&) {
      }
    }
  } catch (const TReadError&) {
  }
}

// The input with whole pages, its length in the header and every page's checksum right.
std::vector<uint8_t> Repaired(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  file.resize((size + kE57PageSize - 1) / kE57PageSize * kE57PageSize, 0);
  if (file.size() >= kE57HeaderSize) {
    const uint64_t length = file.size();
    for (int i = 0; i < 8; ++i) file[16 + i] = static_cast<uint8_t>(length >> (8 * i));
  }
  for (size_t at = 0; at < file.size(); at += kE57PageSize) {
    const uint32_t crc = Crc32c(file.data() + at, kE57PagePayload);
    for (int i = 0; i < 4; ++i)
      file[at + kE57PagePayload + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  }
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadEveryScan(data, size);
  const std::vector<uint8_t> repaired = Repaired(data, size);
  ReadEveryScan(repaired.data(), repaired.size());
  return 0;
}
