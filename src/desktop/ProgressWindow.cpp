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

#include "anglesteps/AngleStepAnalysis.h"
#include "common/FileError.h"
#include "common/HugePages.h"
#include "common/ReplacingFile.h"
#include "desktop/BackgroundTask.h"
#include "desktop/DesktopProgram.h"
#include "desktop/DesktopProgress.h"
#include "desktop/Dialogs.h"
#include "desktop/MainWindow.h"
#include "desktop/MapWindow.h"
#include "desktop/ProtocolWindow.h"
#include "desktop/RegionalNumbers.h"
#include "desktop/ScanTree.h"
#include "desktop/Widgets.h"
#include "lang/LanguagePack.h"
#include "output/ExportFormats.h"
#include "output/ResultStore.h"
#include "run/RunEngine.h"
#include "scan/ScanSet.h"
#include "statistics/RunSummary.h"

TProgressWindow::TProgressWindow(TDesktopProgram& app) : QWidget(nullptr), App(app) {
  setObjectName(QStringLiteral("ProgressWindow"));
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral(" Calculation progress"));

  TimesBox = new QWidget(this);
  EstimatedTimeLabel = NewLabel(QStringLiteral("Estimated time:"), TimesBox);
  EstimatedTimeValue = NewLabel(QStringLiteral("---"), TimesBox);
  RemainingTimeLabel = NewLabel(QStringLiteral("Resting time"), TimesBox);
  RemainingTimeValue = NewLabel(QStringLiteral("---"), TimesBox);
  ElapsedTimeLabel = NewLabel(QStringLiteral("Elapsed time"), TimesBox);
  ElapsedTimeValue = NewLabel(QStringLiteral("---"), TimesBox);
  const int timeWidth =
      EstimatedTimeValue->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) + 4;
  for (QLabel* value : {EstimatedTimeValue, RemainingTimeValue, ElapsedTimeValue})
    value->setMinimumWidth(timeWidth);
  auto* times = new QGridLayout(TimesBox);
  times->setContentsMargins(24, 8, 8, 0);
  times->setHorizontalSpacing(16);
  times->setVerticalSpacing(8);
  times->addWidget(EstimatedTimeLabel, 0, 0);
  times->addWidget(EstimatedTimeValue, 0, 1);
  times->addWidget(RemainingTimeLabel, 1, 0);
  times->addWidget(RemainingTimeValue, 1, 1);
  times->addWidget(ElapsedTimeLabel, 2, 0);
  times->addWidget(ElapsedTimeValue, 2, 1);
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
  MapWindow = std::make_unique<TMapWindow>(app);
  connect(MapButton, &QPushButton::clicked, this, &TProgressWindow::OnShowMap);
  connect(CancelButton, &QPushButton::clicked, this, [this] { App.CancelWork(); });
}

TProgressWindow::~TProgressWindow() = default;

void TProgressWindow::SetRunningLayout() {
  MapWindow->hide();
  ExportPanel->hide();
  TimesBox->show();
  ProgressBar->show();
  CancelButton->show();
  setWindowTitle(App.Text(TextId::ProgressTitle));
}

void TProgressWindow::SetFinishedLayout() {
  ProgressBar->hide();
  TimesBox->hide();
  CancelButton->hide();
  ExportPanel->show();
  setWindowTitle(App.Text(TextId::SavePoints));
}

void TProgressWindow::ShowCentred() {
  adjustSize();
  PlaceOver(this, App.MainWindow.get());
  show();
  raise();
}

