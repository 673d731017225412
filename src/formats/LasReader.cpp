/*
 * Turns an uncompressed LAS file into scan points. The constructor opens the file and has
 * ReadLasHeader check the header against the file's real size, so the later code can compute with
 * its counts, lengths and offsets unchecked. Each read starts with Plan, which empties the scan
 * and cuts the records into blocks; ReadBlock then decodes one block into memory the caller
 * provides. ReadScan decodes the blocks in parallel into one array and closes the gaps that
 * dropped points leave, while StreamScan hands the blocks of a window to a sink and keeps no
 * points in the scan.
 */
#include "formats/LasReader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "common/Parallel.h"
#include "formats/ReadWarnings.h"
#include "formats/StreamWindows.h"
#include "scan/PolarConversion.h"

// Field copies bytes straight into numbers, so a big-endian build would read every header field
// and coordinate wrongly; it is stopped here instead.
static_assert(std::endian::native == std::endian::little,
              "LAS fields are read in place as little-endian numbers");

namespace {

constexpr size_t kLasBlock = size_t{1} << 20;
// The header of LAS 1.0 to 1.2; 1.3 adds the waveform offset, 1.4 the extended records
// and the 64-bit counts.
constexpr uint32_t kHeaderSize[5] = {227, 227, 227, 235, 375};
// The bytes each point data record format needs.
constexpr uint32_t kRecordLength[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
constexpr size_t kVlrHeader = 54;
// Enough for every header a file of these versions has; the walk over the variable
// length records stops there too (they are only searched for the LASzip record).
constexpr uint32_t kMaxVlrs = 65536;

template <class T>
T Field(const unsigned char* p) {
  // Copied rather than read through a cast pointer, because LAS fields are not aligned: the record
  // length, for one, lies at the odd offset 105.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::string Num(uint64_t v) { return std::to_string(v); }

const char* kAxis[3] = {"X", "Y", "Z"};

}  // namespace

TLasHeader ReadLasHeader(const TInputFile& file) {
  const std::string& path = file.Path();
  auto refuse = [&path](TReadFailure failure, const std::string& detail) {
    return TReadError(path, failure, "header: " + detail);
  };
  // A header may be shorter than this buffer (227 bytes up to LAS 1.2), so a short read is no
  // error yet. The bytes not read stay zero.
  unsigned char h[375] = {};
  const size_t got = file.ReadAt(h, sizeof h, 0);
  // The signature comes first, so an empty or foreign file is reported as another format, and only
  // a file that starts as LAS as a cut one.
  if (got < 4 || std::memcmp(h, "LASF", 4) != 0)
    throw refuse(TReadFailure::WrongFormat, "no LASF signature");
  if (got < kHeaderSize[0])
    throw refuse(TReadFailure::Corrupt,
                 "the file ends inside the header (" + Num(file.Size()) + " bytes)");
  TLasHeader info;
  info.VersionMajor = h[24];
  info.VersionMinor = h[25];
  if (info.VersionMajor != 1 || info.VersionMinor > 4)
    throw refuse(TReadFailure::Unsupported, "LAS version " + Num(h[24]) + "." + Num(h[25]) +
                                                " (the program reads 1.0 to 1.4)");
  const std::string version = "LAS 1." + Num(h[25]);
  info.HeaderSize = Field<uint16_t>(h + 94);
  info.PointDataOffset = Field<uint32_t>(h + 96);
  info.VlrCount = Field<uint32_t>(h + 100);
  const int format = h[104];
  info.RecordLength = Field<uint16_t>(h + 105);
  const uint32_t legacyCount = Field<uint32_t>(h + 107);
  // VersionMinor is at most 4 here, which keeps the index inside the table.
  const uint32_t needed = kHeaderSize[info.VersionMinor];
  if (info.HeaderSize < needed)
    throw refuse(TReadFailure::Corrupt, "header size " + Num(info.HeaderSize) +
                                            " is smaller than " + version + " needs (" +
                                            Num(needed) + ")");
  if (info.HeaderSize > file.Size())
    throw refuse(TReadFailure::Corrupt, "header size " + Num(info.HeaderSize) +
                                            " is beyond the end of the file (" + Num(file.Size()) +
                                            " bytes)");
  if (info.PointDataOffset < info.HeaderSize)
    throw refuse(TReadFailure::Corrupt, "offset to point data " + Num(info.PointDataOffset) +
                                            " lies inside the header (" + Num(info.HeaderSize) +
                                            " bytes)");
  // An offset equal to the file size passes: it is a file with no room for points, which is valid
  // when the count is 0.
  if (info.PointDataOffset > file.Size())
    throw refuse(TReadFailure::Corrupt, "offset to point data " + Num(info.PointDataOffset) +
                                            " is beyond the end of the file (" + Num(file.Size()) +
                                            " bytes)");
  const std::string laz = "a compressed (LAZ) file: decompress it to LAS first";
  // Tested before the range check, or a compressed file would be called unknown: format 131 is
  // 0x83, its bit 7 is set, and the user is told to decompress it.
  if ((format & 0xC0) != 0)
    throw refuse(TReadFailure::Unsupported,
                 "point data format " + Num(static_cast<uint64_t>(format)) + " is " + laz);
  if (format > 10)
    throw refuse(TReadFailure::Unsupported,
                 "point data format " + Num(static_cast<uint64_t>(format)) + " is unknown");
  info.PointFormat = format;
  // Longer records are accepted. The length is also at least 20 from here on, so the divisions by
  // it below and in Plan cannot divide by zero.
  if (info.RecordLength < kRecordLength[format])
    throw refuse(TReadFailure::Corrupt, "point data record length " + Num(info.RecordLength) +
                                            " is shorter than point format " +
                                            Num(static_cast<uint64_t>(format)) + " needs (" +
                                            Num(kRecordLength[format]) + ")");
  info.PointCount = legacyCount;
  if (info.VersionMinor >= 4) {
    // The header size check has made sure that a 1.4 header has 375 bytes and that the file holds
    // them, so this field is really there. A 0 in it leaves the legacy count in force.
    const uint64_t count = Field<uint64_t>(h + 247);
    if (count != 0 && legacyCount != 0 && count != legacyCount)
      throw refuse(TReadFailure::Corrupt, "legacy number of point records " + Num(legacyCount) +
                                              " disagrees with the number of point records " +
                                              Num(count));
    if (count != 0) info.PointCount = count;
  }
  // Cannot wrap, since the offset was checked against the file size above.
  const uint64_t room = file.Size() - info.PointDataOffset;
  // Divides instead of multiplying: a broken 64-bit count times the record length could overflow
  // and pass. With room for 1000 bytes and records of 34, at most 29 points are accepted.
  if (info.PointCount > room / info.RecordLength)
    throw refuse(TReadFailure::Corrupt, "number of point records " + Num(info.PointCount) + " of " +
                                            Num(info.RecordLength) + " bytes from offset " +
                                            Num(info.PointDataOffset) + ", but the file holds " +
                                            Num(room / info.RecordLength));
  for (int a = 0; a < 3; ++a) {
    // The scales lie at 131, 139 and 147, the offsets at 155, 163 and 171. A negative scale is let
    // through; only 0 and values that are not finite are refused.
    info.Scale[a] = Field<double>(h + 131 + 8 * a);
    info.Offset[a] = Field<double>(h + 155 + 8 * a);
    if (!std::isfinite(info.Scale[a]) || info.Scale[a] == 0)
      throw refuse(TReadFailure::Corrupt, std::string(kAxis[a]) + " scale factor " +
                                              std::to_string(info.Scale[a]) + " is unusable");
    if (!std::isfinite(info.Offset[a]))
      throw refuse(TReadFailure::Corrupt, std::string(kAxis[a]) + " offset " +
                                              std::to_string(info.Offset[a]) + " is not a number");
  }
  // LASzip also marks its files by a record of its own.
  uint64_t pos = info.HeaderSize;
  // The count comes from the file, so the walk is bounded by kMaxVlrs and by the start of the
  // point data as well.
  for (uint32_t i = 0; i < std::min(info.VlrCount, kMaxVlrs); ++i) {
    if (pos + kVlrHeader > info.PointDataOffset) break;
    unsigned char v[kVlrHeader];
    file.ReadExactly(v, sizeof v, pos, "a variable length record");
    if (std::memcmp(v + 2, "laszip encoded", 14) == 0 && Field<uint16_t>(v + 18) == 22204)
      throw refuse(TReadFailure::Unsupported, "LASzip record: " + laz);
    // The length at byte 20 counts the data after the 54-byte record header: a record at 227 with
    // 52 bytes of data puts the next one at 333.
    pos += kVlrHeader + Field<uint16_t>(v + 20);
  }
  return info;
}

// The members are initialized in the order of their declaration, File before Info, because the
// header is read through File. When the header is refused, the exception leaves the constructor
// and File closes with it.
TLasReader::TLasReader(const std::string& path, const TLasReadOptions& options)
    : File(std::make_unique<TInputFile>(path, options.Progress)),
      Options(options),
      Info(ReadLasHeader(*File)) {}

TLasReader::~TLasReader() = default;

// What every read of the points needs: the count checked, the records of a block, the
// header's numbers in Extended.
struct TLasReader::TPlan {
  uint64_t Count = 0;
  size_t Length = 0;
  uint64_t PerBlock = 1;
  size_t Blocks = 0;
  Extended Scale[3], Offset[3], Station[3] = {0, 0, 0};
};

// Resets the scan before anything can fail, so a read that throws leaves no points of an earlier
// one behind.
TLasReader::TPlan TLasReader::Plan(TScan& scan) const {
  // The swap gives the old array's memory back, which clear() would keep, before a new array is
  // reserved.
  TScanPoints().swap(scan.Points);
  scan.StreamedPoints = 0;
  scan.GridIndex.clear();
  scan.NotUsed = 0;
  scan.Pose.reset();
  scan.Station = Options.Station;
  scan.IntensityRule = "integers as written";
  TPlan plan;
  plan.Count = Info.PointCount;
  // The scan's counters are 32-bit. This limit is what makes the casts to int32_t in ReadScan and
  // StreamScan lossless.
  if (plan.Count > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
    throw TReadError(File->Path(), TReadFailure::TooManyLines,
                     "header: " + Num(plan.Count) + " point records");
  plan.Length = Info.RecordLength;
  const size_t blockBytes = Options.BlockBytes != 0 ? Options.BlockBytes : kLasBlock;
  // At least one record a block, even when BlockBytes is smaller than a record. With 1 MiB and
  // records of 34 bytes it is 30840.
  plan.PerBlock = std::max<uint64_t>(1, blockBytes / plan.Length);
  // Rounded up: 100000 points at 30840 a block make 4 blocks, the last with 7480. No points make
  // no blocks.
  plan.Blocks = static_cast<size_t>((plan.Count + plan.PerBlock - 1) / plan.PerBlock);
  for (int a = 0; a < 3; ++a) {
    plan.Scale[a] = Info.Scale[a];
    plan.Offset[a] = Info.Offset[a];
  }
  if (Options.Station) {
    plan.Station[0] = Options.Station->X;
    plan.Station[1] = Options.Station->Y;
    plan.Station[2] = Options.Station->Z;
  }
  return plan;
}

// Block b of the records into out (room for a block's points), through buffer.
TLasReader::TBlockResult TLasReader::ReadBlock(const TPlan& plan, size_t b,
                                               std::vector<unsigned char>& buffer,
                                               TScanPoint* out) const {
  const size_t length = plan.Length;
  const uint64_t first = b * plan.PerBlock;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(plan.PerBlock, plan.Count - first));
  // Sized for a full block even when the last one is shorter, so a worker's buffer is allocated
  // once and then reused.
  buffer.resize(static_cast<size_t>(plan.PerBlock) * length);
  File->ReadExactly(buffer.data(), n * length, Info.PointDataOffset + first * length,
                    "the point records");
  // In locals: the points written below could alias the plan's numbers for all the
  // compiler knows, which would load them again for every record.
  Extended scale[3], offset[3], station[3];
  for (int a = 0; a < 3; ++a) {
    scale[a] = plan.Scale[a];
    offset[a] = plan.Offset[a];
    station[a] = plan.Station[a];
  }
  const bool subtract = Options.Station.has_value();
  TBlockResult r;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char* p = buffer.data() + i * length;
    Extended xyz[3];
    for (int a = 0; a < 3; ++a) {
      xyz[a] = static_cast<Extended>(Field<int32_t>(p + 4 * a)) * scale[a] + offset[a];
    }
    // Before the station is subtracted: the file's own coordinates.
    if (!WithinScannerReach(xyz[0], xyz[1], xyz[2]))
      throw TReadError(File->Path(), TReadFailure::Corrupt,
                       "point " + std::to_string(first + i + 1) + ": " +
                           BeyondReachText(xyz[0], xyz[1], xyz[2]));
    if (subtract)
      for (int a = 0; a < 3; ++a) xyz[a] -= station[a];
    Extended d, w, ze;
    // A point without a polar form is counted and dropped. Kept does not move for it, so the next
    // good point takes its place and the block's points stay gapless and in file order.
    if (!XYZToPolar(xyz[0], xyz[1], xyz[2], d, w, ze)) {
      ++r.NotUsed;
      continue;
    }
    TScanPoint& q = out[r.Kept++];
    SetPosition(q, xyz[0], xyz[1], xyz[2], w, ze);
    // The intensity follows the three 4-byte coordinates.
    q.I = Field<uint16_t>(p + 12);
  }
  return r;
}

// Each block writes to the slice of the array where its records would stand if none were dropped,
// so the workers need no lock. The scan gets the points only at the end, after a complete read.
void TLasReader::ReadScan(size_t k, TScan& scan) {
  if (k != 0) throw std::out_of_range("a LAS file holds one scan");
  const TPlan plan = Plan(scan);
  const uint64_t count = plan.Count;
  const int threads = std::max(Options.Threads, 1);
  TScanPoints points;
  try {
    points.reserve(static_cast<size_t>(count));
    // Done between reserve and resize, while the memory exists but holds no elements yet; the
    // resize then initializes them on this thread alone. The array must have its full size before
    // the workers start, since they write through a plain pointer.
    TouchPagesParallel(points.data(), static_cast<size_t>(count) * sizeof(TScanPoint), threads);
    points.resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    throw TReadError(File->Path(), TReadFailure::OutOfMemory);
  }

  const size_t blocks = plan.Blocks;
  std::vector<TBlockResult> results(blocks);
  std::vector<std::vector<unsigned char>> buffers(static_cast<size_t>(threads));
  TScanPoint* out = points.data();
  ParallelFor(blocks, threads, [&](size_t b, int worker) {
    // A skipped block leaves its result at zero; the check after the loop ends the read before
    // such results are used.
    if (CancelRequested(Options.Progress)) return;
    // Counted in the block's own result, not in `results`, whose entries for the blocks
    // other threads work on share its cache lines.
    const TBlockResult r =
        ReadBlock(plan, b, buffers[static_cast<size_t>(worker)], out + b * plan.PerBlock);
    results[b] = r;
  });
  ThrowIfCancelled(Options.Progress);

  size_t kept = 0;
  int64_t notUsed = 0;
  for (size_t b = 0; b < blocks; ++b) {
    const size_t from = static_cast<size_t>(b * plan.PerBlock);
    const size_t n = static_cast<size_t>(results[b].Kept);
    // The target never lies behind the source, so moving forward is right even where they overlap.
    // With blocks of 100 and 90 points kept in the first, the second moves from 100 to 90.
    if (from != kept) std::move(out + from, out + from + n, out + kept);
    kept += n;
    notUsed += results[b].NotUsed;
  }
  points.resize(kept);
  // Shrinking may copy the whole array, so it is asked for only when more than a sixteenth was
  // dropped: of 1600 points, 100 dropped keep the spare room, 101 do not.
  if ((count - kept) * 16 > count) points.shrink_to_fit();
  scan.Points = std::move(points);
  scan.NotUsed = static_cast<int32_t>(notUsed);
}

// Needs memory for one window of blocks, not for the whole file. The first callback decodes block
// b into slot s, the second passes that slot's kept points to the sink.
void TLasReader::StreamScan(size_t k, TScan& scan, IScanPointSink& sink) {
  if (k != 0) throw std::out_of_range("a LAS file holds one scan");
  scanstream::GuardFileSize(*File, [&] {
    const TPlan plan = Plan(scan);
    const int threads = std::max(Options.Threads, 1);
    const size_t window = Options.StreamWindow != 0 ? Options.StreamWindow
                                                    : scanstream::DefaultWindow(Options.Threads);
    // A file with fewer blocks than the window gets only as many slots as it has blocks.
    std::vector<TScanPoints> slots(std::min(window, plan.Blocks));
    std::vector<TBlockResult> results(slots.size());
    std::vector<std::vector<unsigned char>> buffers(static_cast<size_t>(threads));
    int64_t notUsed = 0;
    scanstream::InWindows(
        plan.Blocks, threads, window, Options.Progress,
        [&](size_t b, size_t s, int worker) {
          if (CancelRequested(Options.Progress)) return;
          TScanPoints& points = slots[s];
          // Always a full block, as ReadBlock may fill that much; only the first Kept points of it
          // are valid afterwards.
          points.resize(static_cast<size_t>(plan.PerBlock));
          results[s] = ReadBlock(plan, b, buffers[static_cast<size_t>(worker)], points.data());
        },
        [&](size_t, size_t s) {
          notUsed += results[s].NotUsed;
          if (results[s].Kept > 0)
            sink.AddPoints(slots[s].data(), nullptr, static_cast<size_t>(results[s].Kept));
          scan.StreamedPoints += static_cast<int32_t>(results[s].Kept);
        });
    scan.NotUsed = static_cast<int32_t>(notUsed);
  });
}

// A piece size of 0 in the options passes through and selects the default block. The size applies
// to ReadScan too, not only to streaming. The file is opened here, so a bad header throws from
// this call.
std::unique_ptr<IScanFileReader> MakeLasReader(const std::string& path,
                                               const TReadOptions& options) {
  TLasReadOptions o;
  o.Threads = options.Threads;
  o.Station = options.Station;
  o.Progress = options.Progress;
  o.BlockBytes = options.StreamPieceBytes;
  o.StreamWindow = options.StreamWindow;
  return std::make_unique<TLasReader>(path, o);
}
