#include "sector/SectorRun.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <queue>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/FileError.h"
#include "common/InputFile.h"
#include "common/Parallel.h"
#include "formats/TextTokenizer.h"
#include "grid/AngularGrid.h"
#include "run/RunEngine.h"
#include "run/ScanLoader.h"
#include "scan/ScanSet.h"

namespace fs = std::filesystem;

// ---- sizes ----------------------------------------------------------------------------

namespace {

// Bytes a point costs in a run in one piece: the point, its place in the grid, the reader's
// and the grid builder's passing needs (measured: 60 to 67 bytes a point).
constexpr uint64_t kInMemoryPointBytes = 70;
// What a run needs beside its points: the threads' records, the buffers, the grids' tables.
constexpr uint64_t kRunBaseBytes = uint64_t{96} << 20;
// A reference point in a sector: the point, cell and index it becomes, and as much again
// for what passes through on its way (its shard, a block at a time; its record).
constexpr uint64_t kSectorReferenceBytes = 66 + 66 + 8;
// Another scan's point in a sector: the point and its place in the grid.
constexpr uint64_t kSectorOtherBytes = 54 + 16;
// A result record on disk: index, reference point, cell, record.
constexpr uint64_t kResultRecordBytes = 4 + 54 + 8 + sizeof(TAveragedPoint);

constexpr size_t kShardBuffer = size_t{64} << 10;
constexpr size_t kMergeBuffer = size_t{256} << 10;

uint64_t FileSize(const std::string& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  return error ? 0 : static_cast<uint64_t>(size);
}

// The lines of a text file: an upper bound of its points.
uint64_t LineCount(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  std::vector<char> block(size_t{4} << 20);
  uint64_t lines = 1;
  size_t got;
  while ((got = std::fread(block.data(), 1, block.size(), f)) > 0)
    lines += scanfile::CountLineFeeds(block.data(), got);
  std::fclose(f);
  return lines;
}

}  // namespace

uint64_t DefaultMemoryLimit() {
  uint64_t available = 0;
  if (std::ifstream meminfo("/proc/meminfo"); meminfo) {
    std::string key;
    uint64_t kb = 0;
    std::string unit;
    while (meminfo >> key >> kb >> unit)
      if (key == "MemAvailable:") {
        available = kb * 1024;
        break;
      }
  }
  if (available == 0) available = uint64_t{4} << 30;
  return available / 4 * 3;
}

uint64_t ParseMemorySize(const std::string& text) {
  if (text.empty()) return 0;
  size_t used = 0;
  double value = 0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    return 0;
  }
  std::string unit = text.substr(used);
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!unit.empty() && unit.back() == 'B') unit.pop_back();
  if (!unit.empty() && unit.back() == 'I') unit.pop_back();  // "GiB": the same binary units
  double factor = 1;
  if (unit == "K")
    factor = 1024.0;
  else if (unit == "M")
    factor = 1024.0 * 1024;
  else if (unit == "G")
    factor = 1024.0 * 1024 * 1024;
  else if (unit == "T")
    factor = 1024.0 * 1024 * 1024 * 1024;
  else if (!unit.empty())
    return 0;
  const double bytes = value * factor;
  if (!(bytes >= 1) || bytes > 1e18) return 0;
  return static_cast<uint64_t>(bytes);
}

std::string MemorySizeText(uint64_t bytes) {
  char text[32];
  const double b = static_cast<double>(bytes);
  if (b >= 1024.0 * 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f GB", b / (1024.0 * 1024 * 1024));
  else if (b >= 1024.0 * 1024)
    std::snprintf(text, sizeof text, "%.0f MB", b / (1024.0 * 1024));
  else
    std::snprintf(text, sizeof text, "%.0f kB", b / 1024.0);
  return text;
}

namespace {

// Coarse: text files bounded by their sizes, otherwise by their lines.
TRunEstimate EstimateFiles(const std::vector<std::string>& files, bool plainText, bool keepResult,
                           bool coarse) {
  TRunEstimate estimate;
  estimate.Coarse = coarse;
  for (const std::string& name : files) {
    const std::string path = ParseScanName(name).File;
    uint64_t points = 0;
    TScanFormat format = TScanFormat::Text;
    try {
      format = DetectScanFormat(path, plainText);
    } catch (const TReadError&) {
      estimate.Points.push_back(0);  // told when it is loaded
      continue;
    }
    const uint64_t size = FileSize(path);
    switch (format) {
      case TScanFormat::E57:
        points = size / 8;  // no point record of a scanner's E57 file is smaller
        break;
      case TScanFormat::Las:
        points = size / 20;  // the smallest LAS point record
        break;
      default:
        points = coarse ? size / 6 + 1 : LineCount(path);
        break;
    }
    estimate.Points.push_back(points);
    estimate.TotalPoints += points;
  }
  const uint64_t reference = estimate.Points.empty() ? 0 : estimate.Points[0];
  estimate.InMemoryBytes = kRunBaseBytes + estimate.TotalPoints * kInMemoryPointBytes +
                           (keepResult ? reference * sizeof(TAveragedPoint) : 0);
  return estimate;
}

}  // namespace

TRunEstimate EstimateRun(const std::vector<std::string>& files, bool plainText, bool keepResult,
                         uint64_t limit) {
  // A line holds at least "0 0 0\n": a bound that needs no read of the file. The lines are
  // counted only when that bound does not fit the limit.
  if (limit > 0) {
    TRunEstimate coarse = EstimateFiles(files, plainText, keepResult, true);
    if (coarse.InMemoryBytes <= limit) return coarse;
  }
  return EstimateFiles(files, plainText, keepResult, false);
}

int32_t SectorColumnOf(const TScanPoint& point) {
  int32_t row, column;
  TAngularGrid::FileCellOfPoint(point, row, column);
  return column >= 0 && column < kSectorColumns ? column : 0;
}

// ---- the work folder -------------------------------------------------------------------

TWorkFolder::TWorkFolder(const std::string& parent) {
  std::error_code error;
  const fs::path base = parent.empty() ? fs::temp_directory_path(error) : fs::path(parent);
  if (error) throw TFileError("the system's temporary folder", error.message());
  if (!fs::is_directory(base, error))
    throw TFileError(base.string(), "the work folder must be an existing folder");
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, "trastelvinor-%08x", static_cast<unsigned>(random()));
    const fs::path candidate = base / name;
    if (fs::create_directory(candidate, error)) {
      Folder = candidate;
      return;
    }
    if (error)
      throw TFileError(base.string(), "cannot make a work folder in it: " + error.message());
  }
  throw TFileError(base.string(), "cannot make a work folder in it");
}

