// protocol: the protocol window (Form2), the one text box every report of the
// program is written into.
#pragma once

#include <QWidget>

class QPlainTextEdit;
class TGuiApp;

class TForm2 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm2(TGuiApp& app);

  // Shows the window without taking the input away from the others.
  void ShowProtocol();

  QPlainTextEdit* Memo1;

 private:
  TGuiApp& App;
};
