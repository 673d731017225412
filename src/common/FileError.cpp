/*
 * Builds a TFileError from errno, read before another call can change it.
 */
#include "common/FileError.h"

#include <cerrno>
#include <cstring>

TFileError TFileError::FromErrno(const std::string& path) {
  const int err = errno;
  return TFileError(path, err ? std::strerror(err) : "Input/output error");
}
