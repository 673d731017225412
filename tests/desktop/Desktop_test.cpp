// The desktop program's windows driven on the offscreen platform: a fresh program per
// case, with its folder, regional format, dialogs, message box, clock and processor
// count answered by the test.
#include <sys/stat.h>

#include <QAbstractButton>
#include <QAbstractFileIconProvider>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QWheelEvent>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include "desktop/AngleStepsWindow.h"
#include "desktop/DesktopProgram.h"
#include "desktop/DesktopProgress.h"
#include "desktop/Dialogs.h"
#include "desktop/HelpWindow.h"
#include "desktop/MainWindow.h"
#include "desktop/MapWindow.h"
#include "desktop/ProgressWindow.h"
#include "desktop/ProtocolWindow.h"
#include "desktop/ScanTree.h"
#include "desktop/Widgets.h"
#include "lang/LanguagePack.h"
#include "output/ResultStore.h"
#include "run/RunEngine.h"
#include "scan/ScanSet.h"
#include "session/Session.h"

namespace {

class FakeOpenDialog : public IOpenDialog {
 public:
  bool Execute(QWidget*, const QString& folder, const QString& filters,
               QStringList& files) override {
    Folders.append(folder);
    Filters = filters;
    if (!Confirm) return false;
    files = Answer;
    return true;
  }
  QStringList Answer;
  bool Confirm = true;
  QStringList Folders;  // where each dialog opened
  QString Filters;      // what the last one offered
};

class FakeSaveDialog : public ISaveDialog {
 public:
  bool Execute(QWidget*, const QString& folder, const QString& filters,
               QString& fileName) override {
    ++Calls;
    Folders.append(folder);
    Filters.append(filters);
    if (!Confirm) return false;
    fileName = Answer;
    return true;
  }
  QString Answer;
  bool Confirm = true;
  int Calls = 0;
  QStringList Folders;  // where each dialog opened
  QStringList Filters;  // what each offered
};

class FakeMessageBox : public IMessageBox {
 public:
  void Show(QWidget*, const QString& text) override { Shown.append(text); }
  bool Ask(QWidget*, const QString& text, bool yesIsDefault) override {
    Asked.append(text);
    YesDefault.append(yesIsDefault);
    return Answer;
  }
  QStringList Shown;
  QStringList Asked;
  QList<bool> YesDefault;  // whether each question's default answer was Yes
  bool Answer = true;
};

// One program as a user starts it, in a folder of its own, which also keeps its settings
// (another store can be given, to start a program again).
struct Program {
  explicit Program(const QLocale& locale, int32_t processors = 3, QString folder = {},
                   QString settings = {}, TMemoryOptions memory = {}) {
    TDesktopEnvironment env;
    env.Memory = memory;
    env.ProgramFolder = folder.isEmpty() ? Folder.path() + "/" : folder;
    env.SettingsFile = settings.isEmpty() ? Folder.filePath("settings.ini") : settings;
    env.Locale = locale;
    env.OpenDialog = &Open;
    env.SaveDialog = &Save;
    env.MessageBox = &Box;
    env.Now = [this] { return Clock; };
    env.ProcessorCount = [processors] { return processors; };
    App = std::make_unique<TDesktopProgram>(std::move(env));
    App->Start();
  }

  QString File(const QString& name) const { return Folder.filePath(name); }
  QString Write(const QString& name, const QByteArray& bytes) const {
    QFile file(File(name));
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write a fixture file");
    file.write(bytes);
    return File(name);
  }
  // Selects the files in the dialog and loads them as "X Y Z", until the load has ended.
  void Load(const QStringList& files) {
    Open.Answer = files;
    Main().SelectFilesButton->click();
    Main().LoadXyzButton->click();
    WaitIdle();
  }
  // Until the long work going on (a load, a run, an analysis) has ended.
  bool WaitIdle() const {
    return QTest::qWaitFor([this] { return !App->Busy(); }, 60000);
  }
  QString Status() const { return App->MainWindow->StatusLabel->text(); }
  QStringList ProtocolLines() const {
    return App->ProtocolWindow->ProtocolText->toPlainText().split('\n');
  }
  QStringList ListedFiles() const {
    QStringList files;
    for (int i = 0; i < App->MainWindow->FileList->count(); ++i)
      files << App->MainWindow->FileList->item(i)->text();
    return files;
  }
  QStringList TreeTexts() const {
    QStringList texts;
    QTreeWidget* tree = App->MainWindow->ScanTree;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
      QTreeWidgetItem* top = tree->topLevelItem(i);
      texts << top->text(0);
      for (int j = 0; j < top->childCount(); ++j) texts << top->child(j)->text(0);
    }
    return texts;
  }
  TMainWindow& Main() const { return *App->MainWindow; }
  TProgressWindow& Progress() const { return *App->ProgressWindow; }
  TAngleStepsWindow& AngleSteps() const { return *App->AngleStepsWindow; }

  QTemporaryDir Folder;
  FakeOpenDialog Open;
  FakeSaveDialog Save;
  FakeMessageBox Box;
  double Clock = 45000.25;
  std::unique_ptr<TDesktopProgram> App;
};

QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QLocale CommaLocale(QLocale::German, QLocale::Germany);
const QLocale PointLocale(QLocale::English, QLocale::UnitedStates);

// A scan of a regular grid of directions, 10 m away: horizontal steps of 0.01 gon,
// vertical steps of 0.02 gon.
QByteArray GridScan() {
  QByteArray bytes;
  const long double pi = 3.14159265358979323846264338327950288L;
  for (int i = 0; i < 12; ++i) {
    for (int j = 0; j < 12; ++j) {
      const long double w = (50 + i * 0.01L) * pi / 200, ze = (95 + j * 0.02L) * pi / 200;
      const long double x = 10 * std::sin(ze) * std::cos(w), y = 10 * std::sin(ze) * std::sin(w),
                        z = 10 * std::cos(ze);
      bytes += QByteArray::number(double(x), 'f', 9) + ' ' + QByteArray::number(double(y), 'f', 9) +
               ' ' + QByteArray::number(double(z), 'f', 9) + "\r\n";
    }
  }
  return bytes;
}

// A plane of 300 x 300 points about 11 m away; `farther` m added to every distance.
QByteArray PlaneScan(double farther) {
  QByteArray bytes;
  for (int r = 0; r < 300; ++r)
    for (int c = 0; c < 300; ++c) {
      const double x = 10 + c * 0.001, y = 5 + r * 0.001, z = 1.5;
      const double f = 1 + farther / std::sqrt(x * x + y * y + z * z);
      bytes += QByteArray::number(x * f, 'f', 6) + ' ' + QByteArray::number(y * f, 'f', 6) + ' ' +
               QByteArray::number(z * f, 'f', 6) + '\n';
    }
  return bytes;
}

// The commands a load, a run or an analysis must not be disturbed by.
QList<QWidget*> DisturbingCommands(TMainWindow& main) {
  return {main.SelectFilesButton,    main.LoadXyzButton, main.LoadXyziButton, main.CalculateButton,
          main.CalcAngleStepsButton, main.ResultsButton, main.LanguageBox};
}

bool AllEnabled(const QList<QWidget*>& widgets, bool enabled) {
  for (QWidget* w : widgets)
    if (w->isEnabled() != enabled) return false;
  return true;
}

void SendDrop(QWidget* target, const QList<QUrl>& urls) {
  QMimeData data;
  data.setUrls(urls);
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  if (enter.isAccepted()) QCoreApplication::sendEvent(target, &drop);
}

}  // namespace

class GuiTest : public QObject {
  Q_OBJECT
 private slots:
  void startState();
  void loadAndSelection();
  void settingsInRegionalFormat_data();
  void settingsInRegionalFormat();
  void refusedCalculations();
  void runExportAndResults();
  void progressTimes_data();
  void progressTimes();
  void progressTimesFollowThePace();
  void fileListCanBeEdited();
  void exportFormatFollowsTheName();
  void fileDialogsNeverReadAFile();
  void mapCellsSquareInAngle();
  void angleSteps();
  void languages();
  void failedWrites();
  void safeExports();
  void loadProblemsAreTold();
  void cancelledRunLeavesNoResults();
  void scannerFilesInAndStandardFilesOut();
  void stationOfFilesWithoutOne();
  void poseThatCannotBeAppliedIsTold();
  void cancelledLoadKeepsTheLoadedScans();
  void cancelledAngleStepsKeepTheGenerator();
  void listThatIsNotLoadedOffersALoad();
  void settingsSurviveARestart();
  void fileSelectionByDialogAndDrop();
  void protocolIsReadOnlyAndSaves();
  void windowsStayOnTheScreen();
  void menusShortcutsTipsAndHelp();
  void goldenOutputs();
  void goldenOutputsInSectors();
  void mapWindow();
};

void GuiTest::startState() {
  Program p(CommaLocale, 3);
  TMainWindow& f = p.Main();
  QCOMPARE(f.windowTitle(), QString("  Trastelvinor v2.4.1; 2011. MultiCore version. Core(s): 3"));
  QCOMPARE(f.ProcessorCountBox->count(), 3);
  for (int i = 0; i < 3; ++i) QCOMPARE(f.ProcessorCountBox->itemText(i), QString::number(i + 1));
  QCOMPARE(f.ProcessorCountBox->currentIndex(), 2);
  QCOMPARE(f.SelectFilesButton->text(), QString("Select Datafiles"));
  QCOMPARE(f.LoadXyzButton->text(), QString("Load Data XYZ"));
  QCOMPARE(f.LoadXyziButton->text(), QString("Load Data XYZI"));
  QCOMPARE(f.VerticalStepEdit->EditLabel->text(), QString("Vertical Angle Step /gons"));
  QCOMPARE(f.MaxDistCorrEdit->EditLabel->text(), QString("Maximal Distance corr /m"));
  QCOMPARE(f.ProcessorCountLabel->text(), QString("Used Processor Count"));
  QCOMPARE(p.Progress().ExportButton->text(), QString("Save Points"));
  QCOMPARE(p.Progress().windowTitle(), QString("Calculation Progress"));
  QCOMPARE(p.AngleSteps().HorizontalStepLabel->text(),
           QString("Angle Step in Horizontal Direction (in gons):"));
  QCOMPARE(p.App->ProtocolWindow->windowTitle(), QString("Protocol"));
  QCOMPARE(f.LanguageBox->count(), 1);
  QCOMPARE(f.LanguageBox->itemText(0), QString("EN(default)"));
  QCOMPARE(f.TestPointCountBox->currentText(), QString("10"));
  QCOMPARE(p.Progress().ExportLayoutBox->count(), 10);
  QCOMPARE(p.Progress().ExportLayoutBox->itemText(8), QString("PLY"));
  QCOMPARE(p.Progress().ExportLayoutBox->itemText(9), QString("E57"));
  QCOMPARE(p.Progress().Timer->interval(), 500);
  QVERIFY(f.isVisible());
  QVERIFY(!p.App->ProtocolWindow->isVisible() && !p.Progress().isVisible() &&
          !p.AngleSteps().isVisible());

  // The numeric defaults follow the regional format, so untouched they are valid.
  QCOMPARE(f.VerticalStepEdit->text(), QString("0,0050"));
  QCOMPARE(f.MaxDistDiffEdit->text(), QString("10,000"));
  Program point(PointLocale, 3);
  QCOMPARE(point.Main().HorizontalStepEdit->text(), QString("0.0050"));
  QCOMPARE(point.Main().MaxDistCorrEdit->text(), QString("0.020"));

  // A system that does not tell its processors: the caption says 0, one worker is offered.
  Program unknown(CommaLocale, 0);
  QVERIFY(unknown.Main().windowTitle().endsWith(": 0"));
  QCOMPARE(unknown.Main().ProcessorCountBox->count(), 1);
  QCOMPARE(unknown.Main().ProcessorCountBox->currentText(), QString("1"));
}

