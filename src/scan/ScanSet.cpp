#include "scan/ScanSet.h"

#include <sys/stat.h>

#include "common/Parallel.h"
#include "formats/ScanReader.h"
#include "grid/AngularGrid.h"
#include "lang/LanguagePack.h"

namespace {

constexpr size_t MaxFileNameLength = 25;

std::string FileNamePart(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() > MaxFileNameLength) name.resize(MaxFileNameLength);
  return name;
}

// A missing path and a folder both count as no file.
bool IsExistingFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

TScanSet::TScanSet(std::vector<std::string> files) : FileList(std::move(files)) {
  Scans.reserve(FileList.size());
  for (size_t i = 0; i < FileList.size(); ++i) Scans.push_back(std::make_unique<TScan>());
  ReadErrors.resize(FileList.size());
}

TScanSet::~TScanSet() = default;

void TScanSet::Load(const TLoadOptions& options, const TLanguagePack& lang, TProgress* progress) {
  TReadOptions read;
  read.DecimalSeparator = options.DecimalSeparator;
  read.TextWithIntensity = options.WithIntensity;
  read.Threads = options.Threads;
  read.Station = options.Station;
  read.Progress = progress;
  for (size_t i = 0; i < FileList.size(); ++i) {
    TScan& scan = *Scans[i];
    const std::string& path = FileList[i];
    scan.FileName = FileNamePart(path);
    if (!IsExistingFile(path)) {
      scan.Exists = false;
      continue;
    }
    scan.Exists = true;
    if (progress)
      progress->SetStatus(lang.Text(TextId::LoadingFile) + std::to_string(i) + " : " +
                          scan.FileName);
    try {
      OpenScanFile(path, read)->ReadScan(0, scan);
    } catch (const TReadError& error) {
      ReadErrors[i] = error.what();
    }
    ThrowIfCancelled(progress);
  }
  if (progress) progress->SetStatus(lang.Text(TextId::LoadComplete));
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

void TScanSet::BuildGrids(int threads, const TProgress* progress) {
  Grids.clear();
  Grids.resize(Scans.size());
  if (Scans.size() < 2) return;
  ParallelFor(Scans.size() - 1, threads, [this, progress](size_t i, int) {
    if (CancelRequested(progress)) return;
    Grids[i + 1] = std::make_unique<TAngularGrid>(Scans[i + 1]->Points);
  });
  ThrowIfCancelled(progress);
}
