/*
 * Gathers the input for the program's work and starts that work: file list and settings fields are
 * read and checked when a command is given. SelectedFiles stands behind the visible list and is
 * separate from the scans the session holds; when the two differ, a command can load the list
 * first and then repeat itself. Loading and the angle-step analysis run through App.StartWork,
 * whose end callback updates the widgets and sends reports to other windows by signal. The
 * averaging run is requested by a signal as well. Commands that touch scans or list test
 * App.Busy() themselves, besides being disabled during work.
 */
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
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "common/FileError.h"
#include "common/NumberText.h"
#include "desktop/DesktopProgress.h"
#include "desktop/Dialogs.h"
#include "desktop/OutcomeTexts.h"
#include "desktop/ProgramServices.h"
#include "desktop/RegionalNumbers.h"
#include "desktop/ScanTree.h"
#include "desktop/Widgets.h"
#include "lang/LanguagePack.h"
#include "output/ResultStore.h"
#include "scan/ScanSet.h"
#include "sector/SectorRun.h"
#include "session/Session.h"
#include "session/SessionTexts.h"

namespace {

// Width and height are minimums, so a longer caption from a language pack widens the button
// instead of being cut.
QPushButton* NewButton(const QString& caption, int minWidth, int height, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  MakeBold(button);
  button->setMinimumSize(minWidth, height);
  button->setAutoDefault(false);
  return button;
}

}  // namespace

TMainWindow::TMainWindow(TProgramServices& app) : QWidget(nullptr), App(app) {
  // The window is built first, because the processor box and the status label filled afterwards
  // are created there. The greeting replaces the label's first text.
  BuildWindow();
  FillProcessorBox();
  StatusLabel->setText(QStringLiteral("TrastelvinorM 2.4.1 - averaging of repeated scans, 2011"));
}

// ---- building ---------------------------------------------------------------------------

void TMainWindow::BuildWindow() {
  setObjectName(QStringLiteral("MainWindow"));
  setAcceptDrops(true);
  // The builders create the member widgets, and the layouts further down arrange them. Their order
  // also sets the default tab order, which in Qt follows the creation of the widgets.
  QHBoxLayout* top = BuildFileRow();
  BuildFileList();
  SettingsLabel = NewLabel(QStringLiteral("Settings:"), this);
  MakeBold(SettingsLabel);
  LoadedScansLabel = NewLabel(QStringLiteral("Loaded scans:"), this);
  MakeBold(LoadedScansLabel);
  SettingsBox = BuildSettingsBox();
  QHBoxLayout* commands = BuildCommandRow();
  ScanTree = new QTreeWidget(this);
  ScanTree->setHeaderHidden(true);
  ScanTree->setColumnCount(1);
  ScanTree->setIndentation(28);
  ScanTree->setMinimumSize(201, 201);
  QHBoxLayout* status = BuildStatusRow();

  auto* left = new QVBoxLayout;
  left->setSpacing(4);
  left->addWidget(SettingsLabel);
  left->addWidget(SettingsBox);
  left->addSpacing(3);
  left->addLayout(commands);
  // The stretch takes up spare height, so the status row stays at the bottom of the column, level
  // with the end of the tree.
  left->addStretch(1);
  left->addLayout(status);
  auto* right = new QVBoxLayout;
  right->setSpacing(4);
  right->addWidget(LoadedScansLabel);
  right->addWidget(ScanTree, 1);
  auto* lower = new QHBoxLayout;
  lower->setSpacing(7);
  lower->addLayout(left, 0);
  // The settings column keeps its natural width, and extra width goes to the scan tree.
  lower->addLayout(right, 1);
  auto* sets = new QVBoxLayout;
  sets->setSpacing(2);
  sets->addWidget(LoadedFilesLabel);
  sets->addWidget(ResultFilesLabel);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 7);
  root->setSpacing(7);
  // The menus come after BuildFileList, since they put actions on FileList and into FileListMenu.
  BuildMenus();
  root->setMenuBar(MenuBar);
  root->addLayout(top);
  root->addWidget(FileList, 1);
  root->addLayout(sets);
  // The file list has stretch 1 and this part 2, so the height of an enlarged window is shared
  // between them at about one to two.
  root->addLayout(lower, 2);
  // Never smaller than its contents need, so that every language fits; larger at will.
  root->setSizeConstraint(QLayout::SetMinimumSize);
  // Last, because it connects widgets from nearly all of the builders above.
  ConnectCommands();
}

QHBoxLayout* TMainWindow::BuildFileRow() {
  SelectFilesButton = NewButton(QStringLiteral("Select Datafiles"), 121, 25, this);
  LoadXyzButton = NewButton(QStringLiteral("Load Data XYZ"), 113, 25, this);
  LoadXyziButton = NewButton(QStringLiteral("Load Data XYZI"), 113, 25, this);
  ProtocolButton = NewButton(QStringLiteral("Protocol"), 75, 25, this);
  LanguageBox = new QComboBox(this);
  LanguageBox->setMinimumWidth(89);
  LanguageBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  LanguageMenu = new QMenu(this);
  ExportPackAction = LanguageMenu->addAction(QStringLiteral("Export"));
  // A right click on the language box opens a small menu of its own, whose one entry writes the
  // current texts to a pack through OnExportPack.
  LanguageBox->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(LanguageBox, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { LanguageMenu->popup(LanguageBox->mapToGlobal(at)); });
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
  return top;
}

void TMainWindow::BuildFileList() {
  FileList = new QListWidget(this);
  FileList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FileList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  FileList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Four lines at least; the list grows with the window.
  FileList->setMinimumSize(625, FileList->fontMetrics().lineSpacing() * 4 +
                                    FileList->horizontalScrollBar()->sizeHint().height() + 10);
  // Dropped files land on the window, which adds them to the list.
  FileList->setAcceptDrops(false);
  // An item view takes drops through its viewport, so switching off the list alone is not enough.
  // With both off, Qt offers the drag to the window.
  FileList->viewport()->setAcceptDrops(false);
  FileListMenu = new QMenu(this);
  FileList->setContextMenuPolicy(Qt::CustomContextMenu);
  // For a scroll area the signal gives the point in the coordinates of the viewport, so it is
  // mapped from there and not from the list itself.
  connect(FileList, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { FileListMenu->popup(FileList->viewport()->mapToGlobal(at)); });
  // Both lines stay empty until ShowSetInfo fills them, which ApplyTexts calls before the window
  // is first shown.
  LoadedFilesLabel = NewLabel(QString(), this);
  ResultFilesLabel = NewLabel(QString(), this);
  for (QLabel* label : {LoadedFilesLabel, ResultFilesLabel}) {
    // A long list of names is cut rather than widening the window; the tool tip has all.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setMinimumWidth(100);
  }
}

