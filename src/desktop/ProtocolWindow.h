// protocol: the protocol window (ProtocolWindow), the one text box every report of the
// program is written into; the user reads it, saves it as a text file or copies it.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

class QPlainTextEdit;
class QPushButton;
class TProgramServices;

class TProtocolWindow : public QWidget {
  Q_OBJECT
 public:
  explicit TProtocolWindow(TProgramServices& app);

  // Shows the window without taking the input away from the others; the first time
  // over the main window.
  void ShowProtocol();
  void ApplyTexts();
  // Replaces the text with a report.
  void SetLines(const std::vector<std::string>& lines);

  QPlainTextEdit* ProtocolText;
  QPushButton* SaveButton;
  QPushButton* CopyButton;

 public slots:
  // The protocol as a text file (CR LF line ends, as the exports), through the save
  // dialog; never over a loaded scan, and an existing file only when the user agrees.
  void OnSave();
  // The selected part, or all of it, to the clipboard.
  void OnCopy();

 private:
  TProgramServices& App;
  bool Placed = false;
};
