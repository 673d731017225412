#include "desktop/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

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
#include "run/ScanLoader.h"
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
  setAcceptDrops(true);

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
  // Four lines at least; the list grows with the window.
  SelectedFilesText->setMinimumSize(
      625, SelectedFilesText->fontMetrics().lineSpacing() * 4 +
               SelectedFilesText->horizontalScrollBar()->sizeHint().height() + 10);
  // Dropped files land on the window, which adds them to the list.
  SelectedFilesText->setAcceptDrops(false);
  SelectedFilesText->viewport()->setAcceptDrops(false);
  LoadedFilesLabel = NewLabel(QString(), this);
  ResultFilesLabel = NewLabel(QString(), this);
  for (QLabel* label : {LoadedFilesLabel, ResultFilesLabel}) {
    // A long list of names is cut rather than widening the window; the tool tip has all.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setMinimumWidth(100);
  }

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
    // A file dropped on a field joins the file list instead of becoming its text.
    edit->setAcceptDrops(false);
  }
  StationEdit = new TLabeledEdit(QStringLiteral("Station X Y Z (LAS) "), QString(), SettingsBox);
  StationEdit->setMinimumWidth(2 * editWidth);
  StationEdit->EditLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  StationEdit->setAcceptDrops(false);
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
  grid->addWidget(StationEdit->EditLabel, 3, 0);
  grid->addWidget(StationEdit, 3, 1);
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
  CancelButton = NewButton(QStringLiteral("Cancel"), 75, 25, this);
  CancelButton->setEnabled(false);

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
  auto* status = new QHBoxLayout;
  status->setSpacing(7);
  status->addWidget(StatusLabel, 1);
  status->addWidget(CancelButton);
  left->addLayout(status);

  auto* right = new QVBoxLayout;
  right->setSpacing(4);
  right->addWidget(LoadedScansLabel);
  right->addWidget(ScanTree, 1);

  auto* lower = new QHBoxLayout;
  lower->setSpacing(7);
  lower->addLayout(left, 0);
  lower->addLayout(right, 1);

  auto* sets = new QVBoxLayout;
  sets->setSpacing(2);
  sets->addWidget(LoadedFilesLabel);
  sets->addWidget(ResultFilesLabel);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 7);
  root->setSpacing(7);
  BuildMenus();
  root->setMenuBar(MenuBar);
  root->addLayout(top);
  root->addWidget(SelectedFilesText, 1);
  root->addLayout(sets);
  root->addLayout(lower, 2);
  // Never smaller than its contents need, so that every language fits; larger at will.
  root->setSizeConstraint(QLayout::SetMinimumSize);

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
  connect(CancelButton, &QPushButton::clicked, this, &TMainWindow::OnCancel);
}

void TMainWindow::BuildMenus() {
  MenuBar = new QMenuBar(this);
  FileMenu = MenuBar->addMenu(QStringLiteral("&File"));
  HelpMenu = MenuBar->addMenu(QStringLiteral("&Help"));
  auto action = [this](QMenu* menu, QKeySequence keys, void (TMainWindow::*slot)()) {
    QAction* a = menu ? menu->addAction(QString()) : new QAction(this);
    a->setShortcut(keys);
    a->setShortcutContext(Qt::WindowShortcut);
    // The window's shortcuts work while the menu bar is hidden or closed.
    addAction(a);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  SelectFilesAction = action(FileMenu, QKeySequence::Open, &TMainWindow::OnSelectFiles);
  LoadXyzAction = action(FileMenu, QKeySequence(Qt::CTRL | Qt::Key_L), &TMainWindow::OnLoadXyz);
  LoadXyziAction =
      action(FileMenu, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L), &TMainWindow::OnLoadXyzi);
  FileMenu->addSeparator();
  SavePointsAction = action(FileMenu, QKeySequence::Save, &TMainWindow::OnSavePoints);
  ProtocolAction =
      action(FileMenu, QKeySequence(Qt::CTRL | Qt::Key_P), &TMainWindow::OnShowProtocol);
  FileMenu->addSeparator();
  QuitAction = FileMenu->addAction(QString());
  QuitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  addAction(QuitAction);
  connect(QuitAction, &QAction::triggered, this, &QWidget::close);
  CalculateAction = action(nullptr, QKeySequence(Qt::CTRL | Qt::Key_R), &TMainWindow::OnCalculate);
  GuideAction = HelpMenu->addAction(QString());
  GuideAction->setShortcut(QKeySequence::HelpContents);
  addAction(GuideAction);
  connect(GuideAction, &QAction::triggered, this, [this] { App.ShowGuide(); });
  AboutAction = HelpMenu->addAction(QString());
  connect(AboutAction, &QAction::triggered, this, [this] { App.ShowAbout(); });
}

