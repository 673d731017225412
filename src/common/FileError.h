// The one exception type of the program: a file that cannot be created or written.
// It carries the system's message; the window or the command line shows it.
#pragma once

#include <stdexcept>
#include <string>

class TFileError : public std::runtime_error {
 public:
  TFileError(const std::string& path, const std::string& systemMessage)
      : std::runtime_error(systemMessage + ": " + path), Path(path), SystemMessage(systemMessage) {}
  // Builds the message from errno as it stands.
  static TFileError FromErrno(const std::string& path);

  std::string Path;
  std::string SystemMessage;
};
