// The texts of the language table by meaning. The values are the line numbers of a
// language pack (0-based), which every pack ever written relies on: never renumber, and
// add new texts only at the end. Packs of version 2.4.1 end after ProcessorCount; the
// texts from ContinuedHeader on came later, and a pack without them shows them in
// English.
#pragma once

enum class TextId : int {
  PackHeader = 0,                  // "Trastelvinor 2.4.1 LangPack"
  LanguageTag = 1,                 // "[ver EN]"
  PackAuthor = 2,                  // "--- 2026-12-16 The Trastelvinor developers ---"
  SelectFiles = 3,                 // "Select Datafiles"
  LoadData = 4,                    // "Load Data"
  Protocol = 5,                    // "Protocol"
  Settings = 6,                    // "Settings:"
  LoadedScans = 7,                 // "Loaded Scans"
  VerticalStep = 8,                // "Vertical Angle Step /gons"
  HorizontalStep = 9,              // "Horizontal Angle Step /gons"
  DecimalSeparator = 10,           // "Decimal Separator"
  MaxDistDiff = 11,                // "Maximal Distance diff /m"
  MaxDistCorr = 12,                // "Maximal Distance corr /m"
  TestPointCount = 13,             // "Angle Steps Point Number"
  CalcAngleSteps = 14,             // "Calc Angle Steps"
  Calculate = 15,                  // "Calculate"
  Results = 16,                    // "Results"
  ProgressTitle = 17,              // "Calculation Progress"
  EstimatedTime = 18,              // "Estimated Time:"
  RemainingTime = 19,              // "Remaining Time:"
  ElapsedTime = 20,                // "Elapsed Time:"
  UseMinPnum = 21,                 // "Use Minimal Number of avg Points"
  SavePoints = 22,                 // "Save Points"
  Close = 23,                      // "Close"
  AngleStepsTitle = 24,            // "Angle Steps Calculation"
  VerticalStepResult = 25,         // "Angle Step in Vertical Direction (in gons):"
  HorizontalStepResult = 26,       // "Angle Step in Horizontal Direction (in gons):"
  Use = 27,                        // "Use"
  NoFilesSelected = 28,            // "No files selected."
  WrongSettings = 29,              // "Wrong Defined Settings!"
  TreeScan = 30,                   // "Scan : "
  TreeFile = 31,                   // "File : "
  CalculatingAngleSteps = 32,      // "Calculating Angle Steps..."
  LoadingFile = 33,                // "Loading file no. "
  LoadComplete = 34,               // "Load complete."
  LoadedFiles = 35,                // "Loaded Files:"
  SummaryCount = 36,               // "   count : "
  SummaryPointCount = 37,          // "   point count     : "
  SummaryNotUsed = 38,             // "   not used points : "
  SummaryMissing = 39,             // "    .. not exists .. "
  AngleStepReport = 40,            // "Angle Step Calculation:"
  PointCloudStats = 41,            // "Pointcloud Stats:"
  ReportScan = 42,                 // "Scan           = "
  ReportTestPoints = 43,           // "Test Points    = "
  ReportMinPoint = 44,             // "Min Point #    = "
  ReportMaxPoint = 45,             // "Max Point #    = "
  ReportPointsInScan = 46,         // "Points in scan = "
  StepStatistics = 47,             // "Statistics of the Results (in gons):"
  StepStatisticsHeader = 48,       // "    max     min     mean    hmean"
  AccuracyCharacteristics = 49,    // "Accuracy characteristics:"
  AccuracyExplanation1 = 50,       // "(Maximal, minimal and average values"
  AccuracyExplanation2 = 51,       // "of standard deviations and pnum)"
  Maximal = 52,                    // "Maximal"
  Minimal = 53,                    // "Minimal"
  Average = 54,                    // "Average"
  QuadraticMean = 55,              // "HarMean"
  ResultAccuracy = 56,             // "Accuracy characteristics of the results:"
  ResultAccuracyExplanation = 57,  // "Maximal, minimal and average values of standard ..."
  ResultAccuracyHeader = 58,       // "        sX/m   sY/m   sZ/m   sD/m   sW/gon  sZe/gon pnum"
  MinPnumWrong = 59,               // "Minimal Number of Avg Points Incorrectly defined!"
  Pnum = 60,                       // "pnum"
  TreePointCount = 61,             // "Point Count : "
  Done = 62,                       // "Done ..."
  TreeNotUsed = 63,                // "Not Used Lines : "
  PnumStatistics = 64,             // "Statistics of the averaged point number:"
  MainTitle = 65,                  // "  Trastelvinor v2.4.1; 2011. MultiCore version. Core(s): "
  ProcessorCount = 66,             // "Used Processor Count"
  // The second header line, after which the later texts follow.
  ContinuedHeader = 67,  // "Trastelvinor LangPack continued"
  Cancel,
  LoadCancelled,
  RunCancelled,
  AnalysisCancelled,
  LoadFirstQuestion,
  LoadedSetInfo,
  NothingLoaded,
  ResultsInfo,
  NoResults,
  ListNotLoaded,
  ScanFilesFilter,
  TextFilesFilter,
  AllFilesFilter,
  MenuFile,
  MenuHelp,
  MenuQuit,
  MenuGuide,
  MenuAbout,
  SaveProtocol,
  CopyProtocol,
  AboutText,
  AboutLicence,
  AboutQt,
  Guide1,
  Guide2,
  Guide3,
  Guide4,
  Guide5,
  Guide6,
  Guide7,
  TipSelectFiles,
  TipLoadXyz,
  TipLoadXyzi,
  TipProtocol,
  TipLanguage,
  TipFileList,
  TipVerticalStep,
  TipHorizontalStep,
  TipDecimalSeparator,
  TipMaxDistDiff,
  TipMaxDistCorr,
  TipTestPointCount,
  TipProcessorCount,
  TipCalcAngleSteps,
  TipCalculate,
  TipResults,
  TipCancel,
  TipExportLayout,
  TipMinPnum,
  TipSavePoints,
  TipClose,
  TipUse,
  TipSaveProtocol,
  TipCopyProtocol,
  ReferenceHoldsNoPoint,
  ScanHoldsNoPoint,
  OneLine,
  ManyLines,
  WarnExponentNumbers,
  WarnOtherDecimalSeparator,
  WarnLetters,
  WarnFewerNumbers,
  WarnMoreNumbers,
  WarnLoneCarriageReturns,
  WarnDataAfterCtrlZ,
  WarnVerticalStep,
  WarnHorizontalStep,
  WarnMaxDistDiff,
  ExportIsScanFile,
  ExportReplaceQuestion,
  FewPartners,
  MapWindowTitle,
  MapButton,
  MapValueListCaption,
  MapFitButton,
  MapSaveButton,
  MapHoverHint,
  MapHoverPoint1,
  MapHoverPoint2,
  MapHoverNoPoint,
  MapHistogramCaption,
  MapNoPointCount,
  MapNoResult,
  MapSaveFailed,
  MapPngFilter,
  MapValuePnum,
  MapValueSD,
  MapValueSW,
  MapValueSZe,
  MapValueSI,
  MapValueIntensity,
  MapValueDistance,
  MapValueDistanceChange,
  TipMap,
  ApplyPose,
  TipApplyPose,
  GridStepsTitle,
  GridStepsDisagree1,
  GridStepsDisagree2,
  SummaryIntensity,
  StationLabel,
  TipStation,
  StationWrong,
  MapRangeCaption,
  MapRangeWrong,
  RunComplete,
  RunCancelledNoResults,
  PackCorrupted,
  SettingNotANumber,
  MaxDistCorrNegative,
  RemoveFiles,
  ClearFiles,
  TipProtocolText,
  MapOnePixelPerStep,
  TipMapOnePixelPerStep,
  // The two line-count warnings without their question, for files read in the layout the
  // question would suggest.
  WarnFewerNumbersNoQuestion,
  WarnMoreNumbersNoQuestion,
  // The map picture's legend (%n: numbers the picture fills in).
  MapLegendFixedScale,
  MapLegendLeastToMost,
  MapLegendPercentiles,
  MapLegendNoValues,
  MapLegendAll,
  MapLegendNoPoint,
  MapLegendNoNumber,
  MapLegendAllRound,
  MapLegendRange,
  MapLegendPixel,
  // How a load chose to hold the scans when they go to disk for a run in sectors.
  LoadedInSectors,
  LoadedInSectorsAsked,
  AngleStepsNeedMemory,
  // The status line's short forms of the two (the long ones are its tool tip).
  LoadedInSectorsShort,
  LoadedInSectorsAskedShort,
  TextCount  // not a text: the size of the table
};
