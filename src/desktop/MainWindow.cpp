#include "desktop/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "anglesteps/AngleStepAnalysis.h"
#include "common/FileError.h"
#include "common/NumberText.h"
#include "desktop/AngleStepsWindow.h"
#include "desktop/BackgroundTask.h"
#include "desktop/DesktopProgram.h"
#include "desktop/DesktopProgress.h"
#include "desktop/Dialogs.h"
#include "desktop/ProgressWindow.h"
#include "desktop/ProtocolWindow.h"
#include "desktop/RegionalNumbers.h"
#include "desktop/ScanTree.h"
#include "desktop/Widgets.h"
#include "formats/ReadWarnings.h"
#include "lang/LanguagePack.h"
#include "output/ResultStore.h"
#include "run/RunEngine.h"
#include "scan/ScanSet.h"

namespace {

QPushButton* NewButton(const QString& caption, int minWidth, int height, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  MakeBold(button);
  button->setMinimumSize(minWidth, height);
  button->setAutoDefault(false);
  return button;
}

}  // namespace

TMainWindow::TMainWindow(TDesktopProgram& app) : QWidget(nullptr), App(app) {
  BuildWindow();
  CreateProgramObjects();
}

void TMainWindow::BuildWindow() {
  setObjectName(QStringLiteral("MainWindow"));
  // A fixed-size window with a close and a minimise box; it stays a normal window so
  // that the desktop's task bar lists the program.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);

  SelectFilesButton = NewButton(QStringLiteral("Select Datafiles"), 121, 25, this);
  LoadXyzButton = NewButton(QStringLiteral("Load Data XYZ"), 113, 25, this);
  LoadXyziButton = NewButton(QStringLiteral("Load Data XYZI"), 113, 25, this);
  ProtocolButton = NewButton(QStringLiteral("Protocol"), 75, 25, this);
  LanguageBox = new QComboBox(this);
  LanguageBox->setMinimumWidth(89);
  LanguageBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  LanguageMenu = new QMenu(this);
  ExportPackAction = LanguageMenu->addAction(QStringLiteral("Export"));
  LanguageBox->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(LanguageBox, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { LanguageMenu->popup(LanguageBox->mapToGlobal(at)); });

  SelectedFilesText = new QPlainTextEdit(this);
  SelectedFilesText->setReadOnly(true);
  SelectedFilesText->setLineWrapMode(QPlainTextEdit::NoWrap);
  SelectedFilesText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  SelectedFilesText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  SelectedFilesText->setMinimumSize(625, 145);
  SelectedFilesText->setMaximumHeight(145);

  SettingsLabel = NewLabel(QStringLiteral("Settings:"), this);
  MakeBold(SettingsLabel);
  LoadedScansLabel = NewLabel(QStringLiteral("Loaded scans:"), this);
  MakeBold(LoadedScansLabel);

  SettingsBox = new QFrame(this);
  SettingsBox->setFrameShape(QFrame::StyledPanel);
  const QLocale& locale = App.Env.Locale;
  VerticalStepEdit = new TLabeledEdit(QStringLiteral("Vertical angle step (gons) "),
                                      RegionalText(QStringLiteral("0.0050"), locale), SettingsBox);
  HorizontalStepEdit =
      new TLabeledEdit(QStringLiteral("Horizontal angle step (gons) "),
                       RegionalText(QStringLiteral("0.0050"), locale), SettingsBox);
  DecimalSeparatorEdit =
      new TLabeledEdit(QStringLiteral("Decimal separator "), QStringLiteral("."), SettingsBox);
  DecimalSeparatorEdit->setMaxLength(1);
  MaxDistDiffEdit = new TLabeledEdit(QStringLiteral("Maximal distance diff (m) "),
                                     RegionalText(QStringLiteral("10.000"), locale), SettingsBox);
  MaxDistCorrEdit = new TLabeledEdit(QStringLiteral("Maximal distance corr (m) "),
                                     RegionalText(QStringLiteral("0.020"), locale), SettingsBox);
  const int editWidth = std::max(
      57, VerticalStepEdit->fontMetrics().horizontalAdvance(QStringLiteral("00.00000")) + 14);
  for (TLabeledEdit* edit : {VerticalStepEdit, HorizontalStepEdit, DecimalSeparatorEdit,
                             MaxDistDiffEdit, MaxDistCorrEdit}) {
    edit->setFixedWidth(editWidth);
    edit->EditLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }
  TestPointCountLabel = NewLabel(QStringLiteral("Angle Steps point number"), SettingsBox);
  TestPointCountLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  TestPointCountBox = new QComboBox(SettingsBox);
  TestPointCountBox->addItems(
      {QStringLiteral("10"), QStringLiteral("100"), QStringLiteral("500"), QStringLiteral("1000")});
  TestPointCountBox->setCurrentIndex(0);
  ProcessorCountLabel = NewLabel(QStringLiteral("Used Processor Count"), SettingsBox);
  ProcessorCountLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  ProcessorCountBox = new QComboBox(SettingsBox);
  for (QComboBox* box : {TestPointCountBox, ProcessorCountBox}) {
    box->setMinimumWidth(editWidth);
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  }

  auto* grid = new QGridLayout(SettingsBox);
  grid->setContentsMargins(10, 10, 10, 10);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(5);
  grid->addWidget(VerticalStepEdit->EditLabel, 0, 0);
  grid->addWidget(VerticalStepEdit, 0, 1);
  grid->addWidget(HorizontalStepEdit->EditLabel, 1, 0);
  grid->addWidget(HorizontalStepEdit, 1, 1);
  grid->addWidget(DecimalSeparatorEdit->EditLabel, 2, 0);
  grid->addWidget(DecimalSeparatorEdit, 2, 1);
  grid->addWidget(MaxDistDiffEdit->EditLabel, 0, 3);
  grid->addWidget(MaxDistDiffEdit, 0, 4);
  grid->addWidget(MaxDistCorrEdit->EditLabel, 1, 3);
  grid->addWidget(MaxDistCorrEdit, 1, 4);
  grid->addWidget(TestPointCountLabel, 2, 3);
  grid->addWidget(TestPointCountBox, 2, 4);
  grid->addWidget(ProcessorCountLabel, 3, 3);
  grid->addWidget(ProcessorCountBox, 3, 4);
  grid->setColumnMinimumWidth(2, 12);
  grid->setColumnStretch(2, 1);
  grid->setRowMinimumHeight(3, 0);

  CalcAngleStepsButton = NewButton(QStringLiteral("Calc Angle Steps "), 153, 41, this);
  CalculateButton = NewButton(QStringLiteral("Calculate"), 169, 41, this);
  ResultsButton = NewButton(QStringLiteral("Results"), 65, 41, this);

  ScanTree = new QTreeWidget(this);
  ScanTree->setHeaderHidden(true);
  ScanTree->setColumnCount(1);
  ScanTree->setIndentation(28);
  ScanTree->setMinimumSize(201, 201);

  StatusLabel = NewLabel(QStringLiteral("Waiting ..."), this);
  MakeBold(StatusLabel);
  QPalette palette = StatusLabel->palette();
  palette.setColor(QPalette::WindowText, Qt::blue);
  StatusLabel->setPalette(palette);
  // A fixed-size status line: a long text is cut rather than widening the window.
  StatusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  StatusLabel->setMinimumWidth(417);

  auto* top = new QHBoxLayout;
  top->setSpacing(7);
  top->addWidget(SelectFilesButton);
  top->addSpacing(16);
  top->addWidget(LoadXyzButton);
  top->addWidget(LoadXyziButton);
  top->addStretch(1);
  top->addSpacing(24);
  top->addWidget(ProtocolButton);
  top->addWidget(LanguageBox);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(14);
  buttons->addWidget(CalcAngleStepsButton, 153);
  buttons->addWidget(CalculateButton, 169);
  buttons->addWidget(ResultsButton, 65);

  auto* left = new QVBoxLayout;
  left->setSpacing(4);
  left->addWidget(SettingsLabel);
  left->addWidget(SettingsBox);
  left->addSpacing(3);
  left->addLayout(buttons);
  left->addStretch(1);
  left->addWidget(StatusLabel);

  auto* right = new QVBoxLayout;
  right->setSpacing(4);
  right->addWidget(LoadedScansLabel);
  right->addWidget(ScanTree, 1);

  auto* lower = new QHBoxLayout;
  lower->setSpacing(7);
  lower->addLayout(left, 0);
  lower->addLayout(right, 1);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 7);
  root->setSpacing(7);
  root->addLayout(top);
  root->addWidget(SelectedFilesText);
  root->addLayout(lower, 1);
  // The window takes the size its contents need, so that every language fits.
  root->setSizeConstraint(QLayout::SetFixedSize);

  connect(SelectFilesButton, &QPushButton::clicked, this, &TMainWindow::OnSelectFiles);
  connect(LoadXyzButton, &QPushButton::clicked, this, &TMainWindow::OnLoadXyz);
  connect(LoadXyziButton, &QPushButton::clicked, this, &TMainWindow::OnLoadXyzi);
  connect(ProtocolButton, &QPushButton::clicked, this, &TMainWindow::OnShowProtocol);
  connect(CalculateButton, &QPushButton::clicked, this, &TMainWindow::OnCalculate);
  connect(CalcAngleStepsButton, &QPushButton::clicked, this, &TMainWindow::OnCalcAngleSteps);
  connect(ResultsButton, &QPushButton::clicked, this, &TMainWindow::OnResults);
  // Only a choice of the user is a language change; setting the list back is not.
  connect(LanguageBox, &QComboBox::activated, this, &TMainWindow::OnLanguageChosen);
  connect(ExportPackAction, &QAction::triggered, this, &TMainWindow::OnExportPack);
}

