/*
 * Reads numbers from text lines, and walks a file line by line to prepare its point lines for
 * parallel reading. Single lines go through ReadLineNumbers, which is lenient and skips foreign
 * text, or ReadHeaderNumbers, which refuses it. TLineCursor holds one block of the file and a
 * position in it, which its reading and skipping methods all advance together with the count of
 * finished lines. SkipLines passes over the point lines, surveys them and records marks at line
 * starts; MakeLinePieces then groups these marks into pieces of work.
 */
#include "formats/PointLines.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/DecimalText.h"

namespace scanfile {

namespace {

// The table gives each byte a class: digit d has class d + 1, so '7' is class 8, and the separator
// and the signs follow up to kMinus. Class 0 is not part of a number.
bool IsNumberClass(unsigned char c) { return c >= 1 && c <= kMinus; }
bool IsDigitClass(unsigned char c) { return c >= 1 && c <= 10; }

// [sign] digits [separator digits] with at least one digit.
bool WellFormed(std::string_view run, const TByteTable& table) {
  // "-.5" and "5." pass; "-", "1.2.3" and "1-2" do not, as a sign may only come first.
  bool digit = false, separator = false;
  for (size_t i = 0; i < run.size(); ++i) {
    const unsigned char c = table[static_cast<unsigned char>(run[i])];
    if (IsDigitClass(c)) {
      digit = true;
    } else if (c == kSeparator) {
      if (separator) return false;
      separator = true;
    } else if (c == kPlus || c == kMinus) {
      if (i != 0) return false;
    } else {
      return false;
    }
  }
  return digit;
}

// The end of "e|E [sign] digits" at `at`, or 0 when there is none.
size_t ExponentEnd(std::string_view line, size_t at) {
  // Returning 0 for none is unambiguous, since a real end lies at least two past `at`. In "1.5e-3"
  // the letter is at 3 and the end is 6.
  if (at >= line.size() || (line[at] != 'e' && line[at] != 'E')) return 0;
  size_t k = at + 1;
  if (k < line.size() && (line[k] == '+' || line[k] == '-')) ++k;
  const size_t digits = k;
  while (k < line.size() && line[k] >= '0' && line[k] <= '9') ++k;
  // An 'e' or "e+" without a digit after it is no exponent.
  return k > digits ? k : 0;
}

// The value of a well-formed run times ten to the exponent ("[sign] digits"), correctly
// rounded: the separator is moved and the plain text converted. False (and 0) for a value
// beyond the Extended range, which the plain rule also reads as 0.
bool ScaledValue(std::string_view run, std::string_view exponent, const TByteTable& table,
                 Extended& v) {
  bool negative = false, separator = false;
  std::string digits;  // the significant ones, from the first that is not 0
  int64_t whole = 0;   // of them before the separator
  int64_t zeros = 0;   // zeros between the separator and the first significant digit
  for (const char ch : run) {
    const unsigned char c = table[static_cast<unsigned char>(ch)];
    if (c == kSeparator) {
      separator = true;
    } else if (c == kMinus) {
      negative = true;
    } else if (IsDigitClass(c)) {
      // Zeros before the first significant digit only shift the position; later ones are kept as
      // digits. "0.0045" gives digits "45", whole 0 and zeros 2.
      if (digits.empty() && c == 1) {
        if (separator) ++zeros;
        continue;
      }
      digits += static_cast<char>('0' + c - 1);
      if (!separator) ++whole;
    }
  }
  // Set up front because a run of zeros returns at once: it is zero whatever its exponent, and
  // keeps its sign.
  v = negative ? -0.0L : 0.0L;
  if (digits.empty()) return true;
  int64_t e = 0;
  // The cap in each step keeps an exponent of any length from overflowing, and a value that large
  // is decided by the range tests below anyway.
  for (const char ch : exponent)
    if (ch >= '0' && ch <= '9') e = std::min<int64_t>(e * 10 + (ch - '0'), 1000000);
  if (exponent.find('-') != std::string_view::npos) e = -e;
  // The first significant digit stands at 10^(position - 1).
  const int64_t position = (whole > 0 ? whole : -zeros) + e;
  // For "12.50e-3" the digits are "1250" and the position is 2 - 3 = -1. The two range tests also
  // bound the zeros written below to about 5000, however large the exponent is.
  if (position > 5000) {  // beyond 1e4932
    v = 0;
    return false;
  }
  if (position < -5000) return true;  // far below the least denormal: a zero
  std::string text = negative ? "-" : "";
  // With digits "1250", position -1 gives "0.01250", position 2 gives "12.50" and position 6 gives
  // "125000".
  if (position <= 0) {
    text += "0.";
    text.append(static_cast<size_t>(-position), '0');
    text += digits;
  } else if (static_cast<size_t>(position) >= digits.size()) {
    text += digits;
    text.append(static_cast<size_t>(position) - digits.size(), '0');
  } else {
    text.append(digits, 0, static_cast<size_t>(position));
    text += '.';
    text.append(digits, static_cast<size_t>(position));
  }
  // The text was built with a point, whatever separator the file uses.
  return DecimalTextToExtended(text, '.', v);
}

// The value the plain rule gives a run of number characters (0 when malformed).
Extended RunValue(std::string_view run, const TByteTable& table, bool& wellFormed) {
  // Takes any run, well formed or not, and leaves the verdict to the scanner; a run without a
  // digit, such as a lone '-', is malformed in any case.
  TDecimalScanner token;
  for (const char ch : run) {
    const unsigned char c = table[static_cast<unsigned char>(ch)];
    if (IsDigitClass(c))
      token.Digit(c - 1u);
    else if (c == kSeparator)
      token.Separator();
    else
      token.Sign(c == kMinus);
  }
  Extended v;
  wellFormed = token.Finish(v) && token.HasDigit();
  return v;
}

// An exponent needs a separator that cannot be part of it.
bool ExponentsPossible(char separator) {
  return !(separator >= '0' && separator <= '9') && separator != 'e' && separator != 'E' &&
         separator != '+' && separator != '-';
}

// The line feeds of n bytes, and whether an 'e' or 'E' is among them: one pass where
// the count and two searches were three.
uint64_t CountLineFeedsAndE(const char* p, size_t n, bool& e) {
  uint64_t count = 0;
  size_t i = 0;
#if defined(__SSE2__)
  // Setting bit 0x20 turns 'E' into 'e', and no other byte becomes 'e' by it, so one comparison
  // finds both.
  const __m128i lf = _mm_set1_epi8('\n'), lower = _mm_set1_epi8(0x20), letter = _mm_set1_epi8('e');
  __m128i seen = _mm_setzero_si128();
  while (i + 16 <= n) {
    // Byte counters of at most 255 steps, then summed.
    __m128i acc = _mm_setzero_si128();
    // A byte counter grows by at most 1 a step and would wrap at the 256th, hence 255 steps a
    // round. The bound n - 15 keeps each 16-byte load inside the data; it cannot wrap, as n is at
    // least 16 here.
    const size_t stop = std::min(n - 15, i + 255 * 16);
    for (; i < stop; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      // A match is 0xFF, that is -1, so subtracting it adds one.
      acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(v, lf));
      seen = _mm_or_si128(seen, _mm_cmpeq_epi8(_mm_or_si128(v, lower), letter));
    }
    // Sums the sixteen counters into two 64-bit halves, which are then added.
    const __m128i sums = _mm_sad_epu8(acc, _mm_setzero_si128());
    count += static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
  e = e || _mm_movemask_epi8(seen) != 0;
#endif
  // The last bytes that fill no vector, or all of them without SSE2.
  for (; i < n; ++i) {
    count += p[i] == '\n';
    e = e || p[i] == 'e' || p[i] == 'E';
  }
  return count;
}

}  // namespace

TReadError FileChanged(const std::string& path) {
  return TReadError(path, TReadFailure::Corrupt, "the file changed while it was read");
}

TReadError LineTooLong(const std::string& path, uint64_t lineNumber) {
  return TReadError(path, TReadFailure::Corrupt,
                    "line " + std::to_string(lineNumber) + " is longer than " +
                        std::to_string(kMaxExactLine) + " bytes");
}

// Stores up to `need` numbers in values, which must have room for them, and returns how many it
// found. Text between numbers is skipped. A malformed run still takes its place in values, so the
// numbers after it keep their columns.
int ReadLineNumbers(std::string_view line, const TByteTable& table, char separator, int need,
                    Extended* values, int* malformed, bool* more) {
  const bool exponents = ExponentsPossible(separator);
  int count = 0;
  size_t i = 0;
  if (more) *more = false;
  if (malformed) *malformed = 0;
  while (i < line.size()) {
    if (!IsNumberClass(table[static_cast<unsigned char>(line[i])])) {
      ++i;
      continue;
    }
    // Tested only when another run starts, so text after the last needed number does not set
    // *more.
    if (count == need) {
      if (more) *more = true;
      break;
    }
    size_t j = i;
    while (j < line.size() && IsNumberClass(table[static_cast<unsigned char>(line[j])])) ++j;
    const std::string_view run = line.substr(i, j - i);
    size_t next = j;
    // The exponent is taken only if no number character follows it and the run before it is well
    // formed. "1.5e3" is one number, 1500, but "1e5.2" with a point as separator is read as 1 and
    // 5.2.
    if (const size_t k = exponents ? ExponentEnd(line, j) : 0;
        k != 0 &&
        (k == line.size() || !IsNumberClass(table[static_cast<unsigned char>(line[k])])) &&
        WellFormed(run, table)) {
      // Starts at j + 1 to leave out the letter; ScaledValue expects only the sign and the digits.
      const bool inRange = ScaledValue(run, line.substr(j + 1, k - j - 1), table, values[count++]);
      if (!inRange && malformed) ++*malformed;
      next = k;
    } else {
      bool wellFormed = false;
      values[count++] = RunValue(run, table, wellFormed);
      if (!wellFormed && malformed) ++*malformed;
    }
    i = next;
  }
  return count;
}

// Each token between blanks must be one whole number, or the result is false, with the numbers
// before it already in values. A blank line gives true and no values.
bool ReadHeaderNumbers(std::string_view line, char separator, std::vector<Extended>& values) {
  values.clear();
  const TByteTable table = MakeByteTable(separator);
  const bool exponents = ExponentsPossible(separator);
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    const std::string_view token = line.substr(i, j - i);
    size_t e = 0;
    while (e < token.size() && IsNumberClass(table[static_cast<unsigned char>(token[e])])) ++e;
    const std::string_view run = token.substr(0, e);
    // Also refuses a token that starts with other text, because its run is empty.
    if (!WellFormed(run, table)) return false;
    Extended v = 0;
    if (e == token.size()) {
      if (!DecimalTextToExtended(run, separator, v)) return false;
    } else {
      // The exponent has to reach the token's end: "1e5" passes, "1e5x" does not.
      if (!exponents || ExponentEnd(token, e) != token.size()) return false;
      if (!ScaledValue(run, token.substr(e + 1), table, v)) return false;
    }
    values.push_back(v);
    i = j;
  }
  return true;
}

