/*
 * Splits scan names into file and scan number, and holds a set's scans, sources and read errors in
 * parallel vectors that AddScan extends together. Summary and TreeItems walk the scans in that
 * order to build texts. Grids arrive separately through SetGrids.
 */
#include "scan/ScanSet.h"

#include <sys/stat.h>

#include "lang/LanguagePack.h"

namespace {

// "FILE#K" (K from 1) of a path that is no file itself: FILE and K, when FILE exists.
void ParseScanPick(std::string& path, size_t& pick) {
  // The last '#' counts: "a#b.e57#2" gives "a#b.e57" and 2, while a trailing '#' picks nothing.
  const size_t hash = path.find_last_of('#');
  if (hash == std::string::npos || hash + 1 >= path.size()) return;
  size_t k = 0;
  for (size_t i = hash + 1; i < path.size(); ++i) {
    // k is tested before it grows, so it ends at 1000009 at most and cannot wrap.
    if (path[i] < '0' || path[i] > '9' || k > 100000) return;
    k = k * 10 + static_cast<size_t>(path[i] - '0');
  }
  const std::string file = path.substr(0, hash);
  // Both outputs are written only past this check, so a failed parse leaves them untouched.
  if (k == 0 || !IsExistingFile(file)) return;
  path = file;
  pick = k;
}

}  // namespace

bool IsExistingFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string ScanFileOf(const std::string& path, size_t& pick) {
  std::string file = path;
  pick = 0;
  // The whole path is tried first: an existing file named "a#2" is itself, with pick 0.
  if (!IsExistingFile(file)) ParseScanPick(file, pick);
  return file;
}

std::string ScanFileOf(const std::string& path) {
  size_t pick = 0;
  return ScanFileOf(path, pick);
}

TScanSet::TScanSet(std::vector<std::string> files) : FileList(std::move(files)) {}

TScanSet::~TScanSet() = default;

void TScanSet::AddScan(std::unique_ptr<TScan> scan, std::string source, std::string error) {
  Scans.push_back(std::move(scan));
  SourceList.push_back(std::move(source));
  ReadErrors.push_back(std::move(error));
}

std::vector<std::string> TScanSet::Summary(const TLanguagePack& lang) const {
  std::vector<std::string> lines;
  lines.push_back(lang.Text(TextId::LoadedFiles));
  lines.push_back(lang.Text(TextId::SummaryCount) + std::to_string(Scans.size()));
  lines.push_back("");
  for (const auto& scan : Scans) {
    lines.push_back(scan->FileName);
    if (scan->Exists) {
      lines.push_back(lang.Text(TextId::SummaryPointCount) + std::to_string(scan->PointCount()));
      lines.push_back(lang.Text(TextId::SummaryNotUsed) + std::to_string(scan->NotUsed));
      // Formats whose intensities are not plain integers say how they became them.
      if (!scan->IntensityRule.empty())
        lines.push_back(lang.Text(TextId::SummaryIntensity) + scan->IntensityRule);
    } else {
      lines.push_back(lang.Text(TextId::SummaryMissing));
    }
  }
  return lines;
}

std::vector<TTreeItem> TScanSet::TreeItems(const TLanguagePack& lang) const {
  std::vector<TTreeItem> items;
  for (size_t n = 0; n < Scans.size(); ++n) {
    const TScan& scan = *Scans[n];
    // The numbers are image, then level: facts follow their scan at level 1.
    items.push_back({lang.Text(TextId::TreeScan) + std::to_string(n), 0, 0});
    items.push_back({lang.Text(TextId::TreeFile) + scan.FileName, 1, 1});
    items.push_back({lang.Text(TextId::TreePointCount) + std::to_string(scan.PointCount()), 2, 1});
    items.push_back({lang.Text(TextId::TreeNotUsed) + std::to_string(scan.NotUsed), 3, 1});
  }
  return items;
}

void TScanSet::SetGrids(std::vector<std::shared_ptr<const TAngularGrid>> grids) {
  // This drops the set's hold on the old grids, so pointers taken from Grid earlier may dangle.
  Grids = std::move(grids);
}
