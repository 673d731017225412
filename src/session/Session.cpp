#include "session/Session.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "common/HugePages.h"
#include "common/ReplacingFile.h"
#include "lang/LanguagePack.h"
#include "output/ExportFormats.h"
#include "output/PointExport.h"
#include "run/RunEngine.h"
#include "run/ScanLoader.h"
#include "scan/ScanSet.h"
#include "session/SessionTexts.h"

bool TLoadOutcome::HasUnreadable() const {
  return std::any_of(Problems.begin(), Problems.end(),
                     [](const TLoadProblem& p) { return p.Kind == TLoadProblemKind::Unreadable; });
}

bool TLoadOutcome::HasWarnings() const {
  return std::any_of(Problems.begin(), Problems.end(),
                     [](const TLoadProblem& p) { return p.Kind != TLoadProblemKind::Unreadable; });
}

namespace {

// What the user is told of every scan: what could not be read, what was read oddly and
// what holds no point. withIntensity: the layout text files were read in.
TLoadOutcome OutcomeOf(const TScanSet& set, bool withIntensity) {
  TLoadOutcome outcome;
  for (size_t i = 0; i < set.Count(); ++i) {
    TLoadProblem problem;
    problem.Scan = i;
    problem.Source = set.Sources()[i];
    problem.ReadWithIntensity = withIntensity;
    if (!set.ReadErrors[i].empty()) {
      problem.Kind = TLoadProblemKind::Unreadable;
      problem.Reason = set.ReadErrors[i];
      outcome.Problems.push_back(problem);
      continue;
    }
    const TScan& scan = set.Scan(i);
    for (const TReadWarning& w : scan.Warnings) {
      problem.Kind = TLoadProblemKind::Warning;
      problem.Warning = w;
      outcome.Problems.push_back(problem);
    }
    if (scan.Exists && scan.PointCount() == 0) {
      problem.Kind = TLoadProblemKind::NoPoint;
      problem.Warning = {};
      outcome.Problems.push_back(problem);
    }
  }
  outcome.ReferenceUsable =
      set.Count() > 0 && set.ReadErrors[0].empty() && set.Reference().PointCount() > 0;
  return outcome;
}

// Almost no partner at all: the steps or the limits do not fit these scans.
bool FewPartners(const TRunSummary& summary, size_t scanCount) {
  const std::vector<int32_t>& histogram = summary.Histogram();
  const int64_t alone = histogram.size() > 1 ? histogram[1] : 0;
  return scanCount > 1 && (summary.Count() - alone) * 100 < summary.Count();
}

}  // namespace

TSession::TSession() : Lang(std::make_unique<TLanguagePack>()) {}

TSession::~TSession() = default;

namespace {

TLoadOptions LoadOptionsOf(const TSessionSettings& settings) {
  TLoadOptions options;
  options.DecimalSeparator = settings.DecimalSeparator;
  options.WithIntensity = settings.WithIntensity;
  options.PlainText = settings.PlainText;
  options.Threads = std::max(1, settings.Threads);
  options.Station = settings.Station;
  return options;
}

}  // namespace

void TSession::CheckScanName(const std::string& name) const {
  ::CheckScanName(name, LoadOptionsOf(Settings));
}

TLoadOutcome TSession::Load(const TLoadRequest& request, TProgress* progress) {
  const TLoadOptions options = LoadOptionsOf(Settings);
  // The new scans replace the loaded ones only once they are all read.
  return Adopt(LoadScanSet(request.Files, options, *Lang, progress), request.BuildGrids, progress);
}

TLoadOutcome TSession::Adopt(std::unique_ptr<TScanSet> set, bool buildGrids, TProgress* progress) {
  if (buildGrids) BuildScanGrids(*set, std::max(1, Settings.Threads), progress);
  TLoadOutcome outcome = OutcomeOf(*set, Settings.WithIntensity);
  outcome.Summary = set->Summary(*Lang);
  // A streamed map refers to the reference scan it was filled from.
  StreamedMap.reset();
  Set = std::move(set);
  ++SetGeneration;
  return outcome;
}

