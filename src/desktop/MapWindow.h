// The map window: the last run over the reference scan's directions (W across, Ze down),
// one value at a time from a list, with zoom by the wheel, panning by dragging, the point
// under the cursor and its values, a small histogram of the shown value, and Save as PNG.
// The picture is the core's renderer's: square in angle, or with "one pixel per step" the
// very picture the command line writes with --map.
#pragma once

#include <QImage>
#include <QWidget>
#include <array>
#include <memory>

#include "desktop/SquareMapCells.h"
#include "output/MapRender.h"
#include "run/RunSettings.h"

class TLanguagePack;

class ISaveDialog;
class QCheckBox;
class QLabel;
class QSettings;
class QLineEdit;
class QListWidget;
class QPushButton;
class TProgramServices;
class TMapIndex;

// Every text the window shows, by meaning, in one table, so that a language pack can take
// them over.
enum class TMapText {
  WindowTitle,
  MapButton,
  ValueListCaption,
  FitButton,
  SaveButton,
  HoverHint,
  HoverPoint,    // %1 W, %2 Ze, %3 D, %4 pnum, %5 sD, %6 sW, %7 sZe, %8 sI, %9 I
  HoverNoPoint,  // %1 W, %2 Ze
  HistogramCaption,
  NoPointCount,  // %1 cells
  NoResult,
  SaveFailed,  // %1 file, %2 reason
  PngFilter,
  ValuePnum,
  ValueSD,
  ValueSW,
  ValueSZe,
  ValueSI,
  ValueIntensity,
  ValueDistance,
  ValueDistanceChange,
  RangeCaption,
  RangeWrong,
};

// The text of a key in the language of the pack.
QString MapText(const TLanguagePack& lang, TMapText key);

// The picture, zoomed by the wheel about the cursor and moved by dragging; reports the
// image pixel under the cursor.
class TMapView : public QWidget {
  Q_OBJECT
 public:
  explicit TMapView(QWidget* parent);
  // Shows `image`, which must stay valid while shown, fitted into the view.
  void SetImage(const QImage& image);
  void Fit();
  double Scale() const { return Zoom; }
  // The image position under a point of the view, and back.
  QPointF ImagePosition(QPointF viewPosition) const;
  QPointF ViewPosition(QPointF imagePosition) const;

 signals:
  // The image pixel under the cursor; (-1, -1) once it leaves the view.
  void Hovered(QPoint pixel);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QImage Image;
  double Zoom = 1;
  QPointF Origin;  // where the image's top-left corner lies in the view
  bool Dragging = false;
  bool Fitted = true;  // follows the view's size until the user zooms or drags
  QPointF DragStart;
};

// The cells of the shown value per colour of the scale, drawn in those colours, with the
// scale's ends below.
class TMapHistogram : public QWidget {
  Q_OBJECT
 public:
  explicit TMapHistogram(QWidget* parent);
  void SetPicture(const TMapPicture& picture);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // The bars as drawn: cells and palette entry of each, left to right.
  struct TBar {
    int64_t Cells = 0;
    uint8_t Colour = 0;
    QString Label;  // under the bar, for a discrete value
  };
  const std::vector<TBar>& Bars() const { return BarList; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<TBar> BarList;
  std::vector<QRgb> Palette;
  QString LowText, HighText;
};

class TMapWindow : public QWidget {
  Q_OBJECT
 public:
  explicit TMapWindow(TProgramServices& app);
  ~TMapWindow() override;

  // Draws the map of the program's last run and shows the window; false (with a message)
  // when the loaded scans are not those the run was made from.
  bool ShowRun();
  // The choice of one pixel per step, as kept between starts.
  void KeepSettings(QSettings& settings) const;
  void TakeSettings(const QSettings& settings);
  // Puts the current language table on the window.
  void ApplyTexts();
  // The text of a key in the current language.
  QString Text(TMapText key) const;

  QListWidget* ValueList;
  TMapView* View;
  TMapHistogram* Histogram;
  QLabel* ValueCaption;
  QLabel* HistogramCaption;
  QLabel* HoverLabel;
  QPushButton* FitButton;
  QPushButton* SaveButton;
  // One picture cell per angular step on each axis, as the command line draws; off: cells
  // square in angle.
  QCheckBox* OnePixelPerStepBox;
  // Fixed ends of the colour scale; both empty: the percentiles.
  QLabel* RangeCaption;
  QLineEdit* RangeLowEdit;
  QLineEdit* RangeHighEdit;
  // Asks for the PNG file's name: the window's own file dialog unless replaced.
  ISaveDialog* SaveDialog;

  const TMapPicture* Picture() const { return Shown.get(); }
  // The record shown at an image pixel, or -1.
  int32_t PointAtPixel(QPoint pixel) const;

 public slots:
  void OnValueChosen();
  void OnSave();
  void OnHovered(QPoint pixel);
  // Takes the scale's ends from the two fields and draws the map again; a message when
  // they are not two numbers in order (or both empty).
  void OnRangeEdited();

 private:
  void Draw(TMapValue value);
  // The map cell under a picture cell (column, row from the map's corner).
  QPoint CellAt(int32_t column, int32_t row) const;

  TProgramServices& App;
  TMapFrame DrawnFrame;  // where the picture's cells lie
  TSquareMapCells::TStretch Stretch;
  TMapScaleOptions Scale;
  std::unique_ptr<TMapPicture> Shown;
  QImage ShownImage;  // over Shown's pixels
  std::unique_ptr<TMapIndex> Index;
  std::unique_ptr<ISaveDialog> OwnSaveDialog;
};
