// gui_App: the desktop program's process-wide objects (language table, result store,
// progress bookkeeping, scan set, run start time, test-point results, generator) and
// its four windows, created together at start and freed together at the end. What
// the program takes from its surroundings (its folder, the regional number format,
// the dialogs, the message box, the clock, the processor count) is handed in, so that
// tests can make a fresh program with their own answers.
#pragma once

#include <QLocale>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "anglesteps/TestPointAccuracy.h"
#include "common/Random.h"

class TRunProgress;
class IMessageBox;
class IOpenDialog;
class ISaveDialog;
class QComboBox;
class QtStatusLine;
class QtTextLines;
class QtTree;
class QtUiThread;
class TAveragingRun;
class TScanSet;
class TMainWindow;
class TProtocolWindow;
class TProgressWindow;
class TAngleStepsWindow;
class TLanguagePack;
class TResultStore;

struct TDesktopEnvironment {
  QString ProgramFolder;               // the program file's folder, ending in "/"
  QLocale Locale = QLocale::system();  // regional number format of settings and protocol
  IOpenDialog* OpenDialog = nullptr;   // null: the Qt dialogs and message box
  ISaveDialog* SaveDialog = nullptr;
  IMessageBox* MessageBox = nullptr;
  std::function<double()> Now;              // date and time in days; empty: the system clock
  std::function<int32_t()> ProcessorCount;  // empty: GetProcessorCount
};

class TDesktopProgram {
 public:
  explicit TDesktopProgram(TDesktopEnvironment environment);
  ~TDesktopProgram();
  TDesktopProgram(const TDesktopProgram&) = delete;
  TDesktopProgram& operator=(const TDesktopProgram&) = delete;

  // The start steps after the windows exist: texts on all windows, the language
  // list, then the main window shown.
  void Start();

  // Puts the current language table on the four windows.
  void ApplyTexts();
  // Lists the packs of `folder` in `box` behind the default item and chooses that.
  void FillLanguageBox(QComboBox* box, const QString& folder);

  QString Text(int i) const;
  char RegionalSeparator() const;
  double Now() const;
  int32_t ProcessorCount() const;
  IOpenDialog& OpenDialog() const { return *Env.OpenDialog; }
  ISaveDialog& SaveDialog() const { return *Env.SaveDialog; }
  IMessageBox& MessageBox() const { return *Env.MessageBox; }
  // The program folder joined with a file name, as the core's byte string.
  std::string FolderFile(const std::string& name) const;

  TDesktopEnvironment Env;

  // Process-wide objects; the main window's creation makes the first three.
  std::unique_ptr<TLanguagePack> LanguagePack;
  std::unique_ptr<TResultStore> ResultStore;
  std::unique_ptr<TRunProgress> RunProgress;
  std::unique_ptr<TScanSet> ScanSet;
  std::vector<std::string> ScanSetFiles;  // the file list ScanSet was made from
  double StartTime = 0;                   // start of the current run, in days
  TTestPointAccuracies TestPointResults;
  TRandom Generator;                   // the program's one generator, never seeded
  std::unique_ptr<TAveragingRun> Run;  // the last averaging run

  std::unique_ptr<TMainWindow> MainWindow;
  std::unique_ptr<TProtocolWindow> ProtocolWindow;
  std::unique_ptr<TProgressWindow> ProgressWindow;
  std::unique_ptr<TAngleStepsWindow> AngleStepsWindow;

  std::unique_ptr<QtStatusLine> StatusLine;
  std::unique_ptr<QtTextLines> Protocol;
  std::unique_ptr<QtTree> Tree;
  std::unique_ptr<QObject> UiTarget;
  std::unique_ptr<QtUiThread> Ui;

 private:
  std::unique_ptr<IOpenDialog> OwnOpenDialog;
  std::unique_ptr<ISaveDialog> OwnSaveDialog;
  std::unique_ptr<IMessageBox> OwnMessageBox;
};
