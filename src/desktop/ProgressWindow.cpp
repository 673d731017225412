/*
 * Drives one averaging run from its start to the export of its points, in a window with two
 * layouts. StartRun shows the times, stores the settings in the session and hands the averaging to
 * the program's background work, while a timer polls the progress for the estimate. When the work
 * ends, its callback either switches to the export panel or, after an exception, gives control
 * back through RunEnded. Whether a run is going on is asked of the program, and that decides if
 * closing cancels or closes. Other windows are reached through signals.
 */
#include "desktop/ProgressWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <utility>

#include "common/FileError.h"
#include "desktop/DesktopProgress.h"
#include "desktop/Dialogs.h"
#include "desktop/OutcomeTexts.h"
#include "desktop/ProgramServices.h"
#include "desktop/RegionalNumbers.h"
#include "desktop/Widgets.h"
#include "lang/LanguagePack.h"
#include "output/ExportFormats.h"
#include "session/Session.h"
#include "session/SessionTexts.h"

TProgressWindow::TProgressWindow(TProgramServices& app) : QWidget(nullptr), App(app) {
  setObjectName(QStringLiteral("ProgressWindow"));
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  // The English captions given while building are provisional: the constructor does not call
  // ApplyTexts, so its owner has to do that for the current language.
  setWindowTitle(QStringLiteral(" Calculation progress"));
  // Both builders must run before the layout and the connections below, which use the widgets they
  // create.
  BuildTimes();
  BuildExportPanel();

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(16, 8, 16, 13);
  root->setSpacing(14);
  root->addWidget(ExportPanel);
  root->addWidget(TimesBox);
  root->addWidget(ProgressBar);
  root->addWidget(CancelButton, 0, Qt::AlignRight);
  // The window keeps to its layout's size hint, so it shrinks or grows by itself when one layout's
  // widgets are hidden and the other's shown, and the user cannot resize it.
  root->setSizeConstraint(QLayout::SetFixedSize);

  // Created idle; StartRun starts it and the run's end stops it, so the times are polled twice a
  // second during a run.
  Timer = new QTimer(this);
  Timer->setInterval(500);
  connect(Timer, &QTimer::timeout, this, &TProgressWindow::ShowTimes);
  connect(ExportButton, &QPushButton::clicked, this, &TProgressWindow::OnExport);
  connect(ProtocolButton, &QPushButton::clicked, this, &TProgressWindow::OnShowProtocol);
  connect(CloseButton, &QPushButton::clicked, this, &TProgressWindow::OnClose);
  connect(MapButton, &QPushButton::clicked, this, &TProgressWindow::OnShowMap);
  // This just asks the run to stop. The window changes when the work has really ended and its
  // callback runs.
  connect(CancelButton, &QPushButton::clicked, this, [this] { App.CancelWork(); });
}

TProgressWindow::~TProgressWindow() = default;

void TProgressWindow::BuildTimes() {
  TimesBox = new QWidget(this);
  EstimatedTimeLabel = NewLabel(QStringLiteral("Estimated time:"), TimesBox);
  EstimatedTimeValue = NewLabel(QStringLiteral("---"), TimesBox);
  RemainingTimeLabel = NewLabel(QStringLiteral("Resting time"), TimesBox);
  RemainingTimeValue = NewLabel(QStringLiteral("---"), TimesBox);
  ElapsedTimeLabel = NewLabel(QStringLiteral("Elapsed time"), TimesBox);
  ElapsedTimeValue = NewLabel(QStringLiteral("---"), TimesBox);
  // Room for a full time is reserved from the start, so the window does not widen when "---" gives
  // way to "00:00:00".
  const int timeWidth =
      EstimatedTimeValue->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) + 4;
  auto* times = new QGridLayout(TimesBox);
  times->setContentsMargins(24, 8, 8, 0);
  times->setHorizontalSpacing(16);
  times->setVerticalSpacing(8);
  const std::pair<QLabel*, QLabel*> rows[] = {{EstimatedTimeLabel, EstimatedTimeValue},
                                              {RemainingTimeLabel, RemainingTimeValue},
                                              {ElapsedTimeLabel, ElapsedTimeValue}};
  for (int row = 0; row < 3; ++row) {
    rows[row].second->setMinimumWidth(timeWidth);
    times->addWidget(rows[row].first, row, 0);
    times->addWidget(rows[row].second, row, 1);
  }
  // The empty third column takes up spare width and keeps the values next to their captions.
  times->setColumnStretch(2, 1);

  ProgressBar = new QProgressBar(this);
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  ProgressBar->setAlignment(Qt::AlignCenter);
  ProgressBar->setTextVisible(true);
  ProgressBar->setMinimumSize(241, 36);
  CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  CancelButton->setMinimumSize(75, 25);
  CancelButton->setAutoDefault(false);
  MakeBold(CancelButton);
}