void TMainWindow::ApplyTexts() {
  // A menu text keeps its "&": it marks the key of the menu.
  FileMenu->setTitle(App.Text(TextId::MenuFile));
  HelpMenu->setTitle(App.Text(TextId::MenuHelp));
  auto plain = [](QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); };
  SelectFilesAction->setText(plain(App.Text(TextId::SelectFiles)) + QStringLiteral("..."));
  LoadXyzAction->setText(plain(App.Text(TextId::LoadData)) + QStringLiteral(" XYZ"));
  LoadXyziAction->setText(plain(App.Text(TextId::LoadData)) + QStringLiteral(" XYZI"));
  SavePointsAction->setText(plain(App.Text(TextId::SavePoints)) + QStringLiteral("..."));
  ProtocolAction->setText(plain(App.Text(TextId::Protocol)));
  QuitAction->setText(plain(App.Text(TextId::MenuQuit)));
  GuideAction->setText(plain(App.Text(TextId::MenuGuide)));
  AboutAction->setText(plain(App.Text(TextId::MenuAbout)));
  SetButtonText(CancelButton, App.Text(TextId::Cancel));

  const std::pair<QWidget*, TextId> tips[] = {
      {SelectFilesButton, TextId::TipSelectFiles},
      {LoadXyzButton, TextId::TipLoadXyz},
      {LoadXyziButton, TextId::TipLoadXyzi},
      {ProtocolButton, TextId::TipProtocol},
      {LanguageBox, TextId::TipLanguage},
      {SelectedFilesText, TextId::TipFileList},
      {VerticalStepEdit, TextId::TipVerticalStep},
      {VerticalStepEdit->EditLabel, TextId::TipVerticalStep},
      {HorizontalStepEdit, TextId::TipHorizontalStep},
      {HorizontalStepEdit->EditLabel, TextId::TipHorizontalStep},
      {DecimalSeparatorEdit, TextId::TipDecimalSeparator},
      {DecimalSeparatorEdit->EditLabel, TextId::TipDecimalSeparator},
      {MaxDistDiffEdit, TextId::TipMaxDistDiff},
      {MaxDistDiffEdit->EditLabel, TextId::TipMaxDistDiff},
      {MaxDistCorrEdit, TextId::TipMaxDistCorr},
      {MaxDistCorrEdit->EditLabel, TextId::TipMaxDistCorr},
      {TestPointCountBox, TextId::TipTestPointCount},
      {TestPointCountLabel, TextId::TipTestPointCount},
      {ProcessorCountBox, TextId::TipProcessorCount},
      {ProcessorCountLabel, TextId::TipProcessorCount},
      {CalcAngleStepsButton, TextId::TipCalcAngleSteps},
      {CalculateButton, TextId::TipCalculate},
      {ResultsButton, TextId::TipResults},
      {CancelButton, TextId::TipCancel},
  };
  for (const auto& [widget, id] : tips) widget->setToolTip(App.Text(id));
  ShowSetInfo();
}