QFrame* TMainWindow::BuildSettingsBox() {
  auto* box = new QFrame(this);
  box->setFrameShape(QFrame::StyledPanel);
  // The defaults are written with a point and turned into the regional form, because the number
  // fields are later read with the same locale. With a decimal comma, "0.0050" appears as
  // "0,0050". The decimal separator field is separate from this: it concerns the data files.
  const QLocale& locale = App.Locale();
  VerticalStepEdit = new TLabeledEdit(QStringLiteral("Vertical angle step (gons) "),
                                      RegionalText(QStringLiteral("0.0050"), locale), box);
  HorizontalStepEdit = new TLabeledEdit(QStringLiteral("Horizontal angle step (gons) "),
                                        RegionalText(QStringLiteral("0.0050"), locale), box);
  DecimalSeparatorEdit =
      new TLabeledEdit(QStringLiteral("Decimal separator "), QStringLiteral("."), box);
  DecimalSeparatorEdit->setMaxLength(1);
  MaxDistDiffEdit = new TLabeledEdit(QStringLiteral("Maximal distance diff (m) "),
                                     RegionalText(QStringLiteral("10.000"), locale), box);
  MaxDistCorrEdit = new TLabeledEdit(QStringLiteral("Maximal distance corr (m) "),
                                     RegionalText(QStringLiteral("0.020"), locale), box);
  // Wide enough for two digits and five decimals, the form in which OnCalcAngleSteps delivers
  // steps, with 14 pixels for the frame and never below 57.
  const int editWidth = std::max(
      57, VerticalStepEdit->fontMetrics().horizontalAdvance(QStringLiteral("00.00000")) + 14);
  for (TLabeledEdit* edit : {VerticalStepEdit, HorizontalStepEdit, DecimalSeparatorEdit,
                             MaxDistDiffEdit, MaxDistCorrEdit}) {
    edit->setFixedWidth(editWidth);
    edit->EditLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A file dropped on a field joins the file list instead of becoming its text.
    edit->setAcceptDrops(false);
  }
  // The station field holds three numbers in one line, so it gets twice the width as a minimum and
  // may grow, unlike the fixed fields above.
  StationEdit = new TLabeledEdit(QStringLiteral("Station X Y Z (LAS) "), QString(), box);
  StationEdit->setMinimumWidth(2 * editWidth);
  StationEdit->EditLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  StationEdit->setAcceptDrops(false);
  TestPointCountLabel = NewLabel(QStringLiteral("Angle Steps point number"), box);
  TestPointCountLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  TestPointCountBox = new QComboBox(box);
  // OnCalcAngleSteps turns the chosen index into a number through a table of its own. A change to
  // this list needs the same change, in the same order, in PointNumbers.
  TestPointCountBox->addItems(
      {QStringLiteral("10"), QStringLiteral("100"), QStringLiteral("500"), QStringLiteral("1000")});
  TestPointCountBox->setCurrentIndex(0);
  ProcessorCountLabel = NewLabel(QStringLiteral("Used Processor Count"), box);
  ProcessorCountLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  ProcessorCountBox = new QComboBox(box);
  for (QComboBox* list : {TestPointCountBox, ProcessorCountBox}) {
    list->setMinimumWidth(editWidth);
    list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  }

  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(10, 10, 10, 10);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(5);
  const std::pair<QWidget*, QWidget*> leftColumn[] = {
      {VerticalStepEdit->EditLabel, VerticalStepEdit},
      {HorizontalStepEdit->EditLabel, HorizontalStepEdit},
      {DecimalSeparatorEdit->EditLabel, DecimalSeparatorEdit},
      {StationEdit->EditLabel, StationEdit}};
  const std::pair<QWidget*, QWidget*> rightColumn[] = {
      {MaxDistDiffEdit->EditLabel, MaxDistDiffEdit},
      {MaxDistCorrEdit->EditLabel, MaxDistCorrEdit},
      {TestPointCountLabel, TestPointCountBox},
      {ProcessorCountLabel, ProcessorCountBox}};
  // Both column tables need one entry for each of the four rows. Columns 0 and 1 hold the left
  // pairs, 3 and 4 the right ones, and column 2 is the gap that takes spare width.
  for (int row = 0; row < 4; ++row) {
    grid->addWidget(leftColumn[row].first, row, 0);
    grid->addWidget(leftColumn[row].second, row, 1);
    grid->addWidget(rightColumn[row].first, row, 3);
    grid->addWidget(rightColumn[row].second, row, 4);
  }
  grid->setColumnMinimumWidth(2, 12);
  grid->setColumnStretch(2, 1);
  grid->setRowMinimumHeight(3, 0);
  return box;
}

QHBoxLayout* TMainWindow::BuildCommandRow() {
  CalcAngleStepsButton = NewButton(QStringLiteral("Calc Angle Steps "), 153, 41, this);
  CalculateButton = NewButton(QStringLiteral("Calculate"), 169, 41, this);
  ResultsButton = NewButton(QStringLiteral("Results"), 65, 41, this);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(14);
  // The stretch factors repeat the minimum widths, so the three buttons keep their proportions
  // when the column is wider than they need.
  buttons->addWidget(CalcAngleStepsButton, 153);
  buttons->addWidget(CalculateButton, 169);
  buttons->addWidget(ResultsButton, 65);
  return buttons;
}

QHBoxLayout* TMainWindow::BuildStatusRow() {
  StatusLabel = NewLabel(QStringLiteral("Waiting ..."), this);
  MakeBold(StatusLabel);
  QPalette palette = StatusLabel->palette();
  palette.setColor(QPalette::WindowText, Qt::blue);
  StatusLabel->setPalette(palette);
  // A fixed-size status line: a long text is cut rather than widening the window.
  StatusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  StatusLabel->setMinimumWidth(300);
  WorkProgress = new QProgressBar(this);
  WorkProgress->setRange(0, 100);
  WorkProgress->setFixedWidth(110);
  WorkProgress->setAlignment(Qt::AlignCenter);
  // The place stays taken while hidden, so that the status line does not jump.
  QSizePolicy keep = WorkProgress->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  WorkProgress->setSizePolicy(keep);
  WorkProgress->hide();
  // The per cent is polled five times a second while work is running, so the worker has no need to
  // send an event for each step. ShowBusy starts and stops the timer.
  ProgressTimer = new QTimer(this);
  ProgressTimer->setInterval(200);
  connect(ProgressTimer, &QTimer::timeout, this, &TMainWindow::ShowWorkProgress);
  CancelButton = NewButton(QStringLiteral("Cancel"), 75, 25, this);
  // There is nothing to cancel yet; ShowBusy enables the button for as long as work lasts.
  CancelButton->setEnabled(false);
  auto* status = new QHBoxLayout;
  status->setSpacing(7);
  status->addWidget(StatusLabel, 1);
  status->addWidget(WorkProgress);
  status->addWidget(CancelButton);
  return status;
}

