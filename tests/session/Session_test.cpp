#include "session/Session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "lang/LanguagePack.h"
#include "output/ExportFormats.h"
#include "output/Map.h"
#include "scan/ScanSet.h"
#include "session/SessionTexts.h"
#include "support/TempDir.h"

namespace {

const std::string Examples = TEST_DATA_DIR "/../examples/";

std::vector<std::string> ExampleScans() {
  return {Examples + "scan0.txt", Examples + "scan1.txt", Examples + "scan2.txt"};
}

// A session set up as the golden test's command line: X Y Z I, 0.05-gon steps.
void SetUpExamples(TSession& session) {
  session.Settings.WithIntensity = true;
  session.Settings.User.VerticalStep = 0.05L;
  session.Settings.User.HorizontalStep = 0.05L;
  session.Settings.Threads = 2;
}

// A progress object that asks to stop once a given status text is set.
class CancelAtStatus : public TProgress {
 public:
  explicit CancelAtStatus(std::string prefix) : Prefix(std::move(prefix)) {}

 protected:
  void StatusChanged(const std::string& text) override {
    if (text.rfind(Prefix, 0) == 0) RequestCancel();
  }

 private:
  std::string Prefix;
};

TEST(Session, LoadTellsEveryProblemWithItsScanAndTheTextsNameTheFile) {
  TempDir dir;
  TSession session;
  const std::string reference = dir.Write("ref.txt", "header\n1 2 3\n4 5 6\n");
  const std::string empty = dir.Write("empty.txt", "");
  const TLoadOutcome outcome =
      session.Load({{reference, "/dev/zero", empty, dir.File("missing.txt")}}, nullptr);
  ASSERT_EQ(outcome.Problems.size(), 3u);
  EXPECT_EQ(outcome.Problems[0].Kind, TLoadProblemKind::Warning);
  EXPECT_EQ(outcome.Problems[0].Warning.Kind, TReadWarningKind::Letters);
  EXPECT_EQ(outcome.Problems[0].Source, reference);
  EXPECT_EQ(outcome.Problems[1].Kind, TLoadProblemKind::Unreadable);
  EXPECT_EQ(outcome.Problems[1].Scan, 1u);
  EXPECT_NE(outcome.Problems[1].Reason.find("/dev/zero"), std::string::npos);
  EXPECT_EQ(outcome.Problems[2].Kind, TLoadProblemKind::NoPoint);
  EXPECT_EQ(outcome.Problems[2].Scan, 2u);
  EXPECT_TRUE(outcome.ReferenceUsable);
  EXPECT_TRUE(outcome.HasUnreadable());
  EXPECT_TRUE(outcome.HasWarnings());
  EXPECT_EQ(outcome.Summary, session.Scans()->Summary(session.Language()));

  // English, and the pack's words with the same facts.
  EXPECT_EQ(LoadProblemText(outcome.Problems[2], '.'),
            "'" + empty + "' holds no usable point: no reference point finds a partner in it");
  EXPECT_EQ(LoadProblemText(outcome.Problems[1], '.'), "scan file " + outcome.Problems[1].Reason);
  const std::string english = LoadProblemText(outcome.Problems[0], '.');
  EXPECT_EQ(english.rfind("'" + reference + "': 1 line holds letters (first: line 1)", 0), 0u)
      << english;
  TLanguagePack german;
  ASSERT_TRUE(german.LoadPack(LANG_DIR "/Deutsch.pck"));
  const std::string packText = LoadProblemText(outcome.Problems[0], '.', german);
  EXPECT_EQ(packText.rfind(reference + ": ", 0), 0u) << packText;
  EXPECT_NE(packText.find("Zeile 1"), std::string::npos) << packText;
  EXPECT_EQ(LoadProblemText(outcome.Problems[2], '.', german),
            german.Text(TextId::ScanHoldsNoPoint, {empty}));
}

// A line with more (or fewer) numbers than the layout reads suggests the other layout only
// when that layout would read it: four numbers read as X Y Z may be X Y Z I, five read as
// X Y Z I are neither; three read as X Y Z I may be X Y Z, two read as X Y Z are neither.
TEST(Session, TheOtherLayoutIsSuggestedOnlyWhereItWouldReadTheLines) {
  TempDir dir;
  TLanguagePack german;
  ASSERT_TRUE(german.LoadPack(LANG_DIR "/Deutsch.pck"));
  const TLanguagePack english;
  struct Case {
    const char* lines;
    bool withIntensity;
    TReadWarningKind kind;
    bool suggested;
  };
  const Case cases[] = {
      {"1 2 3 4\n5 6 7 8\n", false, TReadWarningKind::MoreNumbers, true},
      {"1 2 3 4 5\n5 6 7 8\n", true, TReadWarningKind::MoreNumbers, false},
      {"1 2 3\n5 6 7 8\n", true, TReadWarningKind::FewerNumbers, true},
      {"1 2\n5 6 7\n", false, TReadWarningKind::FewerNumbers, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lines) + (c.withIntensity ? " as X Y Z I" : " as X Y Z"));
    TSession session;
    session.Settings.WithIntensity = c.withIntensity;
    const TLoadOutcome outcome = session.Load({{dir.Write("odd.txt", c.lines)}}, nullptr);
    ASSERT_EQ(outcome.Problems.size(), 1u);
    const TLoadProblem& problem = outcome.Problems[0];
    ASSERT_EQ(problem.Warning.Kind, c.kind);
    EXPECT_EQ(problem.ReadWithIntensity, c.withIntensity);
    // The pack's question, in both languages; the English advice of the command line.
    for (const TLanguagePack* lang : {&english, static_cast<const TLanguagePack*>(&german)}) {
      const std::string text = LoadProblemText(problem, '.', *lang);
      EXPECT_EQ(text.find('?') != std::string::npos, c.suggested) << text;
      EXPECT_TRUE(text.find("(first: line 1)") != std::string::npos ||
                  text.find("(erste: Zeile 1)") != std::string::npos)
          << text;
    }
    const std::string advice = LoadProblemText(problem, '.');
    EXPECT_EQ(advice.find(": choose X Y Z") != std::string::npos, c.suggested) << advice;
    EXPECT_NE(advice.find(" (first: line 1)"), std::string::npos) << advice;
  }
}

