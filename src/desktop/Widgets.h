// Small pieces the windows share: an edit field with its own label, bold captions,
// putting a language text on a control, filling a text's %1 %2 ... and placing a window.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QStringList>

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

// `text` with %1, %2, ... replaced by args[0], args[1], ... in one pass, so that a file
// name holding "%2" stays as it is; a mark without its argument stays too.
QString FillIn(const QString& text, const QStringList& args);

// Moves `window` so that it lies centred over `anchor` (where the anchor was last, when it
// is hidden), but wholly on the anchor's screen: its title bar never leaves the screen,
// even when the anchor lies partly off it.
void PlaceOver(QWidget* window, const QWidget* anchor);