void TMainWindow::BuildMenus() {
  MenuBar = new QMenuBar(this);
  FileMenu = MenuBar->addMenu(QStringLiteral("&File"));
  HelpMenu = MenuBar->addMenu(QStringLiteral("&Help"));
  // Makes an action with its shortcut and slot. With a null menu the action has no menu entry and
  // is reached by its shortcut alone, as for Calculate. The texts are empty here and are set by
  // ApplyTexts.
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
  RemoveFilesAction = action(FileMenu, QKeySequence::Delete, &TMainWindow::RemoveSelectedFiles);
  // Delete takes files out of the list only where the list has the focus.
  RemoveFilesAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  // The helper has put the action on the window, where this context would take in the edit fields
  // as well, and Delete there has to edit the text. So the action moves to the list.
  removeAction(RemoveFilesAction);
  FileList->addAction(RemoveFilesAction);
  ClearFilesAction = action(FileMenu, QKeySequence(), &TMainWindow::ClearFiles);
  // The context menu shares the action objects of the File menu, so enabling, disabling and
  // translating them once serves both places.
  FileListMenu->addAction(RemoveFilesAction);
  FileListMenu->addAction(ClearFilesAction);
  LoadXyzAction = action(FileMenu, QKeySequence(Qt::CTRL | Qt::Key_L), &TMainWindow::OnLoadXyz);
  LoadXyziAction =
      action(FileMenu, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L), &TMainWindow::OnLoadXyzi);
  FileMenu->addSeparator();
  SavePointsAction = action(FileMenu, QKeySequence::Save, &TMainWindow::OnSavePoints);
  ProtocolAction =
      action(FileMenu, QKeySequence(Qt::CTRL | Qt::Key_P), &TMainWindow::OnShowProtocol);
  FileMenu->addSeparator();
  // Wired by hand, because the helper takes slots that return void while QWidget::close returns a
  // bool.
  QuitAction = FileMenu->addAction(QString());
  QuitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  addAction(QuitAction);
  connect(QuitAction, &QAction::triggered, this, &QWidget::close);
  // Without a menu entry; the button does the same through ConnectCommands.
  CalculateAction = action(nullptr, QKeySequence(Qt::CTRL | Qt::Key_R), &TMainWindow::OnCalculate);
  GuideAction = HelpMenu->addAction(QString());
  GuideAction->setShortcut(QKeySequence::HelpContents);
  addAction(GuideAction);
  connect(GuideAction, &QAction::triggered, this, &TMainWindow::GuideRequested);
  AboutAction = HelpMenu->addAction(QString());
  connect(AboutAction, &QAction::triggered, this, &TMainWindow::AboutRequested);
}

void TMainWindow::ConnectCommands() {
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
  // The choices other windows' work follows are handed on as they change.
  connect(ProcessorCountBox, &QComboBox::currentIndexChanged, this,
          [this] { App.Workers = ChosenWorkers(); });
  // This signal also comes when the text is set by the program, so a separator restored by
  // TakeSettings reaches App too.
  connect(DecimalSeparatorEdit, &QLineEdit::textChanged, this,
          [this] { App.FileDecimalSeparator = FileSeparator(); });
}

void TMainWindow::FillProcessorBox() {
  // Entry i stands for i + 1 workers, and the last one is chosen at first, which means all
  // processors. With 8 processors the box holds 1 to 8, index 7 is set and App.Workers becomes 8;
  // a reported 0 gives the single entry 1.
  ProcessorCountBox->clear();
  // A run needs a worker even when the system does not tell its processors.
  const int32_t offered = std::max<int32_t>(App.ProcessorCount(), 1);
  for (int32_t i = 1; i <= offered; ++i) ProcessorCountBox->addItem(QString::number(i));
  ProcessorCountBox->setCurrentIndex(offered - 1);
  App.Workers = ChosenWorkers();
}

// ---- texts and state ----------------------------------------------------------------------