void GuiTest::loadAndSelection() {
  Program p(CommaLocale);
  p.Main().LoadXyzButton->click();
  QCOMPARE(p.Status(), QString("No files selected."));

  const QString a = p.Write("a.txt", "1.0 2.0 3.0\r\n4.0 5.0 6.0\r\nbad line\r\n");
  const QString b = p.File("b.txt");  // missing
  const QString c = p.Write("c.txt", "1.5 2.5 3.5\r\n");
  p.Load({a, b, c});
  QCOMPARE(p.ListedFiles(), QStringList({a, b, c}));
  QCOMPARE(p.ProtocolLines(),
           QStringList({"Loaded Files:", "   count : 3", "", "a.txt", "   point count     : 2",
                        "   not used points : 1", "b.txt", "    .. not exists .. ", "c.txt",
                        "   point count     : 1", "   not used points : 0"}));
  QCOMPARE(p.TreeTexts(),
           QStringList({"Scan : 0", "File : a.txt", "Point Count : 2", "Not Used Lines : 1",
                        "Scan : 1", "File : b.txt", "Point Count : 0", "Not Used Lines : 0",
                        "Scan : 2", "File : c.txt", "Point Count : 1", "Not Used Lines : 0"}));
  QCOMPARE(p.Status(), QString("Load complete."));

  // A cancelled selection keeps the earlier one: the names shown and what a load takes.
  p.Open.Confirm = false;
  p.Main().SelectFilesButton->click();
  QCOMPARE(p.ListedFiles(), QStringList({a, b, c}));
  p.Main().FileList->clear();
  p.Main().LoadXyzButton->click();
  QVERIFY(p.WaitIdle());
  QCOMPARE(p.Status(), QString("Load complete."));
  QCOMPARE(p.App->Session->Scans()->Count(), 3u);

  // An empty separator field reads the files with a decimal point.
  p.Open.Confirm = true;
  p.Main().DecimalSeparatorEdit->clear();
  const QString d = p.Write("d.txt", "1.5 2.5 3.5\r\n");
  p.Load({a, d});
  QCOMPARE(p.App->Session->Scans()->Scans[1]->PointCount(), 1);
  QVERIFY(p.App->Session->Scans()->Scans[1]->Points[0].X == 1.5L);
  QVERIFY(p.App->Session->Scans()->Scans[1]->Points[0].Z == 3.5L);
  QCOMPARE(p.TreeTexts().size(), 8);  // the second load replaced the tree
}

void GuiTest::settingsInRegionalFormat_data() {
  QTest::addColumn<QLocale>("locale");
  QTest::addColumn<QString>("vertical");
  QTest::addColumn<QString>("corr");
  QTest::addColumn<bool>("valid");
  QTest::addColumn<double>("halfStepV");
  QTest::addRow("comma, defaults") << CommaLocale << QString() << QString() << true << 0.0025;
  QTest::addRow("point, defaults") << PointLocale << QString() << QString() << true << 0.0025;
  QTest::addRow("comma, blanks") << CommaLocale << " 0,0100 "
                                 << " 0,5" << true << 0.005;
  QTest::addRow("comma, exponent") << CommaLocale << "1,5E-2"
                                   << "0" << true << 0.0075;
  QTest::addRow("point, comma typed") << PointLocale << "0,0050" << QString() << false << 0.0;
  QTest::addRow("comma, point typed") << CommaLocale << "0.0050" << QString() << false << 0.0;
  QTest::addRow("comma, grouping") << CommaLocale << "1.000,5" << QString() << false << 0.0;
  QTest::addRow("comma, not a number") << CommaLocale << "abc" << QString() << false << 0.0;
  QTest::addRow("comma, empty") << CommaLocale << "" << QString() << false << 0.0;
}

void GuiTest::settingsInRegionalFormat() {
  QFETCH(QLocale, locale);
  QFETCH(QString, vertical);
  QFETCH(QString, corr);
  QFETCH(bool, valid);
  QFETCH(double, halfStepV);
  Program p(locale);
  if (!vertical.isNull()) p.Main().VerticalStepEdit->setText(vertical);
  if (!corr.isNull()) p.Main().MaxDistCorrEdit->setText(corr);
  TUserSettings settings;
  const bool good = p.Main().ReadSettings(settings) == TMainWindow::TNumbers::Good;
  QCOMPARE(good, valid);
  if (!valid) return;
  const TRunSettings run = settings.ForRun();
  const Extended hz = run.HalfStepHz, v = run.HalfStepV, diff = run.MaxDistDiff,
                 maxCorr = run.MaxDistCorr;
  // Halving is exact, so the halves equal the correctly rounded halves.
  QVERIFY(hz == 0.0025L);
  QVERIFY(v == (halfStepV == 0.0025 ? 0.0025L : halfStepV == 0.005 ? 0.005L : 0.0075L));
  QVERIFY(diff == 10.0L);
  if (corr.isNull()) QVERIFY(maxCorr == 0.020L);
}

void GuiTest::refusedCalculations() {
  Program p(CommaLocale);
  // Nothing chosen, nothing loaded: that is what is said.
  p.Main().CalculateButton->click();
  QCOMPARE(p.Status(), QString("No files selected."));
  p.Main().StatusLabel->clear();
  p.Main().CalcAngleStepsButton->click();
  QCOMPARE(p.Status(), QString("No files selected."));

  // An empty reference scan: refused before the progress window opens, naming the file.
  const QString scan = p.Write("s.txt", "3 4 0\r\n");
  const QString missing = p.File("missing.txt");
  p.Load({missing, scan});
  p.Main().CalculateButton->click();
  QCOMPARE(p.Status(),
           "Wrong Defined Settings! " + missing + ": the reference scan holds no usable point.");
  QVERIFY(!p.Progress().isVisible());
  QVERIFY(p.Main().isVisible());
  QVERIFY(!p.Progress().Timer->isActive());

  // A refused field and a field that is not a number are named, by both commands.
  p.Load({scan, scan});
  struct Case {
    TLabeledEdit* Field;
    QString Text, Status;
  };
  const Case cases[] = {
      {p.Main().MaxDistCorrEdit, "-0,020",
       "Wrong Defined Settings! The maximal distance corr must not be negative."},
      {p.Main().HorizontalStepEdit, "x",
       "Wrong Defined Settings! Horizontal Angle Step /gons: \"x\" is not a number."},
      {p.Main().MaxDistDiffEdit, " abc ",
       "Wrong Defined Settings! Maximal Distance diff /m: \"abc\" is not a number."},
  };
  for (const Case& c : cases) {
    const QString before = c.Field->text();
    c.Field->setText(c.Text);
    for (QPushButton* command : {p.Main().CalculateButton, p.Main().CalcAngleStepsButton}) {
      p.Main().StatusLabel->clear();
      command->click();
      QCOMPARE(p.Status(), c.Status);
      QVERIFY(!p.Progress().isVisible() && !p.AngleSteps().isVisible());
    }
    c.Field->setText(before);
  }

  // Results before any run does nothing.
  p.Main().ResultsButton->click();
  QVERIFY(p.Main().isVisible() && !p.Progress().isVisible());

  // A step of 0 or below, or a distance diff of 0, lets no point find a partner: the
  // window asks, naming the field, and a "no" (the default answer) starts nothing.
  for (const char* field : {"vertical", "diff"}) {
    p.Box.Asked.clear();
    p.Box.YesDefault.clear();
    p.Box.Answer = false;
    p.Main().VerticalStepEdit->setText(field == std::string("vertical") ? "-0,05" : "0,0050");
    p.Main().MaxDistDiffEdit->setText(field == std::string("diff") ? "0" : "10,000");
    p.Main().CalculateButton->click();
    QCOMPARE(p.Box.Asked.size(), 1);
    QVERIFY(!p.Box.YesDefault[0]);
    QVERIFY2(p.Box.Asked[0].contains(field == std::string("vertical") ? "vertical angle step"
                                                                      : "maximal distance diff"),
             qPrintable(p.Box.Asked[0]));
    QVERIFY(!p.Progress().isVisible());
    QVERIFY(p.Main().isVisible());
  }
  // A "yes" runs as asked: every point is averaged from itself alone.
  p.Box.Answer = true;
  p.Main().CalculateButton->click();
  QVERIFY(p.Progress().isVisible());
  QTRY_VERIFY_WITH_TIMEOUT(p.Progress().ExportPanel->isVisible(), 20000);
  QCOMPARE(p.ProtocolLines().last(), QString("2: 0 0,000%"));
}

void GuiTest::runExportAndResults() {
  Program p(CommaLocale, 2);
  // Point 0 is measured 5 mm further in the second scan; point 2 only in the first.
  const QString a = p.Write("a.txt", "3 4 0\r\n-2 5 1\r\n1 1 1\r\n");
  const QString b = p.Write("b.txt", "3.003 4.004 0\r\n-2 5 1\r\n");
  p.Load({a, b});
  p.Main().ProcessorCountBox->setCurrentIndex(1);
  p.Main().CalculateButton->click();
  QVERIFY(p.Progress().isVisible());
  QVERIFY(!p.Main().isVisible());
  QTRY_VERIFY_WITH_TIMEOUT(p.Progress().ExportPanel->isVisible(), 20000);
  QVERIFY(!p.Progress().ProgressBar->isVisible());
  QVERIFY(!p.Progress().TimesBox->isVisible());
  QVERIFY(!p.Progress().Timer->isActive());
  QCOMPARE(p.Progress().windowTitle(), QString("Save Points"));
  QCOMPARE(p.Status(), QString("Calculation complete."));
  QCOMPARE(p.App->Session->Result()->Count(), 3);
  // The run's summary replaced the load summary; its numbers use the regional comma.
  const QStringList protocol = p.ProtocolLines();
  QVERIFY(!protocol.contains("Loaded Files:"));
  QVERIFY(protocol.contains("Statistics of the averaged point number:"));
  QVERIFY(protocol.join('\n').contains(QRegularExpression("[0-9],[0-9]")));

  // Layout "X Y Z" into a name with another extension: written as .txt.
  p.Save.Answer = p.File("out.xyz");
  p.Progress().ExportButton->click();
  QVERIFY(!QFile::exists(p.File("out.xyz")));
  QCOMPARE(ReadBytes(p.File("out.txt")),
           QByteArray("3.00150 4.00200 0.00000\r\n-2.00000 5.00000 1.00000\r\n"
                      "1.00000 1.00000 1.00000\r\n"));
  // Layout "X, Y, Z" with a decimal comma and the minimum of two averaged points.
  p.Main().DecimalSeparatorEdit->setText(",");
  p.Progress().ExportLayoutBox->setCurrentIndex(2);
  p.Progress().UseMinPnumBox->setChecked(true);
  p.Save.Answer = p.File("min");
  p.Progress().ExportButton->click();
  QCOMPARE(ReadBytes(p.File("min.txt")),
           QByteArray("3,00150,4,00200,0,00000\r\n-2,00000,5,00000,1,00000\r\n"));
  // A minimum that is not a whole number: message, field reset, no dialog, no file.
  p.Progress().MinPnumEdit->setText("2.5");
  const int dialogs = p.Save.Calls;
  p.Save.Answer = p.File("never.txt");
  p.Progress().ExportButton->click();
  QCOMPARE(p.Box.Shown, QStringList({"Minimal Number of Avg Points Incorrectly defined!"}));
  QCOMPARE(p.Progress().MinPnumEdit->text(), QString("2"));
  QCOMPARE(p.Save.Calls, dialogs);
  QVERIFY(!QFile::exists(p.File("never.txt")));

  // Close, then Results: the panel comes back as it was left.
  p.Progress().CloseButton->click();
  QVERIFY(!p.Progress().isVisible());
  QVERIFY(p.Main().isVisible());
  p.Main().ResultsButton->click();
  QVERIFY(p.Progress().isVisible() && !p.Main().isVisible());
  QVERIFY(p.Progress().ExportPanel->isVisible() && !p.Progress().ProgressBar->isVisible());
  QCOMPARE(p.Progress().ExportLayoutBox->currentIndex(), 2);
  QVERIFY(p.Progress().UseMinPnumBox->isChecked());
  // Closing the window from its frame is Close.
  QVERIFY(p.Progress().close());
  QVERIFY(!p.Progress().isVisible() && p.Main().isVisible());
}

