/*
 * Draws the last run as a picture over the reference scan's directions and answers what lies under
 * the cursor. Draw turns the session's cells into a rendered picture, hands its pixels to the view
 * and its cell counts to the histogram, and keeps an index from cells to records. The view maps
 * between widget and image positions and emits the hovered pixel, which OnHovered takes back
 * through the picture's margin and the stretch to a record of the result store. Picture, stretch,
 * drawn frame and index belong together and are replaced together by Draw. ShowRun has to come
 * first: until it has drawn once, the other handlers store a choice or return without drawing.
 */
#include "desktop/MapWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "common/FileError.h"
#include "desktop/Dialogs.h"
#include "desktop/OutcomeTexts.h"
#include "desktop/ProgramServices.h"
#include "desktop/RegionalNumbers.h"
#include "desktop/Widgets.h"
#include "lang/LanguagePack.h"
#include "output/Map.h"
#include "output/PngWriter.h"
#include "output/ResultStore.h"
#include "scan/ScanSet.h"
#include "session/Session.h"
#include "session/SessionTexts.h"

// HoverPoint is joined from two pack texts, one a line, and the caller fills the joined string.
// The placeholders therefore number on across both: %1 to %9 may be spread over the two lines, but
// none may restart at %1 in the second.
QString MapText(const TLanguagePack& lang, TMapText key) {
  auto text = [&](TextId id) { return QString::fromStdString(lang.Text(id)); };
  switch (key) {
    case TMapText::WindowTitle:
      return text(TextId::MapWindowTitle);
    case TMapText::MapButton:
      return text(TextId::MapButton);
    case TMapText::ValueListCaption:
      return text(TextId::MapValueListCaption);
    case TMapText::FitButton:
      return text(TextId::MapFitButton);
    case TMapText::SaveButton:
      return text(TextId::MapSaveButton);
    case TMapText::HoverHint:
      return text(TextId::MapHoverHint);
    case TMapText::HoverPoint:
      return text(TextId::MapHoverPoint1) + QLatin1Char('\n') + text(TextId::MapHoverPoint2);
    case TMapText::HoverNoPoint:
      return text(TextId::MapHoverNoPoint);
    case TMapText::HistogramCaption:
      return text(TextId::MapHistogramCaption);
    case TMapText::NoPointCount:
      return text(TextId::MapNoPointCount);
    case TMapText::NoResult:
      return text(TextId::MapNoResult);
    case TMapText::SaveFailed:
      return text(TextId::MapSaveFailed);
    case TMapText::PngFilter:
      return text(TextId::MapPngFilter);
    case TMapText::ValuePnum:
      return text(TextId::MapValuePnum);
    case TMapText::ValueSD:
      return text(TextId::MapValueSD);
    case TMapText::ValueSW:
      return text(TextId::MapValueSW);
    case TMapText::ValueSZe:
      return text(TextId::MapValueSZe);
    case TMapText::ValueSI:
      return text(TextId::MapValueSI);
    case TMapText::ValueIntensity:
      return text(TextId::MapValueIntensity);
    case TMapText::ValueDistance:
      return text(TextId::MapValueDistance);
    case TMapText::ValueDistanceChange:
      return text(TextId::MapValueDistanceChange);
    case TMapText::RangeCaption:
      return text(TextId::MapRangeCaption);
    case TMapText::RangeWrong:
      return text(TextId::MapRangeWrong);
  }
  // Reached just for a number that is no enumerator. The switch has no default, so a compiler that
  // checks enum switches can report a key added without a case.
  return {};
}

