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
#include <QSettings>

#include "common/Parallel.h"
#include "common/ProcessorCount.h"
#include "desktop/AngleStepsWindow.h"
#include "desktop/BackgroundTask.h"
#include "desktop/DesktopProgress.h"
#include "desktop/Dialogs.h"
#include "desktop/HelpWindow.h"
#include "desktop/MainWindow.h"
#include "desktop/MapWindow.h"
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
  HelpWindow = std::make_unique<THelpWindow>(*this);
  Settings = Env.SettingsFile.isEmpty()
                 ? std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                               QStringLiteral("Trastelvinor"),
                                               QStringLiteral("Trastelvinor"))
                 : std::make_unique<QSettings>(Env.SettingsFile, QSettings::IniFormat);

  Progress = std::make_unique<TDesktopProgress>(MainWindow->StatusLabel);
  Task = std::make_unique<TBackgroundTask>();
}

TDesktopProgram::~TDesktopProgram() {
  // Work still going on is stopped before what it reads goes.
  Progress->RequestCancel();
  Task->Wait();
  Task.reset();
  Disposer.reset();  // joins
  SaveSettings();
  Settings.reset();
  HelpWindow.reset();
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
  // The designed size, unless the last start left another.
  MainWindow->resize(MainWindow->sizeHint());
  RestoreSettings();
  MainWindow->show();
}

void TDesktopProgram::StartWork(TWork kind, std::function<void()> work,
                                std::function<void(std::exception_ptr)> done) {
  Work = kind;
  Progress->Reset();
  MainWindow->ShowBusy(true);
  Task->Start(std::move(work), [this, done = std::move(done)](std::exception_ptr error) {
    Work = TWork::None;
    MainWindow->ShowBusy(false);
    done(error);
  });
}

void TDesktopProgram::CancelWork() {
  if (Busy()) Progress->RequestCancel();
}

void TDesktopProgram::Dispose(std::shared_ptr<void> object) {
  // One disposal at a time: the one before is almost always over by the next.
  Disposer.reset();
  Disposer = std::make_unique<TWorkers>();
  if (Disposer->Start(1, [object](int) mutable { object.reset(); }) == 0) object.reset();
}

namespace {

// Numbers are kept with a decimal point, whatever the region, so that a change of the
// regional format does not make them unreadable.
void KeepNumber(QSettings& settings, const QString& key, const TLabeledEdit* edit,
                const QLocale& locale) {
  Extended value = 0;
  // A field that is no number keeps what was kept before.
  if (!ReadRegionalNumber(edit->text(), locale, value)) return;
  QString plain = edit->text().trimmed();
  plain.replace(locale.decimalPoint(), QStringLiteral("."));
  settings.setValue(key, plain);
}

void TakeNumber(const QSettings& settings, const QString& key, TLabeledEdit* edit,
                const QLocale& locale) {
  const QString plain = settings.value(key).toString();
  Extended value = 0;
  const QString text = RegionalText(plain, locale);
  if (!plain.isEmpty() && ReadRegionalNumber(text, locale, value)) edit->setText(text);
}

}  // namespace

void TDesktopProgram::SaveSettings() {
  if (!Settings) return;
  QSettings& s = *Settings;
  const TMainWindow& main = *MainWindow;
  KeepNumber(s, QStringLiteral("settings/verticalStep"), main.VerticalStepEdit, Env.Locale);
  KeepNumber(s, QStringLiteral("settings/horizontalStep"), main.HorizontalStepEdit, Env.Locale);
  KeepNumber(s, QStringLiteral("settings/maxDistDiff"), main.MaxDistDiffEdit, Env.Locale);
  KeepNumber(s, QStringLiteral("settings/maxDistCorr"), main.MaxDistCorrEdit, Env.Locale);
  s.setValue(QStringLiteral("settings/testPointCount"), main.TestPointCountBox->currentText());
  s.setValue(QStringLiteral("settings/decimalSeparator"), main.DecimalSeparatorEdit->text());
  s.setValue(QStringLiteral("settings/processorCount"), main.ProcessorCountBox->currentIndex() + 1);
  const int language = main.LanguageIndex;
  s.setValue(QStringLiteral("language"),
             language > 0 && static_cast<size_t>(language) <= LanguagePack->PackFiles.size()
                 ? QString::fromStdString(LanguagePack->PackFiles[language - 1])
                 : QString());
  s.setValue(QStringLiteral("folders/open"), OpenFolder);
  s.setValue(QStringLiteral("folders/save"), SaveFolder);
  s.setValue(QStringLiteral("windows/main"), main.PlaceToKeep());
  s.sync();
}