TEST(Session, AReferenceWithoutAPointIsNotUsableAndCannotBeAveraged) {
  TempDir dir;
  TSession session;
  SetUpExamples(session);
  const TLoadOutcome outcome =
      session.Load({{dir.Write("empty.txt", ""), Examples + "scan1.txt"}}, nullptr);
  EXPECT_FALSE(outcome.ReferenceUsable);
  ASSERT_EQ(outcome.Problems.size(), 1u);
  EXPECT_EQ(LoadProblemText(outcome.Problems[0], '.'),
            "the reference scan '" + dir.File("empty.txt") + "' holds no usable point");
  EXPECT_THROW(session.Average({}, nullptr), std::logic_error);
}

// A cancelled load keeps what was loaded, and the result made from it.
TEST(Session, ACancelledLoadKeepsTheLoadedScansAndTheirResult) {
  TSession session;
  SetUpExamples(session);
  session.Load({ExampleScans()}, nullptr);
  session.Average({}, nullptr);
  const TScanSet* loaded = session.Scans();
  CancelAtStatus cancel(session.Language().Text(TextId::LoadingFile));
  EXPECT_THROW(session.Load({{Examples + "scan2.txt", Examples + "scan1.txt"}}, &cancel),
               TCancelled);
  EXPECT_EQ(session.Scans(), loaded);
  EXPECT_TRUE(session.ResultMatchesScans());
  // A new set of as many points is still another set: the result is not its result.
  session.Load({ExampleScans()}, nullptr);
  EXPECT_NE(session.Result(), nullptr);
  EXPECT_FALSE(session.ResultMatchesScans());
  EXPECT_THROW(session.Map({}, nullptr), std::logic_error);
}

