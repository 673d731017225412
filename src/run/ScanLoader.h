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
#include "scan/Scan.h"

class TLanguagePack;
class TScanSet;

struct TLoadOptions {
  char DecimalSeparator = '.';
  bool WithIntensity = false;  // plain text files hold X Y Z I
  int Threads = 1;
  std::optional<TVector3> Station;  // for files without a station (LAS)
};

// Reads every file in list order, its status text first, and makes its scans. Throws
// TCancelled when cancelled.
std::unique_ptr<TScanSet> LoadScanSet(const std::vector<std::string>& files,
                                      const TLoadOptions& options, const TLanguagePack& lang,
                                      TProgress* progress);

// Builds the angular grid of every scan but the reference; several scans are indexed at
// once, each grid by one thread. Polls `progress` between grids and throws TCancelled
// when cancelled (the set then keeps the grids it had).
void BuildScanGrids(TScanSet& set, int threads, TProgress* progress = nullptr);