namespace {

// The list entry of each value, in the order of MapValues().
TMapText ValueText(TMapValue value) {
  switch (value) {
    case TMapValue::Pnum:
      return TMapText::ValuePnum;
    case TMapValue::sD:
      return TMapText::ValueSD;
    case TMapValue::sW:
      return TMapText::ValueSW;
    case TMapValue::sZe:
      return TMapText::ValueSZe;
    case TMapValue::sI:
      return TMapText::ValueSI;
    case TMapValue::Intensity:
      return TMapText::ValueIntensity;
    case TMapValue::Distance:
      return TMapText::ValueDistance;
    case TMapValue::DistanceChange:
      return TMapText::ValueDistanceChange;
  }
  return TMapText::ValuePnum;
}

// The file dialog of Save as PNG: PNG files, ".png" added to a name without it, the
// overwrite question of the platform.
class TPngSaveDialog : public ISaveDialog {
 public:
  // Writes `fileName` only when the dialog was accepted with a file; on false the caller's string
  // is as it was.
  bool Execute(QWidget* parent, const QString& folder, const QString& filters,
               QString& fileName) override {
    const std::unique_ptr<QFileDialog> dialog = MakeFileDialog(parent, folder, filters);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // Qt adds this suffix just to a name that has none. A name such as "map.v2" counts as having
    // one and passes unchanged, so OnSave checks the ending again.
    dialog->setDefaultSuffix(QStringLiteral("png"));
    // The window asks before it replaces a file, after it has checked the name.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return false;
    fileName = dialog->selectedFiles().first();
    return true;
  }
};

// Limits shared by fitting and the wheel: at 0.02 one view pixel covers 50 image pixels, at 64 one
// image pixel is 64 view pixels wide. The lower one also keeps Zoom above zero, which
// ImagePosition divides by.
constexpr double MinZoom = 0.02, MaxZoom = 64;

}  // namespace

// ---- view -----------------------------------------------------------------------------

TMapView::TMapView(QWidget* parent) : QWidget(parent) {
  // Without tracking, Qt sends move events only while a button is held, and the values under the
  // cursor would not follow it.
  setMouseTracking(true);
  setMinimumSize(240, 160);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setCursor(Qt::CrossCursor);
}

// Resets zoom and position as well: a new picture starts fitted, even when the user had zoomed
// into the last one.
void TMapView::SetImage(const QImage& image) {
  Image = image;
  Fit();
}

void TMapView::Fit() {
  // Set before the early return, so that a view without an image or a size yet is still fitted by
  // a later resize.
  Fitted = true;
  if (Image.isNull() || width() < 1 || height() < 1) return;
  // The smaller ratio lets the whole image fit, and the rest is shared evenly as a border. An
  // image of 1000 x 500 in a view of 500 x 400 gives min(0.5, 0.8) = 0.5, is drawn 500 x 250 and
  // gets the origin (0, 75).
  Zoom = std::clamp(std::min(static_cast<double>(width()) / Image.width(),
                             static_cast<double>(height()) / Image.height()),
                    MinZoom, MaxZoom);
  Origin = QPointF((width() - Image.width() * Zoom) / 2, (height() - Image.height() * Zoom) / 2);
  update();
}

// The inverse of ViewPosition: view = image * Zoom + Origin. Painting, zooming and hovering all
// rest on this one relation, so a change to it has to be made in each of them.
QPointF TMapView::ImagePosition(QPointF viewPosition) const {
  return (viewPosition - Origin) / Zoom;
}

QPointF TMapView::ViewPosition(QPointF imagePosition) const {
  return imagePosition * Zoom + Origin;
}

void TMapView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  if (Image.isNull()) return;
  // Translation comes before scaling because Origin is in view pixels; the other way round it
  // would be multiplied by Zoom.
  painter.translate(Origin);
  painter.scale(Zoom, Zoom);
  painter.drawImage(QPointF(0, 0), Image);
}

void TMapView::wheelEvent(QWheelEvent* event) {
  if (Image.isNull()) return;
  const QPointF at = event->position();
  const QPointF fixed = ImagePosition(at);  // stays under the cursor
  // A usual wheel notch is 120 units and zooms by 1.25, two notches by 1.5625, and a notch back
  // undoes one forward. The clamp has to come before the origin is worked out: at a limit Zoom
  // stays the same and so does Origin, so the picture does not creep.
  Zoom = std::clamp(Zoom * std::pow(1.25, event->angleDelta().y() / 120.0), MinZoom, MaxZoom);
  // Solves at = fixed * Zoom + Origin for the origin. With the cursor at 100, origin 0 and zoom 1,
  // the fixed image position is 100; at zoom 1.25 the origin becomes 100 - 125 = -25, and 100 *
  // 1.25 - 25 is 100 again.
  Origin = at - fixed * Zoom;
  Fitted = false;
  update();
  const QPointF p = ImagePosition(at);
  // Sent from here too, since turning the wheel brings no move event. The pixel may lie outside
  // the image; OnHovered does its own bounds check.
  emit Hovered(QPoint(static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y()))));
  event->accept();
}

