#include "index/Ugontree.h"

#include <cmath>

#include "scan/balik.h"

TSPole::TSPole()
    : Interior(static_cast<size_t>(RowCount) * ColCount),
      Table(static_cast<size_t>(RowCount + 2) * (ColCount + 2), nullptr) {
  // Each interior cell starts with one entry: the counter of the first building pass.
  for (TCell& cell : Interior) {
    cell.Items.assign(1, 0);
    cell.Count = 0;
  }
  auto interior = [this](int32_t row, int32_t col) {
    return &Interior[static_cast<size_t>(row) * ColCount + static_cast<size_t>(col)];
  };
  for (int32_t r = 0; r < RowCount; ++r) {
    for (int32_t c = 0; c < ColCount; ++c) Table[TableIndex(r, c)] = interior(r, c);
    // The direction wraps at 400 gon.
    Table[TableIndex(r, -1)] = interior(r, ColCount - 1);
    Table[TableIndex(r, ColCount)] = interior(r, 0);
  }
  // Beyond the zenith and the nadir the direction is turned by 200 gon.
  for (int32_t c = 0; c < ColCount; ++c) {
    Table[TableIndex(-1, c)] = interior(0, (c + ColCount / 2) % ColCount);
    Table[TableIndex(RowCount, c)] = interior(RowCount - 1, (c + ColCount / 2) % ColCount);
  }
  Table[TableIndex(-1, -1)] = &Corners[0];
  Table[TableIndex(-1, ColCount)] = &Corners[1];
  Table[TableIndex(RowCount, -1)] = &Corners[2];
  Table[TableIndex(RowCount, ColCount)] = &Corners[3];
}

TSPole::~TSPole() = default;

void TSPole::CellOf(Extended w, Extended ze, int32_t& row, int32_t& col) {
  row = Floor(ze * 2);
  col = Floor(w * 2);
}

void TSPole::FileCellOf(Extended w, Extended ze, int32_t& row, int32_t& col) {
  CellOf(w, ze, row, col);
  if (col >= ColCount) col -= ColCount;
  if (row >= RowCount) {
    row = RowCount - 1;
    col = (col + ColCount / 2) % ColCount;
  }
}

const TCell& TSPole::Cell(int32_t row, int32_t col) const { return *Table[TableIndex(row, col)]; }

TCell& TSPole::Cell(int32_t row, int32_t col) { return *Table[TableIndex(row, col)]; }

void TSPole::CountPoint(Extended w, Extended ze) {
  int32_t row, col;
  FileCellOf(w, ze, row, col);
  ++Cell(row, col).Items[0];
}

void TSPole::AllocateCells() {
  for (TCell& cell : Interior) {
    cell.SetSize(cell.Items[0]);
    cell.Count = 0;
  }
}

void TSPole::StorePoint(int32_t index, Extended w, Extended ze) {
  int32_t row, col;
  FileCellOf(w, ze, row, col);
  Cell(row, col).Add(index);
}

void TSPole::FinishBuild(const TPole& points) {
  Fine.Build(Interior, ColCount, points);
  Built = true;
}

void TPoleO::BuildGrid() {
  for (const TPoleRec& p : Points) Grid->CountPoint(p.W, p.Ze);
  Grid->AllocateCells();
  for (int32_t k = 0; k < PointCount(); ++k) Grid->StorePoint(k, Points[k].W, Points[k].Ze);
  Grid->FinishBuild(Points);
}