void TDesktopProgram::RestoreSettings() {
  const QSettings& s = *Settings;
  TMainWindow& main = *MainWindow;
  TakeNumber(s, QStringLiteral("settings/verticalStep"), main.VerticalStepEdit, Env.Locale);
  TakeNumber(s, QStringLiteral("settings/horizontalStep"), main.HorizontalStepEdit, Env.Locale);
  TakeNumber(s, QStringLiteral("settings/maxDistDiff"), main.MaxDistDiffEdit, Env.Locale);
  TakeNumber(s, QStringLiteral("settings/maxDistCorr"), main.MaxDistCorrEdit, Env.Locale);
  const int points = main.TestPointCountBox->findText(
      s.value(QStringLiteral("settings/testPointCount")).toString());
  if (points >= 0) main.TestPointCountBox->setCurrentIndex(points);
  if (s.contains(QStringLiteral("settings/decimalSeparator")))
    main.DecimalSeparatorEdit->setText(
        s.value(QStringLiteral("settings/decimalSeparator")).toString().left(1));
  // A machine with fewer processors than the last one offers all it has.
  const int processors = s.value(QStringLiteral("settings/processorCount")).toInt();
  if (processors >= 1 && processors <= main.ProcessorCountBox->count())
    main.ProcessorCountBox->setCurrentIndex(processors - 1);
  OpenFolder = s.value(QStringLiteral("folders/open")).toString();
  SaveFolder = s.value(QStringLiteral("folders/save")).toString();
  main.RestorePlace(s.value(QStringLiteral("windows/main")).toByteArray());
  // A pack that is gone or no longer valid leaves the built-in texts.
  const QString language = s.value(QStringLiteral("language")).toString();
  const int index = language.endsWith(QStringLiteral(".pck"), Qt::CaseInsensitive)
                        ? main.LanguageBox->findText(language.chopped(4))
                        : -1;
  if (index > 0) {
    const QString greeting = main.StatusLabel->text();
    main.LanguageBox->setCurrentIndex(index);
    main.OnLanguageChosen();
    if (main.LanguageIndex == index) main.StatusLabel->setText(greeting);
  }
}

void TDesktopProgram::ShowGuide() {
  QStringList paragraphs;
  for (TextId id : {TextId::Guide1, TextId::Guide2, TextId::Guide3, TextId::Guide4, TextId::Guide5,
                    TextId::Guide6, TextId::Guide7})
    paragraphs << Text(id);
  HelpWindow->ShowText(Text(TextId::MenuGuide), paragraphs, QSize(560, 500));
}

void TDesktopProgram::ShowAbout() {
  HelpWindow->ShowText(
      Text(TextId::MenuAbout),
      {Text(TextId::AboutText, {QStringLiteral(TRASTELVINOR_VERSION)}),
       QStringLiteral(TRASTELVINOR_VERSION " (" TRASTELVINOR_BUILD ")"), Text(TextId::AboutLicence),
       Text(TextId::AboutQt, {QStringLiteral(QT_VERSION_STR), QString::fromLatin1(qVersion())})},
      QSize(460, 240));
}

QString TDesktopProgram::Text(TextId id) const {
  return QString::fromStdString(LanguagePack->Text(id));
}

QString TDesktopProgram::Text(TextId id, const QStringList& args) const {
  return FillIn(Text(id), args);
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
  main.StationEdit->EditLabel->setText(Text(TextId::StationLabel));
  main.StationEdit->setToolTip(Text(TextId::TipStation));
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
  main.ApplyTexts();
  SetButtonText(progress.CancelButton, Text(TextId::Cancel));
  progress.CancelButton->setToolTip(Text(TextId::TipCancel));
  SetButtonText(progress.MapButton, Text(TextId::MapButton));
  progress.MapButton->setToolTip(Text(TextId::TipMap));
  SetButtonText(progress.ApplyPoseBox, Text(TextId::ApplyPose));
  progress.ApplyPoseBox->setToolTip(Text(TextId::TipApplyPose));
  progress.MapWindow->ApplyTexts();
  progress.ExportLayoutBox->setToolTip(Text(TextId::TipExportLayout));
  progress.MinPnumEdit->setToolTip(Text(TextId::TipMinPnum));
  progress.UseMinPnumBox->setToolTip(Text(TextId::TipMinPnum));
  progress.ProtocolButton->setToolTip(Text(TextId::TipProtocol));
  progress.ExportButton->setToolTip(Text(TextId::TipSavePoints));
  progress.CloseButton->setToolTip(Text(TextId::TipClose));
  angleSteps.UseButton->setToolTip(Text(TextId::TipUse));
  angleSteps.ProtocolButton->setToolTip(Text(TextId::TipProtocol));
  ProtocolWindow->ApplyTexts();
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
