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
#include "desktop/DesktopProgram.h"
#include "desktop/Dialogs.h"
#include "desktop/ProgressWindow.h"
#include "desktop/ProtocolWindow.h"
#include "desktop/QtSinks.h"
#include "desktop/RegionalNumbers.h"
#include "desktop/Widgets.h"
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

TForm1::TForm1(TGuiApp& app) : QWidget(nullptr), App(app) {
  BuildWindow();
  FormCreate();
}

void TForm1::BuildWindow() {
  setObjectName(QStringLiteral("Form1"));
  // A fixed-size window with a close and a minimise box; it stays a normal window so
  // that the desktop's task bar lists the program.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);

  Button1 = NewButton(QStringLiteral("Select Datafiles"), 121, 25, this);
  BitBtn1 = NewButton(QStringLiteral("Load Data XYZ"), 113, 25, this);
  BitBtn2 = NewButton(QStringLiteral("Load Data XYZI"), 113, 25, this);
  Button2 = NewButton(QStringLiteral("Protocol"), 75, 25, this);
  LangBox = new QComboBox(this);
  LangBox->setMinimumWidth(89);
  LangBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  PopupMenu1 = new QMenu(this);
  Export1 = PopupMenu1->addAction(QStringLiteral("Export"));
  LangBox->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(LangBox, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu1->popup(LangBox->mapToGlobal(at)); });

  Memo1 = new QPlainTextEdit(this);
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setMinimumSize(625, 145);
  Memo1->setMaximumHeight(145);

  Label4 = NewLabel(QStringLiteral("Settings:"), this);
  MakeBold(Label4);
  Label3 = NewLabel(QStringLiteral("Loaded scans:"), this);
  MakeBold(Label3);

  GroupBox1 = new QFrame(this);
  GroupBox1->setFrameShape(QFrame::StyledPanel);
  const QLocale& locale = App.Env.Locale;
  LabeledEdit1 = new TLabeledEdit(QStringLiteral("Vertical angle step (gons) "),
                                  RegionalText(QStringLiteral("0.0050"), locale), GroupBox1);
  LabeledEdit2 = new TLabeledEdit(QStringLiteral("Horizontal angle step (gons) "),
                                  RegionalText(QStringLiteral("0.0050"), locale), GroupBox1);
  LabeledEdit4 =
      new TLabeledEdit(QStringLiteral("Decimal separator "), QStringLiteral("."), GroupBox1);
  LabeledEdit4->setMaxLength(1);
  LabeledEdit3 = new TLabeledEdit(QStringLiteral("Maximal distance diff (m) "),
                                  RegionalText(QStringLiteral("10.000"), locale), GroupBox1);
  LabeledEdit5 = new TLabeledEdit(QStringLiteral("Maximal distance corr (m) "),
                                  RegionalText(QStringLiteral("0.020"), locale), GroupBox1);
  const int editWidth =
      std::max(57, LabeledEdit1->fontMetrics().horizontalAdvance(QStringLiteral("00.00000")) + 14);
  for (TLabeledEdit* edit :
       {LabeledEdit1, LabeledEdit2, LabeledEdit4, LabeledEdit3, LabeledEdit5}) {
    edit->setFixedWidth(editWidth);
    edit->EditLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }
  Label5 = NewLabel(QStringLiteral("Angle Steps point number"), GroupBox1);
  Label5->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  ComboBox1 = new QComboBox(GroupBox1);
  ComboBox1->addItems(
      {QStringLiteral("10"), QStringLiteral("100"), QStringLiteral("500"), QStringLiteral("1000")});
  ComboBox1->setCurrentIndex(0);
  Label2 = NewLabel(QStringLiteral("Used Processor Count"), GroupBox1);
  Label2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  ComboBox2 = new QComboBox(GroupBox1);
  for (QComboBox* box : {ComboBox1, ComboBox2}) {
    box->setMinimumWidth(editWidth);
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  }

  auto* grid = new QGridLayout(GroupBox1);
  grid->setContentsMargins(10, 10, 10, 10);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(5);
  grid->addWidget(LabeledEdit1->EditLabel, 0, 0);
  grid->addWidget(LabeledEdit1, 0, 1);
  grid->addWidget(LabeledEdit2->EditLabel, 1, 0);
  grid->addWidget(LabeledEdit2, 1, 1);
  grid->addWidget(LabeledEdit4->EditLabel, 2, 0);
  grid->addWidget(LabeledEdit4, 2, 1);
  grid->addWidget(LabeledEdit3->EditLabel, 0, 3);
  grid->addWidget(LabeledEdit3, 0, 4);
  grid->addWidget(LabeledEdit5->EditLabel, 1, 3);
  grid->addWidget(LabeledEdit5, 1, 4);
  grid->addWidget(Label5, 2, 3);
  grid->addWidget(ComboBox1, 2, 4);
  grid->addWidget(Label2, 3, 3);
  grid->addWidget(ComboBox2, 3, 4);
  grid->setColumnMinimumWidth(2, 12);
  grid->setColumnStretch(2, 1);
  grid->setRowMinimumHeight(3, 0);

  BitBtn5 = NewButton(QStringLiteral("Calc Angle Steps "), 153, 41, this);
  BitBtn4 = NewButton(QStringLiteral("Calculate"), 169, 41, this);
  BitBtn9 = NewButton(QStringLiteral("Results"), 65, 41, this);

  TreeView1 = new QTreeWidget(this);
  TreeView1->setHeaderHidden(true);
  TreeView1->setColumnCount(1);
  TreeView1->setIndentation(28);
  TreeView1->setMinimumSize(201, 201);

  Label1 = NewLabel(QStringLiteral("Waiting ..."), this);
  MakeBold(Label1);
  QPalette palette = Label1->palette();
  palette.setColor(QPalette::WindowText, Qt::blue);
  Label1->setPalette(palette);
  // A fixed-size status line: a long text is cut rather than widening the window.
  Label1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  Label1->setMinimumWidth(417);

  auto* top = new QHBoxLayout;
  top->setSpacing(7);
  top->addWidget(Button1);
  top->addSpacing(16);
  top->addWidget(BitBtn1);
  top->addWidget(BitBtn2);
  top->addStretch(1);
  top->addSpacing(24);
  top->addWidget(Button2);
  top->addWidget(LangBox);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(14);
  buttons->addWidget(BitBtn5, 153);
  buttons->addWidget(BitBtn4, 169);
  buttons->addWidget(BitBtn9, 65);

  auto* left = new QVBoxLayout;
  left->setSpacing(4);
  left->addWidget(Label4);
  left->addWidget(GroupBox1);
  left->addSpacing(3);
  left->addLayout(buttons);
  left->addStretch(1);
  left->addWidget(Label1);

  auto* right = new QVBoxLayout;
  right->setSpacing(4);
  right->addWidget(Label3);
  right->addWidget(TreeView1, 1);

  auto* lower = new QHBoxLayout;
  lower->setSpacing(7);
  lower->addLayout(left, 0);
  lower->addLayout(right, 1);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 7);
  root->setSpacing(7);
  root->addLayout(top);
  root->addWidget(Memo1);
  root->addLayout(lower, 1);
  // The window takes the size its contents need, so that every language fits.
  root->setSizeConstraint(QLayout::SetFixedSize);

  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(BitBtn1, &QPushButton::clicked, this, &TForm1::BitBtn1Click);
  connect(BitBtn2, &QPushButton::clicked, this, &TForm1::BitBtn2Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(BitBtn4, &QPushButton::clicked, this, &TForm1::BitBtn4Click);
  connect(BitBtn5, &QPushButton::clicked, this, &TForm1::BitBtn5Click);
  connect(BitBtn9, &QPushButton::clicked, this, &TForm1::BitBtn9Click);
  // Only a choice of the user is a language change; setting the list back is not.
  connect(LangBox, &QComboBox::activated, this, &TForm1::LangBoxChange);
  connect(Export1, &QAction::triggered, this, &TForm1::Export1Click);
}

