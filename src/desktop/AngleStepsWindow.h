// Unit4: the angle-steps window (Form4), showing the mean steps of the last Calc
// Angle Steps; Use copies them into the main window's step fields.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class TGuiApp;

class TForm4 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm4(TGuiApp& app);

  QLabel* Label2;
  QLabel* Label4;
  QLabel* Label1;
  QLabel* Label3;
  QPushButton* BitBtn1;
  QPushButton* Button2;

 public slots:
  void BitBtn1Click();
  void Button2Click();

 private:
  TGuiApp& App;
};
