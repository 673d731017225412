// The line engine of the PTX and PTS readers: text files whose point lines follow a few
// lines of their own (a point count, scan headers). One pass reads those lines one at a
// time and passes over the point lines block by block, counting their line feeds
// without parsing them and marking a line start in every block; the point lines are
// then parsed in pieces between the marks on several threads, each piece into its own
// slice of the point array, with the text reader's tokenizer and number conversion.
// A line gives the same numbers whichever piece and thread reads it, so a scan never
// depends on the number of threads.
//
// Numbers follow the text reader's rule (a number is an unbroken run of digits, the
// decimal separator and signs; every other byte separates numbers; CRs are dropped),
// widened by one form other programs write and the text reader does not know: an
// exponent ("1.5e-05", "2E3"). The fast tokenizer knows no exponent, so the lines
// between two marks that hold an 'e' or 'E' go through the exact line path instead,
// which reads a line without an exponent exactly as the tokenizer does.
//
// The pass over the point lines also surveys them as the text reader's first pass does
// (TRangeSurvey): the lines without a digit, which can hold no point, the lines with
// the other decimal separator, letters or bytes beyond ASCII beside numbers, and CRs
// without a LF; the parsing counts the numbers that are not well formed. The readers
// turn them into the scan's warnings, as the text reader does.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/InputFile.h"
#include "common/Parallel.h"
#include "common/Progress.h"
#include "formats/TextScanReader.h"
#include "formats/TextTokenizer.h"
#include "scan/Scan.h"

namespace scanfile {

// The exact line path keeps a whole line; a longer line in its part of a file is refused
// rather than held in memory (no point line of a scan comes near it).
inline constexpr size_t kMaxExactLine = 65536;

// A line start in a run of lines, with its number in the run (from 0).
struct TLineMark {
  uint64_t Offset = 0;
  uint64_t Line = 0;
  // An 'e' or 'E' stands between this mark and the next.
  bool Exponent = false;
  // Lines without a digit before this mark, in the run.
  uint64_t Digitless = 0;
};

// Whole lines of a file, counted but not parsed.
struct TLineRun {
  uint64_t Begin = 0;
  uint64_t End = 0;  // past the last line's line feed, or the end of the file
  uint64_t Lines = 0;
  uint64_t FirstLineNumber = 1;  // of line 0 in the file, for messages
  std::vector<TLineMark> Marks;  // the first at Begin
  uint64_t Digitless = 0;        // lines without a digit
  // Lines (from 0, in the run) the survey found odd, by TLineInspector's flags, and the
  // CRs without a LF.
  TLineTally Odd[kLineFlagKinds];
  TLineTally LoneCr;
};

struct TPointLineOptions {
  char DecimalSeparator = '.';
  int Threads = 1;
  size_t BlockSize = 0;   // bytes read at a time; 0: kScanReadBlock
  size_t PieceBytes = 0;  // least bytes of a parallel piece; 0: a few pieces per thread
  // A streaming read: the pieces (a read block of lines each) parsed at once before their
  // points are handed on; 0: two per thread.
  size_t StreamWindow = 0;
  const TProgress* Progress = nullptr;
};

// Reads a file from its start, block by block.
class TLineCursor {
 public:
  TLineCursor(const TInputFile& file, size_t blockSize, const TProgress* progress);

  uint64_t Offset() const { return BlockStart + Pos; }
  // The number of the next line in the file, from 1.
  uint64_t LineNumber() const { return LinesDone + 1; }

  enum class TLine { Read, End, TooLong };
  // The next line, without its line feed and CRs. End: the file has ended. TooLong: the
  // line is longer than maxBytes; the cursor then stands inside it.
  TLine ReadLine(std::string& line, size_t maxBytes);
  // Passes over up to n lines without parsing them, surveying them for numbers with the
  // decimal separator given; the run holds fewer lines when the file ends first. Throws
  // TCancelled.
  TLineRun SkipLines(uint64_t n, char separator);
  // Passes over spaces, tabs, CRs, line feeds and Ctrl-Z; false when the file ends.
  bool SkipBlanks();
  // Passes over a UTF-8 byte order mark at the cursor.
  void SkipByteOrderMark();

 private:
  bool Fill();

