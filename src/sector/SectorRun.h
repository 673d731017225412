// Runs larger than memory, in sectors of direction. A reference point's partners lie in
// its own 0.5-gon grid column or the one on either side (the search reads the nine cells
// around it; beyond the zenith and the nadir the border rows refer to the cells of the
// opposite direction). So the scans are read once, every point filed to disk by its grid
// column as it comes (TSectorShards), and the run is done a sector of whole columns at a
// time: the sector's reference points, and the other scans' points of its columns, of one
// column on either side and of the opposite columns' border rows, which make exactly the
// cells the in-memory search would read. Each sector's records go to a result file; the
// merge reads them back in reference order for the summary, the export and the map, so
// that every output byte is the in-memory run's.
//
// The folder: the shards and the results of one run lie in a work folder of their own,
// made inside the folder the user chose and removed with everything in it when the run's
// TSectorStore goes (after success, failure or a cancel).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "averaging/PointAverager.h"
#include "common/Progress.h"
#include "formats/ScanReader.h"
#include "output/Map.h"
#include "run/RunSettings.h"
#include "run/ScanLoader.h"
#include "scan/Scan.h"

// How much memory a session may use, and where a run larger than that keeps its work
// files.
struct TMemoryOptions {
  // Bytes a run may use; 0: DefaultMemoryLimit().
  uint64_t Limit = 0;
  // Sectors forced (1 and more); 0: sectors only when the run does not fit the limit.
  int Sectors = 0;
  // The folder the work folder is made in; empty: the system's temporary folder.
  std::string WorkDir;
  // A run in jobs: the work folder itself (made when missing, empty otherwise), kept after
  // the load for the sector jobs and the merge.
  std::string JobFolder;
};

// Three quarters of the memory the system has available now (of the physical memory when
// that cannot be told).
uint64_t DefaultMemoryLimit();
// "4G", "512M", "2000000k", "1.5G", a plain number of bytes; 0 for text that is none.
uint64_t ParseMemorySize(const std::string& text);
// "3.2 GB", "640 MB", "12 kB": a size for a message.
std::string MemorySizeText(uint64_t bytes);

// What a run will take, told before the scans are read: an upper bound of the points of
// every file (the format's record count, or its lines), and the memory of the run in one
// piece from it.
struct TRunEstimate {
  std::vector<uint64_t> Points;  // per file given
  uint64_t TotalPoints = 0;
  uint64_t InMemoryBytes = 0;
  // Text files were bounded by their size alone (their lines were not counted): the bound
  // fits the limit with room to spare.
  bool Coarse = false;
};
// With a limit, the text files' lines are counted only when a bound from their sizes does
// not fit it (a run that surely fits reads no file twice).
TRunEstimate EstimateRun(const std::vector<std::string>& files, bool plainText, bool keepResult,
                         uint64_t limit = 0);

// The grid column a point is filed in (0..799), as the grids file it.
int32_t SectorColumnOf(const TScanPoint& point);

constexpr int32_t kSectorColumns = 800;

// The points of a scan, per grid column.
using TColumnCounts = std::array<uint64_t, kSectorColumns>;

// The work folder of one run: made on construction, removed with its content on
// destruction.
class TWorkFolder {
 public:
  // Makes a new folder inside `parent` (empty: the system's temporary folder). Throws
  // TFileError naming the parent and the reason.
  explicit TWorkFolder(const std::string& parent);
  // The folder of a run in jobs: `folder` itself, made when missing (it must be empty
  // otherwise), and kept.
  struct TKept {};
  TWorkFolder(const std::string& folder, TKept);
  // An existing job folder, opened as it is and kept.
  struct TExisting {};
  TWorkFolder(const std::string& folder, TExisting);
  ~TWorkFolder();
  TWorkFolder(const TWorkFolder&) = delete;
  TWorkFolder& operator=(const TWorkFolder&) = delete;
  const std::filesystem::path& Path() const { return Folder; }

 private:
  std::filesystem::path Folder;
  bool Remove = true;
};

// Checks that `folder` has `need` bytes free; throws TFileError naming the folder, the need
// and the free space.
void CheckFreeSpace(const std::filesystem::path& folder, uint64_t need);

// The shards of a run as the scans are read: the sink of every scan's streamed points.
// Reference points are filed with their index in the scan (and their grid cell); the other
// scans' points as they are, those of the border rows once more in a pole shard of their
// column. Memory: a buffer of 64 kB per column and scan at most, and up to five batches of
// the reader's points (some 40 MB) on their way to a thread of their own that files them.
class TSectorShards : public IScanStreamTarget {
 public:
  // `settings` gives the map frame's survey of the reference scan.
  TSectorShards(const std::filesystem::path& folder, const TRunSettings& settings);
  ~TSectorShards();

  // The sink of scan `scan` of the set (0 the reference), read next.
  IScanPointSink& Begin(size_t scan) override;
  // The scan was read: its last points go to disk.
  void End(size_t scan) override;
  // The scan could not be read: what was filed of it goes.
  void Drop(size_t scan) override;

  size_t ScanCount() const { return Counts.size(); }
  const TColumnCounts& Columns(size_t scan) const { return Counts[scan]; }
  const TColumnCounts& Poles(size_t scan) const { return PoleCounts[scan]; }
  // The least index of the reference's points in a column (UINT32_MAX for an empty column,
  // and for shards restored from a plan).
  uint32_t FirstReferenceIndex(int32_t column) const {
    return FirstIndex[static_cast<size_t>(column)];
  }
  bool ReferenceStructured() const { return Structured; }
  const std::optional<TGridBounds>& ReferenceGrid() const { return Grid; }
  const TMapFrameSurvey& ReferenceSurvey() const { return Survey; }
  const std::filesystem::path& Folder() const { return Dir; }
  // Bytes written so far.
  uint64_t BytesWritten() const { return Written; }
  // The hash of the plan of a run in jobs, kept in every sector's result (0 otherwise).
  uint64_t PlanHash = 0;

