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
#include "formats/PointLines.h"
#include "formats/StreamWindows.h"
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
  TRangeCount(const TInspectTable& table, char separator) : Survey(table, separator) {}
  TRangeSurvey Survey;
  bool CtrlZ = false;
  uint64_t CtrlZOffset = 0;
  uint64_t AfterCtrlZ = 0;  // bytes other than white space after the first Ctrl-Z
  bool Short = false;       // the file ended before the range did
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
      if (c.CtrlZ) {
        c.AfterCtrlZ += CountNonBlank(buf, n);
      } else {
        size_t data = n;
        if (const void* z = std::memchr(buf, kCtrlZ, n)) {
          data = static_cast<size_t>(static_cast<const char*>(z) - buf);
          c.CtrlZ = true;
          c.CtrlZOffset = pos + data;
          c.AfterCtrlZ = CountNonBlank(buf + data + 1, n - data - 1);
        }
        c.Survey.Block(buf, data, pos, c.CtrlZ || (last && n < want));
      }
      if (n < want) {
        c.Short = !last;
        break;
      }
      pos += n;
      left -= n;
    }
    c.Survey.Finish();
  } catch (...) {
    c.Failed = true;
    c.Error = ErrorOfCurrent(file.Path());
  }
}

// One piece of pass 2: whole lines from Begin, Lines of them, into the point array from
// FirstPoint, Usable entries (the lines pass 1 found a digit in).
struct TPiece {
  uint64_t Begin = 0;
  uint64_t End = kNone;  // the last piece reads on to the end of the data
  uint64_t FirstLine = 0;
  uint64_t Lines = 0;
  uint64_t Digitless = 0;  // lines without a digit
  uint64_t FirstPoint = 0;
  uint64_t Usable = 0;
  int64_t Kept = 0;
  int64_t NotUsed = 0;
  TLineTally Fewer, More, Malformed, Far;
  bool Grew = false;
  enum { Done, Changed, Failed } State = Done;
  TReadError Error{"", TReadFailure::Unreadable};
};

// out: the piece's slice, room for piece.Usable points; grow: the point array, when this
// is the only piece.
void ReadPiece(const TInputFile& file, const TByteTable& table, int need, TScanPoint* out,
               TScanPoints* grow, TBuffer& buffer, TPiece& piece, const TProgress* progress) {
  TPointSink sink(out, static_cast<int64_t>(piece.Usable), need, piece.FirstLine, grow);
  std::unique_ptr<TLineTokenizer<TPointSink>> tokenizer;
  try {
    if (piece.Lines == 0) return;
    char* buf = buffer.Get();
    tokenizer = std::make_unique<TLineTokenizer<TPointSink>>(sink, table, need, piece.Lines);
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
    // More usable lines than pass 1 counted: the file changed.
    if (sink.Overflow) piece.State = TPiece::Changed;
    piece.Malformed = tokenizer->Malformed;
  } catch (...) {
    piece.State = TPiece::Failed;
    piece.Error = ErrorOfCurrent(file.Path());
  }
  piece.Kept = sink.Kept;
  piece.NotUsed = sink.NotUsed;
  piece.Fewer = sink.Fewer;
  piece.More = sink.More;
  piece.Far = sink.Far;
  piece.Grew = sink.Grew;
}

// The ranges pass 1 cuts the file into: a few per thread, so that a thread held up
// elsewhere on a busy machine does not hold up the read; one thread reads the file as one
// range.
struct TRangePlan {
  uint64_t RangeBytes = 1;
  size_t Ranges = 1;
};

TRangePlan PlanRanges(uint64_t size, int threads, uint64_t rangeBytes) {
  if (rangeBytes == 0)
    rangeBytes = threads == 1 ? std::max<uint64_t>(size, 1)
                              : std::max<uint64_t>(uint64_t{1} << 20,
                                                   size / (static_cast<uint64_t>(threads) * 4) + 1);
  return {rangeBytes,
          static_cast<size_t>(std::max<uint64_t>(1, (size + rangeBytes - 1) / rangeBytes))};
}