// The kept result written afterwards and the export written as the run goes are the same
// bytes, and the map of either is the same picture.
TEST(Session, KeptAndStreamedExportsAndMapsAreTheSame) {
  TempDir dir;
  TSession kept, streamed;
  SetUpExamples(kept);
  SetUpExamples(streamed);
  for (TSession* s : {&kept, &streamed}) s->Load({ExampleScans()}, nullptr);
  const TAverageOutcome a = kept.Average({}, nullptr);
  ASSERT_NE(kept.Result(), nullptr);
  EXPECT_TRUE(kept.ResultMatchesScans());
  kept.Export({7, dir.File("kept.txt"), 2, false}, nullptr);
  TAverageRequest request;
  request.KeepResult = false;
  request.StreamExport = TExportRequest{7, dir.File("streamed.txt"), 2, false};
  request.StreamMap = TMapValue::sD;
  const TAverageOutcome b = streamed.Average(request, nullptr);
  EXPECT_TRUE(b.ExportWritten);
  EXPECT_EQ(streamed.Result(), nullptr);
  const std::string keptBytes = ReadFileBytes(dir.File("kept.txt"));
  EXPECT_FALSE(keptBytes.empty());
  EXPECT_EQ(keptBytes, ReadFileBytes(dir.File("streamed.txt")));
  EXPECT_EQ(a.Summary->Lines(kept.Language(), '.'), b.Summary->Lines(streamed.Language(), '.'));
  EXPECT_FALSE(a.FewPartners);
  const TMapPicture fromStore = kept.Map({TMapValue::sD, {}}, nullptr).Picture;
  const TMapPicture fromRun = streamed.Map({TMapValue::sD, {}}, nullptr).Picture;
  EXPECT_EQ(fromStore.Image.Pixels, fromRun.Image.Pixels);
  EXPECT_EQ(fromStore.Counts, fromRun.Counts);
}

// The map's legend is in the session's language; the English pack's words are the
// renderer's own, so the command line's picture keeps every pixel.
TEST(Session, TheMapLegendSpeaksTheSessionsLanguage) {
  const TMapLegendTexts builtIn;
  const TMapLegendTexts english = MapLegendTexts(TLanguagePack());
  ASSERT_EQ(english.About.size(), MapValues().size());
  for (size_t k = 0; k < MapValues().size(); ++k) EXPECT_EQ(english.About[k], MapValues()[k].About);
  for (const auto field :
       {&TMapLegendTexts::FixedScale, &TMapLegendTexts::LeastToMost, &TMapLegendTexts::Percentiles,
        &TMapLegendTexts::NoValues, &TMapLegendTexts::All, &TMapLegendTexts::NoPoint,
        &TMapLegendTexts::NoNumber, &TMapLegendTexts::AllRound, &TMapLegendTexts::Range,
        &TMapLegendTexts::Pixel})
    EXPECT_EQ(english.*field, builtIn.*field);

  TSession en, de;
  ASSERT_TRUE(de.Language().LoadPack(LANG_DIR "/Deutsch.pck"));
  for (TSession* s : {&en, &de}) {
    SetUpExamples(*s);
    s->Load({ExampleScans()}, nullptr);
    s->Average({}, nullptr);
  }
  const TMapPicture a = en.Map({TMapValue::sI, {}}, nullptr).Picture;
  const TMapPicture b = de.Map({TMapValue::sI, {}}, nullptr).Picture;
  const std::unique_ptr<TMapBuilder> cells = en.MapCells(TMapValue::sI, nullptr);
  EXPECT_EQ(a.Image.Pixels, RenderMap(*cells, {}, en.Settings.Threads).Image.Pixels);
  // The same cells in the same place, another legend.
  ASSERT_EQ(a.MapLeft, b.MapLeft);
  ASSERT_EQ(a.MapTop, b.MapTop);
  EXPECT_EQ(a.Counts, b.Counts);
  for (int32_t row = 0; row < a.MapHeight; ++row)
    for (int32_t column = 0; column < a.MapWidth; ++column)
      ASSERT_EQ(a.Image.At(a.MapLeft + column, a.MapTop + row),
                b.Image.At(b.MapLeft + column, b.MapTop + row));
  EXPECT_NE(a.Image.Pixels, b.Image.Pixels);
  const TMapLegendTexts german = MapLegendTexts(de.Language());
  EXPECT_EQ(german.About[static_cast<size_t>(TMapValue::sI)],
            "Standardabweichung der Intensit\xc3\xa4t");
  EXPECT_EQ(german.Percentiles, ", 1. bis 99. Perzentil");
}

