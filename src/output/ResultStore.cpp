#include "output/ResultStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/FileError.h"
#include "common/HugePages.h"
#include "common/NumberText.h"
#include "lang/LanguagePack.h"
#include "output/ReportSinks.h"
#include "statistics/AccuracyStatistics.h"

namespace {

void AppendInt(std::string& out, int64_t value) {
  char digits[24];
  const auto res = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, res.ptr);
}

// An export file written through one large reused buffer with POSIX write(). Every
// write and the close are checked, so a full disk is reported instead of leaving a
// silently truncated file; the error carries errno of the call that failed.
class TExportFile {
 public:
  explicit TExportFile(const std::string& path) : Path(path) {
    Fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (Fd < 0) throw TFileError::FromErrno(Path);
    Buf.reserve(FlushAt + 1024);
  }
  ~TExportFile() {
    if (Fd >= 0) ::close(Fd);
  }
  TExportFile(const TExportFile&) = delete;
  TExportFile& operator=(const TExportFile&) = delete;

  std::string& Buffer() { return Buf; }
  void FlushIfFull() {
    if (Buf.size() >= FlushAt) Flush();
  }
  // Writes `data` after everything written so far; the own buffer must be empty.
  void WriteAll(const std::string& data) { WriteBytes(data.data(), data.size()); }
  void Close() {
    Flush();
    const int fd = Fd;
    Fd = -1;
    if (::close(fd) != 0) throw TFileError::FromErrno(Path);
  }

 private:
  static constexpr std::size_t FlushAt = 1 << 20;