void TMainWindow::ShowBusy(bool busy) {
  for (QWidget* w : std::initializer_list<QWidget*>{SelectFilesButton, LoadXyzButton,
                                                    LoadXyziButton, CalcAngleStepsButton,
                                                    CalculateButton, ResultsButton, LanguageBox})
    w->setEnabled(!busy);
  for (QAction* a : {SelectFilesAction, LoadXyzAction, LoadXyziAction, SavePointsAction,
                     CalculateAction, ExportPackAction})
    a->setEnabled(!busy);
  CancelButton->setEnabled(busy);
  ShowSetInfo();
}

bool TMainWindow::SelectionDiffers() const {
  if (SelectedFiles.isEmpty()) return false;
  if (!App.ScanSet) return true;
  const std::vector<std::string>& loaded = App.ScanSet->Files();
  if (loaded.size() != static_cast<size_t>(SelectedFiles.size())) return true;
  for (size_t i = 0; i < loaded.size(); ++i)
    if (QFile::encodeName(SelectedFiles[static_cast<qsizetype>(i)]).toStdString() != loaded[i])
      return true;
  return false;
}

namespace {

// The file names of a list, and the list in full for the tool tip.
void ShowFiles(QLabel* label, const QString& caption, const std::vector<std::string>& files) {
  QStringList names, paths;
  for (const std::string& file : files) {
    const QString path = QFile::decodeName(QByteArray::fromStdString(file));
    names << QFileInfo(path).fileName();
    paths << path;
  }
  label->setText(FillIn(caption, {names.join(QStringLiteral(", "))}));
  label->setToolTip(paths.join(QLatin1Char('\n')));
}

}  // namespace

void TMainWindow::ShowSetInfo() {
  const bool differs = SelectionDiffers();
  if (App.ScanSet && App.ScanSet->Count() > 0)
    ShowFiles(LoadedFilesLabel, App.Text(TextId::LoadedSetInfo), App.ScanSet->Files());
  else {
    LoadedFilesLabel->setText(App.Text(TextId::NothingLoaded));
    LoadedFilesLabel->setToolTip(QString());
  }
  // The notice first, so that a long list of names never cuts it off.
  if (differs)
    LoadedFilesLabel->setText(App.Text(TextId::ListNotLoaded) + QStringLiteral(" \u2013 ") +
                              LoadedFilesLabel->text());
  // The list that is not what is loaded is told apart at a glance.
  QPalette palette = LoadedFilesLabel->palette();
  palette.setColor(QPalette::WindowText, differs ? QColor(0xb0, 0x20, 0x20)
                                                 : this->palette().color(QPalette::WindowText));
  LoadedFilesLabel->setPalette(palette);
  const bool results = App.ResultStore && App.ResultStore->Count() > 0;
  SavePointsAction->setEnabled(results && !App.Busy());
  if (results)
    ShowFiles(ResultFilesLabel, App.Text(TextId::ResultsInfo), App.ResultStore->SourceFiles);
  else {
    ResultFilesLabel->setText(App.Text(TextId::NoResults));
    ResultFilesLabel->setToolTip(QString());
  }
}

QString TMainWindow::OpenFilters() const {
  // Content decides E57 and LAS, the extension PTX and PTS, the load command the rest.
  return App.Text(TextId::ScanFilesFilter) +
         QStringLiteral(" (*.txt *.xyz *.asc *.pts *.ptx *.e57 *.las);;") +
         App.Text(TextId::TextFilesFilter) +
         QStringLiteral(
             " (*.txt *.xyz *.asc);;PTS (*.pts);;PTX (*.ptx);;E57 (*.e57);;LAS (*.las);;") +
         App.Text(TextId::AllFilesFilter) + QStringLiteral(" (*)");
}

void TMainWindow::AddFiles(const QStringList& files) {
  for (const QString& file : files)
    if (!SelectedFiles.contains(file)) SelectedFiles << file;
  ShowSelectedFiles();
}

void TMainWindow::ShowSelectedFiles() {
  SelectedFilesText->clear();
  for (const QString& file : SelectedFiles) SelectedFilesText->appendPlainText(file);
  ShowSetInfo();
}

void TMainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (App.Busy() || !event->mimeData()->hasUrls()) return;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) {
      event->acceptProposedAction();
      return;
    }
}

void TMainWindow::dropEvent(QDropEvent* event) {
  if (App.Busy()) return;
  // Folders and what is not a local file are left out; the rest joins the list in order.
  QStringList files;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) files << url.toLocalFile();
  if (files.isEmpty()) return;
  event->acceptProposedAction();
  AddFiles(files);
}

void TMainWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && App.Busy()) {
    OnCancel();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TMainWindow::OnCancel() { App.CancelWork(); }

void TMainWindow::HideForRun() {
  RunPlace = pos();
  hide();
}

void TMainWindow::ShowAgain() {
  // A window manager may place a window anew each time it is shown: it goes back where
  // it was.
  if (!isVisible()) move(RunPlace);
  show();
  activateWindow();
  setFocus();
}

QByteArray TMainWindow::PlaceToKeep() const { return saveGeometry(); }

void TMainWindow::RestorePlace(const QByteArray& place) {
  // A place on a screen that is no longer there is moved onto one by Qt.
  if (!place.isEmpty()) restoreGeometry(place);
}

void TMainWindow::CreateProgramObjects() {
  App.LanguagePack = std::make_unique<TLanguagePack>();
  App.ResultStore = std::make_unique<TResultStore>();
  StatusLabel->setText(QStringLiteral("TrastelvinorM 2.4.1 - averaging of repeated scans, 2011"));
  const int32_t count = App.ProcessorCount();
  setWindowTitle(App.Text(TextId::MainTitle) + QString::number(count));
  ProcessorCountBox->clear();
  // A run needs a worker even when the system does not tell its processors.
  const int32_t offered = std::max<int32_t>(count, 1);
  for (int32_t i = 1; i <= offered; ++i) ProcessorCountBox->addItem(QString::number(i));
  ProcessorCountBox->setCurrentIndex(offered - 1);
}

void TMainWindow::closeEvent(QCloseEvent* event) {
  App.SaveSettings();
  CloseProgram();
  event->accept();
}

void TMainWindow::CloseProgram() {
  // The objects go with the program object; closing the main window ends the program,
  // whatever other window is still open.
  QCoreApplication::quit();
}

void TMainWindow::OnSelectFiles() {
  if (App.Busy()) return;
  QStringList files;
  // A cancelled selection keeps the earlier one, list and names alike.
  if (!App.OpenDialog().Execute(this, App.OpenFolder, OpenFilters(), files) || files.isEmpty())
    return;
  App.OpenFolder = QFileInfo(files.first()).absolutePath();
  SelectedFiles = files;
  ShowSelectedFiles();
}

void TMainWindow::OnLoadXyz() { LoadData(false); }

void TMainWindow::OnLoadXyzi() { LoadData(true); }

void TMainWindow::LoadData(bool withIntensity, std::function<void()> then) {
  if (App.Busy()) return;
  if (SelectedFiles.isEmpty()) {
    App.SetStatus(App.LanguagePack->Text(TextId::NoFilesSelected));
    return;
  }
  std::vector<std::string> files;
  for (const QString& file : SelectedFiles) files.push_back(QFile::encodeName(file).toStdString());
  // The new scans replace the loaded ones only once they are all read: a cancelled or
  // failed load leaves the loaded scans, their tree and the protocol as they were.
  auto loading = std::make_shared<std::unique_ptr<TScanSet>>();
  // Every file is read by all processors together, file after file, so the status
  // line and the protocol still follow the files in order; the scans are the same as
  // those of a reading on one processor.
  TLoadOptions options;
  options.DecimalSeparator = FileSeparator();
  options.WithIntensity = withIntensity;
  options.Threads = std::max<int32_t>(1, App.ProcessorCount());
  if (!ReadStation(options.Station)) {
    App.SetStatus(App.LanguagePack->Text(TextId::StationWrong));
    return;
  }
  LastLoadWithIntensity = withIntensity;
  App.StartWork(
      TWork::Load,
      [this, loading, options, files] {
        *loading = LoadScanSet(files, options, *App.LanguagePack, App.Progress.get());
        BuildScanGrids(**loading, options.Threads, App.Progress.get());
      },
      [this, loading, options, then](std::exception_ptr error) {
        if (error) {
          App.DisposeLater(std::move(*loading));
          try {
            std::rethrow_exception(error);
          } catch (const TCancelled&) {
            App.SetStatus(App.LanguagePack->Text(TextId::LoadCancelled));
          } catch (const std::exception& e) {
            App.SetStatus(App.LanguagePack->Text(TextId::LoadCancelled));
            App.MessageBox().Show(this, QString::fromStdString(e.what()));
          }
          return;
        }
        App.DisposeLater(std::exchange(App.ScanSet, std::move(*loading)));
        App.ShowProtocol(App.ScanSet->Summary(*App.LanguagePack));
        App.ShowScanTree();
        ShowSetInfo();
        ShowLoadProblems(options.DecimalSeparator);
        if (then) then();
      });
}

QString TMainWindow::WarningText(const TReadWarning& w, char decimalSeparator) const {
  TextId id = TextId::WarnExponentNumbers;
  switch (w.Kind) {
    case TReadWarningKind::ExponentNumbers:
      id = TextId::WarnExponentNumbers;
      break;
    case TReadWarningKind::OtherDecimalSeparator:
      id = TextId::WarnOtherDecimalSeparator;
      break;
    case TReadWarningKind::Letters:
      id = TextId::WarnLetters;
      break;
    case TReadWarningKind::FewerNumbers:
      id = TextId::WarnFewerNumbers;
      break;
    case TReadWarningKind::MoreNumbers:
      id = TextId::WarnMoreNumbers;
      break;
    case TReadWarningKind::LoneCarriageReturns:
      id = TextId::WarnLoneCarriageReturns;
      break;
    case TReadWarningKind::DataAfterCtrlZ:
      id = TextId::WarnDataAfterCtrlZ;
      break;
    case TReadWarningKind::MalformedNumbers:
    case TReadWarningKind::NonAsciiBeforeNumbers:
    case TReadWarningKind::FarCoordinates:
    case TReadWarningKind::PtsCountDiffers:
    case TReadWarningKind::PtsFieldCount:
    case TReadWarningKind::PtxFieldCount:
      // No pack text yet: the English one.
      return QString::fromStdString(ReadWarningText(w, decimalSeparator));
  }
  const QString count = QString::number(w.Count);
  const QString lines =
      w.Count == 1 ? App.Text(TextId::OneLine) : App.Text(TextId::ManyLines, {count});
  // The separator the numbers seem to have: the other one than the scan was read with.
  const QString other = decimalSeparator == ',' ? QStringLiteral(".") : QStringLiteral(",");
  return App.Text(id, {lines, QString::number(w.FirstLine), other, count});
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
      problems << file + QStringLiteral(": ") + WarningText(w, decimalSeparator);
    if (scan.Exists && scan.PointCount() == 0)
      problems << App.Text(i == 0 ? TextId::ReferenceHoldsNoPoint : TextId::ScanHoldsNoPoint,
                           {file});
  }
  if (!problems.isEmpty()) App.MessageBox().Show(this, problems.join(QStringLiteral("\n\n")));
}

