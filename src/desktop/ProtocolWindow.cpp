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
#include "desktop/DesktopProgram.h"
#include "desktop/Dialogs.h"
#include "desktop/MainWindow.h"
#include "desktop/Widgets.h"
#include "scan/ScanSet.h"

TProtocolWindow::TProtocolWindow(TDesktopProgram& app) : QWidget(nullptr), App(app) {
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

void TProtocolWindow::ApplyTexts() {
  SetButtonText(SaveButton, App.Text(TextId::SaveProtocol));
  SetButtonText(CopyButton, App.Text(TextId::CopyProtocol));
  SaveButton->setToolTip(App.Text(TextId::TipSaveProtocol));
  CopyButton->setToolTip(App.Text(TextId::TipCopyProtocol));
}

void TProtocolWindow::ShowProtocol() {
  // Later the window stays where the user put it.
  if (!Placed) PlaceOver(this, App.MainWindow.get());
  Placed = true;
  show();
  raise();
}

void TProtocolWindow::OnSave() {
  QString chosen;
  if (!App.SaveDialog().Execute(this, App.SaveFolder, chosen)) return;
  const QString target =
      QFileInfo(chosen).suffix().isEmpty() ? chosen + QStringLiteral(".txt") : chosen;
  const std::string fileName = QFile::encodeName(target).toStdString();
  if (App.ScanSet) {
    if (const std::string scan = SameFileAs(fileName, App.ScanSet->Files()); !scan.empty()) {
      App.MessageBox().Show(
          this, App.Text(TextId::ExportIsScanFile, {target, QString::fromStdString(scan)}));
      return;
    }
  }
  if (QFileInfo::exists(target) &&
      !App.MessageBox().Ask(this, App.Text(TextId::ExportReplaceQuestion, {target})))
    return;
  QString text = ProtocolText->toPlainText();
  text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  try {
    WriteFileReplacing(fileName, text.toStdString() + "\r\n");
    App.SaveFolder = QFileInfo(target).absolutePath();
  } catch (const TFileError& error) {
    App.MessageBox().Show(this, QString::fromStdString(error.what()));
  }
}

void TProtocolWindow::OnCopy() {
  const QString selected = ProtocolText->textCursor().selectedText();
  // A selection across lines holds U+2029 where the lines end.
  QString text = selected.isEmpty() ? ProtocolText->toPlainText() : selected;
  text.replace(QChar(0x2029), QLatin1Char('\n'));
  QGuiApplication::clipboard()->setText(text);
}