void TMainWindow::CreateProgramObjects() {
  App.LanguagePack = std::make_unique<TLanguagePack>();
  App.ResultStore = std::make_unique<TResultStore>();
  StatusLabel->setText(QStringLiteral("TrastelvinorM 2.4.1 - averaging of repeated scans, 2011"));
  const int32_t count = App.ProcessorCount();
  App.RunProgress = std::make_unique<TRunProgress>(count, 0);
  setWindowTitle(App.Text(TextId::MainTitle) + QString::number(count));
  ProcessorCountBox->clear();
  // A run needs a worker even when the system does not tell its processors.
  const int32_t offered = std::max<int32_t>(count, 1);
  for (int32_t i = 1; i <= offered; ++i) ProcessorCountBox->addItem(QString::number(i));
  ProcessorCountBox->setCurrentIndex(offered - 1);
  App.RunProgress->EnsureSlots(offered);
}

void TMainWindow::closeEvent(QCloseEvent* event) {
  CloseProgram();
  event->accept();
}

void TMainWindow::CloseProgram() {
  // The objects go with the program object; closing the main window ends the program,
  // whatever other window is still open.
  QCoreApplication::quit();
}

void TMainWindow::OnSelectFiles() {
  QStringList files;
  // A cancelled selection keeps the earlier one, list and names alike.
  if (!App.OpenDialog().Execute(this, files) || files.isEmpty()) return;
  SelectedFiles = files;
  SelectedFilesText->clear();
  for (const QString& file : SelectedFiles) SelectedFilesText->appendPlainText(file);
}

