// Reading scan files of every format the program knows. The format is told by the
// content first (the "ASTM-E57" and "LASF" signatures), then by the extension (.ptx,
// .pts), else it is the text format the user chose (X Y Z or X Y Z I). A file named
// .e57 or .las without its format's signature is refused (a damaged or mislabelled
// file read as text lines gives a few stray points), unless the user names the plain
// text format: then every file without a signature is read as text. A file may hold
// several scans (E57 data3D, PTX scans); each is read on its own into a TScan, which
// then holds the points in the scan's own frame, converted to polar values.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/Progress.h"
#include "common/ReadError.h"
#include "scan/Scan.h"

enum class TScanFormat { Text, Pts, Ptx, E57, Las };

const char* FormatName(TScanFormat format);

struct TReadOptions {
  char DecimalSeparator = '.';     // of text formats (plain text, PTS, PTX)
  bool TextWithIntensity = false;  // plain text: "X Y Z I" rather than "X Y Z"
  int Threads = 1;                 // a reader may use up to this many threads
  // For files without a station (LAS): subtracted from every point before the polar
  // conversion.
  std::optional<TVector3> Station;
  // Polled between blocks; a cancelled read throws TCancelled.
  const TProgress* Progress = nullptr;
  // The user named the plain text format: a file without the E57 or LAS signature is
  // read as plain text whatever its extension (.e57, .las, .ptx, .pts).
  bool PlainText = false;
  // Streaming reads (StreamScan) only, lowered in tests: a read holds the points of
  // StreamWindow pieces at a time (0: two per thread), a piece being StreamPieceBytes of
  // the file (0: 1 MiB; PTS and PTX: their read block, which then applies to every read of
  // the file) or, in E57, StreamPieceBytes of decoded points (0: 256 Ki points).
  size_t StreamWindow = 0;
  size_t StreamPieceBytes = 0;
};

// Takes a scan's points as a reader streams them: in file order, a batch at a time, so
// that a scan far larger than memory can be read (the points are filed to disk as they
// come). A batch is valid during the call only.
class IScanPointSink {
 public:
  virtual ~IScanPointSink() = default;
  // The next `count` points of the scan, in file order; `cells` holds their grid cells
  // for a structured scan (one per point), else is null. May throw (TFileError,
  // TCancelled): the read then stops and the exception passes on.
  virtual void AddPoints(const TScanPoint* points, const TGridIndex* cells, size_t count) = 0;
};

class IScanFileReader {
 public:
  virtual ~IScanFileReader() = default;
  virtual TScanFormat Format() const = 0;
  // The scans the file holds, in file order (at least one).
  virtual size_t ScanCount() const = 0;
  // Reads scan k (0-based) into an empty scan: Points, NotUsed and what the format
  // carries beyond them (GridIndex, Pose, Station, IntensityRule). Throws TReadError
  // (or TCancelled); the scan is then to be dropped.
  virtual void ReadScan(size_t k, TScan& scan) = 0;
  // Reads scan k as ReadScan does, but hands its points to `sink` instead of keeping
  // them: scan.Points and scan.GridIndex stay empty, scan.StreamedPoints counts the
  // points handed over; NotUsed, the warnings and what the format carries beyond the
  // points are set as ReadScan sets them. The points, their order and their bits are
  // ReadScan's. This one reads the whole scan first; every reader of the program
  // overrides it to keep only a bounded part of the file's points at a time (a few tens
  // of MB per thread), whatever the file's size. Points handed on cannot be read again: a
  // file that changes while it is streamed (it grows, shrinks, or no longer holds the
  // lines a first pass counted) is a TReadError (Corrupt, "the file changed while it was
  // read"). Polls the progress's cancel as ReadScan does.
  virtual void StreamScan(size_t k, TScan& scan, IScanPointSink& sink);
};

// The format of the file at path; throws TReadError when it cannot be opened, and when
// it is named .e57 or .las but lacks the signature (WrongFormat, the missing signature
// in the detail) unless plainText is set.
TScanFormat DetectScanFormat(const std::string& path, bool plainText = false);

// Opens the file and reads what it needs to know its scans; throws TReadError.
std::unique_ptr<IScanFileReader> OpenScanFile(const std::string& path, const TReadOptions& options);
