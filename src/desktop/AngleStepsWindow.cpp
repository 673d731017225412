/*
 * Shows two angle steps as text and hands the same text back when the user picks them. The
 * constructor builds the widgets with English captions and a placeholder for each value, and
 * ApplyTexts replaces the captions whenever the language changes. ShowSteps fills the value
 * labels, and OnUse reads those labels again, so the labels are the sole store of the steps.
 */
#include "desktop/AngleStepsWindow.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "desktop/ProgramServices.h"
#include "desktop/Widgets.h"

TAngleStepsWindow::TAngleStepsWindow(TProgramServices& app) : QWidget(nullptr), App(app) {
  setObjectName(QStringLiteral("AngleStepsWindow"));
  setWindowFlags(Qt::Tool);
  setWindowTitle(QStringLiteral(" Calculating Angle Steps"));

  VerticalStepLabel = NewLabel(QStringLiteral("Angle step in vertical direction (in gons):"), this);
  VerticalStepValue = NewLabel(QStringLiteral("---"), this);
  HorizontalStepLabel =
      NewLabel(QStringLiteral("Angle step in horizontal direction (in gons):"), this);
  HorizontalStepValue = NewLabel(QStringLiteral("---"), this);
  // Room for the widest value the five-decimal pattern gives for a step.
  const int valueWidth =
      VerticalStepValue->fontMetrics().horizontalAdvance(QStringLiteral("000.00000")) + 4;
  VerticalStepValue->setMinimumWidth(valueWidth);
  HorizontalStepValue->setMinimumWidth(valueWidth);
  UseButton = new QPushButton(QStringLiteral("Use"), this);
  UseButton->setMinimumSize(65, 41);
  ProtocolButton = new QPushButton(QStringLiteral("Protocol"), this);
  ProtocolButton->setMinimumSize(73, 25);
  for (QPushButton* button : {UseButton, ProtocolButton}) {
    MakeBold(button);
    button->setAutoDefault(false);
  }

  auto* values = new QGridLayout;
  values->setHorizontalSpacing(12);
  values->setVerticalSpacing(8);
  values->addWidget(VerticalStepLabel, 0, 0);
  values->addWidget(VerticalStepValue, 0, 1);
  values->addWidget(HorizontalStepLabel, 1, 0);
  values->addWidget(HorizontalStepValue, 1, 1);

  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(16, 16, 13, 16);
  root->setSpacing(8);
  root->addLayout(values);
  root->addSpacing(4);
  root->addWidget(UseButton, 0, Qt::AlignVCenter);
  root->addWidget(ProtocolButton, 0, Qt::AlignVCenter);
  // The window follows the size its layout needs and cannot be resized by hand, so a longer
  // caption from another language widens it instead of being cut.
  root->setSizeConstraint(QLayout::SetFixedSize);

  connect(UseButton, &QPushButton::clicked, this, &TAngleStepsWindow::OnUse);
  connect(ProtocolButton, &QPushButton::clicked, this, &TAngleStepsWindow::OnShowProtocol);
}

void TAngleStepsWindow::ApplyTexts() {
  setWindowTitle(App.Text(TextId::AngleStepsTitle));
  VerticalStepLabel->setText(App.Text(TextId::VerticalStepResult));
  HorizontalStepLabel->setText(App.Text(TextId::HorizontalStepResult));
  SetButtonText(UseButton, App.Text(TextId::Use));
  SetButtonText(ProtocolButton, App.Text(TextId::Protocol));
  UseButton->setToolTip(App.Text(TextId::TipUse));
  ProtocolButton->setToolTip(App.Text(TextId::TipProtocol));
}

void TAngleStepsWindow::ShowSteps(const QString& vertical, const QString& horizontal,
                                  QWidget* anchor) {
  VerticalStepValue->setText(vertical);
  HorizontalStepValue->setText(horizontal);
  // Fitting comes before placing, because centring over the anchor needs the size that the new
  // texts give.
  adjustSize();
  if (!Placed) PlaceOver(this, anchor);
  Placed = true;
  show();
  raise();
}

void TAngleStepsWindow::OnUse() {
  // The texts go out as shown, without being read as numbers, so the fields receive the same
  // digits and decimal sign that the user saw.
  emit StepsChosen(VerticalStepValue->text(), HorizontalStepValue->text());
}

void TAngleStepsWindow::OnShowProtocol() { emit ProtocolRequested(); }
