#include "desktop/ProgressWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "anglesteps/AngleStepAnalysis.h"
#include "common/FileError.h"
#include "desktop/DesktopProgram.h"
#include "desktop/Dialogs.h"
#include "desktop/MainWindow.h"
#include "desktop/ProtocolWindow.h"
#include "desktop/QtSinks.h"
#include "desktop/RegionalNumbers.h"
#include "desktop/Widgets.h"
#include "lang/LanguagePack.h"
#include "output/ResultStore.h"
#include "run/RunEngine.h"
#include "scan/ScanSet.h"

TForm3::TForm3(TGuiApp& app) : QWidget(nullptr), App(app) {
  setObjectName(QStringLiteral("Form3"));
  // A tool window without caption buttons: Close on the export panel is the way back.
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowTitle(QStringLiteral(" Calculation progress"));

  TimesBox = new QWidget(this);
  Label2 = NewLabel(QStringLiteral("Estimated time:"), TimesBox);
  Label3 = NewLabel(QStringLiteral("---"), TimesBox);
  Label5 = NewLabel(QStringLiteral("Resting time"), TimesBox);
  Label4 = NewLabel(QStringLiteral("---"), TimesBox);
  Label1 = NewLabel(QStringLiteral("Elapsed time"), TimesBox);
  Label6 = NewLabel(QStringLiteral("---"), TimesBox);
  const int timeWidth = Label3->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) + 4;
  for (QLabel* value : {Label3, Label4, Label6}) value->setMinimumWidth(timeWidth);
  auto* times = new QGridLayout(TimesBox);
  times->setContentsMargins(24, 8, 8, 0);
  times->setHorizontalSpacing(16);
  times->setVerticalSpacing(8);
  times->addWidget(Label2, 0, 0);
  times->addWidget(Label3, 0, 1);
  times->addWidget(Label5, 1, 0);
  times->addWidget(Label4, 1, 1);
  times->addWidget(Label1, 2, 0);
  times->addWidget(Label6, 2, 1);
  times->setColumnStretch(2, 1);

  Gauge1 = new QProgressBar(this);
  Gauge1->setRange(0, 100);
  Gauge1->setValue(0);
  Gauge1->setAlignment(Qt::AlignCenter);
  Gauge1->setTextVisible(true);
  Gauge1->setMinimumSize(241, 36);

  Panel1 = new QWidget(this);
  ComboBox1 = new QComboBox(Panel1);
  for (const std::string& name : ExportLayoutNames())
    ComboBox1->addItem(QString::fromStdString(name));
  ComboBox1->setCurrentIndex(0);
  ComboBox1->setMinimumWidth(241);
  Edit1 = new QLineEdit(QStringLiteral("2"), Panel1);
  Edit1->setFixedWidth(41);
  CheckBox1 = new QCheckBox(QStringLiteral("Use minimal number of avg points"), Panel1);
  CheckBox1->setChecked(false);
  BitBtn2 = new QPushButton(QStringLiteral("Protocol"), Panel1);
  BitBtn2->setMinimumSize(65, 41);
  BitBtn6 = new QPushButton(QStringLiteral("Export Points"), Panel1);
  BitBtn6->setMinimumSize(105, 41);
  BitBtn1 = new QPushButton(QStringLiteral("Close"), Panel1);
  BitBtn1->setMinimumSize(57, 41);
  for (QPushButton* button : {BitBtn2, BitBtn6, BitBtn1}) {
    MakeBold(button);
    button->setAutoDefault(false);
  }
  auto* minimum = new QHBoxLayout;
  minimum->setSpacing(15);
  minimum->addWidget(Edit1);
  minimum->addWidget(CheckBox1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(7);
  buttons->addWidget(BitBtn2, 65);
  buttons->addWidget(BitBtn6, 105);
  buttons->addWidget(BitBtn1, 57);
  auto* panel = new QVBoxLayout(Panel1);
  panel->setContentsMargins(0, 0, 0, 0);
  panel->setSpacing(10);
  panel->addWidget(ComboBox1);
  panel->addLayout(minimum);
  panel->addLayout(buttons);
  Panel1->hide();

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(16, 8, 16, 13);
  root->setSpacing(14);
  root->addWidget(Panel1);
  root->addWidget(TimesBox);
  root->addWidget(Gauge1);
  root->setSizeConstraint(QLayout::SetFixedSize);

  Timer1 = new QTimer(this);
  Timer1->setInterval(500);
  connect(Timer1, &QTimer::timeout, this, &TForm3::Timer1Timer);
  connect(BitBtn6, &QPushButton::clicked, this, &TForm3::BitBtn6Click);
  connect(BitBtn2, &QPushButton::clicked, this, &TForm3::BitBtn2Click);
  connect(BitBtn1, &QPushButton::clicked, this, &TForm3::BitBtn1Click);
}

