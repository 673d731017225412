#include "desktop/DesktopProgram.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QPushButton>

#include "common/ProcessorCount.h"
#include "desktop/AngleStepsWindow.h"
#include "desktop/Dialogs.h"
#include "desktop/MainWindow.h"
#include "desktop/ProgressWindow.h"
#include "desktop/ProtocolWindow.h"
#include "desktop/QtSinks.h"
#include "desktop/RegionalNumbers.h"
#include "desktop/Widgets.h"
#include "lang/LanguagePack.h"
#include "output/ResultStore.h"
#include "run/RunEngine.h"
#include "scan/ScanSet.h"

TDesktopProgram::TDesktopProgram(TDesktopEnvironment environment) : Env(std::move(environment)) {
  if (!Env.OpenDialog) Env.OpenDialog = (OwnOpenDialog = std::make_unique<QtOpenDialog>()).get();
  if (!Env.SaveDialog) Env.SaveDialog = (OwnSaveDialog = std::make_unique<QtSaveDialog>()).get();
  if (!Env.MessageBox) Env.MessageBox = (OwnMessageBox = std::make_unique<QtMessageBox>()).get();
  if (!Env.ProgramFolder.isEmpty() && !Env.ProgramFolder.endsWith(QLatin1Char('/')))
    Env.ProgramFolder += QLatin1Char('/');

  MainWindow = std::make_unique<TMainWindow>(*this);
  ProtocolWindow = std::make_unique<TProtocolWindow>(*this);
  ProgressWindow = std::make_unique<TProgressWindow>(*this);
  AngleStepsWindow = std::make_unique<TAngleStepsWindow>(*this);

  StatusLine = std::make_unique<QtStatusLine>(MainWindow->StatusLabel);
  Protocol = std::make_unique<QtTextLines>(ProtocolWindow->ProtocolText);
  Tree = std::make_unique<QtTree>(MainWindow->ScanTree);
  UiTarget = std::make_unique<QObject>();
  Ui = std::make_unique<QtUiThread>(UiTarget.get());
}

TDesktopProgram::~TDesktopProgram() {
  // A worker that has ended waits for the UI thread to count it; serve those requests
  // until the run is over, then join the workers.
  while (Run && !Run->Finished())
    QCoreApplication::processEvents(
        QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents, 50);
  Run.reset();
  LanguagePack.reset();
  ResultStore.reset();
  ScanSet.reset();
  AngleStepsWindow.reset();
  ProgressWindow.reset();
  ProtocolWindow.reset();
  MainWindow.reset();
}

void TDesktopProgram::Start() {
  ApplyTexts();
  FillLanguageBox(MainWindow->LanguageBox, Env.ProgramFolder);
  MainWindow->show();
}

QString TDesktopProgram::Text(int i) const { return QString::fromStdString(LanguagePack->Text(i)); }

char TDesktopProgram::RegionalSeparator() const { return ::RegionalSeparator(Env.Locale); }

double TDesktopProgram::Now() const {
  if (Env.Now) return Env.Now();
  // Local date and time in days since 30 December 1899, as the run's times count.
  const QDateTime now = QDateTime::currentDateTime();
  const qint64 ms = now.toMSecsSinceEpoch() + qint64(now.offsetFromUtc()) * 1000;
  return 25569.0 + static_cast<double>(ms) / 86400000.0;
}

int32_t TDesktopProgram::ProcessorCount() const {
  return Env.ProcessorCount ? Env.ProcessorCount() : GetProcessorCount();
}

std::string TDesktopProgram::FolderFile(const std::string& name) const {
  return QFile::encodeName(Env.ProgramFolder).toStdString() + name;
}

void TDesktopProgram::ApplyTexts() {
  TMainWindow& main = *MainWindow;
  SetButtonText(main.SelectFilesButton, Text(3));
  SetButtonText(main.LoadXyzButton, Text(4) + QStringLiteral(" XYZ"));
  SetButtonText(main.LoadXyziButton, Text(4) + QStringLiteral(" XYZI"));
  SetButtonText(main.ProtocolButton, Text(5));
  main.SettingsLabel->setText(Text(6));
  main.LoadedScansLabel->setText(Text(7));
  main.VerticalStepEdit->EditLabel->setText(Text(8));
  main.HorizontalStepEdit->EditLabel->setText(Text(9));
  main.DecimalSeparatorEdit->EditLabel->setText(Text(10));
  main.MaxDistDiffEdit->EditLabel->setText(Text(11));
  main.MaxDistCorrEdit->EditLabel->setText(Text(12));
  main.TestPointCountLabel->setText(Text(13));
  SetButtonText(main.CalcAngleStepsButton, Text(14));
  SetButtonText(main.CalculateButton, Text(15));
  SetButtonText(main.ResultsButton, Text(16));
  ProtocolWindow->setWindowTitle(Text(5));
  TProgressWindow& progress = *ProgressWindow;
  progress.setWindowTitle(Text(17));
  progress.EstimatedTimeLabel->setText(Text(18));
  progress.RemainingTimeLabel->setText(Text(19));
  progress.ElapsedTimeLabel->setText(Text(20));
  SetButtonText(progress.UseMinPnumBox, Text(21));
  SetButtonText(progress.ProtocolButton, Text(5));
  SetButtonText(progress.ExportButton, Text(22));
  SetButtonText(progress.CloseButton, Text(23));
  TAngleStepsWindow& angleSteps = *AngleStepsWindow;
  angleSteps.setWindowTitle(Text(24));
  angleSteps.VerticalStepLabel->setText(Text(25));
  angleSteps.HorizontalStepLabel->setText(Text(26));
  SetButtonText(angleSteps.UseButton, Text(27));
  SetButtonText(angleSteps.ProtocolButton, Text(5));
  main.setWindowTitle(Text(65) + QString::number(ProcessorCount()));
  main.ProcessorCountLabel->setText(Text(66));
  if (ScanSet) ScanSet->FillTree(*Tree);
}

void TDesktopProgram::FillLanguageBox(QComboBox* box, const QString& folder) {
  LanguagePack->FindPacks(QFile::encodeName(folder).toStdString());
  box->clear();
  box->addItem(QString::fromStdString(LanguagePack->LanguageCode) + QStringLiteral("(default)"));
  for (const std::string& file : LanguagePack->PackFiles)
    box->addItem(QString::fromStdString(file.substr(0, file.size() >= 4 ? file.size() - 4 : 0)));
  box->setCurrentIndex(0);
  MainWindow->LanguageIndex = 0;
}
