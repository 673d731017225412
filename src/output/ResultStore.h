// The averaged points of the last run the desktop program keeps, one per reference point
// in index order, for the export the user chooses afterwards, with what the writers need
// to know of the run: its files, its settings and the reference scan's grid and pose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "averaging/PointAverager.h"
#include "run/RunSettings.h"
#include "scan/Scan.h"

struct TResultStore {
  int32_t Count() const { return static_cast<int32_t>(Points.size()); }
  TAveragedPoints Points;
  std::vector<std::string> SourceFiles;  // the scans averaged, reference first
  TUserSettings Settings;
  // The reference scan without its points: name, grid, pose, station.
  TScan Reference;
};
