// The common steps of the readers' streaming reads (IScanFileReader::StreamScan): the
// pieces of a file are parsed a window at a time on several threads, each into a
// buffer of its own, and handed on in file order on the caller's thread once the window
// is done, so that a read holds the points of one window, never the file's. A sink that
// throws stops the read there: no thread is running any more while it is called.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>

#include "common/InputFile.h"
#include "common/Parallel.h"
#include "common/Progress.h"

namespace scanstream {

// Pieces parsed at once by default: two per thread, so that a thread held up elsewhere
// on a busy machine does not hold up the others for long.
inline size_t DefaultWindow(int threads) { return 2 * static_cast<size_t>(std::max(threads, 1)); }

// parse(piece, slot, worker) for every piece below count, `window` pieces at a time on up
// to `threads` threads (slot: the piece's place in its window, below `window`; worker:
// as ParallelFor numbers them), then deliver(piece, slot) for each piece of the window
// in order on the caller's thread. A cancel polled between windows throws TCancelled
// before the window is handed on; the first exception of a parse or a delivery ends the
// whole, with every thread joined.
template <class TParse, class TDeliver>
void InWindows(size_t count, int threads, size_t window, const TProgress* progress, TParse&& parse,
               TDeliver&& deliver) {
  window = std::max<size_t>(window, 1);
  for (size_t first = 0; first < count; first += window) {
    const size_t n = std::min(window, count - first);
    ParallelFor(n, threads, [&](size_t i, int worker) { parse(first + i, i, worker); });
    ThrowIfCancelled(progress);
    for (size_t i = 0; i < n; ++i) deliver(first + i, i);
  }
}

// Runs a streaming read of the file: a read error is told as the file having changed
// when its size is no longer the one it was opened with (a scan cut short while it was
// read shows as a short read first), and so is a file that grew or shrank by the end of
// a read that went well. Points handed on cannot be taken back, so no streaming read
// reads a changed file again.
// A buffer that cannot be had is OutOfMemory, as in a whole-scan read.
template <class TBody>
void GuardFileSize(const TInputFile& file, TBody&& body) {
  try {
    body();
  } catch (const TReadError&) {
    if (file.SizeChanged()) throw file.Changed();
    throw;
  } catch (const std::bad_alloc&) {
    throw TReadError(file.Path(), TReadFailure::OutOfMemory);
  }
  file.ThrowIfSizeChanged();
}

}  // namespace scanstream
