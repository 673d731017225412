// The angular steps of a structured scan (E57 rowIndex/columnIndex, the PTX grid) measured
// from its grid: the median difference of direction between neighbouring columns and of
// zenith angle between neighbouring rows. On such scans the four nearest neighbours can
// all lie in one column (the pump scan of a real scanner: columns 0.2777 gon apart, rows
// 0.075 gon, yet the nearest points 0.006 gon apart within a column), so the grid tells
// the steps more reliably than the estimate.
#pragma once

#include <optional>

#include "anglesteps/AngleStepAnalysis.h"
#include "scan/Scan.h"

// The steps in gon; none for a scan without a grid or without two neighbouring cells
// along each axis.
std::optional<TAngleSteps> GridSteps(const TScan& scan);