void TMainWindow::ApplyTexts() {
  // The number of processors is joined to the end of the title text, so that text has to lead up
  // to a number.
  setWindowTitle(App.Text(TextId::MainTitle) + QString::number(App.ProcessorCount()));
  SetButtonText(SelectFilesButton, App.Text(TextId::SelectFiles));
  SetButtonText(LoadXyzButton, App.Text(TextId::LoadData) + QStringLiteral(" XYZ"));
  SetButtonText(LoadXyziButton, App.Text(TextId::LoadData) + QStringLiteral(" XYZI"));
  SetButtonText(ProtocolButton, App.Text(TextId::Protocol));
  SettingsLabel->setText(App.Text(TextId::Settings));
  LoadedScansLabel->setText(App.Text(TextId::LoadedScans));
  VerticalStepEdit->EditLabel->setText(App.Text(TextId::VerticalStep));
  HorizontalStepEdit->EditLabel->setText(App.Text(TextId::HorizontalStep));
  DecimalSeparatorEdit->EditLabel->setText(App.Text(TextId::DecimalSeparator));
  StationEdit->EditLabel->setText(App.Text(TextId::StationLabel));
  MaxDistDiffEdit->EditLabel->setText(App.Text(TextId::MaxDistDiff));
  MaxDistCorrEdit->EditLabel->setText(App.Text(TextId::MaxDistCorr));
  TestPointCountLabel->setText(App.Text(TextId::TestPointCount));
  ProcessorCountLabel->setText(App.Text(TextId::ProcessorCount));
  SetButtonText(CalcAngleStepsButton, App.Text(TextId::CalcAngleSteps));
  SetButtonText(CalculateButton, App.Text(TextId::Calculate));
  SetButtonText(ResultsButton, App.Text(TextId::Results));
  SetButtonText(CancelButton, App.Text(TextId::Cancel));

  // A menu text keeps its "&": it marks the key of the menu.
  FileMenu->setTitle(App.Text(TextId::MenuFile));
  HelpMenu->setTitle(App.Text(TextId::MenuHelp));
  // In a menu a single "&" marks a shortcut letter and is not shown. Texts that also serve as
  // captions get theirs doubled: "A & B" becomes "A && B", which the menu shows as "A & B".
  auto plain = [](QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); };
  SelectFilesAction->setText(plain(App.Text(TextId::SelectFiles)) + QStringLiteral("..."));
  RemoveFilesAction->setText(plain(App.Text(TextId::RemoveFiles)));
  ClearFilesAction->setText(plain(App.Text(TextId::ClearFiles)));
  LoadXyzAction->setText(plain(App.Text(TextId::LoadData)) + QStringLiteral(" XYZ"));
  LoadXyziAction->setText(plain(App.Text(TextId::LoadData)) + QStringLiteral(" XYZI"));
  SavePointsAction->setText(plain(App.Text(TextId::SavePoints)) + QStringLiteral("..."));
  ProtocolAction->setText(plain(App.Text(TextId::Protocol)));
  QuitAction->setText(plain(App.Text(TextId::MenuQuit)));
  GuideAction->setText(plain(App.Text(TextId::MenuGuide)));
  AboutAction->setText(plain(App.Text(TextId::MenuAbout)));

  // A field and its label mostly carry the same tip, so that the explanation also appears when the
  // mouse rests on the caption.
  const std::pair<QWidget*, TextId> tips[] = {
      {SelectFilesButton, TextId::TipSelectFiles},
      {LoadXyzButton, TextId::TipLoadXyz},
      {LoadXyziButton, TextId::TipLoadXyzi},
      {ProtocolButton, TextId::TipProtocol},
      {LanguageBox, TextId::TipLanguage},
      {FileList, TextId::TipFileList},
      {VerticalStepEdit, TextId::TipVerticalStep},
      {VerticalStepEdit->EditLabel, TextId::TipVerticalStep},
      {HorizontalStepEdit, TextId::TipHorizontalStep},
      {HorizontalStepEdit->EditLabel, TextId::TipHorizontalStep},
      {DecimalSeparatorEdit, TextId::TipDecimalSeparator},
      {DecimalSeparatorEdit->EditLabel, TextId::TipDecimalSeparator},
      {StationEdit, TextId::TipStation},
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
  // The tree and the two set lines are made up from language texts and data, so they are built
  // anew rather than just relabelled.
  ShowScanTree();
  ShowSetInfo();
}

void TMainWindow::ShowBusy(bool busy) {
  // The language box is among the locked widgets. The settings fields stay editable during work,
  // so work has to use values taken at its start.
  for (QWidget* w : std::initializer_list<QWidget*>{SelectFilesButton, LoadXyzButton,
                                                    LoadXyziButton, CalcAngleStepsButton,
                                                    CalculateButton, ResultsButton, LanguageBox})
    w->setEnabled(!busy);
  for (QAction* a : {SelectFilesAction, RemoveFilesAction, ClearFilesAction, LoadXyzAction,
                     LoadXyziAction, SavePointsAction, CalculateAction, ExportPackAction})
    a->setEnabled(!busy);
  CancelButton->setEnabled(busy);
  if (busy) {
    ProgressTimer->start();
  } else {
    ProgressTimer->stop();
    WorkProgress->hide();
  }
  // Has to follow the loop above, which enables its actions without a look at the data.
  // ShowSetInfo then switches off saving without a result, and removing or clearing with an empty
  // list.
  ShowSetInfo();
}

void TMainWindow::ShowWorkProgress() {
  // Only work that knows its size tells a per cent; the rest shows its status text alone.
  const int percent = App.Progress->Percent();
  // A negative value means that the size of the work is unknown. Busy is tested as well, so that a
  // late timer tick does not bring the bar back after the end.
  WorkProgress->setVisible(App.Busy() && percent >= 0);
  if (percent >= 0) WorkProgress->setValue(std::min(percent, 100));
}

// Tells whether the file list asks for something other than what is loaded. An empty list asks for
// nothing and is no difference. The order counts: files A and B against loaded B and A differ.
// Names are compared in the encoded form in which LoadData hands them to the session.
bool TMainWindow::SelectionDiffers() const {
  if (SelectedFiles.isEmpty()) return false;
  if (!App.Session->Scans()) return true;
  const std::vector<std::string> loaded = App.Session->LoadedFiles();
  if (loaded.size() != static_cast<size_t>(SelectedFiles.size())) return true;
  for (size_t i = 0; i < loaded.size(); ++i)
    if (QFile::encodeName(SelectedFiles[static_cast<qsizetype>(i)]).toStdString() != loaded[i])
      return true;
  return false;
}

