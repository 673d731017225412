// The main window: the menu bar, file selection (dialog or files dropped on the window)
// and the two load commands, the settings, the language list, the tree of loaded scans,
// which files the loaded scans and the results are, the status line with Cancel, and
// the commands Calculate, Results and Calc Angle Steps.
#pragma once

#include <QPoint>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "common/Extended.h"
#include "run/RunSettings.h"
#include "scan/Scan.h"

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class TDesktopProgram;
class TLabeledEdit;
struct TReadWarning;

class TMainWindow : public QWidget {
  Q_OBJECT
 public:
  explicit TMainWindow(TDesktopProgram& app);

  enum class TNumbers { Good, NotANumber, Refused };
  // The four numbers in the regional format, read in the order horizontal step, vertical
  // step, maximal distance diff, maximal distance corr, and checked: a field that is not
  // a number, or that the run refuses (a negative maximal distance corr).
  TNumbers ReadSettings(TUserSettings& settings) const;
  // The decimal separator of scan and export files.
  char FileSeparator() const;

  // The new texts of this window: menus, tool tips, Cancel, what is loaded.
  void ApplyTexts();
  // While long work runs, the commands that would disturb it are off and Cancel is on.
  void ShowBusy(bool busy);
  // The file list differs from the files of the loaded scans (or nothing is loaded).
  bool SelectionDiffers() const;
  // Shows which files the loaded scans and the results are.
  void ShowSetInfo();
  // The open dialog's filters: every format the program reads, then all files.
  QString OpenFilters() const;
  // Adds files to the list (those already in it are skipped).
  void AddFiles(const QStringList& files);

  // Hides the window for a run, remembering where it is, and shows it there again.
  void HideForRun();
  void ShowAgain();
  // The window's place and size, as kept between starts.
  QByteArray PlaceToKeep() const;
  void RestorePlace(const QByteArray& place);

  QMenuBar* MenuBar;
  QMenu* FileMenu;
  QMenu* HelpMenu;
  QAction* SelectFilesAction;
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
  QPlainTextEdit* SelectedFilesText;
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
  QPushButton* CancelButton;

  // The file selection's list, which the load commands take.
  QStringList SelectedFiles;
  // The language list's item that was last settled, restored when a pack cannot be read.
  int LanguageIndex = 0;
  // How the last load read text files, which a load offered by Calculate repeats.
  bool LastLoadWithIntensity = false;

 public slots:
  void CreateProgramObjects();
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

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void CloseProgram();
  // Loads the listed files off the window's thread into a new scan set, which replaces
  // the loaded one only when the load ends well; then `then`, if given.
  void LoadData(bool withIntensity, std::function<void()> then = {});
  void ShowLoadProblems(char decimalSeparator);
  // A read warning in the current language.
  QString WarningText(const TReadWarning& warning, char decimalSeparator) const;
  bool ReadNumbers(TUserSettings& settings) const;
  // The station field: none when empty; false when it is not three numbers.
  bool ReadStation(std::optional<TVector3>& station) const;
  // Asks before a run with settings that let no point find a partner.
  bool ConfirmSettings(const TUserSettings& settings);
  // When the list is not what is loaded, asks whether to load it first; true when a load
  // started, which calls `then` once it has ended well.
  bool OfferLoad(std::function<void()> then);
  void BuildWindow();
  void BuildMenus();
  void ShowSelectedFiles();

  TDesktopProgram& App;
  QPoint RunPlace;  // where the window was when a run hid it
};
