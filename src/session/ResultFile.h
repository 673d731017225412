// The result of a run in sectors kept for the desktop program's export and map: the records
// in index order in a work file of their own, each with its reference point and its cell,
// written as the merge hands them on and read back a block at a time. The memory it takes
// does not grow with the scan.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output/ResultStore.h"

class TWorkFolder;

class TResultFile : public IResultRecords {
 public:
  // A new folder inside `parent` (empty: the system's temporary folder) holding the file,
  // with room checked for `count` records. Throws TFileError.
  TResultFile(const std::string& parent, uint64_t count);
  ~TResultFile() override;
  TResultFile(const TResultFile&) = delete;
  TResultFile& operator=(const TResultFile&) = delete;

  // The next record (index Count()).
  void Append(const TAveragedPoint& record, const TScanPoint& point, const TGridIndex& cell);
  // Writes what is buffered; reading may begin. Throws TFileError.
  void Finish();

  int64_t Count() const override { return Written; }
  void Read(int64_t first, size_t count, TAveragedPoint* records, TScanPoint* points,
            TGridIndex* cells) const override;

  static constexpr size_t RecordBytes =
      sizeof(TAveragedPoint) + sizeof(TScanPoint) + sizeof(TGridIndex);

 private:
  void Flush();
  std::unique_ptr<TWorkFolder> Folder;
  std::string Path;
  int Fd = -1;
  std::vector<char> Buffer;
  size_t Buffered = 0;
  int64_t Written = 0;  // records appended
  int64_t Flushed = 0;  // records on disk
};