TWorkFolder::TWorkFolder(const std::string& folder, TKept) : Folder(folder), Remove(false) {
  std::error_code error;
  if (!fs::exists(Folder, error)) {
    if (!fs::create_directories(Folder, error) || error)
      throw TFileError(folder, "cannot make the job folder: " + error.message());
    return;
  }
  if (!fs::is_directory(Folder, error)) throw TFileError(folder, "the job folder is no folder");
  if (!fs::is_empty(Folder, error))
    throw TFileError(folder, "the job folder is not empty: choose a new one");
}

TWorkFolder::TWorkFolder(const std::string& folder, TExisting) : Folder(folder), Remove(false) {
  std::error_code error;
  if (!fs::is_directory(Folder, error)) throw TFileError(folder, "there is no such job folder");
}

TWorkFolder::~TWorkFolder() {
  if (!Remove) return;
  std::error_code error;
  fs::remove_all(Folder, error);
}

void CheckFreeSpace(const fs::path& folder, uint64_t need) {
  std::error_code error;
  const fs::space_info space = fs::space(folder, error);
  if (error) return;  // a folder that cannot tell is tried
  if (space.available >= need) return;
  throw TFileError(folder.string(), "the run's work files need about " + MemorySizeText(need) +
                                        ", but only " + MemorySizeText(space.available) +
                                        " are free there; choose another folder (--work-dir)");
}

// ---- shards ----------------------------------------------------------------------------

// The sink of one scan: the reader's points are copied into batches, and one thread of its
// own files them into the shards, in the order they came, while the reader parses on
// (filing, and the system's copying of the shards to disk, are the read pass's part done on
// a single thread). Up to kSinkQueue batches wait, so that a write held up by the disk does
// not hold up the reader at once. The first error of the filing is thrown to the reader
// with its next batch, or by Finish.
class TSectorShards::TSink : public IScanPointSink {
 public:
  TSink(TSectorShards& shards, size_t scan) : Shards(shards), Scan(scan) {}
  ~TSink();  // what waits is not filed: the scan was not read to its end
  void AddPoints(const TScanPoint* points, const TGridIndex* cells, size_t count) override;
  // Files the last points and waits for every batch.
  void Finish();

 private:
  struct TBatch {
    std::vector<TScanPoint> Points;
    std::vector<TGridIndex> Cells;  // when the scan is structured
  };
  void HandOn();
  // Files the waiting batches in order; with `wait`, waits for more until Finish.
  void FileBatches(bool wait);
  void Stop();

  TSectorShards& Shards;
  size_t Scan;
  bool Started = false;
  bool WithCells = false;
  TBatch Filling;
  std::mutex Mutex;
  std::condition_variable Changed;
  std::deque<TBatch> Queue;  // the front one is being filed
  std::vector<TBatch> Spare;
  bool Closing = false, Abandon = false;
  std::exception_ptr Error;
  std::unique_ptr<TWorkers> Worker;
};

TSectorShards::TSectorShards(const fs::path& folder, const TRunSettings& settings)
    : Dir(folder),
      Buffers(kSectorColumns),
      PoleBuffers(kSectorColumns),
      Settings(settings),
      Survey(settings) {
  FirstIndex.fill(UINT32_MAX);
}

TSectorShards::~TSectorShards() = default;

std::string TSectorShards::ColumnFile(size_t scan, int32_t column) {
  char name[48];
  std::snprintf(name, sizeof name, "s%zuc%d", scan, static_cast<int>(column));
  return name;
}

std::string TSectorShards::PoleFile(size_t scan, int32_t column) {
  char name[48];
  std::snprintf(name, sizeof name, "s%zup%d", scan, static_cast<int>(column));
  return name;
}

IScanPointSink& TSectorShards::Begin(size_t scan) {
  if (Counts.size() <= scan) {
    Counts.resize(scan + 1, TColumnCounts{});
    PoleCounts.resize(scan + 1, TColumnCounts{});
  }
  Current = scan;
  NextIndex = 0;
  if (scan == 0) FirstIndex.fill(UINT32_MAX);
  Sink = std::make_unique<TSink>(*this, scan);
  return *Sink;
}

void TSectorShards::Append(const std::string& name, std::vector<char>& buffer) {
  if (buffer.empty()) return;
  const fs::path path = Dir / name;
  std::FILE* f = std::fopen(path.string().c_str(), "ab");
  if (!f) throw TFileError::FromErrno(path.string());
  const size_t written = std::fwrite(buffer.data(), 1, buffer.size(), f);
  const int savedErrno = errno;
  if (std::fclose(f) != 0 || written != buffer.size()) {
    if (written != buffer.size()) errno = savedErrno;
    throw TFileError::FromErrno(path.string());
  }
  Written += buffer.size();
  buffer.clear();
}

void TSectorShards::Flush(size_t scan) {
  for (int32_t c = 0; c < kSectorColumns; ++c) {
    Append(ColumnFile(scan, c), Buffers[static_cast<size_t>(c)]);
    Append(PoleFile(scan, c), PoleBuffers[static_cast<size_t>(c)]);
  }
}

void TSectorShards::End(size_t scan) {
  if (Sink) Sink->Finish();
  Sink.reset();
  Flush(scan);
}

void TSectorShards::Drop(size_t scan) {
  Sink.reset();  // waits for the points on their way to disk
  for (int32_t c = 0; c < kSectorColumns; ++c) {
    Buffers[static_cast<size_t>(c)].clear();
    PoleBuffers[static_cast<size_t>(c)].clear();
    std::error_code error;
    fs::remove(Dir / ColumnFile(scan, c), error);
    fs::remove(Dir / PoleFile(scan, c), error);
  }
  if (scan < Counts.size()) {
    Counts[scan] = TColumnCounts{};
    PoleCounts[scan] = TColumnCounts{};
  }
  if (scan == 0) {
    Structured = false;
    Grid.reset();
    Survey = TMapFrameSurvey(Settings);
  }
  Sink.reset();
}