// What pass 1 found, joined over the ranges in file order: the pieces of pass 2 (cut
// after the first line feed of each range; a line belongs to the piece its line feed lies
// in), the lines, the rare bytes and the lines left to be inspected whole. The data ends
// at the first Ctrl-Z.
struct TSurvey {
  std::vector<TPiece> Pieces = std::vector<TPiece>(1);
  uint64_t LineFeeds = 0;
  uint64_t LineCount = 0;
  TLineTally Lines[kLineFlagKinds], LoneCr;  // Lines[k]: flag 1 << k
  std::vector<TRangeSurvey::TDeferred> Deferred;
  size_t CtrlZRange = kNone;
  bool Shrank = false;  // the file shrank during pass 1
};

TSurvey JoinRanges(const std::vector<TRangeCount>& counts) {
  TSurvey survey;
  std::vector<TPiece>& pieces = survey.Pieces;
  uint64_t& lineFeeds = survey.LineFeeds;
  int lastByte = 0x100;
  uint64_t lineStart = 0;     // of the line open at the end of the ranges so far
  bool openDigitless = true;  // that line has no digit so far
  bool pendingCr = false;     // the ranges so far end in a CR
  uint64_t pendingCrLine = 0;
  for (size_t r = 0; r < counts.size(); ++r) {
    const TRangeCount& c = counts[r];
    if (c.Failed) throw c.Error;
    const TRangeSurvey& s = c.Survey;
    if (pendingCr && s.Bytes > 0 && s.FirstByte != '\n') survey.LoneCr.Add(pendingCrLine);
    if (s.Bytes > 0) pendingCr = s.PendingCr;
    pendingCrLine = lineFeeds + s.PendingCrLine;
    for (int k = 0; k < kLineFlagKinds; ++k) survey.Lines[k].Add(s.Lines[k], lineFeeds);
    survey.LoneCr.Add(s.LoneCr, lineFeeds);
    for (const TRangeSurvey::TDeferred& d : s.Deferred)
      if (survey.Deferred.empty() || survey.Deferred.back().Line != lineFeeds + d.Line)
        survey.Deferred.push_back({lineFeeds + d.Line, d.Start == kNone ? lineStart : d.Start});
    if (s.FirstLineFeed == kNone) {
      openDigitless = openDigitless && s.EndDigitless;
    } else {
      if (r == 0) {
        pieces.back().Digitless += s.DigitlessLineFeeds;
      } else {
        // The line the range began in ends at its first line feed, in the piece before.
        pieces.back().Digitless += openDigitless && s.HeadDigitless;
        TPiece next;
        next.Begin = s.FirstLineFeed + 1;
        next.FirstLine = lineFeeds + 1;
        next.Digitless = s.DigitlessLineFeeds - (s.HeadDigitless ? 1 : 0);
        pieces.back().End = next.Begin;
        pieces.push_back(next);
      }
      openDigitless = s.EndDigitless;
      lineStart = s.LastLineStart;
    }
    lineFeeds += s.LineFeeds;
    if (s.Bytes > 0) lastByte = s.LastByte;
    if (c.CtrlZ) {
      survey.CtrlZRange = r;
      break;
    }
    if (c.Short) {
      survey.Shrank = true;
      return survey;
    }
  }
  const bool lastLineOpen = lastByte != '\n' && lastByte != 0x100;
  survey.LineCount = lineFeeds + (lastLineOpen ? 1 : 0);
  if (lastLineOpen && openDigitless) ++pieces.back().Digitless;
  return survey;
}