// Settles the lines the survey could not judge, by reading each again from its start to its line
// feed or to dataEnd. The inspector is fed block by block, so a line may be longer than the
// buffer. blockSize must not be 0, as it is the step of the loop.
void InspectDeferredLines(const TInputFile& file, const std::vector<TRangeSurvey::TDeferred>& lines,
                          uint64_t dataEnd, const TInspectTable& table, size_t blockSize,
                          TLineTally tallies[kLineFlagKinds], const TProgress* progress) {
  if (lines.empty()) return;
  const auto buffer = std::make_unique_for_overwrite<char[]>(blockSize);
  char* buf = buffer.get();
  TLineInspector inspector(table);
  for (const TRangeSurvey::TDeferred& line : lines) {
    for (uint64_t pos = line.Start; pos < dataEnd;) {
      // Leaves the tallies incomplete, so the caller has to check for cancelling before it uses
      // them, as SkipLines does.
      if (CancelRequested(progress)) return;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(blockSize, dataEnd - pos));
      const size_t n = file.ReadAt(buf, want, pos);
      const void* lf = std::memchr(buf, '\n', n);
      const size_t part = lf ? static_cast<size_t>(static_cast<const char*>(lf) - buf) : n;
      inspector.Feed(buf, buf + part);
      if (lf || n < want) break;
      pos += n;
    }
    const unsigned flags = inspector.Finish();
    // One line can have several flags and is then added to several tallies.
    for (int k = 0; k < kLineFlagKinds; ++k)
      if (flags & (1u << k)) tallies[k].Add(line.Line);
  }
}

