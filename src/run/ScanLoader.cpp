#include "run/ScanLoader.h"

#include "common/Parallel.h"
#include "formats/ScanReader.h"
#include "grid/AngularGrid.h"
#include "lang/LanguagePack.h"
#include "scan/ScanSet.h"

namespace {

constexpr size_t MaxFileNameLength = 25;

std::string FileNamePart(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() > MaxFileNameLength) name.resize(MaxFileNameLength);
  return name;
}

}  // namespace

std::unique_ptr<TScanSet> LoadScanSet(const std::vector<std::string>& files,
                                      const TLoadOptions& options, const TLanguagePack& lang,
                                      TProgress* progress) {
  auto set = std::make_unique<TScanSet>(files);
  TReadOptions read;
  read.DecimalSeparator = options.DecimalSeparator;
  read.TextWithIntensity = options.WithIntensity;
  read.Threads = options.Threads;
  read.Station = options.Station;
  read.Progress = progress;
  for (size_t i = 0; i < files.size(); ++i) {
    size_t pick = 0;  // every scan of the file
    const std::string path = ScanFileOf(files[i], pick);
    auto scan = std::make_unique<TScan>();
    scan->FileName = FileNamePart(path);
    if (!IsExistingFile(path)) {
      scan->Exists = false;
      set->AddScan(std::move(scan), files[i]);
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
        const std::string source = count > 1 ? path + "#" + std::to_string(k + 1) : path;
        try {
          reader->ReadScan(k, *one);
        } catch (const TReadError& error) {
          set->AddScan(std::move(one), source, error.what());
          ThrowIfCancelled(progress);
          continue;
        }
        set->AddScan(std::move(one), source);
        ThrowIfCancelled(progress);
      }
    } catch (const TReadError& error) {
      set->AddScan(std::move(scan), files[i], error.what());
    }
    ThrowIfCancelled(progress);
  }
  if (progress) progress->SetStatus(lang.Text(TextId::LoadComplete));
  return set;
}

void BuildScanGrids(TScanSet& set, int threads, TProgress* progress) {
  std::vector<std::shared_ptr<const TAngularGrid>> grids(set.Count());
  if (set.Count() >= 2) {
    ParallelFor(set.Count() - 1, threads, [&](size_t i, int) {
      if (CancelRequested(progress)) return;
      grids[i + 1] = std::make_shared<const TAngularGrid>(set.Scan(i + 1).Points);
    });
    ThrowIfCancelled(progress);
  }
  set.SetGrids(std::move(grids));
}
