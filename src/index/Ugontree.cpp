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
  // Only points at exactly 400 or 200 gon spill, so usually there is nothing to mark.
  bool anySpill = false;
  for (size_t id = 0; id < Interior.size() && !anySpill; ++id)
    anySpill = Fine.Info(static_cast<int32_t>(id)).Spill;
  for (int32_t r = 0; anySpill && r < RowCount; ++r) {
    for (int32_t c = 0; c < ColCount; ++c) {
      bool near = false;
      for (int32_t n = 0; n < 9 && !near; ++n) {
        const int32_t id = InteriorId(r - 1 + n / 3, c - 1 + n % 3);
        near = id >= 0 && Fine.Info(id).Spill;
      }
      if (near) Fine.MarkNearSpill(r * ColCount + c);
    }
  }
  Built = true;
}

// Every build starts from a new grid, so building twice gives the same grid as once.
void TPoleO::BuildGrid() {
  Grid.reset();
  auto grid = std::make_unique<TSPole>();
  for (const TPoleRec& p : Points) grid->CountPoint(p.W, p.Ze);
  grid->AllocateCells();
  for (int32_t k = 0; k < PointCount(); ++k) grid->StorePoint(k, Points[k].W, Points[k].Ze);
  grid->FinishBuild(Points);
  Grid = std::move(grid);
}
