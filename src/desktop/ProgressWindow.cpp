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
#include "common/HugePages.h"
#include "desktop/DesktopProgress.h"
#include "desktop/Dialogs.h"
#include "desktop/OutcomeTexts.h"
#include "desktop/ProgramServices.h"
#include "desktop/RegionalNumbers.h"
#include "desktop/Widgets.h"
#include "lang/LanguagePack.h"
#include "output/ExportFormats.h"
#include "output/ResultStore.h"
#include "run/RunEngine.h"
#include "scan/ScanSet.h"
#include "statistics/RunSummary.h"

TProgressWindow::TProgressWindow(TProgramServices& app) : QWidget(nullptr), App(app) {
  setObjectName(QStringLiteral("ProgressWindow"));
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral(" Calculation progress"));
  BuildTimes();
  BuildExportPanel();

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(16, 8, 16, 13);
  root->setSpacing(14);
  root->addWidget(ExportPanel);
  root->addWidget(TimesBox);
  root->addWidget(ProgressBar);
  root->addWidget(CancelButton, 0, Qt::AlignRight);
  root->setSizeConstraint(QLayout::SetFixedSize);

  Timer = new QTimer(this);
  Timer->setInterval(500);
  connect(Timer, &QTimer::timeout, this, &TProgressWindow::ShowTimes);
  connect(ExportButton, &QPushButton::clicked, this, &TProgressWindow::OnExport);
  connect(ProtocolButton, &QPushButton::clicked, this, &TProgressWindow::OnShowProtocol);
  connect(CloseButton, &QPushButton::clicked, this, &TProgressWindow::OnClose);
  connect(MapButton, &QPushButton::clicked, this, &TProgressWindow::OnShowMap);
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
  ExportPanel->hide();
}

void TProgressWindow::ApplyTexts() {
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
  const TRunSettings settings = user.ForRun();
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  // The counters still hold the run before until the work sets them up, which can take
  // seconds on a large scan (its store is mapped first): the times shown meanwhile would
  // be estimated from that run's end.
  App.RunProgress->ResetProgress();
  FirstPercent = -1;
  App.StartTime = App.Now();
  Timer->start();
  const TScanSet& set = *App.ScanSet;
  const int32_t workers = App.Workers;
  const int32_t n = set.Reference().PointCount();
  // The results before are given up before the new store is mapped, so that two full
  // stores are never held at once; a run that does not end well leaves no results.
  auto before = std::make_shared<std::unique_ptr<TResultStore>>(
      std::exchange(App.ResultStore, std::make_unique<TResultStore>()));
  emit ResultsChanged();
  auto store = std::make_shared<TResultStore>();
  auto summary = std::make_shared<TRunSummary>(static_cast<int32_t>(set.Count()));
  App.StartWork(
      TWork::Run,
      [this, &set, settings, workers, store, summary, n, before] {
        before->reset();
        // A store of a million records takes a while to be mapped: not on the window's
        // thread.
        store->Points.reserve(static_cast<size_t>(n));
        TouchPagesParallel(store->Points.data(), static_cast<size_t>(n) * sizeof(TAveragedPoint),
                           workers);
        store->Points.resize(static_cast<size_t>(n));
        ThrowIfCancelled(App.Progress.get());
        AverageInOrder(
            set, settings, workers, *App.RunProgress,
            [&](int32_t first, const TAveragedPoint* records, int32_t count) {
              std::copy(records, records + count, store->Points.data() + first);
              summary->Add(records, static_cast<size_t>(count));
            },
            App.Progress.get());
      },
      [this, store, summary, user, settings](std::exception_ptr error) {
        Timer->stop();
        if (error) {
          App.DisposeLater(std::make_unique<TResultStore>(std::move(*store)));
          RunEnded(error);
          return;
        }
        store->SourceFiles = App.ScanSet->Files();
        store->Settings = user;
        store->Reference.FileName = App.ScanSet->Reference().FileName;
        store->Reference.GridIndex = App.ScanSet->Reference().GridIndex;
        store->Reference.Pose = App.ScanSet->Reference().Pose;
        store->Reference.Station = App.ScanSet->Reference().Station;
        App.ResultStore = std::make_unique<TResultStore>(std::move(*store));
        App.ResultSettings = settings;
        App.ResultsOfSet = App.LoadedSet;
        emit ReportReady(summary->Lines(*App.LanguagePack, App.RegionalSeparator()));
        emit ResultsChanged();
        App.SetStatus(App.Text(TextId::RunComplete));
        SetFinishedLayout();
        // Almost no partner at all: the steps or the limits do not fit these scans.
        const std::vector<int32_t>& histogram = summary->Histogram();
        const int64_t alone = histogram.size() > 1 ? histogram[1] : 0;
        if (App.ScanSet->Count() > 1 && (summary->Count() - alone) * 100 < summary->Count())
          App.MessageBox().Show(this, App.Text(TextId::FewPartners));
      });
}