void TProgressWindow::BuildExportPanel() {
  ExportPanel = new QWidget(this);
  ExportLayoutBox = new QComboBox(ExportPanel);
  // A row's index is later used as the format number in OnExport, so the names must come in the
  // order of the format constants.
  for (const std::string& name : ExportFormatNames())
    ExportLayoutBox->addItem(QString::fromStdString(name));
  ExportLayoutBox->setCurrentIndex(0);
  ExportLayoutBox->setMinimumWidth(241);
  MinPnumEdit = new QLineEdit(QStringLiteral("2"), ExportPanel);
  MinPnumEdit->setFixedWidth(41);
  UseMinPnumBox = new QCheckBox(QStringLiteral("Use minimal number of avg points"), ExportPanel);
  UseMinPnumBox->setChecked(false);
  ApplyPoseBox = new QCheckBox(QStringLiteral("Points in the reference scan's pose"), ExportPanel);
  ApplyPoseBox->setChecked(false);
  ProtocolButton = new QPushButton(QStringLiteral("Protocol"), ExportPanel);
  ProtocolButton->setMinimumSize(65, 41);
  ExportButton = new QPushButton(QStringLiteral("Export Points"), ExportPanel);
  ExportButton->setMinimumSize(105, 41);
  CloseButton = new QPushButton(QStringLiteral("Close"), ExportPanel);
  CloseButton->setMinimumSize(57, 41);
  MapButton = new QPushButton(QStringLiteral("Map"), ExportPanel);
  MapButton->setMinimumSize(57, 41);
  for (QPushButton* button : {ProtocolButton, ExportButton, MapButton, CloseButton}) {
    MakeBold(button);
    button->setAutoDefault(false);
  }
  auto* minimum = new QHBoxLayout;
  minimum->setSpacing(15);
  minimum->addWidget(MinPnumEdit);
  minimum->addWidget(UseMinPnumBox, 1);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(7);
  // The stretch factors repeat the buttons' minimum widths, so extra width is shared in the same
  // proportions.
  buttons->addWidget(ProtocolButton, 65);
  buttons->addWidget(ExportButton, 105);
  buttons->addWidget(MapButton, 57);
  buttons->addWidget(CloseButton, 57);
  auto* panel = new QVBoxLayout(ExportPanel);
  panel->setContentsMargins(0, 0, 0, 0);
  panel->setSpacing(10);
  panel->addWidget(ExportLayoutBox);
  panel->addWidget(ApplyPoseBox);
  panel->addLayout(minimum);
  panel->addLayout(buttons);
  // Hidden to match Finished, which starts as false.
  ExportPanel->hide();
}

void TProgressWindow::ApplyTexts() {
  // The caption depends on the layout shown, so a change of language leaves a finished window with
  // its export caption.
  setWindowTitle(App.Text(Finished ? TextId::SavePoints : TextId::ProgressTitle));
  EstimatedTimeLabel->setText(App.Text(TextId::EstimatedTime));
  RemainingTimeLabel->setText(App.Text(TextId::RemainingTime));
  ElapsedTimeLabel->setText(App.Text(TextId::ElapsedTime));
  SetButtonText(UseMinPnumBox, App.Text(TextId::UseMinPnum));
  SetButtonText(ProtocolButton, App.Text(TextId::Protocol));
  SetButtonText(ExportButton, App.Text(TextId::SavePoints));
  SetButtonText(CloseButton, App.Text(TextId::Close));
  SetButtonText(CancelButton, App.Text(TextId::Cancel));
  SetButtonText(MapButton, App.Text(TextId::MapButton));
  SetButtonText(ApplyPoseBox, App.Text(TextId::ApplyPose));
  CancelButton->setToolTip(App.Text(TextId::TipCancel));
  MapButton->setToolTip(App.Text(TextId::TipMap));
  ApplyPoseBox->setToolTip(App.Text(TextId::TipApplyPose));
  ExportLayoutBox->setToolTip(App.Text(TextId::TipExportLayout));
  MinPnumEdit->setToolTip(App.Text(TextId::TipMinPnum));
  UseMinPnumBox->setToolTip(App.Text(TextId::TipMinPnum));
  ProtocolButton->setToolTip(App.Text(TextId::TipProtocol));
  ExportButton->setToolTip(App.Text(TextId::TipSavePoints));
  CloseButton->setToolTip(App.Text(TextId::TipClose));
}

void TProgressWindow::SetRunningLayout() {
  Finished = false;
  ExportPanel->hide();
  TimesBox->show();
  ProgressBar->show();
  CancelButton->show();
  setWindowTitle(App.Text(TextId::ProgressTitle));
}