void TSectorShards::Restore(std::vector<TColumnCounts> columns, std::vector<TColumnCounts> poles,
                            bool structured, std::optional<TGridBounds> grid) {
  Counts = std::move(columns);
  PoleCounts = std::move(poles);
  FirstIndex.fill(UINT32_MAX);
  Structured = structured;
  Grid = grid;
}

namespace {
// Points of a batch (some 8 MB), and batches waiting at most.
constexpr size_t kSinkBatch = size_t{1} << 17;
constexpr size_t kSinkQueue = 3;
}  // namespace

TSectorShards::TSink::~TSink() {
  {
    const std::lock_guard<std::mutex> lock(Mutex);
    Abandon = true;
  }
  Stop();
}

void TSectorShards::TSink::AddPoints(const TScanPoint* points, const TGridIndex* cells,
                                     size_t count) {
  if (count == 0) return;
  if (!Started) {
    Started = true;
    WithCells = cells != nullptr;
  }
  if (Filling.Points.capacity() < kSinkBatch) {
    Filling.Points.reserve(kSinkBatch);
    if (WithCells) Filling.Cells.reserve(kSinkBatch);
  }
  Filling.Points.insert(Filling.Points.end(), points, points + count);
  if (WithCells) {
    if (cells)
      Filling.Cells.insert(Filling.Cells.end(), cells, cells + count);
    else
      Filling.Cells.resize(Filling.Cells.size() + count);
  }
  if (Filling.Points.size() >= kSinkBatch) HandOn();
}

void TSectorShards::TSink::HandOn() {
  if (Filling.Points.empty()) return;
  std::unique_lock<std::mutex> lock(Mutex);
  Changed.wait(lock, [&] { return Queue.size() < kSinkQueue || Error; });
  if (Error) std::rethrow_exception(Error);
  Queue.push_back(std::move(Filling));
  Filling = TBatch();
  if (!Spare.empty()) {
    Filling = std::move(Spare.back());
    Spare.pop_back();
  }
  lock.unlock();
  Changed.notify_all();
  if (!Worker) {
    Worker = std::make_unique<TWorkers>();
    if (Worker->Start(1, [this](int) { FileBatches(true); }) == 0) {
      Worker.reset();
      FileBatches(false);  // no thread to be had: filed on the reader's
      if (Error) std::rethrow_exception(Error);
    }
  }
}

void TSectorShards::TSink::FileBatches(bool wait) {
  std::unique_lock<std::mutex> lock(Mutex);
  for (;;) {
    if (wait) Changed.wait(lock, [&] { return !Queue.empty() || Closing || Abandon; });
    if (Abandon || Queue.empty()) return;
    TBatch& batch = Queue.front();
    lock.unlock();
    try {
      Shards.File(Scan, batch.Points.data(), WithCells ? batch.Cells.data() : nullptr,
                  batch.Points.size());
    } catch (...) {
      lock.lock();
      Error = std::current_exception();
      Changed.notify_all();
      return;
    }
    lock.lock();
    TBatch done = std::move(Queue.front());
    Queue.pop_front();
    done.Points.clear();
    done.Cells.clear();
    Spare.push_back(std::move(done));
    Changed.notify_all();
  }
}

void TSectorShards::TSink::Stop() {
  {
    const std::lock_guard<std::mutex> lock(Mutex);
    Closing = true;
  }
  Changed.notify_all();
  if (Worker) {
    const std::unique_ptr<TWorkers> worker = std::move(Worker);
    try {
      worker->Join();
    } catch (...) {  // FileBatches keeps its errors in Error
    }
  }
}

void TSectorShards::TSink::Finish() {
  HandOn();
  Stop();
  if (Error) std::rethrow_exception(Error);
}

void TSectorShards::File(size_t scan, const TScanPoint* points, const TGridIndex* cells,
                         size_t count) {
  TSectorShards& s = *this;
  if (scan == 0) {
    if (s.NextIndex == 0 && count > 0) s.Structured = cells != nullptr;
    s.Survey.Add(points, count);
  }
  const size_t recordBytes = scan == 0 ? ReferenceRecordBytes(s.Structured) : sizeof(TScanPoint);
  for (size_t i = 0; i < count; ++i) {
    const TScanPoint& p = points[i];
    int32_t row, column;
    TAngularGrid::FileCellOfPoint(p, row, column);
    if (column < 0 || column >= kSectorColumns) column = 0;
    const size_t c = static_cast<size_t>(column);
    std::vector<char>& buffer = s.Buffers[c];
    const size_t at = buffer.size();
    buffer.resize(at + recordBytes);
    char* out = buffer.data() + at;
    if (scan == 0) {
      const uint32_t index = s.NextIndex++;
      if (s.Counts[0][c] == 0) s.FirstIndex[c] = index;
      std::memcpy(out, &index, 4);
      std::memcpy(out + 4, &p, sizeof(TScanPoint));
      if (s.Structured) {
        const TGridIndex cell = cells ? cells[i] : TGridIndex{};
        std::memcpy(out + 4 + sizeof(TScanPoint), &cell, sizeof cell);
        if (!s.Grid) s.Grid.emplace();
        s.Grid->Add(cell, index == 0);
      }
    } else {
      std::memcpy(out, &p, sizeof(TScanPoint));
      // The border rows are read from the opposite direction too.
      if (row == 0 || row == TAngularGrid::RowCount - 1) {
        std::vector<char>& pole = s.PoleBuffers[c];
        const size_t pat = pole.size();
        pole.resize(pat + sizeof(TScanPoint));
        std::memcpy(pole.data() + pat, &p, sizeof(TScanPoint));
        ++s.PoleCounts[scan][c];
        if (pole.size() >= kShardBuffer) s.Append(PoleFile(scan, column), pole);
      }
    }
    ++s.Counts[scan][c];
    if (buffer.size() >= kShardBuffer) s.Append(ColumnFile(scan, column), buffer);
  }
}

// ---- sectors ---------------------------------------------------------------------------

