// The desktop program driven as a user would, on the offscreen platform: how long the
// event loop goes without turning during a load, a run and Calc Angle Steps, how soon
// Cancel takes effect in each, and the peak memory of a load and a run; with --shots,
// pictures of every window in English and German, at the designed size and resized.
//
//   bench_desktop [--threads N] [--step G] [--memory] [--memory-limit SIZE] [--shots DIR]
//                 [--pack FILE] SCAN...
//
// --memory does one load, two runs and the map only, for a peak to compare with the command
// line's on the same files; --memory-limit is the program's --memory (scans that do not fit
// are averaged in sectors). Without scans (as scripts/bench runs it), it makes three
// scans of a million points with $SIMULATOR in $BENCH_WORK_DIR, runs itself on them,
// then itself with --memory and $CLI under /usr/bin/time, and prints both peaks.
#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "desktop/AngleStepsWindow.h"
#include "desktop/DesktopProgram.h"
#include "desktop/DesktopProgress.h"
#include "desktop/Dialogs.h"
#include "desktop/HelpWindow.h"
#include "desktop/MainWindow.h"
#include "desktop/MapWindow.h"
#include "desktop/ProgressWindow.h"
#include "desktop/ProtocolWindow.h"
#include "desktop/Widgets.h"
#include "output/ResultStore.h"
#include "sector/SectorRun.h"
#include "session/Session.h"

namespace {

class AnswerOpen : public IOpenDialog {
 public:
  bool Execute(QWidget*, const QString&, const QString&, QStringList& files) override {
    files = Files;
    return true;
  }
  QStringList Files;
};

class AnswerSave : public ISaveDialog {
 public:
  bool Execute(QWidget*, const QString&, const QString&, QString&) override { return false; }
};

class AnswerBox : public IMessageBox {
 public:
  void Show(QWidget*, const QString& text) override {
    std::fprintf(stderr, "message: %s\n", qPrintable(text));
  }
  bool Ask(QWidget*, const QString&, bool) override { return true; }
};

// The window thread's processor time so far, in nanoseconds.
qint64 ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The longest time between two turns of the event loop while it runs, and how much of
// it the window's thread spent working: on a machine whose cores are all busy, a gap can
// also be a thread that waits for a core.
class GapMeter : public QObject {
 public:
  GapMeter() {
    Timer.setTimerType(Qt::PreciseTimer);
    Timer.setInterval(1);
    QObject::connect(&Timer, &QTimer::timeout, this, [this] {
      const qint64 now = Clock.nsecsElapsed(), cpu = ThreadCpuNs();
      if (Last >= 0 && now - Last > Longest) {
        Longest = now - Last;
        LongestCpu = cpu - LastCpu;
      }
      Last = now;
      LastCpu = cpu;
    });
  }
  void Start() {
    Longest = LongestCpu = 0;
    Last = -1;
    Clock.start();
    Timer.start();
  }
  // "12.3 ms (window thread working 4.5 ms of it)"
  QByteArray Stop() {
    Timer.stop();
    return QByteArray::number(Longest / 1e6, 'f', 1) + " ms (window thread working " +
           QByteArray::number(LongestCpu / 1e6, 'f', 1) + " ms of it)";
  }