void TProgressWindow::RunEnded(std::exception_ptr error) {
  emit Closed();
  emit ResultsChanged();
  App.SetStatus(App.Text(TextId::RunCancelledNoResults));
  try {
    std::rethrow_exception(error);
  } catch (const TCancelled&) {
  } catch (const std::exception& e) {
    App.MessageBox().Show(App.Anchor, QString::fromStdString(e.what()));
  }
}

void TProgressWindow::ShowTimes() {
  const int32_t percent = App.RunProgress->Percent();
  const double now = App.Now();
  QString total, remaining, elapsed;
  bool ok = percent > 0;  // no estimate before the first per cent, nor without a count
  if (ok) {
    if (FirstPercent < 0) {
      FirstPercent = percent;
      FirstPercentTime = now;
    }
    const Extended f = static_cast<Extended>(percent) / 100;
    const Extended elapsedDays = static_cast<Extended>(now) - App.StartTime;
    Extended remainingDays = elapsedDays / f * (1 - f);
    // Once the run has moved on from its first per cent, its pace since then decides: the
    // mapping of the store and the first blocks before it would make the estimate too long.
    if (percent > FirstPercent && now > FirstPercentTime)
      remainingDays = (static_cast<Extended>(now) - FirstPercentTime) /
                      static_cast<Extended>(percent - FirstPercent) *
                      static_cast<Extended>(100 - percent);
    const Extended totalDays = elapsedDays + remainingDays;
    ok = DurationText(totalDays, total) && DurationText(remainingDays, remaining) &&
         DurationText(elapsedDays, elapsed);
    if (ok) ProgressBar->setValue(static_cast<int>(std::floor(f * 100)));
  }
  if (!ok) total = remaining = elapsed = QStringLiteral("---");
  EstimatedTimeValue->setText(total);
  RemainingTimeValue->setText(remaining);
  ElapsedTimeValue->setText(elapsed);
}

void TProgressWindow::OnExport() {
  if (!App.ResultStore || App.ResultStore->Count() < 1) return;
  const char decimalSeparator = App.FileDecimalSeparator;
  int32_t minPnum = 0;
  if (UseMinPnumBox->isChecked()) {
    bool ok = false;
    minPnum = MinPnumEdit->text().toInt(&ok, 10);
    if (!ok) {
      App.MessageBox().Show(this, App.Text(TextId::MinPnumWrong));
      MinPnumEdit->setText(QStringLiteral("2"));
      return;
    }
  }
  int layout = ExportLayoutBox->currentIndex();
  if (layout < 0) return;
  QString chosen;
  if (!App.SaveDialog().Execute(this, App.SaveFolder, App.ExportFilters(layout), chosen)) return;
  // A name that asks for PLY or E57 by its extension is written so, whatever the list says;
  // the list follows, so that the panel shows what was written.
  const int named = ExportFormatOfName(QFile::encodeName(chosen).toStdString());
  if (named >= 0 && named != layout) {
    layout = named;
    ExportLayoutBox->setCurrentIndex(layout);
  }
  const QString target = ExportFileName(chosen, QString::fromLatin1(ExportExtension(layout)));
  // The name the file gets is known only now: the questions come after the dialog.
  if (!App.ConfirmTarget(this, target)) return;
  const TResultStore& store = *App.ResultStore;
  try {
    TExportContext context;
    context.Reference = &store.Reference;
    context.Settings = store.Settings;
    context.SourceFiles = store.SourceFiles;
    context.MinPnum = minPnum;
    context.DecimalSeparator = decimalSeparator;
    context.ApplyPose = ApplyPoseBox->isChecked();
    const std::unique_ptr<IPointExport> file =
        MakeExport(layout, QFile::encodeName(target).toStdString(), context);
    file->AddAll(store.Points.data(), store.Points.size());
    file->Commit();
    // The next dialog opens where this one worked (never where a save failed).
    App.SaveFolder = QFileInfo(target).absolutePath();
  } catch (const TFileError& error) {
    App.MessageBox().Show(this, WriteOrReadFailedText(error, *App.LanguagePack));
  }
}

void TProgressWindow::OnShowProtocol() { emit ProtocolRequested(); }

void TProgressWindow::OnShowMap() { emit MapRequested(); }

void TProgressWindow::OnClose() {
  if (App.Working() == TWork::Run) return;
  emit Closed();
}

void TProgressWindow::closeEvent(QCloseEvent* event) {
  if (App.Working() == TWork::Run) {
    // The window goes once the run has stopped, and the main window comes back.
    App.CancelWork();
    event->ignore();
    return;
  }
  OnClose();
  event->accept();
}

void TProgressWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Escape) return QWidget::keyPressEvent(event);
  if (App.Working() == TWork::Run)
    App.CancelWork();
  else
    OnClose();
}