namespace {

// The columns another scan's points are read from for a sector: its own, one on either
// side (round the circle), and the opposite columns' border rows (poles) not among them.
void SectorColumns(const TSectorRange& range, std::vector<int32_t>& columns,
                   std::vector<int32_t>& poles) {
  columns.clear();
  poles.clear();
  std::vector<char> taken(kSectorColumns, 0);
  const int32_t width = range.End - range.First;
  if (width + 2 >= kSectorColumns) {
    for (int32_t c = 0; c < kSectorColumns; ++c) columns.push_back(c), taken[c] = 1;
  } else {
    for (int32_t c = range.First - 1; c <= range.End; ++c) {
      const int32_t w = (c + kSectorColumns) % kSectorColumns;
      columns.push_back(w);
      taken[static_cast<size_t>(w)] = 1;
    }
  }
  for (int32_t c : columns) {
    const int32_t opposite = (c + kSectorColumns / 2) % kSectorColumns;
    if (!taken[static_cast<size_t>(opposite)]) {
      taken[static_cast<size_t>(opposite)] = 2;
      poles.push_back(opposite);
    }
  }
  std::sort(poles.begin(), poles.end());
}

uint64_t ReferencePoints(const TSectorShards& shards, const TSectorRange& range) {
  uint64_t n = 0;
  if (shards.ScanCount() == 0) return 0;
  for (int32_t c = range.First; c < range.End; ++c) n += shards.Columns(0)[static_cast<size_t>(c)];
  return n;
}

}  // namespace

uint64_t SectorMemory(const TSectorShards& shards, const TSectorRange& range) {
  uint64_t bytes = kRunBaseBytes + ReferencePoints(shards, range) * kSectorReferenceBytes;
  std::vector<int32_t> columns, poles;
  SectorColumns(range, columns, poles);
  for (size_t j = 1; j < shards.ScanCount(); ++j) {
    uint64_t n = 0;
    for (int32_t c : columns) n += shards.Columns(j)[static_cast<size_t>(c)];
    for (int32_t c : poles) n += shards.Poles(j)[static_cast<size_t>(c)];
    bytes += n * kSectorOtherBytes;
  }
  return bytes;
}

std::vector<TSectorRange> PlanSectors(const TSectorShards& shards, int forced, uint64_t limit) {
  std::vector<TSectorRange> sectors;
  if (forced > 0) {
    const int32_t n = std::min(forced, kSectorColumns);
    const uint64_t total = ReferencePoints(shards, {0, kSectorColumns});
    // Column c ends sector k once the points before it reach k / n of all.
    std::vector<uint64_t> before(kSectorColumns + 1, 0);
    for (int32_t c = 0; c < kSectorColumns; ++c)
      before[static_cast<size_t>(c) + 1] =
          before[static_cast<size_t>(c)] + (shards.ScanCount() ? shards.Columns(0)[c] : 0);
    int32_t first = 0;
    for (int32_t k = 1; k <= n; ++k) {
      int32_t end = kSectorColumns;
      if (k < n) {
        end = first + 1;
        while (end < kSectorColumns && total > 0 &&
               before[static_cast<size_t>(end)] * static_cast<uint64_t>(n) <
                   total * static_cast<uint64_t>(k))
          ++end;
        if (total == 0) end = static_cast<int32_t>(int64_t{kSectorColumns} * k / n);
        end = std::clamp(end, first + 1, kSectorColumns - (n - k));
      }
      sectors.push_back({first, end});
      first = end;
    }
    return sectors;
  }
  // The column the reference scan starts in stands alone: a scanner that turns through the
  // whole circle ends in it, and the sectors either side then follow the scan's order (in
  // whichever direction it turns), which lets a run hand their records straight on.
  std::array<bool, kSectorColumns + 1> cut{};
  for (int32_t c = 0; c < kSectorColumns; ++c)
    if (shards.ScanCount() > 0 && shards.FirstReferenceIndex(c) == 0) cut[c] = cut[c + 1] = true;
  int32_t first = 0;
  while (first < kSectorColumns) {
    int32_t end = first + 1;
    while (end < kSectorColumns && !cut[static_cast<size_t>(end)] &&
           SectorMemory(shards, {first, end + 1}) <= limit)
      ++end;
    sectors.push_back({first, end});
    first = end;
  }
  return sectors;
}

uint64_t SectorResultRecordBytes() { return kResultRecordBytes; }

std::string SectorResultFile(size_t k) { return "sector-" + std::to_string(k + 1) + ".result"; }

