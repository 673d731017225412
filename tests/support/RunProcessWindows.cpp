// RunProgram on Windows: the program started with CreateProcess, its command line quoted
// as the C runtime splits it again, standard input from NUL, standard output and error
// into files of the test folder. A signal is a POSIX idea: on Windows a run asked to be
// stopped is ended by TerminateProcess with exit code 128 + the signal, as a shell
// reports a killed program.
#ifdef _WIN32

#include <windows.h>

#include <thread>

#include "support/RunProcess.h"

namespace {

// One argument as the C runtime's command-line splitting reads it back: quoted when it
// holds a blank or a quote or is empty; backslashes doubled where a quote follows them.
std::string Quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"')
      out.append(backslashes * 2 + 1, '\\');
    else
      out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

HANDLE Open(const std::string& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Outcome RunProgram(const TempDir& dir, const std::string& program,
                   const std::vector<std::string>& args, const TRunOptions& options) {
  std::string commandLine = Quoted(program);
  for (const std::string& arg : args) {
    commandLine += ' ';
    commandLine += Quoted(arg);
  }
  const std::string outPath = options.Stdout.empty() ? dir.File(".stdout") : options.Stdout;
  const std::string errPath = dir.File(".stderr");
  const HANDLE in = Open("NUL", false), out = Open(outPath, true), err = Open(errPath, true);
  Outcome outcome;
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = in;
  start.hStdOutput = out;
  start.hStdError = err;
  PROCESS_INFORMATION process{};
  if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
      CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     options.WorkingDir.empty() ? nullptr : options.WorkingDir.c_str(), &start,
                     &process)) {
    if (options.Signal != 0) {
      std::this_thread::sleep_for(options.SignalAfter);
      TerminateProcess(process.hProcess, static_cast<UINT>(128 + options.Signal));
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    outcome.Exit = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  for (const HANDLE h : {in, out, err})
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (options.Stdout.empty()) outcome.Out = ReadFileBytes(outPath);
  outcome.Err = ReadFileBytes(errPath);
  return outcome;
}

#endif  // _WIN32