void GuiTest::progressTimes_data() {
  QTest::addColumn<int>("done");  // reference points done of 100
  QTest::addColumn<int>("lastIndex");
  QTest::addColumn<double>("elapsedSeconds");
  QTest::addColumn<QStringList>("times");  // estimated, remaining, elapsed
  QTest::addColumn<int>("progress");
  QTest::addRow("a quarter after half a minute")
      << 25 << 100 << 30.0 << QStringList({"0:02:00", "0:01:30", "0:00:30"}) << 25;
  QTest::addRow("whole days dropped")
      << 50 << 100 << 25 * 3600.0 << QStringList({"2:00:00", "1:00:00", "1:00:00"}) << 50;
  QTest::addRow("before the first per cent")
      << 0 << 100 << 3.0 << QStringList({"---", "---", "---"}) << 0;
  QTest::addRow("no percentage for one point")
      << 0 << 0 << 3.0 << QStringList({"---", "---", "---"}) << 0;
}

// The estimate follows the run's pace since its first per cent, not the setup before it: 5 %
// after 20 s (mostly the setup), 55 % 10 s later: 1 % a fifth of a second, 9 s to go.
void GuiTest::progressTimesFollowThePace() {
  Program p(CommaLocale, 1);
  p.App->StartTime = p.Clock;
  p.Clock += 20.0 / 86400;
  p.App->Progress->SetPercent(5);
  p.Progress().ShowTimes();
  QCOMPARE(p.Progress().RemainingTimeValue->text(), QString("0:06:20"));
  p.Clock += 10.0 / 86400;
  p.App->Progress->SetPercent(55);
  p.Progress().ShowTimes();
  QCOMPARE(
      QStringList({p.Progress().EstimatedTimeValue->text(), p.Progress().RemainingTimeValue->text(),
                   p.Progress().ElapsedTimeValue->text()}),
      QStringList({"0:00:39", "0:00:09", "0:00:30"}));
}

void GuiTest::progressTimes() {
  QFETCH(int, done);
  QFETCH(int, lastIndex);
  QFETCH(double, elapsedSeconds);
  QFETCH(QStringList, times);
  QFETCH(int, progress);
  Program p(CommaLocale, 1);
  // The run's per cent as the run engine tells it.
  p.App->Progress->SetPercent(lastIndex > 0 ? static_cast<int>(std::floor(100.0 * done / lastIndex))
                                            : -1);
  p.App->StartTime = p.Clock;
  p.Clock += elapsedSeconds / 86400;
  p.Progress().ProgressBar->setValue(0);
  p.Progress().ShowTimes();
  QCOMPARE(
      QStringList({p.Progress().EstimatedTimeValue->text(), p.Progress().RemainingTimeValue->text(),
                   p.Progress().ElapsedTimeValue->text()}),
      times);
  QCOMPARE(p.Progress().ProgressBar->value(), progress);
}

void GuiTest::angleSteps() {
  Program p(CommaLocale);
  const QString scan = p.Write("grid.txt", GridScan());
  p.Load({scan, scan});
  p.Main().CalcAngleStepsButton->click();
  QVERIFY(p.WaitIdle());
  QCOMPARE(p.Status(), QString("Done ..."));
  QVERIFY(p.AngleSteps().isVisible());
  QCOMPARE(p.ProtocolLines().first(), QString("Angle Step Calculation:"));
  QVERIFY(p.ProtocolLines().contains("Test Points    = 10"));
  // The grid's steps, in the regional format: horizontal and vertical.
  QCOMPARE(p.AngleSteps().HorizontalStepValue->text(), QString("0,01000"));
  QCOMPARE(p.AngleSteps().VerticalStepValue->text(), QString("0,02000"));
  p.AngleSteps().VerticalStepValue->setText("0,00480");
  p.AngleSteps().UseButton->click();
  QCOMPARE(p.Main().VerticalStepEdit->text(), QString("0,00480"));
  QCOMPARE(p.Main().HorizontalStepEdit->text(), QString("0,01000"));
  TUserSettings settings;
  QVERIFY(p.Main().ReadSettings(settings) == TMainWindow::TNumbers::Good);
  QVERIFY(settings.ForRun().HalfStepV == 0.0024L);
  QVERIFY(p.AngleSteps().isVisible());
}

