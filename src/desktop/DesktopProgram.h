// The desktop program: the process-wide objects (TProgramServices) and the windows,
// created together at start and freed together at the end. It is the one place that knows
// every window: it connects a window's request that concerns another window to that one. What the
// program takes from its surroundings (its folder, the regional number format, the
// dialogs, the message box, the clock, the processor count, where its settings are kept)
// is handed in, so that tests can make a fresh program with their own answers.
#pragma once

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "desktop/ProgramServices.h"

class QComboBox;
class QSettings;
class QTranslator;
class THelpWindow;
class TMainWindow;
class TMapWindow;
class TProtocolWindow;
class TProgressWindow;
class TAngleStepsWindow;

class TDesktopProgram : public TProgramServices {
 public:
  explicit TDesktopProgram(TDesktopEnvironment environment);
  ~TDesktopProgram() override;

  // The start steps after the windows exist: texts on all windows, the language
  // list, what the last start remembered, then the main window shown.
  void Start();

  // What the next start takes over: the settings, the language, the folders and the
  // windows' choices and places. Also done when the program ends.
  void SaveSettings();
  void RestoreSettings();
  // Lists the packs of `folder` in `box` behind the default item and chooses that.
  void FillLanguageBox(QComboBox* box, const QString& folder);

  // Puts the current language on every window.
  void ApplyTexts();
  void ShowGuide();
  void ShowAbout();

  std::unique_ptr<TMainWindow> MainWindow;
  std::unique_ptr<TProtocolWindow> ProtocolWindow;
  std::unique_ptr<TProgressWindow> ProgressWindow;
  std::unique_ptr<TAngleStepsWindow> AngleStepsWindow;
  std::unique_ptr<TMapWindow> MapWindow;
  std::unique_ptr<THelpWindow> HelpWindow;
  std::unique_ptr<QSettings> Settings;

 private:
  // The windows' requests that concern another window.
  void ConnectWindows();
  void ShowProtocolLines(const std::vector<std::string>& lines);
  void StartRun(const TUserSettings& settings);
  void ShowResults(bool save);
  void ReturnToMainWindow();

  // Qt's own texts (the buttons of the message boxes, the file dialogs) in the language of
  // the chosen pack, when Qt has a translation for it.
  void ApplyQtTranslation();
  std::unique_ptr<QTranslator> QtTranslation;
};