void TForm1::FormCreate() {
  App.TheLangPack = std::make_unique<TLangPack>();
  App.ThePointDepot = std::make_unique<TPointDepot>();
  Label1->setText(QStringLiteral("TrastelvinorM 2.4.1 - averaging of repeated scans, 2011"));
  const int32_t count = App.ProcessorCount();
  App.TheGaugman = std::make_unique<Gaugman>(count, 0);
  setWindowTitle(App.Text(65) + QString::number(count));
  ComboBox2->clear();
  // A run needs a worker even when the system does not tell its processors.
  const int32_t offered = std::max<int32_t>(count, 1);
  for (int32_t i = 1; i <= offered; ++i) ComboBox2->addItem(QString::number(i));
  ComboBox2->setCurrentIndex(offered - 1);
  App.TheGaugman->EnsureSlots(offered);
}

void TForm1::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

void TForm1::FormClose() {
  // The objects go with the program object; closing the main window ends the program,
  // whatever other window is still open.
  QCoreApplication::quit();
}

void TForm1::Button1Click() {
  QStringList files;
  // A cancelled selection keeps the earlier one, list and names alike.
  if (!App.OpenDialog().Execute(this, files) || files.isEmpty()) return;
  SelectedFiles = files;
  Memo1->clear();
  for (const QString& file : SelectedFiles) Memo1->appendPlainText(file);
}