void TProgressWindow::SetFinishedLayout() {
  Finished = true;
  ProgressBar->hide();
  TimesBox->hide();
  CancelButton->hide();
  ExportPanel->show();
  setWindowTitle(App.Text(TextId::SavePoints));
}

void TProgressWindow::ShowCentred() {
  // The size is settled before placing, since the two layouts differ in size and centring needs
  // the current one.
  adjustSize();
  PlaceOver(this, App.Anchor);
  show();
  raise();
}

void TProgressWindow::ShowFinished() {
  SetFinishedLayout();
  ShowCentred();
  activateWindow();
}

void TProgressWindow::StartRun(const TUserSettings& user) {
  SetRunningLayout();
  ShowCentred();
  activateWindow();
  setFocus();
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  // Forgets the previous run's reference point; otherwise the estimate would be reckoned from that
  // run's percentage and time.
  FirstPercent = -1;
  App.StartTime = App.Now();
  Timer->start();
  // The settings are written before the work starts, because from then on the session is used by
  // the other thread.
  App.Session->Settings.User = user;
  App.Session->Settings.Threads = App.Workers;
  // The session gives up the results before the run maps its own store, so that two full
  // stores are never held at once: a run that does not end well leaves no results.
  auto outcome = std::make_shared<TAverageOutcome>();
  // Both callbacks share ownership of the outcome, which therefore outlives this method. The work
  // fills it in, and the second callback reads it after the work has ended, so the two never touch
  // it at once.
  App.StartWork(
      TWork::Run,
      [this, outcome] { *outcome = App.Session->Average(TAverageRequest{}, App.Progress.get()); },
      [this, outcome](std::exception_ptr error) {
        // Stopped first, on success and failure alike, so that no tick updates the times of a run
        // that is over.
        Timer->stop();
        if (error) {
          RunEnded(error);
          return;
        }
        emit ReportReady(outcome->Summary->Lines(App.Language(), App.RegionalSeparator()));
        emit ResultsChanged();
        App.SetStatus(App.Text(TextId::RunComplete));
        // The panel is switched before the warning about few partners, so the message appears over
        // a window that already offers the export.
        SetFinishedLayout();
        if (outcome->FewPartners)
          App.MessageBox().Show(this, QString::fromStdString(FewPartnersText(App.Language())));
      });
}

// Needs a non-null exception, since rethrowing a null one is undefined. Closed is emitted first,
// so that the main window is told to return before an error message opens over it.
void TProgressWindow::RunEnded(std::exception_ptr error) {
  emit Closed();
  emit ResultsChanged();
  App.SetStatus(App.Text(TextId::RunCancelledNoResults));
  try {
    // Rethrowing is how the stored exception's type is found: a cancel stays without a message
    // because the status line already tells of it, while another error shows its own text.
    std::rethrow_exception(error);
  } catch (const TCancelled&) {
  } catch (const std::exception& e) {
    App.MessageBox().Show(App.Anchor, QString::fromStdString(e.what()));
  }
}

// Called on each tick of the timer. It reads the percentage, works out the three durations in days
// and shows either all of them or dashes.
void TProgressWindow::ShowTimes() {
  const int32_t percent = App.Progress->Percent();
  const double now = App.Now();
  QString total, remaining, elapsed;
  bool ok = percent > 0;  // no estimate before the first per cent, nor without a count
  if (ok) {
    // The first tick that sees progress fixes the reference point, which may lie above 1 if the
    // run moves quickly. On that tick the percentage equals FirstPercent, so the plain proportion
    // below is used.
    if (FirstPercent < 0) {
      FirstPercent = percent;
      FirstPercentTime = now;
    }
    const Extended f = static_cast<Extended>(percent) / 100;
    const Extended elapsedDays = static_cast<Extended>(now) - App.StartTime;
    // Plain proportion: 11% after 160 s leaves about 1295 s. If 1% was first seen at 60 s, the
    // pace since then replaces it: 100 s for 10 per cent is 10 s each, so the remaining 89 take
    // 890 s and the total is 1050 s.
    Extended remainingDays = elapsedDays / f * (1 - f);
    // Once the run has moved on from its first per cent, its pace since then decides: the
    // mapping of the store and the first blocks before it would make the estimate too long.
    if (percent > FirstPercent && now > FirstPercentTime)
      remainingDays = (static_cast<Extended>(now) - FirstPercentTime) /
                      static_cast<Extended>(percent - FirstPercent) *
                      static_cast<Extended>(100 - percent);
    const Extended totalDays = elapsedDays + remainingDays;
    // If one duration cannot be put into text, all three fall back to dashes, so the window never
    // mixes times with gaps. The bar then keeps its last value.
    ok = DurationText(totalDays, total) && DurationText(remainingDays, remaining) &&
         DurationText(elapsedDays, elapsed);
    if (ok) ProgressBar->setValue(static_cast<int>(std::floor(f * 100)));
  }
  if (!ok) total = remaining = elapsed = QStringLiteral("---");
  EstimatedTimeValue->setText(total);
  RemainingTimeValue->setText(remaining);
  ElapsedTimeValue->setText(elapsed);
}

