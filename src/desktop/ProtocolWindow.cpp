/*
 * Builds a tool window around a read-only text box with two buttons and connects those buttons to
 * saving and copying. A report comes in through SetLines, which replaces the whole text; OnSave
 * and OnCopy later read it back from the box, so the box itself is the single store of the report.
 * Captions, tool tips, dialogs, language and the last save folder come from the shared
 * TProgramServices, which must outlive the window because it is held by reference.
 */
#include "desktop/ProtocolWindow.h"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/FileError.h"
#include "common/ReplacingFile.h"
#include "desktop/Dialogs.h"
#include "desktop/OutcomeTexts.h"
#include "desktop/ProgramServices.h"
#include "desktop/Widgets.h"

TProtocolWindow::TProtocolWindow(TProgramServices& app) : QWidget(nullptr), App(app) {
  setObjectName(QStringLiteral("ProtocolWindow"));
  setWindowFlags(Qt::Tool);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setWindowTitle(QStringLiteral(" Protocol"));
  ProtocolText = new QPlainTextEdit(this);
  // The protocol is the program's report: read, selected and copied, never edited.
  ProtocolText->setReadOnly(true);
  ProtocolText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  ProtocolText->setLineWrapMode(QPlainTextEdit::NoWrap);
  ProtocolText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  ProtocolText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The report's columns line up only in a fixed-pitch font.
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setPointSize(9);
  ProtocolText->setFont(font);
  SaveButton = new QPushButton(QStringLiteral("Save"), this);
  CopyButton = new QPushButton(QStringLiteral("Copy"), this);
  for (QPushButton* button : {SaveButton, CopyButton}) {
    button->setAutoDefault(false);
    button->setMinimumWidth(75);
  }
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(8, 6, 8, 8);
  buttons->addStretch(1);
  buttons->addWidget(CopyButton);
  buttons->addWidget(SaveButton);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(ProtocolText, 1);
  layout->addLayout(buttons);
  resize(666, 504);
  connect(SaveButton, &QPushButton::clicked, this, &TProtocolWindow::OnSave);
  connect(CopyButton, &QPushButton::clicked, this, &TProtocolWindow::OnCopy);
}

// Replaces the constructor's fixed captions with those of App.Text; it has to run again before a
// changed language shows here.
void TProtocolWindow::ApplyTexts() {
  setWindowTitle(App.Text(TextId::Protocol));
  ProtocolText->setToolTip(App.Text(TextId::TipProtocolText));
  SetButtonText(SaveButton, App.Text(TextId::SaveProtocol));
  SetButtonText(CopyButton, App.Text(TextId::CopyProtocol));
  SaveButton->setToolTip(App.Text(TextId::TipSaveProtocol));
  CopyButton->setToolTip(App.Text(TextId::TipCopyProtocol));
}

void TProtocolWindow::ShowProtocol() {
  // Later the window stays where the user put it.
  if (!Placed) PlaceOver(this, App.Anchor);
  Placed = true;
  show();
  raise();
}

void TProtocolWindow::OnSave() {
  QString chosen;
  if (!App.SaveDialog().Execute(this, App.SaveFolder, App.ExportFilters(0), chosen)) return;
  // The suffix is looked for in the file name alone: "report" becomes "report.txt", while
  // "report.log" stays as chosen.
  const QString target =
      QFileInfo(chosen).suffix().isEmpty() ? chosen + QStringLiteral(".txt") : chosen;
  const std::string fileName = QFile::encodeName(target).toStdString();
  // Asked about the completed name, since the added ".txt" may point at an existing file other
  // than the name picked in the dialog.
  if (!App.ConfirmTarget(this, target)) return;
  QString text = ProtocolText->toPlainText();
  text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  try {
    // The text has line ends between its lines but none after the last, so that one is added here:
    // two lines give two CR LF pairs.
    WriteFileReplacing(fileName, text.toStdString() + "\r\n");
    // Reached only after a successful write, so a failed save leaves the remembered folder
    // unchanged.
    App.SaveFolder = QFileInfo(target).absolutePath();
  } catch (const TFileError& error) {
    App.MessageBox().Show(this, WriteOrReadFailedText(error, App.Language()));
  }
}

void TProtocolWindow::SetLines(const std::vector<std::string>& lines) {
  QStringList text;
  for (const std::string& line : lines) text << QString::fromStdString(line);
  // Joined in one go, without a line end after the last line; an empty list leaves the box empty.
  ProtocolText->setPlainText(text.join(QLatin1Char('\n')));
}

void TProtocolWindow::OnCopy() {
  const QString selected = ProtocolText->textCursor().selectedText();
  // A selection across lines holds U+2029 where the lines end.
  QString text = selected.isEmpty() ? ProtocolText->toPlainText() : selected;
  text.replace(QChar(0x2029), QLatin1Char('\n'));
  QGuiApplication::clipboard()->setText(text);
}