// The bytes that are not blank in the ranges after the one holding the Ctrl-Z (that
// range's own are counted by pass 1).
uint64_t CountAfterCtrlZ(const TInputFile& file, const std::vector<TRangeCount>& counts,
                         size_t ctrlZRange, const TRangePlan& plan, int threads, size_t blockSize) {
  uint64_t afterCtrlZ = counts[ctrlZRange].AfterCtrlZ;
  const size_t first = ctrlZRange + 1;
  const uint64_t rangeBytes = plan.RangeBytes;
  std::vector<uint64_t> more(plan.Ranges - first);
  RunTasks(more.size(), threads, blockSize, [&](size_t k, TBuffer& buffer) {
    const uint64_t begin = (first + k) * rangeBytes;
    char* buf = buffer.Get();
    for (uint64_t pos = begin; pos < begin + rangeBytes;) {
      const size_t want =
          static_cast<size_t>(std::min<uint64_t>(buffer.Size, begin + rangeBytes - pos));
      const size_t n = file.ReadAt(buf, want, pos);
      more[k] += CountNonBlank(buf, n);
      if (n < want) break;
      pos += n;
    }
  });
  for (const uint64_t m : more) afterCtrlZ += m;
  return afterCtrlZ;
}

// Each piece's lines, the lines that can hold a point and where its points go; returns
// the points of all.
uint64_t LayOutPieces(std::vector<TPiece>& pieces, uint64_t lineCount) {
  uint64_t usable = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    TPiece& piece = pieces[i];
    piece.Lines = (i + 1 < pieces.size() ? pieces[i + 1].FirstLine : lineCount) - piece.FirstLine;
    piece.Usable = piece.Lines - std::min(piece.Digitless, piece.Lines);
    piece.FirstPoint = usable;
    usable += piece.Usable;
  }
  return usable;
}

// Pass 2: every piece into its slice of the scan's points. A piece that no longer holds
// its lines means the file changed after pass 1: a reading on one thread would then read
// the first counted lines of what the file holds now, and so does the second try, as one
// piece on this thread.
void ReadPieces(const TInputFile& file, const TByteTable& table, int minNumbers,
                std::vector<TPiece>& pieces, uint64_t lineCount, int threads, size_t blockSize,
                const TProgress* progress, TScan& scan, TTextReadStats& stats) {
  TScanPoints* const grow = pieces.size() == 1 ? &scan.Points : nullptr;
  RunTasks(pieces.size(), threads, blockSize, [&](size_t i, TBuffer& buffer) {
    ReadPiece(file, table, minNumbers, scan.Points.data() + pieces[i].FirstPoint, grow, buffer,
              pieces[i], progress);
  });
  ThrowIfCancelled(progress);
  const bool changed = std::any_of(pieces.begin(), pieces.end(),
                                   [](const TPiece& p) { return p.State == TPiece::Changed; });
  if (changed) {
    stats.ReadAgain = true;
    pieces.assign(1, TPiece{});
    pieces[0].Lines = lineCount;
    pieces[0].Usable = scan.Points.size();
    TBuffer buffer(blockSize);
    ReadPiece(file, table, minNumbers, scan.Points.data(), &scan.Points, buffer, pieces[0],
              progress);
    ThrowIfCancelled(progress);
  }
}

// The lines of the pieces that held fewer or more numbers than read, numbers not well
// formed, or coordinates too far.
struct TPieceTallies {
  TLineTally Fewer, More, Malformed, Far;
};

// A piece's odd lines added to the scan's.
void TallyPiece(const TPiece& piece, TPieceTallies& tallies) {
  tallies.Fewer.Add(piece.Fewer, 0);
  tallies.More.Add(piece.More, 0);
  tallies.Malformed.Add(piece.Malformed, piece.FirstLine);
  tallies.Far.Add(piece.Far, 0);
}

