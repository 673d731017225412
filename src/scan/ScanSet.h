// bigbalik: the set of scans loaded together (TScanSet). Scan 0 is the reference scan;
// the set loads its files, reports progress in the status line, writes the load
// summary into the protocol and fills the tree of loaded scans.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scan/Scan.h"

class IStatusLine;
class ITextLines;
class ITreeView;
class TLanguagePack;

class TScanSet {
 public:
  // Creates one scan per file, numbered in list order; nothing is read yet. The file
  // list, the status line and the language table are referenced, not owned.
  TScanSet(const std::vector<std::string>& files, IStatusLine& statusLabel,
           const TLanguagePack& lang);
  ~TScanSet();

  void LoadAll(char decimalSeparator, bool withIntensity);
  // As LoadAll, with every file read by `threads` threads together (file after file, the
  // status texts in file order); the scans are the same point for point.
  void LoadAllParallel(char decimalSeparator, bool withIntensity, int threads);
  void SetStatus(const std::string& text);
  void WriteProtocol(ITextLines& memo) const;
  void FillTree(ITreeView& tree) const;
  // Builds the angular grid of every scan but the reference scan; with threads > 1
  // several scans are indexed at once (each grid is built by one thread alone).
  void BuildGrids(int threads = 1);

  const std::vector<std::string>& Files;
  int32_t Count = 0;
  std::vector<std::unique_ptr<TScan>> Scans;
  IStatusLine& StatusLabel;
  const TLanguagePack& Lang;
};