bool TMainWindow::ReadStation(std::optional<TVector3>& station) const {
  const QStringList parts =
      StationEdit->text().simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (parts.isEmpty()) {
    station.reset();
    return true;
  }
  Extended x = 0, y = 0, z = 0;
  if (parts.size() != 3 || !ReadRegionalNumber(parts[0], App.Env.Locale, x) ||
      !ReadRegionalNumber(parts[1], App.Env.Locale, y) ||
      !ReadRegionalNumber(parts[2], App.Env.Locale, z))
    return false;
  station = TVector3{x, y, z};
  return true;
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
  for (const TSettingIssue& issue : CheckSettings(settings)) {
    if (issue.Error) continue;
    switch (issue.Field) {
      case TSettingField::VerticalStep:
        warnings << App.Text(TextId::WarnVerticalStep);
        break;
      case TSettingField::HorizontalStep:
        warnings << App.Text(TextId::WarnHorizontalStep);
        break;
      case TSettingField::MaxDistDiff:
        warnings << App.Text(TextId::WarnMaxDistDiff);
        break;
      case TSettingField::MaxDistCorr:
        warnings << QString::fromStdString(issue.Message);
        break;
    }
  }
  return warnings.isEmpty() || App.MessageBox().Ask(this, warnings.join('\n'));
}

