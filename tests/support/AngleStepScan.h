// The angle-step estimate for many test points by a pass over all the scan's points (a
// block of test points at a time, with an exact filter in double): the oracle the indexed
// estimate must agree with bit for bit.
#pragma once

#include <cstdint>

#include "anglesteps/AngleStepEstimate.h"

// The same estimates for many test points of one scan at once, with exactly the results
// of EstimateAngleSteps called for each of them in turn (outputs set to `preset` before
// each estimate), but the scan is read a block of test points at a time. Results go to
// stepHz[i], stepV[i] for indices[i].
void EstimateAngleStepsMany(const TScanPoints& points, const int32_t* indices, int32_t count,
                            Extended preset, Extended* stepHz, Extended* stepV);