void GuiTest::languages() {
  Program p(CommaLocale, 2);
  QVERIFY(QFile::copy(QStringLiteral(LANG_DIR "/Deutsch.pck"), p.File("Deutsch.pck")));
  p.Write("Kaputt.pck", "Trastelvinor 2.4.1 Langpack\r\n");
  p.App->FillLanguageBox(p.Main().LanguageBox, p.App->Env.ProgramFolder);
  QCOMPARE(p.Main().LanguageBox->count(), 3);
  QCOMPARE(p.Main().LanguageBox->itemText(1), QString("Deutsch"));
  QCOMPARE(p.Main().LanguageBox->itemText(2), QString("Kaputt"));
  const QString scan = p.Write("s.txt", "3 4 0\r\n");
  p.Load({scan});

  // The shipped translation: every caption, the title and the tree follow it.
  p.Main().LanguageBox->setCurrentIndex(1);
  p.Main().OnLanguageChosen();
  QCOMPARE(p.Status(), QString("..."));
  QCOMPARE(p.Main().SelectFilesButton->text(), QString("Datendateien auswählen"));
  QCOMPARE(p.Main().LoadXyziButton->text(), QString("Daten laden XYZI"));
  QCOMPARE(p.Progress().UseMinPnumBox->text(),
           QString("Minimale Anzahl gemittelter Punkte verwenden"));
  QCOMPARE(p.AngleSteps().UseButton->text(), QString("Übernehmen"));
  QCOMPARE(p.Main().windowTitle(),
           QString("  Trastelvinor v2.4.1; 2011. Mehrkernversion. Kern(e): 2"));
  QCOMPARE(p.TreeTexts().mid(0, 4), QStringList({"Scan : 0", "Datei : s.txt", "Punktanzahl : 1",
                                                 "Nicht genutzte Zeilen : 0"}));
  // Export writes the active table: the shipped pack, byte for byte.
  p.Main().ExportPackAction->trigger();
  QCOMPARE(ReadBytes(p.File("act_lang.pck")), ReadBytes(p.File("Deutsch.pck")));
  QCOMPARE(p.Main().LanguageBox->count(), 3);  // listed from the next start on

  // A corrupted pack: reported in the language the user was reading, built-in texts back,
  // the default item chosen.
  p.Main().LanguageBox->setCurrentIndex(2);
  p.Main().OnLanguageChosen();
  QCOMPARE(p.Status(), QString("Datei Kaputt.pck beschädigt."));
  QCOMPARE(p.Main().SelectFilesButton->text(), QString("Select Datafiles"));
  QCOMPARE(p.TreeTexts().at(1), QString("File : s.txt"));
  QCOMPARE(p.Main().LanguageBox->currentIndex(), 0);

  // The default item after a pack.
  p.Main().LanguageBox->setCurrentIndex(1);
  p.Main().OnLanguageChosen();
  QCOMPARE(p.App->ProtocolWindow->windowTitle(), QString("Protokoll"));
  p.Main().LanguageBox->setCurrentIndex(0);
  p.Main().OnLanguageChosen();
  QCOMPARE(p.Status(), QString("..."));
  QCOMPARE(p.App->ProtocolWindow->windowTitle(), QString("Protocol"));
  QCOMPARE(p.Progress().windowTitle(), QString("Calculation Progress"));
  QCOMPARE(p.Main().ProcessorCountLabel->text(), QString("Used Processor Count"));
  QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&No"), QString("&No"));

  // The finished run's panel keeps its own caption through a change of language; Qt's own
  // texts (the buttons of a question, the file dialogs) follow the pack where Qt has them.
  p.Main().CalculateButton->click();
  QTRY_VERIFY_WITH_TIMEOUT(p.Progress().ExportPanel->isVisible() && !p.App->Busy(), 20000);
  p.Main().LanguageBox->setCurrentIndex(1);
  p.Main().OnLanguageChosen();
  QCOMPARE(p.Progress().windowTitle(), QString("Punkte speichern"));
  if (QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_de.qm"))
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&No"), QString("&Nein"));
  else
    qWarning("qtbase_de.qm is not installed (scripts/setup): Qt's own texts stay English");
  p.Main().LanguageBox->setCurrentIndex(0);
  p.Main().OnLanguageChosen();
  QCOMPARE(p.Progress().windowTitle(), QString("Save Points"));
  QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&No"), QString("&No"));
  p.Progress().CloseButton->click();

  // The next start lists the exported pack too.
  Program next(CommaLocale, 2, p.App->Env.ProgramFolder);
  QCOMPARE(next.Main().LanguageBox->count(), 4);
  QVERIFY(next.Main().LanguageBox->findText("act_lang") > 0);
}

void GuiTest::failedWrites() {
  // A program folder that cannot take a file, and an export name in a missing folder.
  Program p(CommaLocale, 1, QStringLiteral("/nonexistent-folder-of-the-test/"));
  p.Main().ExportPackAction->trigger();
  QCOMPARE(p.Box.Shown.size(), 1);
  QVERIFY(!p.Box.Shown.first().isEmpty());
  QCOMPARE(p.Main().LanguageBox->currentIndex(), 0);

  const QString scan = p.Write("s.txt", "3 4 0\r\n1 1 1\r\n");
  p.Load({scan});
  p.Main().CalculateButton->click();
  QTRY_VERIFY_WITH_TIMEOUT(p.Progress().ExportPanel->isVisible(), 20000);
  p.Save.Answer = p.File("no-such-folder/out.txt");
  p.Progress().ExportButton->click();
  QCOMPARE(p.Box.Shown.size(), 2);
  QVERIFY(!p.Box.Shown.at(1).isEmpty());
  QVERIFY(p.Progress().ExportPanel->isVisible());
  QCOMPARE(p.App->Session->Result()->Count(), 2);
}

// An export never replaces a loaded scan, asks before it replaces another file, names the
// file and the reason when it fails, and opens the next dialog where a save last worked.
void GuiTest::safeExports() {
  Program p(PointLocale, 1);
  const QString a = p.Write("a.txt", "3 4 0\r\n1 1 1\r\n");
  const QString b = p.Write("b.txt", "3.003 4.004 0\r\n");
  p.Load({a, b});
  p.Main().CalculateButton->click();
  QTRY_VERIFY_WITH_TIMEOUT(p.Progress().ExportPanel->isVisible(), 20000);
  const QByteArray scanBytes = ReadBytes(a);
  p.Save.Answer = p.File("a.xyz");  // becomes a.txt: the reference scan
  p.Progress().ExportButton->click();
  QCOMPARE(p.Box.Shown.size(), 1);
  QVERIFY2(p.Box.Shown[0].contains("a.txt") && p.Box.Shown[0].contains("would replace"),
           qPrintable(p.Box.Shown[0]));
  QCOMPARE(ReadBytes(a), scanBytes);
  QVERIFY(p.Box.Asked.isEmpty());

  // Another existing file: asked, and left alone on "no".
  const QString other = p.Write("other.txt", "keep me");
  p.Save.Answer = other;
  p.Box.Answer = false;
  p.Progress().ExportButton->click();
  QCOMPARE(p.Box.Asked.size(), 1);
  QVERIFY(p.Box.Asked[0].contains(other));
  QCOMPARE(ReadBytes(other), QByteArray("keep me"));
  p.Box.Answer = true;
  p.Progress().ExportButton->click();
  QVERIFY(ReadBytes(other).startsWith("3.00150 4.00200 0.00000"));
  const QString worked = QFileInfo(other).absolutePath();

  // A failure names the file and the reason; the next dialog opens where a save worked.
  const QString missing = p.File("no-such-folder/out.txt");
  p.Save.Answer = missing;
  p.Progress().ExportButton->click();
  QVERIFY2(p.Box.Shown.last().contains(missing) &&
               p.Box.Shown.last().contains("No such file or directory"),
           qPrintable(p.Box.Shown.last()));
  p.Save.Answer = p.File("again.txt");
  p.Progress().ExportButton->click();
  QCOMPARE(p.Save.Folders.last(), worked);
}

// What could not be read and what holds no point is told when the scans are loaded; the
// load summary stays as it is.
void GuiTest::loadProblemsAreTold() {
  Program p(PointLocale, 1);
  const QString a = p.Write("a.txt", "3 4 0\r\n1 1 1\r\n");
  const QString empty = p.Write("empty.txt", "");
  p.Load({a, empty, p.File("")});  // the folder itself as the third "scan"
  QCOMPARE(p.Box.Shown.size(), 1);
  QVERIFY2(p.Box.Shown[0].contains(empty + ": holds no usable point"), qPrintable(p.Box.Shown[0]));
  QCOMPARE(p.Status(), QString("Load complete."));
  QVERIFY(p.ProtocolLines().contains("    .. not exists .. "));
  // A reference without a point.
  p.Box.Shown.clear();
  p.Load({empty, a});
  QCOMPARE(p.Box.Shown.size(), 1);
  QVERIFY(p.Box.Shown[0].contains("the reference scan holds no usable point"));
}

// A run stopped through the progress object leaves the results of the run before as
// A new run gives up the results before it, so that two full result stores are never held:
// a run stopped through the progress object leaves no results (Results and Save Points do
// nothing, the labels say so), the protocol as it was and the main window back; the same
// run again gives its results.
void GuiTest::cancelledRunLeavesNoResults() {
  Program p(PointLocale, 2);
  // The second scan measures every direction 1 mm farther: a small maximal distance
  // corr rejects one of each pair, so the runs below would give different results.
  p.Load({p.Write("a.txt", PlaneScan(0)), p.Write("b.txt", PlaneScan(0.001))});
  p.Main().CalculateButton->click();
  QTRY_VERIFY_WITH_TIMEOUT(p.Progress().ExportPanel->isVisible(), 20000);
  const TAveragedPoints before = p.App->Session->Result()->Points;
  QCOMPARE(before[0].pnum, 2);
  const QStringList protocol = p.ProtocolLines();
  p.Progress().OnClose();
  p.Main().MaxDistCorrEdit->setText("0.0001");
  // Each way to stop: the Cancel button, Escape, the window's close button.
  for (int way = 0; way < 3; ++way) {
    p.Main().CalculateButton->click();
    // The times shown from the start are those of this run, not of the one before.
    QVERIFY(p.App->Progress->Percent() < 1);
    QVERIFY(p.Progress().CancelButton->isVisible());
    if (way == 0) p.Progress().CancelButton->click();
    if (way == 1) QTest::keyClick(&p.Progress(), Qt::Key_Escape);
    if (way == 2) QVERIFY(!p.Progress().close());  // it goes once the run has stopped
    QVERIFY(p.WaitIdle());
    QVERIFY2(p.Main().isVisible() && !p.Progress().isVisible(), qPrintable(QString::number(way)));
    QCOMPARE(p.Status(), QString("Calculation cancelled; the results before it were given up for "
                                 "it: Calculate again for results."));
    QVERIFY(!p.App->Session->Result());
    QCOMPARE(p.Main().ResultFilesLabel->text(), QString("Results: none yet"));
    QVERIFY(!p.Main().SavePointsAction->isEnabled());
    p.Main().ResultsButton->click();
    QVERIFY(!p.Progress().isVisible());
    QCOMPARE(p.ProtocolLines(), protocol);
    QVERIFY(AllEnabled(DisturbingCommands(p.Main()), true));
  }
  QVERIFY(p.Box.Shown.isEmpty());
  // The run before, again: its very results.
  p.Main().MaxDistCorrEdit->setText("0.020");
  p.Main().CalculateButton->click();
  QTRY_VERIFY_WITH_TIMEOUT(p.Progress().ExportPanel->isVisible(), 20000);
  QVERIFY(std::memcmp(p.App->Session->Result()->Points.data(), before.data(),
                      before.size() * sizeof(TAveragedPoint)) == 0);
  p.Progress().CloseButton->click();
  p.Main().MaxDistCorrEdit->setText("0.0001");
  // The same run, not cancelled, gives other results.
  p.Main().CalculateButton->click();
  QTRY_VERIFY_WITH_TIMEOUT(p.Progress().ExportPanel->isVisible(), 20000);
  QCOMPARE(p.App->Session->Result()->Points[0].pnum, 1);
  // Escape on the export panel is Close.
  QTest::keyClick(&p.Progress(), Qt::Key_Escape);
  QVERIFY(!p.Progress().isVisible() && p.Main().isVisible());
}

// A load runs off the window's thread with the commands that would disturb it off; Cancel
// or Escape stops it and leaves the scans loaded before, their tree and the protocol.
void GuiTest::cancelledLoadKeepsTheLoadedScans() {
  Program p(PointLocale, 2);
  const QString a = p.Write("a.txt", "3 4 0\r\n1 1 1\r\n");
  p.Load({a, a});
  const TScanSet* loaded = p.App->Session->Scans();
  const QStringList tree = p.TreeTexts(), protocol = p.ProtocolLines();
  QVERIFY(AllEnabled(DisturbingCommands(p.Main()), true));
  QVERIFY(!p.Main().CancelButton->isEnabled());
  // The work's status texts reach the status line from its thread while it goes on.
  std::thread([&] { p.App->Progress->SetStatus("Loading file no. 7 : x.txt"); }).join();
  QTRY_COMPARE(p.Status(), QString("Loading file no. 7 : x.txt"));

  QStringList big;
  for (const char* name : {"b.txt", "c.txt", "d.txt", "e.txt"}) big << p.Write(name, PlaneScan(0));
  for (int way = 0; way < 2; ++way) {
    p.Open.Answer = big;
    p.Main().SelectFilesButton->click();
    p.Main().LoadXyzButton->click();
    QVERIFY(p.App->Busy());
    QVERIFY(AllEnabled(DisturbingCommands(p.Main()), false));
    QVERIFY(!p.Main().LoadXyzAction->isEnabled() && !p.Main().CalculateAction->isEnabled());
    // Saving the protocol checks the target against the scans the load replaces.
    QVERIFY(!p.App->ProtocolWindow->SaveButton->isEnabled());
    QVERIFY(p.Main().CancelButton->isEnabled());
    // A second click while the load goes on is no second load.
    p.Main().LoadXyzButton->click();
    p.Main().CalculateButton->click();
    if (way == 0)
      p.Main().CancelButton->click();
    else
      QTest::keyClick(&p.Main(), Qt::Key_Escape);
    QVERIFY(p.WaitIdle());
    QCOMPARE(p.Status(), QString("Loading cancelled; the scans loaded before stay."));
    QVERIFY(p.App->ProtocolWindow->SaveButton->isEnabled());
    QCOMPARE(p.App->Session->Scans(), loaded);
    QCOMPARE(p.TreeTexts(), tree);
    QCOMPARE(p.ProtocolLines(), protocol);
    QVERIFY(!p.Progress().isVisible());
    QVERIFY(AllEnabled(DisturbingCommands(p.Main()), true));
    QVERIFY(!p.Main().CancelButton->isEnabled());
  }
  // Not cancelled, the load replaces the set and shows itself.
  p.Main().LoadXyzButton->click();
  QVERIFY(p.WaitIdle());
  QCOMPARE(p.App->Session->Scans()->Count(), 4u);
  QCOMPARE(p.App->Session->Scans()->Reference().PointCount(), 90000);
  QVERIFY(p.App->Session->Scans()->Grid(3) != nullptr);
  QCOMPARE(p.TreeTexts().size(), 16);
  QCOMPARE(p.Status(), QString("Load complete."));
}

// The analysis runs off the window's thread too; a cancelled one leaves the protocol, the
// test-point results and the program's generator as they were, so the next analysis
// draws what this one would have.
void GuiTest::cancelledAngleStepsKeepTheGenerator() {
  Program p(PointLocale, 2);
  p.Load({p.Write("a.txt", PlaneScan(0)), p.Write("b.txt", PlaneScan(0.001))});
  const uint32_t state = p.App->Session->Generator.State;
  const QStringList protocol = p.ProtocolLines();
  p.Main().TestPointCountBox->setCurrentIndex(3);  // 1000 test points
  p.Main().CalcAngleStepsButton->click();
  QVERIFY(p.App->Busy());
  QVERIFY(AllEnabled(DisturbingCommands(p.Main()), false));
  p.Main().CancelButton->click();
  QVERIFY(p.WaitIdle());
  QCOMPARE(p.Status(), QString("Angle step calculation cancelled."));
  QCOMPARE(p.App->Session->Generator.State, state);
  QCOMPARE(p.ProtocolLines(), protocol);
  QVERIFY(p.App->TestPointResults.empty());
  QVERIFY(!p.AngleSteps().isVisible());
  QVERIFY(AllEnabled(DisturbingCommands(p.Main()), true));

  p.Main().CalcAngleStepsButton->click();
  QVERIFY(p.WaitIdle());
  QCOMPARE(p.Status(), QString("Done ..."));
  QVERIFY(p.AngleSteps().isVisible());
  QCOMPARE(p.App->TestPointResults.size(), size_t(1000));
  TRandom expected(state);
  for (int i = 0; i < 1000; ++i) expected.Random(89999);
  QCOMPARE(p.App->Session->Generator.State, expected.State);
}

// A list that is not what is loaded says so; Calculate and Calc Angle Steps offer to load
// it first, and "no" goes on with the loaded scans.
void GuiTest::listThatIsNotLoadedOffersALoad() {
  Program p(PointLocale, 1);
  const QString a = p.Write("a.txt", "3 4 0\r\n1 1 1\r\n");
  const QString b = p.Write("b.txt", "3.003 4.004 0\r\n");
  const QString c = p.Write("c.txt", "3.001 4.001 0\r\n1 1 1\r\n");
  QCOMPARE(p.Main().LoadedFilesLabel->text(), QString("Loaded: nothing yet"));
  QCOMPARE(p.Main().ResultFilesLabel->text(), QString("Results: none yet"));
  // With nothing loaded there is nothing to go on with: Calculate loads the list and runs,
  // without a question.
  p.Open.Answer = {a, b};
  p.Main().SelectFilesButton->click();
  p.Main().CalculateButton->click();
  QTRY_VERIFY_WITH_TIMEOUT(p.Progress().ExportPanel->isVisible() && !p.App->Busy(), 20000);
  QVERIFY(p.Box.Asked.isEmpty());
  p.Progress().CloseButton->click();
  QCOMPARE(p.Main().LoadedFilesLabel->text(), QString("Loaded: a.txt, b.txt"));
  p.Open.Answer = {a, c};
  p.Main().SelectFilesButton->click();
  QVERIFY(p.Main().SelectionDiffers());
  QCOMPARE(p.Main().LoadedFilesLabel->text(),
           QString("The list is not loaded yet: Load Data reads it. \u2013 Loaded: a.txt, b.txt"));

  p.Box.Answer = false;
  p.Main().CalculateButton->click();
  QCOMPARE(p.Box.Asked.size(), 1);
  QVERIFY(p.Box.Asked[0].startsWith("The file list differs from the loaded scans."));
  QVERIFY(p.Box.YesDefault[0]);  // loading the list loses nothing
  QTRY_VERIFY_WITH_TIMEOUT(p.Progress().ExportPanel->isVisible(), 20000);
  QCOMPARE(p.App->Session->Result()->SourceFiles,
           std::vector<std::string>({a.toStdString(), b.toStdString()}));
  QCOMPARE(p.Main().ResultFilesLabel->text(), QString("Results of: a.txt, b.txt"));
  p.Progress().CloseButton->click();

  p.Box.Answer = true;
  p.Main().CalculateButton->click();  // loads a and c, then runs on them
  QTRY_VERIFY_WITH_TIMEOUT(p.Progress().ExportPanel->isVisible() && !p.App->Busy(), 20000);
  QCOMPARE(p.App->Session->Result()->SourceFiles,
           std::vector<std::string>({a.toStdString(), c.toStdString()}));
  QVERIFY(!p.Main().SelectionDiffers());
  QCOMPARE(p.Main().LoadedFilesLabel->text(), QString("Loaded: a.txt, c.txt"));
  QCOMPARE(p.Main().ResultFilesLabel->text(), QString("Results of: a.txt, c.txt"));
  p.Progress().CloseButton->click();

  // Calc Angle Steps asks the same, and loads as the last load read (here X Y Z I).
  const QString d = p.Write("d.txt", "3 4 0 7\r\n1 1 1 8\r\n1 2 1 9\r\n");
  p.Open.Answer = {d, a};
  p.Main().SelectFilesButton->click();
  p.Main().LoadXyziButton->click();
  QVERIFY(p.WaitIdle());
  p.Open.Answer = {d, c};
  p.Main().SelectFilesButton->click();
  p.Box.Asked.clear();
  p.Main().CalcAngleStepsButton->click();
  QTRY_VERIFY_WITH_TIMEOUT(p.AngleSteps().isVisible() && !p.App->Busy(), 20000);
  QCOMPARE(p.Box.Asked.size(), 1);
  QCOMPARE(p.App->Session->Scans()->Files()[1], c.toStdString());
  QCOMPARE(p.App->Session->Scans()->Reference().Points[2].I, 9);
  QCOMPARE(p.Status(), QString("Done ..."));
}

// What a user set is there again at the next start: the four numbers (in the regional
// format of that start), the test point count, the separator, the processor count, the
// language, the folders and the main window's place and size.
void GuiTest::settingsSurviveARestart() {
  // The settings store and the program folder, with a pack, that both starts share.
  QTemporaryDir keep;
  const QString store = keep.filePath("trastelvinor.ini"), folder = keep.path() + "/";
  QVERIFY(QFile::copy(QStringLiteral(LANG_DIR "/Deutsch.pck"), keep.filePath("Deutsch.pck")));
  QRect geometry;
  QString scanFolder;
  {
    Program p(CommaLocale, 3, folder, store);
    p.Main().LanguageBox->setCurrentIndex(1);
    p.Main().OnLanguageChosen();
    p.Main().VerticalStepEdit->setText("0,0382");
    p.Main().HorizontalStepEdit->setText("0,04");
    p.Main().MaxDistDiffEdit->setText("0,5");
    p.Main().MaxDistCorrEdit->setText("x");  // not a number: the last kept value stays
    p.Main().DecimalSeparatorEdit->setText(",");
    p.Main().TestPointCountBox->setCurrentIndex(2);
    p.Main().ProcessorCountBox->setCurrentIndex(1);
    p.Open.Answer = {p.Write("s.txt", "3 4 0\r\n")};
    p.Main().SelectFilesButton->click();
    scanFolder = QFileInfo(p.Open.Answer[0]).absolutePath();
    p.App->SaveFolder = "/somewhere/else";
    p.Main().move(40, 30);
    p.Main().resize(p.Main().width() + 120, p.Main().height() + 90);
    QTest::qWait(10);
    geometry = p.Main().geometry();
  }
  Program again(PointLocale, 2, folder, store);
  TMainWindow& m = again.Main();
  QCOMPARE(m.VerticalStepEdit->text(), QString("0.0382"));
  QCOMPARE(m.HorizontalStepEdit->text(), QString("0.04"));
  QCOMPARE(m.MaxDistDiffEdit->text(), QString("0.5"));
  QCOMPARE(m.MaxDistCorrEdit->text(), QString("0.020"));
  QCOMPARE(m.DecimalSeparatorEdit->text(), QString(","));
  QCOMPARE(m.TestPointCountBox->currentText(), QString("500"));
  QCOMPARE(m.ProcessorCountBox->currentText(), QString("2"));
  QCOMPARE(m.LanguageBox->currentText(), QString("Deutsch"));
  QCOMPARE(m.SelectFilesButton->text(), QString("Datendateien auswählen"));
  QCOMPARE(again.App->SaveFolder, QString("/somewhere/else"));
  again.Open.Confirm = false;
  m.SelectFilesButton->click();
  QCOMPARE(again.Open.Folders.last(), scanFolder);
  QCOMPARE(m.geometry(), geometry);
}

// The open dialog offers every format the program reads and all files, in the language
// of the windows, and opens where the last choice was made; files dropped on the main
// window join the list.
void GuiTest::fileSelectionByDialogAndDrop() {
  Program p(PointLocale, 1);
  p.Open.Confirm = false;
  p.Main().SelectFilesButton->click();
  QCOMPARE(p.Open.Filters.split(";;"),
           QStringList({"Scan files (*.txt *.xyz *.asc *.pts *.ptx *.e57 *.las)",
                        "Text X Y Z [I] (*.txt *.xyz *.asc)", "PTS (*.pts)", "PTX (*.ptx)",
                        "E57 (*.e57)", "LAS (*.las)", "All files (*)"}));
  QVERIFY(p.Main().SelectedFiles.isEmpty());
  const QString a = p.Write("a.txt", "3 4 0\r\n"), b = p.Write("b.xyz", "3 4 0\r\n");
  p.Open.Confirm = true;
  p.Open.Answer = {a};
  p.Main().SelectFilesButton->click();
  QCOMPARE(p.Open.Folders.last(), QString(""));
  p.Main().SelectFilesButton->click();
  QCOMPARE(p.Open.Folders.last(), QFileInfo(a).absolutePath());

  // Dropped: the files in order, behind the list; a folder, a file already listed and a
  // remote address are left out.
  SendDrop(&p.Main(), {QUrl::fromLocalFile(b), QUrl::fromLocalFile(p.Folder.path()),
                       QUrl::fromLocalFile(a), QUrl("https://example.org/c.txt")});
  QCOMPARE(p.Main().SelectedFiles, QStringList({a, b}));
  QCOMPARE(p.ListedFiles(), QStringList({a, b}));
  SendDrop(&p.Main(), {QUrl::fromLocalFile(p.Folder.path())});
  QCOMPARE(p.Main().SelectedFiles.size(), 2);
  p.Main().LoadXyzButton->click();
  QVERIFY(p.WaitIdle());
  QCOMPARE(p.App->Session->Scans()->Count(), 2u);

  QVERIFY(QFile::copy(QStringLiteral(LANG_DIR "/Deutsch.pck"), p.File("Deutsch.pck")));
  p.App->FillLanguageBox(p.Main().LanguageBox, p.App->Env.ProgramFolder);
  p.Main().LanguageBox->setCurrentIndex(1);
  p.Main().OnLanguageChosen();
  p.Open.Confirm = false;
  p.Main().SelectFilesButton->click();
  QVERIFY(p.Open.Filters.startsWith("Scandateien (*.txt"));
  QVERIFY(p.Open.Filters.endsWith(";;Alle Dateien (*)"));
}

// The protocol is read, not edited; Save writes it through the replacing writer (never
// over a loaded scan, an existing file only on "yes"), Copy puts it on the clipboard.
void GuiTest::protocolIsReadOnlyAndSaves() {
  Program p(PointLocale, 1);
  const QString a = p.Write("a.txt", "3 4 0\r\n1 1 1\r\n");
  p.Load({a});
  TProtocolWindow& w = *p.App->ProtocolWindow;
  QVERIFY(w.ProtocolText->isReadOnly());
  p.Main().ProtocolButton->click();
  QVERIFY(w.isVisible());
  QTest::keyClicks(w.ProtocolText, "typed");
  QCOMPARE(p.ProtocolLines().first(), QString("Loaded Files:"));

  p.Save.Answer = p.File("protocol");
  w.SaveButton->click();
  const QByteArray saved = ReadBytes(p.File("protocol.txt"));
  QCOMPARE(saved, (p.ProtocolLines().join("\r\n") + "\r\n").toUtf8());
  QVERIFY(saved.startsWith("Loaded Files:\r\n   count : 1\r\n"));
  QCOMPARE(p.App->SaveFolder, p.Folder.path());

  p.Save.Answer = a;  // the loaded scan: refused
  w.SaveButton->click();
  QCOMPARE(p.Box.Shown.size(), 1);
  QVERIFY(p.Box.Shown[0].contains("the export would replace it"));
  QCOMPARE(ReadBytes(a), QByteArray("3 4 0\r\n1 1 1\r\n"));
  const QString other = p.Write("other.log", "keep");
  p.Save.Answer = other;
  p.Box.Answer = false;
  w.SaveButton->click();
  QCOMPARE(p.Box.Asked, QStringList({other + " exists. Replace it?"}));
  QCOMPARE(ReadBytes(other), QByteArray("keep"));
  p.Box.Answer = true;
  w.SaveButton->click();
  QCOMPARE(ReadBytes(other), saved);
  p.Save.Answer = p.File("no-such-folder/p.txt");
  w.SaveButton->click();
  QVERIFY(p.Box.Shown.last().contains("no-such-folder/p.txt"));

  QGuiApplication::clipboard()->clear();
  w.CopyButton->click();
  QCOMPARE(QGuiApplication::clipboard()->text(), w.ProtocolText->toPlainText());
  w.ProtocolText->selectAll();
  QTextCursor cursor = w.ProtocolText->textCursor();
  cursor.setPosition(0);
  cursor.setPosition(20, QTextCursor::KeepAnchor);
  w.ProtocolText->setTextCursor(cursor);
  w.CopyButton->click();
  QCOMPARE(QGuiApplication::clipboard()->text(), QString("Loaded Files:\n   cou"));
}

// Every window opens centred over the main window and wholly on the screen, even with
// the main window partly off it; after a run the main window is back where it was.
void GuiTest::windowsStayOnTheScreen() {
  Program p(PointLocale, 1);
  const QRect screen = p.Main().screen()->availableGeometry();
  auto onScreen = [&](QWidget& w) { return screen.contains(w.frameGeometry()); };
  auto centred = [&](QWidget& w) {
    // Within the frame, which a window shown the first time does not have yet.
    return (w.frameGeometry().center() - p.Main().frameGeometry().center()).manhattanLength() <= 4;
  };
  const QString a = p.Write("a.txt", "3 4 0\r\n1 1 1\r\n");
  p.Load({a, a});
  p.Main().move(screen.left() + 20, screen.top() + 15);
  QTest::qWait(10);
  const QPoint place = p.Main().pos();
  // The protocol open and a refused Calculate first.
  p.Main().ProtocolButton->click();
  QVERIFY(onScreen(*p.App->ProtocolWindow));
  p.Main().MaxDistCorrEdit->setText("-1");
  p.Main().CalculateButton->click();
  QVERIFY(!p.Progress().isVisible());
  p.Main().MaxDistCorrEdit->setText("0.020");
  p.Main().CalculateButton->click();
  QVERIFY(p.Progress().isVisible());
  QVERIFY(onScreen(p.Progress()));
  QVERIFY(centred(p.Progress()));
  QTRY_VERIFY_WITH_TIMEOUT(p.Progress().ExportPanel->isVisible(), 20000);
  p.Progress().CloseButton->click();
  QCOMPARE(p.Main().pos(), place);

  // The main window mostly off the screen: the others still lie wholly on it.
  p.Main().move(screen.right() - 40, screen.bottom() - 30);
  QTest::qWait(10);
  p.Main().ResultsButton->click();
  QVERIFY(onScreen(p.Progress()));
  p.Progress().CloseButton->click();
  p.Main().CalcAngleStepsButton->click();
  QVERIFY(p.WaitIdle());
  QVERIFY(p.AngleSteps().isVisible() && onScreen(p.AngleSteps()));
  p.Main().GuideAction->trigger();
  QVERIFY(onScreen(*p.App->HelpWindow));

  // The main window grows with its file list and its tree.
  p.Main().move(screen.topLeft());
  const QSize list = p.Main().FileList->size(), tree = p.Main().ScanTree->size();
  p.Main().resize(p.Main().size() + QSize(150, 200));
  QTest::qWait(10);
  QVERIFY(p.Main().FileList->height() > list.height());
  QVERIFY(p.Main().ScanTree->height() > tree.height());
  QVERIFY(p.Main().ScanTree->width() > tree.width());
}

// Every command and setting says what it means; the menus and shortcuts reach the
// commands; the guide and the about text speak the language of the windows.
void GuiTest::menusShortcutsTipsAndHelp() {
  Program p(PointLocale, 2);
  QVERIFY(QFile::copy(QStringLiteral(LANG_DIR "/Deutsch.pck"), p.File("Deutsch.pck")));
  p.App->FillLanguageBox(p.Main().LanguageBox, p.App->Env.ProgramFolder);
  for (QWidget* window : std::initializer_list<QWidget*>{&p.Main(), &p.Progress(), &p.AngleSteps(),
                                                         p.App->ProtocolWindow.get()}) {
    const auto controls = window->findChildren<QWidget*>();
    for (QWidget* w : controls)
      if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
          qobject_cast<QLineEdit*>(w))
        // Not the parts Qt makes of a list or of the menu bar.
        if (w->parent() && !qobject_cast<QComboBox*>(w->parent()) &&
            !qobject_cast<QMenuBar*>(w->parent()))
          QVERIFY2(!w->toolTip().isEmpty(),
                   qPrintable(window->objectName() + ": " + w->metaObject()->className()));
  }
  QVERIFY(p.Main().VerticalStepEdit->toolTip().contains("0.038 gon"));

  QCOMPARE(p.Main().FileMenu->title(), QString("&File"));
  QStringList items;
  for (QAction* action : p.Main().FileMenu->actions())
    if (!action->isSeparator()) items << action->text();
  QCOMPARE(items,
           QStringList({"Select Datafiles...", "Remove from List", "Clear List", "Load Data XYZ",
                        "Load Data XYZI", "Save Points...", "Protocol", "Quit"}));

  QVERIFY(!p.Main().SavePointsAction->isEnabled());  // nothing to save yet
  const QString a = p.Write("a.txt", "3 4 0\r\n1 1 1\r\n");
  p.Open.Answer = {a, a};
  p.Main().activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&p.Main()));
  QTest::keyClick(&p.Main(), Qt::Key_O, Qt::ControlModifier);
  QCOMPARE(p.Main().SelectedFiles.size(), 2);
  QTest::keyClick(&p.Main(), Qt::Key_L, Qt::ControlModifier);
  QVERIFY(p.WaitIdle());
  QCOMPARE(p.App->Session->Scans()->Count(), 2u);
  QTest::keyClick(&p.Main(), Qt::Key_P, Qt::ControlModifier);
  QVERIFY(p.App->ProtocolWindow->isVisible());
  QTest::keyClick(&p.Main(), Qt::Key_R, Qt::ControlModifier);
  QVERIFY(p.Progress().isVisible());
  QTRY_VERIFY_WITH_TIMEOUT(p.Progress().ExportPanel->isVisible(), 20000);
  p.Progress().CloseButton->click();
  p.Save.Answer = p.File("points");
  QVERIFY(p.Main().SavePointsAction->isEnabled());
  QVERIFY(QTest::qWaitForWindowActive(&p.Main()));
  QTest::keyClick(&p.Main(), Qt::Key_S, Qt::ControlModifier);
  QVERIFY(QFile::exists(p.File("points.txt")));
  p.Progress().CloseButton->click();

  p.Main().AboutAction->trigger();
  THelpWindow& help = *p.App->HelpWindow;
  QVERIFY(help.isVisible());
  QVERIFY(help.TextView->toPlainText().contains("Trastelvinor " TRASTELVINOR_TEST_VERSION));
  QVERIFY(help.TextView->toPlainText().contains(QString("running on Qt ") + qVersion()));
  QTest::keyClick(&p.Main(), Qt::Key_F1);
  QCOMPARE(help.windowTitle(), QString("Short Guide"));
  QVERIFY(help.TextView->toPlainText().contains("0.038 gon"));

  p.Main().LanguageBox->setCurrentIndex(1);
  p.Main().OnLanguageChosen();
  QCOMPARE(p.Main().FileMenu->title(), QString("&Datei"));
  QCOMPARE(p.Main().CancelButton->text(), QString("Abbrechen"));
  QVERIFY(p.Main().VerticalStepEdit->toolTip().contains("0,038 gon"));
  p.Main().GuideAction->trigger();
  QCOMPARE(help.windowTitle(), QString("Kurzanleitung"));
  QVERIFY(help.TextView->toPlainText().startsWith("1. Datendateien"));
  // The warnings the windows show speak it too.
  p.Box.Shown.clear();
  p.Load({p.Write("empty.txt", ""), a});
  QCOMPARE(p.Box.Shown.size(), 1);
  QVERIFY2(p.Box.Shown[0].contains("der Referenzscan enthält keinen verwendbaren Punkt"),
           qPrintable(p.Box.Shown[0]));
}