void TProgressWindow::StartRun(const TUserSettings& user) {
  const TRunSettings settings = user.ForRun();
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  const TScanSet& set = *App.ScanSet;
  const int32_t workers = std::max(App.MainWindow->ProcessorCountBox->currentIndex() + 1, 1);
  const int32_t n = set.Reference().PointCount();
  // The records go into a store of their own, which replaces the previous results only
  // when the run has ended well.
  auto store = std::make_shared<TResultStore>();
  auto summary = std::make_shared<TRunSummary>(static_cast<int32_t>(set.Count()));
  App.StartWork(
      TWork::Run,
      [this, &set, settings, workers, store, summary, n] {
        // A store of a million records takes a while to be mapped: not on the window's
        // thread.
        store->Points.reserve(static_cast<size_t>(n));
        TouchPagesParallel(store->Points.data(), static_cast<size_t>(n) * sizeof(TAveragedPoint),
                           workers);
        store->Points.resize(static_cast<size_t>(n));
        ThrowIfCancelled(App.Progress.get());
        AverageInOrder(
            set, settings, workers,
            [&](int32_t first, const TAveragedPoint* records, int32_t count) {
              std::copy(records, records + count, store->Points.data() + first);
              summary->Add(records, static_cast<size_t>(count));
            },
            App.Progress.get());
      },
      [this, store, summary, user, settings](std::exception_ptr error) {
        Timer->stop();
        if (error) {
          // Nothing of the run is kept; the previous results stay as they were.
          App.DisposeLater(std::make_unique<TResultStore>(std::move(*store)));
          hide();
          App.MainWindow->ShowAgain();
          App.SetStatus(App.LanguagePack->Text(TextId::RunCancelled));
          try {
            std::rethrow_exception(error);
          } catch (const TCancelled&) {
          } catch (const std::exception& e) {
            App.MessageBox().Show(this, QString::fromStdString(e.what()));
          }
          return;
        }
        store->SourceFiles = App.ScanSet->Files();
        store->Settings = user;
        store->Reference.FileName = App.ScanSet->Reference().FileName;
        store->Reference.GridIndex = App.ScanSet->Reference().GridIndex;
        store->Reference.Pose = App.ScanSet->Reference().Pose;
        store->Reference.PoseProblem = App.ScanSet->Reference().PoseProblem;
        store->Reference.Station = App.ScanSet->Reference().Station;
        App.DisposeLater(
            std::exchange(App.ResultStore, std::make_unique<TResultStore>(std::move(*store))));
        MapSettings = settings;
        App.ShowProtocol(summary->Lines(*App.LanguagePack, App.RegionalSeparator()));
        App.MainWindow->ShowSetInfo();
        FinishRun();
        // Almost no partner at all: the steps or the limits do not fit these scans.
        const std::vector<int32_t>& histogram = summary->Histogram();
        const int64_t alone = histogram.size() > 1 ? histogram[1] : 0;
        if (App.ScanSet->Count() > 1 && (summary->Count() - alone) * 100 < summary->Count())
          App.MessageBox().Show(this, App.Text(TextId::FewPartners));
      });
}

void TProgressWindow::FinishRun() {
  Timer->stop();
  SetFinishedLayout();
}

void TProgressWindow::ShowTimes() {
  const int32_t percent = App.Progress->Percent();
  QString total, remaining, elapsed;
  bool ok = percent > 0;  // no estimate before the first per cent, nor without a count
  if (ok) {
    const Extended f = static_cast<Extended>(percent) / 100;
    const Extended elapsedDays = static_cast<Extended>(App.Now()) - App.StartTime;
    const Extended totalDays = elapsedDays / f;
    const Extended remainingDays = totalDays * (1 - f);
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
  const char decimalSeparator = App.MainWindow->FileSeparator();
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
  // A pose asked for is never dropped unsaid: a file's matrix that cannot be applied
  // stops the export, a reference without a pose is told.
  if (ApplyPoseBox->isChecked()) {
    const TPoseRequest pose = CheckPoseRequest(App.ResultStore->Reference);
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
  QString chosen;
  if (!App.SaveDialog().Execute(this, App.SaveFolder, chosen)) return;
  const int layout = ExportLayoutBox->currentIndex();
  if (layout < 0) return;
  const QString target = ExportFileName(chosen, QString::fromLatin1(ExportExtension(layout)));
  const std::string fileName = QFile::encodeName(target).toStdString();
  // The name the file gets is known only now: the questions come after the dialog.
  const TResultStore& store = *App.ResultStore;
  if (const std::string scan = SameFileAs(fileName, store.SourceFiles); !scan.empty()) {
    App.MessageBox().Show(
        this, App.Text(TextId::ExportIsScanFile, {target, QString::fromStdString(scan)}));
    return;
  }
  if (QFileInfo::exists(target) &&
      !App.MessageBox().Ask(this, App.Text(TextId::ExportReplaceQuestion, {target})))
    return;
  try {
    TExportContext context;
    context.Reference = &store.Reference;
    context.Settings = store.Settings;
    context.SourceFiles = store.SourceFiles;
    context.MinPnum = minPnum;
    context.DecimalSeparator = decimalSeparator;
    context.ApplyPose = ApplyPoseBox->isChecked();
    const std::unique_ptr<IPointExport> file = MakeExport(layout, fileName, context);
    file->AddAll(store.Points.data(), store.Points.size());
    file->Commit();
    // The next dialog opens where this one worked (never where a save failed).
    App.SaveFolder = QFileInfo(target).absolutePath();
  } catch (const TFileError& error) {
    App.MessageBox().Show(this, QString::fromStdString(error.what()));
  }
}

void TProgressWindow::OnShowProtocol() { App.ProtocolWindow->ShowProtocol(); }

void TProgressWindow::OnShowMap() { MapWindow->ShowRun(MapSettings); }

void TProgressWindow::OnClose() {
  if (App.Working() == TWork::Run) return;
  MapWindow->hide();
  hide();
  App.MainWindow->ShowAgain();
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