namespace {

// The file names of a list, and the list in full for the tool tip.
void ShowFiles(QLabel* label, const QString& caption, const std::vector<std::string>& files) {
  // The label gets the bare file names to stay short, while the tool tip keeps the full paths, one
  // to a line, which tells apart files of the same name in different folders.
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
  // Brings the two set lines and the actions that depend on them up to date. It has to be called
  // after a change of the file list, the loaded scans, the result, the language or the busy state.
  const bool differs = SelectionDiffers();
  const TScanSet* set = App.Session->Scans();
  if (set && set->Count() > 0)
    ShowFiles(LoadedFilesLabel, App.Text(TextId::LoadedSetInfo), set->Files());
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
  // The normal colour is taken from the window's palette and not from the label's, which may still
  // hold the red of an earlier call.
  palette.setColor(QPalette::WindowText, differs ? QColor(0xb0, 0x20, 0x20)
                                                 : this->palette().color(QPalette::WindowText));
  LoadedFilesLabel->setPalette(palette);
  const TResultStore* result = App.Session->Result();
  const bool results = result && result->Count() > 0;
  // Saving needs a result that holds something and no work in progress, as work may be replacing
  // that result.
  SavePointsAction->setEnabled(results && !App.Busy());
  if (results)
    ShowFiles(ResultFilesLabel, App.Text(TextId::ResultsInfo), result->SourceFiles);
  else {
    ResultFilesLabel->setText(App.Text(TextId::NoResults));
    ResultFilesLabel->setToolTip(QString());
  }
  // Both actions change SelectedFiles, so they need entries in it and no running work.
  const bool selection = !SelectedFiles.isEmpty() && !App.Busy();
  RemoveFilesAction->setEnabled(selection);
  ClearFilesAction->setEnabled(selection);
}

void TMainWindow::ShowScanTree() {
  const TScanSet* set = App.Session->Scans();
  // With no scans the tree is left as it is. With scans it is filled anew, which also brings its
  // texts into the current language.
  if (set && set->Count() > 0) FillScanTree(ScanTree, set->TreeItems(App.Language()));
}

// Entries are parted by ";;", as Qt expects. The names come from the language pack, but the
// patterns are fixed here. A new file type belongs both in the joint first entry and in one of its
// own.
QString TMainWindow::OpenFilters() const {
  // Content decides E57 and LAS, the extension PTX and PTS, the load command the rest.
  return App.Text(TextId::ScanFilesFilter) +
         QStringLiteral(" (*.txt *.xyz *.asc *.pts *.ptx *.e57 *.las);;") +
         App.Text(TextId::TextFilesFilter) +
         QStringLiteral(
             " (*.txt *.xyz *.asc);;PTS (*.pts);;PTX (*.ptx);;E57 (*.e57);;LAS (*.las);;") +
         App.Text(TextId::AllFilesFilter) + QStringLiteral(" (*)");
}

// ---- the file list ----------------------------------------------------------------------

void TMainWindow::AddFiles(const QStringList& files) {
  // New files join at the end in the order given. Names are compared as text, so the same file
  // reached by two different paths is listed twice.
  for (const QString& file : files)
    if (!SelectedFiles.contains(file)) SelectedFiles << file;
  ShowSelectedFiles();
}

void TMainWindow::RemoveSelectedFiles() {
  if (App.Busy()) return;
  QList<int> rows;
  for (const QListWidgetItem* item : FileList->selectedItems()) rows << FileList->row(item);
  // The current line when nothing is selected.
  if (rows.isEmpty() && FileList->currentRow() >= 0) rows << FileList->currentRow();
  // Rows are removed from the highest down, because each removal moves up the lines behind it. For
  // rows 1 and 3, removing 3 first leaves row 1 where it was.
  std::sort(rows.begin(), rows.end(), std::greater<int>());
  for (int row : rows)
    if (row < SelectedFiles.size()) SelectedFiles.removeAt(row);
  // After the sort the last entry is the topmost removed row, and the line that moves into its
  // place becomes current. With rows 1 and 3 taken from five files, three remain and min(1, 2)
  // selects row 1. When the list is emptied the result is -1 and nothing is selected.
  const int next = rows.isEmpty() ? -1 : std::min<int>(rows.last(), SelectedFiles.size() - 1);
  ShowSelectedFiles();
  if (next >= 0) FileList->setCurrentRow(next);
}

void TMainWindow::ClearFiles() {
  if (App.Busy()) return;
  SelectedFiles.clear();
  ShowSelectedFiles();
}

void TMainWindow::ShowSelectedFiles() {
  // The view is always rebuilt from SelectedFiles, so that row i shows entry i.
  // RemoveSelectedFiles uses view rows as positions in that list and depends on this.
  FileList->clear();
  FileList->addItems(SelectedFiles);
  ShowSetInfo();
}

void TMainWindow::dragEnterEvent(QDragEnterEvent* event) {
  // A drag that is not accepted here gets no drop event, and the pointer shows that the window
  // will not take it.
  if (App.Busy() || !event->mimeData()->hasUrls()) return;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) {
      // One usable file is enough to accept the drag; dropEvent sorts out the rest.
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
  // Escape cancels running work. At other times the key is passed on to the default handling.
  if (event->key() == Qt::Key_Escape && App.Busy()) {
    OnCancel();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TMainWindow::OnCancel() { App.CancelWork(); }

// ---- the window's place and what is kept -------------------------------------------------

void TMainWindow::HideForRun() {
  // The place is taken only from a visible window. A second call while it is already hidden keeps
  // the place noted by the first.
  if (isVisible()) RunPlace = pos();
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

namespace {

// Numbers are kept with a decimal point, whatever the region, so that a change of the
// regional format does not make them unreadable.
void KeepNumber(QSettings& settings, const QString& key, const TLabeledEdit* edit,
                const QLocale& locale) {
  Extended value = 0;
  // A field that is no number keeps what was kept before.
  if (!ReadRegionalNumber(edit->text(), locale, value)) return;
  // The field is kept as typed, apart from the decimal sign: "0,0050" becomes "0.0050" with its
  // final zero, so it looks the same after the next start.
  QString plain = edit->text().trimmed();
  plain.replace(locale.decimalPoint(), QStringLiteral("."));
  settings.setValue(key, plain);
}

void TakeNumber(const QSettings& settings, const QString& key, TLabeledEdit* edit,
                const QLocale& locale) {
  // A missing key gives an empty text. In that case, or when the kept text is no number, the field
  // stays at its default.
  const QString plain = settings.value(key).toString();
  Extended value = 0;
  const QString text = RegionalText(plain, locale);
  if (!plain.isEmpty() && ReadRegionalNumber(text, locale, value)) edit->setText(text);
}

}  // namespace

// Writes the fields under the keys that TakeSettings reads; the two have to change together. The
// station is not kept, so its field is empty at the next start.
void TMainWindow::KeepSettings(QSettings& s) const {
  const QLocale& locale = App.Locale();
  KeepNumber(s, QStringLiteral("settings/verticalStep"), VerticalStepEdit, locale);
  KeepNumber(s, QStringLiteral("settings/horizontalStep"), HorizontalStepEdit, locale);
  KeepNumber(s, QStringLiteral("settings/maxDistDiff"), MaxDistDiffEdit, locale);
  KeepNumber(s, QStringLiteral("settings/maxDistCorr"), MaxDistCorrEdit, locale);
  s.setValue(QStringLiteral("settings/testPointCount"), TestPointCountBox->currentText());
  s.setValue(QStringLiteral("settings/decimalSeparator"), DecimalSeparatorEdit->text());
  // The number of processors is kept, not the index, which is one lower.
  s.setValue(QStringLiteral("settings/processorCount"), ProcessorCountBox->currentIndex() + 1);
  s.setValue(QStringLiteral("windows/main"), saveGeometry());
}

void TMainWindow::TakeSettings(const QSettings& s) {
  const QLocale& locale = App.Locale();
  TakeNumber(s, QStringLiteral("settings/verticalStep"), VerticalStepEdit, locale);
  TakeNumber(s, QStringLiteral("settings/horizontalStep"), HorizontalStepEdit, locale);
  TakeNumber(s, QStringLiteral("settings/maxDistDiff"), MaxDistDiffEdit, locale);
  TakeNumber(s, QStringLiteral("settings/maxDistCorr"), MaxDistCorrEdit, locale);
  // The entry is looked up by its text. A missing or unknown value gives -1 and leaves the current
  // choice.
  const int points =
      TestPointCountBox->findText(s.value(QStringLiteral("settings/testPointCount")).toString());
  if (points >= 0) TestPointCountBox->setCurrentIndex(points);
  // The key itself is tested, because an emptied field is kept as an empty text and has to be told
  // apart from a value that was never kept.
  if (s.contains(QStringLiteral("settings/decimalSeparator")))
    DecimalSeparatorEdit->setText(
        s.value(QStringLiteral("settings/decimalSeparator")).toString().left(1));
  // A machine with fewer processors than the last one offers all it has.
  const int processors = s.value(QStringLiteral("settings/processorCount")).toInt();
  // A missing value reads as 0 and fails the first test. A kept 16 on a machine with 8 entries
  // fails the second and leaves the 8 chosen by FillProcessorBox.
  if (processors >= 1 && processors <= ProcessorCountBox->count())
    ProcessorCountBox->setCurrentIndex(processors - 1);
  // A place on a screen that is no longer there is moved onto one by Qt.
  const QByteArray place = s.value(QStringLiteral("windows/main")).toByteArray();
  if (!place.isEmpty()) restoreGeometry(place);
}

// Chooses a language by its entry in the box, as a user would. An unknown name gives -1 and the
// built-in entry 0; both return false and change nothing.
bool TMainWindow::ChooseLanguage(const QString& name) {
  const int index = LanguageBox->findText(name);
  if (index <= 0) return false;
  // OnLanguageChosen overwrites the status line, so the greeting is put back after a success.
  // After a failure the line stays, since it may tell what was wrong with the pack.
  const QString greeting = StatusLabel->text();
  LanguageBox->setCurrentIndex(index);
  // Called directly, because setting the index from the program does not send the `activated`
  // signal the slot is connected to.
  OnLanguageChosen();
  // LanguageIndex moves to the new entry only when the pack was accepted, which makes it the test
  // for success.
  if (LanguageIndex != index) return false;
  StatusLabel->setText(greeting);
  return true;
}

void TMainWindow::closeEvent(QCloseEvent* event) {
  // The objects go with the program object; closing the main window ends the program,
  // whatever other window is still open.
  QCoreApplication::quit();
  event->accept();
}

// ---- commands ------------------------------------------------------------------------------

void TMainWindow::OnSelectFiles() {
  if (App.Busy()) return;
  QStringList files;
  // A cancelled selection keeps the earlier one, list and names alike.
  if (!App.OpenDialog().Execute(this, App.OpenFolder, OpenFilters(), files) || files.isEmpty())
    return;
  // The folder of the first file is where the next open dialog starts, and DesktopProgram keeps it
  // for the next program start.
  App.OpenFolder = QFileInfo(files.first()).absolutePath();
  // A selection in the dialog replaces the list, while dropped files are added to it. The loaded
  // scans stay as they are, so ShowSetInfo may now mark the list as not loaded.
  SelectedFiles = files;
  ShowSelectedFiles();
}

void TMainWindow::OnLoadXyz() { LoadData(false); }

void TMainWindow::OnLoadXyzi() { LoadData(true); }

void TMainWindow::OnShowProtocol() { emit ProtocolRequested(); }

// Loads the files of the list in the background. It returns as soon as the work has been handed
// over; `then` runs later on the window's thread, and only if the load ended without an exception.
// OfferLoad uses it to take up a command again.
void TMainWindow::LoadData(bool withIntensity, std::function<void()> then) {
  if (App.Busy()) return;
  if (SelectedFiles.isEmpty()) {
    App.SetStatus(App.Text(TextId::NoFilesSelected));
    return;
  }
  // These are the session's own settings, which the worker reads during the load. They are written
  // after the busy test and before StartWork, so that no running work sees them change.
  TSessionSettings& settings = App.Session->Settings;
  std::optional<TVector3> station;
  // A station that cannot be read stops the load before any setting has been changed.
  if (!ReadStation(station)) {
    App.SetStatus(App.Text(TextId::StationWrong));
    return;
  }
  settings.Station = station;
  // The end callback captures this value too, because the field can be edited while the load is
  // running and the problem texts have to match what was used.
  settings.DecimalSeparator = FileSeparator();
  settings.WithIntensity = withIntensity;
  // Every file is read by all processors together, file after file, so the status line
  // and the protocol still follow the files in order.
  settings.Threads = std::max<int32_t>(1, App.ProcessorCount());
  // Remembered so that a load offered later by OfferLoad repeats the kind the user last asked for.
  LastLoadWithIntensity = withIntensity;
  // The request holds its own copy of the names, so later changes to the list do not reach a
  // running load.
  TLoadRequest request;
  for (const QString& file : SelectedFiles)
    request.Files.push_back(QFile::encodeName(file).toStdString());
  // Held jointly by the work, which fills it on its thread, and by the end callback, which reads
  // it afterwards. A local object would be gone by then, because this method returns at once.
  auto outcome = std::make_shared<TLoadOutcome>();
  // The new scans replace the loaded ones only once they are all read: a cancelled or
  // failed load leaves the loaded scans, their tree and the protocol as they were.
  App.StartWork(
      TWork::Load,
      [this, request, outcome] { *outcome = App.Session->Load(request, App.Progress.get()); },
      [this, outcome, separator = settings.DecimalSeparator, then](std::exception_ptr error) {
        if (error) {
          App.SetStatus(App.Text(TextId::LoadCancelled));
          // The exception is thrown again just to learn its type. A cancel is the user's own wish
          // and gets the status text alone; another failure also shows its message.
          try {
            std::rethrow_exception(error);
          } catch (const TCancelled&) {
          } catch (const std::exception& e) {
            App.MessageBox().Show(this, QString::fromStdString(e.what()));
          }
          // Leaves without calling `then`, so a command waiting for these scans is given up
          // together with the load.
          return;
        }
        // The protocol, the tree and the set lines are brought up to date before the problems are
        // shown, as that box waits for the user and should stand in front of the new state. A
        // waiting command comes last.
        emit ReportReady(outcome->Summary);
        ShowScanTree();
        ShowSetInfo();
        ShowLoadProblems(*outcome, separator);
        ShowMemoryChoice(outcome->Memory);
        if (then) then();
      });
}

void TMainWindow::ShowMemoryChoice(const TMemoryChoice& choice) {
  // Scans put on disk for a run in sectors: the status line says so, its tool tip why and
  // where, as long as these scans are loaded.
  StatusLabel->setToolTip(QString());
  // The tool tip has been cleared by now, so a notice about earlier scans does not outlast them.
  // Scans held in memory need no new one.
  if (!choice.Sectors) return;
  const QString folder = QFile::decodeName(choice.WorkFolder.c_str());
  const QString need = QString::fromStdString(MemorySizeText(choice.Need));
  const QString limit = QString::fromStdString(MemorySizeText(choice.Limit));
  // Working in sectors was asked for here, so the texts name just the folder. In the other case
  // the needed and the allowed memory are given as the reason.
  if (choice.Forced) {
    App.SetStatus(App.Text(TextId::LoadedInSectorsAskedShort));
    StatusLabel->setToolTip(App.Text(TextId::LoadedInSectorsAsked, {folder}));
  } else {
    App.SetStatus(App.Text(TextId::LoadedInSectorsShort, {need, limit}));
    StatusLabel->setToolTip(App.Text(TextId::LoadedInSectors, {need, limit, folder}));
  }
}

void TMainWindow::ShowLoadProblems(const TLoadOutcome& outcome, char decimalSeparator) {
  // What could not be read, what was read oddly and what holds no point is told, beside
  // the load summary, which stays as it is.
  QStringList problems;
  for (const TLoadProblem& problem : outcome.Problems)
    problems << QString::fromStdString(LoadProblemText(problem, decimalSeparator, App.Language()));
  // The problems are joined into one box, so a load of many files does not make the user close one
  // box after another.
  if (!problems.isEmpty()) App.MessageBox().Show(this, problems.join(QStringLiteral("\n\n")));
}

// Splits the field at blanks into three numbers in regional form. With a decimal comma "100,5 200
// 50" is a station. An empty field is valid and means no station; "100 200" gives false and leaves
// `station` untouched. A number must not contain a blank itself.
bool TMainWindow::ReadStation(std::optional<TVector3>& station) const {
  const QStringList parts =
      StationEdit->text().simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (parts.isEmpty()) {
    station.reset();
    return true;
  }
  Extended x = 0, y = 0, z = 0;
  if (parts.size() != 3 || !ReadRegionalNumber(parts[0], App.Locale(), x) ||
      !ReadRegionalNumber(parts[1], App.Locale(), y) ||
      !ReadRegionalNumber(parts[2], App.Locale(), z))
    return false;
  station = TVector3{x, y, z};
  return true;
}

char TMainWindow::FileSeparator() const { return ::FieldSeparator(DecimalSeparatorEdit->text()); }

int32_t TMainWindow::ChosenWorkers() const {
  // An empty box has index -1, which would give 0 workers; the lower bound makes it 1.
  return std::max(ProcessorCountBox->currentIndex() + 1, 1);
}

// The texts arrive with the regional decimal sign, which is what ReadSettings expects in these
// fields.
void TMainWindow::SetSteps(const QString& vertical, const QString& horizontal) {
  VerticalStepEdit->setText(vertical);
  HorizontalStepEdit->setText(horizontal);
}

// Works in two passes: first each field has to be a number, then CheckSettings judges the values
// together. It stops at the first fault and describes it in `problem`, which may be null. Unless
// the answer is Good, `settings` may be filled in part and must not be used. Issues that are mere
// warnings pass here and are left to ConfirmSettings.
TMainWindow::TNumbers TMainWindow::ReadSettings(TUserSettings& settings, QString* problem) const {
  // The order decides which field is named when several are wrong: the horizontal step comes
  // before the vertical one.
  const std::pair<TLabeledEdit*, Extended*> fields[] = {
      {HorizontalStepEdit, &settings.HorizontalStep},
      {VerticalStepEdit, &settings.VerticalStep},
      {MaxDistDiffEdit, &settings.MaxDistDiff},
      {MaxDistCorrEdit, &settings.MaxDistCorr}};
  for (const auto& [edit, value] : fields)
    if (!ReadRegionalNumber(edit->text(), App.Locale(), *value)) {
      if (problem)
        *problem = App.Text(TextId::WrongSettings) + QLatin1Char(' ') +
                   App.Text(TextId::SettingNotANumber,
                            {edit->EditLabel->text().trimmed(), edit->text().trimmed()});
      return TNumbers::NotANumber;
    }
  for (const TSettingIssue& issue : CheckSettings(settings))
    if (issue.Error) {
      if (problem)
        *problem = App.Text(TextId::WrongSettings) + QLatin1Char(' ') +
                   SettingIssueText(issue, App.Language());
      return TNumbers::Refused;
    }
  return TNumbers::Good;
}

bool TMainWindow::ConfirmSettings(const TUserSettings& settings) {
  // Fields that would let no point find a partner are accepted, but not without a word.
  QStringList warnings;
  for (const TSettingIssue& issue : CheckSettings(settings))
    if (!issue.Error) warnings << SettingIssueText(issue, App.Language());
  // Without warnings no question is asked. Otherwise the warnings appear in a single question
  // whose default answer is No.
  return warnings.isEmpty() || App.MessageBox().Ask(this, warnings.join('\n'));
}

// Returns true when the calling command has to stop because LoadData has taken over, and false
// when it should go on with the loaded scans. `then` calls the command again after the load, and
// that pass makes its checks anew. True is also returned when LoadData stops at once, for example
// at a wrong station, so that its status text is not overwritten.
bool TMainWindow::OfferLoad(std::function<void()> then) {
  if (!SelectionDiffers()) return false;
  // With nothing loaded there is nothing to go on with: the list is loaded.
  const TScanSet* set = App.Session->Scans();
  const bool loaded = set && set->Count() > 0;
  // Yes is the default here, in contrast to the warnings about settings. A No keeps the loaded
  // scans and carries on with them.
  if (loaded && !App.MessageBox().Ask(this, App.Text(TextId::LoadFirstQuestion), true))
    return false;
  LoadData(LastLoadWithIntensity, std::move(then));
  return true;
}

// Checks whatever could refuse a run and then requests it by signal; DesktopProgram hides this
// window and starts the run. The checks go from the scans to the fields to the reference scan, and
// each one that fails leaves its reason in the status line.
void TMainWindow::OnCalculate() {
  if (App.Busy()) return;
  if (OfferLoad([this] { OnCalculate(); })) return;
  const TScanSet* set = App.Session->Scans();
  // OfferLoad does not treat an empty list as a difference, so the case of nothing selected and
  // nothing loaded is caught here.
  if (!set || set->Count() < 1) {
    App.SetStatus(
        App.Text(SelectedFiles.isEmpty() ? TextId::NoFilesSelected : TextId::WrongSettings));
    return;
  }
  TUserSettings settings;
  QString problem;
  if (ReadSettings(settings, &problem) != TNumbers::Good) {
    App.SetStatus(problem);
    return;
  }
  // A reference scan without points has nothing to average.
  if (set->Reference().PointCount() < 1) {
    App.SetStatus(
        App.Text(TextId::WrongSettings) + QLatin1Char(' ') +
        App.Text(TextId::ReferenceHoldsNoPoint, {QString::fromStdString(set->Sources()[0])}));
    return;
  }
  // Asked last, so that the user is not made to confirm settings for a run that would then be
  // refused.
  if (!ConfirmSettings(settings)) return;
  emit RunRequested(settings);
}

// The flag tells DesktopProgram whether the export is to follow at once: false opens the finished
// results, and OnSavePoints sends true. Whether a result exists is tested there.
void TMainWindow::OnResults() {
  if (!App.Busy()) emit ResultsRequested(false);
}

void TMainWindow::OnSavePoints() {
  if (!App.Busy()) emit ResultsRequested(true);
}

void TMainWindow::OnCalcAngleSteps() {
  if (App.Busy()) return;
  if (OfferLoad([this] { OnCalcAngleSteps(); })) return;
  const TScanSet* set = App.Session->Scans();
  if (!set || set->Count() < 1) {
    App.SetStatus(
        App.Text(SelectedFiles.isEmpty() ? TextId::NoFilesSelected : TextId::WrongSettings));
    return;
  }
  // The analysis needs the scans in memory. Scans that were put on disk for a run in sectors are
  // turned away with a message.
  if (App.Session->ScansOnDisk()) {
    App.MessageBox().Show(this, App.Text(TextId::AngleStepsNeedMemory));
    return;
  }
  // In the same order as the entries of TestPointCountBox: index 2 gives 500. An index outside the
  // table, such as -1 with nothing chosen, falls back to 10.
  static constexpr int32_t PointNumbers[] = {10, 100, 500, 1000};
  const int choice = TestPointCountBox->currentIndex();
  TAnalysisRequest request;
  request.PointNumber = choice >= 0 && choice < 4 ? PointNumbers[choice] : 10;
  // The report and the step texts share the regional decimal sign, so the steps can go back into
  // the fields as they are. This is not the separator of the data files.
  request.ReportSeparator = App.RegionalSeparator();
  TUserSettings settings;
  QString problem;
  if (ReadSettings(settings, &problem) != TNumbers::Good) {
    App.SetStatus(problem);
    return;
  }
  // The analysis takes its limits and thread count from the session, so they are stored before the
  // work starts.
  App.Session->Settings.User = settings;
  App.Session->Settings.Threads = App.Workers;
  App.SetStatus(App.Text(TextId::CalculatingAngleSteps));
  // Shared between the work and its end callback for the same reason as in LoadData.
  auto outcome = std::make_shared<TAnalysisOutcome>();
  App.StartWork(
      TWork::Analysis,
      [this, request, outcome] {
        *outcome = App.Session->AnalyseAngleSteps(request, App.Progress.get());
      },
      [this, outcome, sep = request.ReportSeparator](std::exception_ptr error) {
        if (error) {
          // As after a load, a cancel passes without a message, while another failure is shown.
          // The status line is set for both.
          try {
            std::rethrow_exception(error);
          } catch (const TCancelled&) {
          } catch (const std::exception& e) {
            App.MessageBox().Show(this, QString::fromStdString(e.what()));
          }
          App.SetStatus(App.Text(TextId::AnalysisCancelled));
          return;
        }
        // With any other verdict there are no steps to offer: the protocol and the steps window
        // stay as they were, and only the status line changes.
        if (outcome->Verdict == TAnalysisOutcome::TVerdict::Done) {
          // The test points are moved out, since the outcome is dropped when this callback ends.
          // The report is sent before the steps, so the protocol is already current when the steps
          // window appears.
          App.TestPointResults = std::move(outcome->Result.TestPoints);
          emit ReportReady(outcome->Result.Report);
          const TAngleSteps& use = outcome->Result.StepsToUse();
          // Five decimals, matching the width reserved for the value labels and for the step
          // fields.
          emit AngleStepsFound(QString::fromStdString(PatternText(use.dZe, 5, sep)),
                               QString::fromStdString(PatternText(use.dW, 5, sep)));
        }
        App.SetStatus(App.Text(TextId::Done));
      });
}

// Loads the language of the chosen entry and has the windows relabelled through LanguageChanged.
// LanguageIndex holds the last accepted entry, which serves as the way back after a read failure
// and is what SaveSettings keeps.
void TMainWindow::OnLanguageChosen() {
  if (App.Busy()) return;
  const int index = LanguageBox->currentIndex();
  TLanguagePack& lang = App.Language();
  if (index <= 0) {
    lang.LoadBuiltIn();
    emit LanguageChanged();
    App.SetStatus(std::string("..."));
    LanguageIndex = 0;
    return;
  }
  // Entry 0 is the built-in language, so entry 1 belongs to the first pack, at position 0.
  const std::string file = lang.PackFiles.at(static_cast<size_t>(index - 1));
  // Told in the language the user was reading when choosing: the pack that fails gives none.
  const QString corrupted = App.Text(TextId::PackCorrupted, {QString::fromStdString(file)});
  bool valid = false;
  try {
    // Two kinds of failure are told apart: a file that cannot be read throws, and one whose
    // content is not a valid pack gives false.
    valid = lang.LoadPack(App.FolderFile(file));
  } catch (const TFileError& error) {
    App.MessageBox().Show(this, WriteOrReadFailedText(error, lang));
    // The box returns to the language still in use. LanguageChanged is not sent, so the windows
    // keep their texts. Setting the index here does not call this slot again.
    LanguageBox->setCurrentIndex(LanguageIndex);
    return;
  }
  // Sent for an invalid pack too, which ends at the default entry below. The status text comes
  // afterwards, so that relabelling the windows does not come between it and the user.
  emit LanguageChanged();
  if (valid) {
    App.SetStatus(std::string("..."));
    LanguageIndex = index;
  } else {
    App.SetStatus(corrupted);
    LanguageBox->setCurrentIndex(0);
    LanguageIndex = 0;
  }
}

void TMainWindow::OnExportPack() {
  try {
    // FolderFile also gives the place packs are loaded from, so the exported file lies beside
    // them. A failed write is shown in a message box and changes nothing in the window.
    App.Language().ExportPack(App.FolderFile("act_lang.pck"));
  } catch (const TFileError& error) {
    App.MessageBox().Show(this, WriteOrReadFailedText(error, App.Language()));
  }
}