// The pieces' points one after another, their lines not used, and what their lines held
// oddly; throws the error of a piece that failed.
void GatherPieces(const std::vector<TPiece>& pieces, TScan& scan, TTextReadStats& stats,
                  TPieceTallies& tallies) {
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
  TScanPoint* const points = scan.Points.data();
  size_t kept = 0;
  for (const TPiece& piece : pieces) {
    const size_t from = static_cast<size_t>(piece.FirstPoint);
    const size_t n = static_cast<size_t>(piece.Kept);
    if (from != kept) std::move(points + from, points + from + n, points + kept);
    kept += n;
    TallyPiece(piece, tallies);
    stats.Grew |= piece.Grew;
  }
  scan.NotUsed = static_cast<int32_t>(notUsed);
  const size_t room = scan.Points.size();
  scan.Points.resize(kept);
  // Trimming copies the whole array; worth it only when much of it is unused.
  if ((room - kept) * 16 > room) scan.Points.shrink_to_fit();
}

// What pass 1 found out about the whole file.
struct TPassOne {
  TSurvey Survey;
  uint64_t AfterCtrlZ = 0;  // bytes other than white space after the first Ctrl-Z
};

// Pass 1: line feeds, usable lines and rare bytes per range on all threads (the last
// range reads on to the end of the file), then what the ranges could not settle on
// their own: the lines that reach beyond a block, and the bytes after the Ctrl-Z in
// the ranges after its own. False when the file shrank meanwhile.
bool SurveyFile(const TInputFile& file, const TTextReadOptions& options, const TRangePlan& plan,
                const TInspectTable& inspectTable, size_t blockSize, TPassOne& one) {
  const int threads = std::max(options.Threads, 1);
  std::vector<TRangeCount> counts;
  counts.reserve(plan.Ranges);
  for (size_t r = 0; r < plan.Ranges; ++r)
    counts.emplace_back(inspectTable, options.DecimalSeparator);
  RunTasks(plan.Ranges, threads, blockSize, [&](size_t r, TBuffer& buffer) {
    CountRange(file, r * plan.RangeBytes, plan.RangeBytes, r + 1 == plan.Ranges, buffer, counts[r]);
  });
  ThrowIfCancelled(options.Progress);
  one.Survey = JoinRanges(counts);
  TSurvey& survey = one.Survey;
  if (survey.Shrank) return false;
  // Point counts and NotUsed are 32-bit.
  if (survey.LineCount > options.MaxLines)
    throw TReadError(file.Path(), TReadFailure::TooManyLines);

  const uint64_t dataEnd =
      survey.CtrlZRange != kNone ? counts[survey.CtrlZRange].CtrlZOffset : file.Size();
  InspectDeferredLines(file, survey.Deferred, dataEnd, inspectTable, blockSize, survey.Lines,
                       options.Progress);
  one.AfterCtrlZ = survey.CtrlZRange == kNone
                       ? 0
                       : CountAfterCtrlZ(file, counts, survey.CtrlZRange, plan, threads, blockSize);
  ThrowIfCancelled(options.Progress);
  return true;
}

// The scan's warnings from both passes, in the order of the kinds.
void AddTextWarnings(const TPassOne& one, const TPieceTallies& tallies,
                     std::vector<TReadWarning>& warnings) {
  const TSurvey& survey = one.Survey;
  AddWarning(warnings, TReadWarningKind::ExponentNumbers, survey.Lines[0]);
  AddWarning(warnings, TReadWarningKind::OtherDecimalSeparator, survey.Lines[1]);
  AddWarning(warnings, TReadWarningKind::Letters, survey.Lines[2]);
  AddWarning(warnings, TReadWarningKind::FewerNumbers, tallies.Fewer);
  AddWarning(warnings, TReadWarningKind::MoreNumbers, tallies.More);
  AddWarning(warnings, TReadWarningKind::LoneCarriageReturns, survey.LoneCr);
  if (one.AfterCtrlZ != 0)
    warnings.push_back({TReadWarningKind::DataAfterCtrlZ, one.AfterCtrlZ, survey.LineFeeds + 1});
  AddWarning(warnings, TReadWarningKind::MalformedNumbers, tallies.Malformed);
  AddWarning(warnings, TReadWarningKind::NonAsciiBeforeNumbers, survey.Lines[3]);
  AddWarning(warnings, TReadWarningKind::FarCoordinates, tallies.Far);
}

