/*
 * Formats averaged records as text lines, collects them in a buffer of about a megabyte and writes
 * that to the output file. Records come through Add one at a time or through AddAll as a whole
 * run, and both drop those whose pnum is below the minimum. Commit must come last: it writes what
 * is still buffered and finishes the file, after which offering a further record throws
 * std::logic_error.
 */
#include "output/TextExport.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "common/Parallel.h"
#include "common/ReplacingFile.h"

namespace {

constexpr size_t kFlushAt = size_t{1} << 20;
constexpr size_t kBlock = 16384;

}  // namespace

TTextExport::TTextExport(const std::string& path, int layout, const TExportContext& context)
    : Path(path),
      Context(context),
      Layout(TextLayoutOf(layout)),
      DecimalSeparator(context.DecimalSeparator),
      MinPnum(context.MinPnum),
      Moves(MovesPositions(context)) {}

TTextExport::~TTextExport() = default;

void TTextExport::Open() {
  if (Committed) throw std::logic_error("export '" + Path + "' is already written");
  if (!File) {
    File = std::make_unique<TReplacingFile>(Path, Context.Outputs);
    // The buffer is flushed only after a line has carried it past the limit; the spare room takes
    // that line.
    Buffer.reserve(kFlushAt + 1024);
  }
}

void TTextExport::AppendLine(std::string& out, int64_t index, const TAveragedPoint& record) const {
  if (!Moves) {
    AppendExportLine(out, index, record, Layout, DecimalSeparator);
    return;
  }
  // The caller's record is const, so the exported position goes into a copy; the other fields stay
  // as they are.
  TAveragedPoint moved = record;
  const TVector3 p = ExportedPosition(record, Context);
  moved.X = p.X;
  moved.Y = p.Y;
  moved.Z = p.Z;
  AppendExportLine(out, index, moved, Layout, DecimalSeparator);
}

void TTextExport::Flush() {
  File->Write(Buffer);
  Buffer.clear();
}

void TTextExport::Add(int64_t index, const TAveragedPoint& record) {
  // Opening comes before the pnum test, so a run whose records are all dropped still creates its
  // file.
  Open();
  if (record.pnum < MinPnum) return;
  AppendLine(Buffer, index, record);
  if (Buffer.size() >= kFlushAt) Flush();
}

void TTextExport::AddAll(const TAveragedPoint* records, size_t n) {
  if (n == 0) return;
  Open();
  // The index handed on is the position in `records`, not a count of lines, so dropped records
  // leave gaps in it.
  auto format = [&](size_t first, size_t last, std::string& out) {
    for (size_t i = first; i < last; ++i)
      if (records[i].pnum >= MinPnum) AppendLine(out, static_cast<int64_t>(i), records[i]);
  };
  // Below 65536 records, or without a second thread, one thread does it all.
  if (n < 4 * kBlock || DefaultThreadCount() < 2) {
    for (size_t first = 0; first < n; first += kBlock) {
      format(first, std::min(n, first + kBlock), Buffer);
      if (Buffer.size() >= kFlushAt) Flush();
    }
    return;
  }
  // The workers write to the file directly, so lines left in Buffer by earlier Add calls have to
  // go out first to keep their place.
  Flush();
  // 70000 records make 5 blocks, the last of 4464: one worker formats blocks 0, 2 and 4, the other
  // 1 and 3.
  const size_t blocks = (n + kBlock - 1) / kBlock;
  std::mutex mutex;
  std::condition_variable turn;
  size_t written = 0;  // blocks in the file
  bool failed = false;
  // Worker `parity` formats the blocks of its parity and writes each when its turn comes.
  auto worker = [&](int parity) {
    std::string buf;
    try {
      for (size_t b = static_cast<size_t>(parity); b < blocks; b += 2) {
        buf.clear();
        format(b * kBlock, std::min(n, (b + 1) * kBlock), buf);
        std::unique_lock<std::mutex> lock(mutex);
        // Without `failed` in the condition, a worker would wait forever for a block that the
        // other one gave up on.
        turn.wait(lock, [&] { return written == b || failed; });
        if (failed) return;
        lock.unlock();  // block b is next: no other thread writes until it is counted
        File->Write(buf);
        lock.lock();
        ++written;
        turn.notify_all();
      }
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex);
      failed = true;
      turn.notify_all();
      throw;
    }
  };
  TWorkers helper;
  if (helper.Start(1, worker, 1) == 0) {
    // No second thread to be had: every block on this one.
    for (size_t first = 0; first < n; first += kBlock) {
      format(first, std::min(n, first + kBlock), Buffer);
      if (Buffer.size() >= kFlushAt) Flush();
    }
    return;
  }
  try {
    worker(0);
  } catch (...) {
    // The exception must not leave here: the helper thread may still be using the mutex, the
    // counters and the records until Join.
    helper.Keep(std::current_exception());
  }
  helper.Join();
}

void TTextExport::Commit() {
  // A second call does nothing, and without a record offered there is no file to finish.
  if (!File || Committed) return;
  Flush();
  File->Commit();
  Committed = true;
}
