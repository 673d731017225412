// Stand-ins for the dialogs and the message box of the windows: the file selection
// (several existing files), the save dialog and a message box. The windows ask them
// through these interfaces so that tests can answer in place of a user. The Qt file
// dialogs are Qt's own, with an icon provider that tells files by their kind alone: it
// never opens a file to guess its type, which on a special file (/proc/kmsg) would wait
// for ever.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class QAbstractFileIconProvider;
class QFileDialog;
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
  // the system starts) and offers `filters` as the open dialog does.
  virtual bool Execute(QWidget* parent, const QString& folder, const QString& filters,
                       QString& fileName) = 0;
};

class IMessageBox {
 public:
  virtual ~IMessageBox() = default;
  virtual void Show(QWidget* parent, const QString& text) = 0;
  // A question with Yes and No; true for Yes. No is the default answer unless
  // `yesIsDefault`: a question whose "no" loses nothing.
  virtual bool Ask(QWidget* parent, const QString& text, bool yesIsDefault = false) = 0;
};

// A file dialog of the program: Qt's own (the same in every desktop), with the icon
// provider below and the folders' own icons left out.
std::unique_ptr<QFileDialog> MakeFileDialog(QWidget* parent, const QString& folder,
                                            const QString& filters);
// The icon provider of the program's file dialogs, one for all of them.
QAbstractFileIconProvider* PlainIconProvider();

class QtOpenDialog : public IOpenDialog {
 public:
  bool Execute(QWidget* parent, const QString& folder, const QString& filters,
               QStringList& files) override;
};

// No default extension and no overwrite question: the window puts the format's extension
// on the name afterwards, so the question would name another file; the window asks itself.
class QtSaveDialog : public ISaveDialog {
 public:
  bool Execute(QWidget* parent, const QString& folder, const QString& filters,
               QString& fileName) override;
};

class QtMessageBox : public IMessageBox {
 public:
  void Show(QWidget* parent, const QString& text) override;
  bool Ask(QWidget* parent, const QString& text, bool yesIsDefault = false) override;
};