void TMainWindow::OnLoadXyz() { LoadData(false); }

void TMainWindow::OnLoadXyzi() { LoadData(true); }

void TMainWindow::LoadData(bool withIntensity) {
  if (SelectedFiles.isEmpty()) {
    App.SetStatus(App.LanguagePack->Text(TextId::NoFilesSelected));
    return;
  }
  App.ScanSet.reset();
  std::vector<std::string> files;
  for (const QString& file : SelectedFiles) files.push_back(QFile::encodeName(file).toStdString());
  App.ScanSet = std::make_unique<TScanSet>(std::move(files));
  // Every file is read by all processors together, file after file, so the status
  // line and the protocol still follow the files in order; the scans are the same as
  // those of a reading on one processor.
  TLoadOptions options;
  options.DecimalSeparator = FileSeparator();
  options.WithIntensity = withIntensity;
  options.Threads = std::max<int32_t>(1, App.ProcessorCount());
  App.Progress->Reset();
  App.ScanSet->Load(options, *App.LanguagePack, App.Progress.get());
  App.ShowProtocol(App.ScanSet->Summary(*App.LanguagePack));
  App.ShowScanTree();
  App.ScanSet->BuildGrids(options.Threads);
  ShowLoadProblems(options.DecimalSeparator);
}

void TMainWindow::ShowLoadProblems(char decimalSeparator) {
  // Every scan counts: what could not be read, what was read oddly and what holds no
  // point is told, beside the load summary, which stays as it is.
  const TScanSet& set = *App.ScanSet;
  QStringList problems;
  for (size_t i = 0; i < set.Count(); ++i) {
    const QString file = QString::fromStdString(set.Sources()[i]);
    if (!set.ReadErrors[i].empty()) {
      problems << QString::fromStdString(set.ReadErrors[i]);
      continue;
    }
    const TScan& scan = set.Scan(i);
    for (const TReadWarning& w : scan.Warnings)
      problems << file + QStringLiteral(": ") +
                      QString::fromStdString(ReadWarningText(w, decimalSeparator));
    if (scan.Exists && scan.PointCount() == 0)
      problems << file + (i == 0 ? QStringLiteral(": the reference scan holds no usable point.")
                                 : QStringLiteral(": holds no usable point; no reference point "
                                                  "finds a partner in it."));
  }
  if (!problems.isEmpty()) App.MessageBox().Show(this, problems.join(QStringLiteral("\n\n")));
}