void TMapView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  Dragging = true;
  DragStart = event->position();
  setCursor(Qt::ClosedHandCursor);
}

void TMapView::mouseMoveEvent(QMouseEvent* event) {
  if (Dragging) {
    Origin += event->position() - DragStart;
    // Moved along with the cursor, so that the next event adds just its own distance and not the
    // whole way since the press again.
    DragStart = event->position();
    Fitted = false;
    update();
  }
  const QPointF p = ImagePosition(event->position());
  // Rounds down rather than towards zero: a position of -0.4 becomes -1, which is outside, where a
  // plain cast would make it pixel 0.
  const QPoint pixel(static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y())));
  emit Hovered(Image.valid(pixel) ? pixel : QPoint(-1, -1));
}

void TMapView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  Dragging = false;
  setCursor(Qt::CrossCursor);
}

void TMapView::resizeEvent(QResizeEvent*) {
  // After a zoom or drag the user's own zoom and origin are kept when the window changes size.
  if (Fitted) Fit();
}

void TMapView::leaveEvent(QEvent*) { emit Hovered(QPoint(-1, -1)); }

// ---- histogram ------------------------------------------------------------------------

TMapHistogram::TMapHistogram(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize TMapHistogram::sizeHint() const { return {320, 4 * fontMetrics().height() + 8}; }

QSize TMapHistogram::minimumSizeHint() const { return {120, 4 * fontMetrics().height() + 8}; }

// Chooses among three layouts: one bar for a picture with a single value, one labelled bar a value
// for up to 64 whole values, and otherwise bars over groups of colour levels with the scale's ends
// written below.
void TMapHistogram::SetPicture(const TMapPicture& picture) {
  Palette.clear();
  for (const TRgb& c : picture.Image.Palette) Palette.push_back(qRgb(c.R, c.G, c.B));
  BarList.clear();
  // Emptied first because only the last layout sets them; otherwise the ends of an earlier picture
  // would stay under labelled bars.
  LowText = HighText = QString();
  // Both ends count: whole values from 2 to 5 make 5 - 2 + 1 = 4 bars.
  const double kinds = picture.High - picture.Low + 1;
  if (picture.Flat) {
    const uint8_t colour = picture.ColourOf(static_cast<float>(picture.Low));
    // A flat picture without a cell of its value gets no bar, and paintEvent then leaves the area
    // blank.
    if (picture.Counts[colour] > 0)
      BarList.push_back(
          {picture.Counts[colour], colour, QString::fromStdString(MapNumberText(picture.Low, 9))});
  } else if (picture.Discrete && kinds <= 64 && picture.Low == std::floor(picture.Low)) {
    for (int k = 0; k < kinds; ++k) {
      const double count = picture.Low + static_cast<double>(k);
      const uint8_t colour = picture.ColourOf(static_cast<float>(count));
      BarList.push_back(
          {picture.Counts[colour], colour, QString::fromStdString(MapNumberText(count, 9))});
    }
  } else {
    // Four levels a bar: 63 bars.
    for (int level = 0; level < MapPalette::Levels; level += 4) {
      TBar bar;
      for (int k = level; k < level + 4; ++k)
        bar.Cells += picture.Counts[MapPalette::FirstLevel + k];
      // The bar takes the third of its four levels as its colour, close to the middle of the
      // group.
      bar.Colour = static_cast<uint8_t>(MapPalette::FirstLevel + level + 2);
      BarList.push_back(bar);
    }
    LowText = QString::fromStdString(MapNumberText(picture.Low, 4));
    HighText = QString::fromStdString(MapNumberText(picture.High, 4));
  }
  update();
}

void TMapHistogram::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int text = fontMetrics().height();
  // Keeps one line of text free below the bars, for either the bar labels or the two ends.
  const QRect area = rect().adjusted(1, 1, -1, -text - 2);
  painter.fillRect(rect(), palette().base());
  if (BarList.empty() || area.width() < 1 || area.height() < 1) return;
  // Starts at 1 so that bars which are all empty do not lead to a division by zero below.
  int64_t most = 1;
  for (const TBar& bar : BarList) most = std::max(most, bar.Cells);
  const double width = static_cast<double>(area.width()) / static_cast<double>(BarList.size());
  for (size_t k = 0; k < BarList.size(); ++k) {
    const TBar& bar = BarList[k];
    // Heights are relative to the fullest bar and rounded, so a small count can vanish: 1 cell
    // against 1000 in an area 50 high gives 0.05, which is no row at all.
    const int height =
        static_cast<int>(std::lround(static_cast<double>(area.height()) *
                                     static_cast<double>(bar.Cells) / static_cast<double>(most)));
    // Both edges are rounded from the exact position, so errors do not add up and neighbours share
    // an edge. For 63 bars in 100 pixels a bar is about 1.587 wide, and the first three run from 0
    // to 2, 2 to 3 and 3 to 5.
    const int left = area.left() + static_cast<int>(std::lround(static_cast<double>(k) * width));
    const int right =
        area.left() + static_cast<int>(std::lround(static_cast<double>(k + 1) * width));
    // QRect::bottom() is the last row inside the rectangle, hence the + 1 that stands the bar on
    // it. Bars wider than 4 pixels leave a gap of one; the lower limit of 1 keeps a bar drawable
    // when there are more bars than pixels.
    const QRect box(left, area.bottom() - height + 1,
                    std::max(1, right - left - (width > 4 ? 1 : 0)), height);
    painter.fillRect(box, QColor(Palette[bar.Colour]));
    if (!bar.Label.isEmpty())
      painter.drawText(QRect(left, area.bottom() + 2, right - left, text),
                       Qt::AlignHCenter | Qt::AlignTop, bar.Label);
  }
  painter.setPen(palette().text().color());
  painter.drawLine(area.bottomLeft(), area.bottomRight());
  const QRect below(area.left(), area.bottom() + 2, area.width(), text);
  painter.drawText(below, Qt::AlignLeft | Qt::AlignTop, LowText);
  painter.drawText(below, Qt::AlignRight | Qt::AlignTop, HighText);
}