// E57 files load with every scan of a file as a scan of its own; the results go out as
// PLY and E57 under the format's extension.
void GuiTest::scannerFilesInAndStandardFilesOut() {
  const QString realdata = QStringLiteral(REALDATA_DIR "/e57/");
  if (!QFileInfo::exists(realdata + "pdal_A_B.e57"))
    QSKIP("the sample files of ../shared/realdata are not here");
  Program p(PointLocale, 2);
  p.Load({realdata + "pdal_A_B.e57", realdata + "pdal_A_B.e57"});
  const QStringList tree = p.TreeTexts();
  QCOMPARE(tree.size(), 16);  // two files of two scans
  QCOMPARE(tree[1], QString("File : pdal_A_B.e57 #1"));
  QCOMPARE(tree[5], QString("File : pdal_A_B.e57 #2"));
  p.Main().CalculateButton->click();
  QTRY_VERIFY_WITH_TIMEOUT(p.Progress().ExportPanel->isVisible(), 20000);
  for (int format : {8, 9}) {
    p.Progress().ExportLayoutBox->setCurrentIndex(format);
    p.Save.Answer = p.File("averaged.txt");
    p.Progress().ExportButton->click();
    const QString written = p.File(format == 8 ? "averaged.ply" : "averaged.e57");
    QVERIFY2(QFileInfo::exists(written), qPrintable(written));
    QVERIFY(ReadBytes(written).startsWith(format == 8 ? "ply\n" : "ASTM-E57"));
  }
  QVERIFY(!QFileInfo::exists(p.File("averaged.txt")));
}