namespace {

constexpr char kResultMagic[8] = {'T', 'R', 'V', 'S', 'E', 'C', 'T', '1'};

struct TResultHeader {
  char Magic[8];
  uint64_t Plan;
  uint64_t Count;
  uint32_t Structured;
  uint32_t RecordBytes;
};

// A result record: the index, the reference point (for a map), its cell (for a structured
// reference), the record.
size_t ResultRecordBytes(bool structured, bool points) {
  return 4 + (points ? sizeof(TScanPoint) : 0) + (structured ? sizeof(TGridIndex) : 0) +
         sizeof(TAveragedPoint);
}

uint32_t ResultLayout(bool structured, bool points) {
  return (structured ? 1u : 0u) | (points ? 2u : 0u);
}

// Another scan's points of a sector's columns, in the order the grid needs: every cell's
// points in scan order (a cell's points all come from one shard).
std::unique_ptr<TScan> LoadOtherScan(const TSectorShards& shards, size_t j,
                                     const std::vector<int32_t>& columns,
                                     const std::vector<int32_t>& poles, std::unique_ptr<TScan> scan,
                                     const TProgress* progress) {
  if (!scan) scan = std::make_unique<TScan>();
  scan->Exists = true;
  uint64_t n = 0;
  for (int32_t c : columns) n += shards.Columns(j)[static_cast<size_t>(c)];
  for (int32_t c : poles) n += shards.Poles(j)[static_cast<size_t>(c)];
  scan->Points.resize(static_cast<size_t>(n));
  char* out = reinterpret_cast<char*>(scan->Points.data());
  auto read = [&](const std::string& name, uint64_t count) {
    if (count == 0) return;
    ThrowIfCancelled(progress);
    const fs::path path = shards.Folder() / name;
    std::FILE* f = std::fopen(path.string().c_str(), "rb");
    if (!f) throw TFileError::FromErrno(path.string());
    const size_t bytes = static_cast<size_t>(count) * sizeof(TScanPoint);
    const size_t got = std::fread(out, 1, bytes, f);
    std::fclose(f);
    if (got != bytes) throw TFileError(path.string(), "a work file of the run is incomplete");
    out += bytes;
  };
  for (int32_t c : columns)
    read(TSectorShards::ColumnFile(j, c), shards.Columns(j)[static_cast<size_t>(c)]);
  for (int32_t c : poles)
    read(TSectorShards::PoleFile(j, c), shards.Poles(j)[static_cast<size_t>(c)]);
  return scan;
}

// The sector's reference points in scan order, with their indices and cells: the column
// shards (each in scan order) merged by index.
using TSectorReference = TSectorWorkspace;

// A work file's records from `offset` on, read a block at a time and the file opened for
// each block (a sector may merge hundreds of columns, more than a process may hold open).
// A file that cannot be opened or read to the end calls `failed` with the path and whether
// it was opened (errno then tells why not); `failed` throws.
class TRecordReader {
 public:
  using TFailed = void (*)(const std::string& path, bool opened);
  TRecordReader(fs::path path, size_t recordBytes, uint64_t count, size_t blockBytes,
                uint64_t offset, TFailed failed)
      : Path(std::move(path)),
        RecordBytes(recordBytes),
        BlockRecords(std::max<size_t>(1, blockBytes / recordBytes)),
        Left(count),
        Offset(offset),
        Failed(failed) {}
  bool Empty() const { return Left == 0 && At == Filled; }
  // The record at the front, valid until Pop.
  const char* Front() {
    if (At == Filled) Refill();
    return Buffer.data() + At;
  }
  void Pop() { At += RecordBytes; }
  uint32_t FrontIndex() {
    uint32_t index;
    std::memcpy(&index, Front(), 4);
    return index;
  }

 private:
  void Refill() {
    const size_t records = static_cast<size_t>(std::min<uint64_t>(Left, BlockRecords));
    Filled = records * RecordBytes;
    if (Buffer.size() < Filled) Buffer.resize(Filled);
    At = 0;
    std::ifstream f(Path, std::ios::binary);
    if (!f) Failed(Path.string(), false);
    f.seekg(static_cast<std::streamoff>(Offset));
    f.read(Buffer.data(), static_cast<std::streamsize>(Filled));
    if (!f || static_cast<size_t>(f.gcount()) != Filled) Failed(Path.string(), true);
    Offset += Filled;
    Left -= records;
  }
  fs::path Path;
  size_t RecordBytes;
  size_t BlockRecords;
  uint64_t Left;
  uint64_t Offset;
  TFailed Failed;
  std::vector<char> Buffer;
  size_t At = 0, Filled = 0;
};

// A reference column's shard.
TRecordReader ShardReader(const TSectorShards& shards, int32_t column, size_t recordBytes,
                          size_t blockBytes) {
  return TRecordReader(shards.Folder() / TSectorShards::ColumnFile(0, column), recordBytes,
                       shards.Columns(0)[static_cast<size_t>(column)], blockBytes, 0,
                       [](const std::string& path, bool opened) {
                         if (!opened) throw TFileError::FromErrno(path);
                         throw TFileError(path, "a work file of the run is incomplete");
                       });
}

// Into ref.Scans[0], ref.Index and ref.Cells.
void LoadReference(const TSectorShards& shards, const TSectorRange& range, TSectorReference& ref,
                   const TProgress* progress) {
  if (ref.Scans.empty()) ref.Scans.resize(1);
  if (!ref.Scans[0]) ref.Scans[0] = std::make_unique<TScan>();
  TScan& scan = *ref.Scans[0];
  scan.Exists = true;
  const bool structured = shards.ReferenceStructured();
  const size_t recordBytes = TSectorShards::ReferenceRecordBytes(structured);
  std::vector<TRecordReader> data;
  const size_t columns = static_cast<size_t>(range.End - range.First);
  // Some 32 MB of blocks in all, from 64 kB to 1 MB a column.
  const size_t blockBytes = std::clamp<size_t>((size_t{32} << 20) / std::max<size_t>(columns, 1),
                                               size_t{64} << 10, size_t{1} << 20);
  for (int32_t c = range.First; c < range.End; ++c) {
    const uint64_t count = shards.Columns(0)[static_cast<size_t>(c)];
    if (count == 0) continue;
    data.push_back(ShardReader(shards, c, recordBytes, blockBytes));
  }
  const uint64_t n = ReferencePoints(shards, range);
  scan.Points.resize(static_cast<size_t>(n));
  ref.Index.resize(static_cast<size_t>(n));
  ref.Cells.resize(structured ? static_cast<size_t>(n) : 0);
  using TEntry = std::pair<uint32_t, size_t>;  // index, column data
  std::priority_queue<TEntry, std::vector<TEntry>, std::greater<TEntry>> heap;
  for (size_t k = 0; k < data.size(); ++k) {
    ThrowIfCancelled(progress);
    heap.push({data[k].FrontIndex(), k});
  }
  // A column's records are taken as one run up to the next column's first index: a scan
  // written line by line leaves long runs, which then cost no step of the heap each.
  size_t polled = 0;
  for (size_t i = 0; i < n;) {
    if (i - polled >= 65536) {
      ThrowIfCancelled(progress);
      polled = i;
    }
    const size_t k = heap.top().second;
    heap.pop();
    const uint32_t bound = heap.empty() ? UINT32_MAX : heap.top().first;
    TRecordReader& d = data[k];
    do {
      const char* in = d.Front();
      std::memcpy(&ref.Index[i], in, 4);
      std::memcpy(&scan.Points[i], in + 4, sizeof(TScanPoint));
      if (structured) std::memcpy(&ref.Cells[i], in + 4 + sizeof(TScanPoint), sizeof(TGridIndex));
      d.Pop();
      ++i;
    } while (!d.Empty() && d.FrontIndex() < bound);
    if (!d.Empty()) heap.push({d.FrontIndex(), k});
  }
}

// A result file written under a temporary name and renamed when complete.
class TResultWriter {
 public:
  TResultWriter(const fs::path& path, uint64_t plan, uint64_t count, bool structured, bool points)
      : Path(path), Part(path.string() + ".part") {
    File = std::fopen(Part.c_str(), "wb");
    if (!File) throw TFileError::FromErrno(Part);
    TResultHeader header{};
    std::memcpy(header.Magic, kResultMagic, 8);
    header.Plan = plan;
    header.Count = count;
    header.Structured = ResultLayout(structured, points);
    header.RecordBytes = static_cast<uint32_t>(ResultRecordBytes(structured, points));
    Write(&header, sizeof header);
    Header = header;
  }
  ~TResultWriter() {
    if (File) {
      std::fclose(File);
      std::remove(Part.c_str());
    }
  }
  void Write(const void* data, size_t bytes) {
    if (std::fwrite(data, 1, bytes, File) != bytes) throw TFileError::FromErrno(Part);
  }
  // The number of records in the header, when it was not known at the start.
  void Recount(uint64_t count) {
    Header.Count = count;
    if (std::fseek(File, 0, SEEK_SET) != 0) throw TFileError::FromErrno(Part);
    Write(&Header, sizeof Header);
  }
  void Commit() {
    const int closed = std::fclose(File);
    File = nullptr;
    if (closed != 0) {
      const TFileError error = TFileError::FromErrno(Part);
      std::remove(Part.c_str());
      throw error;
    }
    // A result run twice replaces the earlier one whole.
    if (::rename(Part.c_str(), Path.string().c_str()) != 0) {
      const TFileError error = TFileError::FromErrno(Path.string());
      std::remove(Part.c_str());
      throw error;
    }
  }

