/*
 * Packs each record with its reference point and its cell into a buffer and writes the buffer out
 * in large pieces. Append fills the buffer and calls Flush when it is full; Finish writes the
 * rest, after which Read can fetch a block from any position. Written counts what was appended and
 * Flushed what reached the file, and Read goes by Flushed.
 */
#include "session/ResultFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/FileError.h"
#include "sector/SectorRun.h"

#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace {
constexpr size_t kBufferRecords = 8192;
}

TResultFile::TResultFile(const std::string& parent, uint64_t count)
    : Folder(std::make_unique<TWorkFolder>(parent)) {
  // The room asked for is the records plus a margin of 16 MiB (16 << 20 bytes).
  CheckFreeSpace(Folder->Path(), count * RecordBytes + (uint64_t{16} << 20));
  Path = (Folder->Path() / "result.records").string();
  // O_EXCL makes the open fail if the file already exists, so old records are never mixed in.
  Fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_BINARY, 0600);
  if (Fd < 0) throw TFileError::FromErrno(Path);
  Buffer.resize(kBufferRecords * RecordBytes);
}

TResultFile::~TResultFile() {
  // The body runs before the members are destroyed, so the file is closed before Folder goes.
  if (Fd >= 0) ::close(Fd);
  // The folder and the file go with Folder.
}

void TResultFile::Append(const TAveragedPoint& record, const TScanPoint& point,
                         const TGridIndex& cell) {
  // The buffer holds 8192 whole records, so it is the 8193rd Append that flushes the first 8192.
  if (Buffered + RecordBytes > Buffer.size()) Flush();
  char* p = Buffer.data() + Buffered;
  std::memcpy(p, &record, sizeof record);
  std::memcpy(p + sizeof record, &point, sizeof point);
  std::memcpy(p + sizeof record + sizeof point, &cell, sizeof cell);
  Buffered += RecordBytes;
  ++Written;
}

void TResultFile::Flush() {
  const char* p = Buffer.data();
  size_t left = Buffered;
  while (left > 0) {
    const ssize_t n = ::write(Fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so one is given for the message.
      if (n == 0) errno = ENOSPC;
      throw TFileError::FromErrno(Path);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  Buffered = 0;
  Flushed = Written;
}

void TResultFile::Finish() { Flush(); }

void TResultFile::Read(int64_t first, size_t count, TAveragedPoint* records, TScanPoint* points,
                       TGridIndex* cells) const {
  // With 100 records flushed, first 90 and count 10 pass; count 11 is refused as records 91 to
  // 101, counted from 1.
  if (first < 0 || first + static_cast<int64_t>(count) > Flushed)
    throw TFileError(Path, "records " + std::to_string(first + 1) + " to " +
                               std::to_string(first + static_cast<int64_t>(count)) +
                               " were never written");
  std::vector<char> data(count * RecordBytes);
  size_t done = 0;
  while (done < data.size()) {
    // pread leaves the file position alone, so a later Flush still writes at the end.
    const ssize_t n =
        ::pread(Fd, data.data() + done, data.size() - done,
                static_cast<off_t>(static_cast<uint64_t>(first) * RecordBytes + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      throw TFileError::FromErrno(Path);
    }
    done += static_cast<size_t>(n);
  }
  for (size_t i = 0; i < count; ++i) {
    const char* p = data.data() + i * RecordBytes;
    std::memcpy(&records[i], p, sizeof(TAveragedPoint));
    if (points) std::memcpy(&points[i], p + sizeof(TAveragedPoint), sizeof(TScanPoint));
    if (cells)
      std::memcpy(&cells[i], p + sizeof(TAveragedPoint) + sizeof(TScanPoint), sizeof(TGridIndex));
  }
}