void TForm3::SetRunningLayout() {
  Panel1->hide();
  TimesBox->show();
  Gauge1->show();
  setWindowTitle(App.Text(17));
}

void TForm3::SetFinishedLayout() {
  Gauge1->hide();
  TimesBox->hide();
  Panel1->show();
  setWindowTitle(App.Text(22));
}

void TForm3::ShowCentred() {
  adjustSize();
  const QRect main = App.Form1->frameGeometry();
  move(main.center() - QPoint(width() / 2, height() / 2));
  show();
  raise();
}

bool TForm3::Calculation(Extended halfStepHz, Extended halfStepV, Extended maxDistDiff,
                         Extended maxDistCorr) {
  Gauge1->setRange(0, 100);
  Gauge1->setValue(0);
  if (!App.TheBalda || App.TheBalda->Scans.empty() || App.TheBalda->Scans[0]->PointCount() < 1)
    return false;
  TRunSettings settings;
  settings.MaxDistCorr = maxDistCorr;
  settings.MaxDistDiff = maxDistDiff;
  settings.HalfStepHz = halfStepHz;
  settings.HalfStepV = halfStepV;
  const int32_t workers = std::max(App.Form1->ComboBox2->currentIndex() + 1, 1);
  App.TheGaugman->EnsureSlots(workers);
  // The previous run's workers have all ended; its object only joins them.
  App.Run.reset();
  App.Run = std::make_unique<TAveragingRun>(
      App.TheBalda->Scans, *App.ThePointDepot, *App.TheGaugman, *App.Ui,
      TRunReport{*App.Protocol, *App.TheLangPack, App.RegionalSeparator()});
  return App.Run->Start(workers, settings, [this] { FinishRun(); });
}

TDiffMan& TForm3::CalculateOne(TDiffMan& man, Extended halfStepHz, Extended halfStepV,
                               Extended maxDistDiff, Extended maxDistCorr) {
  ::CalculateOne(man, App.TheBalda->Scans, halfStepHz, halfStepV, maxDistDiff, maxDistCorr,
                 App.TheDiffResults);
  return man;
}

void TForm3::FinishRun() {
  Timer1->stop();
  SetFinishedLayout();
}

void TForm3::Timer1Timer() {
  const int32_t percent = App.TheGaugman->Percent();
  QString total, remaining, elapsed;
  bool ok = percent > 0;  // no estimate before the first per cent, nor without a count
  if (ok) {
    const Extended f = static_cast<Extended>(percent) / 100;
    const Extended elapsedDays = static_cast<Extended>(App.Now()) - App.StartTime;
    const Extended totalDays = elapsedDays / f;
    const Extended remainingDays = totalDays * (1 - f);
    ok = DurationText(totalDays, total) && DurationText(remainingDays, remaining) &&
         DurationText(elapsedDays, elapsed);
    if (ok) Gauge1->setValue(static_cast<int>(std::floor(f * 100)));
  }
  if (!ok) total = remaining = elapsed = QStringLiteral("---");
  Label3->setText(total);
  Label4->setText(remaining);
  Label6->setText(elapsed);
}

void TForm3::BitBtn6Click() {
  const char decimalSeparator = App.Form1->FileSeparator();
  int32_t minPnum = 0;
  if (CheckBox1->isChecked()) {
    bool ok = false;
    minPnum = Edit1->text().toInt(&ok, 10);
    if (!ok) {
      App.MessageBox().Show(this, App.Text(59));
      Edit1->setText(QStringLiteral("2"));
      return;
    }
  }
  QString chosen;
  if (!App.SaveDialog().Execute(this, chosen)) return;
  const int layout = ComboBox1->currentIndex();
  if (layout < 0) return;
  const std::string fileName = QFile::encodeName(ExportFileName(chosen)).toStdString();
  try {
    App.ThePointDepot->SaveLayout(layout, fileName, decimalSeparator, minPnum);
  } catch (const TFileError& error) {
    App.MessageBox().Show(this, QString::fromStdString(error.SystemMessage));
  }
}

void TForm3::BitBtn2Click() { App.Form2->ShowProtocol(); }

void TForm3::BitBtn1Click() {
  hide();
  App.Form1->show();
  App.Form1->activateWindow();
  App.Form1->setFocus();
}

void TForm3::closeEvent(QCloseEvent* event) { event->ignore(); }
