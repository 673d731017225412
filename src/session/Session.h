// The session: what every front end (the desktop program, the command line, a script)
// drives. It owns the loaded scans, the settings, the program's one random generator and
// the last result, and offers the commands Load, Average, AnalyseAngleSteps, Export and
// Map. Each command takes the one progress/cancel object (may be null) and returns what
// happened as data: problems, warnings and verdicts, never a text; the texts are made
// from these outcomes by SessionTexts, in English or in the session's language pack. It
// stands above the run engine, the analysis and the writers, and below the front ends.
// A cancelled or failed command throws (TCancelled,
// TFileError, std::exception) and leaves the session as it was, except where a command
// says otherwise. No Qt, no streams, no clock: the front end passes what it needs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "anglesteps/AngleStepAnalysis.h"
#include "common/Progress.h"
#include "common/Random.h"
#include "output/Map.h"
#include "output/MapRender.h"
#include "output/ResultStore.h"
#include "run/RunSettings.h"
#include "scan/Scan.h"
#include "sector/SectorRun.h"
#include "statistics/RunSummary.h"

class TScanSet;
class TLanguagePack;
class TReplacingGroup;
class IPointExport;
struct TExportContext;

// What the commands read: the four numbers of a run, how files are read, the threads.
struct TSessionSettings {
  TUserSettings User;
  char DecimalSeparator = '.';      // of the scan files and the text exports
  bool WithIntensity = false;       // plain text files hold X Y Z I
  bool PlainText = false;           // files without an E57 or LAS signature are plain text
  std::optional<TVector3> Station;  // for files without a station (LAS)
  int Threads = 1;                  // at least 1
  // Runs that do not fit the memory limit are done in sectors (the scans filed to disk as
  // they are read); without, every run is done in memory.
  bool MayUseSectors = false;
  TMemoryOptions Memory;
};

// How a load chose to hold the scans: in memory, or filed to disk for a run in sectors;
// and why.
struct TMemoryChoice {
  bool Sectors = false;
  bool Forced = false;           // sectors were asked for
  uint64_t Need = 0;             // the estimated memory of the run in one piece
  bool AtMost = false;           // Need is a bound from the files' sizes alone
  uint64_t Limit = 0;            // the memory limit
  uint64_t EstimatedPoints = 0;  // of every scan
  std::string WorkFolder;        // of a run in sectors
};

// --- Load --------------------------------------------------------------------------------

enum class TLoadProblemKind {
  Unreadable,  // the file could not be read: Reason says why (it names the file)
  Warning,     // read, but some lines oddly: Warning says what
  NoPoint,     // read, but without a usable point
};

struct TLoadProblem {
  TLoadProblemKind Kind = TLoadProblemKind::Unreadable;
  size_t Scan = 0;     // index in the set; 0 is the reference scan
  std::string Source;  // the scan's file, with "#k" for scan k of a file holding several
  std::string Reason;  // Unreadable: the reader's reason
  TReadWarning Warning{};
  // The layout text lines were read in (X Y Z I, else X Y Z): a warning of lines with
  // fewer or more numbers suggests the other layout only where it would read them.
  bool ReadWithIntensity = false;
};

struct TLoadOutcome {
  // Per scan in set order: its read error, else its warnings, then NoPoint when it was
  // read without a point. A missing file gives none (the load summary says "missing").
  std::vector<TLoadProblem> Problems;
  // The load summary of the protocol (in the session's language).
  std::vector<std::string> Summary;

  bool HasUnreadable() const;
  // A run needs the reference scan read with at least one point.
  bool ReferenceUsable = false;
  // Anything a careful user would refuse (warnings, a scan without a point).
  bool HasWarnings() const;
  TMemoryChoice Memory;
};

struct TLoadRequest {
  std::vector<std::string> Files;  // the first is the reference scan; "FILE#K" picks one
  bool BuildGrids = true;          // else the grids are built by the first command needing them
};

// --- Average -----------------------------------------------------------------------------

// The export of a result: a format of ExportFormats (0..9) into a file.
struct TExportRequest {
  int Format = 0;
  std::string Path;
  int32_t MinPnum = 0;
  bool ApplyPose = false;  // the points in the reference scan's pose
  // With a group, the export replaces its target only when the group is committed (with
  // the map written beside it); without, at the end of the command.
  TReplacingGroup* Outputs = nullptr;
};