 private:
  fs::path Path;
  std::string Part;
  std::FILE* File = nullptr;
  TResultHeader Header{};
};

}  // namespace

namespace {

// Sector `range`'s reference points (with their indices and cells) and the other scans'
// points of its columns, margins and poles, into the workspace. Polls `progress`.
void LoadSector(const TSectorShards& shards, const TSectorRange& range, TSectorWorkspace& space,
                const TProgress* progress) {
  space.Scans.resize(std::max<size_t>(1, shards.ScanCount()));
  LoadReference(shards, range, space, progress);
  if (space.Index.empty()) return;
  std::vector<int32_t> columns, poles;
  SectorColumns(range, columns, poles);
  for (size_t j = 1; j < shards.ScanCount(); ++j)
    space.Scans[j] = LoadOtherScan(shards, j, columns, poles, std::move(space.Scans[j]), progress);
}

// Records that go straight to a consumer: each one whose index is Next, which then moves
// on. Records ahead of Next wait in Pending (at most PendingLimit of them) until their turn
// comes: a scan line that crosses a sector's border leaves a few behind in the sector before.
struct TDirect {
  const TMergeConsumer& Consume;
  uint64_t Next = 0;
  std::map<uint64_t, TMergedRecord> Pending;
  size_t PendingLimit = 0;
};

// A record as a result file holds it; returns the end.
char* PutResultRecord(char* o, const TMergedRecord& m, bool withPoints, bool structured) {
  const uint32_t index = static_cast<uint32_t>(m.Index);
  std::memcpy(o, &index, 4);
  o += 4;
  if (withPoints) {
    std::memcpy(o, &m.Point, sizeof(TScanPoint));
    o += sizeof(TScanPoint);
  }
  if (structured) {
    std::memcpy(o, &m.Cell, sizeof(TGridIndex));
    o += sizeof(TGridIndex);
  }
  std::memcpy(o, &m.Record, sizeof(TAveragedPoint));
  return o + sizeof(TAveragedPoint);
}

// The record at `in` of a result file, as PutResultRecord wrote it.
void GetResultRecord(const char* in, TMergedRecord& m, bool withPoints, bool structured) {
  uint32_t index;
  std::memcpy(&index, in, 4);
  m.Index = index;
  in += 4;
  if (withPoints) {
    std::memcpy(&m.Point, in, sizeof(TScanPoint));
    in += sizeof(TScanPoint);
  }
  if (structured) {
    std::memcpy(&m.Cell, in, sizeof(TGridIndex));
    in += sizeof(TGridIndex);
  }
  std::memcpy(&m.Record, in, sizeof(TAveragedPoint));
}

// Averages the sector loaded into the workspace into its result file; with `direct`, the
// records that come next in the reference's order go to its consumer instead, and those
// ahead of it wait there while it has room. Returns the number of records written to the
// file (a file is written only when there are some, or without `direct`).
uint64_t AverageLoadedSector(const TSectorShards& shards, size_t k, const TRunSettings& settings,
                             int threads, TProgress* progress, TSectorWorkspace& reference,
                             bool withPoints, TDirect* direct = nullptr) {
  const bool structured = shards.ReferenceStructured();
  const size_t n = reference.Index.size();
  std::optional<TResultWriter> writer;
  auto file = [&]() -> TResultWriter& {
    if (!writer)
      writer.emplace(shards.Folder() / SectorResultFile(k), shards.PlanHash, n, structured,
                     withPoints);
    return *writer;
  };
  if (!direct) file();
  uint64_t filed = 0;
  std::vector<TMergedRecord> merged;
  if (n > 0) {
    TScanSet set({});
    // The scans go back to the workspace whatever happens.
    struct TGiveBack {
      TScanSet& Set;
      TSectorWorkspace& Workspace;
      ~TGiveBack() {
        for (size_t j = 0; j < Set.Scans.size() && j < Workspace.Scans.size(); ++j)
          Workspace.Scans[j] = std::move(Set.Scans[j]);
      }
    } giveBack{set, reference};
    for (size_t j = 0; j < shards.ScanCount(); ++j) set.AddScan(std::move(reference.Scans[j]), {});
    ThrowIfCancelled(progress);
    BuildScanGrids(set, threads, progress);
    const TScanPoints& points = set.Reference().Points;
    std::vector<char> out;
    const size_t recordBytes = ResultRecordBytes(structured, withPoints);
    AverageInOrder(
        set, settings, threads,
        [&](int32_t first, const TAveragedPoint* records, int32_t count) {
          merged.clear();
          out.resize(static_cast<size_t>(count) * recordBytes);
          char* o = out.data();
          for (int32_t i = 0; i < count; ++i) {
            const size_t a = static_cast<size_t>(first + i);
            TMergedRecord m;
            m.Index = reference.Index[a];
            if (withPoints) m.Point = points[a];
            if (structured) m.Cell = reference.Cells[a];
            m.Record = records[i];
            if (direct && static_cast<uint64_t>(m.Index) == direct->Next) {
              merged.push_back(m);
              ++direct->Next;
              for (auto p = direct->Pending.begin();
                   p != direct->Pending.end() && p->first == direct->Next;
                   p = direct->Pending.erase(p)) {
                merged.push_back(p->second);
                ++direct->Next;
              }
            } else if (direct && direct->Pending.size() < direct->PendingLimit) {
              direct->Pending.emplace(static_cast<uint64_t>(m.Index), m);
            } else {
              o = PutResultRecord(o, m, withPoints, structured);
              ++filed;
            }
          }
          if (!merged.empty()) direct->Consume(merged.data(), merged.size());
          if (o != out.data()) file().Write(out.data(), static_cast<size_t>(o - out.data()));
        },
        progress);
  }
  ThrowIfCancelled(progress);
  if (writer) {
    if (filed != n) writer->Recount(filed);
    writer->Commit();
  }
  return filed;
}

}  // namespace

