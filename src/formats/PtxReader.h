// The PTX reader: one or more scans of a scanner's grid, back to back. Each scan has a
// header of ten lines (columns, rows, the scanner's position, its three axes, a 4 x 4
// matrix with the translation in its last row) and then columns x rows point lines
// "x y z intensity [r g b]", column by column: line i of a scan is the cell of column
// i / rows and row i % rows.
//
// Opening the file reads every header and passes over the point lines between them
// (counting line feeds, no parsing), so that ScanCount() is known and a scan cut short
// or a broken header is refused before any point is read; the point lines are then
// parsed by scan on several threads (see PointLines.h).
//
// - Points are kept as written: the scanner's own frame. The matrix becomes the scan's
//   pose (registered = [x y z 1] * M, so Rotation is the transpose of M's upper-left
//   3 x 3 and Translation M's last row) as the file writes it, whenever it is an
//   invertible affine transformation: finite, the last column 0 0 0 1 within
//   kPtxRigidTolerance, the upper-left 3 x 3 not singular. That is what the file says
//   registers the scan; files are seen whose matrix scales an axis (the scan's units
//   are not the common frame's), so a matrix that is not rigid is applied as well, the
//   pose marked as not Rigid (the upper-left 3 x 3 orthonormal within
//   kPtxRigidTolerance with a positive determinant is Rigid). Any other matrix leaves
//   the scan without a pose, its reason in PoseProblem, but keeps its points: the
//   points do not depend on the matrix, and the averaging works in the scanner's
//   frame. The position and axis lines must be numbers but are not used (files are
//   seen whose lines disagree with the matrix, or are all zeros).
// - A line "0 0 0 ..." is a cell without a return, as is a line with fewer than four
//   numbers and a point on the vertical through the scanner: they count as not used.
//   Every kept point has its cell in GridIndex.
// - Intensities: when every kept point of a scan has its intensity within 0..1, they
//   are fractions of full scale and become round(i * 65535); otherwise the scan's
//   intensities are taken as integers (rounded, halves to even). IntensityRule says
//   which.
// - Numbers are decimals with the separator of the options, an exponent allowed. Blank
//   lines between scans and after the last are skipped; a header line that is not the
//   numbers it must hold, or a scan cut short, is refused with the line number.
// - What the point lines hold that the user probably did not mean is told in the scan's
//   Warnings, as the text reader tells it (the other decimal separator, letters, CRs
//   without a LF, numbers that are not well formed, a byte beyond ASCII before a
//   number), and point lines of other than 4 or 7 numbers. A line with a coordinate
//   beyond kMaxCoordinate is not used, and told.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/InputFile.h"
#include "formats/PointLines.h"
#include "formats/ScanReader.h"

inline constexpr Extended kPtxRigidTolerance = 1e-3L;

struct TPtxHeader {
  int32_t Columns = 0;
  int32_t Rows = 0;
  Extended Position[3] = {};
  Extended Axes[3][3] = {};
  Extended Matrix[4][4] = {};  // rows as written
};

// The pose of a PTX matrix as written, when it is an invertible affine transformation;
// otherwise nothing, and the reason in *problem when it is given.
std::optional<TPose> PtxPose(const Extended (&matrix)[4][4], std::string* problem = nullptr);

class TPtxReader : public IScanFileReader {
 public:
  struct TScanInfo {
    TPtxHeader Header;
    uint64_t HeaderLine = 0;  // the line number of its first header line
    std::optional<TPose> Pose;
    std::string PoseProblem;  // when Pose is empty
    scanfile::TLineRun Points;
  };

  // Reads every header; throws TReadError.
  TPtxReader(const std::string& path, const scanfile::TPointLineOptions& options);
  ~TPtxReader() override;

  TScanFormat Format() const override { return TScanFormat::Ptx; }
  size_t ScanCount() const override { return Scans.size(); }
  void ReadScan(size_t k, TScan& scan) override;
  // Passes over the scan's point lines twice: once to learn the intensity rule (up to
  // the first intensity beyond 0..1), once to hand the points on.
  void StreamScan(size_t k, TScan& scan, IScanPointSink& sink) override;

  const TScanInfo& Info(size_t k) const { return Scans.at(k); }

 private:
  // False when the intensities are to be read again as integers.
  bool ReadPoints(const TScanInfo& info, bool fractions, TScan& scan);
  // True when every kept point of the scan has its intensity within 0..1.
  bool AllFractions(const TScanInfo& info) const;
  void StreamPoints(const TScanInfo& info, bool fractions, TScan& scan, IScanPointSink& sink);

  std::unique_ptr<TInputFile> File;
  scanfile::TPointLineOptions Options;
  std::vector<TScanInfo> Scans;
};

std::unique_ptr<IScanFileReader> MakePtxReader(const std::string& path,
                                               const TReadOptions& options);