// A LAS file has no station: one given in the load options is subtracted before the
// directions are taken and added back in the export; a field that is not three numbers
// loads nothing.
void GuiTest::stationOfFilesWithoutOne() {
  const QString las = QStringLiteral(REALDATA_DIR "/las/pdal_100-points.las");
  if (!QFileInfo::exists(las)) QSKIP("the sample files of ../shared/realdata are not here");
  Program p(PointLocale, 2);
  p.Main().StationEdit->setText("636000 849000");
  p.Open.Answer = {las, las};
  p.Main().SelectFilesButton->click();
  p.Main().LoadXyzButton->click();
  QVERIFY(p.WaitIdle());
  QCOMPARE(p.Status(), QString("The station needs three numbers X Y Z, or nothing."));
  QVERIFY(!p.App->Session->Scans());
  QByteArray exports[2];
  for (const char* station : {"", " 636000  849000 420 "}) {
    p.Main().StationEdit->setText(station);
    p.Load({las, las});
    QVERIFY(p.App->Session->Scans());
    QCOMPARE(p.App->Session->Scans()->Reference().Station.has_value(), *station != 0);
    p.Main().CalculateButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(p.Progress().ExportPanel->isVisible(), 20000);
    p.Save.Answer = p.File(*station ? "station.txt" : "plain.txt");
    p.Progress().ExportButton->click();
    exports[*station ? 1 : 0] = ReadBytes(p.Save.Answer);
    p.Progress().OnClose();
  }
  QVERIFY(!exports[0].isEmpty());
  QCOMPARE(exports[1], exports[0]);
}

// Points in the reference scan's pose: a PTX matrix that flattens the scan stops the
// export with its reason before the dialog; a scan without a pose is told and written.
void GuiTest::poseThatCannotBeAppliedIsTold() {
  Program p(PointLocale, 2);
  const QString flat =
      p.Write("flat.ptx",
              "1\n2\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 0 0 0\n0 1 0 0\n0 0 0 0\n0 0 0 1\n"
              "1 2 3 0.5\n4 5 6 1\n");
  const QString text = p.Write("a.txt", "1 2 3\n4 5 6\n");
  p.Load({flat, flat});
  p.Main().CalculateButton->click();
  QTRY_VERIFY_WITH_TIMEOUT(p.Progress().ExportPanel->isVisible(), 20000);
  p.Progress().ApplyPoseBox->setChecked(true);
  const int dialogs = p.Save.Calls;
  p.Save.Answer = p.File("flat.txt");
  p.Progress().ExportButton->click();
  QCOMPARE(p.Box.Shown.size(), 1);
  QVERIFY2(p.Box.Shown[0].contains("cannot be applied: its matrix is singular"),
           qPrintable(p.Box.Shown[0]));
  QCOMPARE(p.Save.Calls, dialogs);
  QVERIFY(!QFile::exists(p.File("flat.txt")));
  p.Progress().OnClose();

  p.Load({text, text});
  p.Main().CalculateButton->click();
  QTRY_VERIFY_WITH_TIMEOUT(p.Progress().ExportPanel->isVisible(), 20000);
  p.Progress().ApplyPoseBox->setChecked(true);
  p.Save.Answer = p.File("own.txt");
  p.Progress().ExportButton->click();
  QCOMPARE(p.Box.Shown.size(), 2);
  QVERIFY2(p.Box.Shown[1].contains("has no pose"), qPrintable(p.Box.Shown[1]));
  QVERIFY(!ReadBytes(p.File("own.txt")).isEmpty());
}