void TForm1::BitBtn1Click() { LoadData(false); }

void TForm1::BitBtn2Click() { LoadData(true); }

void TForm1::LoadData(bool withIntensity) {
  if (SelectedFiles.isEmpty()) {
    App.StatusLine->SetText(App.TheLangPack->Text(28));
    return;
  }
  App.TheBalda.reset();
  App.BaldaFiles.clear();
  for (const QString& file : SelectedFiles)
    App.BaldaFiles.push_back(QFile::encodeName(file).toStdString());
  App.TheBalda = std::make_unique<TBalda>(App.BaldaFiles, *App.StatusLine, *App.TheLangPack);
  // Every file is read by all processors together, file after file, so the status
  // line and the protocol still follow the files in order; the scans are the same as
  // those of a reading on one processor.
  const int threads = std::max<int32_t>(1, App.ProcessorCount());
  App.TheBalda->LoadAllParallel(FileSeparator(), withIntensity, threads);
  App.TheBalda->WriteProtocol(*App.Protocol);
  App.TheBalda->FillTree(*App.Tree);
  App.TheBalda->BuildGrids(threads);
}

char TForm1::FileSeparator() const { return ::FieldSeparator(LabeledEdit4->text()); }

void TForm1::Button2Click() { App.Form2->ShowProtocol(); }

TForm1::TNumbers TForm1::ReadNumbers(Extended& halfStepHz, Extended& halfStepV,
                                     Extended& maxDistDiff, Extended& maxDistCorr) const {
  const QLocale& locale = App.Env.Locale;
  Extended value = 0;
  if (!ReadRegionalNumber(LabeledEdit2->text(), locale, value)) return TNumbers::NotANumber;
  halfStepHz = value / 2;
  if (!ReadRegionalNumber(LabeledEdit1->text(), locale, value)) return TNumbers::NotANumber;
  halfStepV = value / 2;
  if (!ReadRegionalNumber(LabeledEdit3->text(), locale, value)) return TNumbers::NotANumber;
  maxDistDiff = value;
  if (!ReadRegionalNumber(LabeledEdit5->text(), locale, value)) return TNumbers::NotANumber;
  // The averager's outlier rule needs a limit that is not negative.
  if (value < 0) return TNumbers::NegativeCorr;
  maxDistCorr = value;
  return TNumbers::Good;
}

bool TForm1::ReadRunSettings(Extended& halfStepHz, Extended& halfStepV, Extended& maxDistDiff,
                             Extended& maxDistCorr) {
  if (!App.TheBalda || App.TheBalda->Count < 1 || App.TheBalda->Scans.empty()) return false;
  if (ReadNumbers(halfStepHz, halfStepV, maxDistDiff, maxDistCorr) != TNumbers::Good) {
    App.StatusLine->SetText(App.TheLangPack->Text(29));
    return false;
  }
  // A reference scan without points gives a run without workers, which would never
  // end and leave the user in a progress window without a way back.
  if (App.TheBalda->Scans[0]->PointCount() < 1) return false;
  App.Form3->SetRunningLayout();
  App.Form3->ShowCentred();
  hide();
  App.Form3->activateWindow();
  App.Form3->setFocus();
  App.StartTime = App.Now();
  App.Form3->Timer1->start();
  return true;
}

