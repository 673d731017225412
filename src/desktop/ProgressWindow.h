// The progress window of an averaging run, which turns into the export
// panel when the run has finished; it also starts the run (StartRun). While the run
// goes on, Cancel, Escape and the window's close button stop it.
#pragma once

#include <QWidget>

#include "common/Extended.h"
#include "run/RunSettings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class TDesktopProgram;

class TProgressWindow : public QWidget {
  Q_OBJECT
 public:
  explicit TProgressWindow(TDesktopProgram& app);

  // Gauge and times shown, export panel hidden, caption text 17.
  void SetRunningLayout();
  // Export panel shown in place of the times, progress hidden, caption text 22.
  void SetFinishedLayout();
  // Shows the window centred on the main window.
  void ShowCentred();

  // Starts the run on the loaded scans (at least one reference point) off the window's
  // thread; its end turns the window into the export panel.
  void StartRun(const TUserSettings& settings);
  // The window's part of a run's completion, on the UI thread.
  void FinishRun();

  QWidget* TimesBox;  // holds the three times, which the export panel replaces
  QLabel* EstimatedTimeLabel;
  QLabel* EstimatedTimeValue;
  QLabel* RemainingTimeLabel;
  QLabel* RemainingTimeValue;
  QLabel* ElapsedTimeLabel;
  QLabel* ElapsedTimeValue;
  QProgressBar* ProgressBar;
  QWidget* ExportPanel;
  QComboBox* ExportLayoutBox;
  QLineEdit* MinPnumEdit;
  QCheckBox* UseMinPnumBox;
  QPushButton* ProtocolButton;
  QPushButton* ExportButton;
  QPushButton* CloseButton;
  QPushButton* CancelButton;  // of the running layout
  QTimer* Timer;

 public slots:
  void ShowTimes();
  void OnExport();
  void OnShowProtocol();
  void OnClose();

 protected:
  // While the run goes on, closing the window cancels it; afterwards it is Close.
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TDesktopProgram& App;
};
