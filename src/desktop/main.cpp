// The desktop program: makes the program object with its windows and runs the
// event loop until the main window is closed.
#include <QApplication>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "desktop/DesktopProgram.h"
#include "lang/LanguagePack.h"
#include "sector/SectorRun.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  // The name the desktop shows for the program and the title of its message boxes.
  QApplication::setApplicationName(QStringLiteral("TrastelvinorM v2.4.1"));
  QApplication::setQuitOnLastWindowClosed(false);

  TDesktopEnvironment environment;
  // The language packs lie beside the program, or in share/trastelvinor of an installed one.
  environment.ProgramFolder = QFile::decodeName(
      TLanguagePack::PackFolder(
          QFile::encodeName(QCoreApplication::applicationDirPath() + QLatin1Char('/'))
              .toStdString())
          .c_str());
  // --memory SIZE, --sectors N and --work-dir DIR, as the command line takes them.
  const QStringList arguments = QCoreApplication::arguments();
  for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
    const QString& name = arguments[i];
    const std::string value = QFile::encodeName(arguments[i + 1]).toStdString();
    if (name == QLatin1String("--memory"))
      environment.Memory.Limit = ParseMemorySize(value);
    else if (name == QLatin1String("--sectors"))
      environment.Memory.Sectors = std::max(0, std::min(std::atoi(value.c_str()), kSectorColumns));
    else if (name == QLatin1String("--work-dir"))
      environment.Memory.WorkDir = value;
    else
      continue;
    if (name == QLatin1String("--memory") && environment.Memory.Limit == 0) {
      std::fprintf(stderr, "trastelvinor: --memory '%s' is no size (e.g. 4G, 512M)\n",
                   value.c_str());
      return 2;
    }
  }
  TDesktopProgram program(std::move(environment));
  program.Start();
  return application.exec();
}
