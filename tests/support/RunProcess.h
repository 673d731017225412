// Runs a program as a user would from a shell: standard input from /dev/null, standard
// output and standard error caught in files of a test folder.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/TempDir.h"

struct Outcome {
  int Exit = -1;  // 128 + the signal for a program ended by a signal
  std::string Out, Err;
};

struct TRunOptions {
  std::string Stdout;  // where standard output goes; empty: a file of the test folder
  // A signal sent after a delay (0: none), as a user's Ctrl-C or a kill would.
  int Signal = 0;
  std::chrono::milliseconds SignalAfter{0};
  // The folder the program starts in; empty: the test's own.
  std::string WorkingDir;
};

Outcome RunProgram(const TempDir& dir, const std::string& program,
                   const std::vector<std::string>& args, const TRunOptions& options = {});
