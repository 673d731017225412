#include "scan/ScanSet.h"

#include <sys/stat.h>

#include <new>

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

// "FILE#K" (K from 1) of a path that is no file itself: FILE and K, when FILE exists.
void ParseScanPick(std::string& path, size_t& pick) {
  const size_t hash = path.find_last_of('#');
  if (hash == std::string::npos || hash + 1 >= path.size()) return;
  size_t k = 0;
  for (size_t i = hash + 1; i < path.size(); ++i) {
    if (path[i] < '0' || path[i] > '9' || k > 100000) return;
    k = k * 10 + static_cast<size_t>(path[i] - '0');
  }
  const std::string file = path.substr(0, hash);
  if (k == 0 || !IsExistingFile(file)) return;
  path = file;
  pick = k;
}

}  // namespace

std::string ScanFileOf(const std::string& path) {
  std::string file = path;
  size_t pick = 0;
  if (!IsExistingFile(file)) ParseScanPick(file, pick);
  return file;
}

TScanSet::TScanSet(std::vector<std::string> files) : FileList(std::move(files)) {}

TScanSet::~TScanSet() = default;

void TScanSet::AddScan(std::unique_ptr<TScan> scan, std::string source, std::string error) {
  Scans.push_back(std::move(scan));
  SourceList.push_back(std::move(source));
  ReadErrors.push_back(std::move(error));
}

void TScanSet::Load(const TLoadOptions& options, const TLanguagePack& lang, TProgress* progress) {
  Scans.clear();
  SourceList.clear();
  ReadErrors.clear();
  Grids.clear();
  TReadOptions read;
  read.DecimalSeparator = options.DecimalSeparator;
  read.TextWithIntensity = options.WithIntensity;
  read.PlainText = options.PlainText;
  read.Threads = options.Threads;
  read.Station = options.Station;
  read.Progress = progress;
  for (size_t i = 0; i < FileList.size(); ++i) {
    std::string path = FileList[i];
    size_t pick = 0;  // every scan of the file
    if (!IsExistingFile(path)) ParseScanPick(path, pick);
    auto scan = std::make_unique<TScan>();
    scan->FileName = FileNamePart(path);
    if (!IsExistingFile(path)) {
      scan->Exists = false;
      AddScan(std::move(scan), FileList[i]);
      continue;
    }
    scan->Exists = true;
    if (progress)
      progress->SetStatus(lang.Text(TextId::LoadingFile) + std::to_string(i) + " : " +
                          scan->FileName);
    try {
      const auto reader = OpenScanFile(path, read);
      const size_t count = reader->ScanCount();
      if (pick > count)
        throw TReadError(
            path, TReadFailure::WrongFormat,
            "it holds " + std::to_string(count) + " scans, not scan " + std::to_string(pick));
      for (size_t k = pick > 0 ? pick - 1 : 0; k < (pick > 0 ? pick : count); ++k) {
        auto one = std::make_unique<TScan>();
        one->Exists = true;
        one->FileName = count > 1 ? scan->FileName + " #" + std::to_string(k + 1) : scan->FileName;
        try {
          reader->ReadScan(k, *one);
        } catch (const TReadError& error) {
          const std::string source = count > 1 ? path + "#" + std::to_string(k + 1) : path;
          AddScan(std::move(one), source, error.what());
          ThrowIfCancelled(progress);
          continue;
        }
        AddScan(std::move(one), count > 1 ? path + "#" + std::to_string(k + 1) : path);
        ThrowIfCancelled(progress);
      }
    } catch (const TReadError& error) {
      AddScan(std::move(scan), FileList[i], error.what());
    } catch (const std::bad_alloc&) {
      // What the failed read held is freed by now: the reason fits.
      AddScan(std::move(scan), FileList[i], TReadError(path, TReadFailure::OutOfMemory).what());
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

void TScanSet::BuildGrids(int threads, const TProgress* progress) {
  Grids.clear();
  Grids.resize(Scans.size());
  if (Scans.size() < 2) return;
  ParallelFor(Scans.size() - 1, threads, [this, progress](size_t i, int) {
    if (CancelRequested(progress)) return;
    try {
      Grids[i + 1] = std::make_unique<TAngularGrid>(Scans[i + 1]->Points);
    } catch (const std::bad_alloc&) {
      throw TReadError(SourceList[i + 1], TReadFailure::OutOfMemory, "indexing its directions");
    }
  });
  ThrowIfCancelled(progress);
}
