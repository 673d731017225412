// What every writer of averaged points offers (the text layouts, PLY, E57): the records
// are offered in index order, one at a time or all at once, and the file appears under
// its name only at Commit, so a failed or cancelled export never leaves a half file. A
// writer that was offered no record creates no file.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "averaging/PointAverager.h"
#include "run/RunSettings.h"
#include "scan/Scan.h"

class TReplacingGroup;

// What a writer may need beyond the records.
struct TExportContext {
  const TScan* Reference = nullptr;  // the reference scan (grid, pose, station)
  TUserSettings Settings;
  std::vector<std::string> SourceFiles;  // the scans averaged, reference first
  int32_t MinPnum = 0;                   // records with a smaller pnum are left out
  char DecimalSeparator = '.';           // of text layouts
  bool ApplyPose = false;                // write the points in the reference scan's pose
  // The bounds of the reference scan's grid cells, for a reference whose points (and
  // cells) are not held: the records then come with their cells (AddWithCell).
  std::optional<TGridBounds> GridBounds;
  // The other outputs of the run: with a group, Commit leaves the file complete under its
  // temporary name, and the group's Commit puts it in place with the others.
  TReplacingGroup* Outputs = nullptr;
};

// The position a writer puts out for a record: the scan's station added back (for files
// read without one), then, with ApplyPose, carried into the common frame by the reference
// scan's pose (Rotation * p + Translation, in Extended).
TVector3 ExportedPosition(const TAveragedPoint& record, const TExportContext& context);
// Whether ExportedPosition changes anything for this context.
bool MovesPositions(const TExportContext& context);

// The binary exports (PLY, E57) store doubles. A value no double holds (beyond about
// 1.8e308, or not a number) would be written as an infinity: the export is refused
// instead, by a TFileError on `path` naming the reference point and the value.
void RequireFiniteDouble(const std::string& path, int64_t index, const char* field, Extended v);
// Whether every value converted to double is finite; when one is not, RefuseBeyondDouble
// is given the values as read, for its error.
template <size_t N>
bool AllFinite(const double (&doubles)[N]) {
  bool finite = true;
  for (size_t k = 0; k < N; ++k) finite = finite && std::isfinite(doubles[k]);
  return finite;
}
// RequireFiniteDouble's error for the first of `values` no double holds.
template <size_t N>
[[noreturn]] void RefuseBeyondDouble(const std::string& path, int64_t index,
                                     const char* const (&fields)[N], const Extended (&values)[N]) {
  for (size_t k = 0; k < N; ++k) RequireFiniteDouble(path, index, fields[k], values[k]);
  throw std::logic_error("RefuseBeyondDouble: every value is finite");
}

// What a request to write the points in the reference scan's pose meets, for the front
// ends to tell before the run: the pose is applied, there is none in the file, or the
// file's matrix could not be taken (Problem says why).
struct TPoseRequest {
  enum TKind { Applied, NoPose, Unusable } Kind = Applied;
  std::string Problem;
};
TPoseRequest CheckPoseRequest(const TScan& reference);

class IPointExport {
 public:
  virtual ~IPointExport() = default;
  virtual void Add(int64_t index, const TAveragedPoint& record) = 0;
  // The same for a record whose reference point's grid cell comes with it (null for a
  // scan without a grid), when the context's reference holds no points.
  virtual void AddWithCell(int64_t index, const TAveragedPoint& record, const TGridIndex* cell) {
    (void)cell;
    Add(index, record);
  }
  // Records 0 .. count - 1 of a whole run; a writer may use several threads for them.
  virtual void AddAll(const TAveragedPoint* records, size_t count) {
    for (size_t i = 0; i < count; ++i) Add(static_cast<int64_t>(i), records[i]);
  }
  // Writes the rest, and puts the file in place of the target (or hands it to the
  // context's group). Throws TFileError.
  virtual void Commit() = 0;
};