std::unique_ptr<TScanSet> TSession::TakeScans() {
  StreamedMap.reset();
  LastSummary.reset();
  Store.reset();
  ++SetGeneration;
  return std::move(Set);
}

void TSession::BuildGrids(TProgress* progress) {
  if (!Set) throw std::logic_error("no scans are loaded");
  if (Set->Count() > 1 && !Set->Grid(1))
    BuildScanGrids(*Set, std::max(1, Settings.Threads), progress);
}

namespace {

// What every writer needs beside the records: the one place it is filled.
TExportContext ContextOf(const TExportRequest& request, const TScan* reference,
                         const TUserSettings& settings, const std::vector<std::string>& sources,
                         char decimalSeparator) {
  TExportContext context;
  context.Reference = reference;
  context.Settings = settings;
  context.SourceFiles = sources;
  context.MinPnum = request.MinPnum;
  context.DecimalSeparator = decimalSeparator;
  context.ApplyPose = request.ApplyPose;
  context.Outputs = request.Outputs;
  return context;
}

}  // namespace

TExportContext TSession::ExportContext(const TExportRequest& request) const {
  if (Store)
    return ContextOf(request, &Store->Reference, Store->Settings, Store->SourceFiles,
                     Settings.DecimalSeparator);
  if (Set && Set->Count() > 0)
    return ContextOf(request, &Set->Reference(), Settings.User, Set->Files(),
                     Settings.DecimalSeparator);
  return ContextOf(request, nullptr, Settings.User, {}, Settings.DecimalSeparator);
}

TAverageOutcome TSession::Average(const TAverageRequest& request, TProgress* progress) {
  if (!Set || Set->Count() < 1 || Set->Reference().PointCount() < 1)
    throw std::logic_error("no reference scan with a point is loaded");
  BuildGrids(progress);
  const TScanSet& set = *Set;
  const TRunSettings settings = Settings.User.ForRun();
  const int threads = std::max(1, Settings.Threads);
  const int32_t n = set.Reference().PointCount();

  // Never two stores at once: the previous result goes before the new one is mapped.
  if (request.KeepResult) {
    Store.reset();
    LastSummary.reset();
  }
  StreamedMap.reset();

  std::unique_ptr<IPointExport> exportFile;
  if (request.StreamExport)
    exportFile = MakeExport(request.StreamExport->Format, request.StreamExport->Path,
                            ContextOf(*request.StreamExport, &set.Reference(), Settings.User,
                                      set.Files(), Settings.DecimalSeparator));
  std::unique_ptr<TResultStore> store;
  if (request.KeepResult) {
    store = std::make_unique<TResultStore>();
    // A store of a million records takes a while to be mapped: by all workers.
    store->Points.reserve(static_cast<size_t>(n));
    TouchPagesParallel(store->Points.data(), static_cast<size_t>(n) * sizeof(TAveragedPoint),
                       threads);
    store->Points.resize(static_cast<size_t>(n));
    ThrowIfCancelled(progress);
  }
  std::unique_ptr<TMapBuilder> map;
  if (request.StreamMap)
    map = std::make_unique<TMapBuilder>(
        set.Reference(), MapFrameOf(set.Reference(), settings, threads), *request.StreamMap);
  auto summary = std::make_shared<TRunSummary>(static_cast<int32_t>(set.Count()));
  AverageInOrder(
      set, settings, threads,
      [&](int32_t first, const TAveragedPoint* records, int32_t count) {
        summary->Add(records, static_cast<size_t>(count));
        if (store) std::copy(records, records + count, store->Points.data() + first);
        if (map) map->Add(first, records, count);
        if (exportFile)
          for (int32_t i = 0; i < count; ++i) exportFile->Add(int64_t{first} + i, records[i]);
      },
      progress);

  TAverageOutcome outcome;
  outcome.Summary = summary;
  outcome.FewPartners = FewPartners(*summary, set.Count());
  if (exportFile && !(outcome.FewPartners && request.RefuseFewPartners)) {
    ThrowIfCancelled(progress);
    exportFile->Commit();
    outcome.ExportWritten = true;
  }
  if (store) {
    store->SourceFiles = set.Files();
    store->Settings = Settings.User;
    store->Reference.FileName = set.Reference().FileName;
    store->Reference.GridIndex = set.Reference().GridIndex;
    store->Reference.Pose = set.Reference().Pose;
    store->Reference.PoseProblem = set.Reference().PoseProblem;
    store->Reference.Station = set.Reference().Station;
    Store = std::move(store);
    StoreGeneration = SetGeneration;
  }
  StreamedMap = std::move(map);
  LastSummary = summary;
  return outcome;
}