// ---- window ---------------------------------------------------------------------------

TMapWindow::TMapWindow(TProgramServices& app) : QWidget(nullptr), App(app) {
  setObjectName(QStringLiteral("MapWindow"));
  setWindowFlags(Qt::Window);
  // SaveDialog is a plain pointer that can be pointed at another dialog; OwnSaveDialog keeps the
  // default one alive, and whoever replaces it keeps ownership of the replacement.
  OwnSaveDialog = std::make_unique<TPngSaveDialog>();
  SaveDialog = OwnSaveDialog.get();

  ValueCaption = NewLabel(QString(), this);
  ValueList = new QListWidget(this);
  // One entry per value, in the same order: a row number is used directly as an index into
  // MapValues(). The entries stay blank until ApplyTexts names them.
  for (size_t k = 0; k < MapValues().size(); ++k) ValueList->addItem(QString());
  ValueList->setCurrentRow(0);
  ValueList->setMinimumWidth(ValueList->sizeHintForColumn(0) + 2 * ValueList->frameWidth() + 8);
  ValueList->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  FitButton = new QPushButton(this);
  SaveButton = new QPushButton(this);
  for (QPushButton* button : {FitButton, SaveButton}) button->setAutoDefault(false);
  OnePixelPerStepBox = new QCheckBox(this);
  RangeCaption = NewLabel(QString(), this);
  RangeCaption->setWordWrap(true);
  RangeLowEdit = new QLineEdit(this);
  RangeHighEdit = new QLineEdit(this);
  for (QLineEdit* edit : {RangeLowEdit, RangeHighEdit}) edit->setMinimumWidth(60);
  View = new TMapView(this);
  HistogramCaption = NewLabel(QString(), this);
  Histogram = new TMapHistogram(this);
  HoverLabel = NewLabel(QString(), this);
  HoverLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Room for the two lines of a point's values, so that the picture above need not change its
  // height when the one-line hint gives way to them.
  HoverLabel->setMinimumHeight(2 * HoverLabel->fontMetrics().lineSpacing() + 4);
  HoverLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  auto* left = new QVBoxLayout;
  left->addWidget(ValueCaption);
  left->addWidget(ValueList, 1);
  left->addWidget(RangeCaption);
  auto* range = new QHBoxLayout;
  range->addWidget(RangeLowEdit);
  range->addWidget(RangeHighEdit);
  left->addLayout(range);
  left->addWidget(OnePixelPerStepBox);
  left->addWidget(FitButton);
  left->addWidget(SaveButton);
  auto* right = new QVBoxLayout;
  right->addWidget(View, 1);
  right->addWidget(HistogramCaption);
  right->addWidget(Histogram);
  right->addWidget(HoverLabel);
  auto* root = new QHBoxLayout(this);
  root->addLayout(left);
  root->addLayout(right, 1);
  resize(1000, 720);

  connect(ValueList, &QListWidget::currentRowChanged, this, &TMapWindow::OnValueChosen);
  connect(View, &TMapView::Hovered, this, &TMapWindow::OnHovered);
  connect(FitButton, &QPushButton::clicked, View, &TMapView::Fit);
  connect(SaveButton, &QPushButton::clicked, this, &TMapWindow::OnSave);
  for (QLineEdit* edit : {RangeLowEdit, RangeHighEdit})
    connect(edit, &QLineEdit::returnPressed, this, &TMapWindow::OnRangeEdited);
  // With nothing drawn yet, or the window hidden, the tick is merely kept; ShowRun reads it at its
  // next drawing. This also covers TakeSettings setting the box at the start.
  connect(OnePixelPerStepBox, &QCheckBox::toggled, this, [this] {
    const int row = ValueList->currentRow();
    if (row >= 0 && Shown && isVisible()) Draw(MapValues()[static_cast<size_t>(row)].Value);
  });
}

