#include "desktop/DesktopProgram.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "common/ProcessorCount.h"
#include "desktop/AngleStepsWindow.h"
#include "desktop/BackgroundTask.h"
#include "desktop/DesktopProgress.h"
#include "desktop/Dialogs.h"
#include "desktop/MainWindow.h"
#include "desktop/ProgressWindow.h"
#include "desktop/ProtocolWindow.h"
#include "desktop/RegionalNumbers.h"
#include "desktop/ScanTree.h"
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

  Progress = std::make_unique<TDesktopProgress>(MainWindow->StatusLabel);
  Task = std::make_unique<TBackgroundTask>();
}

TDesktopProgram::~TDesktopProgram() {
  // Work still going on is stopped before what it reads goes.
  Progress->RequestCancel();
  Task->Wait();
  Task.reset();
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

QString TDesktopProgram::Text(TextId id) const {
  return QString::fromStdString(LanguagePack->Text(id));
}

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
  SetButtonText(main.SelectFilesButton, Text(TextId::SelectFiles));
  SetButtonText(main.LoadXyzButton, Text(TextId::LoadData) + QStringLiteral(" XYZ"));
  SetButtonText(main.LoadXyziButton, Text(TextId::LoadData) + QStringLiteral(" XYZI"));
  SetButtonText(main.ProtocolButton, Text(TextId::Protocol));
  main.SettingsLabel->setText(Text(TextId::Settings));
  main.LoadedScansLabel->setText(Text(TextId::LoadedScans));
  main.VerticalStepEdit->EditLabel->setText(Text(TextId::VerticalStep));
  main.HorizontalStepEdit->EditLabel->setText(Text(TextId::HorizontalStep));
  main.DecimalSeparatorEdit->EditLabel->setText(Text(TextId::DecimalSeparator));
  main.MaxDistDiffEdit->EditLabel->setText(Text(TextId::MaxDistDiff));
  main.MaxDistCorrEdit->EditLabel->setText(Text(TextId::MaxDistCorr));
  main.TestPointCountLabel->setText(Text(TextId::TestPointCount));
  SetButtonText(main.CalcAngleStepsButton, Text(TextId::CalcAngleSteps));
  SetButtonText(main.CalculateButton, Text(TextId::Calculate));
  SetButtonText(main.ResultsButton, Text(TextId::Results));
  ProtocolWindow->setWindowTitle(Text(TextId::Protocol));
  TProgressWindow& progress = *ProgressWindow;
  progress.setWindowTitle(Text(TextId::ProgressTitle));
  progress.EstimatedTimeLabel->setText(Text(TextId::EstimatedTime));
  progress.RemainingTimeLabel->setText(Text(TextId::RemainingTime));
  progress.ElapsedTimeLabel->setText(Text(TextId::ElapsedTime));
  SetButtonText(progress.UseMinPnumBox, Text(TextId::UseMinPnum));
  SetButtonText(progress.ProtocolButton, Text(TextId::Protocol));
  SetButtonText(progress.ExportButton, Text(TextId::SavePoints));
  SetButtonText(progress.CloseButton, Text(TextId::Close));
  TAngleStepsWindow& angleSteps = *AngleStepsWindow;
  angleSteps.setWindowTitle(Text(TextId::AngleStepsTitle));
  angleSteps.VerticalStepLabel->setText(Text(TextId::VerticalStepResult));
  angleSteps.HorizontalStepLabel->setText(Text(TextId::HorizontalStepResult));
  SetButtonText(angleSteps.UseButton, Text(TextId::Use));
  SetButtonText(angleSteps.ProtocolButton, Text(TextId::Protocol));
  main.setWindowTitle(Text(TextId::MainTitle) + QString::number(ProcessorCount()));
  main.ProcessorCountLabel->setText(Text(TextId::ProcessorCount));
  ShowScanTree();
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

void TDesktopProgram::SetStatus(const std::string& text) { Progress->SetStatus(text); }

void TDesktopProgram::ShowProtocol(const std::vector<std::string>& lines) {
  QStringList text;
  for (const std::string& line : lines) text << QString::fromStdString(line);
  ProtocolWindow->ProtocolText->setPlainText(text.join(QLatin1Char('\n')));
}

void TDesktopProgram::ShowScanTree() {
  // A set without scans leaves the tree as it was.
  if (ScanSet && ScanSet->Count() > 0)
    FillScanTree(MainWindow->ScanTree, ScanSet->TreeItems(*LanguagePack));
}
