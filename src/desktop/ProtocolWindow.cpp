#include "desktop/ProtocolWindow.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "desktop/DesktopProgram.h"

TProtocolWindow::TProtocolWindow(TDesktopProgram& app) : QWidget(nullptr), App(app) {
  setObjectName(QStringLiteral("ProtocolWindow"));
  setWindowFlags(Qt::Tool);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setWindowTitle(QStringLiteral(" Protocol"));
  ProtocolText = new QPlainTextEdit(this);
  ProtocolText->setLineWrapMode(QPlainTextEdit::NoWrap);
  ProtocolText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  ProtocolText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The report's columns line up only in a fixed-pitch font.
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setPointSize(9);
  ProtocolText->setFont(font);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(ProtocolText);
  resize(666, 504);
}

void TProtocolWindow::ShowProtocol() {
  show();
  raise();
}
