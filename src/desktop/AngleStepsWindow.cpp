#include "desktop/AngleStepsWindow.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "desktop/DesktopProgram.h"
#include "desktop/MainWindow.h"
#include "desktop/ProtocolWindow.h"
#include "desktop/Widgets.h"

TForm4::TForm4(TGuiApp& app) : QWidget(nullptr), App(app) {
  setObjectName(QStringLiteral("Form4"));
  setWindowFlags(Qt::Tool);
  setWindowTitle(QStringLiteral(" Calculating Angle Steps"));

  Label2 = NewLabel(QStringLiteral("Angle step in vertical direction (in gons):"), this);
  Label4 = NewLabel(QStringLiteral("---"), this);
  Label1 = NewLabel(QStringLiteral("Angle step in horizontal direction (in gons):"), this);
  Label3 = NewLabel(QStringLiteral("---"), this);
  // Room for the widest value the five-decimal pattern gives for a step.
  const int valueWidth = Label4->fontMetrics().horizontalAdvance(QStringLiteral("000.00000")) + 4;
  Label4->setMinimumWidth(valueWidth);
  Label3->setMinimumWidth(valueWidth);
  BitBtn1 = new QPushButton(QStringLiteral("Use"), this);
  BitBtn1->setMinimumSize(65, 41);
  Button2 = new QPushButton(QStringLiteral("Protocol"), this);
  Button2->setMinimumSize(73, 25);
  for (QPushButton* button : {BitBtn1, Button2}) {
    MakeBold(button);
    button->setAutoDefault(false);
  }

  auto* values = new QGridLayout;
  values->setHorizontalSpacing(12);
  values->setVerticalSpacing(8);
  values->addWidget(Label2, 0, 0);
  values->addWidget(Label4, 0, 1);
  values->addWidget(Label1, 1, 0);
  values->addWidget(Label3, 1, 1);

  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(16, 16, 13, 16);
  root->setSpacing(8);
  root->addLayout(values);
  root->addSpacing(4);
  root->addWidget(BitBtn1, 0, Qt::AlignVCenter);
  root->addWidget(Button2, 0, Qt::AlignVCenter);
  root->setSizeConstraint(QLayout::SetFixedSize);

  connect(BitBtn1, &QPushButton::clicked, this, &TForm4::BitBtn1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm4::Button2Click);
}

void TForm4::BitBtn1Click() {
  App.Form1->LabeledEdit1->setText(Label4->text());
  App.Form1->LabeledEdit2->setText(Label3->text());
}

void TForm4::Button2Click() { App.Form2->ShowProtocol(); }
