#include "formats/TextScanReader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "common/InputFile.h"
#include "common/Parallel.h"
#include "formats/TextTokenizer.h"
#include "scan/Scan.h"

using namespace scanfile;

namespace {

constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();

// A read buffer per thread, made when the thread takes its first task.
class TBuffer {
 public:
  explicit TBuffer(size_t size) : Size(size) {}
  char* Get() {
    if (!Data) Data = std::make_unique_for_overwrite<char[]>(Size + kBlockPadding);
    return Data.get();
  }
  const size_t Size;

 private:
  std::unique_ptr<char[]> Data;
};

// Runs task(i, buffer) for every i below tasks on up to `threads` threads, the caller's
// among them, each with its own buffer; tasks do not throw.
template <class TTask>
void RunTasks(size_t tasks, int threads, size_t bufferSize, TTask&& task) {
  std::vector<TBuffer> buffers;
  buffers.reserve(static_cast<size_t>(std::max(threads, 1)));
  for (int t = 0; t < std::max(threads, 1); ++t) buffers.emplace_back(bufferSize);
  ParallelFor(tasks, threads, [&](size_t i, int worker) { task(i, buffers[worker]); });
}

// Feeds the file from pos on, block by block, until the data ends (at the end of the
// file or a Ctrl-Z) or the tokenizer has all its lines, as the sequential reader's
// second pass does.
template <class TTokenizer>
void FeedToEnd(const TInputFile& file, TBuffer& buffer, uint64_t pos, TTokenizer& tokenizer,
               const TProgress* progress) {
  char* buf = buffer.Get();
  for (;;) {
    if (CancelRequested(progress)) return;
    const size_t n = file.ReadAt(buf, buffer.Size, pos);
    pos += n;
    size_t data = n;
    const void* z = std::memchr(buf, kCtrlZ, n);
    if (z) data = static_cast<size_t>(static_cast<const char*>(z) - buf);
    if (data > 0 && !tokenizer.Feed(buf, buf + data)) return;
    if (z || n < buffer.Size) return;
  }
}

// Pass 1 of one byte range.
struct TRangeCount {
  uint64_t Bytes = 0;  // of data, before a Ctrl-Z
  uint64_t LineFeeds = 0;
  uint64_t FirstLineFeed = kNone;  // file offset
  int LastByte = 0x100;            // last byte of data, 0x100 for none
  bool CtrlZ = false;
  bool Short = false;  // the file ended before the range did
  bool Failed = false;
  TReadError Error{"", TReadFailure::Unreadable};
};

// A failure of a thread's task, kept for the caller to throw.
TReadError ErrorOfCurrent(const std::string& path) {
  try {
    throw;
  } catch (const TReadError& e) {
    return e;
  } catch (const std::bad_alloc&) {
    return TReadError(path, TReadFailure::OutOfMemory);
  } catch (...) {
    return TReadError(path, TReadFailure::Unreadable);
  }
}

void CountRange(const TInputFile& file, uint64_t begin, uint64_t length, bool last, TBuffer& buffer,
                TRangeCount& c) {
  try {
    char* buf = buffer.Get();
    uint64_t pos = begin;
    uint64_t left = last ? kNone : length;
    while (left > 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.Size));
      const size_t n = file.ReadAt(buf, want, pos);
      size_t data = n;
      if (const void* z = std::memchr(buf, kCtrlZ, n)) {
        data = static_cast<size_t>(static_cast<const char*>(z) - buf);
        c.CtrlZ = true;
      }
      if (data > 0) {
        if (c.FirstLineFeed == kNone)
          if (const void* lf = std::memchr(buf, '\n', data))
            c.FirstLineFeed = pos + static_cast<uint64_t>(static_cast<const char*>(lf) - buf);
        c.LineFeeds += CountLineFeeds(buf, data);
        c.LastByte = static_cast<unsigned char>(buf[data - 1]);
        c.Bytes += data;
      }
      if (c.CtrlZ) return;
      if (n < want) {
        c.Short = !last;
        return;
      }
      pos += n;
      left -= n;
    }
  } catch (...) {
    c.Failed = true;
    c.Error = ErrorOfCurrent(file.Path());
  }
}

