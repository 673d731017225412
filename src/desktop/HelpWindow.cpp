/*
 * Shows a title and a list of paragraphs in one reusable tool window. Each call of ShowText
 * replaces the whole content, sets the size and brings the window to the front, so the guide and
 * the about text share it.
 */
#include "desktop/HelpWindow.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "desktop/ProgramServices.h"
#include "desktop/Widgets.h"

THelpWindow::THelpWindow(TProgramServices& app) : QWidget(nullptr), App(app) {
  setObjectName(QStringLiteral("HelpWindow"));
  setWindowFlags(Qt::Tool);
  TextView = new QTextBrowser(this);
  // A click on a link must not make the browser load another document in place of the text.
  TextView->setOpenLinks(false);
  TextView->setFrameShape(QFrame::NoFrame);
  CloseButton = new QPushButton(this);
  CloseButton->setMinimumWidth(75);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(CloseButton);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->addWidget(TextView, 1);
  layout->addLayout(buttons);
  connect(CloseButton, &QPushButton::clicked, this, &QWidget::close);
}

void THelpWindow::ShowText(const QString& title, const QStringList& paragraphs, QSize size) {
  setWindowTitle(title);
  ApplyTexts();
  // Texts of a pack are shown as they stand, never as markup.
  QString html;
  for (const QString& paragraph : paragraphs)
    html += QStringLiteral("<p>") + paragraph.toHtmlEscaped() + QStringLiteral("</p>");
  TextView->setHtml(html);
  // The size is set before placing, since the position over the anchor is worked out from it.
  resize(size);
  PlaceOver(this, App.Anchor);
  show();
  raise();
  activateWindow();
}

void THelpWindow::ApplyTexts() { SetButtonText(CloseButton, App.Text(TextId::Close)); }

void THelpWindow::keyPressEvent(QKeyEvent* event) {
  // A plain QWidget, unlike a QDialog, does not close on Escape by itself.
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}
