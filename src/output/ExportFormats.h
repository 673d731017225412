// The export formats of both front ends, in the order of the desktop program's list: the
// eight text layouts, then PLY and E57.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "output/PointExport.h"

inline constexpr int kPlyExport = 8;
inline constexpr int kE57Export = 9;
inline constexpr int kExportFormatCount = 10;

// "X Y Z", ..., "# X Y Z  I PNum sX sY sZ sD sW sZe sI", "PLY", "E57".
const std::vector<std::string>& ExportFormatNames();
// The file name extension of a format: ".txt", ".ply" or ".e57".
const char* ExportExtension(int format);
// The format a file name asks for by its extension (.ply, .e57), or -1.
int ExportFormatOfName(const std::string& path);
// The writer of a format (0..9); std::out_of_range for any other number.
std::unique_ptr<IPointExport> MakeExport(int format, const std::string& path,
                                         const TExportContext& context);
