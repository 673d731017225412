// The progress object of the desktop program: the status texts of long work appear in
// the main window's status line, from whatever thread the work sets them.
#pragma once

#include <QLabel>
#include <QPointer>

#include "common/Progress.h"

class TDesktopProgress : public TProgress {
 public:
  // The status line the texts go to; none: they are only kept.
  void ShowIn(QLabel* statusLabel) { Label = statusLabel; }

 protected:
  void StatusChanged(const std::string& text) override;

 private:
  QPointer<QLabel> Label;
};
