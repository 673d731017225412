#include "desktop/DesktopProgress.h"

#include <QThread>

void TDesktopProgress::StatusChanged(const std::string& text) {
  const QString shown = QString::fromStdString(text);
  if (!Label) return;
  if (QThread::currentThread() == Label->thread()) {
    // Work on the window's thread does not come back to the event loop before it ends:
    // the new text is painted at once.
    Label->setText(shown);
    Label->repaint();
    return;
  }
  QMetaObject::invokeMethod(
      Label.data(),
      [label = Label, shown] {
        if (label) label->setText(shown);
      },
      Qt::QueuedConnection);
}
