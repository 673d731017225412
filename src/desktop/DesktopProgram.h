// The desktop program's process-wide objects (language table, result store,
// progress bookkeeping, scan set, run start time, test-point results, generator,
// remembered settings) and its windows, created together at start and freed together
// at the end. What the program takes from its surroundings (its folder, the regional
// number format, the dialogs, the message box, the clock, the processor count, where
// its settings are kept) is handed in, so that tests can make a fresh program with
// their own answers.
#pragma once

#include <QLocale>
#include <QObject>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "anglesteps/TestPointAccuracy.h"
#include "common/Random.h"
#include "lang/TextId.h"

class IMessageBox;
class IOpenDialog;
class ISaveDialog;
class QComboBox;
class QSettings;
class THelpWindow;
class TBackgroundTask;
class TWorkers;
class TDesktopProgress;
class TScanSet;
class TMainWindow;
class TProtocolWindow;
class TProgressWindow;
class TAngleStepsWindow;
class TLanguagePack;
struct TResultStore;

struct TDesktopEnvironment {
  QString ProgramFolder;               // the program file's folder, ending in "/"
  QLocale Locale = QLocale::system();  // regional number format of settings and protocol
  IOpenDialog* OpenDialog = nullptr;   // null: the Qt dialogs and message box
  ISaveDialog* SaveDialog = nullptr;
  IMessageBox* MessageBox = nullptr;
  std::function<double()> Now;              // date and time in days; empty: the system clock
  std::function<int32_t()> ProcessorCount;  // empty: GetProcessorCount
  QString SettingsFile;  // an ini file for what is remembered; empty: the user's settings
};

// The long work that runs off the window's thread, one at a time.
enum class TWork { None, Load, Run, Analysis };

class TDesktopProgram {
 public:
  explicit TDesktopProgram(TDesktopEnvironment environment);
  ~TDesktopProgram();
  TDesktopProgram(const TDesktopProgram&) = delete;
  TDesktopProgram& operator=(const TDesktopProgram&) = delete;

  // The start steps after the windows exist: texts on all windows, the language
  // list, what the last start remembered, then the main window shown.
  void Start();

  // Runs `work` off the window's thread with the progress object made ready, the
  // commands that would disturb it disabled until it has ended; then `done` on the
  // window's thread with the exception the work threw (TCancelled when cancelled), or
  // null. Nothing else runs meanwhile.
  void StartWork(TWork kind, std::function<void()> work,
                 std::function<void(std::exception_ptr)> done);
  // Asks the work going on to stop; it ends at its next poll (between read blocks, files,
  // grids, blocks of reference points, test points).
  void CancelWork();
  bool Busy() const { return Work != TWork::None; }
  TWork Working() const { return Work; }

  // Frees what a load or a run replaced (or left when cancelled) on a thread of its own:
  // giving back hundreds of megabytes takes longer than the windows may wait.
  template <class T>
  void DisposeLater(std::unique_ptr<T> object) {
    if (object) Dispose(std::shared_ptr<void>(std::move(object)));
  }

  // What the next start takes over: the settings, the language, the folders and the
  // window's place. Also done when the program ends.
  void SaveSettings();
  void RestoreSettings();
  // The short guide and the about text, in the current language.
  void ShowGuide();
  void ShowAbout();

  // Puts the current language table on the four windows.
  void ApplyTexts();
  // The status line of the main window.
  void SetStatus(const std::string& text);
  // Replaces the protocol with a report.
  void ShowProtocol(const std::vector<std::string>& lines);
  // The tree of the loaded scans.
  void ShowScanTree();
  // Lists the packs of `folder` in `box` behind the default item and chooses that.
  void FillLanguageBox(QComboBox* box, const QString& folder);

  QString Text(TextId id) const;
  // The text with its %1, %2, ... filled in.
  QString Text(TextId id, const QStringList& args) const;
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
  std::unique_ptr<TScanSet> ScanSet;
  double StartTime = 0;  // start of the current run, in days
  QString SaveFolder;    // where the last export was written
  QString OpenFolder;    // where the last files were chosen
  TTestPointAccuracies TestPointResults;
  TRandom Generator;  // the program's one generator, never seeded
  // What the long work reports: its status texts go to the status line.
  std::unique_ptr<TDesktopProgress> Progress;
  // The run off the window's thread.
  std::unique_ptr<TBackgroundTask> Task;

  std::unique_ptr<TMainWindow> MainWindow;
  std::unique_ptr<TProtocolWindow> ProtocolWindow;
  std::unique_ptr<TProgressWindow> ProgressWindow;
  std::unique_ptr<TAngleStepsWindow> AngleStepsWindow;
  std::unique_ptr<THelpWindow> HelpWindow;
  std::unique_ptr<QSettings> Settings;

 private:
  void Dispose(std::shared_ptr<void> object);

  TWork Work = TWork::None;
  std::unique_ptr<TWorkers> Disposer;
  std::unique_ptr<IOpenDialog> OwnOpenDialog;
  std::unique_ptr<ISaveDialog> OwnSaveDialog;
  std::unique_ptr<IMessageBox> OwnMessageBox;
};
