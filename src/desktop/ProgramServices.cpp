/*
 * Holds what the windows share and runs the long work for them. The constructor completes the
 * environment it is given, then makes the session, the progress and the background task. StartWork
 * marks the program busy, hands the work to the task, and clears the mark again before the
 * caller's callback runs. Cancelling is a request passed through the progress object, and the
 * destructor makes the same request and then waits.
 */
#include "desktop/ProgramServices.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include "common/ProcessorCount.h"
#include "desktop/BackgroundTask.h"
#include "desktop/DesktopProgress.h"
#include "desktop/Dialogs.h"
#include "desktop/RegionalNumbers.h"
#include "desktop/Widgets.h"
#include "lang/LanguagePack.h"
#include "output/ExportFormats.h"
#include "session/Session.h"

TProgramServices::TProgramServices(TDesktopEnvironment environment) : Env(std::move(environment)) {
  // A dialog handed in stays the caller's; one made here belongs to the Own member, while Env
  // keeps the plain pointer. After these three lines the accessors can dereference Env without a
  // null check.
  if (!Env.OpenDialog) Env.OpenDialog = (OwnOpenDialog = std::make_unique<QtOpenDialog>()).get();
  if (!Env.SaveDialog) Env.SaveDialog = (OwnSaveDialog = std::make_unique<QtSaveDialog>()).get();
  if (!Env.MessageBox) Env.MessageBox = (OwnMessageBox = std::make_unique<QtMessageBox>()).get();
  // FolderFile joins by plain concatenation, so "/opt/x" has to become "/opt/x/". An empty folder
  // stays empty and gives the bare file name.
  if (!Env.ProgramFolder.isEmpty() && !Env.ProgramFolder.endsWith(QLatin1Char('/')))
    Env.ProgramFolder += QLatin1Char('/');
  Session = std::make_unique<TSession>();
  Session->Settings.MayUseSectors = true;
  Session->Settings.Memory = Env.Memory;
  Progress = std::make_unique<TDesktopProgress>();
  Task = std::make_unique<TBackgroundTask>();
}

// A derived class's members are already destroyed here, so a class whose members the work uses
// must call StopWork in its own destructor.
TProgramServices::~TProgramServices() { StopWork(); }

TLanguagePack& TProgramServices::Language() const { return Session->Language(); }

void TProgramServices::StopWork() {
  // Work still going on is stopped before what it reads goes.
  if (!Task) return;
  // The request comes before the wait, which would otherwise last until the work ended by itself.
  Progress->RequestCancel();
  Task->Wait();
}

QString TProgramServices::Text(TextId id) const {
  return QString::fromStdString(Session->Language().Text(id));
}

QString TProgramServices::Text(TextId id, const QStringList& args) const {
  return FillIn(Text(id), args);
}

char TProgramServices::RegionalSeparator() const { return ::RegionalSeparator(Env.Locale); }

double TProgramServices::Now() const {
  if (Env.Now) return Env.Now();
  // Local date and time in days since 30 December 1899, as the run's times count.
  const QDateTime now = QDateTime::currentDateTime();
  // The UTC offset is added so that the count follows the local clock: noon on 1 January 1970 at
  // UTC+1 is 39600000 ms plus 3600000 ms, half a day, which gives 25569.5.
  const qint64 ms = now.toMSecsSinceEpoch() + qint64(now.offsetFromUtc()) * 1000;
  return 25569.0 + static_cast<double>(ms) / 86400000.0;
}

int32_t TProgramServices::ProcessorCount() const {
  return Env.ProcessorCount ? Env.ProcessorCount() : GetProcessorCount();
}

std::string TProgramServices::FolderFile(const std::string& name) const {
  return QFile::encodeName(Env.ProgramFolder).toStdString() + name;
}

void TProgramServices::StartWork(TWork kind, std::function<void()> work,
                                 std::function<void(std::exception_ptr)> done) {
  // Set before BusyChanged is called, so that a listener asking Busy() gets the new state.
  Work = kind;
  Progress->Reset();
  if (BusyChanged) BusyChanged(true);
  Task->Start(std::move(work), [this, done = std::move(done)](std::exception_ptr error) {
    // Cleared before both callbacks, so `done` already finds the program idle, after a failure as
    // well.
    Work = TWork::None;
    if (BusyChanged) BusyChanged(false);
    done(error);
  });
}

void TProgramServices::CancelWork() {
  if (Busy()) Progress->RequestCancel();
}

void TProgramServices::SetStatus(const std::string& text) { Progress->SetStatus(text); }

QString TProgramServices::ExportFilters(int format) const {
  QString own;
  if (format == kPlyExport)
    own = QStringLiteral("PLY (*.ply)");
  else if (format == kE57Export)
    own = QStringLiteral("E57 (*.e57)");
  else
    own = Text(TextId::TextFilesFilter) + QStringLiteral(" (*.txt)");
  return own + QStringLiteral(";;") + Text(TextId::AllFilesFilter) + QStringLiteral(" (*)");
}

bool TProgramServices::ConfirmTarget(QWidget* parent, const QString& target) {
  // Checked before the question about replacing, because a scan in use is refused outright and no
  // answer may override that.
  if (const std::string scan = Session->ScanFileAt(QFile::encodeName(target).toStdString());
      !scan.empty()) {
    MessageBox().Show(parent, Text(TextId::ExportIsScanFile,
                                   {target, QFile::decodeName(QByteArray::fromStdString(scan))}));
    return false;
  }
  return !QFileInfo::exists(target) ||
         MessageBox().Ask(parent, Text(TextId::ExportReplaceQuestion, {target}));
}
