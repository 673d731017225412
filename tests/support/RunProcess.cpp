/*
 * Starts a program with its input empty and its output sent to files, optionally signals it, waits
 * for its end and returns the exit code with the captured text.
 */
#include "support/RunProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

Outcome RunProgram(const TempDir& dir, const std::string& program,
                   const std::vector<std::string>& args, const TRunOptions& options) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer to the strings in all, which must stay unchanged until the spawn; the list
  // ends with a null pointer.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string outPath = options.Stdout.empty() ? dir.File(".stdout") : options.Stdout;
  const std::string errPath = dir.File(".stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // File actions run in the order added, so relative output paths are opened before the directory
  // changes.
  if (!options.WorkingDir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.WorkingDir.c_str());
  pid_t pid = 0;
  Outcome outcome;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    if (options.Signal != 0) {
      std::this_thread::sleep_for(options.SignalAfter);
      kill(pid, options.Signal);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal reports 128 plus its number, as shells do: 130 for SIGINT.
    outcome.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (options.Stdout.empty()) outcome.Out = ReadFileBytes(outPath);
  outcome.Err = ReadFileBytes(errPath);
  return outcome;
}
