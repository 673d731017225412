/*
 * Creates the windows, ties their signals together and decides which of them is visible during a
 * run. The windows hold a reference to this object and talk to each other through the connections
 * made in ConnectWindows. A run hides the main window and shows the progress window; closing that
 * one brings the main window back. Settings pass from the windows to a QSettings object at the end
 * and back again in Start, which has to fill the language list before it restores the chosen
 * language.
 */
#include "desktop/DesktopProgram.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLibraryInfo>
#include <QPushButton>
#include <QSettings>
#include <QTranslator>

#include "desktop/AngleStepsWindow.h"
#include "desktop/DesktopProgress.h"
#include "desktop/HelpWindow.h"
#include "desktop/MainWindow.h"
#include "desktop/MapWindow.h"
#include "desktop/ProgressWindow.h"
#include "desktop/ProtocolWindow.h"
#include "lang/LanguagePack.h"
#include "output/ResultStore.h"
#include "session/Session.h"

TDesktopProgram::TDesktopProgram(TDesktopEnvironment environment)
    : TProgramServices(std::move(environment)) {
  // A settings file named by the environment wins; without one the settings go to an INI file in
  // the user's own scope.
  Settings = Env.SettingsFile.isEmpty()
                 ? std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                               QStringLiteral("Trastelvinor"),
                                               QStringLiteral("Trastelvinor"))
                 : std::make_unique<QSettings>(Env.SettingsFile, QSettings::IniFormat);
  MainWindow = std::make_unique<TMainWindow>(*this);
  ProtocolWindow = std::make_unique<TProtocolWindow>(*this);
  ProgressWindow = std::make_unique<TProgressWindow>(*this);
  AngleStepsWindow = std::make_unique<TAngleStepsWindow>(*this);
  MapWindow = std::make_unique<TMapWindow>(*this);
  HelpWindow = std::make_unique<THelpWindow>(*this);
  // Windows that are not given an anchor of their own, such as the help window, place themselves
  // over this one.
  Anchor = MainWindow.get();
  Progress->ShowIn(MainWindow->StatusLabel);
  // Runs at the start and at the end of work. An analysis leaves the scans and the result in
  // place, so the map may stay open during it.
  BusyChanged = [this](bool busy) {
    // The map reads the loaded scans and the result, which a load or a run replaces on
    // its own thread.
    if (busy && Working() != TWork::Analysis) MapWindow->hide();
    // Saving the protocol checks the target against the loaded scans, which a load replaces.
    ProtocolWindow->SaveButton->setEnabled(!busy);
    MainWindow->ShowBusy(busy);
  };
  ConnectWindows();
}

// The lambdas take the main window as their context object, so Qt drops these connections when
// that window is destroyed.
void TDesktopProgram::ConnectWindows() {
  TMainWindow* main = MainWindow.get();
  TProgressWindow* progress = ProgressWindow.get();
  TAngleStepsWindow* steps = AngleStepsWindow.get();
  TProtocolWindow* protocol = ProtocolWindow.get();
  QObject::connect(main, &TMainWindow::ProtocolRequested, protocol, &TProtocolWindow::ShowProtocol);
  QObject::connect(progress, &TProgressWindow::ProtocolRequested, protocol,
                   &TProtocolWindow::ShowProtocol);
  QObject::connect(steps, &TAngleStepsWindow::ProtocolRequested, protocol,
                   &TProtocolWindow::ShowProtocol);
  QObject::connect(main, &TMainWindow::ReportReady, protocol, &TProtocolWindow::SetLines);
  QObject::connect(progress, &TProgressWindow::ReportReady, protocol, &TProtocolWindow::SetLines);
  QObject::connect(main, &TMainWindow::RunRequested, main,
                   [this](const TUserSettings& settings) { StartRun(settings); });
  QObject::connect(main, &TMainWindow::ResultsRequested, main,
                   [this](bool save) { ShowResults(save); });
  QObject::connect(main, &TMainWindow::AngleStepsFound, steps,
                   [steps, main](const QString& vertical, const QString& horizontal) {
                     steps->ShowSteps(vertical, horizontal, main);
                   });
  // This closes the circle of the angle steps: the main window reports them, the steps window
  // shows them, and Use sends them back into the fields.
  QObject::connect(steps, &TAngleStepsWindow::StepsChosen, main, &TMainWindow::SetSteps);
  QObject::connect(main, &TMainWindow::LanguageChanged, main, [this] { ApplyTexts(); });
  QObject::connect(main, &TMainWindow::GuideRequested, main, [this] { ShowGuide(); });
  QObject::connect(main, &TMainWindow::AboutRequested, main, [this] { ShowAbout(); });
  QObject::connect(progress, &TProgressWindow::MapRequested, MapWindow.get(), &TMapWindow::ShowRun);
  QObject::connect(progress, &TProgressWindow::ResultsChanged, main, &TMainWindow::ShowSetInfo);
  QObject::connect(progress, &TProgressWindow::Closed, main, [this] { ReturnToMainWindow(); });
}

