// The export to E57: one data3D holding the averaged points. Its prototype, in this
// order: cartesianX/Y/Z (Float, 64 bits), intensity (Integer over the int32 range, the
// records' own range in intensityLimits), rowIndex and columnIndex when the reference
// scan has a grid (record i lies in the cell of reference point i), and the program's
// own fields trv:sD, trv:sW, trv:sZe (Float, 64 bits) and trv:pnum (Integer), the prefix
// declared on the root for kTrastelvinorE57Namespace. The reference scan's pose is
// written as the data3D's pose, unless the export applies it to the points (then no
// pose is written) or it is not rigid (a PTX matrix scaling an axis: an E57 pose holds
// only a rotation and a translation, so none is written); the station of a scan that had one
// subtracted (LAS) is added back first. A value no double holds refuses the export
// (RequireFiniteDouble).
//
// The file is written in one pass: the points' binary section first, then the XML
// section, whose record count, bounds and limits are only known at the end, then the
// header and the binary section's header at the start of the file. Every page carries
// its checksum. Everything goes to a temporary file beside the target, which replaces
// it at Commit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output/PointExport.h"

inline constexpr const char* kTrastelvinorE57Namespace =
    "http://www.trastelvinor.org/E57/2011-averaged-points-v1.0";

class TReplacingFile;
class TE57PageWriter;

class TE57Export : public IPointExport {
 public:
  // The file is created with the first record offered.
  TE57Export(const std::string& path, const TExportContext& context);
  ~TE57Export() override;

  // std::out_of_range for an index without a reference point when the reference scan
  // has a grid.
  void Add(int64_t index, const TAveragedPoint& record) override;
  void AddWithCell(int64_t index, const TAveragedPoint& record, const TGridIndex* cell) override;
  void Commit() override;

 private:
  void Open();
  void WritePacket();
  std::string Xml() const;

  std::string Path;
  TExportContext Context;
  bool Grid = false;
  bool WritePose = false;
  int32_t RowMin = 0, RowMax = 0, ColumnMin = 0, ColumnMax = 0;

  std::unique_ptr<TReplacingFile> File;
  std::unique_ptr<TE57PageWriter> Pages;
  bool Committed = false;

  // The records of the packet being gathered, field by field in prototype order: the
  // Float fields' doubles as bits, the Integer fields' values minus their minimum.
  std::vector<std::vector<uint64_t>> Columns;
  std::vector<unsigned> Bits;  // per field; 64 for the Float fields
  size_t PerPacket = 0;        // records of a full packet, a multiple of 8
  size_t Staged = 0;
  std::vector<unsigned char> Packet;

  uint64_t Records = 0;
  double Low[3] = {}, High[3] = {};
  int32_t IntensityLow = 0, IntensityHigh = 0;
};