  const TInputFile& File;
  const size_t BlockSize;
  const TProgress* Progress;
  std::unique_ptr<char[]> Buffer;
  uint64_t BlockStart = 0;
  size_t Size = 0;
  size_t Pos = 0;
  uint64_t LinesDone = 0;
};

// The numbers of one line (CRs already dropped) by the rule above: at most `need` of
// them into values; returns how many. malformed (when given) gets the numbers among them
// that are not well formed (read as 0), more (when given) whether another number follows
// the `need`th.
int ReadLineNumbers(std::string_view line, const TByteTable& table, char separator, int need,
                    Extended* values, int* malformed = nullptr, bool* more = nullptr);

// Inspects the lines a survey found rare bytes in but could not see whole, each from its
// start to its line feed or dataEnd, and adds their flags to tallies.
void InspectDeferredLines(const TInputFile& file, const std::vector<TRangeSurvey::TDeferred>& lines,
                          uint64_t dataEnd, const TInspectTable& table, size_t blockSize,
                          TLineTally tallies[kLineFlagKinds], const TProgress* progress);

// A warning of this kind when the tally holds any line; lineBase: the file's line number
// of line 0 of the tally.
inline void AddWarning(std::vector<TReadWarning>& warnings, TReadWarningKind kind,
                       const TLineTally& tally, uint64_t lineBase = 1) {
  if (tally.Count != 0) warnings.push_back({kind, tally.Count, tally.First + lineBase});
}

// The warnings every text-based reader gives for a run of point lines, in the order the
// readers tell them: the odd separator, letters, lone CRs, malformed numbers, bytes beyond
// ASCII before a number, coordinates beyond the scanner's reach.
inline void AddLineRunWarnings(std::vector<TReadWarning>& warnings, const TLineRun& run,
                               const TLineTally& malformed, const TLineTally& far) {
  const uint64_t base = run.FirstLineNumber;
  AddWarning(warnings, TReadWarningKind::OtherDecimalSeparator, run.Odd[1], base);
  AddWarning(warnings, TReadWarningKind::Letters, run.Odd[2], base);
  AddWarning(warnings, TReadWarningKind::LoneCarriageReturns, run.LoneCr, base);
  AddWarning(warnings, TReadWarningKind::MalformedNumbers, malformed, base);
  AddWarning(warnings, TReadWarningKind::NonAsciiBeforeNumbers, run.Odd[3], base);
  AddWarning(warnings, TReadWarningKind::FarCoordinates, far, base);
}

// A header line: numbers separated by spaces or tabs (CRs already dropped), each of the
// form [sign] digits [separator digits] [e|E [sign] digits] with at least one digit in
// front of the exponent. False when anything else stands in the line.
bool ReadHeaderNumbers(std::string_view line, char separator, std::vector<Extended>& values);

// The lines between two marks no longer are where the pass over them found them.
TReadError FileChanged(const std::string& path);
TReadError LineTooLong(const std::string& path, uint64_t lineNumber);

// A read buffer per worker, made when the worker takes its first piece.
class TPieceBuffers {
 public:
  TPieceBuffers(int workers, size_t size) : Size(size), Buffers(static_cast<size_t>(workers)) {}
  char* Get(int worker) {
    auto& b = Buffers[static_cast<size_t>(worker)];
    if (!b) b = std::make_unique_for_overwrite<char[]>(Size + kBlockPadding);
    return b.get();
  }
  const size_t Size;