// Steps far below the scans' own leave every reference point alone: the verdict says so,
// and a run asked to refuse then writes nothing.
TEST(Session, FewPartnersIsTheVerdictAndCanRefuseTheExport) {
  TempDir dir;
  TSession session;
  SetUpExamples(session);
  session.Settings.User.VerticalStep = session.Settings.User.HorizontalStep = 1e-9L;
  session.Load({ExampleScans()}, nullptr);
  TAverageRequest request;
  request.KeepResult = false;
  request.StreamExport = TExportRequest{0, dir.File("out.txt"), 0, false};
  request.RefuseFewPartners = true;
  const TAverageOutcome outcome = session.Average(request, nullptr);
  EXPECT_TRUE(outcome.FewPartners);
  EXPECT_FALSE(outcome.ExportWritten);
  EXPECT_FALSE(std::filesystem::exists(dir.File("out.txt")));
  EXPECT_EQ(FewPartnersText(session.Language()), session.Language().Text(TextId::FewPartners));
}

// The generator moves on only with an analysis that ends well, as at a program start the
// same files give the same test points.
TEST(Session, AnAnalysisMovesTheGeneratorOnOnlyWhenItEndsWell) {
  TSession session;
  SetUpExamples(session);
  session.Load({ExampleScans()}, nullptr);
  TProgress cancelled;
  cancelled.RequestCancel();
  EXPECT_THROW(session.AnalyseAngleSteps({10, '.'}, &cancelled), TCancelled);
  EXPECT_EQ(session.Generator.State, 0u);
  const TAnalysisOutcome first = session.AnalyseAngleSteps({10, '.'}, nullptr);
  EXPECT_EQ(first.Verdict, TAnalysisOutcome::TVerdict::Done);
  EXPECT_NE(session.Generator.State, 0u);
  const TAnalysisOutcome second = session.AnalyseAngleSteps({10, '.'}, nullptr);
  EXPECT_NE(first.Result.Report, second.Result.Report);
  TSession fresh;
  SetUpExamples(fresh);
  fresh.Load({ExampleScans()}, nullptr);
  EXPECT_EQ(fresh.AnalyseAngleSteps({10, '.'}, nullptr).Result.Report, first.Result.Report);

  TempDir dir;
  session.Load({{dir.Write("one.txt", "1 2 3\n")}}, nullptr);
  EXPECT_EQ(session.AnalyseAngleSteps({10, '.'}, nullptr).Verdict,
            TAnalysisOutcome::TVerdict::TooFewPoints);
}

TEST(Session, TheTargetOfAnExportIsCheckedAgainstTheScans) {
  TSession session;
  EXPECT_EQ(session.ScanFileAt(Examples + "scan1.txt", ExampleScans()), Examples + "scan1.txt");
  EXPECT_EQ(session.ScanFileAt(Examples + "scan1.txt"), "");
  SetUpExamples(session);
  session.Load({ExampleScans()}, nullptr);
  EXPECT_EQ(session.ScanFileAt(Examples + "../examples/scan2.txt"), Examples + "scan2.txt");
  EXPECT_EQ(session.ScanFileAt(Examples + "other.txt"), "");
}

}  // namespace

