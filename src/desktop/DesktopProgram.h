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

class Gaugman;
class IMessageBox;
class IOpenDialog;
class ISaveDialog;
class QComboBox;
class QtStatusLine;
class QtTextLines;
class QtTree;
class QtUiThread;
class TAveragingRun;
class TBalda;
class TForm1;
class TForm2;
class TForm3;
class TForm4;
class TLangPack;
class TPointDepot;

struct TGuiEnvironment {
  QString ProgramFolder;               // the program file's folder, ending in "/"
  QLocale Locale = QLocale::system();  // regional number format of settings and protocol
  IOpenDialog* OpenDialog = nullptr;   // null: the Qt dialogs and message box
  ISaveDialog* SaveDialog = nullptr;
  IMessageBox* MessageBox = nullptr;
  std::function<double()> Now;              // date and time in days; empty: the system clock
  std::function<int32_t()> ProcessorCount;  // empty: GetProcessorCount
};

class TGuiApp {
 public:
  explicit TGuiApp(TGuiEnvironment environment);
  ~TGuiApp();
  TGuiApp(const TGuiApp&) = delete;
  TGuiApp& operator=(const TGuiApp&) = delete;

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

  TGuiEnvironment Env;

  // Process-wide objects; the main window's creation makes the first three.
  std::unique_ptr<TLangPack> TheLangPack;
  std::unique_ptr<TPointDepot> ThePointDepot;
  std::unique_ptr<Gaugman> TheGaugman;
  std::unique_ptr<TBalda> TheBalda;
  std::vector<std::string> BaldaFiles;  // the file list TheBalda was made from
  double StartTime = 0;                 // start of the current run, in days
  TPoleResD TheDiffResults;
  TRandom Generator;                   // the program's one generator, never seeded
  std::unique_ptr<TAveragingRun> Run;  // the last averaging run

  std::unique_ptr<TForm1> Form1;
  std::unique_ptr<TForm2> Form2;
  std::unique_ptr<TForm3> Form3;
  std::unique_ptr<TForm4> Form4;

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
