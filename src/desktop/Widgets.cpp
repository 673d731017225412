/*
 * Gives the windows shared helpers for labels, button captions, text marks and placement. Labels
 * and buttons take texts literally: NewLabel sets the plain-text format before the text, and
 * SetButtonText doubles each "&". FillIn and PlaceOver compute their result from the arguments and
 * keep no state.
 */
#include "desktop/Widgets.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

// The label is a child of the same parent, not of the field, so hiding the field leaves it
// visible.
TLabeledEdit::TLabeledEdit(const QString& caption, const QString& text, QWidget* parent)
    : QLineEdit(text, parent), EditLabel(NewLabel(caption, parent)) {}

QLabel* NewLabel(const QString& caption, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(caption);
  return label;
}

void MakeBold(QWidget* widget) {
  QFont font = widget->font();
  font.setBold(true);
  widget->setFont(font);
}

void SetButtonText(QAbstractButton* button, const QString& text) {
  QString escaped = text;
  escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
  button->setText(escaped);
}

QString FillIn(const QString& text, const QStringList& args) {
  QString filled;
  filled.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c == QLatin1Char('%') && i + 1 < text.size() && text.at(i + 1) >= QLatin1Char('1') &&
        text.at(i + 1) <= QLatin1Char('9')) {
      // One digit is read: "%10" is the first argument followed by "0".
      const qsizetype n = text.at(i + 1).unicode() - '1';
      if (n < args.size()) {
        filled += args.at(n);
        ++i;
        continue;
      }
    }
    filled += c;
  }
  return filled;
}

void PlaceOver(QWidget* window, const QWidget* anchor) {
  QScreen* screen = anchor ? anchor->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // A window never shown has no frame yet: its frame is taken as its size.
  const QSize size = window->frameGeometry().size().expandedTo(window->size());
  QPoint centre = anchor ? anchor->frameGeometry().center() : area.center();
  if (!area.contains(centre)) centre = area.center();
  // right() is the last pixel inside, hence the + 1: on a screen 1920 wide starting at 0, a window
  // 666 wide gets an x of at most 1254. The max puts a window wider than the screen at its left
  // edge.
  const int x = std::clamp(centre.x() - size.width() / 2, area.left(),
                           std::max(area.left(), area.right() + 1 - size.width()));
  const int y = std::clamp(centre.y() - size.height() / 2, area.top(),
                           std::max(area.top(), area.bottom() + 1 - size.height()));
  window->move(x, y);
}
