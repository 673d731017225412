/*
 * Turns a list of scan names, plain paths or "FILE#K", into a scan set, and indexes the directions
 * of the scans after the first. A missing or unreadable file does not stop the load: it becomes an
 * entry of the set, with the reason when reading failed. Cancelling does stop it, by an exception
 * between scans or files. BuildScanGrids works on the points of a loaded set, so it comes after
 * LoadScanSet.
 */
#include "run/ScanLoader.h"

#include <sys/stat.h>

#include <new>

#include "common/InputFile.h"
#include "common/Parallel.h"
#include "common/PathNames.h"
#include "formats/ScanReader.h"
#include "grid/AngularGrid.h"
#include "lang/LanguagePack.h"
#include "scan/ScanSet.h"

namespace {

constexpr size_t MaxFileNameLength = 25;

std::string FileNamePart(const std::string& path) {
  std::string name = FileNameOf(path);
  // Longer names are cut to their first 25 bytes, extension included.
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
    // The right-hand side is evaluated before anything is appended, so when the file cannot be
    // opened `detail` keeps just its first sentence.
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

void CheckScanName(const std::string& name, const TLoadOptions& options) {
  const TScanName parsed = ParseScanName(name);
  // An exception from this constructor comes before the complaint about the number. A number past
  // the last scan is not noticed here but in LoadScanSet.
  const TInputFile file(parsed.File);
  if (parsed.Picks && parsed.Number == 0)
    throw NoScanNumbered(name, parsed.File, ReadOptionsOf(options, nullptr));
}

std::unique_ptr<TScanSet> LoadScanSet(const std::vector<std::string>& files,
                                      const TLoadOptions& options, const TLanguagePack& lang,
                                      TProgress* progress, IScanStreamTarget* stream) {
  auto set = std::make_unique<TScanSet>(files);
  const TReadOptions read = ReadOptionsOf(options, progress);
  for (size_t i = 0; i < files.size(); ++i) {
    const TScanName name = ParseScanName(files[i]);
    const std::string& path = name.File;
    const size_t pick = name.Picks ? name.Number : 0;  // 0: every scan of the file
    // Stands for the file as a whole: it enters the set only when the file is missing or fails as
    // a whole. Otherwise each scan read gets an object of its own and takes just the name from
    // this one.
    auto scan = std::make_unique<TScan>();
    scan->FileName = FileNamePart(path);
    if (!IsExistingFile(path)) {
      scan->Exists = false;
      set->AddScan(std::move(scan), files[i]);
      continue;
    }
    scan->Exists = true;
    if (progress)
      progress->SetStatus(lang.Text(TextId::LoadingFile) + std::to_string(i + 1) + " : " +
                          scan->FileName);
    try {
      if (name.Picks && pick == 0) throw NoScanNumbered(files[i], path, read);
      const auto reader = OpenScanFile(path, read);
      const size_t count = reader->ScanCount();
      if (pick > count) throw NoScanPast(files[i], path, count);
      // "FILE#3" gives k = 2 alone; a plain name for a file of four scans gives k = 0 to 3.
      for (size_t k = pick > 0 ? pick - 1 : 0; k < (pick > 0 ? pick : count); ++k) {
        auto one = std::make_unique<TScan>();
        one->Exists = true;
        // The number is added whenever the file holds several scans, even if one was picked, so
        // entries of the same file can be told apart.
        one->FileName = count > 1 ? scan->FileName + " #" + std::to_string(k + 1) : scan->FileName;
        const std::string source = count > 1 ? path + "#" + std::to_string(k + 1) : path;
        // A read error costs this one scan, and the next is still tried. Running out of memory
        // leaves the loop instead: scans already added stay, and the rest of the file is given up.
        try {
          if (stream) {
            // The place this scan will take in the set. A scan that fails with a read error is
            // added as well, so stream indices and set indices stay in step.
            const size_t index = set->Count();
            try {
              reader->StreamScan(k, *one, stream->Begin(index));
              stream->End(index);
            } catch (...) {
              // Reached after any exception, even one thrown by Begin or End themselves, so the
              // target must accept a Drop at either point.
              stream->Drop(index);
              throw;
            }
          } else {
            reader->ReadScan(k, *one);
          }
        } catch (const TReadError& error) {
          set->AddScan(std::move(one), source, error.what());
          ThrowIfCancelled(progress);
          continue;
        }
        set->AddScan(std::move(one), source);
        ThrowIfCancelled(progress);
      }
    } catch (const TReadError& error) {
      // Failures of the whole file end here: it could not be opened, or its number names no scan.
      set->AddScan(std::move(scan), files[i], error.what());
    } catch (const std::bad_alloc&) {
      // What the failed read held is freed by now: the reason fits.
      set->AddScan(std::move(scan), files[i], TReadError(path, TReadFailure::OutOfMemory).what());
    }
    ThrowIfCancelled(progress);
  }
  if (progress) progress->SetStatus(lang.Text(TextId::LoadComplete));
  return set;
}

void BuildScanGrids(TScanSet& set, int threads, TProgress* progress) {
  // Element 0 stays null: the reference is the side that is searched for, so it needs no grid.
  std::vector<std::shared_ptr<const TAngularGrid>> grids(set.Count());
  if (set.Count() >= 2) {
    // Task i builds the grid of scan i + 1, so three scans make two tasks. Each writes its own
    // element, which needs no lock.
    ParallelFor(set.Count() - 1, threads, [&](size_t i, int) {
      // A cancelled task leaves its grid null; the check after the loop throws before such a
      // partial list reaches the set.
      if (CancelRequested(progress)) return;
      try {
        grids[i + 1] = std::make_shared<const TAngularGrid>(set.Scan(i + 1).Points);
      } catch (const std::bad_alloc&) {
        throw TReadError(set.Sources()[i + 1], TReadFailure::OutOfMemory,
                         "indexing its directions");
      }
    });
    ThrowIfCancelled(progress);
  }
  set.SetGrids(std::move(grids));
}