// The desktop program gives the command line's bytes on the example scans: the same
// protocols (in a region with the decimal point) and the same export in every layout, on
// one and two processors.
void GuiTest::goldenOutputs() {
  const QString examples = QStringLiteral(EXAMPLES_DIR "/");
  const QString expected = QStringLiteral(GOLDEN_DIR "/expected/");
  for (int processors : {1, 2}) {
    Program p(PointLocale, processors);
    p.Open.Answer = {examples + "scan0.txt", examples + "scan1.txt", examples + "scan2.txt"};
    p.Main().SelectFilesButton->click();
    p.Main().LoadXyziButton->click();
    QVERIFY(p.WaitIdle());
    const QString loadProtocol = p.App->ProtocolWindow->ProtocolText->toPlainText() + "\n";
    p.Main().VerticalStepEdit->setText("0.05");
    p.Main().HorizontalStepEdit->setText("0.05");
    p.Main().ProcessorCountBox->setCurrentIndex(processors - 1);
    p.Main().CalculateButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(p.Progress().ExportPanel->isVisible(), 20000);
    const QString runProtocol = p.App->ProtocolWindow->ProtocolText->toPlainText() + "\n";
    QCOMPARE((loadProtocol + runProtocol).toUtf8(), ReadBytes(expected + "average.out"));
    for (int layout = 0; layout < 9; ++layout) {
      // The ninth export: the last layout with at least three averaged points.
      const bool minimum = layout == 8;
      p.Progress().ExportLayoutBox->setCurrentIndex(minimum ? 7 : layout);
      p.Progress().UseMinPnumBox->setChecked(minimum);
      p.Progress().MinPnumEdit->setText("3");
      const QString name = minimum ? "layout-7-min-pnum-3" : "layout-" + QString::number(layout);
      p.Save.Answer = p.File(name);
      p.Progress().ExportButton->click();
      QVERIFY2(ReadBytes(p.File(name + ".txt")) == ReadBytes(expected + name + ".txt"),
               qPrintable(name + " on " + QString::number(processors) + " processors"));
    }
    p.Progress().CloseButton->click();
    // The angle-step report of a fresh program is the command line's, without its last line.
    p.Main().TestPointCountBox->setCurrentIndex(1);
    p.Main().CalcAngleStepsButton->click();
    QVERIFY(p.WaitIdle());
    QByteArray report = ReadBytes(expected + "angle-steps-100.out");
    const QList<QByteArray> use = report.mid(report.lastIndexOf("use: ")).trimmed().split(' ');
    report.truncate(report.lastIndexOf("use: "));
    QCOMPARE((p.App->ProtocolWindow->ProtocolText->toPlainText() + "\n").toUtf8(), report);
    QCOMPARE(use.size(), 5);
    QCOMPARE(p.AngleSteps().VerticalStepValue->text().toUtf8(), use[2]);    // --step-v
    QCOMPARE(p.AngleSteps().HorizontalStepValue->text().toUtf8(), use[4]);  // --step-hz
  }
}

// Scans put on disk for a run in sectors: the status line says so, the protocol and every
// export are the golden ones, the map is the one of the run in memory, and Calc Angle Steps
// says why it cannot run instead of failing.
void GuiTest::goldenOutputsInSectors() {
  const QString examples = QStringLiteral(EXAMPLES_DIR "/");
  const QString expected = QStringLiteral(GOLDEN_DIR "/expected/");
  QTemporaryDir work;
  TMemoryOptions memory;
  memory.Sectors = 5;
  memory.WorkDir = work.path().toStdString();
  Program p(PointLocale, 2, {}, {}, memory), inMemory(PointLocale, 2);
  for (Program* q : {&p, &inMemory}) {
    q->Open.Answer = {examples + "scan0.txt", examples + "scan1.txt", examples + "scan2.txt"};
    q->Main().SelectFilesButton->click();
    q->Main().LoadXyziButton->click();
    QVERIFY(q->WaitIdle());
  }
  QCOMPARE(p.Status(), QString("Loaded; in sectors, as asked."));
  QVERIFY(p.Main().StatusLabel->toolTip().startsWith(
      "Loaded. The scans are averaged in sectors, as asked, with work files in " + work.path()));
  const QString loadProtocol = p.App->ProtocolWindow->ProtocolText->toPlainText() + "\n";
  for (Program* q : {&p, &inMemory}) {
    q->Main().VerticalStepEdit->setText("0.05");
    q->Main().HorizontalStepEdit->setText("0.05");
    q->Main().CalculateButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(q->Progress().ExportPanel->isVisible(), 20000);
  }
  QVERIFY(p.App->Session->Result()->File);
  const QString runProtocol = p.App->ProtocolWindow->ProtocolText->toPlainText() + "\n";
  QCOMPARE((loadProtocol + runProtocol).toUtf8(), ReadBytes(expected + "average.out"));
  for (int layout = 0; layout < 8; ++layout) {
    const QString name = "layout-" + QString::number(layout);
    p.Progress().ExportLayoutBox->setCurrentIndex(layout);
    p.Save.Answer = p.File(name);
    p.Progress().ExportButton->click();
    QVERIFY2(ReadBytes(p.File(name + ".txt")) == ReadBytes(expected + name + ".txt"),
             qPrintable(name));
  }
  for (Program* q : {&p, &inMemory}) {
    q->App->MapWindow->SaveDialog = &q->Save;
    q->Progress().MapButton->click();
    QVERIFY(q->App->MapWindow->Picture());
  }
  QCOMPARE(p.App->MapWindow->Picture()->Image.Pixels,
           inMemory.App->MapWindow->Picture()->Image.Pixels);
  p.Progress().CloseButton->click();
  p.Main().CalcAngleStepsButton->click();
  QVERIFY(p.WaitIdle());
  QCOMPARE(p.Box.Shown.size(), 1);
  QVERIFY2(p.Box.Shown[0].startsWith("Calc Angle Steps needs the scans in memory"),
           qPrintable(p.Box.Shown[0]));
}

