/*
 * Keeps one set of scans and the result averaged from it, and produces exports, maps and angle
 * step analyses from them. Load chooses between holding the points in memory and sorting them into
 * sectors in a work folder; Average follows that choice, and both ways end in FinishRun. Export
 * and Map then work from Store, the kept result. SetGeneration goes up whenever the scans change
 * hands, and comparing it with StoreGeneration tells whether the result still belongs to the
 * loaded scans. For separate sector jobs, SavePlan writes the state down, OpenPlan restores it,
 * RunSector does one sector and Average merges them.
 */
#include "session/Session.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "common/FileError.h"
#include "common/HugePages.h"
#include "common/ReplacingFile.h"
#include "lang/LanguagePack.h"
#include "output/ExportFormats.h"
#include "output/PointExport.h"
#include "run/RunEngine.h"
#include "run/ScanLoader.h"
#include "scan/ScanSet.h"
#include "sector/SectorPlan.h"
#include "session/ResultFile.h"
#include "session/SessionTexts.h"

bool TLoadOutcome::HasUnreadable() const {
  return std::any_of(Problems.begin(), Problems.end(),
                     [](const TLoadProblem& p) { return p.Kind == TLoadProblemKind::Unreadable; });
}

// Every kind but Unreadable counts here, so a scan without a point is a warning too.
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
    // An unreadable scan gives exactly one problem; its warnings and point count are not looked
    // at.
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
      // The same problem object serves all entries of a scan, so the last warning must be cleared
      // or it would be repeated here.
      problem.Warning = {};
      outcome.Problems.push_back(problem);
    }
  }
  // The count is tested first because ReadErrors[0] and Reference() need at least one scan.
  outcome.ReferenceUsable =
      set.Count() > 0 && set.ReadErrors[0].empty() && set.Reference().PointCount() > 0;
  return outcome;
}

// Almost no partner at all: the steps or the limits do not fit these scans.
bool FewPartners(const TRunSummary& summary, size_t scanCount) {
  const std::vector<int32_t>& histogram = summary.Histogram();
  const int64_t alone = histogram.size() > 1 ? histogram[1] : 0;
  // True when under one record in a hundred has a partner. With 10000 records and 9901 alone, 99 *
  // 100 = 9900 is below 10000, so it holds; with 9900 alone, 10000 is not. A single scan can have
  // no partners and is never reported, nor is an empty summary (0 < 0).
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
  // Zero or a negative setting still gives one worker.
  options.Threads = std::max(1, settings.Threads);
  options.Station = settings.Station;
  return options;
}

}  // namespace

// The leading :: reaches the free function; the bare name would find this method again.
void TSession::CheckScanName(const std::string& name) const {
  ::CheckScanName(name, LoadOptionsOf(Settings));
}