// Pass 1 surveys the file range by range on all threads, pass 2 reads the points piece
// by piece into their places.
void ReadTextScanOrThrow(const std::string& path, const TTextReadOptions& options, TScan& scan) {
  const size_t blockSize = options.BlockSize != 0 ? options.BlockSize : kScanReadBlock;
  const TInputFile file(path, options.Progress);
  file.SetPasses(2);  // the survey, then the points
  const uint64_t size = file.Size();
  const int threads = std::max(options.Threads, 1);
  const TRangePlan plan = PlanRanges(size, threads, options.RangeBytes);
  const TByteTable table = MakeByteTable(options.DecimalSeparator);
  const TInspectTable inspectTable = MakeInspectTable(table, options.DecimalSeparator);

  TPassOne one;
  if (!SurveyFile(file, options, plan, inspectTable, blockSize, one)) {
    // The file shrank during pass 1: read what it holds now as one piece.
    TTextReadOptions single = options;
    single.Threads = 1;
    single.RangeBytes = 0;
    return ReadTextScanOrThrow(path, single, scan);
  }
  TSurvey& survey = one.Survey;

  if (options.BetweenPasses) options.BetweenPasses();
  TTextReadStats stats;
  stats.Lines = survey.LineCount;
  const uint64_t usable = LayOutPieces(survey.Pieces, survey.LineCount);
  stats.Room = usable;

  // Room for the lines that can hold a point, no more: a file of empty lines costs
  // nothing.
  scan.Points.reserve(static_cast<size_t>(usable));
  TouchPagesParallel(scan.Points.data(), static_cast<size_t>(usable) * sizeof(TScanPoint), threads);
  scan.Points.resize(static_cast<size_t>(usable));

  ReadPieces(file, table, options.Numbers, survey.Pieces, survey.LineCount, threads, blockSize,
             options.Progress, scan, stats);
  TPieceTallies tallies;
  GatherPieces(survey.Pieces, scan, stats, tallies);
  if (options.Stats) *options.Stats = stats;
  AddTextWarnings(one, tallies, scan.Warnings);
}

