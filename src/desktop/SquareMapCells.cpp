/*
 * Presents a map with unequal angle steps as a finer grid whose cells are about square. StretchOf
 * derives the repetition per axis, SquareFrame turns it into the frame handed to the base class,
 * and Tile answers a request by reading the covering block from Source once and repeating its
 * cells. Frame and Tile must use the same stretch, or the angles would no longer fit the picture.
 */
#include "desktop/SquareMapCells.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Steps of 0.278 and 0.075 give a stretch of about 3.71 across and 1 down. With 4000 columns and a
// maxWidth of 8192 the across value is cut to 2.048. A step of zero or below leaves both at 1.
TSquareMapCells::TStretch StretchOf(const TMapFrame& frame, int32_t maxWidth, int32_t maxHeight) {
  TSquareMapCells::TStretch stretch;
  const double finer = std::min(frame.StepW, frame.StepZe);
  if (!(finer > 0)) return stretch;
  stretch.Across = std::clamp(frame.StepW / finer, 1.0,
                              std::max(1.0, static_cast<double>(maxWidth) / frame.Width));
  stretch.Down = std::clamp(frame.StepZe / finer, 1.0,
                            std::max(1.0, static_cast<double>(maxHeight) / frame.Height));
  return stretch;
}

// The frame of the picture cells: each axis `repeat` times finer, its start moved so that
// a picture position x shows the angle the cells' frame shows at x / repeat.
TMapFrame SquareFrame(const TMapFrame& frame, TSquareMapCells::TStretch stretch) {
  TMapFrame square = frame;
  square.StepW = frame.StepW / stretch.Across;
  square.StepZe = frame.StepZe / stretch.Down;
  square.InvStepW = 1 / square.StepW;
  square.InvStepZe = 1 / square.StepZe;
  // The start is a cell centre, so half a step back is the edge, which must not move. A step of
  // 0.4 split by 4 shifts the start by -0.2 + 0.05 = -0.15.
  square.UStart = frame.UStart - 0.5 * frame.StepW + 0.5 * square.StepW;
  square.ZeStart = frame.ZeStart - 0.5 * frame.StepZe + 0.5 * square.StepZe;
  square.Width = std::max<int32_t>(
      1, static_cast<int32_t>(std::lround(static_cast<double>(frame.Width) * stretch.Across)));
  square.Height = std::max<int32_t>(
      1, static_cast<int32_t>(std::lround(static_cast<double>(frame.Height) * stretch.Down)));
  return square;
}

}  // namespace

int32_t TSquareMapCells::TStretch::Column(int32_t column, int32_t width) const {
  // The centre of the picture cell decides. With Across 2.5 columns 0 to 4 show cells 0, 0, 1, 1,
  // 1; three cells round up to 8 columns, and the clamp keeps the last one, 7.5 / 2.5 = 3, on cell
  // 2.
  return std::clamp(static_cast<int32_t>(std::floor((column + 0.5) / Across)), 0, width - 1);
}

int32_t TSquareMapCells::TStretch::Row(int32_t row, int32_t height) const {
  return std::clamp(static_cast<int32_t>(std::floor((row + 0.5) / Down)), 0, height - 1);
}

TSquareMapCells::TSquareMapCells(const TMapCells& cells, int32_t maxWidth, int32_t maxHeight)
    : TMapCells(SquareFrame(cells.Frame, StretchOf(cells.Frame, maxWidth, maxHeight)), cells.Value),
      Source(cells),
      Repeat(StretchOf(cells.Frame, maxWidth, maxHeight)) {}

void TSquareMapCells::Tile(int32_t column, int32_t row, int32_t columns, int32_t rows,
                           float* values) const {
  if (columns < 1 || rows < 1) return;
  const int32_t width = Source.Frame.Width, height = Source.Frame.Height;
  const int32_t firstColumn = Repeat.Column(column, width);
  const int32_t lastColumn = Repeat.Column(column + columns - 1, width);
  const int32_t firstRow = Repeat.Row(row, height);
  const int32_t lastRow = Repeat.Row(row + rows - 1, height);
  const int32_t sourceColumns = lastColumn - firstColumn + 1;
  std::vector<float> source(static_cast<size_t>(sourceColumns) *
                            static_cast<size_t>(lastRow - firstRow + 1));
  Source.Tile(firstColumn, firstRow, sourceColumns, lastRow - firstRow + 1, source.data());
  std::vector<int32_t> across(static_cast<size_t>(columns));
  for (int32_t c = 0; c < columns; ++c)
    across[static_cast<size_t>(c)] = Repeat.Column(column + c, width) - firstColumn;
  for (int32_t r = 0; r < rows; ++r) {
    const float* line =
        source.data() + static_cast<size_t>(Repeat.Row(row + r, height) - firstRow) *
                            static_cast<size_t>(sourceColumns);
    float* out = values + static_cast<size_t>(r) * static_cast<size_t>(columns);
    for (int32_t c = 0; c < columns; ++c) out[c] = line[across[static_cast<size_t>(c)]];
  }
}