  // The facts of shards written earlier (by another process, told by its plan).
  void Restore(std::vector<TColumnCounts> columns, std::vector<TColumnCounts> poles,
               bool structured, std::optional<TGridBounds> grid);

  // The names of the shard files.
  static std::string ColumnFile(size_t scan, int32_t column);
  static std::string PoleFile(size_t scan, int32_t column);
  // Bytes of a reference record (index, point, and the cell when structured).
  static size_t ReferenceRecordBytes(bool structured) { return 4 + 54 + (structured ? 8 : 0); }

 private:
  class TSink;
  // Files points of scan `scan` into their columns' buffers, a full buffer to its file.
  void File(size_t scan, const TScanPoint* points, const TGridIndex* cells, size_t count);
  void Append(const std::string& name, std::vector<char>& buffer);
  void Flush(size_t scan);
  std::filesystem::path Dir;
  std::vector<TColumnCounts> Counts, PoleCounts;
  std::vector<std::vector<char>> Buffers, PoleBuffers;  // per column of the scan being read
  size_t Current = 0;
  uint32_t NextIndex = 0;
  std::array<uint32_t, kSectorColumns> FirstIndex;
  bool Structured = false;
  std::optional<TGridBounds> Grid;
  TRunSettings Settings;
  TMapFrameSurvey Survey;
  uint64_t Written = 0;
  std::unique_ptr<TSink> Sink;
};

// The sectors of a run: ranges of whole grid columns [First, End).
struct TSectorRange {
  int32_t First = 0, End = 0;
};

// A run's memory in a sector: its reference points, the other scans' points it reads, and
// what every sector needs beside them.
uint64_t SectorMemory(const TSectorShards& shards, const TSectorRange& range);

// Cuts the 800 columns into sectors: `forced` of them (each about as many reference points),
// or, when forced is 0, as few as keep every sector within `limit`, with the column the
// reference scan starts in a sector of its own. A column that alone exceeds the limit is a
// sector of its own.
std::vector<TSectorRange> PlanSectors(const TSectorShards& shards, int forced, uint64_t limit);

// One record of the merge: the reference point's index, the point, its cell (when the scan
// is structured) and its record.
struct TMergedRecord {
  int64_t Index = 0;
  TScanPoint Point;
  TGridIndex Cell;
  TAveragedPoint Record;
};
using TMergeConsumer = std::function<void(const TMergedRecord* records, size_t count)>;
// A result file holding `Count` records of a run (the others went to the consumer).
struct TFiledSector {
  size_t Sector = 0;
  uint64_t Count = 0;
  std::string File;  // in the work folder; empty: SectorResultFile(Sector)
};

// The arrays a sector's scans are loaded into, kept from one sector to the next: memory
// given back and taken again costs the clearing of every page by the system.
struct TSectorWorkspace {
  std::vector<std::unique_ptr<TScan>> Scans;
  std::vector<uint32_t> Index;
  std::vector<TGridIndex> Cells;
};

// Averages sector `k` of `sectors` into its result file in the work folder, the reference
// points with the records when `withPoints`. Throws TCancelled, TFileError.
void RunSector(const TSectorShards& shards, const std::vector<TSectorRange>& sectors, size_t k,
               const TRunSettings& settings, int threads, TProgress* progress,
               TSectorWorkspace* workspace = nullptr, bool withPoints = true);
// Bytes of a result record on disk, at most.
uint64_t SectorResultRecordBytes();
// The result file of sector k.
std::string SectorResultFile(size_t k);

// Reads the result files of every sector back in reference order, a batch at a time. Throws
// TFileError when a result is missing or incomplete. Without points, the records' Point is
// not filled (the results were written without them: no map needs them).
// With `only`, those result files alone, which hold the reference points from firstIndex
// on (the ones before went to the consumer already).
void MergeSectors(const TSectorShards& shards, const std::vector<TSectorRange>& sectors,
                  const TMergeConsumer& consume, TProgress* progress = nullptr,
                  bool withPoints = true, const std::vector<TFiledSector>* only = nullptr,
                  uint64_t firstIndex = 0);

// The survey of the reference scan's directions under other settings, read from its shards
// (when the steps changed after the scans were read).
TMapFrameSurvey SurveyReference(const TSectorShards& shards, const TRunSettings& settings);

// How a run in sectors went: the sectors whose records all went straight to the consumer,
// and those with records written to result files and merged at the end.
struct TSectorRunStats {
  size_t Direct = 0;
  size_t Merged = 0;
  uint64_t Filed = 0;  // records merged from files
};

// A run in sectors as one piece: every sector, then the merge. Each sector is read while
// the one before it is averaged, so two are held at once. The sectors are taken in the
// order of their reference points' least index, and every record that is the next in the
// reference's order goes straight to the consumer as it is averaged; up to pendingRecords
// of the others (some 250 bytes each) wait in memory for their turn, the rest go to result
// files, merged at the end. A scan written column by column (in either direction,
// starting anywhere) then needs files for little more than its last column. The progress
// shows the per cent of reference points done over all sectors.
void AverageInSectors(const TSectorShards& shards, const std::vector<TSectorRange>& sectors,
                      const TRunSettings& settings, int threads, const TMergeConsumer& consume,
                      TProgress* progress = nullptr, bool withPoints = true,
                      TSectorRunStats* stats = nullptr, size_t pendingRecords = 65536);
