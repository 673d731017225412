#include "scan/ScanSet.h"

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "formats/ParallelTextReader.h"
#include "lang/LanguagePack.h"
#include "output/ReportSinks.h"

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

TScanSet::TScanSet(const std::vector<std::string>& files, IStatusLine& statusLabel,
                   const TLanguagePack& lang)
    : Files(files), StatusLabel(statusLabel), Lang(lang) {
  Scans.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i)
    Scans.push_back(std::make_unique<TScan>(static_cast<int32_t>(i)));
}

TScanSet::~TScanSet() = default;

void TScanSet::SetStatus(const std::string& text) {
  StatusLabel.SetText(text);
  StatusLabel.ProcessMessages();
}

void TScanSet::LoadAll(char decimalSeparator, bool withIntensity) {
  LoadAllParallel(decimalSeparator, withIntensity, 1);
}

void TScanSet::LoadAllParallel(char decimalSeparator, bool withIntensity, int threads) {
  Count = static_cast<int32_t>(Files.size());
  for (int32_t i = 0; i < Count; ++i) {
    TScan& scan = *Scans[static_cast<size_t>(i)];
    const std::string& path = Files[static_cast<size_t>(i)];
    scan.FileName = FileNamePart(path);
    if (!IsExistingFile(path)) {
      scan.Exists = false;
      continue;
    }
    scan.Exists = true;
    SetStatus(Lang.Text(33) + std::to_string(i) + " : " + scan.FileName);
    if (threads <= 1) {
      if (withIntensity)
        scan.ReadXYZI(path, decimalSeparator);
      else
        scan.ReadXYZ(path, decimalSeparator);
    } else {
      TParallelReadOptions options;
      options.Threads = threads;
      ReadScanFileParallel(scan, path, decimalSeparator, withIntensity ? 4 : 3, options);
    }
  }
  SetStatus(Lang.Text(34));
}

void TScanSet::WriteProtocol(ITextLines& memo) const {
  memo.Clear();
  memo.Add(Lang.Text(35));
  memo.Add(Lang.Text(36) + std::to_string(Scans.size()));
  memo.Add("");
  for (const auto& scan : Scans) {
    memo.Add(scan->FileName);
    if (scan->Exists) {
      memo.Add(Lang.Text(37) + std::to_string(scan->Count));
      memo.Add(Lang.Text(38) + std::to_string(scan->NotUsed));
    } else {
      memo.Add(Lang.Text(39));
    }
  }
}

void TScanSet::FillTree(ITreeView& tree) const {
  if (Count <= 0) return;
  tree.Clear();
  for (int32_t n = 0; n < Count; ++n) {
    const TScan& scan = *Scans[static_cast<size_t>(n)];
    const int top = tree.AddTop(Lang.Text(30) + std::to_string(n), 0);
    tree.AddChild(top, Lang.Text(31) + scan.FileName, 1);
    tree.AddChild(top, Lang.Text(61) + std::to_string(scan.Count), 2);
    tree.AddChild(top, Lang.Text(63) + std::to_string(scan.NotUsed), 3);
  }
}

void TScanSet::BuildGrids(int threads) {
  if (threads <= 1 || Count <= 2) {
    for (int32_t i = 1; i < Count; ++i) Scans[static_cast<size_t>(i)]->BuildGrid();
    return;
  }
  std::atomic<int32_t> next{1};
  auto work = [&] {
    for (int32_t i; (i = next.fetch_add(1)) < Count;) Scans[static_cast<size_t>(i)]->BuildGrid();
  };
  std::vector<std::thread> helpers;
  for (int t = 1; t < threads && t < Count - 1; ++t) helpers.emplace_back(work);
  work();
  for (std::thread& helper : helpers) helper.join();
}
