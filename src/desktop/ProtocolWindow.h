// protocol: the protocol window (ProtocolWindow), the one text box every report of the
// program is written into.
#pragma once

#include <QWidget>

class QPlainTextEdit;
class TDesktopProgram;

class TProtocolWindow : public QWidget {
  Q_OBJECT
 public:
  explicit TProtocolWindow(TDesktopProgram& app);

  // Shows the window without taking the input away from the others.
  void ShowProtocol();

  QPlainTextEdit* ProtocolText;

 private:
  TDesktopProgram& App;
};
