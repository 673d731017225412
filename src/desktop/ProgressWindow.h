// The progress window of an averaging run, which turns into the export
// panel when the run has finished; it also starts the run (StartRun). While the run
// goes on, Cancel, Escape and the window's close button stop it.
#pragma once

#include <QWidget>
#include <memory>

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
class TMapWindow;

class TProgressWindow : public QWidget {
  Q_OBJECT
 public:
  explicit TProgressWindow(TDesktopProgram& app);
  ~TProgressWindow() override;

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
  QCheckBox* ApplyPoseBox;  // export the points in the reference scan's pose
  QPushButton* ProtocolButton;
  QPushButton* ExportButton;
  QPushButton* MapButton;
  QPushButton* CloseButton;
  QPushButton* CancelButton;  // of the running layout
  QTimer* Timer;
  // The map of the last run; shown only beside the export panel, while the results and the
  // scans it draws stay as they are.
  std::unique_ptr<TMapWindow> MapWindow;

 public slots:
  void ShowTimes();
  void OnExport();
  void OnShowProtocol();
  void OnShowMap();
  void OnClose();

 protected:
  // While the run goes on, closing the window cancels it; afterwards it is Close.
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TDesktopProgram& App;
  TRunSettings MapSettings;  // the steps of the run whose results are kept
};
