// Unit1: the main window (Form1): file selection and the two load commands, the
// settings, the language list, the tree of loaded scans, the status line, and the
// commands Calculate, Results and Calc Angle Steps.
#pragma once

#include <QStringList>
#include <QWidget>

#include "common/Extended.h"

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class TGuiApp;
class TLabeledEdit;

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm1(TGuiApp& app);

  // Reads and checks the four numbers of a run and, when they are good, opens the
  // progress window in its running arrangement and hides this window.
  bool ReadRunSettings(Extended& halfStepHz, Extended& halfStepV, Extended& maxDistDiff,
                       Extended& maxDistCorr);
  enum class TNumbers { Good, NotANumber, NegativeCorr };
  // The four numbers alone, read in the order horizontal step, vertical step, maximal
  // distance diff, maximal distance corr; the steps halved.
  TNumbers ReadNumbers(Extended& halfStepHz, Extended& halfStepV, Extended& maxDistDiff,
                       Extended& maxDistCorr) const;
  // The decimal separator of scan and export files.
  char FileSeparator() const;

  QPushButton* Button1;
  QPushButton* BitBtn1;
  QPushButton* BitBtn2;
  QPushButton* Button2;
  QComboBox* LangBox;
  QMenu* PopupMenu1;
  QAction* Export1;
  QPlainTextEdit* Memo1;
  QLabel* Label4;
  QLabel* Label3;
  QFrame* GroupBox1;
  TLabeledEdit* LabeledEdit1;
  TLabeledEdit* LabeledEdit2;
  TLabeledEdit* LabeledEdit4;
  TLabeledEdit* LabeledEdit3;
  TLabeledEdit* LabeledEdit5;
  QLabel* Label5;
  QComboBox* ComboBox1;
  QLabel* Label2;
  QComboBox* ComboBox2;
  QPushButton* BitBtn5;
  QPushButton* BitBtn4;
  QPushButton* BitBtn9;
  QTreeWidget* TreeView1;
  QLabel* Label1;

  // The file selection's list, which the load commands take.
  QStringList SelectedFiles;
  // The language list's item that was last settled, restored when a pack cannot be read.
  int LangIndex = 0;

 public slots:
  void FormCreate();
  void Button1Click();
  void BitBtn1Click();
  void BitBtn2Click();
  void Button2Click();
  void BitBtn4Click();
  void BitBtn5Click();
  void BitBtn9Click();
  void LangBoxChange();
  void Export1Click();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormClose();
  void LoadData(bool withIntensity);
  void BuildWindow();

  TGuiApp& App;
};