// A block size of 0 selects kScanReadBlock, and one below 64 is raised to 64, so tests may ask for
// tiny blocks without making the byte order mark straddle two of them.
TLineCursor::TLineCursor(const TInputFile& file, size_t blockSize, const TProgress* progress)
    : File(file),
      BlockSize(std::max<size_t>(blockSize != 0 ? blockSize : kScanReadBlock, 64)),
      Progress(progress),
      // Zeroed padding after the data: the survey reads whole words beyond it.
      Buffer(std::make_unique<char[]>(BlockSize + kBlockPadding)) {}

// Replaces the whole block, so it may be called only when Pos has reached Size. BlockStart + Pos
// is the file offset of the next byte throughout. At the end of the file Size becomes 0, and
// further calls stay there.
bool TLineCursor::Fill() {
  ThrowIfCancelled(Progress);
  BlockStart += Size;
  Pos = 0;
  Size = File.ReadAt(Buffer.get(), BlockSize, BlockStart);
  return Size > 0;
}

// Looks at the current position, wherever that is, so it has to be called before anything else is
// read.
void TLineCursor::SkipByteOrderMark() {
  if (Pos == Size && !Fill()) return;
  if (Size - Pos >= 3 && std::memcmp(Buffer.get() + Pos, "\xEF\xBB\xBF", 3) == 0) Pos += 3;
}

