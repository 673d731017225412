// The scan file readers. A scan file can hold tens of millions of lines, so the file is
// read in large blocks into one buffer and each line is tokenized by a state machine that
// carries over block boundaries: no line is ever copied, and a line of any length (even
// a file without a single line end) costs no more memory than the block and the leading
// digits of the number being read. The numbers found are exactly those TParser finds in
// the same line (with every CR removed).

#include "formats/TextScanReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "formats/TextTokenizer.h"
#include "scan/Scan.h"

using namespace scanfile;

namespace {

// Reads the file block by block; the data ends before the first Ctrl-Z.
class TBlockSource {
 public:
  TBlockSource(int fd, char* buffer, size_t size) : Fd(fd), Buffer(buffer), Size(size) {}

  void Rewind() {
    if (lseek(Fd, 0, SEEK_SET) != 0) throw TReadFailed{};
    Ended = false;
  }

  // Bytes of the next block, 0 at the end of the data.
  size_t Next() {
    if (Ended) return 0;
    size_t n = 0;
    while (n < Size) {
      const ssize_t r = read(Fd, Buffer + n, Size - n);
      if (r < 0) {
        if (errno == EINTR) continue;
        throw TReadFailed{};
      }
      if (r == 0) {
        Ended = true;
        break;
      }
      n += static_cast<size_t>(r);
    }
    if (const void* z = std::memchr(Buffer, kCtrlZ, n)) {
      n = static_cast<size_t>(static_cast<const char*>(z) - Buffer);
      Ended = true;
    }
    return n;
  }

 private:
  int Fd;
  char* Buffer;
  size_t Size;
  bool Ended = false;
};

}  // namespace

int32_t ReadScanFile(TScan& scan, const std::string& fileName, char separator, int minNumbers,
                     size_t blockSize) {
  scan.NotUsed = 0;
  std::unique_ptr<TPointSink> sink;
  try {
    uint64_t size = 0;
    TFileHandle file(OpenRegularFile(fileName, size));
    if (blockSize == 0) blockSize = kScanReadBlock;
    auto buffer = std::make_unique_for_overwrite<char[]>(blockSize + kBlockPadding);
    TBlockSource source(file.Fd, buffer.get(), blockSize);

    uint64_t lines = 0;
    int last = 0x100;
    while (const size_t n = source.Next()) {
      lines += CountLineFeeds(buffer.get(), n);
      last = static_cast<unsigned char>(buffer[n - 1]);
    }
    if (last != '\n' && last != 0x100) ++lines;
    // Count and NotUsed are 32-bit.
    if (lines > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) throw TReadFailed{};

    TScanPoints().swap(scan.Points);
    scan.Points.resize(static_cast<size_t>(lines));
    source.Rewind();
    sink = std::make_unique<TPointSink>(scan.Points.data(), minNumbers);
    if (lines > 0) {
      const TByteTable table = MakeByteTable(separator);
      auto reader = std::make_unique<TLineTokenizer<TPointSink>>(*sink, table, minNumbers, lines);
      while (const size_t n = source.Next())
        if (!reader->Feed(buffer.get(), buffer.get() + n)) break;
      reader->Finish();
    }
    const auto kept = static_cast<size_t>(sink->Kept);
    scan.NotUsed = static_cast<int32_t>(sink->NotUsed);
    scan.Points.resize(kept);
    // Trimming copies the whole array; worth it only when much of it is unused.
    if ((lines - kept) * 16 > lines) scan.Points.shrink_to_fit();
    scan.Count = static_cast<int32_t>(kept);
    return scan.Count;
  } catch (...) {
    // NotUsed keeps what the read had reached.
    if (sink) scan.NotUsed = static_cast<int32_t>(sink->NotUsed);
    TScanPoints().swap(scan.Points);
    scan.Count = 0;
    return 0;
  }
}

int32_t TScan::ReadXYZ(const std::string& fileName, char decimalSeparator) {
  return ReadScanFile(*this, fileName, decimalSeparator, 3);
}

int32_t TScan::ReadXYZI(const std::string& fileName, char decimalSeparator) {
  return ReadScanFile(*this, fileName, decimalSeparator, 4);
}
