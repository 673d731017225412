// The progress window of an averaging run, which turns into the export panel when the run
// has finished; it also starts the run (StartRun). While the run goes on, Cancel, Escape
// and the window's close button stop it.
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "common/Extended.h"
#include "run/RunSettings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class TProgramServices;

class TProgressWindow : public QWidget {
  Q_OBJECT
 public:
  explicit TProgressWindow(TProgramServices& app);
  ~TProgressWindow() override;

  // Gauge and times shown, export panel hidden, caption text 17.
  void SetRunningLayout();
  // Export panel shown in place of the times, progress hidden, caption text 22.
  void SetFinishedLayout();
  // Shows the window centred on the main window.
  void ShowCentred();
  // The export panel of the last run, centred on the main window.
  void ShowFinished();
  // This window's texts in the current language (the caption as the layout shown asks).
  void ApplyTexts();

  // Shows the window and starts the run on the loaded scans (at least one reference
  // point) off the window's thread; its end turns the window into the export panel.
  void StartRun(const TUserSettings& settings);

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

 public slots:
  void ShowTimes();
  void OnExport();
  void OnShowProtocol();
  void OnShowMap();
  void OnClose();

 signals:
  void ProtocolRequested();
  void MapRequested();
  void ReportReady(const std::vector<std::string>& lines);
  // The results are others now (or none): the main window's labels follow.
  void ResultsChanged();
  // The window is done: the main window comes back.
  void Closed();

 protected:
  // While the run goes on, closing the window cancels it; afterwards it is Close.
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildTimes();
  void BuildExportPanel();
  // The run's work is over: the results taken over, or the main window back.
  void RunEnded(std::exception_ptr error);

  TProgramServices& App;
  bool Finished = false;  // the export panel is the layout shown
  // The first per cent the run told and when: the estimate follows the pace from there, so
  // that the setup before the first point does not count as the run's pace.
  int32_t FirstPercent = -1;
  double FirstPercentTime = 0;
};
