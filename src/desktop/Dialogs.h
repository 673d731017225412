// Stand-ins for the dialogs and the message box of the windows: the file selection
// (several existing files), the save dialog and a message box. The windows ask them
// through these interfaces so that tests can answer in place of a user.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

class IOpenDialog {
 public:
  virtual ~IOpenDialog() = default;
  // True with the chosen files (full paths, in the dialog's order) when confirmed. The
  // dialog opens in `folder` (empty: where the system starts) and offers `filters`
  // ("Name (*.a *.b);;...", the first chosen).
  virtual bool Execute(QWidget* parent, const QString& folder, const QString& filters,
                       QStringList& files) = 0;
};

class ISaveDialog {
 public:
  virtual ~ISaveDialog() = default;
  // True with the chosen name when confirmed; the dialog opens in `folder` (empty: where
  // the system starts).
  virtual bool Execute(QWidget* parent, const QString& folder, QString& fileName) = 0;
};

class IMessageBox {
 public:
  virtual ~IMessageBox() = default;
  virtual void Show(QWidget* parent, const QString& text) = 0;
  // A question with Yes and No; true for Yes.
  virtual bool Ask(QWidget* parent, const QString& text) = 0;
};

class QtOpenDialog : public IOpenDialog {
 public:
  bool Execute(QWidget* parent, const QString& folder, const QString& filters,
               QStringList& files) override;
};

// Filter "*.txt|*.txt"; no default extension and no overwrite question (the window
// puts ".txt" on the name afterwards, so the question would name another file: the
// window asks itself).
class QtSaveDialog : public ISaveDialog {
 public:
  bool Execute(QWidget* parent, const QString& folder, QString& fileName) override;
};

class QtMessageBox : public IMessageBox {
 public:
  void Show(QWidget* parent, const QString& text) override;
  bool Ask(QWidget* parent, const QString& text) override;
};