// Reads the scans with the current settings and puts them in place of the loaded ones through
// Adopt. If reading fails or is cancelled by an exception, Adopt is not reached and the earlier
// scans stay as they are.
TLoadOutcome TSession::Load(const TLoadRequest& request, TProgress* progress) {
  const TLoadOptions options = LoadOptionsOf(Settings);
  TMemoryChoice choice;
  if (Settings.MayUseSectors) {
    // A limit of 0 stands for the default one.
    choice.Limit = Settings.Memory.Limit ? Settings.Memory.Limit : DefaultMemoryLimit();
    // Either a number of sectors or a job folder forces sectors, however small the scans are. The
    // estimate is then given 0 in place of the limit.
    const bool forced = Settings.Memory.Sectors > 0 || !Settings.Memory.JobFolder.empty();
    // Sectors asked for need the exact bound (of the disk space too).
    const TRunEstimate estimate =
        EstimateRun(request.Files, Settings.PlainText, false, forced ? 0 : choice.Limit);
    choice.Need = estimate.InMemoryBytes;
    choice.AtMost = estimate.Coarse;
    choice.EstimatedPoints = estimate.TotalPoints;
    choice.Forced = Settings.Memory.Sectors > 0 || !Settings.Memory.JobFolder.empty();
    // A need equal to the limit still runs in memory; one byte more goes to sectors.
    choice.Sectors = choice.Forced || choice.Need > choice.Limit;
    if (choice.Sectors) {
      // The new scans replace the loaded ones only once they are all read: the folder of
      // the earlier ones stays until then.
      auto work =
          Settings.Memory.JobFolder.empty()
              ? std::make_unique<TWorkFolder>(Settings.Memory.WorkDir)
              : std::make_unique<TWorkFolder>(Settings.Memory.JobFolder, TWorkFolder::TKept{});
      // Every point once, the reference's with its index and cell, and its result record.
      const uint64_t reference = estimate.Points.empty() ? 0 : estimate.Points[0];
      // Checked before any scan is read, so a full disk shows up early. The last term keeps 64 MiB
      // spare.
      CheckFreeSpace(work->Path(), estimate.TotalPoints * sizeof(TScanPoint) +
                                       reference * (12 + SectorResultRecordBytes()) +
                                       (uint64_t{64} << 20));
      auto shards = std::make_unique<TSectorShards>(work->Path(), Settings.User.ForRun());
      choice.WorkFolder = work->Path().string();
      std::unique_ptr<TScanSet> set =
          LoadScanSet(request.Files, options, *Lang, progress, shards.get());
      // Adopt clears Work, Shards and MemoryChoice, so the new ones must be stored after it; set
      // earlier they would be thrown away. No grids are built here, since a sector's grids come
      // with the sector.
      TLoadOutcome outcome = Adopt(std::move(set), false, progress);
      Work = std::move(work);
      Shards = std::move(shards);
      MemoryChoice = choice;
      outcome.Memory = choice;
      return outcome;
    }
  }
  // The new scans replace the loaded ones only once they are all read.
  TLoadOutcome outcome =
      Adopt(LoadScanSet(request.Files, options, *Lang, progress), request.BuildGrids, progress);
  // When sectors are not permitted, the choice goes back just as it was constructed.
  outcome.Memory = choice;
  return outcome;
}

// Replaces the loaded scans. Building the grids and drawing up the outcome come first, while the
// old scans are still in place, so an exception there changes nothing in the session. They also
// need the set before it is moved from. Store is left alone: the earlier result can still be
// exported after a load.
TLoadOutcome TSession::Adopt(std::unique_ptr<TScanSet> set, bool buildGrids, TProgress* progress) {
  if (buildGrids) BuildScanGrids(*set, std::max(1, Settings.Threads), progress);
  TLoadOutcome outcome = OutcomeOf(*set, Settings.WithIntensity);
  outcome.Summary = set->Summary(*Lang);
  // A streamed map refers to the reference scan it was filled from.
  StreamedMap.reset();
  Set = std::move(set);
  // Shards was made on a path inside Work's folder, so it goes before the folder does.
  Shards.reset();
  Work.reset();
  MemoryChoice = TMemoryChoice();
  // Scans read directly have no plan; without this the next sector run would merge the old plan's
  // sectors.
  FromPlan = false;
  Planned.clear();
  PlannedFrame.reset();
  // From here on the kept result no longer matches the scans, and MapCells refuses it.
  ++SetGeneration;
  return outcome;
}

// Hands the scans to the caller, who owns them from then on. Set is null afterwards, so Average
// and BuildGrids throw until new scans are loaded. The streamed map goes first because it refers
// to the reference scan being given away.
std::unique_ptr<TScanSet> TSession::TakeScans() {
  StreamedMap.reset();
  LastSummary.reset();
  Store.reset();
  ++SetGeneration;
  return std::move(Set);
}

void TSession::BuildGrids(TProgress* progress) {
  if (!Set) throw std::logic_error("no scans are loaded");
  if (Shards) return;  // a sector's grids are built with it
  // The grid of scan 1 stands for those of the whole set: if it is there, nothing is rebuilt, so
  // calling this before each run costs little. With the reference alone there is nothing to search
  // and no grid is made.
  if (Set->Count() > 1 && !Set->Grid(1))
    BuildScanGrids(*Set, std::max(1, Settings.Threads), progress);
}

