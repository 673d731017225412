// The averaged points of the last run the desktop program keeps, one per reference point
// in index order, for the export the user chooses afterwards, with what the writers need
// to know of the run: its files, its settings and the reference scan's grid and pose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "averaging/PointAverager.h"
#include "run/RunSettings.h"
#include "scan/Scan.h"

// The records of a run in sectors, kept in a work file with each one's reference point
// and cell (the reference scan's points are not held then): read a block at a time.
class IResultRecords {
 public:
  virtual ~IResultRecords() = default;
  virtual int64_t Count() const = 0;
  // Records first .. first + count - 1 with their reference points and cells (cells may be
  // null). Throws TFileError.
  virtual void Read(int64_t first, size_t count, TAveragedPoint* records, TScanPoint* points,
                    TGridIndex* cells) const = 0;
};

struct TResultStore {
  int32_t Count() const {
    return static_cast<int32_t>(File ? File->Count() : static_cast<int64_t>(Points.size()));
  }
  // The records held in memory, or
  TAveragedPoints Points;
  // kept in a work file (a run in sectors); Points is then empty.
  std::unique_ptr<IResultRecords> File;
  std::vector<std::string> SourceFiles;  // the scans averaged, reference first
  TUserSettings Settings;
  // The reference scan without its points: name, grid, pose, station.
  TScan Reference;
  // The bounds of the reference scan's grid cells when the records come with their cells
  // (a structured reference of a run in sectors).
  std::optional<TGridBounds> GridBounds;

  // Every record in index order with its reference point (of `reference` when the records
  // are held in memory) and its cell (null unless the file holds cells), a block at a time.
  using TBlockConsumer =
      std::function<void(int64_t first, const TAveragedPoint* records, const TScanPoint* points,
                         const TGridIndex* cells, size_t count)>;
  void ForEachBlock(const TScan& reference, const TBlockConsumer& consume) const;
  // Record i and its reference point; false when there is none.
  bool Read(int32_t i, const TScan& reference, TAveragedPoint& record, TScanPoint& point) const;
};