char TMainWindow::FileSeparator() const { return ::FieldSeparator(DecimalSeparatorEdit->text()); }

void TMainWindow::OnShowProtocol() { App.ProtocolWindow->ShowProtocol(); }

bool TMainWindow::ReadNumbers(TUserSettings& settings) const {
  const QLocale& locale = App.Env.Locale;
  return ReadRegionalNumber(HorizontalStepEdit->text(), locale, settings.HorizontalStep) &&
         ReadRegionalNumber(VerticalStepEdit->text(), locale, settings.VerticalStep) &&
         ReadRegionalNumber(MaxDistDiffEdit->text(), locale, settings.MaxDistDiff) &&
         ReadRegionalNumber(MaxDistCorrEdit->text(), locale, settings.MaxDistCorr);
}

TMainWindow::TNumbers TMainWindow::ReadSettings(TUserSettings& settings) const {
  if (!ReadNumbers(settings)) return TNumbers::NotANumber;
  for (const TSettingIssue& issue : CheckSettings(settings))
    if (issue.Error) return TNumbers::Refused;
  return TNumbers::Good;
}

bool TMainWindow::ConfirmSettings(const TUserSettings& settings) {
  // Fields that would let no point find a partner are accepted, but not without a word.
  QStringList warnings;
  for (const TSettingIssue& issue : CheckSettings(settings))
    if (!issue.Error) warnings << QString::fromStdString(issue.Message);
  return warnings.isEmpty() || App.MessageBox().Ask(this, warnings.join('\n'));
}