void TForm1::BitBtn4Click() {
  Extended halfStepHz = 0, halfStepV = 0, maxDistDiff = 0, maxDistCorr = 0;
  if (!ReadRunSettings(halfStepHz, halfStepV, maxDistDiff, maxDistCorr)) {
    App.StatusLine->SetText(App.TheLangPack->Text(29));
    return;
  }
  if (!App.Form3->Calculation(halfStepHz, halfStepV, maxDistDiff, maxDistCorr)) {
    // Nothing was started: back to the main window rather than an endless progress.
    App.Form3->Timer1->stop();
    App.Form3->hide();
    show();
    activateWindow();
    App.StatusLine->SetText(App.TheLangPack->Text(29));
  }
}

void TForm1::BitBtn9Click() {
  if (App.ThePointDepot->Count() < 1) return;
  hide();
  App.Form3->ShowCentred();
  App.Form3->activateWindow();
}

void TForm1::BitBtn5Click() {
  TLangPack& lang = *App.TheLangPack;
  if (!App.TheBalda || App.TheBalda->Count < 1 || App.TheBalda->Scans.empty()) {
    App.StatusLine->SetText(lang.Text(29));
    return;
  }
  static constexpr int32_t PointNumbers[] = {10, 100, 500, 1000};
  const int choice = ComboBox1->currentIndex();
  const int32_t pointNumber = choice >= 0 && choice < 4 ? PointNumbers[choice] : 10;
  Extended halfStepHz = 0, halfStepV = 0, maxDistDiff = 0, maxDistCorr = 0;
  const TNumbers numbers = ReadNumbers(halfStepHz, halfStepV, maxDistDiff, maxDistCorr);
  if (numbers == TNumbers::NotANumber) return;
  if (numbers == TNumbers::NegativeCorr) {
    App.StatusLine->SetText(lang.Text(29));
    return;
  }
  App.StatusLine->SetText(lang.Text(32));
  App.StatusLine->ProcessMessages();
  {
    TDiffMan man(pointNumber, App.TheBalda->Scans, App.Generator);
    if (man.Run()) {
      App.Form3->CalculateOne(man, halfStepHz, halfStepV, maxDistDiff, maxDistCorr);
      man.WriteReport(*App.Protocol, lang, App.RegionalSeparator());
      const char sep = App.RegionalSeparator();
      App.Form4->Label3->setText(QString::fromStdString(PatternText(man.StepMean.dW, 5, sep)));
      App.Form4->Label4->setText(QString::fromStdString(PatternText(man.StepMean.dZe, 5, sep)));
      App.Form4->show();
      App.Form4->raise();
    }
    App.StatusLine->SetText(lang.Text(62));
  }
}

void TForm1::LangBoxChange() {
  const int index = LangBox->currentIndex();
  TLangPack& lang = *App.TheLangPack;
  if (index <= 0) {
    lang.LoadBuiltIn();
    App.ApplyTexts();
    App.StatusLine->SetText("...");
    LangIndex = 0;
    return;
  }
  const std::string file = lang.PackFiles.at(static_cast<size_t>(index - 1));
  bool valid = false;
  try {
    valid = lang.LoadPack(App.FolderFile(file));
  } catch (const TFileError& error) {
    App.MessageBox().Show(this, QString::fromStdString(error.SystemMessage));
    LangBox->setCurrentIndex(LangIndex);
    return;
  }
  App.ApplyTexts();
  if (valid) {
    App.StatusLine->SetText("...");
    LangIndex = index;
  } else {
    App.StatusLine->SetText("File " + file + " corrupted.");
    LangBox->setCurrentIndex(0);
    LangIndex = 0;
  }
}

void TForm1::Export1Click() {
  try {
    App.TheLangPack->ExportPack(App.FolderFile("act_lang.pck"));
  } catch (const TFileError& error) {
    App.MessageBox().Show(this, QString::fromStdString(error.SystemMessage));
  }
}