// Joins a line across blocks and drops every carriage return. After a final line feed the next
// call gives End, not an empty line.
TLineCursor::TLine TLineCursor::ReadLine(std::string& line, size_t maxBytes) {
  line.clear();
  if (Pos == Size && !Fill()) return TLine::End;
  for (;;) {
    if (Pos == Size && !Fill()) {
      ++LinesDone;  // the file's last line, without a line feed
      return TLine::Read;
    }
    const char* p = Buffer.get() + Pos;
    const size_t avail = Size - Pos;
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', avail));
    const size_t k = lf ? static_cast<size_t>(lf - p) : avail;
    for (size_t i = 0; i < k; ++i)
      if (p[i] != '\r') line += p[i];
    // Checked once a block, so the string may pass the limit by up to a block before it is
    // noticed. LinesDone is not raised yet, so the count still stands at the line in question.
    if (line.size() > maxBytes) return TLine::TooLong;
    Pos += k;
    if (lf) {
      ++Pos;
      ++LinesDone;
      return TLine::Read;
    }
  }
}

// Passes over up to n lines and describes them: where they begin and end, how many there are, and
// what the survey found. Blocks are searched for line feeds as a whole while the n-th cannot be in
// them; only the last is walked line by line. Marks are set at most once a block, which is enough
// to cut the run later without reading it again.
TLineRun TLineCursor::SkipLines(uint64_t n, char separator) {
  TLineRun run;
  run.Begin = Offset();
  run.FirstLineNumber = LineNumber();
  run.Marks.push_back(TLineMark{run.Begin, 0, false, 0});
  const TByteTable table = MakeByteTable(separator);
  const TInspectTable inspectTable = MakeInspectTable(table, separator);
  TRangeSurvey survey(inspectTable, separator);
  // Every byte passed over goes through the survey, in file order.
  auto pass = [&](const char* p, size_t k) {
    TLineMark& mark = run.Marks.back();
    // A mark's flag covers the bytes from it to the next mark.
    if (!mark.Exponent && (std::memchr(p, 'e', k) || std::memchr(p, 'E', k))) mark.Exponent = true;
    survey.Block(p, k, BlockStart + static_cast<uint64_t>(p - Buffer.get()), false);
  };
  uint64_t done = 0;
  bool open = false;      // bytes after the last line feed passed
  bool newBlock = false;  // no mark in this block yet
  while (done < n) {
    if (Pos == Size) {
      if (!Fill()) break;
      newBlock = true;
    }
    const char* p = Buffer.get() + Pos;
    const size_t avail = Size - Pos;
    if (newBlock) {
      // The first line start of a block is a mark.
      const char* lf = static_cast<const char*>(std::memchr(p, '\n', avail));
      // A line longer than the block: no line start here, so the mark waits for the next block.
      if (lf == nullptr) {
        pass(p, avail);
        open = true;
        Pos = Size;
        continue;
      }
      const size_t k = static_cast<size_t>(lf - p) + 1;
      pass(p, k);
      Pos += k;
      ++done;
      open = false;
      newBlock = false;
      // No mark after the n-th line, since no line of the run starts there.
      if (done < n)
        run.Marks.push_back(TLineMark{Offset(), done, false, survey.DigitlessLineFeeds});
      continue;
    }
    bool e = false;
    const uint64_t lineFeeds = CountLineFeedsAndE(p, avail, e);
    // Strictly less: with 7 of 10 lines done and 3 line feeds left in the block, the run ends
    // inside it, and the walk below must stop right behind the third.
    if (done + lineFeeds < n) {
      survey.Block(p, avail, Offset(), false);
      run.Marks.back().Exponent = run.Marks.back().Exponent || e;
      done += lineFeeds;
      open = p[avail - 1] != '\n';
      Pos = Size;
      continue;
    }
    // The search cannot come back empty, because at least n - done line feeds were just counted.
    const char* q = p;
    for (uint64_t left = n - done; left > 0; --left)
      q = static_cast<const char*>(std::memchr(q, '\n', static_cast<size_t>(p + avail - q))) + 1;
    pass(p, static_cast<size_t>(q - p));
    Pos += static_cast<size_t>(q - p);
    done = n;
    open = false;
  }
  if (done < n && open) ++done;  // the file's last line, without a line feed
  LinesDone += done;
  run.End = Offset();
  run.Lines = done;

  // An empty last block tells the survey where the data ends, so it can finish a line that has no
  // line feed.
  survey.Block(Buffer.get() + Pos, 0, run.End, true);
  survey.Finish();
  // The survey counts digitless lines at their line feeds, so an unended last line is added by
  // hand.
  run.Digitless = survey.DigitlessLineFeeds + (open && survey.EndDigitless ? 1 : 0);
  for (int k = 0; k < kLineFlagKinds; ++k) run.Odd[k] = survey.Lines[k];
  run.LoneCr = survey.LoneCr;
  // UINT64_MAX stands for a line already open where the survey began, which is the start of this
  // run.
  std::vector<TRangeSurvey::TDeferred> deferred = survey.Deferred;
  for (TRangeSurvey::TDeferred& d : deferred)
    if (d.Start == UINT64_MAX) d.Start = run.Begin;
  InspectDeferredLines(File, deferred, run.End, inspectTable, BlockSize, run.Odd, Progress);
  ThrowIfCancelled(Progress);
  return run;
}