// One piece of pass 2: whole lines from Begin, Lines of them, into Out.
struct TPiece {
  uint64_t Begin = 0;
  uint64_t End = kNone;  // the last piece reads on to the end of the data
  uint64_t FirstLine = 0;
  uint64_t Lines = 0;
  int64_t Kept = 0;
  int64_t NotUsed = 0;
  enum { Done, Changed, Failed } State = Done;
  TReadError Error{"", TReadFailure::Unreadable};
};

void ReadPiece(const TInputFile& file, const TByteTable& table, int need, TScanPoint* out,
               TBuffer& buffer, TPiece& piece, const TProgress* progress) {
  TPointSink sink(out, need);
  try {
    if (piece.Lines == 0) return;
    char* buf = buffer.Get();
    auto tokenizer = std::make_unique<TLineTokenizer<TPointSink>>(sink, table, need, piece.Lines);
    uint64_t pos = piece.Begin;
    if (piece.End == kNone) {
      // As the sequential reader's second pass: to the end of the data or the last line.
      FeedToEnd(file, buffer, pos, *tokenizer, progress);
      tokenizer->Finish();
    } else {
      // The piece must hold exactly the lines pass 1 found in it, the last ending at its end.
      piece.State = TPiece::Changed;
      for (uint64_t left = piece.End - piece.Begin; left > 0;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.Size));
        if (CancelRequested(progress)) break;
        const size_t n = file.ReadAt(buf, want, pos);
        if (n < want || std::memchr(buf, kCtrlZ, n)) break;
        pos += n;
        left -= n;
        if (!tokenizer->Feed(buf, buf + n)) {
          if (left == 0 && tokenizer->Stop == buf + n) piece.State = TPiece::Done;
          break;
        }
      }
    }
  } catch (...) {
    piece.State = TPiece::Failed;
    piece.Error = ErrorOfCurrent(file.Path());
  }
  piece.Kept = sink.Kept;
  piece.NotUsed = sink.NotUsed;
}

}  // namespace