TDesktopProgram::~TDesktopProgram() {
  // The order matters. Work is stopped first because its end callback touches the windows, and the
  // settings are saved while the widgets they are read from still exist. The status label is then
  // detached from the progress object, and the windows go in the reverse order of their creation,
  // before the base class with the services they refer to.
  StopWork();
  SaveSettings();
  Progress->ShowIn(nullptr);
  if (QtTranslation) QCoreApplication::removeTranslator(QtTranslation.get());
  HelpWindow.reset();
  MapWindow.reset();
  AngleStepsWindow.reset();
  ProgressWindow.reset();
  ProtocolWindow.reset();
  MainWindow.reset();
}

void TDesktopProgram::Start() {
  // The texts come first because the size hint below depends on them, and the settings come last
  // so that a remembered size replaces the designed one.
  ApplyTexts();
  FillLanguageBox(MainWindow->LanguageBox, Env.ProgramFolder);
  // The designed size, unless the last start left another.
  MainWindow->resize(MainWindow->sizeHint());
  RestoreSettings();
  MainWindow->show();
}

void TDesktopProgram::SaveSettings() {
  if (!Settings || !MainWindow) return;
  QSettings& s = *Settings;
  MainWindow->KeepSettings(s);
  const int language = MainWindow->LanguageIndex;
  const std::vector<std::string>& packs = Language().PackFiles;
  // The pack is kept by file name, not by its place in the list, which changes when packs are
  // added or removed. Entry 0 is the built-in language, so index 2 stands for packs[1]; index 0 is
  // kept as an empty text.
  s.setValue(QStringLiteral("language"),
             language > 0 && static_cast<size_t>(language) <= packs.size()
                 ? QString::fromStdString(packs[language - 1])
                 : QString());
  s.setValue(QStringLiteral("folders/open"), OpenFolder);
  s.setValue(QStringLiteral("folders/save"), SaveFolder);
  MapWindow->KeepSettings(s);
  s.sync();
}

void TDesktopProgram::RestoreSettings() {
  const QSettings& s = *Settings;
  MainWindow->TakeSettings(s);
  MapWindow->TakeSettings(s);
  OpenFolder = s.value(QStringLiteral("folders/open")).toString();
  SaveFolder = s.value(QStringLiteral("folders/save")).toString();
  // A pack that is gone or no longer valid leaves the built-in texts.
  const QString language = s.value(QStringLiteral("language")).toString();
  // The box shows pack names without their extension: "de.pck" is looked up as "de".
  if (language.endsWith(QStringLiteral(".pck"), Qt::CaseInsensitive))
    MainWindow->ChooseLanguage(language.chopped(4));
}

