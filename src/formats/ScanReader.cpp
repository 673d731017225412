/*
 * Decides which format a file has and hands its path to the reader made for it. OpenScanFile asks
 * DetectScanFormat, which looks at the first bytes before the name, and the factory it then calls
 * gets the path and the options unchanged. The base class's StreamScan is also here, built on
 * ReadScan for a reader that has no streaming of its own.
 */
#include "formats/ScanReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/InputFile.h"
#include "common/PathNames.h"
#include "formats/E57Reader.h"
#include "formats/LasReader.h"
#include "formats/PtsReader.h"
#include "formats/PtxReader.h"
#include "formats/TextScanReader.h"

const char* FormatName(TScanFormat format) {
  switch (format) {
    case TScanFormat::Text:
      return "text";
    case TScanFormat::Pts:
      return "PTS";
    case TScanFormat::Ptx:
      return "PTX";
    case TScanFormat::E57:
      return "E57";
    case TScanFormat::Las:
      return "LAS";
  }
  return "text";
}

namespace {

// The extension must be given in lower case with its dot, as only the path's is lowered: "B.LAZ"
// matches ".laz". A dot before the file name belongs to a folder, so "a.e57/scan" has no
// extension.
bool HasExtension(const std::string& path, const char* extension) {
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || dot < FileNameStart(path)) return false;
  std::string ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == extension;
}

}  // namespace

TScanFormat DetectScanFormat(const std::string& path, bool plainText) {
  const TInputFile file(path);
  char head[8] = {};
  // A file may be shorter than 8 bytes, so each comparison first checks that enough bytes were
  // read.
  const size_t n = file.ReadAt(head, sizeof head, 0);
  if (n >= 8 && std::memcmp(head, "ASTM-E57", 8) == 0) return TScanFormat::E57;
  if (n >= 4 && std::memcmp(head, "LASF", 4) == 0) return TScanFormat::Las;
  // Tested after the signatures and before the extensions: the flag cannot turn a file with a
  // signature into text, but it does override .ptx and .pts and avoids the refusals below.
  if (plainText) return TScanFormat::Text;
  // The binary formats are told by their signature alone: a name that promises one
  // without it is a damaged or mislabelled file, whose bytes read as text lines would
  // give a few stray points.
  if (HasExtension(path, ".e57"))
    throw TReadError(path, TReadFailure::WrongFormat,
                     "not an E57 file: the signature ASTM-E57 is missing");
  if (HasExtension(path, ".las") || HasExtension(path, ".laz"))
    throw TReadError(path, TReadFailure::WrongFormat,
                     "not a LAS file: the signature LASF is missing");
  if (HasExtension(path, ".ptx")) return TScanFormat::Ptx;
  if (HasExtension(path, ".pts")) return TScanFormat::Pts;
  return TScanFormat::Text;
}

std::unique_ptr<IScanFileReader> OpenScanFile(const std::string& path,
                                              const TReadOptions& options) {
  switch (DetectScanFormat(path, options.PlainText)) {
    case TScanFormat::E57:
      return MakeE57ScanReader(path, options);
    case TScanFormat::Ptx:
      return MakePtxReader(path, options);
    case TScanFormat::Pts:
      return MakePtsReader(path, options);
    case TScanFormat::Las:
      return MakeLasReader(path, options);
    case TScanFormat::Text:
      break;
  }
  return MakeTextScanReader(path, options);
}

void IScanFileReader::StreamScan(size_t k, TScan& scan, IScanPointSink& sink) {
  ReadScan(k, scan);
  // Handed on in batches of a few megabytes, as a streaming reader would.
  constexpr size_t kBatch = 65536;
  const size_t n = scan.Points.size();
  // The cells are taken at the same offset as the points, so a GridIndex that is not empty must
  // hold one cell per point.
  const bool structured = !scan.GridIndex.empty();
  // The last batch takes what is left: 150000 points go out as 65536, 65536 and 18928. An empty
  // scan makes no call to the sink.
  for (size_t first = 0; first < n; first += kBatch) {
    const size_t count = std::min(kBatch, n - first);
    sink.AddPoints(scan.Points.data() + first, structured ? scan.GridIndex.data() + first : nullptr,
                   count);
  }
  // Reached only when the sink took every batch; if it throws, the count is not set and the points
  // are still in the scan.
  scan.StreamedPoints = static_cast<int32_t>(n);
  scan.Points = TScanPoints();
  // Assigning a new vector gives the memory back, whereas clear() would keep its capacity.
  scan.GridIndex = std::vector<TGridIndex>();
}