void ReadTextScan(const std::string& path, const TTextReadOptions& options, TScan& scan) {
  const size_t blockSize = options.BlockSize != 0 ? options.BlockSize : kScanReadBlock;
  const int minNumbers = options.Numbers;
  scan.NotUsed = 0;
  TScanPoints().swap(scan.Points);
  try {
    const TInputFile file(path);
    const uint64_t size = file.Size();
    const int threads = std::max(options.Threads, 1);
    uint64_t rangeBytes = options.RangeBytes;
    // A few ranges per thread, so that a thread held up elsewhere on a busy machine does
    // not hold up the read; one thread reads the file as one piece.
    if (rangeBytes == 0)
      rangeBytes = threads == 1
                       ? std::max<uint64_t>(size, 1)
                       : std::max<uint64_t>(uint64_t{1} << 20,
                                            size / (static_cast<uint64_t>(threads) * 4) + 1);
    const size_t ranges =
        static_cast<size_t>(std::max<uint64_t>(1, (size + rangeBytes - 1) / rangeBytes));

    // Pass 1: line feeds per range; the last range reads on to the end of the file.
    std::vector<TRangeCount> counts(ranges);
    RunTasks(ranges, threads, blockSize, [&](size_t r, TBuffer& buffer) {
      CountRange(file, r * rangeBytes, rangeBytes, r + 1 == ranges, buffer, counts[r]);
    });
    ThrowIfCancelled(options.Progress);

    if (options.BetweenPasses) options.BetweenPasses();

    // The data ends at the first Ctrl-Z. Cuts after the first line feed of each range.
    std::vector<TPiece> pieces(1);
    uint64_t lineFeeds = 0;
    int lastByte = 0x100;
    for (size_t r = 0; r < ranges; ++r) {
      const TRangeCount& c = counts[r];
      if (c.Failed) throw c.Error;
      if (r > 0 && c.FirstLineFeed != kNone) {
        pieces.back().End = c.FirstLineFeed + 1;
        TPiece next;
        next.Begin = c.FirstLineFeed + 1;
        next.FirstLine = lineFeeds + 1;
        pieces.push_back(next);
      }
      lineFeeds += c.LineFeeds;
      if (c.Bytes > 0) lastByte = c.LastByte;
      if (c.CtrlZ) break;
      if (c.Short) {
        // The file shrank during pass 1: read what it holds now as one piece.
        TTextReadOptions single = options;
        single.Threads = 1;
        single.RangeBytes = 0;
        single.BetweenPasses = nullptr;
        return ReadTextScan(path, single, scan);
      }
    }
    const uint64_t lines = lineFeeds + (lastByte != '\n' && lastByte != 0x100 ? 1 : 0);
    // Point counts and NotUsed are 32-bit.
    if (lines > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
      throw TReadError(path, TReadFailure::TooManyLines);
    for (size_t i = 0; i < pieces.size(); ++i)
      pieces[i].Lines =
          (i + 1 < pieces.size() ? pieces[i + 1].FirstLine : lines) - pieces[i].FirstLine;

    try {
      scan.Points.reserve(static_cast<size_t>(lines));
    } catch (const std::bad_alloc&) {
      throw TReadError(path, TReadFailure::OutOfMemory);
    }
    TouchPagesParallel(scan.Points.data(), static_cast<size_t>(lines) * sizeof(TScanPoint),
                       threads);
    scan.Points.resize(static_cast<size_t>(lines));

    // Pass 2: every piece into its slice.
    const TByteTable table = MakeByteTable(options.DecimalSeparator);
    TScanPoint* points = scan.Points.data();
    RunTasks(pieces.size(), threads, blockSize, [&](size_t i, TBuffer& buffer) {
      ReadPiece(file, table, minNumbers, points + pieces[i].FirstLine, buffer, pieces[i],
                options.Progress);
    });
    ThrowIfCancelled(options.Progress);

    // A piece that no longer holds its lines: the file changed after pass 1. A reading
    // on one thread would then read the first counted lines of what the file holds now;
    // so does this second try, as one piece on this thread.
    const bool changed = std::any_of(pieces.begin(), pieces.end(),
                                     [](const TPiece& p) { return p.State == TPiece::Changed; });
    if (changed) {
      pieces.assign(1, TPiece{});
      pieces[0].Lines = lines;
      TBuffer buffer(blockSize);
      ReadPiece(file, table, minNumbers, points, buffer, pieces[0], options.Progress);
    }

    int64_t notUsed = 0;
    for (const TPiece& piece : pieces) {
      notUsed += piece.NotUsed;
      if (piece.State == TPiece::Failed) {
        // NotUsed keeps what the read had reached.
        scan.NotUsed = static_cast<int32_t>(notUsed);
        throw piece.Error;
      }
    }
    // The kept points of every piece follow those of the pieces before it.
    size_t kept = 0;
    for (const TPiece& piece : pieces) {
      const size_t from = static_cast<size_t>(piece.FirstLine);
      const size_t n = static_cast<size_t>(piece.Kept);
      if (from != kept) std::move(points + from, points + from + n, points + kept);
      kept += n;
    }
    scan.NotUsed = static_cast<int32_t>(notUsed);
    scan.Points.resize(kept);
    // Trimming copies the whole array; worth it only when much of it is unused.
    if ((lines - kept) * 16 > lines) scan.Points.shrink_to_fit();
  } catch (...) {
    TScanPoints().swap(scan.Points);
    throw;
  }
}

namespace {

class TTextScanFileReader : public IScanFileReader {
 public:
  TTextScanFileReader(const std::string& path, const TReadOptions& options) : Path(path) {
    Options.DecimalSeparator = options.DecimalSeparator;
    Options.Numbers = options.TextWithIntensity ? 4 : 3;
    Options.Threads = options.Threads;
    Options.Progress = options.Progress;
  }
  TScanFormat Format() const override { return TScanFormat::Text; }
  size_t ScanCount() const override { return 1; }
  void ReadScan(size_t, TScan& scan) override { ReadTextScan(Path, Options, scan); }

 private:
  std::string Path;
  TTextReadOptions Options;
};

}  // namespace

std::unique_ptr<IScanFileReader> MakeTextScanReader(const std::string& path,
                                                    const TReadOptions& options) {
  return std::make_unique<TTextScanFileReader>(path, options);
}