void TMapWindow::KeepSettings(QSettings& settings) const {
  settings.setValue(QStringLiteral("map/onePixelPerStep"), OnePixelPerStepBox->isChecked());
}

void TMapWindow::TakeSettings(const QSettings& settings) {
  OnePixelPerStepBox->setChecked(
      settings.value(QStringLiteral("map/onePixelPerStep"), false).toBool());
}

// Defined here and not in the header, where TMapIndex and ISaveDialog are only declared:
// unique_ptr needs the complete types to delete them.
TMapWindow::~TMapWindow() = default;

bool TMapWindow::ShowRun() {
  // The results draw only over the very scans they were made from: another load, even of a
  // reference with as many points, has other directions.
  if (!App.Session->ResultMatchesScans() || App.Session->Result()->Count() < 1) {
    App.MessageBox().Show(this, Text(TMapText::NoResult));
    return false;
  }
  // A list without a current row reports -1, which is taken as the first value. Drawing comes
  // before show(), so the window appears with its new picture.
  Draw(MapValues()[static_cast<size_t>(std::max(0, ValueList->currentRow()))].Value);
  show();
  raise();
  activateWindow();
  return true;
}

// Needs a result in the session, which it dereferences unchecked; a new caller must make sure of
// that first, as ShowRun does.
void TMapWindow::Draw(TMapValue value) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const TResultStore& store = *App.Session->Result();
  const int threads = App.Workers;
  // The previous index goes first: the new cells take its place in memory.
  Index.reset();
  const std::unique_ptr<TMapBuilder> filled = App.Session->MapCells(value, nullptr);
  TMapBuilder& cells = *filled;
  std::unique_ptr<TMapPicture> picture;
  const TMapLegendTexts legend = MapLegendTexts(App.Session->Language());
  // With one pixel per step the cells are rendered as they are and Stretch goes back to its
  // default. Otherwise they are rendered through a square view of them, and DrawnFrame and Stretch
  // must be taken from that same view, or hovering would name the wrong direction and point.
  if (OnePixelPerStepBox->isChecked()) {
    picture = std::make_unique<TMapPicture>(RenderMap(cells, Scale, threads, legend));
    DrawnFrame = cells.Frame;
    Stretch = {};
  } else {
    const TSquareMapCells square(cells);
    picture = std::make_unique<TMapPicture>(RenderMap(square, Scale, threads, legend));
    DrawnFrame = square.Frame;
    Stretch = square.Stretch();
  }
  // Comes after the rendering because it takes the cells over; `cells` must not be read from here
  // on.
  Index = std::make_unique<TMapIndex>(std::move(cells), store, threads);
  const TIndexedImage& image = picture->Image;
  // QImage does not own a buffer passed to it, so the picture has to outlive the image; moving the
  // unique_ptr later leaves the picture itself where it is. The line length is given because
  // QImage otherwise expects lines padded to 4 bytes: a width of 241 would be read as 244.
  QImage shown(image.Pixels.data(), image.Width, image.Height, image.Width,
               QImage::Format_Indexed8);
  QList<QRgb> colours;
  for (const TRgb& c : image.Palette) colours.append(qRgb(c.R, c.G, c.B));
  shown.setColorTable(colours);
  // The view lets go of the old picture's pixels before they go.
  View->SetImage(shown);
  ShownImage = shown;
  Shown = std::move(picture);
  Histogram->SetPicture(*Shown);
  HistogramCaption->setText(
      Text(TMapText::HistogramCaption) + QLatin1Char(' ') +
      Text(TMapText::NoPointCount).arg(App.Env.Locale.toString(Shown->Counts[MapPalette::Empty])));
  HoverLabel->setText(Text(TMapText::HoverHint));
  QApplication::restoreOverrideCursor();
}

