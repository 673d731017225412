// The export in one of the eight text layouts. Positions are ExportedPosition's: a
// station subtracted on reading is added back, and with ApplyPose the reference scan's
// pose is applied.
#pragma once

#include <memory>
#include <string>

#include "formats/TextLayouts.h"
#include "output/PointExport.h"

class TReplacingFile;

class TTextExport : public IPointExport {
 public:
  // std::out_of_range for a layout that does not exist; the file is created with the
  // first record offered.
  TTextExport(const std::string& path, int layout, const TExportContext& context);
  ~TTextExport() override;

  void Add(int64_t index, const TAveragedPoint& record) override;
  // On large runs the formatting of the numbers, not the writing, takes the time; two
  // threads then format alternate blocks of records, each into its own reused buffer,
  // and each writes its block once the block before it is written. The file is the
  // same byte for byte.
  void AddAll(const TAveragedPoint* records, size_t count) override;
  void Commit() override;

 private:
  void Open();
  void Flush();
  void AppendLine(std::string& out, int64_t index, const TAveragedPoint& record) const;

  std::string Path;
  TExportContext Context;
  TTextLayout Layout;
  char DecimalSeparator;
  int32_t MinPnum;
  bool Moves;  // positions other than the records' own (a station, an applied pose)
  std::unique_ptr<TReplacingFile> File;
  std::string Buffer;
  bool Committed = false;
};
