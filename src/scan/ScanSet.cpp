#include "scan/ScanSet.h"

#include <sys/stat.h>

#include <new>

#include "common/InputFile.h"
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

TReadOptions ReadOptionsOf(const TLoadOptions& options, TProgress* progress) {
  TReadOptions read;
  read.DecimalSeparator = options.DecimalSeparator;
  read.TextWithIntensity = options.WithIntensity;
  read.PlainText = options.PlainText;
  read.Threads = options.Threads;
  read.Station = options.Station;
  read.Progress = progress;
  return read;
}

std::string ScanCountText(size_t count) {
  return std::to_string(count) + (count == 1 ? " scan" : " scans");
}

// "FILE#K" with a number that names no scan: how the scans are numbered, and how many
// the file holds when it can be read.
TReadError NoScanNumbered(const std::string& name, const std::string& file,
                          const TReadOptions& read) {
  std::string detail = "scans are numbered from 1";
  try {
    detail += "; '" + file + "' has " + ScanCountText(OpenScanFile(file, read)->ScanCount());
  } catch (const TReadError&) {
    // The file's own fault shows when it is loaded by its name.
  }
  return TReadError(name, TReadFailure::NoSuchScan, detail);
}

// "FILE#K" past the last scan of FILE.
TReadError NoScanPast(const std::string& name, const std::string& file, size_t count) {
  return TReadError(name, TReadFailure::NoSuchScan, "'" + file + "' holds " + ScanCountText(count));
}

}  // namespace

std::string ScanFileOf(const std::string& path) { return ParseScanName(path).File; }

void CheckScanName(const std::string& name, const TLoadOptions& options) {
  const TScanName parsed = ParseScanName(name);
  const TInputFile file(parsed.File);
  if (parsed.Picks && parsed.Number == 0)
    throw NoScanNumbered(name, parsed.File, ReadOptionsOf(options, nullptr));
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
  const TReadOptions read = ReadOptionsOf(options, progress);
  for (size_t i = 0; i < FileList.size(); ++i) {
    const TScanName name = ParseScanName(FileList[i]);
    const std::string& path = name.File;
    const size_t pick = name.Picks ? name.Number : 0;  // 0: every scan of the file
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
      if (name.Picks && pick == 0) throw NoScanNumbered(FileList[i], path, read);
      const auto reader = OpenScanFile(path, read);
      const size_t count = reader->ScanCount();
      if (pick > count) throw NoScanPast(FileList[i], path, count);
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