void RunSector(const TSectorShards& shards, const std::vector<TSectorRange>& sectors, size_t k,
               const TRunSettings& settings, int threads, TProgress* progress,
               TSectorWorkspace* workspace, bool withPoints) {
  TSectorWorkspace own;
  TSectorWorkspace& space = workspace ? *workspace : own;
  LoadSector(shards, sectors.at(k), space, progress);
  AverageLoadedSector(shards, k, settings, threads, progress, space, withPoints);
}

namespace {

// One sector's result file, read a buffer at a time (the file is opened for each buffer,
// so that hundreds of sectors need no more than one open file).
class TResultReader {
 public:
  TResultReader(const fs::path& path, uint64_t plan, uint64_t expected, bool structured,
                bool points)
      : Records(path, ResultRecordBytes(structured, points), expected, kMergeBuffer,
                sizeof(TResultHeader), [](const std::string& file, bool) {
                  throw std::runtime_error("'" + file +
                                           "': the result of a sector could not be read back");
                }) {
    const std::string name = path.string();
    const size_t recordBytes = ResultRecordBytes(structured, points);
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f)
      throw std::runtime_error("'" + name +
                               "': the result of a sector is missing: run that sector");
    TResultHeader header{};
    const size_t got = std::fread(&header, 1, sizeof header, f);
    std::fclose(f);
    if (got != sizeof header || std::memcmp(header.Magic, kResultMagic, 8) != 0 ||
        header.Plan != plan || header.Count != expected || header.RecordBytes != recordBytes ||
        header.Structured != ResultLayout(structured, points) ||
        FileSize(name) != sizeof header + expected * recordBytes)
      throw std::runtime_error("'" + name +
                               "': the result of a sector is not of this plan, or incomplete: run "
                               "that sector again");
  }
  bool Empty() const { return Records.Empty(); }
  // The record at the front, valid until Pop.
  const char* Front() { return Records.Front(); }
  void Pop() { Records.Pop(); }

 private:
  TRecordReader Records;
};

}  // namespace

void MergeSectors(const TSectorShards& shards, const std::vector<TSectorRange>& sectors,
                  const TMergeConsumer& consume, TProgress* progress, bool withPoints,
                  const std::vector<TFiledSector>* only, uint64_t firstIndex) {
  const bool structured = shards.ReferenceStructured();
  std::vector<std::unique_ptr<TResultReader>> readers;
  uint64_t total = 0;
  std::vector<TFiledSector> every;
  if (!only) {
    for (size_t k = 0; k < sectors.size(); ++k)
      every.push_back({k, ReferencePoints(shards, sectors[k]), {}});
    only = &every;
  }
  for (const auto& [k, n, name] : *only) {
    total += n;
    readers.push_back(std::make_unique<TResultReader>(
        shards.Folder() / (name.empty() ? SectorResultFile(k) : name), shards.PlanHash, n,
        structured, withPoints));
  }
  const auto misfit = [&] {
    return std::runtime_error("'" + shards.Folder().string() +
                              "': the results of the sectors do not fit together");
  };

  // A thread reads the results and merges them into batches; the calling thread hands the
  // batches on (the export, the map), so that reading and writing go on side by side.
  constexpr size_t kBatch = 4096, kQueued = 8;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::vector<TMergedRecord>> full, spare;
  bool finished = false, stop = false;
  std::exception_ptr failure;
  auto reader = std::async(std::launch::async, [&] {
    try {
      auto indexOf = [](const char* record) {
        uint32_t index;
        std::memcpy(&index, record, 4);
        return index;
      };
      using TEntry = std::pair<uint32_t, size_t>;
      std::priority_queue<TEntry, std::vector<TEntry>, std::greater<TEntry>> heap;
      for (size_t k = 0; k < readers.size(); ++k)
        if (!readers[k]->Empty()) heap.push({indexOf(readers[k]->Front()), k});
      uint64_t next = firstIndex;
      while (!heap.empty()) {
        std::vector<TMergedRecord> batch;
        {
          std::unique_lock<std::mutex> lock(mutex);
          changed.wait(lock, [&] { return stop || full.size() < kQueued; });
          if (stop) return;
          if (!spare.empty()) {
            batch = std::move(spare.front());
            spare.pop_front();
          }
        }
        batch.resize(kBatch);
        size_t staged = 0;
        while (staged < kBatch && !heap.empty()) {
          const auto [index, k] = heap.top();
          heap.pop();
          if (index != next) throw misfit();
          GetResultRecord(readers[k]->Front(), batch[staged++], withPoints, structured);
          readers[k]->Pop();
          if (!readers[k]->Empty()) heap.push({indexOf(readers[k]->Front()), k});
          ++next;
        }
        batch.resize(staged);
        const std::lock_guard<std::mutex> lock(mutex);
        full.push_back(std::move(batch));
        changed.notify_all();
      }
      if (next != firstIndex + total) throw misfit();
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex);
      failure = std::current_exception();
    }
    const std::lock_guard<std::mutex> lock(mutex);
    finished = true;
    changed.notify_all();
  });
  // The reader stops and ends before this function does, whatever happens here.
  struct TStopReader {
    std::mutex& Mutex;
    std::condition_variable& Changed;
    bool& Stop;
    std::future<void>& Reader;
    ~TStopReader() {
      {
        const std::lock_guard<std::mutex> lock(Mutex);
        Stop = true;
      }
      Changed.notify_all();
      if (Reader.valid()) Reader.wait();
    }
  } stopReader{mutex, changed, stop, reader};

  uint64_t done = 0;
  for (;;) {
    std::vector<TMergedRecord> batch;
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return !full.empty() || finished; });
      if (full.empty()) {
        if (failure) std::rethrow_exception(failure);
        break;
      }
      batch = std::move(full.front());
      full.pop_front();
      changed.notify_all();
    }
    consume(batch.data(), batch.size());
    done += batch.size();
    ThrowIfCancelled(progress);
    if (progress && total > 0) progress->SetPercent(static_cast<int>(done * 100 / total));
    const std::lock_guard<std::mutex> lock(mutex);
    spare.push_back(std::move(batch));
  }
}