void TMainWindow::OnCalculate() {
  TUserSettings settings;
  if (!App.ScanSet || App.ScanSet->Count() < 1 || ReadSettings(settings) != TNumbers::Good) {
    App.SetStatus(App.LanguagePack->Text(TextId::WrongSettings));
    return;
  }
  // A reference scan without points gives a run without workers, which would never
  // end and leave the user in a progress window without a way back.
  if (App.ScanSet->Reference().PointCount() < 1) {
    App.SetStatus(App.LanguagePack->Text(TextId::WrongSettings));
    return;
  }
  if (!ConfirmSettings(settings)) return;
  App.ProgressWindow->SetRunningLayout();
  App.ProgressWindow->ShowCentred();
  hide();
  App.ProgressWindow->activateWindow();
  App.ProgressWindow->setFocus();
  App.StartTime = App.Now();
  App.ProgressWindow->Timer->start();
  App.ProgressWindow->StartRun(settings);
}

void TMainWindow::OnResults() {
  if (App.ResultStore->Count() < 1) return;
  hide();
  App.ProgressWindow->ShowCentred();
  App.ProgressWindow->activateWindow();
}

void TMainWindow::OnCalcAngleSteps() {
  const TLanguagePack& lang = *App.LanguagePack;
  if (!App.ScanSet || App.ScanSet->Count() < 1) {
    App.SetStatus(lang.Text(TextId::WrongSettings));
    return;
  }
  static constexpr int32_t PointNumbers[] = {10, 100, 500, 1000};
  const int choice = TestPointCountBox->currentIndex();
  const int32_t pointNumber = choice >= 0 && choice < 4 ? PointNumbers[choice] : 10;
  TUserSettings settings;
  const TNumbers numbers = ReadSettings(settings);
  if (numbers == TNumbers::NotANumber) return;
  if (numbers == TNumbers::Refused) {
    App.SetStatus(lang.Text(TextId::WrongSettings));
    return;
  }
  App.SetStatus(lang.Text(TextId::CalculatingAngleSteps));
  const char sep = App.RegionalSeparator();
  TAngleStepResult result;
  if (RunAngleStepAnalysis(*App.ScanSet, pointNumber, settings.ForRun(), App.Generator, lang, sep,
                           result)) {
    App.TestPointResults = std::move(result.TestPoints);
    App.ShowProtocol(result.Report);
    const TAngleSteps& use = result.StepsToUse();
    App.AngleStepsWindow->HorizontalStepValue->setText(
        QString::fromStdString(PatternText(use.dW, 5, sep)));
    App.AngleStepsWindow->VerticalStepValue->setText(
        QString::fromStdString(PatternText(use.dZe, 5, sep)));
    App.AngleStepsWindow->show();
    App.AngleStepsWindow->raise();
  }
  App.SetStatus(lang.Text(TextId::Done));
}

void TMainWindow::OnLanguageChosen() {
  const int index = LanguageBox->currentIndex();
  TLanguagePack& lang = *App.LanguagePack;
  if (index <= 0) {
    lang.LoadBuiltIn();
    App.ApplyTexts();
    App.SetStatus("...");
    LanguageIndex = 0;
    return;
  }
  const std::string file = lang.PackFiles.at(static_cast<size_t>(index - 1));
  bool valid = false;
  try {
    valid = lang.LoadPack(App.FolderFile(file));
  } catch (const TFileError& error) {
    App.MessageBox().Show(this, QString::fromStdString(error.SystemMessage));
    LanguageBox->setCurrentIndex(LanguageIndex);
    return;
  }
  App.ApplyTexts();
  if (valid) {
    App.SetStatus("...");
    LanguageIndex = index;
  } else {
    App.SetStatus("File " + file + " corrupted.");
    LanguageBox->setCurrentIndex(0);
    LanguageIndex = 0;
  }
}

void TMainWindow::OnExportPack() {
  try {
    App.LanguagePack->ExportPack(App.FolderFile("act_lang.pck"));
  } catch (const TFileError& error) {
    App.MessageBox().Show(this, QString::fromStdString(error.SystemMessage));
  }
}
