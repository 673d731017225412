// The help window: the short guide and the about text, paragraphs in the current
// language, read-only, with Close.
#pragma once

#include <QStringList>
#include <QWidget>

class QPushButton;
class QTextBrowser;
class TProgramServices;

class THelpWindow : public QWidget {
  Q_OBJECT
 public:
  explicit THelpWindow(TProgramServices& app);
  // The Close button in the current language.
  void ApplyTexts();

  // Shows `paragraphs` under `title`, over the main window, in a window of `size`.
  void ShowText(const QString& title, const QStringList& paragraphs, QSize size);

  QTextBrowser* TextView;
  QPushButton* CloseButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TProgramServices& App;
};
