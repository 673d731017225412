#include "scan/ScanSet.h"

#include "common/InputFile.h"
#include "lang/LanguagePack.h"

std::string ScanFileOf(const std::string& path) { return ParseScanName(path).File; }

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
    items.push_back({lang.Text(TextId::TreeScan) + std::to_string(n), 0, 0});
    items.push_back({lang.Text(TextId::TreeFile) + scan.FileName, 1, 1});
    items.push_back({lang.Text(TextId::TreePointCount) + std::to_string(scan.PointCount()), 2, 1});
    items.push_back({lang.Text(TextId::TreeNotUsed) + std::to_string(scan.NotUsed), 3, 1});
  }
  return items;
}

void TScanSet::SetGrids(std::vector<std::shared_ptr<const TAngularGrid>> grids) {
  Grids = std::move(grids);
}
