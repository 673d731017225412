// The scans loaded together. Scan 0 is the reference scan; every other scan gets its
// angular grid, the index the correspondence search reads (the set holds the grids, the
// scan loader builds them). A file may hold several scans (E57 data3D, PTX scans): each
// joins the set in file order, named "file #k"; a path "FILE#K" that is no file itself
// picks scan K (from 1) of FILE. The load summary and the tree of loaded scans are
// handed to the front end as texts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scan/Scan.h"

class TAngularGrid;
class TLanguagePack;

// One line of the tree of loaded scans: a scan (level 0) or one of its facts (level 1),
// with the number of its image.
struct TTreeItem {
  std::string Text;
  int Image = 0;
  int Level = 0;
};

// The file a path names: the path itself, or FILE of "FILE#K" when the path is no file
// itself but FILE is.
std::string ScanFileOf(const std::string& path);
// The same, with K (from 1) in `pick`, or 0 for every scan of the file.
std::string ScanFileOf(const std::string& path, size_t& pick);
// A missing path and a folder both count as no file.
bool IsExistingFile(const std::string& path);

class TScanSet {
 public:
  // The files in list order; nothing is read yet.
  explicit TScanSet(std::vector<std::string> files);
  ~TScanSet();
  TScanSet(const TScanSet&) = delete;
  TScanSet& operator=(const TScanSet&) = delete;

  // Adds a scan read from `source` (the file, "#k" for scan k of a file holding
  // several), with the reason it could not be read, or none.
  void AddScan(std::unique_ptr<TScan> scan, std::string source, std::string error = {});
  // The grids of every scan, null for the reference: they replace the ones before.
  void SetGrids(std::vector<std::shared_ptr<const TAngularGrid>> grids);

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
  std::vector<std::string> FileList;
  std::vector<std::string> SourceList;
  std::vector<std::shared_ptr<const TAngularGrid>> Grids;
};