// The streaming read: pass 1 as above over ranges of at most kStreamRangeBytes, so that
// no piece of pass 2 holds more than its lines' points; pass 2 then reads a window of
// pieces at a time, each into a buffer of its own, and hands their points on in file
// order. A piece that no longer holds its lines cannot be read again once points before
// it are handed on: the read fails, as it does when the file's size changes.
void StreamTextScanOrThrow(const std::string& path, const TTextReadOptions& options, TScan& scan,
                           IScanPointSink& sink) {
  const size_t blockSize = options.BlockSize != 0 ? options.BlockSize : kScanReadBlock;
  const TInputFile file(path, options.Progress);
  file.SetPasses(2);
  const int threads = std::max(options.Threads, 1);
  const TRangePlan plan = PlanRanges(
      file.Size(), threads, options.RangeBytes != 0 ? options.RangeBytes : kStreamRangeBytes);
  const TByteTable table = MakeByteTable(options.DecimalSeparator);
  const TInspectTable inspectTable = MakeInspectTable(table, options.DecimalSeparator);

  scanstream::GuardFileSize(file, [&] {
    TPassOne one;
    if (!SurveyFile(file, options, plan, inspectTable, blockSize, one)) throw file.Changed();
    TSurvey& survey = one.Survey;
    if (options.BetweenPasses) options.BetweenPasses();
    std::vector<TPiece>& pieces = survey.Pieces;
    TTextReadStats stats;
    stats.Lines = survey.LineCount;
    stats.Room = LayOutPieces(pieces, survey.LineCount);

    const size_t window =
        options.StreamWindow != 0 ? options.StreamWindow : scanstream::DefaultWindow(threads);
    std::vector<TScanPoints> slots(std::min(window, pieces.size()));
    std::vector<TBuffer> buffers;
    for (int t = 0; t < threads; ++t) buffers.emplace_back(blockSize);
    TPieceTallies tallies;
    int64_t notUsed = 0;
    scanstream::InWindows(
        pieces.size(), threads, window, options.Progress,
        [&](size_t p, size_t slot, int worker) {
          TPiece& piece = pieces[p];
          TScanPoints& points = slots[slot];
          try {
            if (points.size() < piece.Usable) {
              TScanPoints().swap(points);  // no copy of the old points
              points.resize(static_cast<size_t>(piece.Usable));
            }
          } catch (...) {
            piece.State = TPiece::Failed;
            piece.Error = ErrorOfCurrent(path);
            return;
          }
          ReadPiece(file, table, options.Numbers, points.data(), nullptr,
                    buffers[static_cast<size_t>(worker)], piece, options.Progress);
        },
        [&](size_t p, size_t slot) {
          if (slot == 0) {
            uint64_t held = 0;
            for (const TScanPoints& s : slots) held += s.size();
            stats.Held = std::max(stats.Held, held);
          }
          const TPiece& piece = pieces[p];
          notUsed += piece.NotUsed;
          if (piece.State != TPiece::Done) {
            scan.NotUsed = static_cast<int32_t>(notUsed);
            if (piece.State == TPiece::Changed) throw file.Changed();
            throw piece.Error;
          }
          TallyPiece(piece, tallies);
          if (piece.Kept > 0)
            sink.AddPoints(slots[slot].data(), nullptr, static_cast<size_t>(piece.Kept));
          scan.StreamedPoints += static_cast<int32_t>(piece.Kept);
        });
    scan.NotUsed = static_cast<int32_t>(notUsed);
    if (options.Stats) *options.Stats = stats;
    AddTextWarnings(one, tallies, scan.Warnings);
  });
}

}  // namespace

void ReadTextScan(const std::string& path, const TTextReadOptions& options, TScan& scan) {
  scan.NotUsed = 0;
  TScanPoints().swap(scan.Points);
  scan.Warnings.clear();
  try {
    ReadTextScanOrThrow(path, options, scan);
  } catch (...) {
    TScanPoints().swap(scan.Points);
    scan.Warnings.clear();
    try {
      throw;
    } catch (const std::bad_alloc&) {
      throw TReadError(path, TReadFailure::OutOfMemory);
    }
  }
}

void StreamTextScan(const std::string& path, const TTextReadOptions& options, TScan& scan,
                    IScanPointSink& sink) {
  scan.NotUsed = 0;
  TScanPoints().swap(scan.Points);
  scan.StreamedPoints = 0;
  scan.Warnings.clear();
  try {
    StreamTextScanOrThrow(path, options, scan, sink);
  } catch (...) {
    scan.Warnings.clear();
    try {
      throw;
    } catch (const std::bad_alloc&) {
      throw TReadError(path, TReadFailure::OutOfMemory);
    }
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
    Options.StreamWindow = options.StreamWindow;
    StreamRangeBytes = options.StreamPieceBytes;
  }
  TScanFormat Format() const override { return TScanFormat::Text; }
  size_t ScanCount() const override { return 1; }
  void ReadScan(size_t, TScan& scan) override { ReadTextScan(Path, Options, scan); }
  void StreamScan(size_t, TScan& scan, IScanPointSink& sink) override {
    TTextReadOptions options = Options;
    options.RangeBytes = StreamRangeBytes;
    StreamTextScan(Path, options, scan, sink);
  }

 private:
  std::string Path;
  TTextReadOptions Options;
  size_t StreamRangeBytes = 0;
};

}  // namespace

std::unique_ptr<IScanFileReader> MakeTextScanReader(const std::string& path,
                                                    const TReadOptions& options) {
  return std::make_unique<TTextScanFileReader>(path, options);
}