QString TMapWindow::Text(TMapText key) const { return MapText(App.Language(), key); }

void TMapWindow::ApplyTexts() {
  setWindowTitle(Text(TMapText::WindowTitle));
  ValueCaption->setText(Text(TMapText::ValueListCaption));
  for (size_t k = 0; k < MapValues().size(); ++k)
    ValueList->item(static_cast<int>(k))->setText(Text(ValueText(MapValues()[k].Value)));
  // Measured again because the entries now have other texts, and their width depends on the
  // language.
  ValueList->setMinimumWidth(ValueList->sizeHintForColumn(0) + 2 * ValueList->frameWidth() + 8);
  FitButton->setText(Text(TMapText::FitButton));
  OnePixelPerStepBox->setText(App.Text(TextId::MapOnePixelPerStep));
  OnePixelPerStepBox->setToolTip(App.Text(TextId::TipMapOnePixelPerStep));
  SaveButton->setText(Text(TMapText::SaveButton));
  RangeCaption->setText(Text(TMapText::RangeCaption));
  HoverLabel->setText(Text(TMapText::HoverHint));
  // The picture's legend speaks the language too: a shown map is drawn again, while its
  // results still belong to the loaded scans.
  const int row = ValueList->currentRow();
  if (row >= 0 && Shown && isVisible() && App.Session->Result() &&
      App.Session->ResultMatchesScans())
    Draw(MapValues()[static_cast<size_t>(row)].Value);
}

void TMapWindow::OnRangeEdited() {
  const QString low = RangeLowEdit->text().trimmed(), high = RangeHighEdit->text().trimmed();
  TMapScaleOptions scale;
  // Two empty fields skip the checks and leave `scale` without a range, which brings back the ends
  // found from the data.
  if (!low.isEmpty() || !high.isEmpty()) {
    Extended a = 0, b = 0;
    if (!ReadRegionalNumber(low, App.Env.Locale, a) ||
        !ReadRegionalNumber(high, App.Env.Locale, b) || !std::isfinite(static_cast<double>(a)) ||
        !std::isfinite(static_cast<double>(b)) ||
        !(static_cast<double>(a) < static_cast<double>(b))) {
      App.MessageBox().Show(this, Text(TMapText::RangeWrong));
      return;
    }
    scale.Range = std::pair<double, double>(static_cast<double>(a), static_cast<double>(b));
  }
  // Assigned only once the input has passed, so a refused range leaves the old scale and picture
  // in use. The new one is kept even when nothing is drawn now.
  Scale = scale;
  const int row = ValueList->currentRow();
  if (row >= 0 && Shown && isVisible()) Draw(MapValues()[static_cast<size_t>(row)].Value);
}

void TMapWindow::OnValueChosen() {
  const int row = ValueList->currentRow();
  if (row < 0 || !Shown || !isVisible()) return;
  // A fixed scale is in the unit of the value it was given for.
  RangeLowEdit->clear();
  // Clearing a field does not send returnPressed, so OnRangeEdited does not run and the map is
  // drawn once, below.
  RangeHighEdit->clear();
  Scale = {};
  Draw(MapValues()[static_cast<size_t>(row)].Value);
}