  void Flush() {
    WriteBytes(Buf.data(), Buf.size());
    Buf.clear();
  }
  void WriteBytes(const char* p, std::size_t left) {
    while (left > 0) {
      const ssize_t n = ::write(Fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        Fail();
      }
      if (n == 0) {
        errno = EIO;
        Fail();
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  [[noreturn]] void Fail() {
    const int err = errno;
    ::close(Fd);
    Fd = -1;
    errno = err;
    throw TFileError::FromErrno(Path);
  }

  std::string Path;
  int Fd = -1;
  std::string Buf;
};

// Writes one line per record whose pnum is at least minPnum, in index order, each
// line built by appendColumns straight into the output buffer and ended with CR LF.
//
// On large stores the formatting of the numbers, not the writing, takes the time; two
// threads then format alternate blocks of records, each into its own reused buffer,
// and each writes its block once the block before it is written. The file is the same
// byte for byte; an error of either ends both, and the first one is thrown here.
template <class AppendColumns>
void WriteRecords(const TAveragedPoints& points, const std::string& fileName, int32_t minPnum,
                  int threads, AppendColumns appendColumns) {
  if (points.empty()) return;
  TExportFile file(fileName);
  const std::size_t n = points.size();
  auto format = [&](std::size_t first, std::size_t last, std::string& buf) {
    for (std::size_t i = first; i < last; ++i) {
      const TAveragedPoint& r = points[i];
      if (r.pnum < minPnum) continue;
      appendColumns(buf, static_cast<int64_t>(i), r);
      buf += "\r\n";
    }
  };
  constexpr std::size_t kBlock = 16384;
  if (threads == 0) threads = std::thread::hardware_concurrency() > 1 ? 2 : 1;
  if (threads >= 2 && n >= 4 * kBlock) {
    const std::size_t blocks = (n + kBlock - 1) / kBlock;
    std::mutex mutex;
    std::condition_variable turn;
    std::size_t written = 0;  // blocks in the file
    std::exception_ptr error;
    auto worker = [&](std::size_t parity) {
      std::string buf;
      for (std::size_t b = parity; b < blocks; b += 2) {
        buf.clear();
        try {
          format(b * kBlock, std::min(n, (b + 1) * kBlock), buf);
        } catch (...) {
          const std::lock_guard<std::mutex> lock(mutex);
          if (!error) error = std::current_exception();
          turn.notify_all();
          return;
        }
        std::unique_lock<std::mutex> lock(mutex);
        turn.wait(lock, [&] { return written == b || error; });
        if (error) return;
        lock.unlock();  // block b is next: no other thread writes until it is counted
        try {
          file.WriteAll(buf);
        } catch (...) {
          lock.lock();
          error = std::current_exception();
          turn.notify_all();
          return;
        }
        lock.lock();
        ++written;
        turn.notify_all();
      }
    };
    std::thread helper;
    try {
      helper = std::thread(worker, 1);
    } catch (const std::system_error&) {
      // No second thread to be had: the single-thread way below.
    }
    if (helper.joinable()) {
      worker(0);
      helper.join();
      if (error) std::rethrow_exception(error);
      file.Close();
      return;
    }
  }
  std::string& buf = file.Buffer();
  for (std::size_t first = 0; first < n; first += kBlock) {
    format(first, std::min(n, first + kBlock), buf);
    file.FlushIfFull();
  }
  file.Close();
}

// Coordinates and deviations: F(10, 5).
void AppendMetric(std::string& out, Extended v, char dec) { AppendFixedText(out, v, 10, 5, dec); }

void AppendXYZ(std::string& out, const TAveragedPoint& r, char fs, char dec) {
  AppendMetric(out, r.X, dec);
  out += fs;
  AppendMetric(out, r.Y, dec);
  out += fs;
  AppendMetric(out, r.Z, dec);
}

void AppendPnum(std::string& out, const TAveragedPoint& r, char dec) {
  AppendFixedText(out, static_cast<Extended>(r.pnum), 4, 0, dec);
}

void AppendDeviations(std::string& out, const TAveragedPoint& r, char fs, char dec) {
  const Extended devs[] = {r.sX, r.sY, r.sZ, r.sD, r.sW, r.sZe};
  bool first = true;
  for (Extended v : devs) {
    if (!first) out += fs;
    first = false;
    AppendMetric(out, v, dec);
  }
}

// The columns of an export line: the six writers differ only in these.
struct TColumns {
  bool Number = false;      // the record's index first
  bool Intensity = false;   // I after the coordinates
  bool Deviations = false;  // pnum and the six deviations, then a separator
  bool Spread = false;      // sI after that separator
};

void AppendLine(std::string& out, int64_t i, const TAveragedPoint& r, const TColumns& c, char fs,
                char dec) {
  if (c.Number) {
    AppendInt(out, i);
    out += fs;
  }
  AppendXYZ(out, r, fs, dec);
  if (c.Intensity) {
    out += fs;
    AppendInt(out, r.I);
  }
  if (!c.Deviations) return;
  out += fs;
  AppendPnum(out, r, dec);
  out += fs;
  AppendDeviations(out, r, fs, dec);
  out += fs;  // the "# X Y Z PNum ..." layout has always ended its lines with a separator
  if (c.Spread) AppendFixedText(out, r.sI, 5, 5, dec);
}

void SaveColumns(const TResultStore& store, const std::string& fileName, char fs, char dec,
                 int32_t minPnum, const TColumns& columns) {
  WriteRecords(store.Points, fileName, minPnum, store.ExportThreads,
               [&](std::string& out, int64_t i, const TAveragedPoint& r) {
                 AppendLine(out, i, r, columns, fs, dec);
               });
}

// Layout 0..7 of the export list: its field separator and columns.
struct TLayout {
  char FieldSeparator;
  TColumns Columns;
};

TLayout LayoutOf(int layout) {
  switch (layout) {
    case 0:
      return {' ', TColumns{}};
    case 1:
      return {' ', TColumns{.Intensity = true}};
    case 2:
      return {',', TColumns{}};
    case 3:
      return {',', TColumns{.Intensity = true}};
    case 4:
      return {' ', TColumns{.Number = true}};
    case 5:
      return {' ', TColumns{.Number = true, .Intensity = true}};
    case 6:
      return {' ', TColumns{.Number = true, .Deviations = true}};
    case 7:
      return {' ', TColumns{.Number = true, .Intensity = true, .Deviations = true, .Spread = true}};
    default:
      throw std::out_of_range("export layout " + std::to_string(layout) + " does not exist");
  }
}

void CountPnum(std::vector<int32_t>& histogram, int32_t n, const TAveragedPoint& r) {
  if (r.pnum >= 1 && r.pnum <= n) ++histogram[static_cast<std::size_t>(r.pnum)];
}

// Shares are element * 100 / count; no records print 0 as every share.
void WritePnumShares(ITextLines& protocol, const std::vector<int32_t>& histogram, int64_t records,
                     const TLanguagePack& lang, char sep) {
  protocol.Add("");
  protocol.Add(lang.Text(64));
  if (histogram.empty()) return;
  // Never read past the histogram, whatever its element 0 claims.
  int64_t m = histogram[0];
  if (m > static_cast<int64_t>(histogram.size()) - 1)
    m = static_cast<int64_t>(histogram.size()) - 1;
  const Extended count = static_cast<Extended>(records);
  std::string line;
  for (int64_t k = 1; k <= m; ++k) {
    const int32_t element = histogram[static_cast<std::size_t>(k)];
    // An empty store has no shares; 0 rather than 0/0.
    const Extended share = count > 0 ? static_cast<Extended>(element) * 100 / count : 0;
    line.clear();
    AppendInt(line, k);
    line += ": ";
    AppendInt(line, element);
    line += ' ';
    AppendFixedText(line, share, 5, 3, sep);
    line += '%';
    protocol.Add(line);
  }
}

}  // namespace

void TResultStore::SetCount(int32_t n, int threads) {
  if (n < 0) return;
  const auto count = static_cast<std::size_t>(n);
  if (count > Points.capacity()) {
    Points.reserve(count);
    TouchPagesParallel(Points.data() + Points.size(),
                       (count - Points.size()) * sizeof(TAveragedPoint), threads);
  }
  Points.resize(count);  // new records value-initialised: all zero
}

void TResultStore::CountByPnum(int32_t n, std::vector<int32_t>& histogram) const {
  if (n < 0) n = 0;
  histogram.assign(static_cast<std::size_t>(n) + 1, 0);
  histogram[0] = n;
  for (const TAveragedPoint& r : Points) CountPnum(histogram, n, r);
}

void TResultStore::WriteSummary(ITextLines& protocol, int32_t n, const TLanguagePack& lang,
                                char sep) const {
  WriteAccuracyLines(protocol, Points, lang, sep);
  std::vector<int32_t> histogram;
  CountByPnum(n, histogram);
  WritePnumLines(protocol, histogram, lang, sep);
}

void TResultStore::WritePnumLines(ITextLines& protocol, const std::vector<int32_t>& histogram,
                                  const TLanguagePack& lang, char sep) const {
  WritePnumShares(protocol, histogram, Count(), lang, sep);
}

void TResultStore::SaveXYZ(const std::string& fileName, char fs, char dec, int32_t minPnum) const {
  SaveColumns(*this, fileName, fs, dec, minPnum, TColumns{});
}

void TResultStore::SaveXYZI(const std::string& fileName, char fs, char dec, int32_t minPnum) const {
  SaveColumns(*this, fileName, fs, dec, minPnum, TColumns{.Intensity = true});
}

void TResultStore::SaveNumberedXYZ(const std::string& fileName, char fs, char dec,
                                   int32_t minPnum) const {
  SaveColumns(*this, fileName, fs, dec, minPnum, TColumns{.Number = true});
}

void TResultStore::SaveNumberedXYZI(const std::string& fileName, char fs, char dec,
                                    int32_t minPnum) const {
  SaveColumns(*this, fileName, fs, dec, minPnum, TColumns{.Number = true, .Intensity = true});
}

void TResultStore::SaveNumberedXYZDev(const std::string& fileName, char fs, char dec,
                                      int32_t minPnum) const {
  SaveColumns(*this, fileName, fs, dec, minPnum, TColumns{.Number = true, .Deviations = true});
}

void TResultStore::SaveNumberedXYZIDev(const std::string& fileName, char fs, char dec,
                                       int32_t minPnum) const {
  SaveColumns(*this, fileName, fs, dec, minPnum,
              TColumns{.Number = true, .Intensity = true, .Deviations = true, .Spread = true});
}

void TResultStore::SaveLayout(int layout, const std::string& fileName, char dec,
                              int32_t minPnum) const {
  const TLayout l = LayoutOf(layout);
  SaveColumns(*this, fileName, l.FieldSeparator, dec, minPnum, l.Columns);
}

TRunSummary::TRunSummary(int32_t n) {
  if (n < 0) n = 0;
  Histogram.assign(static_cast<std::size_t>(n) + 1, 0);
  Histogram[0] = n;
}

void TRunSummary::Add(const TAveragedPoint& r) { Add(&r, 1); }

void TRunSummary::Add(const TAveragedPoint* records, std::size_t count) {
  Accuracy.Add(records, count);
  for (std::size_t i = 0; i < count; ++i) CountPnum(Histogram, Histogram[0], records[i]);
  Count += static_cast<int64_t>(count);
}

void TRunSummary::Write(ITextLines& protocol, const TLanguagePack& lang, char sep) const {
  WriteAccuracyLines(protocol, Accuracy, lang, sep);
  WritePnumShares(protocol, Histogram, Count, lang, sep);
}

// The layout is looked up once; the file is opened with the first record.
struct TExportStream::TState {
  std::string FileName;
  TLayout Layout;
  char DecimalSeparator;
  int32_t MinPnum;
  std::unique_ptr<TExportFile> File;
  bool Closed = false;
};

TExportStream::TExportStream(int layout, std::string fileName, char decimalSeparator,
                             int32_t minPnum)
    : State(new TState{std::move(fileName), LayoutOf(layout), decimalSeparator, minPnum, nullptr}) {
}

TExportStream::~TExportStream() = default;

void TExportStream::Add(int64_t index, const TAveragedPoint& r) {
  TState& s = *State;
  if (s.Closed) throw std::logic_error("export stream '" + s.FileName + "' is closed");
  if (!s.File) s.File = std::make_unique<TExportFile>(s.FileName);
  if (r.pnum < s.MinPnum) return;
  std::string& out = s.File->Buffer();
  AppendLine(out, index, r, s.Layout.Columns, s.Layout.FieldSeparator, s.DecimalSeparator);
  out += "\r\n";
  s.File->FlushIfFull();
}

void TExportStream::Close() {
  TState& s = *State;
  if (s.Closed) return;
  s.Closed = true;
  if (s.File) s.File->Close();
}

const std::vector<std::string>& ExportLayoutNames() {
  static const std::vector<std::string> names = {
      "X Y Z",
      "X Y Z I",
      "X, Y, Z",
      "X, Y, Z, I",
      "# X Y Z",
      "# X Y Z I",
      "# X Y Z PNum sX sY sZ sD sW sZe",
      "# X Y Z  I PNum sX sY sZ sD sW sZe sI",
  };
  return names;
}
