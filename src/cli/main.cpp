// trastelvinor-cli: the batch front end. `average` loads the scans, builds the grids,
// averages on the chosen threads and writes the export; `angle-steps` runs the
// angle-step analysis and prints its report. Exit codes: 0 done, 1 a file or the run
// failed, 2 a usage error, 128 + the signal after SIGINT or SIGTERM (nothing written).
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/CLocale.h"
#include "common/FileError.h"
#include "common/NumberText.h"
#include "common/Parallel.h"
#include "common/Progress.h"
#include "common/ReadError.h"
#include "common/ReplacingFile.h"
#include "lang/LanguagePack.h"
#include "output/ExportFormats.h"
#include "output/Map.h"
#include "output/MapRender.h"
#include "scan/ScanSet.h"
#include "session/Session.h"
#include "session/SessionTexts.h"
#include "statistics/RunSummary.h"

namespace {

// SIGINT and SIGTERM ask the work to stop: the threads end at their next block, the
// temporary file goes, and the program exits with 128 + the signal. A second signal
// ends the program at once.
volatile sig_atomic_t CaughtSignal = 0;
TProgress* SignalledProgress = nullptr;

void OnSignal(int signal) {
  CaughtSignal = signal;
  if (SignalledProgress) SignalledProgress->RequestCancel();
}

void CatchSignals(TProgress& progress) {
  SignalledProgress = &progress;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// What the program works on, for a message when memory runs out where no reader
// names the file itself.
std::string MemoryContext;

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct RunError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A number in the "C" format, whole text, finite.
Extended ParseNumber(const std::string& option, const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const Extended value = strtold_l(begin, &end, CLocale());
  if (text.empty() || end != begin + text.size() || errno == ERANGE || !std::isfinite(value))
    throw UsageError(option + ": '" + text + "' is not a number");
  return value;
}

// Status texts and progress go to standard error, only when it is a terminal: the bar of
// a step that knows its size beside its status text.
class TerminalStatus : public TProgress {
 public:
  explicit TerminalStatus(bool enabled) : Enabled(enabled) {}
  void Bar(const std::string& what, int percent) const {
    if (!Enabled) return;
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    const int width = 40;
    const int filled = percent * width / 100;
    std::fprintf(stderr, "\r\033[K%s [%s%s] %3d%%", what.c_str(), std::string(filled, '#').c_str(),
                 std::string(width - filled, ' ').c_str(), percent);
    std::fflush(stderr);
  }
  void Done() {
    if (Enabled) std::fprintf(stderr, "\r\033[K");
  }

 protected:
  void StatusChanged(const std::string& text) override {
    if (!Enabled) return;
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
  }
  void PercentChanged(int percent) const override {
    if (percent >= 0) Bar(Status(), percent);
  }

 private:
  bool Enabled;
};

// Standard output is where the protocol goes: a report that cannot be written is a failure.
void PrintLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    std::fwrite((line + "\n").data(), 1, line.size() + 1, stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    throw RunError(std::string("cannot write standard output: ") + std::strerror(errno));
}

void Warn(const std::string& text) {
  std::fprintf(stderr, "trastelvinor-cli: warning: %s\n", text.c_str());
}

// A scan file that does not exist or cannot be read, or a scan number that names no
// scan, stops the command before loading.
void CheckReadable(const TSession& session, const std::string& path) {
  try {
    session.CheckScanName(path);
  } catch (const TReadError& e) {
    throw RunError("scan file " + std::string(e.what()));
  }
}

// An output (the export or the map) must not replace one of the scans it is made from,
// must be a file that can be replaced, and is not replaced when the user made it
// read-only.
void CheckOutput(const TSession& session, const std::string& path,
                 const std::vector<std::string>& scans, const std::string& what) {
  const std::string scan = session.ScanFileAt(path, scans);
  if (!scan.empty())
    throw RunError("'" + path + "' is the scan file '" + scan + "': " + what +
                   " would replace it; choose another output file");
  CheckReplaceable(path);
  if (IsWriteProtected(path))
    throw RunError("'" + path +
                   "' is read-only: it is left as it is; make it writable or choose another "
                   "output file");
}

// A whole number within [low, high] given for an option.
int WholeNumber(const std::string& option, const std::string& text, int low, int high) {
  const std::string range = std::to_string(low) + " to " + std::to_string(high);
  int value = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  if (text.empty() || result.ec != std::errc() || result.ptr != end || value < low || value > high)
    throw UsageError(option + " must be a whole number from " + range + ", not '" + text + "'");
  return value;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Processor time of the whole process (all threads, user and system) so far.
double CpuSeconds() {
  struct rusage usage {};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Wall and processor time of one stage, for --timings.
struct TStageTime {
  std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
  double CpuStart = CpuSeconds();
  double Wall = 0, Cpu = 0;
  void Stop() {
    Wall = Seconds(Start);
    Cpu = CpuSeconds() - CpuStart;
  }
  void Restart() { *this = TStageTime{}; }
};

void PrintStage(const char* name, const TStageTime& t) {
  std::fprintf(stderr, "%s: %.3f s (cpu %.3f s)\n", name, t.Wall, t.Cpu);
}

constexpr int kMaxThreads = 256;

struct CommonOptions {
  bool Xyzi = false;
  std::string Format = "auto";       // "text": files without a signature are plain text
  std::vector<std::string> Station;  // X Y Z of a station to subtract (LAS)
  std::string StepV = "0.005", StepHz = "0.005", MaxDistDiff = "10", MaxDistCorr = "0.02";
  std::string DecimalSeparator = ".";
  std::string Threads;
  bool Quiet = false;
  bool Strict = false;
  bool Timings = false;
  std::string Memory, Sectors, WorkDir;
  std::vector<std::string> Scans;

  // The settings' check of both front ends; where the desktop program only warns that no
  // point would find a partner, a batch run refuses.
  TUserSettings Settings() const {
    TUserSettings s;
    s.VerticalStep = ParseNumber("--step-v", StepV);
    s.HorizontalStep = ParseNumber("--step-hz", StepHz);
    s.MaxDistDiff = ParseNumber("--max-dist-diff", MaxDistDiff);
    s.MaxDistCorr = ParseNumber("--max-dist-corr", MaxDistCorr);
    for (const TSettingIssue& issue : CheckSettings(s)) {
      switch (issue.Field) {
        case TSettingField::VerticalStep:
          throw UsageError("--step-v must be greater than 0");
        case TSettingField::HorizontalStep:
          throw UsageError("--step-hz must be greater than 0");
        case TSettingField::MaxDistDiff:
          throw UsageError("--max-dist-diff must be greater than 0");
        case TSettingField::MaxDistCorr:
          throw UsageError("--max-dist-corr must not be negative");
      }
    }
    return s;
  }
  // --threads, or every processor.
  int ThreadCount() const {
    if (Threads.empty()) return std::min(DefaultThreadCount(), kMaxThreads);
    return WholeNumber("--threads", Threads, 1, kMaxThreads);
  }
  bool PlainText() const {
    if (Format != "auto" && Format != "text")
      throw UsageError("--format must be auto or text, not '" + Format + "'");
    return Format == "text";
  }
  char Separator() const {
    if (DecimalSeparator != "." && DecimalSeparator != ",")
      throw UsageError("--decimal-separator must be \".\" or \",\", not '" + DecimalSeparator +
                       "'");
    return DecimalSeparator[0];
  }
};

// --memory, --sectors and --work-dir of a run.
void AddMemoryOptions(CLI::App* cmd, CommonOptions& o) {
  cmd->add_option("--memory", o.Memory,
                  "memory the run may use, e.g. 4G or 800M (default: three quarters of the "
                  "memory available); a run that needs more is done in sectors, its scans "
                  "filed to the work folder");
  cmd->add_option("--sectors", o.Sectors,
                  "do the run in this many sectors of direction, 1 to 800, whatever its size");
  cmd->add_option("--work-dir", o.WorkDir,
                  "folder for the work files of a run in sectors (default: the system's "
                  "temporary folder); they are removed when the run ends");
}

void AddCommonOptions(CLI::App* cmd, CommonOptions& o) {
  cmd->add_flag("--xyzi", o.Xyzi, "scan lines hold X Y Z I (default: X Y Z)");
  cmd->add_option("--format", o.Format,
                  "auto (default): E57 and LAS by their signature, then .ptx and .pts, else "
                  "plain text; a file named .e57 or .las without its signature is refused. "
                  "text: every file without an E57 or LAS signature is plain text");
  cmd->add_option("--station", o.Station,
                  "X Y Z of the station, for scans without one (LAS): subtracted before the "
                  "directions are taken, added back in the export")
      ->expected(3)
      ->allow_extra_args(false);
  cmd->add_option("--step-v", o.StepV, "vertical angle step in gon (default 0.005)");
  cmd->add_option("--step-hz", o.StepHz, "horizontal angle step in gon (default 0.005)");
  cmd->add_option("--max-dist-diff", o.MaxDistDiff, "maximal distance diff in m (default 10)");
  cmd->add_option("--max-dist-corr", o.MaxDistCorr, "maximal distance corr in m (default 0.02)");
  cmd->add_option("--decimal-separator", o.DecimalSeparator,
                  "decimal separator of the scan and export files (default .)");
  cmd->add_option("--threads", o.Threads, "threads, 1 to 256 (default: every processor)");
  cmd->add_flag("--strict", o.Strict,
                "refuse scans read with warnings or without a point, and a run where almost no "
                "point found a partner (exit 1, nothing written)");
  cmd->add_flag("--quiet", o.Quiet, "no progress bar on standard error");
  cmd->add_flag("--timings", o.Timings, "print the time of every stage on standard error");
  cmd->add_option("scans", o.Scans, "scan files; the first is the reference scan")->required();
}

// Every scan counts: one that could not be read is an error, one read with warnings or
// without a point is told (and refused with --strict), a reference without a point is
// refused always. Nothing has been written yet.
void CheckScans(const TLoadOutcome& outcome, const TSession& session, const CommonOptions& o) {
  for (const TLoadProblem& problem : outcome.Problems)
    if (problem.Kind == TLoadProblemKind::Unreadable)
      throw RunError(LoadProblemText(problem, o.Separator()));
  bool warned = false;
  for (const TLoadProblem& problem : outcome.Problems) {
    if (problem.Kind == TLoadProblemKind::NoPoint && problem.Scan == 0) continue;
    Warn(LoadProblemText(problem, o.Separator()));
    warned = true;
  }
  if (!outcome.ReferenceUsable) {
    TLoadProblem reference;
    reference.Kind = TLoadProblemKind::NoPoint;
    reference.Source = session.Scans()->Sources()[0];
    throw RunError(LoadProblemText(reference, o.Separator()));
  }
  if (warned && o.Strict) throw RunError("refused with --strict: see the warnings above");
}

struct Loaded {
  TStageTime Load, Index;
  TMemoryChoice Memory;
};

// The session's settings from the options.
void Configure(TSession& session, const CommonOptions& o) {
  session.Settings.User = o.Settings();
  session.Settings.DecimalSeparator = o.Separator();
  session.Settings.WithIntensity = o.Xyzi;
  session.Settings.PlainText = o.PlainText();
  if (!o.Station.empty())
    session.Settings.Station =
        TVector3{ParseNumber("--station", o.Station[0]), ParseNumber("--station", o.Station[1]),
                 ParseNumber("--station", o.Station[2])};
  session.Settings.Threads = o.ThreadCount();
  if (!o.Memory.empty()) {
    session.Settings.Memory.Limit = ParseMemorySize(o.Memory);
    if (session.Settings.Memory.Limit == 0)
      throw UsageError("--memory must be a size such as 4G, 800M or 500000k, not '" + o.Memory +
                       "'");
  }
  if (!o.Sectors.empty())
    session.Settings.Memory.Sectors = WholeNumber("--sectors", o.Sectors, 1, kSectorColumns);
  session.Settings.Memory.WorkDir = o.WorkDir;
}

// How the run holds its scans, and why: told on standard error when it goes to sectors,
// and with --timings.
void TellMemoryChoice(const TMemoryChoice& choice, bool timings) {
  if (!choice.Sectors && !timings) return;
  std::string text;
  if (choice.Sectors && choice.Forced)
    text = "the run is done in sectors, as asked; work files in '" + choice.WorkFolder + "'";
  else if (choice.Sectors)
    text = "the run needs about " + MemorySizeText(choice.Need) + " in one piece, more than the " +
           MemorySizeText(choice.Limit) + " it may use: it is done in sectors; work files in '" +
           choice.WorkFolder + "'";
  else
    text = std::string("the run needs ") + (choice.AtMost ? "at most " : "about ") +
           MemorySizeText(choice.Need) + " of the " + MemorySizeText(choice.Limit) +
           " it may use: it is done in memory";
  std::fprintf(stderr, "trastelvinor-cli: %s\n", text.c_str());
}

Loaded LoadScans(TSession& session, const CommonOptions& o, TerminalStatus& status,
                 bool printSummary) {
  for (const std::string& path : o.Scans) CheckReadable(session, path);
  MemoryContext = "loading the scans";
  Loaded loaded;
  loaded.Load.Restart();
  TLoadRequest request;
  request.Files = o.Scans;
  request.BuildGrids = false;
  const TLoadOutcome outcome = session.Load(request, &status);
  loaded.Load.Stop();
  status.Done();
  loaded.Memory = outcome.Memory;
  CheckScans(outcome, session, o);
  if (printSummary) {
    PrintLines(outcome.Summary);
    std::fflush(stdout);
  }
  loaded.Index.Restart();
  MemoryContext = "indexing the scans";
  session.BuildGrids(&status);
  loaded.Index.Stop();
  return loaded;
}

// --map, --map-value and --map-range as given.
struct MapOptions {
  bool Given = false;  // --map was given, perhaps with an empty name
  std::string Path;
  std::string Value = "pnum";
  std::vector<std::string> Range;
};

struct MapRequest {
  std::string Path;
  TMapValue Value = TMapValue::Pnum;
  TMapScaleOptions Scale;
};

// The map's options checked before anything is loaded (its file with the export's).
std::optional<MapRequest> CheckMapOptions(const MapOptions& m) {
  if (!m.Given) return std::nullopt;
  if (m.Path.empty()) throw UsageError("--map needs a file name");
  MapRequest request;
  request.Path = m.Path;
  const std::optional<TMapValue> value = MapValueNamed(m.Value);
  if (!value)
    throw UsageError("--map-value: unknown value '" + m.Value + "'; valid: " + MapValueNameList());
  request.Value = *value;
  if (!m.Range.empty()) {
    // The colours are picked in double: two ends apart only in Extended are one end.
    const double low = static_cast<double>(ParseNumber("--map-range", m.Range[0]));
    const double high = static_cast<double>(ParseNumber("--map-range", m.Range[1]));
    if (!std::isfinite(low) || !std::isfinite(high))
      throw UsageError("--map-range: MIN and MAX must lie within +-1.8e308");
    if (!(low < high)) throw UsageError("--map-range: MIN must be less than MAX");
    request.Scale.Range = std::pair<double, double>(low, high);
  }
  return request;
}

// The export format: --layout (0..7, "ply", "e57"), else the extension of the output
// (.ply, .e57), else the layout "X Y Z".
int ExportFormat(const std::string& layout, const std::string& out) {
  if (layout.empty()) return std::max(0, ExportFormatOfName(out));
  std::string name = layout;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name == "ply") return kPlyExport;
  if (name == "e57") return kE57Export;
  return WholeNumber("--layout", layout, 0, 7);
}

// The renames of a run's outputs, with SIGINT and SIGTERM held back until they are done: a
// second signal (which ends the program at once) must not come between two renames. A
// signal held back lets the run end as done, its outputs in place.
void ReplaceTogether(TReplacingGroup& outputs) {
  sigset_t stop, before;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, &before);
  try {
    outputs.Commit();
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// How `average` and the jobs of a run in sectors share its flow: a whole run; the plan
// (the scans read and filed, nothing written but the job folder); the merge of the
// sectors' results into the outputs.
enum class RunMode { Whole, Plan, Merge };

struct JobOptions {
  RunMode Mode = RunMode::Whole;
  std::string Folder;                  // of a plan or a merge
  std::string JobMemory;               // --job-memory of the plan
  std::vector<std::string> Arguments;  // the plan's options, for the merge
};

int Average(const CommonOptions& o, const std::string& layout, bool applyPose,
            const std::string& minPnumText, const std::string& out, const MapOptions& mapOptions,
            const JobOptions& job = {}) {
  const int format = ExportFormat(layout, out);
  TSession session;
  Configure(session, o);
  session.Settings.MayUseSectors = true;
  if (job.Mode == RunMode::Plan) {
    session.Settings.Memory.JobFolder = job.Folder;
    session.Settings.Memory.Limit = 0;
    if (!job.JobMemory.empty()) {
      session.Settings.Memory.Limit = ParseMemorySize(job.JobMemory);
      if (session.Settings.Memory.Limit == 0)
        throw UsageError("--job-memory must be a size such as 4G, 800M or 500000k, not '" +
                         job.JobMemory + "'");
    }
  }
  const int minPnum =
      minPnumText.empty()
          ? 0
          : WholeNumber("--min-pnum", minPnumText, 0,
                        static_cast<int>(std::min<size_t>(o.Scans.size(), 1000000)));
  if (out.empty()) throw UsageError("--output needs a file name");
  const std::optional<MapRequest> map = CheckMapOptions(mapOptions);
  // The outputs are checked before the scans are loaded, which may take hours: a run must
  // not end in a name that cannot be written.
  CheckOutput(session, out, o.Scans, "the export");
  if (map) {
    CheckOutput(session, map->Path, o.Scans, "the map");
    if (IsSameFile(map->Path, out))
      throw RunError("--map '" + map->Path + "' is the export file '" + out +
                     "': the map would replace it; choose another map file");
  }
  TerminalStatus status(!o.Quiet && isatty(STDERR_FILENO));
  CatchSignals(status);
  Loaded loaded;
  if (job.Mode == RunMode::Merge) {
    std::vector<std::string> arguments;
    const TLoadOutcome outcome = session.OpenPlan(job.Folder, arguments);
    CheckScans(outcome, session, o);
    PrintLines(outcome.Summary);
  } else {
    loaded = LoadScans(session, o, status, job.Mode == RunMode::Whole);
    if (job.Mode == RunMode::Whole) TellMemoryChoice(loaded.Memory, o.Timings);
  }

  // The pose is told before the run: a request that cannot be honoured must not pass
  // unnoticed.
  const TScanSet& set = *session.Scans();
  const TScan& reference = set.Reference();
  if (applyPose) {
    const TPoseRequest pose = CheckPoseRequest(reference);
    if (pose.Kind == TPoseRequest::Unusable)
      throw RunError("--apply-pose: the pose of the reference scan '" + set.Sources()[0] +
                     "' cannot be applied: " + pose.Problem);
    if (pose.Kind == TPoseRequest::NoPose) {
      Warn("--apply-pose: the reference scan '" + set.Sources()[0] +
           "' has no pose: the points are written in its own frame");
      if (o.Strict) throw RunError("refused with --strict: see the warning above");
    }
  } else if (format == kE57Export && reference.Pose && !reference.Pose->Rigid) {
    Warn("the matrix of the reference scan '" + set.Sources()[0] +
         "' is not rigid and an E57 pose cannot hold it: the export has no pose "
         "(--apply-pose writes the points through the matrix)");
  }

  if (job.Mode == RunMode::Plan) {
    const size_t sectors = session.SavePlan(job.Arguments, map.has_value());
    std::string line = "sectors " + std::to_string(sectors);
    PrintLines({line});
    return 0;
  }

  // The export and the map are replaced together once both are written, or neither is.
  TReplacingGroup outputs;
  // The records go straight to the export, the summary and the map in index order as the
  // workers finish them: a run never holds them all (108 bytes per reference point).
  TAverageRequest request;
  request.KeepResult = false;
  request.StreamExport = TExportRequest{format, out, minPnum, applyPose, &outputs};
  if (map) request.StreamMap = map->Value;
  request.RefuseFewPartners = o.Strict;
  status.SetStatus("Averaging");
  MemoryContext = "averaging the scans into '" + out + "'";
  TStageTime averaging;
  const TAverageOutcome outcome = session.Average(request, &status);
  averaging.Stop();
  status.Done();
  if (outcome.FewPartners) {
    Warn(FewPartnersText(o.StepV, o.StepHz));
    if (o.Strict) throw RunError("refused with --strict: see the warning above");
  }
  TStageTime mapping;
  if (map) MemoryContext = "writing the map '" + map->Path + "'";
  if (map)
    WritePng(map->Path, session.Map({map->Value, map->Scale}, &status).Picture.Image, 1, &outputs);
  mapping.Stop();
  ThrowIfCancelled(&status);
  ReplaceTogether(outputs);
  PrintLines(outcome.Summary->Lines(session.Language(), '.'));
  std::fflush(stdout);
  if (o.Timings) {
    PrintStage("load", loaded.Load);
    PrintStage("index", loaded.Index);
    if (outcome.Sectors > 0)
      std::fprintf(stderr, "sectors: %zu (%zu merged from result files), work files: %.0f MB\n",
                   outcome.Sectors, outcome.SectorsMerged,
                   static_cast<double>(outcome.WorkBytes) / 1e6);
    PrintStage("average and export", averaging);
    if (map) PrintStage("map", mapping);
  }
  return 0;
}

int AngleSteps(const CommonOptions& o, const std::string& pointsText) {
  TSession session;
  Configure(session, o);
  if (pointsText != "10" && pointsText != "100" && pointsText != "500" && pointsText != "1000")
    throw UsageError("--points must be 10, 100, 500 or 1000, not '" + pointsText + "'");
  const int points = std::stoi(pointsText);
  TerminalStatus status(!o.Quiet && isatty(STDERR_FILENO));
  CatchSignals(status);
  const Loaded loaded = LoadScans(session, o, status, false);
  status.SetStatus(session.Language().Text(TextId::CalculatingAngleSteps));
  MemoryContext = "estimating the angle steps of '" + o.Scans[0] + "'";
  TStageTime analysis;
  // A fresh session's generator, as at a program start: the same files give the same test
  // points.
  const TAnalysisOutcome outcome = session.AnalyseAngleSteps({points, '.'}, &status);
  status.Done();
  if (outcome.Verdict == TAnalysisOutcome::TVerdict::TooFewPoints) {
    if (session.Scans()->Reference().PointCount() < 2)
      throw RunError("the reference scan '" + o.Scans[0] +
                     "' holds fewer than two usable points: no test point can be drawn");
    throw RunError("no test point could be drawn from the reference scan");
  }
  std::vector<std::string> report = outcome.Result.Report;
  const TAngleSteps& use = outcome.Result.StepsToUse();
  report.push_back("use: --step-v " + PatternText(use.dZe, 5, '.') + " --step-hz " +
                   PatternText(use.dW, 5, '.'));
  PrintLines(report);
  analysis.Stop();
  if (o.Timings) {
    PrintStage("load", loaded.Load);
    PrintStage("index", loaded.Index);
    PrintStage("analysis", analysis);
  }
  return 0;
}

struct AverageOptions {
  CommonOptions Common;
  std::string Layout;
  bool ApplyPose = false;
  std::string MinPnum;
  std::string Out;
  MapOptions Map;
  CLI::Option* MapOption = nullptr;
};

void AddAverageOptions(CLI::App* cmd, AverageOptions& a) {
  AddCommonOptions(cmd, a.Common);
  cmd->add_option("--layout", a.Layout,
                  "export layout 0..7 (default 0, \"X Y Z\"), or ply or e57 (default by "
                  "the output's extension .ply or .e57)");
  cmd->add_flag("--apply-pose", a.ApplyPose,
                "write the points in the reference scan's pose (E57 pose, PTX matrix)");
  cmd->add_option("--min-pnum", a.MinPnum,
                  "export only points averaged from at least N points (0 to the number "
                  "of scans)");
  cmd->add_option("-o,--output", a.Out, "export file")->required();
  a.MapOption = cmd->add_option("--map", a.Map.Path,
                                "also write a map of the run as PNG (W across, Ze down)");
  cmd->add_option("--map-value", a.Map.Value,
                  "the map's value: " + MapValueNameList() + " (default pnum)")
      ->needs(a.MapOption);
  cmd->add_option("--map-range", a.Map.Range,
                  "MIN MAX: fixed ends of the map's colour scale (default: 1st to 99th "
                  "percentile)")
      ->expected(2)
      ->allow_extra_args(false)
      ->needs(a.MapOption);
}

int RunAverage(const AverageOptions& a, const JobOptions& job = {}) {
  return Average(a.Common, a.Layout, a.ApplyPose, a.MinPnum, a.Out, a.Map, job);
}

// The options a plan was made with, parsed again as `plan` parsed them; the first of its
// arguments is the folder it was made in. The job folder and memory go to *job.
AverageOptions PlannedOptions(const std::vector<std::string>& arguments, const std::string& folder,
                              JobOptions& job) {
  if (arguments.empty()) throw RunError("the plan in '" + folder + "' is damaged");
  AverageOptions planned;
  CLI::App app;
  AddAverageOptions(&app, planned);
  app.add_option("--work-dir", job.Folder);
  app.add_option("--job-memory", job.JobMemory);
  app.add_option("--sectors", planned.Common.Sectors);
  std::vector<std::string> args(arguments.begin() + 1, arguments.end());
  std::reverse(args.begin(), args.end());
  app.parse(args);
  planned.Map.Given = planned.MapOption->count() > 0;
  planned.MapOption = nullptr;  // the parser's, gone with it
  return planned;
}

// One sector of a plan: its settings are the plan's; only the threads are this job's.
int Sector(const std::string& folder, const std::string& number, const std::string& threads,
           bool quiet) {
  TSession session;
  std::vector<std::string> arguments;
  session.OpenPlan(folder, arguments);
  const int k = WholeNumber("K", number, 1, static_cast<int>(session.PlannedSectorCount()));
  // The plan's options give the settings.
  JobOptions ignored;
  Configure(session, PlannedOptions(arguments, folder, ignored).Common);
  session.Settings.Threads = threads.empty() ? std::min(DefaultThreadCount(), kMaxThreads)
                                             : WholeNumber("--threads", threads, 1, kMaxThreads);
  TerminalStatus status(!quiet && isatty(STDERR_FILENO));
  CatchSignals(status);
  status.SetStatus("Averaging sector " + number);
  session.RunSector(static_cast<size_t>(k - 1), &status);
  status.Done();
  return 0;
}

// The merge: the plan's options parsed again as the plan parsed them, in the folder it ran
// in, and the run's outputs written from the sectors' results.
int Merge(const std::string& folder) {
  const std::string absolute = std::filesystem::absolute(folder).string();
  std::vector<std::string> arguments;
  {
    TSession peek;
    peek.OpenPlan(absolute, arguments);
  }
  if (arguments.empty()) throw RunError("the plan in '" + folder + "' is damaged");
  std::error_code error;
  std::filesystem::current_path(arguments[0], error);
  if (error)
    throw RunError("cannot go to the folder the plan was made in, '" + arguments[0] +
                   "': " + error.message());
  JobOptions job;
  const AverageOptions planned = PlannedOptions(arguments, folder, job);
  job.Mode = RunMode::Merge;
  job.Folder = absolute;
  return RunAverage(planned, job);
}

// Help asked for: a help text that cannot be written (a full disk, a closed pipe) is a
// failure like any other output.
int ShowHelp(const CLI::App& app, const CLI::Error& e) {
  errno = 0;
  const int code = app.exit(e);
  std::cout.flush();
  if (std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout) {
    std::fprintf(stderr, "trastelvinor-cli: cannot write standard output%s%s\n",
                 errno != 0 ? ": " : "", errno != 0 ? std::strerror(errno) : "");
    return 1;
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Trastelvinor: averages repeated laser scans taken from one station"};
  app.require_subcommand(1);
  // Windows too takes only "-" options: a path such as /data/scan.txt is a file name.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version",
                       "trastelvinor-cli " TRASTELVINOR_VERSION " (" TRASTELVINOR_BUILD ")");
  AverageOptions average;
  CLI::App* averageCmd = app.add_subcommand("average", "average the scans and export the points");
  AddAverageOptions(averageCmd, average);
  AddMemoryOptions(averageCmd, average.Common);

  // A run in sector jobs: plan, then every sector (on any machine that sees the job
  // folder), then the merge; the outputs are those of `average` with the same options.
  AverageOptions planned;
  JobOptions planJob;
  planJob.Mode = RunMode::Plan;
  CLI::App* planCmd = app.add_subcommand(
      "plan",
      "read the scans into a job folder and plan the run's sectors for `sector` and `merge` "
      "(the options of average); prints \"sectors N\"");
  AddAverageOptions(planCmd, planned);
  planCmd->add_option("--work-dir", planJob.Folder, "the job folder (made when missing; empty)")
      ->required();
  planCmd->add_option("--job-memory", planJob.JobMemory,
                      "memory a sector job may use, e.g. 4G (default: three quarters of this "
                      "machine's available memory)");
  planCmd->add_option("--sectors", planned.Common.Sectors,
                      "this many sectors, 1 to 800, whatever the memory");
  std::string sectorFolder, sectorNumber, sectorThreads;
  bool sectorQuiet = false;
  CLI::App* sectorCmd =
      app.add_subcommand("sector", "average sector K (1 to N) of a planned run into its result");
  sectorCmd->add_option("folder", sectorFolder, "the job folder of the plan")->required();
  sectorCmd->add_option("k", sectorNumber, "the sector, 1 to the plan's number")->required();
  sectorCmd->add_option("--threads", sectorThreads, "threads, 1 to 256 (default: every processor)");
  sectorCmd->add_flag("--quiet", sectorQuiet, "no progress bar on standard error");
  std::string mergeFolder;
  CLI::App* mergeCmd = app.add_subcommand(
      "merge", "write the outputs of a planned run from its sectors' results; prints the protocol");
  mergeCmd->add_option("folder", mergeFolder, "the job folder of the plan")->required();

  CommonOptions angle;
  std::string points = "10";
  CLI::App* angleCmd =
      app.add_subcommand("angle-steps", "estimate the angle steps and the accuracy to expect");
  AddCommonOptions(angleCmd, angle);
  angleCmd->add_option("--points", points, "test points: 10, 100, 500 or 1000 (default 10)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return ShowHelp(app, e);
  } catch (const CLI::CallForAllHelp& e) {
    return ShowHelp(app, e);
  } catch (const CLI::CallForVersion& e) {
    return ShowHelp(app, e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "trastelvinor-cli: %s\n", e.what());
    return 2;
  }
  average.Map.Given = average.MapOption->count() > 0;
  planned.Map.Given = planned.MapOption->count() > 0;
  try {
    if (*angleCmd) return AngleSteps(angle, points);
    if (*planCmd) {
      // What the merge parses again: the options as given, with the folder they were
      // given in.
      planJob.Arguments.assign(argv + 2, argv + argc);
      planJob.Arguments.insert(planJob.Arguments.begin(), std::filesystem::current_path().string());
      return RunAverage(planned, planJob);
    }
    if (*sectorCmd) return Sector(sectorFolder, sectorNumber, sectorThreads, sectorQuiet);
    if (*mergeCmd) return Merge(mergeFolder);
    return RunAverage(average);
  } catch (const TCancelled&) {
    std::fprintf(stderr, "trastelvinor-cli: stopped; nothing was written\n");
    return 128 + (CaughtSignal != 0 ? CaughtSignal : SIGINT);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "trastelvinor-cli: %s\n", e.what());
    return 2;
  } catch (const RunError& e) {
    std::fprintf(stderr, "trastelvinor-cli: %s\n", e.what());
    return 1;
  } catch (const TFileError& e) {
    std::fprintf(stderr, "trastelvinor-cli: cannot write '%s': %s\n", e.Path.c_str(),
                 e.SystemMessage.c_str());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "trastelvinor-cli: not enough memory for %s\n",
                 MemoryContext.empty() ? "the command" : MemoryContext.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "trastelvinor-cli: %s\n", e.what());
    return 1;
  }
}
