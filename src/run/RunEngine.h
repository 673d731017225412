// The run engine: averages every point of the reference scan with its corresponding
// points of the other scans, on several worker threads, and hands the averaged records
// to the caller's consumer in index order (the desktop's result store, the run summary,
// a streaming export, the map). Both front ends and the angle-step analysis go through
// AverageReferencePoint, the one function that averages a reference point.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "averaging/PointAverager.h"
#include "common/Progress.h"
#include "run/RunProgress.h"
#include "run/RunSettings.h"

class TScanSet;

// Averages reference point `index` of the set (its point and the corresponding point of
// every other scan, in scan order) into `result`; the averager is the caller's scratch.
void AverageReferencePoint(const TScanSet& set, const TRunSettings& settings, int32_t index,
                           TPointAverager& averager, TAveragedPoint& result);

using TRecordConsumer =
    std::function<void(int32_t first, const TAveragedPoint* records, int32_t count)>;

// Averages the reference scan (at least one point) on workerCount (at least 1) threads
// and hands the records to `consume` on the calling thread in index order, a block at a
// time: only a few blocks per worker are held at once, so a run's records never are.
// Between blocks, and while it waits for one, the calling thread sets the per cent of
// reference points done on `progress` (may be null) about every `tick`. The workers and
// the calling thread poll `progress` between blocks: a cancelled run stops handing out
// work, joins its workers and throws TCancelled without a further record consumed. An
// exception of `consume`, of the progress object or of a worker stops the others and is
// thrown here once all have ended.
void AverageInOrder(const TScanSet& set, const TRunSettings& settings, int32_t workerCount,
                    const TRecordConsumer& consume, TProgress* progress = nullptr,
                    std::chrono::milliseconds tick = std::chrono::milliseconds(200));