struct TMapRequest {
  TMapValue Value = TMapValue::Pnum;
  TMapScaleOptions Scale;
};

struct TAverageRequest {
  // Keep the records as the session's result, for Export and Map afterwards (the desktop
  // program). The previous result is dropped when the run starts, so that two stores are
  // never held at once; a cancelled or failed run then leaves no result.
  bool KeepResult = true;
  // Write this export as the run goes (the command line): the records are then not kept.
  std::optional<TExportRequest> StreamExport;
  // Fill a map of this value as the run goes; Map() renders it afterwards.
  std::optional<TMapValue> StreamMap;
  // When fewer than 1 % of the reference points found a partner, leave the streamed
  // export unwritten (the verdict stands in the outcome).
  bool RefuseFewPartners = false;
};

struct TAverageOutcome {
  // The summary of the run: the protocol's lines come from Summary.Lines.
  std::shared_ptr<const TRunSummary> Summary;
  // Fewer than 1 % of the reference points found a partner (with more than one scan): the
  // steps or the distance limits probably do not fit these scans.
  bool FewPartners = false;
  // The streamed export was written (false when there was none, or it was refused).
  bool ExportWritten = false;
  // The sectors the run was done in; 0 when it was done in one piece.
  size_t Sectors = 0;
  // Of those, the sectors whose results went through files and the merge (the others went
  // straight to the outputs).
  size_t SectorsMerged = 0;
  // Bytes of the work files of a run in sectors (shards and results) at the merge.
  uint64_t WorkBytes = 0;
};

// --- AnalyseAngleSteps ---------------------------------------------------------------------

struct TAnalysisRequest {
  int32_t PointNumber = 10;    // test points: 10, 100, 500 or 1000
  char ReportSeparator = '.';  // the report's decimal separator
};

struct TAnalysisOutcome {
  enum class TVerdict {
    Done,
    TooFewPoints,  // the reference scan holds fewer than two points: nothing to draw
  };
  TVerdict Verdict = TVerdict::Done;
  TAngleStepResult Result;  // the report, the steps to use, the test points' accuracy
};

// --- Map ---------------------------------------------------------------------------------

struct TMapOutcome {
  TMapPicture Picture;
};

// --- the session ---------------------------------------------------------------------------

class TSession {
 public:
  TSession();
  ~TSession();
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  TSessionSettings Settings;
  // The language of the protocol, the reports and the status texts (English until a
  // pack is loaded into it).
  TLanguagePack& Language() { return *Lang; }
  const TLanguagePack& Language() const { return *Lang; }
  // The program's one generator: an analysis that ends well moves it on.
  TRandom Generator;

  // Reads the files (and builds the grids) into a new set, which replaces the loaded one
  // only when everything was read: a cancelled load throws TCancelled and keeps the
  // loaded set and the result. A result of an earlier set stays until the next run, but
  // ResultMatchesScans() then says it belongs to other scans.
  TLoadOutcome Load(const TLoadRequest& request, TProgress* progress);
  // The same for a set the caller made (a script's scans made from arrays): it replaces the
  // loaded set as Load's does, with the grids built when asked; its text files count as
  // read in the layout of Settings.
  TLoadOutcome Adopt(std::unique_ptr<TScanSet> set, bool buildGrids, TProgress* progress);
  // Hands the loaded set over to the caller and drops the result (a script keeps the scans
  // it read apart from the session); null before the first load.
  std::unique_ptr<TScanSet> TakeScans();

  // Checks a scan's name before a load, which may take long (its file opens, "FILE#K"
  // numbers a scan): throws TReadError naming the path and the reason.
  void CheckScanName(const std::string& name) const;

  // Builds the grids of the loaded set now, when the load left them to the first command
  // needing them. Throws std::logic_error before the first load.
  void BuildGrids(TProgress* progress);

  // Averages the loaded set (at least one scan, the reference with a point) under
  // Settings. Throws std::logic_error without such a set.
  TAverageOutcome Average(const TAverageRequest& request, TProgress* progress);

