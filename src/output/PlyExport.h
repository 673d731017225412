// The export as a binary little-endian PLY file: one vertex per record with pnum at
// least MinPnum, the properties double x y z, int intensity, double sX sY sZ sD sW sZe
// sI and pnum, which is a uchar when every pnum written fits into 0..255 and an int
// otherwise; a comment line per setting and per source file.
//
// The vertex count and pnum's type are known only at Commit, and a run has too many
// records to hold their bytes in memory once more. So the header is written with a fixed
// length (a padding comment fills it up) and the records follow it in the temporary file
// as they come; Commit writes the real header over the first one. Records are written
// with a one-byte pnum until a pnum does not fit; the records already in the file are
// then widened in place, from the last one back, and every further record has an int.
// The file is a TReplacingFile: it appears under its name only at Commit.
//
// The coordinates are ExportedPosition's: the station of a scan read without one added
// back, and with ApplyPose the reference scan's pose applied; the deviations stay as they
// are, along the scanner's axes (a pose that is not rigid would change their lengths).
// Coordinates and deviations are the nearest doubles of the Extended values; a value no
// double holds refuses the export (RequireFiniteDouble).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output/PointExport.h"
#include "scan/Scan.h"

class TReplacingFile;

class TPlyExport : public IPointExport {
 public:
  // The file is created with the first record offered.
  TPlyExport(const std::string& path, const TExportContext& context);
  ~TPlyExport() override;

  void Add(int64_t index, const TAveragedPoint& record) override;
  void AddAll(const TAveragedPoint* records, size_t count) override;
  void Commit() override;

  // The header for this many vertices, pnum of one byte or four, padded to `length`
  // bytes (no padding for 0).
  std::string Header(uint64_t vertices, bool widePnum, size_t length) const;

 private:
  void Open();
  void Append(int64_t index, const TAveragedPoint& record);
  // The error for a record with a value no double holds.
  [[noreturn]] void RefuseRecord(int64_t index, const TAveragedPoint& record) const;
  void Flush();
  void Widen();

  std::string Path;
  TExportContext Context;
  int32_t MinPnum;
  std::vector<std::string> Comments;
  size_t HeaderLength = 0;
  std::unique_ptr<TReplacingFile> File;
  std::vector<char> Buffer;
  size_t Buffered = 0;
  uint64_t Written = 0;  // records in the file
  bool Wide = false;
  bool Committed = false;
};