namespace {

// Every export kind, every map and every cell's record of a kept result, as bytes.
std::vector<std::string> EverythingKept(TSession& session, const std::string& folder) {
  std::vector<std::string> out;
  for (int format = 0; format < kExportFormatCount; ++format) {
    const std::string path = folder + "/export-" + std::to_string(format);
    session.Export({format, path, 0, false}, nullptr);
    out.push_back(ReadFileBytes(path));
  }
  for (const TMapValueInfo& info : MapValues()) {
    const TMapPicture picture = session.Map({info.Value, {}}, nullptr).Picture;
    out.emplace_back(picture.Image.Pixels.begin(), picture.Image.Pixels.end());
    std::unique_ptr<TMapBuilder> cells = session.MapCells(info.Value, nullptr);
    const TMapIndex index(std::move(*cells), *session.Result(), 2);
    std::string shown;
    for (int32_t row = 0; row < index.Frame.Height; ++row)
      for (int32_t column = 0; column < index.Frame.Width; ++column)
        shown += std::to_string(index.PointAt(column, row)) + ' ';
    out.push_back(shown);
  }
  const TResultStore& store = *session.Result();
  std::string records;
  for (int32_t i = 0; i < store.Count(); ++i) {
    TAveragedPoint r;
    TScanPoint p;
    EXPECT_TRUE(store.Read(i, session.Scans()->Reference(), r, p));
    records.append(reinterpret_cast<const char*>(&r), sizeof r);
    records += std::to_string(static_cast<double>(p.W)) + std::to_string(static_cast<double>(p.Ze));
  }
  out.push_back(records);
  return out;
}

}  // namespace

// A result kept from a run in sectors (in a work file, with its reference points and cells)
// gives every export, map and hovered record the result kept in memory gives; it stays
// readable after the next load, and the next run replaces it.
TEST(Session, AResultKeptFromSectorsIsTheResultKeptInMemory) {
  struct TCase {
    std::vector<std::string> Files;
    bool WithIntensity;
    Extended StepV, StepHz;
  };
  std::vector<TCase> cases = {{ExampleScans(), true, 0.05L, 0.05L}};
  const std::string pump = REALDATA_DIR "/e57/olv_pumpARowColumnIndexNoInvalidPoints.e57";
  if (std::filesystem::exists(pump))
    cases.push_back({{pump, pump}, false, 0.075L, 0.278L});
  else
    std::fprintf(stderr, "the sample files of ../shared/realdata are not here: examples only\n");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Files[0]);
    TempDir dir;
    std::filesystem::create_directories(dir.File("memory"));
    std::filesystem::create_directories(dir.File("sectors"));
    TSession memory, sectors;
    for (TSession* s : {&memory, &sectors}) {
      s->Settings.WithIntensity = c.WithIntensity;
      s->Settings.User.VerticalStep = c.StepV;
      s->Settings.User.HorizontalStep = c.StepHz;
      s->Settings.Threads = 2;
    }
    sectors.Settings.MayUseSectors = true;
    sectors.Settings.Memory.Sectors = 7;
    sectors.Settings.Memory.WorkDir = dir.Path().string();
    memory.Load({c.Files}, nullptr);
    EXPECT_TRUE(sectors.Load({c.Files}, nullptr).Memory.Sectors);
    const TAverageOutcome a = memory.Average({}, nullptr);
    const TAverageOutcome b = sectors.Average({}, nullptr);
    EXPECT_EQ(b.Sectors, 7u);
    ASSERT_NE(sectors.Result(), nullptr);
    EXPECT_NE(sectors.Result()->File, nullptr);
    EXPECT_EQ(a.Summary->Lines(memory.Language(), '.'), b.Summary->Lines(sectors.Language(), '.'));
    const std::vector<std::string> kept = EverythingKept(memory, dir.File("memory"));
    EXPECT_EQ(kept, EverythingKept(sectors, dir.File("sectors")));
    EXPECT_FALSE(kept[0].empty());

    // Another load takes the scans' work files; the result's file stays until the next run.
    sectors.Load({{c.Files[0]}}, nullptr);
    EXPECT_FALSE(sectors.ResultMatchesScans());
    sectors.Export({7, dir.File("after-load"), 0, false}, nullptr);
    EXPECT_EQ(ReadFileBytes(dir.File("after-load")), kept[7]);
    sectors.Average({}, nullptr);
    EXPECT_NE(sectors.Result()->File, nullptr);
  }
}