// Collects the choices in the panel into a request, asks for a file name and writes the file. Each
// check that fails returns before anything is written.
void TProgressWindow::OnExport() {
  if (!App.Session->Result() || App.Session->Result()->Count() < 1) return;
  TExportRequest request;
  if (UseMinPnumBox->isChecked()) {
    bool ok = false;
    // An empty field or "2.5" fails the parse; the user is told, the field goes back to 2 and the
    // export has to be started again. With the box unticked the field is not read and the request
    // keeps its default.
    request.MinPnum = MinPnumEdit->text().toInt(&ok, 10);
    if (!ok) {
      App.MessageBox().Show(this, App.Text(TextId::MinPnumWrong));
      MinPnumEdit->setText(QStringLiteral("2"));
      return;
    }
  }
  // A pose asked for is never dropped unsaid: a file's matrix that cannot be applied
  // stops the export, a reference without a pose is told.
  if (ApplyPoseBox->isChecked()) {
    const TPoseRequest pose = CheckPoseRequest(App.Session->Result()->Reference);
    if (pose.Kind == TPoseRequest::Unusable) {
      App.MessageBox().Show(
          this, QString::fromStdString("The pose of the reference scan cannot be applied: " +
                                       pose.Problem));
      return;
    }
    if (pose.Kind == TPoseRequest::NoPose)
      App.MessageBox().Show(this, QStringLiteral("The reference scan has no pose: the points "
                                                 "are written in its own frame."));
  }
  request.Format = ExportLayoutBox->currentIndex();
  // A combo box without a selection reports -1, which is not a format.
  if (request.Format < 0) return;
  QString chosen;
  if (!App.SaveDialog().Execute(this, App.SaveFolder, App.ExportFilters(request.Format), chosen))
    return;
  // A name that asks for PLY or E57 by its extension is written so, whatever the list says;
  // the list follows, so that the panel shows what was written.
  const int named = ExportFormatOfName(QFile::encodeName(chosen).toStdString());
  // With the text format selected, typing "a.ply" switches both request and list to PLY. A
  // negative result means that the name decides nothing, and the list's choice stands.
  if (named >= 0 && named != request.Format) {
    request.Format = named;
    ExportLayoutBox->setCurrentIndex(named);
  }
  const QString target =
      ExportFileName(chosen, QString::fromLatin1(ExportExtension(request.Format)));
  // The name the file gets is known only now: the questions come after the dialog.
  if (!App.ConfirmTarget(this, target)) return;
  request.Path = QFile::encodeName(target).toStdString();
  request.ApplyPose = ApplyPoseBox->isChecked();
  // Taken over at each export, so that a separator changed since the run is the one used.
  App.Session->Settings.DecimalSeparator = App.FileDecimalSeparator;
  try {
    // Called directly on the window's thread, not through StartWork, so the window does not
    // respond until the file is written, and no progress object is passed.
    App.Session->Export(request, nullptr);
    // The next dialog opens where this one worked (never where a save failed).
    App.SaveFolder = QFileInfo(target).absolutePath();
  } catch (const TFileError& error) {
    App.MessageBox().Show(this, WriteOrReadFailedText(error, App.Language()));
  }
}

void TProgressWindow::OnShowProtocol() { emit ProtocolRequested(); }

void TProgressWindow::OnShowMap() { emit MapRequested(); }

void TProgressWindow::OnClose() {
  // During a run, Closed would bring the main window back too early, so the call does nothing.
  if (App.Working() == TWork::Run) return;
  // The window does not hide itself here; that is left to whoever receives the signal.
  emit Closed();
}

void TProgressWindow::closeEvent(QCloseEvent* event) {
  if (App.Working() == TWork::Run) {
    // The window goes once the run has stopped, and the main window comes back.
    App.CancelWork();
    // The window must stay for the run's callback: a cancelled run then emits Closed through
    // RunEnded, while one that still ends without an exception shows the export panel.
    event->ignore();
    return;
  }
  OnClose();
  event->accept();
}

// Escape follows the same rule as the close button, cancelling a run or else closing; other keys
// go to the base class.
void TProgressWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Escape) return QWidget::keyPressEvent(event);
  if (App.Working() == TWork::Run)
    App.CancelWork();
  else
    OnClose();
}
