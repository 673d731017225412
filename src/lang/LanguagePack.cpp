#include "lang/LanguagePack.h"

#include <algorithm>
#include <filesystem>

#include "common/FileError.h"
#include "common/InputFile.h"
#include "common/ReplacingFile.h"

namespace {

// A table of 67 short texts is a few kilobytes; anything far larger is no pack, and
// reading it whole could exhaust memory.
constexpr uint64_t MaxPackBytes = 16 * 1024 * 1024;

const std::vector<std::string> BuiltIn = {
    "Trastelvinor 2.4.1 LangPack",
    "[ver EN]",
    "--- 2026-12-16 The Trastelvinor developers ---",
    "Select Datafiles",
    "Load Data",
    "Protocol",
    "Settings:",
    "Loaded Scans",
    "Vertical Angle Step /gons",
    "Horizontal Angle Step /gons",
    "Decimal Separator",
    "Maximal Distance diff /m",
    "Maximal Distance corr /m",
    "Angle Steps Point Number",
    "Calc Angle Steps",
    "Calculate",
    "Results",
    "Calculation Progress",
    "Estimated Time:",
    "Remaining Time:",
    "Elapsed Time:",
    "Use Minimal Number of avg Points",
    "Save Points",
    "Close",
    "Angle Steps Calculation",
    "Angle Step in Vertical Direction (in gons):",
    "Angle Step in Horizontal Direction (in gons):",
    "Use",
    "No files selected.",
    "Wrong Defined Settings!",
    "Scan : ",
    "File : ",
    "Calculating Angle Steps...",
    "Loading file no. ",
    "Load complete.",
    "Loaded Files:",
    "   count : ",
    "   point count     : ",
    "   not used points : ",
    "    .. not exists .. ",
    "Angle Step Calculation:",
    "Pointcloud Stats:",
    "Scan           = ",
    "Test Points    = ",
    "Min Point #    = ",
    "Max Point #    = ",
    "Points in scan = ",
    "Statistics of the Results (in gons):",
    "    max     min     mean    hmean",
    "Accuracy characteristics:",
    "(Maximal, minimal and average values",
    "of standard deviations and pnum)",
    "Maximal",
    "Minimal",
    "Average",
    "HarMean",
    "Accuracy characteristics of the results:",
    "Maximal, minimal and average values of standard deviations and pnum:",
    "        sX/m   sY/m   sZ/m   sD/m   sW/gon  sZe/gon pnum",
    "Minimal Number of Avg Points Incorrectly defined!",
    "pnum",
    "Point Count : ",
    "Done ...",
    "Not Used Lines : ",
    "Statistics of the averaged point number:",
    "  Trastelvinor v2.4.1; 2011. MultiCore version. Core(s): ",
    "Used Processor Count",
};

// Splits bytes into lines at CR LF, a lone LF or a lone CR; the line end after the last
// line adds no line. Stops once more than maxLines lines were found.
std::vector<std::string> SplitLines(const std::string& bytes, size_t maxLines) {
  std::vector<std::string> lines;
  size_t start = 0;
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n && lines.size() <= maxLines) {
    const char c = bytes[i];
    if (c == '\n' || c == '\r') {
      lines.emplace_back(bytes, start, i - start);
      i += (c == '\r' && i + 1 < n && bytes[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < n && lines.size() <= maxLines) lines.emplace_back(bytes, start, n - start);
  return lines;
}

}  // namespace

TLanguagePack::TLanguagePack() { LoadBuiltIn(); }

const std::vector<std::string>& TLanguagePack::BuiltInTexts() { return BuiltIn; }

void TLanguagePack::LoadBuiltIn() {
  Texts = BuiltIn;
  BuiltInCount = static_cast<int32_t>(Texts.size());
}

bool TLanguagePack::LoadPack(const std::string& path) {
  std::string bytes;
  bool usable = true;
  try {
    // Only a regular file is a pack: a FIFO named like one is not waited for.
    const TInputFile file(path);
    if (file.Size() > static_cast<uint64_t>(MaxPackBytes)) {
      usable = false;
    } else {
      bytes.resize(static_cast<size_t>(file.Size()));
      bytes.resize(file.ReadAt(bytes.data(), bytes.size(), 0));
    }
  } catch (const TReadError& error) {
    if (error.Failure == TReadFailure::Unreadable || error.Failure == TReadFailure::OutOfMemory)
      throw TFileError(path,
                       error.Detail.empty() ? TReadError::ReasonText(error.Failure) : error.Detail);
    usable = false;  // missing, a folder, a device or a pipe: no pack
  }
  if (usable) {
    std::vector<std::string> lines = SplitLines(bytes, static_cast<size_t>(BuiltInCount));
    if (!lines.empty() && lines[0] == Header && lines.size() == static_cast<size_t>(BuiltInCount)) {
      Texts = std::move(lines);
      return true;
    }
  }
  LoadBuiltIn();
  return false;
}

void TLanguagePack::FindPacks(const std::string& folder) {
  PackFiles.clear();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() < 4) continue;
    std::string ext = name.substr(name.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".pck") PackFiles.push_back(name);
  }
  std::sort(PackFiles.begin(), PackFiles.end());
}

void TLanguagePack::ExportPack(const std::string& path) const {
  std::string bytes;
  for (const std::string& text : Texts) {
    bytes += text;
    bytes += "\r\n";
  }
  WriteFileReplacing(path, bytes);
}