  // The test-point analysis of the loaded set under Settings.
  TAnalysisOutcome AnalyseAngleSteps(const TAnalysisRequest& request, TProgress* progress);

  // Writes the kept result. Throws TFileError, std::logic_error without a result.
  void Export(const TExportRequest& request, TProgress* progress);

  // Renders the map of the last run (its legend in the session's language): the streamed
  // map when it holds this value, else one filled from the kept result. Throws std::logic_error
  // when there is neither.
  TMapOutcome Map(const TMapRequest& request, TProgress* progress);
  // The cells of that map before they are drawn (a script reads their values). The cells
  // keep a reference to the loaded reference scan: they must go before the next load.
  std::unique_ptr<TMapBuilder> MapCells(TMapValue value, TProgress* progress) const;

  // The loaded set (null before the first load) and the last kept result (null when none).
  const TScanSet* Scans() const { return Set.get(); }
  const TResultStore* Result() const { return Store.get(); }
  // The kept result was made from the scans loaded now (not only from as many points).
  bool ResultMatchesScans() const;
  // The files of the loaded set, and of the kept result.
  std::vector<std::string> LoadedFiles() const;
  // The scan file (of `scans`, or loaded or averaged by this session when `scans` is
  // empty) that writing `target` would replace; empty when none.
  std::string ScanFileAt(const std::string& target,
                         const std::vector<std::string>& scans = {}) const;
  // The export context of the kept result, or of the loaded set for a streamed export:
  // what every writer needs beside the records.
  TExportContext ExportContext(const TExportRequest& request) const;

  // Drops the loaded set and the result (the memory goes back before the next load).
  void Clear();

  // A run in sector jobs. After a Load into Settings.Memory.JobFolder, SavePlan writes the
  // plan there: the sectors, the scans' facts, the load summary and `arguments` (what the
  // front end needs to make the same requests again); the sectors' results carry the
  // reference points when `withPoints` (a map is drawn). Returns the number of sectors.
  size_t SavePlan(const std::vector<std::string>& arguments, bool withPoints);
  // Opens the plan of a job folder as a loaded set (the scans' facts and shards, no point
  // in memory) and gives its arguments. Throws TFileError.
  TLoadOutcome OpenPlan(const std::string& folder, std::vector<std::string>& arguments);
  // Averages sector k (0-based) of the opened plan into its result file.
  void RunSector(size_t k, TProgress* progress);
  size_t PlannedSectorCount() const { return Planned.size(); }
  // The loaded scans were put on disk for a run in sectors (no point is held): the angle
  // steps cannot be estimated from them.
  bool ScansOnDisk() const { return Shards != nullptr; }

 private:
  std::unique_ptr<TLanguagePack> Lang;
  std::unique_ptr<TScanSet> Set;
  // The loaded set's points filed to disk, for a run in sectors (the set then holds none).
  std::unique_ptr<TWorkFolder> Work;
  std::unique_ptr<TSectorShards> Shards;
  TMemoryChoice MemoryChoice;
  // Opened from a plan: the sectors were run by their jobs; Average merges their results.
  bool FromPlan = false;
  bool PlanWithPoints = true;
  std::vector<TSectorRange> Planned;
  std::optional<TMapFrame> PlannedFrame;  // of the plan's steps
  TAverageOutcome AverageInSectors(const TAverageRequest& request, TProgress* progress);
  // The end both runs share: the verdict on partners, the export committed, the map and
  // the summary kept.
  TAverageOutcome FinishRun(const TAverageRequest& request,
                            const std::shared_ptr<TRunSummary>& summary,
                            std::unique_ptr<IPointExport> exportFile,
                            std::unique_ptr<TMapBuilder> map, TProgress* progress);
  // The frame of a map of a run in sectors under `settings`.
  TMapFrame SectorMapFrame(const TRunSettings& settings) const;
  // What a kept result tells of its run besides the records: files, settings, reference.
  void KeepRunFacts(TResultStore& store) const;
  uint64_t SetGeneration = 0;  // counts the loads, so a result knows its scans
  std::unique_ptr<TResultStore> Store;
  uint64_t StoreGeneration = 0;
  std::unique_ptr<TMapBuilder> StreamedMap;
  std::shared_ptr<const TRunSummary> LastSummary;
};
