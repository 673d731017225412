// The desktop program: makes the program object with its windows and runs the
// event loop until the main window is closed.
#include <QApplication>
#include <QFile>

#include "desktop/DesktopProgram.h"
#include "lang/LanguagePack.h"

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
  TDesktopProgram program(std::move(environment));
  program.Start();
  return application.exec();
}
