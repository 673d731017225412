// Unit3: the progress window (Form3) of an averaging run, which turns into the export
// panel when the run has finished; its class also starts the run (Calculation) and
// averages the test points of the angle-step analysis (CalculateOne).
#pragma once

#include <QWidget>

#include "common/Extended.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class TDiffMan;
class TGuiApp;

class TForm3 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm3(TGuiApp& app);

  // Gauge and times shown, export panel hidden, caption text 17.
  void SetRunningLayout();
  // Export panel shown in place of the times, gauge hidden, caption text 22.
  void SetFinishedLayout();
  // Shows the window centred on the main window.
  void ShowCentred();

  // Starts the run on the loaded scans; false when nothing could be started.
  bool Calculation(Extended halfStepHz, Extended halfStepV, Extended maxDistDiff,
                   Extended maxDistCorr);
  // Averages the test points of `man` into TheDiffResults and fills its accuracy.
  TDiffMan& CalculateOne(TDiffMan& man, Extended halfStepHz, Extended halfStepV,
                         Extended maxDistDiff, Extended maxDistCorr);
  // The window's part of a run's completion, on the UI thread.
  void FinishRun();

  QWidget* TimesBox;  // holds the three times, which the export panel replaces
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label5;
  QLabel* Label4;
  QLabel* Label1;
  QLabel* Label6;
  QProgressBar* Gauge1;
  QWidget* Panel1;
  QComboBox* ComboBox1;
  QLineEdit* Edit1;
  QCheckBox* CheckBox1;
  QPushButton* BitBtn2;
  QPushButton* BitBtn6;
  QPushButton* BitBtn1;
  QTimer* Timer1;

 public slots:
  void Timer1Timer();
  void BitBtn6Click();
  void BitBtn2Click();
  void BitBtn1Click();

 protected:
  // The window has no way to be closed from its frame; Close is the only way back.
  void closeEvent(QCloseEvent* event) override;

 private:
  TGuiApp& App;
};