// Stops in front of the first byte that is not blank without consuming it; false means only blanks
// were left. Line feeds passed here count as lines, so line numbers stay right.
bool TLineCursor::SkipBlanks() {
  for (;;) {
    if (Pos == Size && !Fill()) return false;
    for (; Pos < Size; ++Pos) {
      const char c = Buffer[Pos];
      if (c == '\n')
        ++LinesDone;
      else if (c != ' ' && c != '\t' && c != '\r' && c != kCtrlZ)
        return true;
    }
  }
}

// Gathers marks until a piece spans at least `least` bytes. With marks at 0, 100, 200 and 300 and
// a least of 150, the pieces are marks 0 to 1 and 2 to 3. Last is one past the piece's final mark.
std::vector<TLinePiece> MakeLinePieces(const TLineRun& run, const TPointLineOptions& options) {
  const int threads = std::max(options.Threads, 1);
  const size_t blockSize = options.BlockSize != 0 ? options.BlockSize : kScanReadBlock;
  const uint64_t bytes = run.End - run.Begin;
  uint64_t least = options.PieceBytes;
  // One thread gets bytes + 1, which no distance between marks reaches, so all is one piece.
  // Several threads get about four pieces each, but none planned smaller than a block.
  if (least == 0)
    least = threads == 1
                ? bytes + 1
                : std::max<uint64_t>(blockSize, bytes / (static_cast<uint64_t>(threads) * 4));
  std::vector<TLinePiece> pieces;
  const size_t marks = run.Marks.size();
  for (size_t m = 0; m < marks;) {
    TLinePiece piece;
    piece.First = m;
    piece.Line = run.Marks[m].Line;
    const uint64_t start = run.Marks[m].Offset;
    do {
      ++m;
    } while (m < marks && run.Marks[m].Offset - start < least);
    piece.Last = m;
    // A piece's lines end where the next piece's first mark begins, or with the run, so the pieces
    // cover each line exactly once.
    piece.Lines = (m < marks ? run.Marks[m].Line : run.Lines) - piece.Line;
    pieces.push_back(piece);
  }
  return pieces;
}

}  // namespace scanfile
