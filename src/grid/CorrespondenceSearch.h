// The correspondence search of a scan (TScan::FindNearest, TScan::FindCorresponding)
// and its literal nine-cell form, kept as the reference the accelerated search must
// agree with index for index.
#pragma once

#include <cstdint>

#include "common/Extended.h"
#include "scan/Scan.h"

// The centre cell of the nine searched for a reference direction: CellOf, with a
// direction of exactly 400 gon and a zenith angle of exactly 200 gon mapped into the
// table the way the grid files such points. False for a direction outside [0, 400] or
// a zenith angle outside [0, 200] (or not a number), which no converted point has.
bool SearchCellOf(Extended w, Extended ze, int32_t& row, int32_t& col);

// FindCorresponding by plain FindNearest over all points of the nine cells.
int32_t FindCorrespondingLiteral(const TScan& scan, const TScanPoint& refPoint,
                                 Extended maxDistDiff, Extended halfStepHz, Extended halfStepV);
