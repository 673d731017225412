// Runs a program as a user would from a shell: standard input from /dev/null, standard
// output and standard error caught in files of a test folder.
#pragma once

#include <string>
#include <vector>

#include "support/TempDir.h"

struct Outcome {
  int Exit = -1;  // 128 + the signal for a program ended by a signal
  std::string Out, Err;
};

Outcome RunProgram(const TempDir& dir, const std::string& program,
                   const std::vector<std::string>& args);
