// The tree of loaded scans on the main window: the set's tree items with their four
// images (scan, file, point count, unused lines).
#pragma once

#include <QIcon>
#include <QTreeWidget>
#include <vector>

#include "scan/ScanSet.h"

void FillScanTree(QTreeWidget* tree, const std::vector<TTreeItem>& items);
QIcon ScanTreeImage(int index);