bool TMainWindow::OfferLoad(std::function<void()> then) {
  if (!SelectionDiffers()) return false;
  if (!App.MessageBox().Ask(this, App.Text(TextId::LoadFirstQuestion))) return false;
  LoadData(LastLoadWithIntensity, std::move(then));
  return true;
}

void TMainWindow::OnCalculate() {
  if (App.Busy()) return;
  if (OfferLoad([this] { OnCalculate(); })) return;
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
  HideForRun();
  App.ProgressWindow->activateWindow();
  App.ProgressWindow->setFocus();
  App.StartTime = App.Now();
  App.ProgressWindow->Timer->start();
  App.ProgressWindow->StartRun(settings);
}

void TMainWindow::OnResults() {
  if (App.Busy() || App.ResultStore->Count() < 1) return;
  App.ProgressWindow->ShowCentred();
  HideForRun();
  App.ProgressWindow->activateWindow();
}

void TMainWindow::OnSavePoints() {
  if (App.Busy() || App.ResultStore->Count() < 1) return;
  OnResults();
  App.ProgressWindow->OnExport();
}

void TMainWindow::OnCalcAngleSteps() {
  if (App.Busy()) return;
  if (OfferLoad([this] { OnCalcAngleSteps(); })) return;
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
  // The draws go on from the program's generator, which takes them over only when the
  // analysis ends well: a cancelled one leaves it where it was.
  auto generator = std::make_shared<TRandom>(App.Generator);
  auto result = std::make_shared<TAngleStepResult>();
  auto drawn = std::make_shared<bool>(false);
  const TRunSettings run = settings.ForRun();
  App.StartWork(
      TWork::Analysis,
      [this, generator, result, drawn, pointNumber, run, sep] {
        *drawn = RunAngleStepAnalysis(*App.ScanSet, pointNumber, run, *generator, *App.LanguagePack,
                                      sep, *result, App.Progress.get());
      },
      [this, generator, result, drawn, sep](std::exception_ptr error) {
        const TLanguagePack& lang = *App.LanguagePack;
        if (error) {
          try {
            std::rethrow_exception(error);
          } catch (const TCancelled&) {
          } catch (const std::exception& e) {
            App.MessageBox().Show(this, QString::fromStdString(e.what()));
          }
          App.SetStatus(lang.Text(TextId::AnalysisCancelled));
          return;
        }
        App.Generator = *generator;
        if (*drawn) {
          App.TestPointResults = std::move(result->TestPoints);
          App.ShowProtocol(result->Report);
          const TAngleSteps& use = result->StepsToUse();
          App.AngleStepsWindow->HorizontalStepValue->setText(
              QString::fromStdString(PatternText(use.dW, 5, sep)));
          App.AngleStepsWindow->VerticalStepValue->setText(
              QString::fromStdString(PatternText(use.dZe, 5, sep)));
          App.AngleStepsWindow->ShowOver(this);
        }
        App.SetStatus(lang.Text(TextId::Done));
      });
}

void TMainWindow::OnLanguageChosen() {
  if (App.Busy()) return;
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
