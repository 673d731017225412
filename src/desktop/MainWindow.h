// The main window: the menu bar, file selection (dialog or files dropped on the window)
// with the list that can be edited, the two load commands, the settings, the language
// list, the tree of loaded scans, which files the loaded scans and the results are, the
// status line with its progress and Cancel, and the commands Calculate, Results and Calc
// Angle Steps.
#pragma once

#include <QPoint>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/Extended.h"
#include "run/RunSettings.h"
#include "scan/Scan.h"

struct TMemoryChoice;
class QAction;
class QComboBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QSettings;
class QTimer;
class QTreeWidget;
class QVBoxLayout;
class TProgramServices;
class TLabeledEdit;
struct TLoadOutcome;

class TMainWindow : public QWidget {
  Q_OBJECT
 public:
  explicit TMainWindow(TProgramServices& app);

  enum class TNumbers { Good, NotANumber, Refused };
  // The four numbers in the regional format, read in the order horizontal step, vertical
  // step, maximal distance diff, maximal distance corr, and checked: a field that is not
  // a number, or that the run refuses (a negative maximal distance corr). `problem`, when
  // given, receives the status text that names the field.
  TNumbers ReadSettings(TUserSettings& settings, QString* problem = nullptr) const;
  // The decimal separator of scan and export files.
  char FileSeparator() const;
  // The processors a run uses.
  int32_t ChosenWorkers() const;
  // Puts steps into the two step fields (the angle-steps window's Use).
  void SetSteps(const QString& vertical, const QString& horizontal);

  // This window's texts in the current language.
  void ApplyTexts();
  // While long work runs, the commands that would disturb it are off and Cancel is on.
  void ShowBusy(bool busy);
  // The file list differs from the files of the loaded scans (or nothing is loaded).
  bool SelectionDiffers() const;
  // Shows which files the loaded scans and the results are.
  void ShowSetInfo();
  // The tree of the loaded scans; a set without scans leaves it as it was.
  void ShowScanTree();
  // The open dialog's filters: every format the program reads, then all files.
  QString OpenFilters() const;
  // Adds files to the list (those already in it are skipped).
  void AddFiles(const QStringList& files);
  // Removes the selected files from the list; all of them.
  void RemoveSelectedFiles();
  void ClearFiles();

  // Hides the window for a run, remembering where it is, and shows it there again.
  void HideForRun();
  void ShowAgain();
  // The settings, the choices and the window's place, as kept between starts.
  void KeepSettings(QSettings& settings) const;
  void TakeSettings(const QSettings& settings);
  // Chooses the pack of that name (without ".pck") as a user would; false when it is not
  // listed or cannot be read.
  bool ChooseLanguage(const QString& name);

  QMenuBar* MenuBar;
  QMenu* FileMenu;
  QMenu* HelpMenu;
  QAction* SelectFilesAction;
  QAction* RemoveFilesAction;
  QAction* ClearFilesAction;
  QAction* LoadXyzAction;
  QAction* LoadXyziAction;
  QAction* SavePointsAction;
  QAction* ProtocolAction;
  QAction* QuitAction;
  QAction* CalculateAction;
  QAction* GuideAction;
  QAction* AboutAction;
  QPushButton* SelectFilesButton;
  QPushButton* LoadXyzButton;
  QPushButton* LoadXyziButton;
  QPushButton* ProtocolButton;
  QComboBox* LanguageBox;
  QMenu* LanguageMenu;
  QAction* ExportPackAction;
  // The selected files, one a line; Delete and the context menu take files out.
  QListWidget* FileList;
  QMenu* FileListMenu;
  QLabel* LoadedFilesLabel;
  QLabel* ResultFilesLabel;
  QLabel* SettingsLabel;
  QLabel* LoadedScansLabel;
  QFrame* SettingsBox;
  TLabeledEdit* VerticalStepEdit;
  TLabeledEdit* HorizontalStepEdit;
  TLabeledEdit* DecimalSeparatorEdit;
  // The station of files without one (LAS): X Y Z in the regional format, or empty.
  TLabeledEdit* StationEdit;
  TLabeledEdit* MaxDistDiffEdit;
  TLabeledEdit* MaxDistCorrEdit;
  QLabel* TestPointCountLabel;
  QComboBox* TestPointCountBox;
  QLabel* ProcessorCountLabel;
  QComboBox* ProcessorCountBox;
  QPushButton* CalcAngleStepsButton;
  QPushButton* CalculateButton;
  QPushButton* ResultsButton;
  QTreeWidget* ScanTree;
  QLabel* StatusLabel;
  // How far the long work going on is, where it knows its size.
  QProgressBar* WorkProgress;
  QPushButton* CancelButton;

  // The file selection's list, which the load commands take.
  QStringList SelectedFiles;
  // The language list's item that was last settled, restored when a pack cannot be read.
  int LanguageIndex = 0;
  // How the last load read text files, which a load offered by Calculate repeats.
  bool LastLoadWithIntensity = false;

 public slots:
  void OnSelectFiles();
  void OnLoadXyz();
  void OnLoadXyzi();
  void OnShowProtocol();
  void OnCalculate();
  void OnCalcAngleSteps();
  void OnResults();
  void OnSavePoints();
  void OnLanguageChosen();
  void OnExportPack();
  void OnCancel();

 signals:
  // What concerns the other windows, for the program to pass on.
  void ProtocolRequested();
  void ReportReady(const std::vector<std::string>& lines);
  void RunRequested(const TUserSettings& settings);
  // The export panel of the last run; with `save`, its save dialog at once.
  void ResultsRequested(bool save);
  void AngleStepsFound(const QString& vertical, const QString& horizontal);
  void LanguageChanged();
  void GuideRequested();
  void AboutRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // Loads the listed files off the window's thread into a new scan set, which replaces
  // the loaded one only when the load ends well; then `then`, if given.
  void LoadData(bool withIntensity, std::function<void()> then = {});
  void ShowMemoryChoice(const TMemoryChoice& choice);
  void ShowLoadProblems(const TLoadOutcome& outcome, char decimalSeparator);
  // The station field: none when empty; false when it is not three numbers.
  bool ReadStation(std::optional<TVector3>& station) const;
  // Asks before a run with settings that let no point find a partner.
  bool ConfirmSettings(const TUserSettings& settings);
  // When the list is not what is loaded, loads it first (asking when other scans are
  // loaded); true when a load started, which calls `then` once it has ended well.
  bool OfferLoad(std::function<void()> then);
  void BuildWindow();
  QHBoxLayout* BuildFileRow();
  void BuildFileList();
  QFrame* BuildSettingsBox();
  QHBoxLayout* BuildCommandRow();
  QHBoxLayout* BuildStatusRow();
  void BuildMenus();
  void ConnectCommands();
  void FillProcessorBox();
  void ShowSelectedFiles();
  void ShowWorkProgress();

  TProgramServices& App;
  QTimer* ProgressTimer;  // shows the work's per cent while it goes on
  QPoint RunPlace;        // where the window was when a run hid it
};
