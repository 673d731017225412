// Why a file cannot be read. Every reader of outside bytes (scan files of every format,
// language packs) reports its failure as a TReadError carrying the path, the reason
// and, where it helps, a detail (the line, the page, the field); the front ends show
// what() or pick the reason.
#pragma once

#include <stdexcept>
#include <string>

enum class TReadFailure {
  Missing,         // no such file
  NotRegularFile,  // a folder, a device, a FIFO, ...
  Unreadable,      // no permission, an input/output error
  TooManyLines,    // more lines than a scan can count (2^31 - 1)
  OutOfMemory,     // the points do not fit into memory
  WrongFormat,     // not a file of the format it was read as
  Corrupt,         // the format's own checks fail (a checksum, a length, a count)
  Unsupported,     // a valid file using a part of the format the program does not read
  NoSuchScan,      // "FILE#K" of a file that holds no scan K
};

class TReadError : public std::runtime_error {
 public:
  TReadError(const std::string& path, TReadFailure failure, const std::string& detail = {})
      : std::runtime_error(Message(path, failure, detail)),
        Path(path),
        Failure(failure),
        Detail(detail) {}

  // The reason in a few words, as the message shows it.
  static const char* ReasonText(TReadFailure failure) {
    switch (failure) {
      case TReadFailure::Missing:
        return "no such file";
      case TReadFailure::NotRegularFile:
        return "not a regular file";
      case TReadFailure::Unreadable:
        return "cannot be read";
      case TReadFailure::TooManyLines:
        return "more lines than a scan can hold (2147483647)";
      case TReadFailure::OutOfMemory:
        return "not enough memory for its points";
      case TReadFailure::WrongFormat:
        return "not a file of this format";
      case TReadFailure::Corrupt:
        return "damaged";
      case TReadFailure::Unsupported:
        return "uses a part of its format the program does not read";
      case TReadFailure::NoSuchScan:
        return "no such scan";
    }
    return "cannot be read";
  }

  std::string Path;
  TReadFailure Failure;
  std::string Detail;

 private:
  static std::string Message(const std::string& path, TReadFailure failure,
                             const std::string& detail) {
    std::string text = "'" + path + "': " + ReasonText(failure);
    if (!detail.empty()) text += " (" + detail + ")";
    return text;
  }
};
