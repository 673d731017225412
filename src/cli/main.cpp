// trastelvinor-cli: the batch front end. `average` loads the scans, builds the grids,
// averages on the chosen threads and writes the export; `angle-steps` runs the
// angle-step analysis and prints its report.
#include <fcntl.h>
#include <locale.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "anglesteps/AngleStepAnalysis.h"
#include "common/CLocale.h"
#include "common/FileError.h"
#include "common/NumberText.h"
#include "common/Parallel.h"
#include "common/Progress.h"
#include "common/Random.h"
#include "common/ReplacingFile.h"
#include "lang/LanguagePack.h"
#include "output/Map.h"
#include "output/MapRender.h"
#include "output/TextExport.h"
#include "run/RunEngine.h"
#include "scan/ScanSet.h"
#include "statistics/RunSummary.h"

namespace {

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

// Status texts and progress go to standard error, only when it is a terminal.
class TerminalStatus : public TProgress {
 public:
  explicit TerminalStatus(bool enabled) : Enabled(enabled) {}
  void Bar(const char* what, int percent) {
    if (!Enabled) return;
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    const int width = 40;
    const int filled = percent * width / 100;
    std::fprintf(stderr, "\r\033[K%s [%s%s] %3d%%", what, std::string(filled, '#').c_str(),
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

 private:
  bool Enabled;
};

void PrintLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    std::fwrite((line + "\n").data(), 1, line.size() + 1, stdout);
}

// A scan file that does not exist or cannot be read stops the command before loading.
void CheckReadable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    throw RunError("cannot read scan file '" + path + "': " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw RunError("scan file '" + path + "' is not a regular file");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw RunError("cannot read scan file '" + path + "': " + std::strerror(errno));
  ::close(fd);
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

// Processor time of the calling thread so far.
double ThreadCpuSeconds() {
  timespec t{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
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

struct CommonOptions {
  bool Xyzi = false;
  std::string StepV = "0.005", StepHz = "0.005", MaxDistDiff = "10", MaxDistCorr = "0.02";
  std::string DecimalSeparator = ".";
  int Threads = 0;
  bool Quiet = false;
  bool Timings = false;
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
  int ThreadCount() const { return Threads > 0 ? Threads : DefaultThreadCount(); }
  char Separator() const {
    if (DecimalSeparator.size() != 1)
      throw UsageError("--decimal-separator must be exactly one character");
    return DecimalSeparator[0];
  }
};

void AddCommonOptions(CLI::App* cmd, CommonOptions& o) {
  cmd->add_flag("--xyzi", o.Xyzi, "scan lines hold X Y Z I (default: X Y Z)");
  cmd->add_option("--step-v", o.StepV, "vertical angle step in gon (default 0.005)");
  cmd->add_option("--step-hz", o.StepHz, "horizontal angle step in gon (default 0.005)");
  cmd->add_option("--max-dist-diff", o.MaxDistDiff, "maximal distance diff in m (default 10)");
  cmd->add_option("--max-dist-corr", o.MaxDistCorr, "maximal distance corr in m (default 0.02)");
  cmd->add_option("--decimal-separator", o.DecimalSeparator,
                  "decimal separator of the scan and export files (default .)");
  cmd->add_flag("--quiet", o.Quiet, "no progress bar on standard error");
  cmd->add_flag("--timings", o.Timings, "print the time of every stage on standard error");
  cmd->add_option("scans", o.Scans, "scan files; the first is the reference scan")->required();
}

struct Loaded {
  std::unique_ptr<TScanSet> Set;
  TStageTime Load, Index;
};

Loaded LoadScans(const CommonOptions& o, TerminalStatus& status, const TLanguagePack& lang,
                 bool printSummary) {
  TLoadOptions options;
  options.DecimalSeparator = o.Separator();
  options.WithIntensity = o.Xyzi;
  options.Threads = o.ThreadCount();
  for (const std::string& path : o.Scans) CheckReadable(path);
  Loaded loaded;
  loaded.Load.Restart();
  loaded.Set = std::make_unique<TScanSet>(o.Scans);
  loaded.Set->Load(options, lang, &status);
  loaded.Load.Stop();
  status.Done();
  if (printSummary) {
    PrintLines(loaded.Set->Summary(lang));
    std::fflush(stdout);
  }
  loaded.Index.Restart();
  loaded.Set->BuildGrids(options.Threads);
  loaded.Index.Stop();
  return loaded;
}

// --map, --map-value and --map-range as given.
struct MapOptions {
  std::string Path;
  std::string Value = "pnum";
  std::vector<std::string> Range;
};

struct MapRequest {
  std::string Path;
  TMapValue Value = TMapValue::Pnum;
  TMapScaleOptions Scale;
};

// The map's options checked before anything is loaded, its file too: a run of hours must
// not end in a name that cannot be written.
std::optional<MapRequest> CheckMapOptions(const MapOptions& m) {
  if (m.Path.empty()) return std::nullopt;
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
  CheckReplaceable(request.Path);
  return request;
}

int Average(const CommonOptions& o, int layout, int minPnum, const std::string& out,
            const MapOptions& mapOptions) {
  const TUserSettings user = o.Settings();
  const TRunSettings settings = user.ForRun();
  const int threads = o.ThreadCount();
  const std::optional<MapRequest> map = CheckMapOptions(mapOptions);
  TLanguagePack lang;
  TerminalStatus status(!o.Quiet && isatty(STDERR_FILENO));
  Loaded loaded = LoadScans(o, status, lang, true);
  const TScanSet& set = *loaded.Set;
  if (set.Reference().PointCount() < 1)
    throw RunError("the reference scan '" + o.Scans[0] + "' holds no usable point");

  // The records go straight to the export and the summary in index order as the
  // workers finish them: a run never holds them all (108 bytes per reference point).
  TExportContext context;
  context.Reference = &set.Reference();
  context.Settings = user;
  context.SourceFiles = o.Scans;
  context.MinPnum = minPnum;
  context.DecimalSeparator = o.Separator();
  TTextExport exportFile(out, layout, context);
  TRunProgress counters(threads, 0);
  TRunSummary summary(static_cast<int32_t>(set.Count()));
  // The map takes the records as they pass, 4 bytes per cell.
  std::unique_ptr<TMapBuilder> mapBuilder;
  if (map)
    mapBuilder = std::make_unique<TMapBuilder>(
        set.Reference(), MapFrameOf(set.Reference(), settings, threads), map->Value);
  TStageTime averaging;
  double exportCpu = 0;  // the export's share of the stage, on the thread that writes it
  AverageInOrder(
      set, settings, threads, counters,
      [&](int32_t first, const TAveragedPoint* records, int32_t count) {
        summary.Add(records, static_cast<size_t>(count));
        if (mapBuilder) mapBuilder->Add(first, records, count);
        const double before = ThreadCpuSeconds();
        for (int32_t i = 0; i < count; ++i) exportFile.Add(int64_t{first} + i, records[i]);
        exportCpu += ThreadCpuSeconds() - before;
      },
      &status, [&] { status.Bar("Averaging", counters.Percent()); });
  averaging.Stop();
  status.Done();
  TStageTime exporting;
  exportFile.Commit();
  exporting.Stop();
  TStageTime mapping;
  if (mapBuilder) WritePng(map->Path, RenderMap(*mapBuilder, map->Scale, threads).Image);
  mapping.Stop();
  PrintLines(summary.Lines(lang, '.'));
  std::fflush(stdout);
  if (o.Timings) {
    PrintStage("load", loaded.Load);
    PrintStage("index", loaded.Index);
    PrintStage("average", averaging);
    std::fprintf(stderr, "export: %.3f s written alongside the averaging (cpu), %.3f s to close\n",
                 exportCpu, exporting.Wall);
    if (map) PrintStage("map", mapping);
  }
  return 0;
}

int AngleSteps(const CommonOptions& o, int points) {
  const TRunSettings settings = o.Settings().ForRun();
  TLanguagePack lang;
  TerminalStatus status(!o.Quiet && isatty(STDERR_FILENO));
  Loaded loaded = LoadScans(o, status, lang, false);
  const TScanSet& set = *loaded.Set;
  if (set.Reference().PointCount() < 2)
    throw RunError("the reference scan '" + o.Scans[0] +
                   "' holds fewer than two usable points: no test point can be drawn");
  status.SetStatus(lang.Text(TextId::CalculatingAngleSteps));
  TStageTime analysis;
  // A fresh generator, as at a program start: the same files give the same test points.
  TRandom random;
  TAngleStepResult result;
  const bool done = RunAngleStepAnalysis(set, points, settings, random, lang, '.', result);
  status.Done();
  if (!done) throw RunError("no test point could be drawn from the reference scan");
  PrintLines(result.Report);
  std::printf("use: --step-v %s --step-hz %s\n", PatternText(result.StepMean.dZe, 5, '.').c_str(),
              PatternText(result.StepMean.dW, 5, '.').c_str());
  analysis.Stop();
  if (o.Timings) {
    PrintStage("load", loaded.Load);
    PrintStage("index", loaded.Index);
    PrintStage("analysis", analysis);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Trastelvinor: averages repeated laser scans taken from one station"};
  app.require_subcommand(1);
  CommonOptions average;
  int layout = 0;
  int minPnum = 0;
  std::string out;
  CLI::App* averageCmd = app.add_subcommand("average", "average the scans and export the points");
  AddCommonOptions(averageCmd, average);
  averageCmd->add_option("--threads", average.Threads, "worker threads (default: every processor)")
      ->check(CLI::PositiveNumber);
  averageCmd->add_option("--layout", layout, "export layout 0..7 (default 0, \"X Y Z\")")
      ->check(CLI::Range(0, 7));
  averageCmd->add_option("--min-pnum", minPnum,
                         "export only points averaged from at least N points");
  averageCmd->add_option("-o,--output", out, "export file")->required();
  MapOptions mapOptions;
  CLI::Option* mapOption = averageCmd->add_option(
      "--map", mapOptions.Path, "also write a map of the run as PNG (W across, Ze down)");
  averageCmd
      ->add_option("--map-value", mapOptions.Value,
                   "the map's value: " + MapValueNameList() + " (default pnum)")
      ->needs(mapOption);
  averageCmd
      ->add_option("--map-range", mapOptions.Range,
                   "MIN MAX: fixed ends of the map's colour scale (default: 1st to 99th "
                   "percentile)")
      ->expected(2)
      ->allow_extra_args(false)
      ->needs(mapOption);

  CommonOptions angle;
  int points = 10;
  CLI::App* angleCmd =
      app.add_subcommand("angle-steps", "estimate the angle steps and the accuracy to expect");
  AddCommonOptions(angleCmd, angle);
  angleCmd->add_option("--points", points, "test points: 10, 100, 500 or 1000 (default 10)")
      ->check(CLI::IsMember({10, 100, 500, 1000}));

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "trastelvinor-cli: %s\n", e.what());
    return 2;
  }
  try {
    if (*angleCmd) return AngleSteps(angle, points);
    return Average(average, layout, minPnum, out, mapOptions);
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
  } catch (const std::exception& e) {
    std::fprintf(stderr, "trastelvinor-cli: %s\n", e.what());
    return 1;
  }
}
