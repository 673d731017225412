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

TGuiApp::TGuiApp(TGuiEnvironment environment) : Env(std::move(environment)) {
  if (!Env.OpenDialog) Env.OpenDialog = (OwnOpenDialog = std::make_unique<QtOpenDialog>()).get();
  if (!Env.SaveDialog) Env.SaveDialog = (OwnSaveDialog = std::make_unique<QtSaveDialog>()).get();
  if (!Env.MessageBox) Env.MessageBox = (OwnMessageBox = std::make_unique<QtMessageBox>()).get();
  if (!Env.ProgramFolder.isEmpty() && !Env.ProgramFolder.endsWith(QLatin1Char('/')))
    Env.ProgramFolder += QLatin1Char('/');

  Form1 = std::make_unique<TForm1>(*this);
  Form2 = std::make_unique<TForm2>(*this);
  Form3 = std::make_unique<TForm3>(*this);
  Form4 = std::make_unique<TForm4>(*this);

  StatusLine = std::make_unique<QtStatusLine>(Form1->Label1);
  Protocol = std::make_unique<QtTextLines>(Form2->Memo1);
  Tree = std::make_unique<QtTree>(Form1->TreeView1);
  UiTarget = std::make_unique<QObject>();
  Ui = std::make_unique<QtUiThread>(UiTarget.get());
}

TGuiApp::~TGuiApp() {
  // A worker that has ended waits for the UI thread to count it; serve those requests
  // until the run is over, then join the workers.
  while (Run && !Run->Finished())
    QCoreApplication::processEvents(
        QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents, 50);
  Run.reset();
  TheLangPack.reset();
  ThePointDepot.reset();
  TheBalda.reset();
  Form4.reset();
  Form3.reset();
  Form2.reset();
  Form1.reset();
}

void TGuiApp::Start() {
  ApplyTexts();
  FillLanguageBox(Form1->LangBox, Env.ProgramFolder);
  Form1->show();
}

QString TGuiApp::Text(int i) const { return QString::fromStdString(TheLangPack->Text(i)); }

char TGuiApp::RegionalSeparator() const { return ::RegionalSeparator(Env.Locale); }

double TGuiApp::Now() const {
  if (Env.Now) return Env.Now();
  // Local date and time in days since 30 December 1899, as the run's times count.
  const QDateTime now = QDateTime::currentDateTime();
  const qint64 ms = now.toMSecsSinceEpoch() + qint64(now.offsetFromUtc()) * 1000;
  return 25569.0 + static_cast<double>(ms) / 86400000.0;
}

int32_t TGuiApp::ProcessorCount() const {
  return Env.ProcessorCount ? Env.ProcessorCount() : GetProcessorCount();
}

std::string TGuiApp::FolderFile(const std::string& name) const {
  return QFile::encodeName(Env.ProgramFolder).toStdString() + name;
}

void TGuiApp::ApplyTexts() {
  TForm1& f1 = *Form1;
  SetButtonText(f1.Button1, Text(3));
  SetButtonText(f1.BitBtn1, Text(4) + QStringLiteral(" XYZ"));
  SetButtonText(f1.BitBtn2, Text(4) + QStringLiteral(" XYZI"));
  SetButtonText(f1.Button2, Text(5));
  f1.Label4->setText(Text(6));
  f1.Label3->setText(Text(7));
  f1.LabeledEdit1->EditLabel->setText(Text(8));
  f1.LabeledEdit2->EditLabel->setText(Text(9));
  f1.LabeledEdit4->EditLabel->setText(Text(10));
  f1.LabeledEdit3->EditLabel->setText(Text(11));
  f1.LabeledEdit5->EditLabel->setText(Text(12));
  f1.Label5->setText(Text(13));
  SetButtonText(f1.BitBtn5, Text(14));
  SetButtonText(f1.BitBtn4, Text(15));
  SetButtonText(f1.BitBtn9, Text(16));
  Form2->setWindowTitle(Text(5));
  TForm3& f3 = *Form3;
  f3.setWindowTitle(Text(17));
  f3.Label2->setText(Text(18));
  f3.Label5->setText(Text(19));
  f3.Label1->setText(Text(20));
  SetButtonText(f3.CheckBox1, Text(21));
  SetButtonText(f3.BitBtn2, Text(5));
  SetButtonText(f3.BitBtn6, Text(22));
  SetButtonText(f3.BitBtn1, Text(23));
  TForm4& f4 = *Form4;
  f4.setWindowTitle(Text(24));
  f4.Label2->setText(Text(25));
  f4.Label1->setText(Text(26));
  SetButtonText(f4.BitBtn1, Text(27));
  SetButtonText(f4.Button2, Text(5));
  f1.setWindowTitle(Text(65) + QString::number(ProcessorCount()));
  f1.Label2->setText(Text(66));
  if (TheBalda) TheBalda->FillTree(*Tree);
}

void TGuiApp::FillLanguageBox(QComboBox* box, const QString& folder) {
  TheLangPack->FindPacks(QFile::encodeName(folder).toStdString());
  box->clear();
  box->addItem(QString::fromStdString(TheLangPack->LanguageCode) + QStringLiteral("(default)"));
  for (const std::string& file : TheLangPack->PackFiles)
    box->addItem(QString::fromStdString(file.substr(0, file.size() >= 4 ? file.size() - 4 : 0)));
  box->setCurrentIndex(0);
  Form1->LangIndex = 0;
}
