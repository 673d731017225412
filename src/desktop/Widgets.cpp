#include "desktop/Widgets.h"

#include <QAbstractButton>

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
