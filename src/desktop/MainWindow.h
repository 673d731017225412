// The main window: file selection and the two load commands, the
// settings, the language list, the tree of loaded scans, the status line, and the
// commands Calculate, Results and Calc Angle Steps.
#pragma once

#include <QStringList>
#include <QWidget>

#include "common/Extended.h"
#include "run/RunSettings.h"

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class TDesktopProgram;
class TLabeledEdit;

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

  QPushButton* SelectFilesButton;
  QPushButton* LoadXyzButton;
  QPushButton* LoadXyziButton;
  QPushButton* ProtocolButton;
  QComboBox* LanguageBox;
  QMenu* LanguageMenu;
  QAction* ExportPackAction;
  QPlainTextEdit* SelectedFilesText;
  QLabel* SettingsLabel;
  QLabel* LoadedScansLabel;
  QFrame* SettingsBox;
  TLabeledEdit* VerticalStepEdit;
  TLabeledEdit* HorizontalStepEdit;
  TLabeledEdit* DecimalSeparatorEdit;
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

  // The file selection's list, which the load commands take.
  QStringList SelectedFiles;
  // The language list's item that was last settled, restored when a pack cannot be read.
  int LanguageIndex = 0;

 public slots:
  void CreateProgramObjects();
  void OnSelectFiles();
  void OnLoadXyz();
  void OnLoadXyzi();
  void OnShowProtocol();
  void OnCalculate();
  void OnCalcAngleSteps();
  void OnResults();
  void OnLanguageChosen();
  void OnExportPack();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void CloseProgram();
  void LoadData(bool withIntensity);
  void ShowLoadProblems(char decimalSeparator);
  bool ReadNumbers(TUserSettings& settings) const;
  // Asks before a run with settings that let no point find a partner.
  bool ConfirmSettings(const TUserSettings& settings);
  void BuildWindow();

  TDesktopProgram& App;
};
