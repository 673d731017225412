// The angle-steps window, showing the mean steps of the last Calc
// Angle Steps; Use hands them to the program, which puts them into the step fields.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class TProgramServices;

class TAngleStepsWindow : public QWidget {
  Q_OBJECT
 public:
  explicit TAngleStepsWindow(TProgramServices& app);

  QLabel* VerticalStepLabel;
  QLabel* VerticalStepValue;
  QLabel* HorizontalStepLabel;
  QLabel* HorizontalStepValue;
  QPushButton* UseButton;
  QPushButton* ProtocolButton;

  // Shows the steps; the first time centred over `anchor`, later where the user left it.
  void ShowSteps(const QString& vertical, const QString& horizontal, QWidget* anchor);
  // This window's texts in the current language.
  void ApplyTexts();

 public slots:
  void OnUse();
  void OnShowProtocol();

 signals:
  // Use: the steps for the main window's step fields.
  void StepsChosen(const QString& vertical, const QString& horizontal);
  void ProtocolRequested();

 private:
  TProgramServices& App;
  bool Placed = false;
};