TAnalysisOutcome TSession::AnalyseAngleSteps(const TAnalysisRequest& request, TProgress* progress) {
  if (!Set || Set->Count() < 1) throw std::logic_error("no scans are loaded");
  TAnalysisOutcome outcome;
  if (Set->Reference().PointCount() < 2) {
    outcome.Verdict = TAnalysisOutcome::TVerdict::TooFewPoints;
    return outcome;
  }
  BuildGrids(progress);
  // The draws go on from the session's generator, which takes them over only when the
  // analysis ends well: a cancelled one leaves it where it was.
  TRandom generator = Generator;
  const bool drawn =
      RunAngleStepAnalysis(*Set, request.PointNumber, Settings.User.ForRun(), generator, *Lang,
                           request.ReportSeparator, outcome.Result, progress);
  Generator = generator;
  if (!drawn) outcome.Verdict = TAnalysisOutcome::TVerdict::TooFewPoints;
  return outcome;
}

void TSession::Export(const TExportRequest& request, TProgress* progress) {
  if (!Store) throw std::logic_error("there is no result to export");
  const TExportContext context = ExportContext(request);
  const std::unique_ptr<IPointExport> file = MakeExport(request.Format, request.Path, context);
  ThrowIfCancelled(progress);
  file->AddAll(Store->Points.data(), Store->Points.size());
  ThrowIfCancelled(progress);
  file->Commit();
}

TMapOutcome TSession::Map(const TMapRequest& request, TProgress* progress) {
  const int threads = std::max(1, Settings.Threads);
  TMapOutcome outcome;
  if (StreamedMap && StreamedMap->Value == request.Value) {
    outcome.Picture = RenderMap(*StreamedMap, request.Scale, threads, MapLegendTexts(*Lang));
    return outcome;
  }
  const std::unique_ptr<TMapBuilder> cells = MapCells(request.Value, progress);
  outcome.Picture = RenderMap(*cells, request.Scale, threads, MapLegendTexts(*Lang));
  return outcome;
}

std::unique_ptr<TMapBuilder> TSession::MapCells(TMapValue value, TProgress* progress) const {
  // The cells are found through the reference scan's points, which the result does not
  // keep: only the scans it was made from can draw it.
  if (!ResultMatchesScans()) throw std::logic_error("there is no result of the loaded scans");
  const int threads = std::max(1, Settings.Threads);
  auto builder = std::make_unique<TMapBuilder>(
      Set->Reference(), MapFrameOf(Set->Reference(), Store->Settings.ForRun(), threads), value);
  ThrowIfCancelled(progress);
  builder->AddAll(*Store, threads);
  ThrowIfCancelled(progress);
  return builder;
}

bool TSession::ResultMatchesScans() const {
  return Store && Set && StoreGeneration == SetGeneration;
}

std::vector<std::string> TSession::LoadedFiles() const {
  return Set ? Set->Files() : std::vector<std::string>{};
}

std::string TSession::ScanFileAt(const std::string& target,
                                 const std::vector<std::string>& scans) const {
  if (!scans.empty()) return SameFileAs(target, scans);
  if (Set)
    if (std::string scan = SameFileAs(target, Set->Files()); !scan.empty()) return scan;
  if (Store) return SameFileAs(target, Store->SourceFiles);
  return {};
}

void TSession::Clear() {
  StreamedMap.reset();
  LastSummary.reset();
  Store.reset();
  Set.reset();
  ++SetGeneration;
}