 private:
  QTimer Timer;
  QElapsedTimer Clock;
  qint64 Last = -1, LastCpu = 0;
  qint64 Longest = 0, LongestCpu = 0;
};

double Seconds(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e9; }

// Runs the event loop until `done` holds. The loop sleeps between events, as the
// program's own does (processEvents with a time limit would spin and take a core from
// the work); a timer wakes it now and then to look at `done` again.
void WaitFor(const std::function<bool()>& done) {
  QTimer tick;
  tick.start(2);
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Starts the work, cancels it after `after` ms and returns how long the cancel took.
double CancelLatencyMs(TDesktopProgram& app, const std::function<void()>& start, int after) {
  start();
  QElapsedTimer wait;
  wait.start();
  WaitFor([&] { return wait.elapsed() >= after || !app.Busy(); });
  if (!app.Busy()) return -1;  // over before the cancel
  QElapsedTimer t;
  t.start();
  app.MainWindow->CancelButton->click();
  app.ProgressWindow->CancelButton->click();
  WaitFor([&] { return !app.Busy(); });
  return t.nsecsElapsed() / 1e6;
}

void Shoot(QWidget* w, const QString& file) {
  QCoreApplication::processEvents();
  if (!w->grab().save(file)) std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
  std::printf("shot %s (%dx%d)\n", qPrintable(file), w->width(), w->height());
}

// Runs `program` with `args`, its error output passed on and its output too unless
// `quiet`; false when it fails.
bool Run(const QString& program, const QStringList& args, bool quiet = false) {
  QProcess process;
  process.setProcessChannelMode(quiet ? QProcess::ForwardedErrorChannel
                                      : QProcess::ForwardedChannels);
  if (quiet) process.setStandardOutputFile(QProcess::nullDevice());
  process.start(program, args);
  return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
         process.exitCode() == 0;
}

int RunOnSimulatedScans() {
  const QString work = QString::fromLocal8Bit(qgetenv("BENCH_WORK_DIR")) + "/desktop";
  QDir().mkpath(work);
  const QString simulator = QString::fromLocal8Bit(qgetenv("SIMULATOR"));
  if (!Run(simulator, {"--scans", "3", "--points", "1000000", "--step-hz", "0.005", "--step-v",
                       "0.005", "--xyz", "--quiet", "--out-prefix", work + "/m"}))
    return 1;
  const QStringList scans = {work + "/m0.txt", work + "/m1.txt", work + "/m2.txt"};
  const QString self = QCoreApplication::applicationFilePath();
  std::printf("-- the desktop flow on 3 x 1 M points at 0.005 gon, 2 threads\n");
  std::fflush(stdout);
  if (!Run(self, QStringList{"--threads", "2"} + scans)) return 1;
  std::printf("-- peak memory of a load and a run: desktop program\n");
  std::fflush(stdout);
  if (!Run(self, QStringList{"--threads", "2", "--memory"} + scans)) return 1;
  const QString cli = QString::fromLocal8Bit(qgetenv("CLI"));
  if (cli.isEmpty() || !QFileInfo::exists("/usr/bin/time")) return 0;
  std::printf(
      "-- and the command line, with its stage times and what /usr/bin/time sees (peak resident, "
      "wall)\n");
  std::fflush(stdout);
  return Run("/usr/bin/time",
             QStringList{"-f", "%M kB, %e s", cli, "average", "--timings", "--threads", "2",
                         "--step-v", "0.005", "--step-hz", "0.005", "-o", work + "/out.txt"} +
                 scans,
             true)
             ? 0
             : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication application(argc, argv);
  QStringList args = QCoreApplication::arguments().mid(1);
  int threads = 2;
  QString step = QStringLiteral("0.005"), shots, pack;
  bool memoryOnly = false;
  uint64_t limit = 0;  // the program's --memory
  QStringList files;
  for (int i = 0; i < args.size(); ++i) {
    if (args[i] == "--threads" && i + 1 < args.size())
      threads = args[++i].toInt();
    else if (args[i] == "--step" && i + 1 < args.size())
      step = args[++i];
    else if (args[i] == "--shots" && i + 1 < args.size())
      shots = args[++i];
    else if (args[i] == "--pack" && i + 1 < args.size())
      pack = args[++i];
    else if (args[i] == "--memory")
      memoryOnly = true;
    else if (args[i] == "--memory-limit" && i + 1 < args.size())
      limit = ParseMemorySize(args[++i].toStdString());
    else
      files << QFileInfo(args[i]).absoluteFilePath();
  }
  if (files.isEmpty() && !qgetenv("SIMULATOR").isEmpty() && !qgetenv("BENCH_WORK_DIR").isEmpty())
    return RunOnSimulatedScans();
  if (files.size() < 2) {
    std::fprintf(stderr,
                 "usage: bench_desktop [--threads N] [--step G] [--memory] "
                 "[--shots DIR --pack Deutsch.pck] SCAN SCAN...\n");
    return 2;
  }
  QTemporaryDir folder;
  if (!pack.isEmpty()) QFile::copy(pack, folder.filePath(QFileInfo(pack).fileName()));
  AnswerOpen open;
  open.Files = files;
  AnswerSave save;
  AnswerBox box;
  TDesktopEnvironment env;
  env.ProgramFolder = folder.path() + "/";
  env.Locale = QLocale(QLocale::English, QLocale::UnitedStates);
  env.OpenDialog = &open;
  env.SaveDialog = &save;
  env.MessageBox = &box;
  env.ProcessorCount = [threads] { return threads; };
  env.SettingsFile = folder.filePath("settings.ini");
  env.Memory.Limit = limit;
  TDesktopProgram app(std::move(env));
  app.Start();
  TMainWindow& main = *app.MainWindow;
  main.VerticalStepEdit->setText(step);
  main.HorizontalStepEdit->setText(step);
  main.SelectFilesButton->click();

  // The memory pass runs without the gap meter: its timer wakes the window's thread a
  // thousand times a second, which costs the work some of its processor time, so the
  // times printed there are the ones to hold against the command line's.
  GapMeter gaps;
  QElapsedTimer t;
  const long before = PeakKilobytes();
  if (!memoryOnly) gaps.Start();
  t.start();
  main.LoadXyzButton->click();
  WaitFor([&] { return !app.Busy(); });
  const double loadSeconds = Seconds(t);
  const QByteArray loadGap = memoryOnly ? QByteArray("not measured") : gaps.Stop();
  std::printf("load of %lld files: %.2f s, longest event-loop gap %s\n",
              static_cast<long long>(files.size()), loadSeconds, loadGap.constData());
  if (app.Session->ScansOnDisk())
    std::printf("the scans went to disk for a run in sectors: %s\n",
                main.StatusLabel->toolTip().toLocal8Bit().constData());
  const long afterLoad = PeakKilobytes();
  if (!memoryOnly) gaps.Start();
  t.start();
  main.CalculateButton->click();
  WaitFor([&] { return !app.Busy(); });
  const double runSeconds = Seconds(t);
  const QByteArray runGap = memoryOnly ? QByteArray("not measured") : gaps.Stop();
  std::printf("run of %d reference points on %d threads: %.2f s, longest event-loop gap %s\n",
              app.Session->Result()->Count(), threads, runSeconds, runGap.constData());
  std::printf("peak resident: %ld kB before the load, %ld kB after it, %ld kB after the run\n",
              before, afterLoad, PeakKilobytes());
  app.ProgressWindow->CloseButton->click();
  if (memoryOnly) {
    // A second run gives up the first one's records before it maps its own store.
    t.start();
    main.CalculateButton->click();
    WaitFor([&] { return !app.Busy(); });
    std::printf("second run: %.2f s, peak resident after it: %ld kB\n", Seconds(t),
                PeakKilobytes());
    // The map of the result, as the user opens it.
    t.start();
    app.ProgressWindow->MapButton->click();
    std::printf("map: %.2f s, peak resident after it: %ld kB\n", Seconds(t), PeakKilobytes());
    return 0;
  }

  gaps.Start();
  t.start();
  main.TestPointCountBox->setCurrentIndex(3);
  main.CalcAngleStepsButton->click();
  WaitFor([&] { return !app.Busy(); });
  std::printf("Calc Angle Steps with 1000 test points: %.2f s, longest event-loop gap %s\n",
              Seconds(t), gaps.Stop().constData());
  app.AngleStepsWindow->hide();

  // What a cancelled piece of work leaves to free must not hold up the windows either.
  gaps.Start();
  for (int after : {30, 100, 200, 300, 400, 700}) {
    const double load = CancelLatencyMs(
        app, [&] { main.LoadXyzButton->click(); }, after);
    const double run = CancelLatencyMs(
        app, [&] { main.CalculateButton->click(); }, after);
    const double steps = CancelLatencyMs(
        app, [&] { main.CalcAngleStepsButton->click(); }, after);
    std::printf(
        "cancel %4d ms after the start takes effect in: load %.1f ms, run %.1f ms, "
        "angle steps %.1f ms (-1: over before)\n",
        after, load, run, steps);
  }
  std::printf("longest event-loop gap over the cancelled work: %s\n", gaps.Stop().constData());

  if (shots.isEmpty()) return 0;
  QDir().mkpath(shots);
  main.LoadXyzButton->click();
  WaitFor([&] { return !app.Busy(); });
  for (const QString& language : {QStringLiteral("en"), QStringLiteral("de")}) {
    if (language == "de") {
      main.LanguageBox->setCurrentIndex(1);
      main.OnLanguageChosen();
    }
    const QString dir = shots + "/" + language + "-";
    main.resize(main.sizeHint());
    // While a load goes on: its status text, the commands off, Cancel on.
    main.LoadXyzButton->click();
    QElapsedTimer loading;
    loading.start();
    WaitFor([&] { return loading.elapsed() > 700 || !app.Busy(); });
    Shoot(&main, dir + "main-loading.png");
    WaitFor([&] { return !app.Busy(); });
    Shoot(&main, dir + "main.png");
    main.resize(main.sizeHint() + QSize(300, 250));
    Shoot(&main, dir + "main-large.png");
    main.resize(main.minimumSizeHint());
    Shoot(&main, dir + "main-small.png");
    main.resize(main.sizeHint());
    // The list that is not loaded.
    main.AddFiles({files.first() + ".other"});
    Shoot(&main, dir + "main-stale.png");
    main.ClearFiles();
    main.AddFiles(files);
    main.CalculateButton->click();
    // Half way through the run, its times shown at once rather than at the next tick.
    WaitFor([&] { return app.Progress->Percent() >= 50 || !app.Busy(); });
    app.ProgressWindow->ShowTimes();
    Shoot(app.ProgressWindow.get(), dir + "progress-running.png");
    WaitFor([&] { return !app.Busy(); });
    Shoot(app.ProgressWindow.get(), dir + "progress-export.png");
    // The map of the run, on its percentile scale and on a scale given by hand.
    TMapWindow& map = *app.MapWindow;
    app.ProgressWindow->MapButton->click();
    map.ValueList->setCurrentRow(1);
    Shoot(&map, dir + "map.png");
    map.RangeLowEdit->setText(QStringLiteral("0"));
    map.RangeHighEdit->setText(QStringLiteral("0.01"));
    map.OnRangeEdited();
    map.resize(640, 480);
    Shoot(&map, dir + "map-range-small.png");
    map.resize(1000, 720);
    map.hide();
    app.ProgressWindow->CloseButton->click();
    app.ProtocolWindow->ShowProtocol();
    Shoot(app.ProtocolWindow.get(), dir + "protocol.png");
    app.ProtocolWindow->resize(420, 300);
    Shoot(app.ProtocolWindow.get(), dir + "protocol-small.png");
    app.ProtocolWindow->resize(666, 504);
    app.ProtocolWindow->hide();
    main.CalcAngleStepsButton->click();
    WaitFor([&] { return !app.Busy(); });
    Shoot(app.AngleStepsWindow.get(), dir + "anglesteps.png");
    app.AngleStepsWindow->hide();
    app.ShowGuide();
    Shoot(app.HelpWindow.get(), dir + "guide.png");
    app.HelpWindow->resize(380, 300);
    Shoot(app.HelpWindow.get(), dir + "guide-small.png");
    app.ShowAbout();
    Shoot(app.HelpWindow.get(), dir + "about.png");
    app.HelpWindow->hide();
  }
  return 0;
}