TMapFrameSurvey SurveyReference(const TSectorShards& shards, const TRunSettings& settings) {
  TMapFrameSurvey survey(settings);
  if (shards.ScanCount() == 0) return survey;
  const size_t recordBytes = TSectorShards::ReferenceRecordBytes(shards.ReferenceStructured());
  std::vector<TScanPoint> points;
  for (int32_t c = 0; c < kSectorColumns; ++c) {
    const uint64_t count = shards.Columns(0)[static_cast<size_t>(c)];
    if (count == 0) continue;
    TRecordReader column = ShardReader(shards, c, recordBytes, size_t{1} << 20);
    while (!column.Empty()) {
      points.clear();
      do {
        points.emplace_back();
        std::memcpy(&points.back(), column.Front() + 4, sizeof(TScanPoint));
        column.Pop();
      } while (!column.Empty() && points.size() < 16384);
      survey.Add(points.data(), points.size());
    }
  }
  return survey;
}

namespace {

// The per cent of one sector as a share of the whole run's.
class TSectorProgress : public TProgress {
 public:
  TSectorProgress(TProgress* outer, double base, double share)
      : Outer(outer), Base(base), Share(share) {
    FollowCancelOf(outer);
  }

 protected:
  void PercentChanged(int percent) const override {
    if (Outer && percent >= 0) Outer->SetPercent(static_cast<int>(Base + Share * percent / 100));
  }

 private:
  TProgress* Outer;
  double Base, Share;
};

}  // namespace

void AverageInSectors(const TSectorShards& shards, const std::vector<TSectorRange>& sectors,
                      const TRunSettings& settings, int threads, const TMergeConsumer& consume,
                      TProgress* progress, bool withPoints, TSectorRunStats* stats,
                      size_t pendingRecords) {
  const uint64_t total = ReferencePoints(shards, {0, kSectorColumns});
  uint64_t done = 0;
  // The next sector is read while this one is averaged: the reading (files, the merge of
  // the reference's columns) leaves a core idle that the averaging of the other fills.
  TSectorWorkspace spaces[2];
  std::future<void> loading;
  // Sector k into workspace `slot`: the sectors taken one after another use the two in turn.
  auto load = [&](size_t k, size_t slot) {
    loading = std::async(std::launch::async, [&shards, &sectors, &spaces, progress, k, slot] {
      LoadSector(shards, sectors[k], spaces[slot], progress);
    });
  };
  // The sectors in the order of their least reference index; every record next in the
  // reference's order goes straight to the consumer, the others to the sector's file.
  std::vector<size_t> order(sectors.size());
  std::vector<uint32_t> least(sectors.size(), UINT32_MAX);
  for (size_t k = 0; k < sectors.size(); ++k) {
    order[k] = k;
    for (int32_t c = sectors[k].First; c < sectors[k].End; ++c)
      least[k] = std::min(least[k], shards.FirstReferenceIndex(c));
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return least[a] < least[b]; });
  TDirect direct{consume, 0, {}, pendingRecords};
  std::vector<TFiledSector> filed;
  if (!order.empty()) load(order[0], 0);
  for (size_t i = 0; i < order.size(); ++i) {
    const size_t k = order[i];
    loading.get();
    if (i + 1 < order.size()) load(order[i + 1], (i + 1) % 2);
    const uint64_t n = ReferencePoints(shards, sectors[k]);
    // The sectors take 95 per cent; the merge (which also writes the export) the rest.
    const double base = total ? 95.0 * static_cast<double>(done) / static_cast<double>(total) : 0;
    const double share = total ? 95.0 * static_cast<double>(n) / static_cast<double>(total) : 0;
    TSectorProgress part(progress, base, share);
    const uint64_t inFile = AverageLoadedSector(shards, k, settings, threads, &part, spaces[i % 2],
                                                withPoints, &direct);
    if (inFile > 0) filed.push_back({k, inFile, {}});
    done += n;
  }
  ThrowIfCancelled(progress);
  // What still waits (behind a record that went to a file) is merged with the files.
  const bool waited = !direct.Pending.empty();
  if (waited) {
    const bool structured = shards.ReferenceStructured();
    const char* const name = "sector-pending.result";
    TResultWriter writer(shards.Folder() / name, shards.PlanHash, direct.Pending.size(), structured,
                         withPoints);
    std::vector<char> out(ResultRecordBytes(structured, withPoints));
    for (const auto& [index, m] : direct.Pending) {
      PutResultRecord(out.data(), m, withPoints, structured);
      writer.Write(out.data(), out.size());
    }
    writer.Commit();
    filed.push_back({0, direct.Pending.size(), name});
    direct.Pending.clear();
  }
  TSectorProgress merge(progress, 95, 5);
  MergeSectors(shards, sectors, consume, &merge, withPoints, &filed, direct.Next);
  if (stats) {
    stats->Merged = filed.size() - (waited ? 1 : 0);
    stats->Direct = sectors.size() - stats->Merged;
    for (const TFiledSector& f : filed) stats->Filed += f.Count;
  }
}