// Goes from the cells as drawn to the cells of the index, whose frame has the size before
// stretching. Needs an index and a position inside the map, both of which PointAtPixel checks
// beforehand.
QPoint TMapWindow::CellAt(int32_t column, int32_t row) const {
  return {Stretch.Column(column, Index->Frame.Width), Stretch.Row(row, Index->Frame.Height)};
}

int32_t TMapWindow::PointAtPixel(QPoint pixel) const {
  if (!Shown || !Index) return -1;
  // The map is only part of the image, so its corner is taken off first: with the corner at (40,
  // 10), pixel (45, 12) is column 5, row 2. Pixels beside the map give -1, as does a missing
  // picture.
  const int32_t column = pixel.x() - Shown->MapLeft, row = pixel.y() - Shown->MapTop;
  if (column < 0 || row < 0 || column >= Shown->MapWidth || row >= Shown->MapHeight) return -1;
  const QPoint cell = CellAt(column, row);
  return Index->PointAt(cell.x(), cell.y());
}

// Shows the hint beside the map, the direction alone over a cell without a point, and otherwise
// the full values of the record. The (-1, -1) sent when the cursor leaves the view ends up at the
// hint.
void TMapWindow::OnHovered(QPoint pixel) {
  if (!Shown || !Index) return;
  const int32_t column = pixel.x() - Shown->MapLeft, row = pixel.y() - Shown->MapTop;
  if (column < 0 || row < 0 || column >= Shown->MapWidth || row >= Shown->MapHeight) {
    HoverLabel->setText(Text(TMapText::HoverHint));
    return;
  }
  const QLocale& locale = App.Env.Locale;
  auto number = [&](Extended v, int decimals) {
    return locale.toString(static_cast<double>(v), 'f', decimals);
  };
  const int32_t i = PointAtPixel(pixel);
  const TScan& reference = App.Session->Scans()->Reference();
  const TResultStore& store = *App.Session->Result();
  // The record number comes from the index made at the last drawing, while the scans and results
  // are fetched now; the bounds keep it from reading past either of them.
  if (i < 0 || i >= store.Count() || i >= reference.PointCount()) {
    // Half a cell is added to get the direction of the cell's centre. Column and row are those of
    // the drawn picture, so they go with DrawnFrame and not with the index's frame.
    HoverLabel->setText(
        Text(TMapText::HoverNoPoint)
            .arg(number(DrawnFrame.WAt(column + 0.5), 4), number(DrawnFrame.ZeAt(row + 0.5), 4)));
    return;
  }
  TScanPoint p;
  TAveragedPoint r;
  try {
    // A result kept in a work file is read back here: a failure shows no point.
    if (!store.Read(i, reference, r, p)) return;
  } catch (const std::exception&) {
    // The label keeps the text it had; no message box opens, as this can happen at each move of
    // the mouse.
    return;
  }
  const Extended x = r.X, y = r.Y, z = r.Z;
  // The nine texts must stay in the order of %1 to %9. They are passed in one call, which replaces
  // all the places at once. The third is the distance from the origin: (3, 4, 12) gives 13.
  HoverLabel->setText(Text(TMapText::HoverPoint)
                          .arg(number(p.W, 4), number(p.Ze, 4),
                               number(std::sqrt(x * x + y * y + z * z), 4), QString::number(r.pnum),
                               number(r.sD, 5), number(r.sW, 5), number(r.sZe, 5), number(r.sI, 2),
                               QString::number(r.I)));
}

void TMapWindow::OnSave() {
  if (!Shown) return;
  QString name;
  if (!SaveDialog->Execute(this, App.SaveFolder, Text(TMapText::PngFilter), name)) return;
  // Done before ConfirmTarget, so that the question is about the very name that will be written:
  // "map.v2" is asked about and saved as "map.v2.png".
  if (!name.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) name += QStringLiteral(".png");
  if (!App.ConfirmTarget(this, name)) return;
  try {
    // The name is converted to the platform's encoding of file names, as the writer takes a plain
    // byte string.
    WritePng(QFile::encodeName(name).toStdString(), Shown->Image);
    // The next dialog opens where this one worked (never where a save failed).
    App.SaveFolder = QFileInfo(name).absolutePath();
  } catch (const TFileError& error) {
    App.MessageBox().Show(this, WriteOrReadFailedText(error, App.Language()));
  }
}