void TDesktopProgram::FillLanguageBox(QComboBox* box, const QString& folder) {
  TLanguagePack& language = Language();
  language.FindPacks(QFile::encodeName(folder).toStdString());
  box->clear();
  // The built-in language takes entry 0, so the pack at position i of PackFiles stands at entry i
  // + 1. SaveSettings and the main window's OnLanguageChosen rely on this shift.
  box->addItem(QString::fromStdString(language.LanguageCode) + QStringLiteral("(default)"));
  for (const std::string& file : language.PackFiles)
    box->addItem(QString::fromStdString(file.substr(0, file.size() >= 4 ? file.size() - 4 : 0)));
  box->setCurrentIndex(0);
  MainWindow->LanguageIndex = 0;
}

void TDesktopProgram::StartRun(const TUserSettings& settings) {
  MapWindow->hide();
  MainWindow->HideForRun();
  ProgressWindow->StartRun(settings);
}

void TDesktopProgram::ShowResults(bool save) {
  // Without a result of at least one point set the request is dropped silently, so the progress
  // window never opens empty from here.
  if (Busy() || !Session->Result() || Session->Result()->Count() < 1) return;
  ProgressWindow->ShowFinished();
  MainWindow->HideForRun();
  // The export starts after the windows have changed over, so its dialog belongs to a visible
  // progress window.
  if (save) ProgressWindow->OnExport();
}

void TDesktopProgram::ReturnToMainWindow() {
  MapWindow->hide();
  ProgressWindow->hide();
  MainWindow->ShowAgain();
}

void TDesktopProgram::ShowGuide() {
  QStringList paragraphs;
  for (TextId id : {TextId::Guide1, TextId::Guide2, TextId::Guide3, TextId::Guide4, TextId::Guide5,
                    TextId::Guide6, TextId::Guide7})
    paragraphs << Text(id);
  HelpWindow->ShowText(Text(TextId::MenuGuide), paragraphs, QSize(560, 500));
}

void TDesktopProgram::ShowAbout() {
  // Two Qt versions are given: the one the program was built with and the one it is running on,
  // which can differ with shared libraries.
  HelpWindow->ShowText(
      Text(TextId::MenuAbout),
      {Text(TextId::AboutText, {QStringLiteral(TRASTELVINOR_VERSION)}),
       QStringLiteral(TRASTELVINOR_VERSION " (" TRASTELVINOR_BUILD ")"), Text(TextId::AboutLicence),
       Text(TextId::AboutQt, {QStringLiteral(QT_VERSION_STR), QString::fromLatin1(qVersion())})},
      QSize(460, 240));
}

void TDesktopProgram::ApplyTexts() {
  ApplyQtTranslation();
  MainWindow->ApplyTexts();
  ProtocolWindow->ApplyTexts();
  ProgressWindow->ApplyTexts();
  AngleStepsWindow->ApplyTexts();
  MapWindow->ApplyTexts();
  HelpWindow->ApplyTexts();
}

void TDesktopProgram::ApplyQtTranslation() {
  // The pack's tag, "[ver DE]", names its language.
  const QString tag = Text(TextId::LanguageTag).trimmed();
  QString language;
  // "[ver DE]" has 8 characters: the 5 of "[ver " are skipped and 8 - 6 = 2 are taken, which gives
  // "de" and the file name "qtbase_de". A tag of another form leaves the language empty.
  if (tag.startsWith(QStringLiteral("[ver ")) && tag.endsWith(QLatin1Char(']')))
    language = tag.mid(5, tag.size() - 6).trimmed().toLower();
  // The earlier translator is taken out before it is freed, and before the early return below, so
  // that a change back to English also removes it.
  if (QtTranslation) {
    QCoreApplication::removeTranslator(QtTranslation.get());
    QtTranslation.reset();
  }
  if (language.isEmpty() || language == QStringLiteral("en")) return;
  // The translator becomes a member only when it was both loaded and installed. Otherwise it is
  // freed here and Qt's texts stay English.
  auto translation = std::make_unique<QTranslator>();
  if (translation->load(QStringLiteral("qtbase_") + language,
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      QCoreApplication::installTranslator(translation.get()))
    QtTranslation = std::move(translation);
}
