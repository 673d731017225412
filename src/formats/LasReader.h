// The LAS reader: LAS 1.0 to 1.4, point data record formats 0 to 10, uncompressed; one
// scan a file.
//
// - Coordinates: X = raw * scale + offset, computed in Extended in that order (raw the
//   record's 32-bit integer, scale and offset the header's doubles, all three exact in
//   Extended). LAS has no station: the points stay as they are, unless the read options
//   give one, which is then subtracted from every point before the polar conversion and
//   kept as the scan's Station, so that an export can add it back.
// - Intensity: the record's 16-bit integer as it is.
// - Records are read by the header's record length, so extra bytes after the format's
//   own fields are skipped. The point count is the 64-bit one of LAS 1.4 when it is set,
//   else the legacy 32-bit one; both set and different is refused.
// - Refused with the header field named: another version than 1.0 to 1.4, a header or
//   point offset that does not fit the file, a compressed (LAZ) file (point format with
//   bit 7 or 6 set, or the LASzip record among the variable length records), an unknown
//   point format, a record length shorter than the format needs, more points than the
//   file holds, a scale of 0 or a scale or offset that is not finite; and, with the point
//   named, a point whose coordinates (before a station is subtracted) lie beyond
//   kMaxCoordinate: only a broken scale, offset or record gives one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/InputFile.h"
#include "formats/ScanReader.h"

struct TLasHeader {
  int VersionMajor = 1;
  int VersionMinor = 0;
  uint32_t HeaderSize = 0;
  uint64_t PointDataOffset = 0;
  uint32_t VlrCount = 0;
  int PointFormat = 0;
  uint32_t RecordLength = 0;
  uint64_t PointCount = 0;
  double Scale[3] = {1, 1, 1};
  double Offset[3] = {0, 0, 0};
};

// Reads and checks the header of an open file; throws TReadError.
TLasHeader ReadLasHeader(const TInputFile& file);

struct TLasReadOptions {
  int Threads = 1;
  size_t BlockBytes = 0;  // bytes of records read at a time; 0: 1 MiB
  std::optional<TVector3> Station;
  const TProgress* Progress = nullptr;
  // A streaming read: the blocks read at once before their points are handed on; 0: two
  // per thread.
  size_t StreamWindow = 0;
};

class TLasReader : public IScanFileReader {
 public:
  // Opens the file and checks its header; throws TReadError.
  TLasReader(const std::string& path, const TLasReadOptions& options);
  ~TLasReader() override;

  TScanFormat Format() const override { return TScanFormat::Las; }
  size_t ScanCount() const override { return 1; }
  void ReadScan(size_t k, TScan& scan) override;
  void StreamScan(size_t k, TScan& scan, IScanPointSink& sink) override;

  const TLasHeader& Header() const { return Info; }

 private:
  struct TPlan;
  struct TBlockResult {
    int64_t Kept = 0;
    int64_t NotUsed = 0;
  };
  TPlan Plan(TScan& scan) const;
  TBlockResult ReadBlock(const TPlan& plan, size_t b, std::vector<unsigned char>& buffer,
                         TScanPoint* out) const;

  std::unique_ptr<TInputFile> File;
  TLasReadOptions Options;
  TLasHeader Info;
};

std::unique_ptr<IScanFileReader> MakeLasReader(const std::string& path,
                                               const TReadOptions& options);
