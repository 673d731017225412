// The angle-steps window, showing the mean steps of the last Calc
// Angle Steps; Use copies them into the main window's step fields.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class TDesktopProgram;

class TAngleStepsWindow : public QWidget {
  Q_OBJECT
 public:
  explicit TAngleStepsWindow(TDesktopProgram& app);

  QLabel* VerticalStepLabel;
  QLabel* VerticalStepValue;
  QLabel* HorizontalStepLabel;
  QLabel* HorizontalStepValue;
  QPushButton* UseButton;
  QPushButton* ProtocolButton;

  // Shows the window; the first time centred over `anchor`, later where the user left it.
  void ShowOver(QWidget* anchor);

 public slots:
  void OnUse();
  void OnShowProtocol();

 private:
  TDesktopProgram& App;
  bool Placed = false;
};
