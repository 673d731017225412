// The scan loader: reads the files of a scan set with the scan readers and builds the
// angular grids a run searches. Loading reports its status texts ("Loading file no. ...")
// through the progress object; a file that is missing or a folder gives one scan marked
// as not existing, a file that cannot be read one empty scan with its reason in the set's
// ReadErrors.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Progress.h"
#include "formats/ScanReader.h"
#include "scan/Scan.h"

class TLanguagePack;
class TScanSet;

struct TLoadOptions {
  char DecimalSeparator = '.';
  bool WithIntensity = false;  // plain text files hold X Y Z I
  int Threads = 1;
  std::optional<TVector3> Station;  // for files without a station (LAS)
  bool PlainText = false;           // files without an E57 or LAS signature are plain text
};

// Checks a scan's name before the loading, which may take long: its file opens for
// reading, and a "FILE#K" numbers its scan from 1 (a number past the file's last scan is
// found when the file is loaded). Throws TReadError naming the path and the reason; a
// number that names no scan says how many scans FILE holds.
void CheckScanName(const std::string& name, const TLoadOptions& options);

// Where a streaming load hands the scans' points (a run in sectors files them to disk):
// Begin gives the sink of scan `scan` of the set, End follows a scan read in full, Drop a
// scan that could not be read (what it handed on is to go).
class IScanStreamTarget {
 public:
  virtual ~IScanStreamTarget() = default;
  virtual IScanPointSink& Begin(size_t scan) = 0;
  virtual void End(size_t scan) = 0;
  virtual void Drop(size_t scan) = 0;
};

// Reads every file in list order, its status text first, and makes its scans. With a
// stream target the points go there and the scans keep none (only their count and what
// the file says beyond the points). Throws TCancelled when cancelled.
std::unique_ptr<TScanSet> LoadScanSet(const std::vector<std::string>& files,
                                      const TLoadOptions& options, const TLanguagePack& lang,
                                      TProgress* progress, IScanStreamTarget* stream = nullptr);

// Builds the angular grid of every scan but the reference; several scans are indexed at
// once, each grid by one thread. Polls `progress` between grids and throws TCancelled
// when cancelled (the set then keeps the grids it had).
void BuildScanGrids(TScanSet& set, int threads, TProgress* progress = nullptr);