 private:
  std::vector<std::unique_ptr<char[]>> Buffers;
};

// Pieces of a run for the threads: runs of marks [First, Last), each at least
// pieceBytes long but the last, and the line each starts at.
struct TLinePiece {
  size_t First = 0;
  size_t Last = 0;
  uint64_t Line = 0;
  uint64_t Lines = 0;
};
std::vector<TLinePiece> MakeLinePieces(const TLineRun& run, const TPointLineOptions& options);

// Parses the lines of marks [first, last) of the run, handing every line to
// sink.Line(values, count) in file order, and tallies the numbers that are not well formed
// in sink.Malformed (lines from 0, in the run). Throws TReadError; returns early when a
// cancel is requested (the caller then throws TCancelled).
template <class TSink>
void ParseLinePiece(const TInputFile& file, const TLineRun& run, const TLinePiece& piece,
                    const TByteTable& table, char separator, int need, char* buffer,
                    size_t blockSize, TSink& sink, const TProgress* progress) {
  for (size_t m = piece.First; m < piece.Last; ++m) {
    const TLineMark& mark = run.Marks[m];
    const bool last = m + 1 == run.Marks.size();
    const uint64_t begin = mark.Offset;
    const uint64_t end = last ? run.End : run.Marks[m + 1].Offset;
    const uint64_t lines = (last ? run.Lines : run.Marks[m + 1].Line) - mark.Line;
    if (lines == 0) continue;
    uint64_t pos = begin;
    if (!mark.Exponent) {
      auto tokenizer = std::make_unique<TLineTokenizer<TSink>>(sink, table, need, lines);
      bool complete = false;
      while (pos < end && !complete) {
        if (CancelRequested(progress)) return;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(end - pos, blockSize));
        const size_t n = file.ReadAt(buffer, want, pos);
        if (n < want) throw FileChanged(file.Path());
        pos += n;
        if (!tokenizer->Feed(buffer, buffer + n)) {
          if (pos != end || tokenizer->Stop != buffer + n) throw FileChanged(file.Path());
          complete = true;
        }
      }
      if (!complete) {
        // Only the run's last line may end without a line feed, at the end of the file.
        if (!last || tokenizer->Done + 1 != lines) throw FileChanged(file.Path());
        tokenizer->Finish();
      }
      sink.Malformed.Add(tokenizer->Malformed, mark.Line);
      continue;
    }
    // The exact path, line by line.
    std::string line;
    uint64_t done = 0;
    bool open = false;  // bytes after the last line feed
    Extended values[kMaxLineNumbers];
    const auto parse = [&] {
      int malformed = 0;
      bool more = false;
      const int count = ReadLineNumbers(line, table, separator, need, values, &malformed, &more);
      for (int k = 0; k < malformed; ++k) sink.Malformed.Add(mark.Line + done);
      sink.Line(values, more ? need + 1 : count);
    };
    while (pos < end) {
      if (CancelRequested(progress)) return;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(end - pos, blockSize));
      const size_t n = file.ReadAt(buffer, want, pos);
      if (n < want) throw FileChanged(file.Path());
      pos += n;
      for (const char *p = buffer, *e = buffer + n; p < e;) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(e - p)));
        const char* stop = lf ? lf : e;
        for (const char* q = p; q < stop; ++q)
          if (*q != '\r') line += *q;
        open = open || stop > p;
        if (line.size() > kMaxExactLine)
          throw LineTooLong(file.Path(), run.FirstLineNumber + mark.Line + done);
        if (lf == nullptr) break;
        if (done == lines) throw FileChanged(file.Path());
        parse();
        ++done;
        line.clear();
        open = false;
        p = lf + 1;
      }
    }
    if (open && done < lines) {
      parse();
      ++done;
    }
    if (done != lines || (open && !last)) throw FileChanged(file.Path());
  }
}

// Parses the pieces of a run on up to options.Threads threads: makeSink(piece) gives the
// sink of a piece, which the piece's lines go to. Throws the first TReadError of any
// piece, or TCancelled.
template <class TSink, class TMakeSink>
std::vector<TSink> ParseLinePieces(const TInputFile& file, const TLineRun& run,
                                   const std::vector<TLinePiece>& pieces,
                                   const TPointLineOptions& options, int need,
                                   TMakeSink&& makeSink) {
  std::vector<TSink> sinks;
  sinks.reserve(pieces.size());
  for (const TLinePiece& piece : pieces) sinks.push_back(makeSink(piece));
  const TByteTable table = MakeByteTable(options.DecimalSeparator);
  const size_t blockSize = options.BlockSize != 0 ? options.BlockSize : kScanReadBlock;
  const int threads = std::max(options.Threads, 1);
  TPieceBuffers buffers(threads, blockSize);
  ParallelFor(pieces.size(), threads, [&](size_t i, int worker) {
    // A sink counts on every line; the sinks of the pieces other threads parse lie
    // beside it in the vector, so the counting is done on a copy of the worker's own.
    TSink sink = sinks[i];
    ParseLinePiece(file, run, pieces[i], table, options.DecimalSeparator, need, buffers.Get(worker),
                   blockSize, sink, options.Progress);
    sinks[i] = sink;
  });
  ThrowIfCancelled(options.Progress);
  return sinks;
}

// Moves the first keptOf(i) entries of the slice of every piece i (which starts at the
// piece's first line) behind those of the pieces before it; returns how many there are.
template <class T, class TKeptOf>
size_t GatherPieces(T* data, const std::vector<TLinePiece>& pieces, TKeptOf&& keptOf) {
  size_t kept = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const size_t from = static_cast<size_t>(pieces[i].Line);
    const size_t n = static_cast<size_t>(keptOf(i));
    if (from != kept) std::move(data + from, data + from + n, data + kept);
    kept += n;
  }
  return kept;
}

}  // namespace scanfile