// The map of the examples' run: the values, hovering, zooming, panning and Save as PNG.
// With TRASTELVINOR_SCREENSHOTS=FOLDER the window is saved there as it looks.
void GuiTest::mapWindow() {
  Program p(PointLocale, 2);
  const QString examples = QStringLiteral(EXAMPLES_DIR "/");
  p.Open.Answer = {examples + "scan0.txt", examples + "scan1.txt", examples + "scan2.txt"};
  p.Main().SelectFilesButton->click();
  p.Main().LoadXyziButton->click();
  QVERIFY(p.WaitIdle());
  p.Main().VerticalStepEdit->setText("0.05");
  p.Main().HorizontalStepEdit->setText("0.05");
  p.Main().CalculateButton->click();
  QTRY_VERIFY_WITH_TIMEOUT(p.Progress().ExportPanel->isVisible(), 20000);
  QVERIFY(p.Progress().MapButton->isVisible());
  QCOMPARE(p.Progress().MapButton->text(), QString("Map"));
  TMapWindow& map = *p.App->MapWindow;
  map.SaveDialog = &p.Save;
  p.Progress().MapButton->click();
  QVERIFY(map.isVisible());
  QVERIFY(map.Picture());
  // The examples' raster: 3.35 gon across and 2.15 gon down in steps of 0.05 gon.
  QCOMPARE(map.Picture()->MapWidth, 68);
  QCOMPARE(map.Picture()->MapHeight, 44);
  QCOMPARE(map.Picture()->Value, TMapValue::Pnum);
  QCOMPARE(map.ValueList->count(), 8);
  QCOMPARE(map.Histogram->Bars().size(), size_t{3});  // pnum 1, 2 and 3
  for (QPushButton* button : {map.FitButton, map.SaveButton})
    QVERIFY(button->width() >= button->sizeHint().width());

  // Hovering a cell shows its point; a cell without a point says so.
  QPoint withPoint(-1, -1), withoutPoint(-1, -1);
  const TMapPicture& picture = *map.Picture();
  for (int row = 0; row < picture.MapHeight; ++row)
    for (int column = 0; column < picture.MapWidth; ++column) {
      const QPoint pixel(picture.MapLeft + column, picture.MapTop + row);
      (map.PointAtPixel(pixel) >= 0 ? withPoint : withoutPoint) = pixel;
    }
  QVERIFY(withPoint.x() >= 0 && withoutPoint.x() >= 0);
  auto hover = [&](QPoint pixel) {
    // Straight to the view: on the offscreen platform a cursor move may land on whatever
    // window lies on top at that place.
    const QPointF target = map.View->ViewPosition(QPointF(pixel) + QPointF(0.5, 0.5));
    QMouseEvent move(QEvent::MouseMove, target, map.View->mapToGlobal(target), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(map.View, &move);
    return map.HoverLabel->text();
  };
  const int32_t i = map.PointAtPixel(withPoint);
  const TAveragedPoint& record = p.App->Session->Result()->Points[size_t(i)];
  const QString hovered = hover(withPoint);
  QVERIFY2(
      hovered.startsWith(
          "W " + QString::number(double(p.App->Session->Scans()->Reference().Points[size_t(i)].W),
                                 'f', 4)),
      qPrintable(hovered));
  QVERIFY2(hovered.contains("pnum " + QString::number(record.pnum)), qPrintable(hovered));
  QVERIFY2(hover(withoutPoint).endsWith("no point"), qPrintable(map.HoverLabel->text()));

  // The wheel zooms about the cursor: the image point under it stays.
  const QPointF at(map.View->width() / 2.0 + 13, map.View->height() / 2.0 - 7);
  const QPointF under = map.View->ImagePosition(at);
  const double scale = map.View->Scale();
  QWheelEvent wheel(at, map.View->mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(map.View, &wheel);
  QCOMPARE(map.View->Scale(), scale * 1.5625);
  QVERIFY((map.View->ImagePosition(at) - under).manhattanLength() < 1e-9);
  // Dragging moves the picture with the cursor.
  QTest::mousePress(map.View, Qt::LeftButton, Qt::NoModifier, at.toPoint());
  QTest::mouseMove(map.View, at.toPoint() + QPoint(40, 25));
  QTest::mouseRelease(map.View, Qt::LeftButton, Qt::NoModifier, at.toPoint() + QPoint(40, 25));
  QVERIFY((map.View->ImagePosition(at + QPointF(40, 25)) - under).manhattanLength() < 1e-9);

  // Another value: sD on its percentile scale, with its histogram.
  map.ValueList->setCurrentRow(1);
  QCOMPARE(map.Picture()->Value, TMapValue::sD);
  QVERIFY(map.Picture()->FromPercentiles);
  QCOMPARE(map.Histogram->Bars().size(), size_t{63});

  // A fixed scale from the two fields; anything but two numbers in order is told and
  // changes nothing; both empty give the percentiles back; another value empties them.
  auto setRange = [&](const QString& low, const QString& high) {
    map.RangeLowEdit->setText(low);
    map.RangeHighEdit->setText(high);
    QTest::keyClick(map.RangeHighEdit, Qt::Key_Return);
  };
  setRange("0.001", "0.004");
  QVERIFY(!map.Picture()->FromPercentiles);
  QCOMPARE(map.Picture()->Low, 0.001);
  QCOMPARE(map.Picture()->High, 0.004);
  for (const auto& [low, high] : {std::pair<QString, QString>{"0.004", "0.001"},
                                  {"0.002", "0.002"},
                                  {"x", "0.004"},
                                  {"0.001", ""}}) {
    setRange(low, high);
    QCOMPARE(p.Box.Shown.size(), 1);
    QCOMPARE(p.Box.Shown.takeFirst(), MapText(p.App->Language(), TMapText::RangeWrong));
    QCOMPARE(map.Picture()->High, 0.004);
  }
  setRange("", "");
  QVERIFY(map.Picture()->FromPercentiles);
  setRange("0.001", "0.004");
  map.ValueList->setCurrentRow(2);
  QVERIFY(map.Picture()->FromPercentiles);
  QVERIFY(map.RangeLowEdit->text().isEmpty() && map.RangeHighEdit->text().isEmpty());
  map.ValueList->setCurrentRow(1);
  if (const QByteArray folder = qgetenv("TRASTELVINOR_SCREENSHOTS"); !folder.isEmpty()) {
    map.View->Fit();
    hover(withPoint);
    map.grab().save(QString::fromLocal8Bit(folder) + "/map-window.png");
    p.Progress().grab().save(QString::fromLocal8Bit(folder) + "/export-panel.png");
  }

  // Save as PNG: the picture as drawn, ".png" added; a folder that does not exist is named.
  p.Save.Answer = p.File("map");
  map.SaveButton->click();
  const QImage saved(p.File("map.png"));
  QCOMPARE(saved.width(), map.Picture()->Image.Width);
  QCOMPARE(saved.height(), map.Picture()->Image.Height);
  for (QPoint pixel : {withPoint, withoutPoint, QPoint(0, 0)}) {
    const TRgb c = map.Picture()->Image.At(pixel.x(), pixel.y());
    QCOMPARE(saved.pixel(pixel), qRgb(c.R, c.G, c.B));
  }
  QVERIFY(p.Box.Shown.isEmpty());
  p.Save.Answer = p.File("missing/map.png");
  map.SaveButton->click();
  QCOMPARE(p.Box.Shown.size(), 1);
  QVERIFY2(p.Box.Shown[0].contains(p.File("missing/map.png")), qPrintable(p.Box.Shown[0]));

  // The legend speaks the chosen language: a shown map is drawn again, its cells as they were.
  const auto englishPixels = map.Picture()->Image.Pixels;
  const int32_t left = map.Picture()->MapLeft, top = map.Picture()->MapTop;
  const int32_t englishWidth = map.Picture()->Image.Width;
  QVERIFY(QFile::copy(QStringLiteral(LANG_DIR "/Deutsch.pck"), p.File("Deutsch.pck")));
  p.App->FillLanguageBox(p.Main().LanguageBox, p.App->Env.ProgramFolder);
  p.Main().LanguageBox->setCurrentIndex(1);
  p.Main().OnLanguageChosen();
  QVERIFY(map.Picture()->Image.Pixels != englishPixels);
  QCOMPARE(map.Picture()->MapLeft, left);
  QCOMPARE(map.Picture()->MapTop, top);
  const TIndexedImage& german = map.Picture()->Image;
  for (int32_t row = top; row < top + map.Picture()->MapHeight; ++row)
    for (int32_t column = left; column < left + map.Picture()->MapWidth; ++column)
      QCOMPARE(german.Pixels[static_cast<size_t>(row * german.Width + column)],
               englishPixels[static_cast<size_t>(row * englishWidth + column)]);
  p.Main().LanguageBox->setCurrentIndex(0);
  p.Main().OnLanguageChosen();
  QVERIFY(map.Picture()->Image.Pixels == englishPixels);

  // Close takes the map with the export panel; after other scans are loaded, the old
  // results draw no map of them.
  p.Progress().CloseButton->click();
  QVERIFY(!map.isVisible());
  p.Load({p.Write("other.txt", "3 4 0\r\n")});
  p.Main().ResultsButton->click();
  p.Progress().MapButton->click();
  QVERIFY(!map.isVisible());
  QCOMPARE(p.Box.Shown.size(), 2);
  QCOMPARE(p.Box.Shown[1], MapText(p.App->Language(), TMapText::NoResult));
  // Nor over a reference with as many points, the same scan under another name.
  QVERIFY(QFile::copy(examples + "scan0.txt", p.File("copy0.txt")));
  p.Open.Answer = {p.File("copy0.txt"), examples + "scan1.txt"};
  p.Main().SelectFilesButton->click();
  p.Main().LoadXyziButton->click();
  QVERIFY(p.WaitIdle());
  QCOMPARE(p.App->Session->Scans()->Reference().PointCount(), p.App->Session->Result()->Count());
  p.Main().ResultsButton->click();
  p.Progress().MapButton->click();
  QVERIFY(!map.isVisible());
  QCOMPARE(p.Box.Shown.size(), 3);
}

// Files leave the list by Delete (where the list has the focus), the list's menu or the File
// menu, one or several at a time, or all of them; not while a load goes on.
void GuiTest::fileListCanBeEdited() {
  Program p(PointLocale, 1);
  const QString a = p.Write("a.txt", "3 4 0\r\n"), b = p.Write("b.txt", "3 4 0\r\n"),
                c = p.Write("c.txt", "3 4 0\r\n"), d = p.Write("d.txt", "3 4 0\r\n");
  QVERIFY(!p.Main().RemoveFilesAction->isEnabled() && !p.Main().ClearFilesAction->isEnabled());
  p.Open.Answer = {a, b, c, d};
  p.Main().SelectFilesButton->click();
  QVERIFY(p.Main().RemoveFilesAction->isEnabled() && p.Main().ClearFilesAction->isEnabled());
  p.Main().FileList->setCurrentRow(1);
  p.Main().FileList->setFocus();
  p.Main().activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&p.Main()));
  QTest::keyClick(p.Main().FileList, Qt::Key_Delete);
  QCOMPARE(p.Main().SelectedFiles, QStringList({a, c, d}));
  QCOMPARE(p.ListedFiles(), QStringList({a, c, d}));
  // Several at once; what the load reads is the list.
  p.Main().FileList->clearSelection();
  p.Main().FileList->item(0)->setSelected(true);
  p.Main().FileList->item(2)->setSelected(true);
  p.Main().RemoveFilesAction->trigger();
  QCOMPARE(p.Main().SelectedFiles, QStringList({c}));
  p.Main().LoadXyzButton->click();
  QVERIFY(p.WaitIdle());
  QCOMPARE(p.App->Session->Scans()->Count(), 1u);
  QVERIFY(QFileInfo(QString::fromStdString(p.App->Session->Scans()->Files()[0])).fileName() ==
          "c.txt");
  p.Main().ClearFilesAction->trigger();
  QVERIFY(p.Main().SelectedFiles.isEmpty() && p.ListedFiles().isEmpty());
  QVERIFY(!p.Main().SelectionDiffers());
  p.Main().LoadXyzButton->click();
  QCOMPARE(p.Status(), QString("No files selected."));
}

// The save dialog offers the chosen format's files; a name whose extension asks for PLY or
// E57 is written so (and the list shows it), whatever layout was chosen.
void GuiTest::exportFormatFollowsTheName() {
  Program p(PointLocale, 1);
  p.Load({p.Write("a.txt", "3 4 0\r\n1 1 1\r\n"), p.Write("b.txt", "3 4 0\r\n")});
  p.Main().CalculateButton->click();
  QTRY_VERIFY_WITH_TIMEOUT(p.Progress().ExportPanel->isVisible(), 20000);
  struct Case {
    int Layout;
    QString Typed, Written, Filter;
    QByteArray Start;
    int LayoutAfter;
  };
  const Case cases[] = {
      {0, "x.e57", "x.e57", "Text X Y Z [I] (*.txt);;All files (*)", "ASTM-E57", 9},
      {0, "y.PLY", "y.ply", "Text X Y Z [I] (*.txt);;All files (*)", "ply\n", 8},
      {8, "z.txt", "z.ply", "PLY (*.ply);;All files (*)", "ply\n", 8},
      {9, "w", "w.e57", "E57 (*.e57);;All files (*)", "ASTM-E57", 9},
      {1, "v.xyz", "v.txt", "Text X Y Z [I] (*.txt);;All files (*)", "3.00000 4.00000", 1},
  };
  for (const Case& c : cases) {
    p.Progress().ExportLayoutBox->setCurrentIndex(c.Layout);
    p.Save.Answer = p.File(c.Typed);
    p.Progress().ExportButton->click();
    QCOMPARE(p.Save.Filters.last(), c.Filter);
    QVERIFY2(ReadBytes(p.File(c.Written)).startsWith(c.Start), qPrintable(c.Written));
    QCOMPARE(p.Progress().ExportLayoutBox->currentIndex(), c.LayoutAfter);
  }
  QVERIFY(!QFileInfo::exists(p.File("x.txt")) && !QFileInfo::exists(p.File("y.txt")));
  QVERIFY(p.Box.Shown.isEmpty());
}

// The file dialogs tell files by their kind alone: a file that blocks when read (as
// /proc/kmsg does for root) never holds up the window's thread.
void GuiTest::fileDialogsNeverReadAFile() {
  QAbstractFileIconProvider* provider = PlainIconProvider();
  const std::unique_ptr<QFileDialog> dialog =
      MakeFileDialog(nullptr, QStringLiteral("/proc"), QStringLiteral("All (*)"));
  QCOMPARE(dialog->iconProvider(), provider);
  QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
  QVERIFY(dialog->testOption(QFileDialog::DontUseCustomDirectoryIcons));
  // A FIFO without a writer blocks whoever opens it for reading, like /proc/kmsg.
  QTemporaryDir folder;
  const QByteArray fifo = QFile::encodeName(folder.filePath("pipe.xyz"));
  QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
  QStringList blocking = {QString::fromLocal8Bit(fifo)};
  if (QFileInfo(QStringLiteral("/proc/kmsg")).isReadable())
    blocking << QStringLiteral("/proc/kmsg");
  for (const QString& file : blocking) {
    std::atomic<bool> done{false};
    std::thread asking([&] {
      const QFileInfo info(file);
      (void)provider->type(info);
      (void)provider->icon(info);
      done = true;
    });
    QTRY_VERIFY2_WITH_TIMEOUT(done, qPrintable(file + " was read"), 5000);
    asking.join();
  }
  // The dialog itself, open on /proc and on the folder with the FIFO: the event loop turns.
  for (const QString& where : {QStringLiteral("/proc"), folder.path()}) {
    dialog->setDirectory(where);
    dialog->show();
    QElapsedTimer turned;
    turned.start();
    QTest::qWait(300);
    QVERIFY(turned.elapsed() < 3000);
    dialog->hide();
  }
}

// A scan of 0.01 x 0.02 gon steps: the map's cells are square in angle (each row drawn
// twice), or one picture cell per step on each axis when chosen; the choice is kept.
void GuiTest::mapCellsSquareInAngle() {
  QTemporaryDir keep;
  const QString store = keep.filePath("settings.ini");
  {
    Program p(CommaLocale, 1, {}, store);
    const QString scan = p.Write("grid.txt", GridScan());
    p.Load({scan, scan});
    p.Main().HorizontalStepEdit->setText("0,01");
    p.Main().VerticalStepEdit->setText("0,02");
    p.Main().CalculateButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(p.Progress().ExportPanel->isVisible(), 20000);
    TMapWindow& map = *p.App->MapWindow;
    QVERIFY(!map.OnePixelPerStepBox->isChecked());
    p.Progress().MapButton->click();
    QVERIFY(map.isVisible());
    QCOMPARE(map.Picture()->MapWidth, 12);
    QCOMPARE(map.Picture()->MapHeight, 24);
    // Both picture rows of a cell show its point.
    for (int row = 0; row < 24; ++row) {
      const QPoint pixel(map.Picture()->MapLeft + 5, map.Picture()->MapTop + row);
      QCOMPARE(map.PointAtPixel(pixel), map.PointAtPixel(pixel - QPoint(0, row % 2)));
      QVERIFY(map.PointAtPixel(pixel) >= 0);
    }
    map.OnePixelPerStepBox->setChecked(true);
    QCOMPARE(map.Picture()->MapWidth, 12);
    QCOMPARE(map.Picture()->MapHeight, 12);
  }
  Program again(CommaLocale, 1, {}, store);
  QVERIFY(again.App->MapWindow->OnePixelPerStepBox->isChecked());
}

QTEST_MAIN(GuiTest)
#include "Desktop_test.moc"
