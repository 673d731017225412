// The scans loaded together. Scan 0 is the reference scan; every other scan gets its
// angular grid, the index the correspondence search reads. A file may hold several scans
// (E57 data3D, PTX scans): each joins the set in file order, named "file #k"; a path
// "FILE#K" that is no file itself picks scan K (from 1) of FILE. Loading reports its
// status texts through the progress object; the load summary and the tree of loaded
// scans are handed to the front end as texts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Progress.h"
#include "common/ReadError.h"
#include "scan/Scan.h"

class TAngularGrid;
class TLanguagePack;

struct TLoadOptions {
  char DecimalSeparator = '.';
  bool WithIntensity = false;  // plain text files hold X Y Z I
  int Threads = 1;
  std::optional<TVector3> Station;  // for files without a station (LAS)
  bool PlainText = false;           // files without an E57 or LAS signature are plain text
};

// One line of the tree of loaded scans: a scan (level 0) or one of its facts (level 1),
// with the number of its image.
struct TTreeItem {
  std::string Text;
  int Image = 0;
  int Level = 0;
};

// The file a path names: the path itself, or FILE of "FILE#K" when the path is no file
// itself but FILE is (see TScanName).
std::string ScanFileOf(const std::string& path);

// Checks a scan's name before the loading, which may take long: its file opens for
// reading, and a "FILE#K" numbers its scan from 1 (a number past the file's last scan is
// found when the file is loaded). Throws TReadError naming the path and the reason; a
// number that names no scan says how many scans FILE holds.
void CheckScanName(const std::string& name, const TLoadOptions& options);

class TScanSet {
 public:
  // The files in list order; nothing is read yet.
  explicit TScanSet(std::vector<std::string> files);
  ~TScanSet();
  TScanSet(const TScanSet&) = delete;
  TScanSet& operator=(const TScanSet&) = delete;

  // Reads every file in list order, its status text ("Loading file no. ...") first, and
  // makes its scans. A file that is missing or a folder gives one scan marked as not
  // existing; a file that cannot be read one empty scan with its reason in ReadErrors.
  // Throws TCancelled when cancelled (the set is then to be dropped).
  void Load(const TLoadOptions& options, const TLanguagePack& lang, TProgress* progress);
  // Then builds the angular grid of every scan but the reference, which a run searches;
  // several scans are indexed at once, each grid by one thread. Polls `progress` between
  // grids and throws TCancelled when cancelled (the set is then to be dropped).
  void BuildGrids(int threads, const TProgress* progress = nullptr);

  size_t Count() const { return Scans.size(); }
  const TScan& Scan(size_t k) const { return *Scans[k]; }
  const TScan& Reference() const { return *Scans[0]; }
  // The grid of scan k (k >= 1) once built, else null.
  const TAngularGrid* Grid(size_t k) const { return k < Grids.size() ? Grids[k].get() : nullptr; }
  // The files as given.
  const std::vector<std::string>& Files() const { return FileList; }
  // Per scan: its file, with "#k" for scan k of a file holding several.
  const std::vector<std::string>& Sources() const { return SourceList; }

  // The load summary of the protocol.
  std::vector<std::string> Summary(const TLanguagePack& lang) const;
  // The tree of loaded scans; empty for a set without scans.
  std::vector<TTreeItem> TreeItems(const TLanguagePack& lang) const;

  std::vector<std::unique_ptr<TScan>> Scans;
  // Per scan: why its file could not be read, or empty.
  std::vector<std::string> ReadErrors;

 private:
  void AddScan(std::unique_ptr<TScan> scan, std::string source, std::string error = {});

  std::vector<std::string> FileList;
  std::vector<std::string> SourceList;
  std::vector<std::unique_ptr<TAngularGrid>> Grids;
};
