// One scan: its points and what the file told about them beyond the points (the
// scanner's grid of rows and columns, the pose, how intensities were taken).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/Extended.h"
#include "scan/ScanPoint.h"

struct TVector3 {
  Extended X = 0;
  Extended Y = 0;
  Extended Z = 0;
};

// Where a scan stood in a common frame: a point p of the scan's own frame lies at
// Rotation * p + Translation there (Rotation row-major). The points are kept in the
// scan's own frame; the pose is only applied to an export on request. A PTX matrix is
// kept as the file writes it, which may be any invertible affine transformation (a
// scaled axis, a shear, a mirror): Rotation then holds its linear part and Rigid is
// false; only a rigid pose can be written as an E57 pose.
struct TPose {
  Extended Rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  TVector3 Translation;
  bool Rigid = true;
};

// The cell of a structured scan (E57 rowIndex/columnIndex, the PTX grid) a point was
// measured in.
struct TGridIndex {
  int32_t Row = 0;
  int32_t Column = 0;
};

// The least and largest row and column of a structured scan's cells.
struct TGridBounds {
  int32_t RowMin = 0, RowMax = 0, ColumnMin = 0, ColumnMax = 0;
  void Add(const TGridIndex& g, bool first) {
    if (first || g.Row < RowMin) RowMin = g.Row;
    if (first || g.Row > RowMax) RowMax = g.Row;
    if (first || g.Column < ColumnMin) ColumnMin = g.Column;
    if (first || g.Column > ColumnMax) ColumnMax = g.Column;
  }
};

// Lines a reader took in a way the user probably did not mean: they do not change what
// is read, but the user is told (never in the protocol or the export).
enum class TReadWarningKind {
  ExponentNumbers,        // "2.000040e+01": the exponent is no part of a number
  OtherDecimalSeparator,  // "20,0004" read with "." (or "20.0004" with ","): split in two
  Letters,                // a header, "nan", "inf", a unit: letters between the numbers
  FewerNumbers,           // fewer numbers than the format reads (three where X Y Z I is chosen)
  MoreNumbers,            // more numbers than the format reads (the rest is dropped)
  LoneCarriageReturns,    // a CR not followed by a LF ends no line: lines run together
  DataAfterCtrlZ,         // the data ends at the first Ctrl-Z; more follows it
  MalformedNumbers,       // "--20.5", "20.0.5", "20-", "+", a number beyond any range: read as 0
  NonAsciiBeforeNumbers,  // "\u221220.5" (a Unicode minus): the sign is no number character
  FarCoordinates,         // a coordinate beyond kMaxCoordinate: the line is not used
  PtsCountDiffers,        // the count line of a PTS file disagrees with its point lines
  PtsFieldCount,          // a PTS line of 1, 2, 5 or more than 7 numbers
  PtxFieldCount,          // a PTX point line of other than 4 or 7 numbers
};

struct TReadWarning {
  TReadWarningKind Kind;
  uint64_t Count = 0;      // lines (bytes for lone CRs, numbers for malformed ones) of this kind
  uint64_t FirstLine = 0;  // 1-based
  uint64_t Stated = 0;     // PtsCountDiffers: the number of points the count line states
};

// A cache line of its own: every search of a run reads Points' bounds, and a line shared
// with whatever the heap put before it (written by another thread) slowed runs by 6 %.
class alignas(64) TScan {
 public:
  // The points read: those kept, or those a streaming read handed on.
  int32_t PointCount() const { return static_cast<int32_t>(Points.size()) + StreamedPoints; }

  // Converts a point read from a file to polar values and keeps it; a point without a
  // direction (on the vertical through the station) is not kept but counted as not
  // used. True when kept.
  bool Add(Extended x, Extended y, Extended z, int32_t intensity);
  // The same for a point of a structured scan: its cell is kept beside it.
  bool Add(Extended x, Extended y, Extended z, int32_t intensity, TGridIndex cell);

  TScanPoints Points;
  // The points a streaming read handed on without keeping them (Points is then empty).
  int32_t StreamedPoints = 0;
  // The name shown in the protocol and the tree: the file name without folder, at most
  // 25 characters, and " #k" for scan k of a file holding several.
  std::string FileName;
  bool Exists = false;  // false when the file could not be read
  // Lines or records that hold no usable point.
  int32_t NotUsed = 0;
  // One per point when the scan is structured, else empty.
  std::vector<TGridIndex> GridIndex;
  std::optional<TPose> Pose;
  // Why the file's pose could not be taken (a matrix that is singular, projective or not
  // finite), when the scan has none for that reason; else empty.
  std::string PoseProblem;
  // For a file without a station (LAS): the station subtracted from every point before
  // the polar conversion; an export adds it back.
  std::optional<TVector3> Station;
  // How the file's intensities became the engine's integers (for the load summary);
  // empty for the plain text reader.
  std::string IntensityRule;
  // At most one entry per kind, in the order of the kinds.
  std::vector<TReadWarning> Warnings;
};