namespace {

// What every writer needs beside the records: the one place it is filled.
TExportContext ContextOf(const TExportRequest& request, const TScan* reference,
                         const TUserSettings& settings, const std::vector<std::string>& sources,
                         char decimalSeparator) {
  TExportContext context;
  // Just the pointer is handed on, so the scan must outlive the context. It is null when neither a
  // result nor a scan is there.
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

// A kept result comes before the loaded scans, with the reference facts, settings and source files
// it was made with. Changing the settings after a run therefore does not alter what its export
// says. The decimal separator is the exception: it is a matter of output and is taken from the
// current settings.
TExportContext TSession::ExportContext(const TExportRequest& request) const {
  if (Store) {
    TExportContext context = ContextOf(request, &Store->Reference, Store->Settings,
                                       Store->SourceFiles, Settings.DecimalSeparator);
    context.GridBounds = Store->GridBounds;
    return context;
  }
  if (Set && Set->Count() > 0) {
    TExportContext context = ContextOf(request, &Set->Reference(), Settings.User, Set->Files(),
                                       Settings.DecimalSeparator);
    if (Shards) context.GridBounds = Shards->ReferenceGrid();
    return context;
  }
  return ContextOf(request, nullptr, Settings.User, {}, Settings.DecimalSeparator);
}

// Averages in memory, or passes on to AverageInSectors when the scans were loaded into sectors.
// One pass over the records feeds the summary, the kept store, the map and the export file,
// whichever were asked for.
TAverageOutcome TSession::Average(const TAverageRequest& request, TProgress* progress) {
  if (!Set || Set->Count() < 1 || Set->Reference().PointCount() < 1)
    throw std::logic_error("no reference scan with a point is loaded");
  if (Shards) return AverageInSectors(request, progress);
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
    // reserve gives the memory without touching it and resize then writes every element on this
    // thread. The pages are touched in between so that the workers share the cost of mapping them;
    // after resize it would be too late.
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
  // The consumer gets runs of consecutive records with the index of the first. A run with first
  // 4096 and count 1024 fills slots 4096 to 5119 of the store, which must already have its full
  // size for that.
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

  TAverageOutcome outcome =
      FinishRun(request, summary, std::move(exportFile), std::move(map), progress);
  // The store is put in place only after FinishRun returned. If the run is cancelled or the export
  // cannot be committed, there is no kept result, rather than one that is partly filled.
  if (store) {
    KeepRunFacts(*store);
    Store = std::move(store);
    // Ties the result to the scans it came from, for ResultMatchesScans.
    StoreGeneration = SetGeneration;
  }
  return outcome;
}

// The common end of both kinds of run: commits the export file and keeps the map and the summary.
// An exception from here leaves LastSummary and StreamedMap as the caller prepared them.
TAverageOutcome TSession::FinishRun(const TAverageRequest& request,
                                    const std::shared_ptr<TRunSummary>& summary,
                                    std::unique_ptr<IPointExport> exportFile,
                                    std::unique_ptr<TMapBuilder> map, TProgress* progress) {
  TAverageOutcome outcome;
  outcome.Summary = summary;
  outcome.FewPartners = FewPartners(*summary, Set->Count());
  // A refused export is never committed: the file object is dropped at the end of this function
  // and ExportWritten is not set. The summary and the map are still kept, so the user can see what
  // the run found.
  if (exportFile && !(outcome.FewPartners && request.RefuseFewPartners)) {
    // The last point at which a cancel can still stop the export.
    ThrowIfCancelled(progress);
    exportFile->Commit();
    outcome.ExportWritten = true;
  }
  // A run without a map passes null, which clears the member.
  StreamedMap = std::move(map);
  LastSummary = summary;
  return outcome;
}

// The sector counterpart of Average. Either the sectors are averaged here and merged as they go,
// or, with an opened plan, the results the jobs left are merely merged. Both ways hand their
// records to the same consumer, so summary, map, export and kept result are made alike.
TAverageOutcome TSession::AverageInSectors(const TAverageRequest& request, TProgress* progress) {
  if (request.KeepResult && FromPlan)
    throw std::logic_error("a run of sector jobs keeps no result");
  const TScanSet& set = *Set;
  const TRunSettings settings = Settings.User.ForRun();
  const int threads = std::max(1, Settings.Threads);
  StreamedMap.reset();
  const uint64_t limit = Settings.Memory.Limit ? Settings.Memory.Limit : DefaultMemoryLimit();
  // Two sectors are held at once (one averaged, the next read): each gets half the limit.
  const std::vector<TSectorRange> sectors =
      FromPlan ? Planned : PlanSectors(*Shards, Settings.Memory.Sectors, limit / 2);
  // The map places a record by its reference point, and the jobs were run with points only if the
  // plan says so.
  if (FromPlan && request.StreamMap && !PlanWithPoints)
    throw std::logic_error("the plan was made without a map");

  std::unique_ptr<IPointExport> exportFile;
  if (request.StreamExport)
    exportFile = MakeExport(request.StreamExport->Format, request.StreamExport->Path,
                            ExportContext(*request.StreamExport));
  std::unique_ptr<TMapBuilder> map;
  if (request.StreamMap)
    map = std::make_unique<TMapBuilder>(set.Reference(), SectorMapFrame(settings),
                                        *request.StreamMap);
  // The kept result goes to a work file of its own, with each record's reference point
  // (for the map) and cell: it stays when the scans' work files go with the next load.
  // Never two results at once: the previous one goes first.
  std::unique_ptr<TResultFile> resultFile;
  // The refusals above come before this, so a refused request does not cost the user the earlier
  // result.
  if (request.KeepResult) {
    Store.reset();
    LastSummary.reset();
    resultFile = std::make_unique<TResultFile>(Settings.Memory.WorkDir,
                                               static_cast<uint64_t>(set.Reference().PointCount()));
  }
  auto summary = std::make_shared<TRunSummary>(static_cast<int32_t>(set.Count()));
  std::vector<TAveragedPoint> records;
  // Without a structured reference the export gets a null cell instead of one that means nothing.
  const bool structured = Shards->ReferenceStructured();
  const TMergeConsumer consume = [&](const TMergedRecord* merged, size_t count) {
    // The summary takes plain records in one array, so they are copied out of the merged ones. The
    // vector lives outside the consumer and keeps its memory from one call to the next.
    records.resize(count);
    for (size_t i = 0; i < count; ++i) records[i] = merged[i].Record;
    summary->Add(records.data(), count);
    for (size_t i = 0; i < count; ++i) {
      if (map) map->Add(merged[i].Point, merged[i].Record);
      if (exportFile)
        exportFile->AddWithCell(merged[i].Index, merged[i].Record,
                                structured ? &merged[i].Cell : nullptr);
      // Append numbers records by their arrival, while Export later takes the position in the file
      // as the index. This therefore relies on the merge delivering them in index order and
      // without gaps.
      if (resultFile) resultFile->Append(merged[i].Record, merged[i].Point, merged[i].Cell);
    }
  };
  // Points are asked for when the map or the result file needs them; the summary and the export do
  // without.
  const bool withPoints = map != nullptr || resultFile != nullptr;
  // Filled by the averaging branch alone. With a limit of 8 GiB the last argument there is
  // 8589934592 / 16 / 256 = 2097152 waiting records.
  TSectorRunStats stats;
  if (FromPlan)
    MergeSectors(*Shards, sectors, consume, progress, PlanWithPoints);
  else
    // A sixteenth of the limit for the records that wait for their turn (some 250 bytes each).
    ::AverageInSectors(*Shards, sectors, settings, threads, consume, progress, withPoints, &stats,
                       static_cast<size_t>(limit / 16 / 256));
  // Needed before the file is read: of 10000 records the last 1808 would still sit in the buffer,
  // and Read would refuse them.
  if (resultFile) resultFile->Finish();

  // Adds up the regular files directly inside the work folder. The kept result has a folder of its
  // own and is not in this sum.
  uint64_t workBytes = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(Work->Path(), error))
    if (entry.is_regular_file(error)) workBytes += entry.file_size(error);
  TAverageOutcome outcome =
      FinishRun(request, summary, std::move(exportFile), std::move(map), progress);
  outcome.Sectors = sectors.size();
  // A merge of jobs fills no statistics, so all the planned sectors are counted.
  outcome.SectorsMerged = FromPlan ? sectors.size() : stats.Merged;
  outcome.WorkBytes = workBytes;
  if (resultFile) {
    auto store = std::make_unique<TResultStore>();
    // A store with a File has its records on disk and leaves Points empty; Export tells the two
    // kinds apart by this member.
    store->File = std::move(resultFile);
    KeepRunFacts(*store);
    if (structured) store->GridBounds = Shards->ReferenceGrid();
    Store = std::move(store);
    StoreGeneration = SetGeneration;
  }
  return outcome;
}

// Finds the map's frame without the points in memory. The survey costs a pass over the reference,
// so one made earlier is used where it fits.
TMapFrame TSession::SectorMapFrame(const TRunSettings& settings) const {
  // The frame comes from the survey made while the scans were read, unless the steps have
  // changed since.
  const TRunSettings surveyed = Shards->ReferenceSurvey().Settings();
  // A frame holds only for the half steps it was surveyed with; other settings do not matter here.
  const bool sameSteps =
      surveyed.HalfStepHz == settings.HalfStepHz && surveyed.HalfStepV == settings.HalfStepV;
  // With an opened plan and equal steps the plan's frame is taken; with scans read in this session
  // and equal steps, the survey's. Everything else, a plan without a frame included, surveys the
  // reference again from the sectors.
  return FromPlan && PlannedFrame && sameSteps ? *PlannedFrame
         : !FromPlan && sameSteps              ? Shards->ReferenceSurvey().Frame()
                                               : SurveyReference(*Shards, settings).Frame();
}

// Copies what an export needs to know of the run, so the result outlives the scans. The reference
// is copied field by field, without its points. It must be called while Set is still the set that
// was averaged.
void TSession::KeepRunFacts(TResultStore& store) const {
  const TScan& reference = Set->Reference();
  store.SourceFiles = Set->Files();
  store.Settings = Settings.User;
  store.Reference.FileName = reference.FileName;
  store.Reference.GridIndex = reference.GridIndex;
  store.Reference.Pose = reference.Pose;
  store.Reference.PoseProblem = reference.PoseProblem;
  store.Reference.Station = reference.Station;
}

TAnalysisOutcome TSession::AnalyseAngleSteps(const TAnalysisRequest& request, TProgress* progress) {
  if (!Set || Set->Count() < 1) throw std::logic_error("no scans are loaded");
  if (Shards) throw std::logic_error("the angle steps are estimated from scans held in memory");
  TAnalysisOutcome outcome;
  // Too few points is an answer for the user and not an error, so it comes back as a verdict.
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
  // Also reached when nothing could be drawn; only an exception leaves the session's generator
  // untouched.
  Generator = generator;
  if (!drawn) outcome.Verdict = TAnalysisOutcome::TVerdict::TooFewPoints;
  return outcome;
}

// Writes the kept result to a file in the requested format. The loaded scans are not needed, so
// this works after they have been replaced.
void TSession::Export(const TExportRequest& request, TProgress* progress) {
  if (!Store) throw std::logic_error("there is no result to export");
  const TExportContext context = ExportContext(request);
  const std::unique_ptr<IPointExport> file = MakeExport(request.Format, request.Path, context);
  ThrowIfCancelled(progress);
  if (Store->File) {
    // Read back a block at a time, with the cells a reference held without points needs.
    const int64_t n = Store->Count();
    Store->ForEachBlock(Store->Reference, [&](int64_t first, const TAveragedPoint* records,
                                              const TScanPoint*, const TGridIndex* cells,
                                              size_t count) {
      // The index of a record is its position in the whole result: the block's first plus the
      // place within it.
      for (size_t i = 0; i < count; ++i)
        file->AddWithCell(first + static_cast<int64_t>(i), records[i], cells ? &cells[i] : nullptr);
      ThrowIfCancelled(progress);
      // With 20000 records, a block ending at 15000 gives 15000 * 100 / 20000 = 75. The product is
      // formed in 64 bits before it is narrowed.
      if (progress && n > 0)
        progress->SetPercent(static_cast<int>((first + static_cast<int64_t>(count)) * 100 / n));
    });
  } else {
    file->AddAll(Store->Points.data(), Store->Points.size());
  }
  // AddAll above takes no progress, so for a result in memory this is where a cancel is noticed
  // before the file is committed.
  ThrowIfCancelled(progress);
  file->Commit();
}

TMapOutcome TSession::Map(const TMapRequest& request, TProgress* progress) {
  const int threads = std::max(1, Settings.Threads);
  TMapOutcome outcome;
  // The map filled during the run shows one value. The same value at another scale is just drawn
  // again; another value has to go back to the kept records.
  if (StreamedMap && StreamedMap->Value == request.Value) {
    outcome.Picture = RenderMap(*StreamedMap, request.Scale, threads, MapLegendTexts(*Lang));
    return outcome;
  }
  const std::unique_ptr<TMapBuilder> cells = MapCells(request.Value, progress);
  outcome.Picture = RenderMap(*cells, request.Scale, threads, MapLegendTexts(*Lang));
  return outcome;
}

// Fills a new map from the kept result and leaves the session unchanged.
std::unique_ptr<TMapBuilder> TSession::MapCells(TMapValue value, TProgress* progress) const {
  // The cells are found through the reference scan's points, which the result does not
  // keep: only the scans it was made from can draw it.
  if (!ResultMatchesScans()) throw std::logic_error("there is no result of the loaded scans");
  // The frame below is made with the settings kept in the store, not the current ones: the records
  // belong to those steps even if the user has changed them since.
  const int threads = std::max(1, Settings.Threads);
  // A result kept in a file (a run in sectors) has its reference points with it; the frame
  // is then that of the scans' survey.
  const TMapFrame frame = Store->File && Shards
                              ? SectorMapFrame(Store->Settings.ForRun())
                              : MapFrameOf(Set->Reference(), Store->Settings.ForRun(), threads);
  auto builder = std::make_unique<TMapBuilder>(Set->Reference(), frame, value);
  ThrowIfCancelled(progress);
  builder->AddAll(*Store, threads);
  ThrowIfCancelled(progress);
  return builder;
}

// Averaging at generation 3 stores 3; the next load makes it 4, and the result no longer matches
// although it is still there to be exported.
bool TSession::ResultMatchesScans() const {
  return Store && Set && StoreGeneration == SetGeneration;
}

std::vector<std::string> TSession::LoadedFiles() const {
  return Set ? Set->Files() : std::vector<std::string>{};
}

// Gives the scan file that is the same file as target, or an empty string if there is none. A list
// passed in decides alone; otherwise the loaded scans are searched first and then the files the
// kept result came from, which may differ from them.
std::string TSession::ScanFileAt(const std::string& target,
                                 const std::vector<std::string>& scans) const {
  if (!scans.empty()) return SameFileAs(target, scans);
  if (Set)
    if (std::string scan = SameFileAs(target, Set->Files()); !scan.empty()) return scan;
  if (Store) return SameFileAs(target, Store->SourceFiles);
  return {};
}

// Drops the scans and the result together. The map goes before the scans it refers to, and the
// shards before their folder. The generation goes up here as in any other change of the scans.
void TSession::Clear() {
  StreamedMap.reset();
  Shards.reset();
  Work.reset();
  LastSummary.reset();
  Store.reset();
  Set.reset();
  ++SetGeneration;
}

// ---- runs in sector jobs ------------------------------------------------------------------

namespace {

// GetScan reads "1" as true and anything else as false.
std::string Flag(bool b) { return b ? "1" : "0"; }

// Writes one scan's facts, without its points, under keys ending in its index. GetScan reads the
// fields back by position, so both must be changed together.
void PutScan(TPlanFile& plan, size_t i, const TScanSet& set) {
  const TScan& scan = set.Scan(i);
  const std::string n = std::to_string(i);
  plan.Set("scan-" + n,
           {set.Sources()[i], scan.FileName, Flag(scan.Exists), std::to_string(scan.PointCount()),
            std::to_string(scan.NotUsed), scan.IntensityRule, set.ReadErrors[i], scan.PoseProblem});
  // A missing pose writes no key at all, and GetScan tests for the key. The list has 13 entries:
  // nine of the rotation row by row, three of the translation and the flag.
  if (scan.Pose) {
    std::vector<std::string> pose;
    for (const auto& row : scan.Pose->Rotation)
      for (Extended v : row) pose.push_back(TPlanFile::ExtendedText(v));
    for (Extended v :
         {scan.Pose->Translation.X, scan.Pose->Translation.Y, scan.Pose->Translation.Z})
      pose.push_back(TPlanFile::ExtendedText(v));
    pose.push_back(Flag(scan.Pose->Rigid));
    plan.Set("pose-" + n, pose);
  }
  if (scan.Station)
    plan.Set("station-" + n,
             {TPlanFile::ExtendedText(scan.Station->X), TPlanFile::ExtendedText(scan.Station->Y),
              TPlanFile::ExtendedText(scan.Station->Z)});
  // Four numbers per warning in one flat list. It is written even when empty, because GetScan
  // fetches it without asking whether it is there.
  std::vector<std::string> warnings;
  for (const TReadWarning& w : scan.Warnings)
    for (uint64_t v : {static_cast<uint64_t>(w.Kind), w.Count, w.FirstLine, w.Stated})
      warnings.push_back(std::to_string(v));
  plan.Set("warnings-" + n, warnings);
}

// Rebuilds a scan from what PutScan wrote and adds it to the set. The lists of fixed length are
// checked for their size before they are indexed.
void GetScan(const TPlanFile& plan, size_t i, TScanSet& set) {
  const std::string n = std::to_string(i);
  const std::vector<std::string>& v = plan.Get("scan-" + n);
  if (v.size() != 8) throw TFileError("scan-" + n, "the plan's scan is damaged");
  auto scan = std::make_unique<TScan>();
  scan->FileName = v[1];
  scan->Exists = v[2] == "1";
  // The plan holds the number of points, not the points themselves, which stay in the sectors.
  scan->StreamedPoints = static_cast<int32_t>(std::stoll(v[3]));
  scan->NotUsed = static_cast<int32_t>(std::stoll(v[4]));
  scan->IntensityRule = v[5];
  scan->PoseProblem = v[7];
  bool ok = true;
  // Collects failures in ok instead of throwing, so a single check after the pose and the station
  // covers all their numbers.
  auto ext = [&](const std::string& text) {
    bool good = false;
    const Extended e = TPlanFile::ExtendedOf(text, good);
    ok = ok && good;
    return e;
  };
  if (plan.Has("pose-" + n)) {
    const std::vector<std::string>& p = plan.Get("pose-" + n);
    if (p.size() != 13) throw TFileError("pose-" + n, "the plan's pose is damaged");
    TPose pose;
    // Row 1, column 2 is entry 1 * 3 + 2 = 5, matching the row by row order of PutScan.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) pose.Rotation[r][c] = ext(p[static_cast<size_t>(r * 3 + c)]);
    pose.Translation = TVector3{ext(p[9]), ext(p[10]), ext(p[11])};
    pose.Rigid = p[12] == "1";
    scan->Pose = pose;
  }
  if (plan.Has("station-" + n)) {
    const std::vector<std::string>& p = plan.Get("station-" + n);
    if (p.size() != 3) throw TFileError("station-" + n, "the plan's station is damaged");
    scan->Station = TVector3{ext(p[0]), ext(p[1]), ext(p[2])};
  }
  if (!ok) throw TFileError("scan-" + n, "the plan's numbers are damaged");
  const std::vector<std::string>& w = plan.Get("warnings-" + n);
  // Eight numbers give two warnings, from k = 0 and k = 4. The condition keeps k + 3 inside the
  // list.
  for (size_t k = 0; k + 3 < w.size(); k += 4)
    scan->Warnings.push_back({static_cast<TReadWarningKind>(std::stoul(w[k])),
                              std::stoull(w[k + 1]), std::stoull(w[k + 2]), std::stoull(w[k + 3])});
  // Field 0 is the source and field 6 the read error, so OutcomeOf reports the same unreadable
  // scans as after the load.
  set.AddScan(std::move(scan), v[0], v[6]);
}

}  // namespace

// Writes into the work folder what a separate process needs to average one sector or merge them
// all. Returns the number of sectors; RunSector takes 0 up to one less than that.
size_t TSession::SavePlan(const std::vector<std::string>& arguments, bool withPoints) {
  if (!Set || !Shards || !Work) throw std::logic_error("no scans are loaded in sectors");
  const uint64_t limit = Settings.Memory.Limit ? Settings.Memory.Limit : DefaultMemoryLimit();
  // A job works on one sector, so the whole limit goes to it, where AverageInSectors halves the
  // limit for the two it holds.
  const std::vector<TSectorRange> sectors = PlanSectors(*Shards, Settings.Memory.Sectors, limit);
  // The need of the largest sector, stored as job-memory: what a job must have whichever sector it
  // is given.
  uint64_t largest = 0;
  for (const TSectorRange& r : sectors) largest = std::max(largest, SectorMemory(*Shards, r));
  TPlanFile plan;
  plan.Set("arguments", arguments);
  plan.Set("files", Set->Files());
  plan.Set("load-summary", Set->Summary(*Lang));
  plan.SetNumber("scans", Set->Count());
  for (size_t i = 0; i < Set->Count(); ++i) PutScan(plan, i, *Set);
  plan.SetNumber("with-points", withPoints ? 1 : 0);
  // The map's frame under the plan's steps, from the survey made while the scans were read.
  PutMapFrame(plan, Shards->ReferenceSurvey().Frame(), Settings.User.ForRun());
  PutShards(plan, *Shards, sectors);
  plan.SetNumber("job-memory", largest);
  plan.Write(Work->Path() / "plan");
  return sectors.size();
}

// Restores the state SavePlan wrote. The folder, scans, sectors and frame are read into locals
// first, so a damaged one throws while the loaded scans are still in place. arguments is already
// overwritten by then.
TLoadOutcome TSession::OpenPlan(const std::string& folder, std::vector<std::string>& arguments) {
  auto work = std::make_unique<TWorkFolder>(folder, TWorkFolder::TExisting{});
  const TPlanFile plan = TPlanFile::Read(work->Path() / "plan");
  arguments = plan.Get("arguments");
  auto set = std::make_unique<TScanSet>(plan.Get("files"));
  const uint64_t count = plan.Number("scans");
  // The scans must be added in their old order, since the first one is the reference.
  for (size_t i = 0; i < count; ++i) GetScan(plan, i, *set);
  const TRunSettings settings = Settings.User.ForRun();
  auto shards = std::make_unique<TSectorShards>(work->Path(), settings);
  std::vector<TSectorRange> sectors = GetShards(plan, *shards);
  shards->PlanHash = plan.Hash();
  std::optional<TMapFrame> frame = GetMapFrame(plan, settings);

  TLoadOutcome outcome = OutcomeOf(*set, Settings.WithIntensity);
  // The lines come from the plan as they were at the load; they are not drawn up again.
  outcome.Summary = plan.Get("load-summary");
  StreamedMap.reset();
  Set = std::move(set);
  ++SetGeneration;
  // The old shards are released before the next line lets their folder go.
  Shards = std::move(shards);
  Work = std::move(work);
  MemoryChoice = TMemoryChoice();
  MemoryChoice.Sectors = MemoryChoice.Forced = true;
  MemoryChoice.WorkFolder = folder;
  outcome.Memory = MemoryChoice;
  // From now on Average merges the planned sectors instead of averaging them.
  FromPlan = true;
  PlanWithPoints = plan.Number("with-points") != 0;
  Planned = std::move(sectors);
  PlannedFrame = frame;
  return outcome;
}

// Averages sector k of the opened plan, with k counted from 0: a plan of four sectors takes 0 to
// 3. The sectors have to be run before Average, which for an opened plan merges their results and
// computes none itself.
void TSession::RunSector(size_t k, TProgress* progress) {
  if (!FromPlan || !Shards) throw std::logic_error("no plan is opened");
  if (k >= Planned.size())
    throw std::out_of_range("the plan has " + std::to_string(Planned.size()) + " sectors");
  ::RunSector(*Shards, Planned, k, Settings.User.ForRun(), std::max(1, Settings.Threads), progress,
              nullptr, PlanWithPoints);
}
