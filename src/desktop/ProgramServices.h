// The desktop program as its windows see it: the process-wide objects (the session, which
// holds the language table, the loaded scans, the last result and the generator; the
// progress; the folders), the long work off the
// window's thread, the dialogs and the message box, and the requests that concern another
// window. A window never reaches into another window's controls: it asks the program,
// which knows every window (TDesktopProgram).
#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "anglesteps/TestPointAccuracy.h"
#include "lang/TextId.h"
#include "run/RunSettings.h"
#include "sector/SectorRun.h"

class IMessageBox;
class IOpenDialog;
class ISaveDialog;
class QWidget;
class TBackgroundTask;
class TDesktopProgress;
class TLanguagePack;
class TSession;

// What the program takes from its surroundings, handed in so that tests can make a fresh
// program with their own answers.
struct TDesktopEnvironment {
  QString ProgramFolder;               // the program file's folder, ending in "/"
  QLocale Locale = QLocale::system();  // regional number format of settings and protocol
  IOpenDialog* OpenDialog = nullptr;   // null: the Qt dialogs and message box
  ISaveDialog* SaveDialog = nullptr;
  IMessageBox* MessageBox = nullptr;
  std::function<double()> Now;              // date and time in days; empty: the system clock
  std::function<int32_t()> ProcessorCount;  // empty: GetProcessorCount
  QString SettingsFile;  // an ini file for what is remembered; empty: the user's settings
  // The memory a run may use and where a larger one keeps its work files (the program's
  // --memory, --sectors and --work-dir); scans that do not fit are averaged in sectors.
  TMemoryOptions Memory;
};

// The long work that runs off the window's thread, one at a time.
enum class TWork { None, Load, Run, Analysis };

class TProgramServices {
 public:
  explicit TProgramServices(TDesktopEnvironment environment);
  virtual ~TProgramServices();
  TProgramServices(const TProgramServices&) = delete;
  TProgramServices& operator=(const TProgramServices&) = delete;

  // ---- texts, numbers and the clock --------------------------------------------------
  QString Text(TextId id) const;
  // The text with its %1, %2, ... filled in.
  QString Text(TextId id, const QStringList& args) const;
  const QLocale& Locale() const { return Env.Locale; }
  char RegionalSeparator() const;
  double Now() const;
  int32_t ProcessorCount() const;
  // The program folder joined with a file name, as the core's byte string.
  std::string FolderFile(const std::string& name) const;
  IOpenDialog& OpenDialog() const { return *Env.OpenDialog; }
  ISaveDialog& SaveDialog() const { return *Env.SaveDialog; }
  IMessageBox& MessageBox() const { return *Env.MessageBox; }

  // ---- files the program writes -----------------------------------------------------------
  // The save dialog's filters for an export format: its own extension first, then all files.
  QString ExportFilters(int format) const;
  // Whether `target` may be written: never one of the loaded scans or of the scans the
  // results come from (told), an existing file only when the user agrees.
  bool ConfirmTarget(QWidget* parent, const QString& target);

  // ---- long work -----------------------------------------------------------------------
  // Runs `work` off the window's thread with the progress object made ready, the
  // commands that would disturb it disabled until it has ended; then `done` on the
  // window's thread with the exception the work threw (TCancelled when cancelled), or
  // null. Nothing else runs meanwhile.
  void StartWork(TWork kind, std::function<void()> work,
                 std::function<void(std::exception_ptr)> done);
  // Asks the work going on to stop; it ends at its next poll.
  void CancelWork();
  bool Busy() const { return Work != TWork::None; }
  TWork Working() const { return Work; }
  // The status line of the main window.
  void SetStatus(const std::string& text);
  void SetStatus(const QString& text) { SetStatus(text.toStdString()); }

  // ---- what the windows share ------------------------------------------------------------
  // The main window, over which the other windows open.
  QWidget* Anchor = nullptr;
  // The main window's choices that other windows' work follows: the processors of a run
  // and of the map, the decimal separator of the scan and export files.
  int32_t Workers = 1;
  char FileDecimalSeparator = '.';
  // Told when long work starts (true) and ends (false).
  std::function<void(bool)> BusyChanged;

  TDesktopEnvironment Env;

  // ---- the process-wide objects, made when the program starts --------------------------
  // What every command runs on: the language table, the loaded scans, the last result,
  // the generator. Long work changes it on its own thread, while the windows that would
  // read it are hidden or their commands off; the rest of the time, only the window's
  // thread touches it.
  std::unique_ptr<TSession> Session;
  TLanguagePack& Language() const;
  double StartTime = 0;  // start of the current run, in days
  QString SaveFolder;    // where the last export was written
  QString OpenFolder;    // where the last files were chosen
  TTestPointAccuracies TestPointResults;
  // What the long work reports: its status texts go to the status line.
  std::unique_ptr<TDesktopProgress> Progress;

 protected:
  // Stops the work going on and waits for it: before the windows go.
  void StopWork();

 private:
  TWork Work = TWork::None;
  std::unique_ptr<TBackgroundTask> Task;
  std::unique_ptr<IOpenDialog> OwnOpenDialog;
  std::unique_ptr<ISaveDialog> OwnSaveDialog;
  std::unique_ptr<IMessageBox> OwnMessageBox;
};
