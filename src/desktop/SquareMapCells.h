// A map's cells drawn square in angle: the finer of the two steps decides the size of a
// picture cell, and a cell of the coarser axis is repeated as often as its step is longer
// (rounded to the nearest picture cell), so that a scan of 0.278 x 0.075 gon steps is not
// drawn 3.7 times too tall. The frame says where the picture cells lie, so the ticks and
// the angles under the cursor follow.
#pragma once

#include <cstdint>

#include "output/Map.h"

class TSquareMapCells : public TMapCells {
 public:
  // Keeps a reference to `cells`, which must outlive this. At most maxWidth x maxHeight
  // picture cells: a larger one keeps the repetition that fits.
  explicit TSquareMapCells(const TMapCells& cells, int32_t maxWidth = 8192,
                           int32_t maxHeight = 4096);
  void Tile(int32_t column, int32_t row, int32_t columns, int32_t rows,
            float* values) const override;

  // How many picture cells one cell takes across and down (1 or more).
  struct TStretch {
    double Across = 1, Down = 1;
    // The cell under a picture cell.
    int32_t Column(int32_t column, int32_t width) const;
    int32_t Row(int32_t row, int32_t height) const;
  };
  TStretch Stretch() const { return Repeat; }

 private:
  const TMapCells& Source;
  TStretch Repeat;
};
