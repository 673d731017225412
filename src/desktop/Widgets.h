// Small pieces the four windows share: an edit field with its own label,
// bold captions, and putting a language text on a control.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QString>

class QAbstractButton;
class QWidget;

// An edit field carrying the label that names it; the label is laid out beside it by
// the owning window.
class TLabeledEdit : public QLineEdit {
  Q_OBJECT
 public:
  TLabeledEdit(const QString& caption, const QString& text, QWidget* parent);
  QLabel* EditLabel;
};

// A plain-text label: language texts are shown as they stand, never as rich text.
QLabel* NewLabel(const QString& caption, QWidget* parent);
void MakeBold(QWidget* widget);
// Button captions treat "&" as a shortcut mark; a text from a pack shows it as it is.
void SetButtonText(QAbstractButton* button, const QString& text);
