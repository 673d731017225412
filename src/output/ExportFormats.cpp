/*
 * Maps a format number to its name, extension and writer, and a file name back to a number; text
 * layouts come first, so their numbers pass unchanged to TTextExport.
 */
#include "output/ExportFormats.h"

#include <algorithm>
#include <stdexcept>

#include "common/PathNames.h"
#include "formats/TextLayouts.h"
#include "output/E57Export.h"
#include "output/PlyExport.h"
#include "output/TextExport.h"

const std::vector<std::string>& ExportFormatNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all = ExportLayoutNames();
    // Appended in this order so that a name's position is its format number, 8 for PLY and 9 for
    // E57.
    all.push_back("PLY");
    all.push_back("E57");
    return all;
  }();
  return names;
}

const char* ExportExtension(int format) {
  // No range check here: any other number, even -1, gives ".txt".
  return format == kPlyExport ? ".ply" : format == kE57Export ? ".e57" : ".txt";
}

int ExportFormatOfName(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  // A dot before the file name belongs to a directory, so "runs.e57/scan" gives -1.
  if (dot == std::string::npos || dot < FileNameStart(path)) return -1;
  std::string ext = path.substr(dot);
  // Through unsigned char, since tolower is undefined for negative values other than EOF.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".ply") return kPlyExport;
  if (ext == ".e57") return kE57Export;
  return -1;
}

std::unique_ptr<IPointExport> MakeExport(int format, const std::string& path,
                                         const TExportContext& context) {
  if (format == kPlyExport) return std::make_unique<TPlyExport>(path, context);
  if (format == kE57Export) return std::make_unique<TE57Export>(path, context);
  return std::make_unique<TTextExport>(path, format, context);  // out_of_range past 7
}
