/*
 * Puts Qt's own file dialogs and message boxes behind the interfaces through which the windows ask
 * the user. Both file dialogs come from MakeFileDialog, which gives them the shared icon provider,
 * and differ in their mode and options. Each call blocks until the user has answered, and a
 * cancelled file dialog leaves the caller's output argument untouched.
 */
#include "desktop/Dialogs.h"

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QStyle>

namespace {

// Icons and type names by the kind of entry alone (drive, folder, file), from the style:
// Qt's provider would look into a file whose name says nothing of its type.
class TPlainIconProvider : public QAbstractFileIconProvider {
 public:
  QIcon icon(IconType type) const override {
    QStyle* style = QApplication::style();
    if (!style) return {};
    switch (type) {
      case Computer:
        return style->standardIcon(QStyle::SP_ComputerIcon);
      case Drive:
        return style->standardIcon(QStyle::SP_DriveHDIcon);
      case Folder:
        return style->standardIcon(QStyle::SP_DirIcon);
      default:
        return style->standardIcon(QStyle::SP_FileIcon);
    }
  }
  QIcon icon(const QFileInfo& info) const override {
    // The root is tested first, because it is a directory too and would otherwise get the folder
    // icon.
    if (info.isRoot()) return icon(Drive);
    return icon(info.isDir() ? Folder : File);
  }
  QString type(const QFileInfo& info) const override {
    if (info.isDir()) return QStringLiteral("Folder");
    const QString suffix = info.suffix();
    // The type is named from the suffix alone: "scan.ptx" gives "PTX File", and a name without a
    // suffix gives "File".
    return suffix.isEmpty() ? QStringLiteral("File") : suffix.toUpper() + QStringLiteral(" File");
  }
};

}  // namespace

QAbstractFileIconProvider* PlainIconProvider() {
  // One static object serves all dialogs and outlives them, as a dialog holds no more than a
  // pointer to it.
  static TPlainIconProvider provider;
  return &provider;
}

std::unique_ptr<QFileDialog> MakeFileDialog(QWidget* parent, const QString& folder,
                                            const QString& filters) {
  auto dialog = std::make_unique<QFileDialog>(parent, QString(), folder, filters);
  // The icon provider works in Qt's own dialog alone; a native one would ignore it.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setOption(QFileDialog::DontUseCustomDirectoryIcons);
  dialog->setIconProvider(PlainIconProvider());
  return dialog;
}

bool QtOpenDialog::Execute(QWidget* parent, const QString& folder, const QString& filters,
                           QStringList& files) {
  const std::unique_ptr<QFileDialog> dialog = MakeFileDialog(parent, folder, filters);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return false;
  files = dialog->selectedFiles();
  return true;
}

bool QtSaveDialog::Execute(QWidget* parent, const QString& folder, const QString& filters,
                           QString& fileName) {
  const std::unique_ptr<QFileDialog> dialog = MakeFileDialog(parent, folder, filters);
  // Allows a name that does not exist yet, which the open dialog's mode refuses.
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setOption(QFileDialog::DontConfirmOverwrite);
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return false;
  fileName = dialog->selectedFiles().first();
  return true;
}

void QtMessageBox::Show(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text,
                  QMessageBox::Ok, parent);
  box.exec();
}

bool QtMessageBox::Ask(QWidget* parent, const QString& text, bool yesIsDefault) {
  QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(), text,
                  QMessageBox::Yes | QMessageBox::No, parent);
  // The default button is the one Enter presses. Escape or closing the box counts as No in either
  // case.
  box.setDefaultButton(yesIsDefault ? QMessageBox::Yes : QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}
